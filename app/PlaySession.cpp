#include "app/PlaySession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "app/CommandActions.h"
#include "app/FailureText.h"
#include "app/FileSequence.h"
#include "app/PlayControl.h"
#include "app/StatusLine.h"
#include "app/StreamInput.h"
#include "app/VolumeStage.h"
#include "chain/MMUtils.h"
#include "convert/MMACM.h"
#include "convert/MMACMSup.h"
#include "platform/framework/MessageIds.h"
#include "platform/wavedev/WaveOut.h"
#include "player/MMWPlay.h"
#include "wave/MMCutLst.h"
#include "wave/MMPCMSup.h"
#include "wave/MMWave.h"

namespace {

// Formats in which a part may end inside a block, because TFileSequence can fill the block up with
// silence.
bool IsLinear(const WAVEFORMATEX& F) {
    return F.wFormatTag == WAVE_FORMAT_PCM || F.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
           F.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
}

// Copies the header with its extra bytes, so that two formats can be compared as a whole. Null
// gives an empty vector.
std::vector<BYTE> FormatBytes(const WAVEFORMATEX* F) {
    if (!F) return {};
    const auto* b = reinterpret_cast<const BYTE*>(F);
    return std::vector<BYTE>(b, b + WaveFormatSize(F));
}

// The output as a person names it in a message.
std::string OutputShown(const TCommandLine& Line) {
    return Line.Device.empty() ? "the default output" : "'" + Line.Device + "'";
}

}  // namespace

struct TPlaySession::TEntry {
    std::string Shown;  // the name in messages
    std::string Path;
    std::string Error;  // why it cannot play; empty when it can
    bool Reported = false;
    bool Told = false;              // its format line (-v)
    std::unique_ptr<TMMWave> Wave;  // parsed; played when it follows another file
    std::unique_ptr<TMMCutList> Cuts;
    std::vector<BYTE> Format;
    double StartSeconds = 0;  // where the excerpt begins
    double EndSeconds = 0;    // where it ends
    std::int64_t Frames = 0;  // in the excerpt
};

TPlaySession::TPlaySession(TMMWavePlayer& Player, TCommandLine Line, TMMDeviceId Output, std::function<void()> Finished)
    : FPlayer(Player), FLine(std::move(Line)), FOutput(Output), FFiles(FLine.Files), FFinished(std::move(Finished)) {
    FWindow = AllocateHWnd([this](TMessage& Msg) {
        if (Msg.Msg == WM_NEXT_RUN) Next();
    });
}

TPlaySession::~TPlaySession() {
    FCancelled = FDone = true;
    FControl.reset();
    try {
        // A device already closed (an interrupt stopped it) is not stopped again.
        if (!(FPlayer.GetState() & dsClosed)) FPlayer.Stop();
        FPlayer.GetWave()->SetCutList(nullptr);
    } catch (...) {
    }
    // Freed, the stages leave the player's chain.
    FVolume.reset();
    FSequence.reset();
    FStatus.reset();
    DeallocateHWnd(FWindow);
}

void TPlaySession::Start() {
    FFileNumBuffers = FPlayer.GetNumBuffers();
    FFileBufferSize = FPlayer.GetBufferSize();
    try {
        if (FOutput != MapperId) FPlayer.SetDeviceID(FOutput);
        FControl = TPlayControl::Make(*this, FLine);
        Insert();
    } catch (const std::exception& E) {
        Report("", E.what());
        FFailed = true;
        FDone = true;
        FFinished();
        return;
    }
    if (FLine.Verbose) {
        FStatus = std::make_unique<TStatusLine>();
        Tell(DescribeOutput(OutputShown(FLine), FPlayer.GetDeviceID()));
    }
    // Each buffer played tells which file plays: for the status line, and to
    // name the file when the output is lost.
    FPlayer.OnData = [this](TObject*, PWaveHdr) { Played(); };
    // A stream's header is awaited before anything plays: the files are
    // parsed while the one before plays, and waiting for a stream's producer
    // then would stall that one.
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        if (IsStreamInput(FFiles[i])) FStreams[i] = MakeEntry(FFiles[i]);
    Next();
}

void TPlaySession::Insert() {
    FSequence = std::make_unique<TFileSequence>(nullptr);
    FSequence->OnPart = [this](std::size_t Part) { return PartAt(Part); };
    FSequence->OnPartFailed = [this](std::size_t Part, const std::exception& E) { PartFailed(Part, E); };
    FPlayer.SetSourceStage(FSequence.get());
    if (FLine.VolumeGain != TVolumeStage::UnityGain || FControl) {
        FVolume = std::make_unique<TVolumeStage>(nullptr);
        FVolume->SetGain(FLine.VolumeGain);
        FPlayer.SetDeviceStage(FVolume.get());
    }
}

std::unique_ptr<TPlaySession::TEntry> TPlaySession::LoadEntry(std::size_t Index) {
    if (const auto it = FStreams.find(Index); it != FStreams.end()) {
        if (it->second) return std::move(it->second);
        // A stream taken before (played, then gone back before it) has
        // nothing left: passed over.
        auto e = std::make_unique<TEntry>();
        e->Shown = EntryShown(Index);
        e->Path = InputPath(FFiles[Index]);
        return e;
    }
    return MakeEntry(FFiles[Index]);
}

std::unique_ptr<TPlaySession::TEntry> TPlaySession::MakeEntry(const std::string& file) {
    auto e = std::make_unique<TEntry>();
    const bool stdinFile = file == "-";
    e->Shown = stdinFile ? "standard input" : file;
    // A stream's header is read here; its data as it plays.
    e->Path = InputPath(file);
    // A stream is awaited here, until its header has come.
    if (FStatus && IsStreamInput(file)) FStatus->ShowReading(e->Shown);
    try {
        e->Wave = std::make_unique<TMMWave>();
        e->Wave->SetFileName(e->Path);
        if (!e->Wave->PWaveFormat()) e->Error = InputFailure(e->Path, "not a wave file");
        if (e->Wave->GetSizesUnfinished()) Report(e->Shown, "header sizes unfinished: played to the end of the file");
    } catch (const std::exception& E) {
        e->Error = InputFailure(e->Path, E.what());
    }
    // Why it failed, in plain words, when the file is not there.
    std::error_code ec;
    if (!e->Error.empty() && !std::filesystem::exists(e->Path, ec))
        e->Error = stdinFile ? "cannot be read" : "no such file";
    if (e->Error.empty()) {
        TMMWave& w = *e->Wave;
        const std::uint32_t rate = w.PWaveFormat()->nSamplesPerSec;
        const std::int64_t total = w.GetPlayLength();
        std::int64_t first = FLine.StartNs ? std::min(TimeToFrames(*FLine.StartNs, rate), total) : 0;
        std::int64_t last = FLine.EndNs ? std::min(TimeToFrames(*FLine.EndNs, rate), total) : total;
        last = std::max(first, last);
        if (first > 0 || last < total) {
            e->Cuts = std::make_unique<TMMCutList>();
            auto cut = [&](std::int64_t From, std::int64_t To) {
                const std::int64_t n = To - From;
                e->Cuts->AddCut(TCutEntry{From, w.SamplesToBytes(From), n, w.SamplesToBytes(n), 0});
            };
            if (first > 0) cut(0, first);
            if (last < total) cut(last, total);
            w.SetCutList(e->Cuts.get());
        }
        e->Format = FormatBytes(w.PWaveFormat());
        e->StartSeconds = rate ? static_cast<double>(first) / rate : 0;
        // A stream without a length shows only its position.
        e->EndSeconds = rate && (last < total || !w.IsStream()) ? static_cast<double>(last) / rate : 0;
        e->Frames = w.IsEmpty() ? 0 : last - first;
    }
    if (!e->Error.empty()) e->Wave.reset();
    return e;
}

TPlaySession::TEntry& TPlaySession::Entry(std::size_t Index) {
    // Released already (a run that failed to start had read ahead past it): again.
    if (Index < FEntryBase) {
        FEntries.clear();
        FEntryBase = Index;
    }
    while (FEntryBase + FEntries.size() <= Index) FEntries.push_back(LoadEntry(FEntryBase + FEntries.size()));
    return *FEntries[Index - FEntryBase];
}

TPlaySession::TEntry* TPlaySession::LoadedEntry(std::size_t Index) {
    return Index >= FEntryBase && Index < FEntryBase + FEntries.size() ? FEntries[Index - FEntryBase].get() : nullptr;
}

void TPlaySession::ReleaseEntriesBefore(std::size_t Index) {
    while (FEntryBase < Index && !FEntries.empty()) {
        FEntries.pop_front();
        ++FEntryBase;
    }
}

std::string TPlaySession::PartName(std::size_t Part) const {
    if (Part < FShownBase || Part - FShownBase >= FShown.size()) return "";
    return EntryShown(FShown[Part - FShownBase].Entry);
}

void TPlaySession::PlayerStopped() {
    // A stop during Play is ignored, because Next checks the player's state itself once Play
    // returns. Other stops are posted, so that the next run starts from the message loop and not
    // from inside the player's notification.
    if (FStarting || FDone) return;
    PostMessage(FWindow, WM_NEXT_RUN, 0, 0);
}

// Starts nothing and stops nothing: the flag makes the next call of Next end the session without
// calling FFinished.
void TPlaySession::Cancel() { FCancelled = true; }

bool TPlaySession::WholeBlocks(const TEntry& E) {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(E.Format.data());
    return f->nBlockAlign && E.Wave->GetPlayBytes() % f->nBlockAlign == 0;
}

bool TPlaySession::Joins(const TEntry& After) const {
    if (After.Format != FRunFormat) return false;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(FRunFormat.data());
    return IsLinear(*f) || FRunWhole;
}

TFileSequence::TPart TPlaySession::PartAt(std::size_t Part) {
    const std::size_t each = PlaysEach();
    const std::size_t play = FRunFirst + Part;
    if (FCancelled || play >= FFiles.size() * each) return {};
    // What lies before the part being read is done with (with play
    // control, before the part the device plays: its INFO list is shown).
    const std::size_t current = FSequence->CurrentPart();
    ReleaseEntriesBefore((FRunFirst + (FControl ? std::min(current, FPlayingPart) : current)) / each);
    TEntry& e = Entry(play / each);
    TFileSequence::TPart part;
    if (!e.Error.empty()) {
        // A file that cannot play, or holds nothing, between two that join
        // is passed over inside the stream.
        if (!e.Reported) Report(EntryShown(play / each), e.Error);
        e.Reported = true;
        FFailed = true;
        part.Skip = true;
    } else if (e.Frames == 0) {
        part.Skip = true;
    } else if (Joins(e)) {
        part.Wave = e.Wave.get();
        if (FLine.Verbose) TellFormat(e);
        FRunWhole = WholeBlocks(e);
    } else {
        return {};
    }
    FRunEnd = std::max(FRunEnd, play + 1);
    NoteShown(Part, play / each, e);
    return part;
}

void TPlaySession::NoteShown(std::size_t Part, std::size_t Index, const TEntry& E) {
    const TShown shown{Index, E.StartSeconds, E.EndSeconds, E.Frames, E.Wave && E.Wave->IsStream()};
    if (Part < FShownBase) return;
    if (Part - FShownBase < FShown.size())
        FShown[Part - FShownBase] = shown;
    else
        FShown.push_back(shown);
}

void TPlaySession::ForgetPartsBefore(std::size_t Part) {
    FSequence->ForgetPartsBefore(Part);
    while (FShownBase < Part && FShown.size() > 1) {
        FShown.pop_front();
        ++FShownBase;
    }
}

void TPlaySession::Next() {
    if (FDone) return;
    const std::size_t each = PlaysEach();
    const std::size_t plays = FFiles.size() * each;
    // The run that played: go on after the last file it took (and, when the
    // device was lost, after the files that were to join it), unless play
    // control chose where to go on.
    if (FRunActive && !FNextChosen) FNextPlay = std::max(FNextPlay, FRunEnd);
    if (FRunActive && FRunLost && !FNextChosen) {
        while (FNextPlay < plays) {
            const TEntry& e = Entry(FNextPlay / each);
            if (!e.Error.empty() || e.Frames == 0 || !Joins(e)) break;
            ++FNextPlay;
        }
    }
    FRunActive = FRunLost = FNextChosen = false;
    if (FStatus) FStatus->Clear();
    while (!FCancelled && FNextPlay < plays) {
        ReleaseEntriesBefore(FNextPlay / each);
        TEntry& e = Entry(FNextPlay / each);
        if (!e.Error.empty()) {
            if (!e.Reported) Report(EntryShown(FNextPlay / each), e.Error);
            e.Reported = true;
            FFailed = true;
            ++FNextPlay;
            continue;
        }
        if (e.Frames == 0) {  // nothing to play: played
            ++FNextPlay;
            continue;
        }
        FRunFirst = FNextPlay;
        FPlayingPart = 0;
        FRunEnd = FNextPlay + 1;
        FRunLost = false;
        FRunFormat = e.Format;
        FRunWhole = WholeBlocks(e);
        const bool stream = e.Wave->IsStream();
        FShown.assign(1, TShown{FNextPlay / each, e.StartSeconds, e.EndSeconds, e.Frames, stream});
        FShownBase = 0;
        if (FLine.Verbose) TellFormat(e);
        if (FStatus) FStatus->ShowReading(e.Shown);
        try {
            // A stream cannot be parsed twice: its parsed block moves over.
            FPlayer.SetNumBuffers(stream ? StreamNumBuffers : FFileNumBuffers);
            FPlayer.SetBufferSize(stream ? StreamBufferSize : FFileBufferSize);
            if (stream)
                FPlayer.GetWave()->AttachIOBlock(e.Wave->DetachIOBlock());
            else
                FPlayer.GetWave()->SetFileNameFrom(*e.Wave);
            // The player's wave keeps its own copy: the entry may go first.
            FPlayer.GetWave()->SetCutList(nullptr);
            FPlayerCuts.reset();
            if (e.Cuts) {
                FPlayerCuts = std::make_unique<TMMCutList>();
                FPlayerCuts->AssignList(e.Cuts.get());
            }
            FPlayer.GetWave()->SetCutList(FPlayerCuts.get());
            if (FStartFrame && FStartPlay == FNextPlay)
                FPlayer.SetPosition(FPlayer.GetWave()->SamplesToTimeFormat(*FStartFrame));
            FStartFrame.reset();
            FStarting = true;
            FPlayer.Play();
            FStarting = false;
            if (!FPlayer.GetDeviceConversion().empty())
                Report(EntryShown(FRunFirst / each),
                       FPlayer.GetDeviceConversion() + " for '" +
                           (FLine.Device.empty() ? FPlayer.GetProductName() : FLine.Device) + "'");
        } catch (const std::exception& E) {
            FStarting = false;
            // A stream that ended before its first sample holds none: played.
            const PWaveIOBlock block = FPlayer.GetWave()->GetIOBlock();
            if (stream && block && block->StreamEnded && !block->ReadFailed) {
                FNextPlay = FRunFirst + 1;
                continue;
            }
            Report(e.Shown, PlayFailure(E, Place(e, false)));
            FFailed = true;
            // The files that were to follow it are tried on their own.
            FNextPlay = FRunFirst + 1;
            continue;
        }
        FRunActive = true;
        // Already over (a very short file), or nothing was started.
        if (FPlayer.GetState() & dsClosed) {
            FNextPlay = std::max(FNextPlay, FRunEnd);
            FRunActive = false;
            continue;
        }
        if (OnProgress) OnProgress();
        return;
    }
    FDone = true;
    if (FStatus) FStatus->Clear();
    if (OnProgress) OnProgress();
    if (!FCancelled) FFinished();
}

bool TPlaySession::PlaybackError(const std::exception& E) {
    FFailed = true;
    if (!FSequence || FDone) return false;
    std::size_t part = 0;
    const bool readError = FSequence->ReadFailed(part);
    if (!readError) part = FPlayingPart;
    const std::size_t each = PlaysEach();
    const std::size_t play = FRunFirst + part;
    TEntry* e = play < FRunEnd ? LoadedEntry(play / each) : nullptr;
    if (!readError) {
        // The files that were to join the stream are not tried on the lost device.
        FRunLost = true;
        // The output lost while playing is the one failure told without -v.
        if (!FLine.Verbose && !FLine.Quiet && IsOutputLost(E))
            Say(PartName(part), PlayFailure(E, Place(e, true)));
        else
            Report(PartName(part), PlayFailure(E, Place(e, true)));
        return true;
    }
    if (e) {
        Report(e->Shown, PlayFailure(E, Place(*e, true)));
        // Its further repeats are skipped; the files after it play.
        e->Error = E.what();
        e->Reported = true;
        FNextPlay = play + 1;
    }
    return true;
}

void TPlaySession::PartFailed(std::size_t Part, const std::exception& E) {
    FFailed = true;
    const std::size_t each = PlaysEach();
    const std::size_t play = FRunFirst + Part;
    TEntry* e = play < FRunEnd ? LoadedEntry(play / each) : nullptr;
    if (!e) return;
    if (!e->Reported) Report(e->Shown, PlayFailure(E, Place(*e, true)));
    // Its further repeats are passed over.
    e->Error = E.what();
    e->Reported = true;
}

void TPlaySession::Report(const std::string& File, const std::string& Reason) {
    if (FLine.Verbose) Say(File, Reason);
}

void TPlaySession::Say(const std::string& File, const std::string& Reason) {
    if (FStatus) FStatus->Clear();
    const std::string line = "brisko: " + (File.empty() ? "" : File + ": ") + OneLineText(Reason) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void TPlaySession::Tell(const std::string& Line) { Say("", Line); }

void TPlaySession::TellFormat(TEntry& Entry) {
    if (Entry.Told || Entry.Format.empty()) return;
    Entry.Told = true;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(Entry.Format.data());
    Say(Entry.Shown, FormatDescription(*f) + ", " + FormatSeconds(Entry.EndSeconds - Entry.StartSeconds));
}

TFailurePlace TPlaySession::Place(const TEntry* Entry, bool Playing) const {
    TFailurePlace p;
    p.Output = OutputShown(FLine);
    // A file no longer held had the run's format.
    const std::vector<BYTE>& format = Entry ? Entry->Format : FRunFormat;
    if (!format.empty()) p.Format = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    p.Playing = Playing;
    return p;
}

TFailurePlace TPlaySession::Place(const TEntry& Entry, bool Playing) const { return Place(&Entry, Playing); }

void TPlaySession::Played() noexcept {
    try {
        TNowPlaying now;
        std::size_t play = 0, part = 0;
        if (Locate(now, play, part)) {
            FPlayingPart = part;
            // The parts before the one the device plays are done with.
            ForgetPartsBefore(part);
            if (FStatus && FStatus->Active() && part >= FShownBase && part - FShownBase < FShown.size())
                ShowStatus(now, FShown[part - FShownBase], false);
        }
        if (OnProgress) OnProgress();
    } catch (...) {
        // A device that failed has no position; its error comes its own way.
    }
}

void TPlaySession::ShowStatus(const TNowPlaying& Now, const TShown& Shown, bool Force) {
    if (!Now.Rate) return;
    char note[48] = "";
    if (FControl) std::snprintf(note, sizeof note, "%s  volume %u%%", Now.Paused ? "  (paused)" : "", GetVolume());
    FStatus->Show(EntryShown(Shown.Entry), Shown.From + static_cast<double>(Now.Position) / Now.Rate, Shown.To, Force,
                  note);
}

void TPlaySession::Refresh() {
    TNowPlaying now;
    std::size_t play = 0, part = 0;
    if (FStatus && Locate(now, play, part)) ShowStatus(now, FShown[part - FShownBase], true);
    if (OnProgress) OnProgress();
}

bool TPlaySession::Locate(TNowPlaying& Now, std::size_t& Play, std::size_t& Part) {
    if (FDone || !FSequence || !(FPlayer.GetState() & dsPlaying)) return false;
    TMMWaveOut* out = FPlayer.WaveOut();
    const WAVEFORMATEX* device = out->GetWaveFormat();
    const WAVEFORMATEX* source = FSequence->GetWaveFormat();
    if (!device || !source || !device->nBlockAlign || !source->nSamplesPerSec || !device->nSamplesPerSec) return false;
    std::int64_t played = 0;  // device frames since the start or the last seek
    try {
        const std::int64_t p = out->GetPlayPosition();
        played = out->GetTimeFormat() == tfByte     ? p / device->nBlockAlign
                 : out->GetTimeFormat() == tfSample ? p
                                                    : p * device->nSamplesPerSec / 1000;
    } catch (const std::exception&) {
        return false;  // a device that failed has no position
    }
    // In frames of the files (the device may play at another rate).
    played = played * source->nSamplesPerSec / device->nSamplesPerSec;
    // A part's start by the format's own sample arithmetic (a block-coded
    // header's byte rate is often an estimate).
    const auto frames = [source](std::uint64_t Bytes) {
        return WaveBytesToSamplesLong(source, static_cast<std::int64_t>(Bytes));
    };
    Part = FSequence->FirstPart();
    while (Part + 1 < FSequence->PartCount() && frames(FSequence->PartStart(Part + 1)) <= played) ++Part;
    Play = FRunFirst + Part;
    if (Play >= FRunEnd || Part < FShownBase || Part - FShownBase >= FShown.size()) return false;
    // The part's file may be released already (read past): what it shows was kept.
    const TShown& shown = FShown[Part - FShownBase];
    // The first part began where the player's wave stood at the start or the seek.
    const std::int64_t base = Part == 0 ? FPlayer.GetWave()->TimeFormatToSamples(FPlayer.GetPlayBase()) : 0;
    Now.Entry = shown.Entry;
    Now.Rate = source->nSamplesPerSec;
    Now.Frames = shown.Frames;
    Now.Position = std::clamp<std::int64_t>(base + played - frames(FSequence->PartStart(Part)), 0, shown.Frames);
    Now.Paused = (FPlayer.GetState() & dsPaused) != 0;
    // A stream is read forward only, once.
    Now.Stream = Part == 0 ? FPlayer.GetWave()->IsStream() : shown.Stream;
    Now.Length = !Now.Stream || shown.To > 0;
    return true;
}

bool TPlaySession::NowPlaying(TNowPlaying& Now) {
    std::size_t play = 0, part = 0;
    return Locate(Now, play, part);
}

const std::string& TPlaySession::EntryPath(std::size_t Entry) const {
    static const std::string none;
    // As InputPath gives it, for any file but standard input.
    return Entry < FFiles.size() ? FFiles[Entry] : none;
}

const std::string& TPlaySession::EntryShown(std::size_t Entry) const {
    static const std::string none, standardInput = "standard input";
    if (Entry >= FFiles.size()) return none;
    return FFiles[Entry] == "-" ? standardInput : FFiles[Entry];
}

const TMMWave* TPlaySession::EntryWave(std::size_t Entry) const {
    // Only the entries held (those playing and the next) have their parse.
    if (Entry < FEntryBase || Entry >= FEntryBase + FEntries.size()) return nullptr;
    const TMMWave* w = FEntries[Entry - FEntryBase]->Wave.get();
    // A stream's parsed block moved over to the player when it began.
    if (w && !w->GetIOBlock() && FRunFirst / PlaysEach() == Entry) return FPlayer.GetWave();
    return w;
}

bool TPlaySession::Playable(std::size_t Index) {
    if (const TEntry* e = LoadedEntry(Index))
        // A stream that was played has nothing left to play again.
        return e->Error.empty() && !(e->Wave && !e->Wave->GetIOBlock());
    if (const auto it = FStreams.find(Index); it != FStreams.end()) return it->second && it->second->Error.empty();
    // Released: parsed again to know (it is loaded again when its turn comes).
    return LoadEntry(Index)->Error.empty();
}

std::size_t TPlaySession::UpcomingPlay() const {
    return FRunActive && !FNextChosen ? std::max(FNextPlay, FRunEnd) : FNextPlay;
}

void TPlaySession::SetPaused(bool Paused) {
    if (Paused)
        FPlayer.Pause();
    else
        FPlayer.Restart();
}

void TPlaySession::SeekTo(std::int64_t Frame) {
    TNowPlaying now;
    std::size_t play = 0, part = 0;
    if (!Locate(now, play, part) || now.Stream) return;
    Frame = std::clamp<std::int64_t>(Frame, 0, now.Frames);
    if (part == 0) {
        // The device stays open; the files joined to this one follow it again.
        FPlayer.SetPosition(FPlayer.GetWave()->SamplesToTimeFormat(Frame));
        return;
    }
    // A file joined to the one the player opened: played again from there on
    // its own (the device reopens).
    FNextPlay = Frame >= now.Frames ? play + 1 : play;
    FNextChosen = true;
    if (Frame < now.Frames) {
        FStartFrame = Frame;
        FStartPlay = play;
    }
    FPlayer.Stop();
}

void TPlaySession::Skip(int Delta) {
    if (FDone || FFiles.empty()) return;
    const std::size_t each = PlaysEach();
    TNowPlaying now;
    const bool playing = NowPlaying(now);
    const auto current =
        static_cast<std::int64_t>(playing ? now.Entry : std::min(UpcomingPlay() / each, FFiles.size()));
    std::int64_t target = current + Delta;
    // Back over files that cannot play, to one that can.
    if (Delta < 0) {
        target = std::max<std::int64_t>(target, 0);
        while (target > 0 && !Playable(static_cast<std::size_t>(target))) --target;
        if (!Playable(static_cast<std::size_t>(target))) return;
    }
    FNextPlay = std::min(static_cast<std::size_t>(target), FFiles.size()) * each;
    FNextChosen = true;
    FStartFrame.reset();
    if (!(FPlayer.GetState() & dsClosed)) FPlayer.Stop();
}

void TPlaySession::Finish() {
    if (FDone) return;
    FNextPlay = FFiles.size() * PlaysEach();
    FNextChosen = true;
    FStartFrame.reset();
    if (!(FPlayer.GetState() & dsClosed)) FPlayer.Stop();
}

unsigned TPlaySession::GetVolume() const {
    const std::int64_t gain = FVolume ? FVolume->GetGain() : FLine.VolumeGain;
    return static_cast<unsigned>((gain + 5000) / 10000);
}

void TPlaySession::SetVolume(unsigned Percent) {
    if (!FVolume) return;
    FVolume->SetGain(std::min<std::int64_t>(std::int64_t{Percent} * 10000, TVolumeStage::MaxGain));
    // What the ring holds was scaled before: it is refilled from the same place.
    TNowPlaying now;
    std::size_t play = 0, part = 0;
    if (Locate(now, play, part) && part == 0) SeekTo(now.Position);
}

bool TPlaySession::PlayNext(const std::string& Path, std::string& Error) {
    if (FDone) {
        Error = "the list has ended";
        return false;
    }
    std::unique_ptr<TEntry> e = MakeEntry(Path);
    if (!e->Error.empty()) {
        Error = e->Error;
        return false;
    }
    const std::size_t each = PlaysEach();
    // After the entry of the last play started or taken into the run (or about to start).
    const std::size_t after = (FPlayer.GetState() & dsClosed) ? UpcomingPlay() : FRunEnd;
    const std::size_t at = std::min((after + each - 1) / each, FFiles.size());
    FFiles.insert(FFiles.begin() + static_cast<std::ptrdiff_t>(at), Path);
    // The files from at on move up by one.
    std::map<std::size_t, std::unique_ptr<TEntry>> streams;
    for (auto& [index, entry] : FStreams) streams[index >= at ? index + 1 : index] = std::move(entry);
    FStreams = std::move(streams);
    if (FStartFrame && FStartPlay >= at * each) FStartPlay += each;
    const bool stream = e->Wave && e->Wave->IsStream();
    if (at < FEntryBase) {
        ++FEntryBase;
    } else if (at < FEntryBase + FEntries.size()) {
        FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at - FEntryBase), std::move(e));
        return true;
    }
    // Not held: a file is parsed again when its turn comes, a stream is kept.
    if (stream) FStreams[at] = std::move(e);
    return true;
}
