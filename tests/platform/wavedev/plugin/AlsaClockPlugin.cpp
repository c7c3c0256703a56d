// An ALSA PCM plugin for tests ("type briskoclock", built with PIC defined so
// that the library finds its versioned entry): an output of one format
// (s16le stereo 44.1 kHz unless "format", "channels" and "rate" name
// another: "S32_LE", "FLOAT_LE", ...) that plays in real time by the monotonic clock, records
// every frame it plays (to "file", in the order played) and can be driven
// into the states a real device reaches: it runs dry (an underrun) when
// fed too slowly, and it is suspended when a test writes "suspend" into
// the "control" file. Its "resume" setting says what a resume does:
// "continue" (the device goes on where it stopped) or "lost" (it stays
// suspended, as a device that lost its state; only a prepare helps). A
// test that writes "unplug" makes it a device that has gone (every call
// fails with -ENODEV, the state is DISCONNECTED, as for a USB card pulled
// out); "badfd" makes every call fail with -EBADFD.
//
//   pcm_type.briskoclock { lib "/path/libasound_module_pcm_briskoclock.so" }
//   pcm.!default { type briskoclock file "/tmp/played.raw" control "/tmp/control" resume "continue" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TClockPcm {
    snd_pcm_ioplug_t Io{};
    unsigned Rate = 44100;
    unsigned Channels = 2;
    snd_pcm_format_t Format = SND_PCM_FORMAT_S16_LE;
    unsigned Frame = 4;
    std::string File;
    std::string Control;
    bool ResumeContinues = true;
    int Timer = -1;
    FILE* Out = nullptr;
    std::vector<char> Ring;          // the PCM's buffer, by ring offset
    snd_pcm_uframes_t Consumed = 0;  // frames played since the prepare
    snd_pcm_uframes_t ConsumedAtStart = 0;
    TClock::time_point StartedAt;
    bool Running = false;
    bool Dry = false;
    int Gone = 0;  // the error of a device that went away, or 0
};

TClockPcm* Self(snd_pcm_ioplug_t* Io) { return static_cast<TClockPcm*>(Io->private_data); }

// Frames written since the prepare (the application pointer).
snd_pcm_uframes_t Written(TClockPcm* P) { return P->Io.appl_ptr; }

// Plays on by the clock up to what was written; records what played.
void Advance(TClockPcm* P) {
    if (!P->Running || P->Ring.empty()) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - P->StartedAt).count();
    const snd_pcm_uframes_t target = P->ConsumedAtStart + static_cast<snd_pcm_uframes_t>(us) * P->Rate / 1000000;
    const snd_pcm_uframes_t end = std::min(target, Written(P));
    const snd_pcm_uframes_t size = P->Io.buffer_size;
    for (; P->Consumed < end; ++P->Consumed)
        std::fwrite(P->Ring.data() + (P->Consumed % size) * P->Frame, 1, P->Frame, P->Out);
    std::fflush(P->Out);
    if (target > Written(P)) P->Dry = true;
}

// A test's command in the control file, taken once.
void TakeCommand(TClockPcm* P) {
    std::ifstream f(P->Control);
    std::string word;
    if (!(f >> word)) return;
    f.close();
    std::remove(P->Control.c_str());
    if (word == "unplug" || word == "badfd") {
        Advance(P);
        P->Running = false;
        P->Gone = word == "unplug" ? -ENODEV : -EBADFD;
        if (word == "unplug") snd_pcm_ioplug_set_state(&P->Io, SND_PCM_STATE_DISCONNECTED);
    }
    if (word == "suspend") {
        Advance(P);
        P->Running = false;
        snd_pcm_ioplug_set_state(&P->Io, SND_PCM_STATE_SUSPENDED);
    }
}

int Start(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    if (p->Gone) return p->Gone;
    p->StartedAt = TClock::now();
    p->ConsumedAtStart = p->Consumed;
    p->Running = true;
    return 0;
}

int Stop(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    Advance(p);
    p->Running = false;
    return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    TakeCommand(p);
    if (p->Gone) return p->Gone;
    Advance(p);
    if (p->Dry) return -EPIPE;
    return static_cast<snd_pcm_sframes_t>(p->Consumed % Io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* Io, const snd_pcm_channel_area_t* Areas, snd_pcm_uframes_t Offset,
                           snd_pcm_uframes_t Size) {
    TClockPcm* p = Self(Io);
    if (p->Gone) return p->Gone;
    const char* from = static_cast<const char*>(Areas[0].addr) + (Areas[0].first + Areas[0].step * Offset) / 8;
    const snd_pcm_uframes_t at = Io->appl_ptr % Io->buffer_size;
    for (snd_pcm_uframes_t i = 0; i < Size; ++i)
        std::memcpy(p->Ring.data() + ((at + i) % Io->buffer_size) * p->Frame, from + i * p->Frame, p->Frame);
    return static_cast<snd_pcm_sframes_t>(Size);
}

int HwParams(snd_pcm_ioplug_t* Io, snd_pcm_hw_params_t*) {
    Self(Io)->Ring.assign(Io->buffer_size * Self(Io)->Frame, 0);
    return 0;
}

int Prepare(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    if (p->Gone) return p->Gone;
    p->Consumed = p->ConsumedAtStart = 0;
    p->Running = p->Dry = false;
    return 0;
}

int Resume(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    if (!p->ResumeContinues) return 0;
    snd_pcm_ioplug_set_state(Io, SND_PCM_STATE_RUNNING);
    return Start(Io);
}

int PollRevents(snd_pcm_ioplug_t* Io, struct pollfd* Fds, unsigned int Count, unsigned short* Revents) {
    std::uint64_t ticks;
    if (Count > 0 && (Fds[0].revents & POLLIN)) [[maybe_unused]]
        ssize_t n = read(Fds[0].fd, &ticks, sizeof ticks);
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(Io->pcm);
    *Revents = avail != 0 ? POLLOUT : 0;
    return 0;
}

int Close(snd_pcm_ioplug_t* Io) {
    TClockPcm* p = Self(Io);
    if (p->Out) std::fclose(p->Out);
    if (p->Timer >= 0) close(p->Timer);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t Callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    c.hw_params = HwParams;
    c.prepare = Prepare;
    c.resume = Resume;
    c.poll_revents = PollRevents;
    return c;
}();

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(briskoclock) {
    (void)root;
    auto* p = new TClockPcm;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        const char* value = nullptr;
        if (snd_config_get_id(n, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key == "rate" || key == "channels" || key == "format") {
            char* text = nullptr;
            if (snd_config_get_ascii(n, &text) < 0 || !text) continue;
            const std::string v = text;
            std::free(text);
            if (key == "rate") p->Rate = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
            if (key == "channels") p->Channels = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
            if (key == "format") p->Format = snd_pcm_format_value(v.c_str());
            continue;
        }
        if (snd_config_get_string(n, &value) < 0 || !value) continue;
        if (key == "file") p->File = value;
        if (key == "control") p->Control = value;
        if (key == "resume") p->ResumeContinues = std::string(value) != "lost";
    }
    const int width = snd_pcm_format_physical_width(p->Format);
    if (p->Format == SND_PCM_FORMAT_UNKNOWN || width <= 0 || p->Channels < 1 || p->Rate < 1) {
        delete p;
        return -EINVAL;
    }
    p->Frame = p->Channels * static_cast<unsigned>(width) / 8;
    p->Out = std::fopen(p->File.c_str(), "wb");
    p->Timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (!p->Out || p->Timer < 0 || stream != SND_PCM_STREAM_PLAYBACK) {
        if (p->Out) std::fclose(p->Out);
        if (p->Timer >= 0) close(p->Timer);
        delete p;
        return -EINVAL;
    }
    const itimerspec tick{{0, 5000000}, {0, 5000000}};
    timerfd_settime(p->Timer, 0, &tick, nullptr);
    p->Io.version = SND_PCM_IOPLUG_VERSION;
    p->Io.name = "Brisko test clock";
    p->Io.poll_fd = p->Timer;
    p->Io.poll_events = POLLIN;
    p->Io.callback = &Callbacks;
    p->Io.private_data = p;
    if (int e = snd_pcm_ioplug_create(&p->Io, name, stream, mode); e < 0) {
        std::fclose(p->Out);
        close(p->Timer);
        delete p;
        return e;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned format[] = {static_cast<unsigned>(p->Format)};
    snd_pcm_ioplug_set_param_list(&p->Io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(&p->Io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
    snd_pcm_ioplug_set_param_minmax(&p->Io, SND_PCM_IOPLUG_HW_CHANNELS, p->Channels, p->Channels);
    snd_pcm_ioplug_set_param_minmax(&p->Io, SND_PCM_IOPLUG_HW_RATE, p->Rate, p->Rate);
    snd_pcm_ioplug_set_param_minmax(&p->Io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256 * p->Frame, 4096 * p->Frame);
    snd_pcm_ioplug_set_param_minmax(&p->Io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16);
    *pcmp = p->Io.pcm;
    return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(briskoclock)
}
