#include "app/PlaySession.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "app/CommandActions.h"
#include "app/FailureText.h"
#include "app/FileSequence.h"
#include "app/StatusLine.h"
#include "app/StreamInput.h"
#include "app/VolumeStage.h"
#include "chain/MMUtils.h"
#include "convert/MMACM.h"
#include "convert/MMACMSup.h"
#include "platform/wavedev/WaveOut.h"
#include "player/MMWPlay.h"
#include "wave/MMCutLst.h"
#include "wave/MMPCMSup.h"
#include "wave/MMWave.h"

namespace {

constexpr UINT WM_NEXT_RUN = WM_APP + 3;

bool IsLinear(const WAVEFORMATEX& F) {
    return F.wFormatTag == WAVE_FORMAT_PCM || F.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
           F.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
}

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

bool SelectOutput(const TCommandLine& Line, TMMDeviceId& Id, std::string& Error) {
    Id = MapperId;
    if (!Line.Server.empty() && WaveOutUseServer(Line.Server) != MMSYSERR_NOERROR) {
        Error = "cannot use the server '" + Line.Server + "'";
        return false;
    }
    if (Line.Device.empty()) return true;
    UINT id = WAVE_MAPPER;
    if (const MMRESULT r = WaveOutSelectDevice(OutputNameOf(Line.Device), id); r != MMSYSERR_NOERROR) {
        const std::string detail = OneLineText(WaveOutLastErrorDetail());
        if (r == MMSYSERR_NOTENABLED)
            Error = "the ALSA PCM '" + Line.Device.substr(5) + "' did not open" +
                    (detail.empty() ? "" : " (" + detail + ")");
        else
            Error = "no output device named '" + Line.Device + "' (see brisko --list-devices" +
                    (detail.empty() ? "" : "; as an ALSA PCM: " + detail) + ")";
        return false;
    }
    Id = id == WAVE_MAPPER ? MapperId : static_cast<TMMDeviceId>(id);
    return true;
}

std::string OneLineMessage(const std::string& Text) { return OneLineText(Text); }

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

TPlaySession::TPlaySession(TMMWavePlayer& Player, TCommandLine Line, std::function<void()> Finished)
    : FPlayer(Player), FLine(std::move(Line)), FFinished(std::move(Finished)) {
    FWindow = AllocateHWnd([this](TMessage& Msg) {
        if (Msg.Msg == WM_NEXT_RUN) Next();
    });
}

TPlaySession::~TPlaySession() {
    FCancelled = FDone = true;
    try {
        FPlayer.Stop();
        FPlayer.GetWave()->SetCutList(nullptr);
        // The player's own chain again.
        if (FVolume) FPlayer.WaveOut()->SetInput(FPlayer.Converter());
        if (FSequence) FPlayer.Converter()->SetInput(FPlayer.WaveFile());
        FVolume.reset();
        FSequence.reset();
    } catch (...) {
    }
    FStatus.reset();
    DeallocateHWnd(FWindow);
}

void TPlaySession::Start() {
    FFileNumBuffers = FPlayer.GetNumBuffers();
    FFileBufferSize = FPlayer.GetBufferSize();
    TMMDeviceId id = MapperId;
    std::string error;
    if (!::SelectOutput(FLine, id, error)) {
        Report("", error);
        FFailed = true;
        FDone = true;
        FFinished();
        return;
    }
    try {
        if (id != MapperId) FPlayer.SetDeviceID(id);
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
    for (std::size_t i = 0; i < FLine.Files.size(); ++i)
        if (IsStreamInput(FLine.Files[i])) FStreams[i] = LoadEntry(i);
    Next();
}

void TPlaySession::Insert() {
    FSequence = std::make_unique<TFileSequence>(nullptr);
    FSequence->SetInput(FPlayer.WaveFile());
    FSequence->OnPart = [this](std::size_t Part) { return PartAt(Part); };
    FSequence->OnPartFailed = [this](std::size_t Part, const std::exception& E) { PartFailed(Part, E); };
    FPlayer.Converter()->SetInput(FSequence.get());
    if (FLine.VolumeGain != TVolumeStage::UnityGain) {
        FVolume = std::make_unique<TVolumeStage>(nullptr);
        FVolume->SetGain(FLine.VolumeGain);
        FVolume->SetInput(FPlayer.Converter());
        FPlayer.WaveOut()->SetInput(FVolume.get());
    }
}

std::unique_ptr<TPlaySession::TEntry> TPlaySession::LoadEntry(std::size_t Index) {
    if (const auto it = FStreams.find(Index); it != FStreams.end()) {
        auto e = std::move(it->second);
        FStreams.erase(it);
        return e;
    }
    const std::string& file = FLine.Files[Index];
    auto e = std::make_unique<TEntry>();
    const bool stdinFile = file == "-";
    e->Shown = ShownName(Index);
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

std::string TPlaySession::ShownName(std::size_t Index) const {
    return FLine.Files[Index] == "-" ? "standard input" : FLine.Files[Index];
}

std::string TPlaySession::PartName(std::size_t Part) const {
    if (Part < FShownBase || Part - FShownBase >= FShown.size()) return "";
    return ShownName(FShown[Part - FShownBase].Entry);
}

void TPlaySession::PlayerStopped() {
    if (FStarting || FDone) return;
    PostMessage(FWindow, WM_NEXT_RUN, 0, 0);
}

void TPlaySession::Cancel() { FCancelled = true; }

bool TPlaySession::Joins(const TEntry& After) const {
    if (After.Format != FRunFormat) return false;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(FRunFormat.data());
    return IsLinear(*f) || FRunWhole;
}

TFileSequence::TPart TPlaySession::PartAt(std::size_t Part) {
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const std::size_t play = FRunFirst + Part;
    if (FCancelled || play >= FLine.Files.size() * each) return {};
    // What lies before the part being read is done with.
    const std::size_t current = FSequence->CurrentPart();
    ReleaseEntriesBefore((FRunFirst + current) / each);
    TEntry& e = Entry(play / each);
    TFileSequence::TPart part;
    if (!e.Error.empty()) {
        // A file that cannot play, or holds nothing, between two that join
        // is passed over inside the stream.
        if (!e.Reported) Report(ShownName(play / each), e.Error);
        e.Reported = true;
        FFailed = true;
        part.Skip = true;
    } else if (e.Frames == 0) {
        part.Skip = true;
    } else if (Joins(e)) {
        part.Wave = e.Wave.get();
        if (FLine.Verbose) TellFormat(e);
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(e.Format.data());
        FRunWhole = f->nBlockAlign && e.Wave->GetPlayBytes() % f->nBlockAlign == 0;
    } else {
        return {};
    }
    FRunEnd = std::max(FRunEnd, play + 1);
    NoteShown(Part, play / each, e);
    return part;
}

void TPlaySession::NoteShown(std::size_t Part, std::size_t Index, const TEntry& E) {
    const TShown shown{Index, E.StartSeconds, E.EndSeconds};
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
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const std::size_t plays = FLine.Files.size() * each;
    // The run that played: go on after the last file it took (and, when the
    // device was lost, after the files that were to join it).
    if (FRunActive) FNextPlay = std::max(FNextPlay, FRunEnd);
    if (FRunActive && FRunLost) {
        while (FNextPlay < plays) {
            const TEntry& e = Entry(FNextPlay / each);
            if (!e.Error.empty() || e.Frames == 0 || !Joins(e)) break;
            ++FNextPlay;
        }
    }
    FRunActive = FRunLost = false;
    if (FStatus) FStatus->Clear();
    while (!FCancelled && FNextPlay < plays) {
        ReleaseEntriesBefore(FNextPlay / each);
        TEntry& e = Entry(FNextPlay / each);
        if (!e.Error.empty()) {
            if (!e.Reported) Report(ShownName(FNextPlay / each), e.Error);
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
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(e.Format.data());
        FRunWhole = f->nBlockAlign && e.Wave->GetPlayBytes() % f->nBlockAlign == 0;
        FShown.assign(1, TShown{FNextPlay / each, e.StartSeconds, e.EndSeconds});
        FShownBase = 0;
        const bool stream = e.Wave->IsStream();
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
            FStarting = true;
            FPlayer.Play();
            FStarting = false;
            if (!FPlayer.GetDeviceConversion().empty())
                Report(ShownName(FRunFirst / each),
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
        return;
    }
    FDone = true;
    if (FStatus) FStatus->Clear();
    if (!FCancelled) FFinished();
}

bool TPlaySession::PlaybackError(const std::exception& E) {
    FFailed = true;
    if (!FSequence || FDone) return false;
    std::size_t part = 0;
    const bool readError = FSequence->ReadFailed(part);
    if (!readError) part = FPlayingPart;
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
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
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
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
    const std::string line = "brisko: " + (File.empty() ? "" : File + ": ") + OneLineMessage(Reason) + "\n";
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

bool TPlaySession::PlayingPart(std::size_t& Part, double& At) const {
    TMMWaveOut* out = FPlayer.WaveOut();
    const WAVEFORMATEX* device = out->GetWaveFormat();
    const WAVEFORMATEX* source = FSequence->GetWaveFormat();
    if (!device || !source || !device->nAvgBytesPerSec || !source->nSamplesPerSec || !device->nSamplesPerSec)
        return false;
    // A part's start in seconds, by the format's own sample arithmetic (a
    // block-coded header's byte rate is often an estimate).
    const auto seconds = [source](std::uint64_t Bytes) {
        return WaveBytesToSamplesLong(source, static_cast<std::int64_t>(Bytes)) / double(source->nSamplesPerSec);
    };
    const double played = out->GetTimeFormat() == tfByte     ? out->GetPlayPosition() / double(device->nAvgBytesPerSec)
                          : out->GetTimeFormat() == tfSample ? out->GetPlayPosition() / double(device->nSamplesPerSec)
                                                             : out->GetPlayPosition() / 1000.0;
    std::size_t part = FSequence->FirstPart();
    while (part + 1 < FSequence->PartCount() && seconds(FSequence->PartStart(part + 1)) <= played) ++part;
    if (FRunFirst + part >= FRunEnd) return false;
    Part = part;
    At = played - seconds(FSequence->PartStart(part));
    return true;
}

void TPlaySession::Played() noexcept {
    try {
        std::size_t part = 0;
        double at = 0;
        if (!PlayingPart(part, at)) return;
        FPlayingPart = part;
        // The parts before the one the device plays are done with.
        ForgetPartsBefore(part);
        if (!FStatus || !FStatus->Active()) return;
        if (part < FShownBase || part - FShownBase >= FShown.size()) return;
        const TShown& shown = FShown[part - FShownBase];
        FStatus->Show(ShownName(shown.Entry), shown.From + at, shown.To);
    } catch (...) {
        // A device that failed has no position; its error comes its own way.
    }
}
