#include "app/PlaySession.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/FileSequence.h"
#include "app/StatusLine.h"
#include "app/VolumeStage.h"
#include "chain/MMUtils.h"
#include "convert/MMACM.h"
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

// The exception's text; for a device error with the device's own words for
// why it failed, when it said any.
std::string Reason(const std::exception& E) {
    std::string reason = E.what();
    if (dynamic_cast<const EMMWaveOutError*>(&E)) {
        const std::string detail = WaveOutLastErrorDetail();
        if (!detail.empty()) reason += " (" + detail + ")";
    }
    return reason;
}

// Why a format the device refused was not converted, when the codec
// manager is missing or unusable; empty when it is usable.
std::string CodecManagerNote() {
    if (ACMUsable()) return "";
    const std::string name = ACMLibraryName;
    if (!ACMPresent)
        return "the format needs the codec manager (" + name +
               "), which was not found or could not be loaded beside the program or in ../lib/brisko";
    return "the format needs the codec manager, and the " + name + " found is too old or incomplete";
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
    if (WaveOutSelectDevice(Line.Device, id) != MMSYSERR_NOERROR) {
        Error = "no output device named '" + Line.Device + "' (see brisko --list-devices)";
        return false;
    }
    Id = id == WAVE_MAPPER ? MapperId : static_cast<TMMDeviceId>(id);
    return true;
}

// One line: the line breaks of a message become blanks.
std::string OneLineMessage(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct TPlaySession::TEntry {
    std::string Shown;  // the name in messages
    std::string Path;
    std::string Error;  // why it cannot play; empty when it can
    bool Reported = false;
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
    LoadEntries();
    if (FLine.Verbose) {
        FStatus = std::make_unique<TStatusLine>();
        if (FStatus->Active()) FPlayer.OnData = [this](TObject*, PWaveHdr) { ShowStatus(); };
    }
    Next();
}

void TPlaySession::Insert() {
    FSequence = std::make_unique<TFileSequence>(nullptr);
    FSequence->SetInput(FPlayer.WaveFile());
    FSequence->OnPartFailed = [this](std::size_t Part, const std::exception& E) { PartFailed(Part, E); };
    FPlayer.Converter()->SetInput(FSequence.get());
    if (FLine.Volume < 100) {
        FVolume = std::make_unique<TVolumeStage>(nullptr);
        FVolume->SetVolume(FLine.Volume);
        FVolume->SetInput(FPlayer.Converter());
        FPlayer.WaveOut()->SetInput(FVolume.get());
    }
}

void TPlaySession::LoadEntries() {
    for (const std::string& file : FLine.Files) {
        auto e = std::make_unique<TEntry>();
        const bool stdinFile = file == "-";
        e->Shown = stdinFile ? "standard input" : file;
        e->Path = file;
        std::error_code ec;
        if (stdinFile) {
            if (FStdin.Make(e->Error)) e->Path = FStdin.Path();
        } else if (!std::filesystem::exists(file, ec)) {
            e->Error = "no such file";
        }
        if (e->Error.empty()) {
            try {
                e->Wave = std::make_unique<TMMWave>();
                e->Wave->SetFileName(e->Path);
                if (!e->Wave->PWaveFormat()) e->Error = "not a wave file";
            } catch (const std::exception& E) {
                e->Error = E.what();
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
            e->EndSeconds = rate ? static_cast<double>(last) / rate : 0;
            e->Frames = w.IsEmpty() ? 0 : last - first;
        }
        if (!e->Error.empty()) e->Wave.reset();
        FEntries.push_back(std::move(e));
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
    // A file that cannot play, or holds nothing, between two that join is
    // passed over inside the stream.
    auto passable = [](const TEntry& E) { return !E.Error.empty() || E.Frames == 0; };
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
        std::size_t last = FNextPlay;  // the run's last play with data
        for (std::size_t k = FNextPlay + 1; k < plays; ++k) {
            if (passable(entry(k))) continue;
            if (!joins(entry(last), entry(k))) break;
            last = k;
        }
        const std::size_t end = last + 1;
        std::vector<TMMWave*> following;
        for (std::size_t k = FNextPlay + 1; k < end; ++k) {
            TEntry& f = entry(k);
            if (!f.Error.empty()) {
                if (!f.Reported) Report(f.Shown, f.Error);
                f.Reported = true;
                FFailed = true;
            }
            following.push_back(passable(f) ? nullptr : f.Wave.get());
        }
        FRunFirst = FNextPlay;
        FRunEnd = end;
        try {
            FPlayer.SetFileName(e.Path);
            FPlayer.GetWave()->SetCutList(e.Cuts.get());
            FSequence->SetFollowing(std::move(following));
            FStarting = true;
            FPlayer.Play();
            FStarting = false;
        } catch (const std::exception& E) {
            FStarting = false;
            std::string reason = Reason(E);
            const std::string note = CodecManagerNote();
            if (!note.empty() && reason.find(LoadMessage(msgWaveOutFormatRefused)) != std::string::npos)
                reason += "; " + note;
            Report(e.Shown, reason);
            FFailed = true;
            // The files that were to follow it are tried on their own.
            FNextPlay = FRunFirst + 1;
            continue;
        }
        FNextPlay = end;
        // Already over (a very short file), or nothing was started.
        if (FPlayer.GetState() & dsClosed) continue;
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
    if (!readError) part = FSequence->CurrentPart();
    const std::size_t each = std::size_t{FLine.Repeat} + 1;
    const std::size_t play = FRunFirst + part;
    TEntry* e = play < FRunEnd ? FEntries[play / each].get() : nullptr;
    if (!readError) {
        if (!FLine.Verbose) return false;
        Report(e ? e->Shown : "", Reason(E));
        return true;
    }
    if (e) {
        Report(e->Shown, Reason(E));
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
    if (play >= FRunEnd) return;
    TEntry& e = *FEntries[play / each];
    if (!e.Reported) Report(e.Shown, Reason(E));
    e.Error = E.what();
    e.Reported = true;
    // Its further repeats in the stream are passed over.
    for (std::size_t k = play + 1; k < FRunEnd && k / each == play / each; ++k) FSequence->SkipPart(k - FRunFirst);
}

void TPlaySession::Report(const std::string& File, const std::string& Reason) {
    if (!FLine.Verbose) return;
    if (FStatus) FStatus->Clear();
    const std::string line = "brisko: " + (File.empty() ? "" : File + ": ") + OneLineMessage(Reason) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void TPlaySession::ShowStatus() {
    TMMWaveOut* out = FPlayer.WaveOut();
    const WAVEFORMATEX* device = out->GetWaveFormat();
    const WAVEFORMATEX* source = FSequence->GetWaveFormat();
    if (!device || !source || !device->nAvgBytesPerSec || !source->nSamplesPerSec || !device->nSamplesPerSec) return;
    // A part's start in seconds, by the format's own sample arithmetic (a
    // block-coded header's byte rate is often an estimate).
    const auto seconds = [source](std::uint64_t Bytes) {
        return WaveBytesToSamplesLong(source, static_cast<std::int64_t>(Bytes)) / double(source->nSamplesPerSec);
    };
    const double played = out->GetTimeFormat() == tfByte     ? out->GetPlayPosition() / double(device->nAvgBytesPerSec)
                          : out->GetTimeFormat() == tfSample ? out->GetPlayPosition() / double(device->nSamplesPerSec)
                                                             : out->GetPlayPosition() / 1000.0;
    const auto& starts = FSequence->PartStarts();
    std::size_t part = 0;
    while (part + 1 < starts.size() && seconds(starts[part + 1]) <= played) ++part;
    const std::size_t play = FRunFirst + part;
    if (play >= FRunEnd) return;
    const TEntry& e = *FEntries[play / (std::size_t{FLine.Repeat} + 1)];
    const double at = played - seconds(starts[part]);
    FStatus->Show(e.Shown, e.StartSeconds + at, e.EndSeconds);
}
