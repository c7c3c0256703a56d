#include "app/PlaySession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
    WaveOutSetReconnectWindow(Line.ReconnectMs);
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
    bool Stdin = false;  // Path is standard input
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
    FControl.reset();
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
    LoadEntries();
    Next();
}

void TPlaySession::Insert() {
    FSequence = std::make_unique<TFileSequence>(nullptr);
    FSequence->SetInput(FPlayer.WaveFile());
    FPlayer.Converter()->SetInput(FSequence.get());
    if (FLine.VolumeGain != TVolumeStage::UnityGain || FControl) {
        FVolume = std::make_unique<TVolumeStage>(nullptr);
        FVolume->SetGain(FLine.VolumeGain);
        FVolume->SetInput(FPlayer.Converter());
        FPlayer.WaveOut()->SetInput(FVolume.get());
    }
}

void TPlaySession::LoadEntries() {
    for (const std::string& file : FLine.Files) FEntries.push_back(MakeEntry(file));
}

std::unique_ptr<TPlaySession::TEntry> TPlaySession::MakeEntry(const std::string& file) {
    {
        auto e = std::make_unique<TEntry>();
        const bool stdinFile = file == "-";
        e->Shown = stdinFile ? "standard input" : file;
        e->Stdin = stdinFile;
        // A stream's header is read here; its data as it plays.
        e->Path = InputPath(file);
        std::error_code ec;
        // A stream is awaited here, until its header has come.
        if (FStatus && IsStreamInput(file)) FStatus->ShowReading(e->Shown);
        if (!std::filesystem::exists(e->Path, ec)) e->Error = stdinFile ? "cannot be read" : "no such file";
        if (e->Error.empty()) {
            try {
                e->Wave = std::make_unique<TMMWave>();
                e->Wave->SetFileName(e->Path);
                if (!e->Wave->PWaveFormat()) e->Error = InputFailure(e->Path, "not a wave file");
                if (e->Wave->GetSizesUnfinished())
                    Report(e->Shown, "header sizes unfinished: played to the end of the file");
            } catch (const std::exception& E) {
                e->Error = InputFailure(e->Path, E.what());
            }
        }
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
}

void TPlaySession::PlayerStopped() {
    if (FStarting || FDone) return;
    PostMessage(FWindow, WM_NEXT_RUN, 0, 0);
}

void TPlaySession::Cancel() { FCancelled = true; }

void TPlaySession::Next() {
    if (FDone) return;
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const std::size_t plays = FEntries.size() * each;
    auto entry = [&](std::size_t Play) -> TEntry& { return *FEntries[Play / each]; };
    // The next part joins the one before on the open device.
    auto joins = [&](const TEntry& Before, const TEntry& After) {
        if (!Before.Error.empty() || !After.Error.empty() || Before.Format != After.Format) return false;
        if (After.Frames == 0) return false;
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(Before.Format.data());
        return IsLinear(*f) || (f->nBlockAlign && Before.Wave->GetPlayBytes() % f->nBlockAlign == 0);
    };
    if (FStatus) FStatus->Clear();
    while (!FCancelled && FNextPlay < plays) {
        TEntry& e = entry(FNextPlay);
        if (!e.Error.empty()) {
            if (!e.Reported) Report(e.Shown, e.Error);
            e.Reported = true;
            FFailed = true;
            ++FNextPlay;
            continue;
        }
        if (e.Frames == 0) {  // nothing to play: played
            ++FNextPlay;
            continue;
        }
        std::size_t end = FNextPlay + 1;
        while (end < plays && joins(entry(end - 1), entry(end))) ++end;
        std::vector<TMMWave*> following;
        for (std::size_t k = FNextPlay + 1; k < end; ++k) following.push_back(entry(k).Wave.get());
        FRunFirst = FNextPlay;
        FPlayingPart = 0;
        FRunEnd = end;
        const bool stream = e.Wave->IsStream();
        if (FLine.Verbose)
            for (std::size_t k = FNextPlay; k < end; ++k) TellFormat(entry(k));
        if (FStatus) FStatus->ShowReading(e.Shown);
        try {
            // A stream cannot be parsed twice: its parsed block moves over.
            FPlayer.SetNumBuffers(stream ? StreamNumBuffers : FFileNumBuffers);
            FPlayer.SetBufferSize(stream ? StreamBufferSize : FFileBufferSize);
            if (stream)
                FPlayer.GetWave()->AttachIOBlock(e.Wave->DetachIOBlock());
            else
                FPlayer.GetWave()->SetFileNameFrom(*e.Wave);
            FPlayer.GetWave()->SetCutList(e.Cuts.get());
            if (FStartFrame && FStartPlay == FNextPlay)
                FPlayer.SetPosition(FPlayer.GetWave()->SamplesToTimeFormat(*FStartFrame));
            FStartFrame.reset();
            FSequence->SetFollowing(std::move(following));
            FStarting = true;
            FPlayer.Play();
            FStarting = false;
            if (!FPlayer.GetDeviceConversion().empty())
                Report(e.Shown, FPlayer.GetDeviceConversion() + " for '" +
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
        FNextPlay = end;
        // Already over (a very short file), or nothing was started.
        if (FPlayer.GetState() & dsClosed) continue;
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
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const std::size_t play = FRunFirst + part;
    TEntry* e = play < FRunEnd ? FEntries[play / each].get() : nullptr;
    if (!readError) {
        // The output lost while playing is the one failure told without -v.
        if (!FLine.Verbose && !FLine.Quiet && IsOutputLost(E))
            Say(e ? e->Shown : "", PlayFailure(E, Place(e, true)));
        else
            Report(e ? e->Shown : "", PlayFailure(E, Place(e, true)));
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
    if (Entry && !Entry->Format.empty()) p.Format = reinterpret_cast<const WAVEFORMATEX*>(Entry->Format.data());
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
            if (FStatus) ShowStatus(now, false);
        }
        if (OnProgress) OnProgress();
    } catch (...) {
        // A device that failed has no position; its error comes its own way.
    }
}

void TPlaySession::ShowStatus(const TNowPlaying& Now, bool Force) {
    if (!Now.Rate) return;
    const TEntry& e = *FEntries[Now.Entry];
    char note[48] = "";
    if (FControl) std::snprintf(note, sizeof note, "%s  volume %u%%", Now.Paused ? "  (paused)" : "", GetVolume());
    FStatus->Show(e.Shown, e.StartSeconds + static_cast<double>(Now.Position) / Now.Rate, e.EndSeconds, Force, note);
}

void TPlaySession::Refresh() {
    TNowPlaying now;
    if (FStatus && NowPlaying(now)) ShowStatus(now, true);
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
    const auto& starts = FSequence->PartStarts();
    Part = 0;
    while (Part + 1 < starts.size() && frames(starts[Part + 1]) <= played) ++Part;
    Play = FRunFirst + Part;
    if (Play >= FRunEnd) return false;
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const TEntry& e = *FEntries[Play / each];
    // The first part began where the player's wave stood at the start or the seek.
    const std::int64_t base = Part == 0 ? FPlayer.GetWave()->TimeFormatToSamples(FPlayer.GetPlayBase()) : 0;
    Now.Entry = Play / each;
    Now.Rate = source->nSamplesPerSec;
    Now.Frames = e.Frames;
    Now.Position = std::clamp<std::int64_t>(base + played - frames(starts[Part]), 0, e.Frames);
    Now.Paused = (FPlayer.GetState() & dsPaused) != 0;
    // A stream is read forward only, once.
    Now.Stream = Part == 0 ? FPlayer.GetWave()->IsStream() : e.Wave && e.Wave->IsStream();
    Now.Length = !Now.Stream || e.EndSeconds > 0;
    return true;
}

bool TPlaySession::NowPlaying(TNowPlaying& Now) {
    std::size_t play = 0, part = 0;
    return Locate(Now, play, part);
}

const std::string& TPlaySession::EntryPath(std::size_t Entry) const {
    static const std::string none, standardInput = "-";
    if (Entry >= FEntries.size()) return none;
    return FEntries[Entry]->Stdin ? standardInput : FEntries[Entry]->Path;
}

const std::string& TPlaySession::EntryShown(std::size_t Entry) const {
    static const std::string none;
    return Entry < FEntries.size() ? FEntries[Entry]->Shown : none;
}

const TMMWave* TPlaySession::EntryWave(std::size_t Entry) const {
    if (Entry >= FEntries.size()) return nullptr;
    const TMMWave* w = FEntries[Entry]->Wave.get();
    // A stream's parsed block moved over to the player when it began.
    if (w && !w->GetIOBlock() && FRunFirst / (std::size_t{FLine.Repeat} + 1) == Entry) return FPlayer.GetWave();
    return w;
}

bool TPlaySession::Playable(std::size_t Entry) const {
    const TEntry& e = *FEntries[Entry];
    // A stream that was played has nothing left to play again.
    return e.Error.empty() && !(e.Wave && !e.Wave->GetIOBlock());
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
    if (Frame < now.Frames) {
        FStartFrame = Frame;
        FStartPlay = play;
    }
    FPlayer.Stop();
}

void TPlaySession::Skip(int Delta) {
    if (FDone || FEntries.empty()) return;
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    TNowPlaying now;
    const bool playing = NowPlaying(now);
    const auto current = static_cast<std::int64_t>(playing ? now.Entry : std::min(FNextPlay / each, FEntries.size()));
    std::int64_t target = current + Delta;
    // Back over files that cannot play, to one that can.
    if (Delta < 0) {
        target = std::max<std::int64_t>(target, 0);
        while (target > 0 && !Playable(static_cast<std::size_t>(target))) --target;
        if (!Playable(static_cast<std::size_t>(target))) return;
    }
    FNextPlay = std::min(static_cast<std::size_t>(target), FEntries.size()) * each;
    FStartFrame.reset();
    if (!(FPlayer.GetState() & dsClosed)) FPlayer.Stop();
}

void TPlaySession::Finish() {
    if (FDone) return;
    FNextPlay = FEntries.size() * (std::size_t{FLine.Repeat} + 1);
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
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    // After the entry of the last play started (or about to start).
    const std::size_t after = (FPlayer.GetState() & dsClosed) ? FNextPlay : FRunEnd;
    const std::size_t at = std::min((after + each - 1) / each, FEntries.size());
    FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    return true;
}
