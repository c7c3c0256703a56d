#include "platform/wavedev/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wavedev/WaveBackend.h"

namespace {

using TClock = std::chrono::steady_clock;

void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The library prints its errors to stderr unless a handler is installed.
void Quiet() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(SilentErrorHandler); });
}

struct TPcmClose {
    void operator()(snd_pcm_t* Pcm) const { snd_pcm_close(Pcm); }
};
using TPcm = std::unique_ptr<snd_pcm_t, TPcmClose>;

constexpr const char* DefaultPcm = "default";
constexpr unsigned BufferTimeUs = 100000;
constexpr unsigned PeriodTimeUs = 20000;
// A running PCM whose position does not move for this long is taken as dead.
constexpr auto StallLimit = std::chrono::seconds(2);
// A suspended PCM that asks to wait is tried again this often, for at most
// ResumeLimit, before it is prepared again instead.
constexpr int ResumeRetryMs = 10;
constexpr auto ResumeLimit = std::chrono::seconds(1);
constexpr auto WriteDeadline = std::chrono::seconds(1);
constexpr int PausedProbeMs = 100;
// Longest sleep of the device thread while something plays.
constexpr int PollLimitMs = 20;

snd_pcm_format_t FormatOf(const TPcmLayout& Layout) {
    if (Layout.Float) return SND_PCM_FORMAT_FLOAT_LE;
    switch (Layout.Bits) {
        case 8:
            return SND_PCM_FORMAT_U8;
        case 16:
            return SND_PCM_FORMAT_S16_LE;
        case 24:
            return SND_PCM_FORMAT_S24_3LE;
        default:
            return SND_PCM_FORMAT_S32_LE;
    }
}

// Errors that mean the device is gone, not that it needs a restart.
MMRESULT FatalResult(int Err) {
    switch (Err) {
        case -ENODEV:
        case -ENOTTY:
        case -EBADFD:
        case -ENXIO:
        case -EIO:
        case -ENOENT:
            return MMSYSERR_NODRIVER;
        case -EBUSY:
            return MMSYSERR_ALLOCATED;
        case -ENOMEM:
            return MMSYSERR_NOMEM;
        default:
            return MMSYSERR_ERROR;
    }
}

// Notes the failing call with the library's text; the code for Err.
MMRESULT Failed(const std::string& Call, int Err) {
    WaveNoteError(Call + ": " + snd_strerror(Err));
    return FatalResult(Err);
}

MMRESULT OpenPcm(const std::string& Name, TPcm& Pcm) {
    snd_pcm_t* p = nullptr;
    const int e = snd_pcm_open(&p, Name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (e < 0) return Failed("snd_pcm_open(" + Name + ")", e);
    Pcm.reset(p);
    return MMSYSERR_NOERROR;
}

struct TConfigDelete {
    void operator()(snd_config_t* Config) const { snd_config_delete(Config); }
};

bool PlaysThroughPulse(const char* Name, int Depth);

// Node is a PCM definition: of type pulse, or over a slave that is.
bool DefinitionThroughPulse(snd_config_t* Node, int Depth) {
    if (Depth > 8) return false;
    snd_config_t* item = nullptr;
    const char* text = nullptr;
    if (snd_config_search(Node, "type", &item) >= 0 && snd_config_get_string(item, &text) >= 0 && text &&
        std::strcmp(text, "pulse") == 0)
        return true;
    if (snd_config_search(Node, "slave.pcm", &item) < 0) return false;
    if (snd_config_get_type(item) == SND_CONFIG_TYPE_STRING)
        return snd_config_get_string(item, &text) >= 0 && text && PlaysThroughPulse(text, Depth + 1);
    return DefinitionThroughPulse(item, Depth + 1);
}

// True when the configuration's PCM Name is, or sits over, ALSA's pulse
// plugin: its type or, through "slave.pcm", a slave's. Reads the
// configuration only; nothing is opened.
bool PlaysThroughPulse(const char* Name, int Depth = 0) {
    if (snd_config_update() < 0 || !snd_config) return false;
    snd_config_t* def = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", Name, &def) < 0 || !def) return false;
    const std::unique_ptr<snd_config_t, TConfigDelete> owned(def);
    return DefinitionThroughPulse(def, Depth);
}

// hw_params restricted to Layout; false when the PCM cannot take it.
bool Restrict(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, const TPcmLayout& Layout) {
    return snd_pcm_hw_params_any(Pcm, Hw) >= 0 &&
           snd_pcm_hw_params_set_access(Pcm, Hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(Pcm, Hw, FormatOf(Layout)) >= 0 &&
           snd_pcm_hw_params_set_channels(Pcm, Hw, Layout.Channels) >= 0 &&
           snd_pcm_hw_params_set_rate(Pcm, Hw, Layout.Rate, 0) >= 0;
}

bool Plays(snd_pcm_t* Pcm, const TPcmLayout& Layout) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    return Restrict(Pcm, hw, Layout);
}

// The hardware PCMs of the device hints.
std::vector<std::string> HardwarePcms() {
    std::vector<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return names;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");
        if (name && std::strncmp(name, "hw:", 3) == 0 && (!io || std::strcmp(io, "Output") == 0))
            names.emplace_back(name);
        std::free(name);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    return names;
}

std::string Description(const std::string& Pcm) {
    std::string desc;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) >= 0 && hints) {
        for (void** h = hints; *h && desc.empty(); ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            if (name && Pcm == name) {
                if (char* d = snd_device_name_get_hint(*h, "DESC")) {
                    desc = d;
                    std::free(d);
                }
            }
            std::free(name);
        }
        snd_device_name_free_hint(hints);
    }
    desc = desc.substr(0, desc.find('\n'));
    return desc.empty() ? (Pcm == DefaultPcm ? std::string("ALSA default output") : Pcm) : desc;
}

class TAlsaStream final : public TWaveStream {
public:
    TAlsaStream(TPcm Pcm, const TPcmLayout& Layout, snd_pcm_uframes_t BufferFrames, bool CanPause, int WakeFd)
        : Pcm(std::move(Pcm)),
          Layout(Layout),
          Frame(Layout.BlockAlign),
          BufferFrames(BufferFrames),
          CanPause(CanPause),
          WakeFd(WakeFd),
          Mirror(BufferFrames * Layout.BlockAlign) {
        const int n = snd_pcm_poll_descriptors_count(this->Pcm.get());
        PollFds.resize(1 + static_cast<std::size_t>(std::max(n, 0)));
        LastProgress = TClock::now();
    }

    ~TAlsaStream() override {
        if (Pcm) snd_pcm_drop(Pcm.get());
        close(WakeFd);
    }

    MMRESULT Writable(std::size_t& Bytes) override {
        Bytes = 0;
        if (snd_pcm_state(Pcm.get()) == SND_PCM_STATE_SUSPENDED) {
            if (MMRESULT r = Recover(-ESTRPIPE, "snd_pcm_resume"); r != MMSYSERR_NOERROR) return r;
            if (Resuming) return MMSYSERR_NOERROR;  // no room until the PCM is back
        }
        snd_pcm_sframes_t avail = snd_pcm_avail_update(Pcm.get());
        if (avail < 0) {
            if (MMRESULT r = Recover(static_cast<int>(avail), "snd_pcm_avail_update"); r != MMSYSERR_NOERROR) return r;
            if (Resuming) return MMSYSERR_NOERROR;  // no room until the PCM is back
            avail = snd_pcm_avail_update(Pcm.get());
            if (avail < 0) return Failed("snd_pcm_avail_update", static_cast<int>(avail));
        }
        Bytes = std::min<std::size_t>(static_cast<std::size_t>(avail), BufferFrames) * Frame;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(const BYTE* Data, std::size_t Bytes) override {
        const std::size_t frames = Bytes / Frame;
        for (std::size_t done = 0; done < frames;) {  // keep the last buffer's worth
            const std::size_t n = std::min(frames - done, BufferFrames - MirrorPos);
            std::memcpy(Mirror.data() + MirrorPos * Frame, Data + done * Frame, n * Frame);
            MirrorPos = (MirrorPos + n) % BufferFrames;
            done += n;
        }
        if (MMRESULT r = WriteFrames(Data, frames, true); r != MMSYSERR_NOERROR) return r;
        // Start once the buffer is full; a shorter stream is started by Finish.
        if (!Paused && snd_pcm_state(Pcm.get()) == SND_PCM_STATE_PREPARED) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(Pcm.get());
            if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < BufferFrames / 4) return Start();
        }
        return MMSYSERR_NOERROR;
    }

    // Played = frames written - frames the PCM still holds. Frames from
    // before the PCM's last prepare (Base) have all played: it had run dry,
    // or what it held was written to it again.
    MMRESULT Played(std::uint64_t& Frames) override {
        snd_pcm_state_t state = snd_pcm_state(Pcm.get());
        if (state == SND_PCM_STATE_SUSPENDED) {
            if (MMRESULT r = Recover(-ESTRPIPE, "snd_pcm_resume"); r != MMSYSERR_NOERROR) return r;
            state = snd_pcm_state(Pcm.get());
        }
        std::uint64_t played = LastPlayed;
        switch (state) {
            case SND_PCM_STATE_XRUN:  // ran dry: all of it has played
                played = Written;
                break;
            case SND_PCM_STATE_DISCONNECTED:
                WaveNoteError("snd_pcm_state: the device was disconnected");
                return MMSYSERR_NODRIVER;
            case SND_PCM_STATE_SUSPENDED:  // not back yet: nothing more has played
                break;
            case SND_PCM_STATE_PREPARED:  // not started: nothing more has played
                played = std::max(LastPlayed, Base);
                break;
            case SND_PCM_STATE_PAUSED: {  // the position holds; the delay only tells the device is there
                snd_pcm_sframes_t delay = 0;
                if (const int e = snd_pcm_delay(Pcm.get(), &delay); e < 0 && e != -EPIPE && e != -ESTRPIPE)
                    return Failed("snd_pcm_delay", e);
                break;
            }
            default: {
                snd_pcm_sframes_t delay = 0;
                const int e = snd_pcm_delay(Pcm.get(), &delay);
                if (e == -EPIPE) {
                    played = Written;
                    break;
                }
                if (e == -ESTRPIPE) {
                    if (MMRESULT r = Recover(e, "snd_pcm_delay"); r != MMSYSERR_NOERROR) return r;
                    break;  // counted again at the next look
                }
                if (e < 0) return Failed("snd_pcm_delay", e);
                const std::uint64_t held = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)) + Unsent;
                played = Written - std::min(held, Written);
            }
        }
        played = std::max(played, LastPlayed);
        const auto now = TClock::now();
        if (state != SND_PCM_STATE_RUNNING || played != LastPlayed || played >= Written)
            LastProgress = now;
        else if (now - LastProgress > StallLimit) {
            WaveNoteError("snd_pcm_delay: the position has not moved for " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(StallLimit).count()) +
                          " ms with data queued");
            return MMSYSERR_ERROR;
        }
        LastPlayed = played;
        Frames = played;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Finish() override {
        if (Paused) return MMSYSERR_NOERROR;
        return snd_pcm_state(Pcm.get()) == SND_PCM_STATE_PREPARED ? Start() : MMSYSERR_NOERROR;
    }

    MMRESULT Pause() override {
        if (Paused) return MMSYSERR_NOERROR;
        Paused = true;
        // A plugin learns that it ran dry when asked for its position.
        snd_pcm_avail_update(Pcm.get());
        if (snd_pcm_state(Pcm.get()) != SND_PCM_STATE_RUNNING) return MMSYSERR_NOERROR;
        if (CanPause && snd_pcm_pause(Pcm.get(), 1) == 0) return MMSYSERR_NOERROR;
        return EmulatePause();
    }

    MMRESULT Resume() override {
        if (!Paused) return MMSYSERR_NOERROR;
        Paused = false;
        switch (snd_pcm_state(Pcm.get())) {
            case SND_PCM_STATE_PAUSED: {
                const int e = snd_pcm_pause(Pcm.get(), 0);
                return e < 0 ? Recover(e, "snd_pcm_pause") : MMSYSERR_NOERROR;
            }
            case SND_PCM_STATE_PREPARED:
                return Written > std::max(LastPlayed, Base) ? Start() : MMSYSERR_NOERROR;
            default:
                return MMSYSERR_NOERROR;
        }
    }

    MMRESULT Flush() override {
        snd_pcm_drop(Pcm.get());
        const int e = snd_pcm_prepare(Pcm.get());
        Written = LastPlayed = Base = Unsent = 0;
        MirrorPos = 0;
        Resuming = false;
        return e < 0 ? Failed("snd_pcm_prepare", e) : MMSYSERR_NOERROR;
    }

    // Buffers are only closed once played, so nothing is left to drain.
    MMRESULT Close() override {
        snd_pcm_drop(Pcm.get());
        Pcm.reset();
        return MMSYSERR_NOERROR;
    }

    void Wait(const TWaitFor& What) override {
        const snd_pcm_state_t state = snd_pcm_state(Pcm.get());
        const bool busy = What.Space || What.Target;
        int timeout = -1;
        nfds_t count = 1;
        PollFds[0] = {WakeFd, POLLIN, 0};
        switch (state) {
            case SND_PCM_STATE_RUNNING:
            case SND_PCM_STATE_DRAINING:
                if (!busy) break;
                timeout = PollLimitMs;
                if (What.Target && What.TargetFrames > LastPlayed) {
                    const std::uint64_t ms = (What.TargetFrames - LastPlayed) * 1000 / Layout.Rate + 1;
                    timeout = static_cast<int>(std::min<std::uint64_t>(ms, PollLimitMs));
                }
                if (What.Space) {
                    const int n = snd_pcm_poll_descriptors(Pcm.get(), PollFds.data() + 1,
                                                           static_cast<unsigned>(PollFds.size() - 1));
                    if (n > 0) count += static_cast<nfds_t>(n);
                }
                break;
            case SND_PCM_STATE_PAUSED:
                // Looked at now and then: a device that goes away while
                // paused must still give its buffers back.
                if (busy) timeout = PausedProbeMs;
                break;
            case SND_PCM_STATE_PREPARED:
                // Waits for data or a restart; only a started stream plays.
                if (What.Target && !Paused) timeout = PollLimitMs;
                break;
            case SND_PCM_STATE_SUSPENDED:
                // The resume is tried again at the next look.
                if (busy) timeout = ResumeRetryMs;
                break;
            default:
                // Ran dry or gone since the last look: Played and Writable
                // deal with it now.
                if (busy) timeout = 0;
                break;
        }
        if (poll(PollFds.data(), count, timeout) > 0 && (PollFds[0].revents & POLLIN)) {
            std::uint64_t v;
            [[maybe_unused]] ssize_t n = read(WakeFd, &v, sizeof v);
        }
    }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
    }

private:
    MMRESULT Start() {
        const int e = snd_pcm_start(Pcm.get());
        return e < 0 ? Recover(e, "snd_pcm_start") : MMSYSERR_NOERROR;
    }

    // Writes every frame, within the write deadline. Counted frames are
    // added to Written as the PCM takes them, so that a prepare on the way
    // knows what came before it.
    MMRESULT WriteFrames(const BYTE* Data, std::size_t Frames, bool Count) {
        const auto deadline = TClock::now() + WriteDeadline;
        for (std::size_t done = 0; done < Frames;) {
            const snd_pcm_sframes_t n = snd_pcm_writei(Pcm.get(), Data + done * Frame, Frames - done);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                if (Count) Written += static_cast<std::uint64_t>(n);
                continue;
            }
            if (TClock::now() > deadline) {
                WaveNoteError(
                    "snd_pcm_writei: no room within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(WriteDeadline).count()) +
                    " ms");
                return MMSYSERR_ERROR;
            }
            if (n == -EAGAIN) {
                snd_pcm_wait(Pcm.get(), 10);
                continue;
            }
            if (MMRESULT r = Recover(static_cast<int>(n), "snd_pcm_writei"); r != MMSYSERR_NOERROR) return r;
            if (Resuming) {
                // Suspended on the way: the rest waits in the mirror until
                // the PCM is back, and the device thread goes on.
                if (!Count) return MMSYSERR_NOERROR;
                Unsent += Frames - done;
                Written += Frames - done;
                return MMSYSERR_NOERROR;
            }
        }
        return MMSYSERR_NOERROR;
    }

    // -EPIPE: ran dry; prepared again, everything written has played.
    // -ESTRPIPE: suspended; resumed, one try per look while the PCM asks to
    // wait (Resuming) and for at most ResumeLimit, else prepared again with
    // what it held written back. Anything else is fatal.
    MMRESULT Recover(int Err, const char* Call) {
        if (Err == -EAGAIN) return MMSYSERR_NOERROR;
        if (Err == -ESTRPIPE) {
            int e = snd_pcm_resume(Pcm.get());
            // A plugin may take the resume and stay suspended: as if asked to wait.
            if (e == 0 && snd_pcm_state(Pcm.get()) == SND_PCM_STATE_SUSPENDED) e = -EAGAIN;
            if (e == 0) {
                Resuming = false;
                const std::size_t unsent = static_cast<std::size_t>(std::exchange(Unsent, 0));
                return WriteBack(unsent);
            }
            const auto now = TClock::now();
            if (e == -EAGAIN) {
                if (!Resuming) ResumingSince = now;
                Resuming = true;
                if (now - ResumingSince < ResumeLimit) return MMSYSERR_NOERROR;
            }
            Resuming = false;
            return Reprepare();
        }
        if (Err == -EPIPE) {
            const int e = snd_pcm_prepare(Pcm.get());
            if (e < 0) return Failed("snd_pcm_prepare", e);
            Base = Written;
            return MMSYSERR_NOERROR;
        }
        return Failed(Call, Err);
    }

    // After a suspend the PCM cannot resume: prepares it, writes back what
    // it held and not yet played (from the mirror) and starts it again
    // unless paused.
    MMRESULT Reprepare() {
        // What it held: from its status, which keeps the position of the
        // suspend, else from the last count.
        std::uint64_t held = Written - std::min(Written, std::max(LastPlayed, Base));
        snd_pcm_status_t* status;
        snd_pcm_status_alloca(&status);
        if (snd_pcm_status(Pcm.get(), status) == 0) {
            const snd_pcm_uframes_t avail = snd_pcm_status_get_avail(status);
            if (avail <= BufferFrames) held = std::min<std::uint64_t>(held, BufferFrames - avail + Unsent);
        }
        held = std::min<std::uint64_t>(held, BufferFrames);
        snd_pcm_drop(Pcm.get());
        if (const int e = snd_pcm_prepare(Pcm.get()); e < 0) return Failed("snd_pcm_prepare", e);
        Base = Written - held;
        Unsent = 0;
        if (MMRESULT r = WriteBack(static_cast<std::size_t>(held)); r != MMSYSERR_NOERROR) return r;
        return held > 0 && !Paused ? Start() : MMSYSERR_NOERROR;
    }

    // Writes the last Held frames of the mirror to the prepared PCM.
    MMRESULT WriteBack(std::size_t Held) {
        std::size_t from = (MirrorPos + BufferFrames - Held) % BufferFrames;
        for (std::size_t left = Held; left > 0;) {
            const std::size_t n = std::min(left, BufferFrames - from);
            if (MMRESULT r = WriteFrames(Mirror.data() + from * Frame, n, false); r != MMSYSERR_NOERROR) return r;
            from = (from + n) % BufferFrames;
            left -= n;
        }
        return MMSYSERR_NOERROR;
    }

    // For a PCM that cannot pause: drop it, prepare it and write back what
    // it held, leaving it prepared and not started.
    MMRESULT EmulatePause() {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(Pcm.get(), &delay) < 0) delay = 0;
        const std::size_t held = std::min<std::size_t>(static_cast<std::size_t>(std::max<snd_pcm_sframes_t>(delay, 0)),
                                                       std::min<std::uint64_t>(BufferFrames, Written));
        snd_pcm_drop(Pcm.get());
        const int e = snd_pcm_prepare(Pcm.get());
        if (e < 0) return Failed("snd_pcm_prepare", e);
        Base = Written - held;
        return WriteBack(held);
    }

    TPcm Pcm;
    const TPcmLayout Layout;
    const std::size_t Frame;
    const std::size_t BufferFrames;
    const bool CanPause;
    const int WakeFd;
    std::vector<BYTE> Mirror;  // the last BufferFrames frames written, a ring
    std::size_t MirrorPos = 0;
    std::vector<pollfd> PollFds;
    std::uint64_t Written = 0;
    std::uint64_t LastPlayed = 0;
    std::uint64_t Base = 0;    // frames before the PCM's content since its last prepare
    std::uint64_t Unsent = 0;  // the last frames written, kept in the mirror while suspended
    TClock::time_point LastProgress;
    bool Paused = false;
    bool Resuming = false;  // suspended, and the PCM asked to try the resume again
    TClock::time_point ResumingSince;
};

class TAlsaBackend final : public TWaveBackend {
public:
    explicit TAlsaBackend(std::string First) : First(std::move(First)) {}

    // Counting opens nothing: opening a PCM can have effects (a file PCM
    // truncates its file).
    std::size_t DeviceCount() override {
        Quiet();
        return 1 + HardwarePcms().size();
    }

    MMRESULT DeviceInfo(int Device, TWaveDeviceInfo& Info) override {
        Quiet();
        std::string name;
        if (MMRESULT r = NameOf(Device, name); r != MMSYSERR_NOERROR) return r;
        Info = {};
        Info.Name = Description(name);
        Info.DeviceName = name;
        TPcm pcm;
        if (OpenPcm(name, pcm) == MMSYSERR_NOERROR) {
            Info.Formats = StandardFormats([&](const TPcmLayout& s) { return Plays(pcm.get(), s); });
            snd_pcm_hw_params_t* hw;
            snd_pcm_hw_params_alloca(&hw);
            unsigned channels = 2;
            if (snd_pcm_hw_params_any(pcm.get(), hw) >= 0 && snd_pcm_hw_params_get_channels_max(hw, &channels) >= 0)
                Info.Channels = static_cast<WORD>(std::clamp(channels, 1u, 8u));
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(int Device, const TPcmLayout& Layout) override {
        Quiet();
        std::string name;
        TPcm pcm;
        if (MMRESULT r = NameOf(Device, name); r != MMSYSERR_NOERROR) return r;
        if (MMRESULT r = OpenPcm(name, pcm); r != MMSYSERR_NOERROR) return r;
        return Plays(pcm.get(), Layout) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    MMRESULT Open(int Device, const TPcmLayout& Layout, std::unique_ptr<TWaveStream>& Stream) override {
        Quiet();
        std::string name;
        TPcm pcm;
        if (MMRESULT r = NameOf(Device, name); r != MMSYSERR_NOERROR) return r;
        if (MMRESULT r = OpenPcm(name, pcm); r != MMSYSERR_NOERROR) return r;
        snd_pcm_t* p = pcm.get();
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (!Restrict(p, hw, Layout)) return WAVERR_BADFORMAT;
        unsigned buffer = BufferTimeUs, period = PeriodTimeUs;
        snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer, nullptr);
        snd_pcm_hw_params_set_period_time_near(p, hw, &period, nullptr);
        if (int e = snd_pcm_hw_params(p, hw); e < 0) {
            const MMRESULT r = Failed("snd_pcm_hw_params", e);
            return e == -EINVAL ? WAVERR_BADFORMAT : r;
        }
        const bool canPause = snd_pcm_hw_params_can_pause(hw) != 0;
        snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
        if (snd_pcm_get_params(p, &bufferFrames, &periodFrames) < 0 || bufferFrames == 0) return MMSYSERR_ERROR;

        // Started by hand: when the buffer is full, or by Finish.
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_uframes_t boundary = 0;
        if (snd_pcm_sw_params_current(p, sw) < 0 || snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
            snd_pcm_sw_params_set_start_threshold(p, sw, boundary) < 0 ||
            snd_pcm_sw_params_set_avail_min(p, sw, std::max<snd_pcm_uframes_t>(periodFrames, 1)) < 0 ||
            snd_pcm_sw_params(p, sw) < 0)
            return MMSYSERR_ERROR;
        if (int e = snd_pcm_prepare(p); e < 0) return Failed("snd_pcm_prepare", e);

        const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0) return MMSYSERR_NOMEM;
        Stream = std::make_unique<TAlsaStream>(std::move(pcm), Layout, bufferFrames, canPause, wake);
        return MMSYSERR_NOERROR;
    }

private:
    MMRESULT NameOf(int Device, std::string& Name) const {
        if (Device <= 0) {
            Name = First;
            return MMSYSERR_NOERROR;
        }
        const auto hw = HardwarePcms();
        if (static_cast<std::size_t>(Device - 1) >= hw.size()) return MMSYSERR_BADDEVICEID;
        Name = hw[static_cast<std::size_t>(Device - 1)];
        return MMSYSERR_NOERROR;
    }

    const std::string First;  // device 0 and the mapper
};

}  // namespace

bool AlsaDefaultOpens(bool AvoidPulse) {
    Quiet();
    if (AvoidPulse && PlaysThroughPulse(DefaultPcm)) {
        WaveNoteError(std::string("snd_pcm_open(") + DefaultPcm +
                      "): not tried, it plays through the sound server that did not answer");
        return false;
    }
    TPcm pcm;
    return OpenPcm(DefaultPcm, pcm) == MMSYSERR_NOERROR;
}

std::shared_ptr<TWaveBackend> CreateAlsaBackend() { return std::make_shared<TAlsaBackend>(DefaultPcm); }

std::shared_ptr<TWaveBackend> CreateAlsaBackend(const std::string& Pcm) { return std::make_shared<TAlsaBackend>(Pcm); }

bool AlsaPcmOpens(const std::string& Pcm) {
    Quiet();
    TPcm pcm;
    return OpenPcm(Pcm, pcm) == MMSYSERR_NOERROR;
}
