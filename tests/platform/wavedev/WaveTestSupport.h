// Helpers shared by the wave-out service tests: formats, buffers with a
// recognisable pattern, a notification recorder, and the drivers that let
// time pass on the virtual device (its clock) or on a real back end (the
// wall clock).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmsys/MMSystem.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"

inline WAVEFORMATEX PcmFormat(WORD Channels = 2, DWORD Rate = 44100, WORD Bits = 16, WORD Tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f{};
    f.wFormatTag = Tag;
    f.nChannels = Channels;
    f.nSamplesPerSec = Rate;
    f.wBitsPerSample = Bits;
    f.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    f.nAvgBytesPerSec = Rate * f.nBlockAlign;
    return f;
}

// Bytes of a 16-bit pattern in which no sample is 0, so that played data
// stands out from silence. Start selects where in the pattern to begin.
inline std::vector<char> PatternBytes(std::size_t Bytes, std::size_t Start = 0) {
    std::vector<char> v(Bytes);
    for (std::size_t i = 0; i < Bytes; i += 2) {
        const auto n = static_cast<std::uint32_t>((Start + i) / 2);
        const auto s = static_cast<std::uint16_t>(1 + (n * 7919u) % 30000u);
        v[i] = static_cast<char>(s & 0xFF);
        if (i + 1 < Bytes) v[i + 1] = static_cast<char>(s >> 8);
    }
    return v;
}

// Headers over separate data blocks; the blocks are consecutive pieces of
// one stream, so that their concatenation is what should be played.
struct TBuffers {
    std::vector<std::vector<char>> Data;
    std::vector<WAVEHDR> Headers;

    TBuffers(std::size_t Count, std::size_t Bytes) : TBuffers(std::vector<std::size_t>(Count, Bytes)) {}
    explicit TBuffers(const std::vector<std::size_t>& Sizes) : Headers(Sizes.size()) {
        std::size_t at = 0;
        for (std::size_t n : Sizes) {
            Data.push_back(PatternBytes(n, at));
            at += n;
        }
        for (std::size_t i = 0; i < Sizes.size(); ++i) {
            Headers[i] = {};
            Headers[i].lpData = Data[i].data();
            Headers[i].dwBufferLength = static_cast<DWORD>(Sizes[i]);
        }
    }
    std::vector<BYTE> Stream() const {
        std::vector<BYTE> all;
        for (const auto& d : Data) all.insert(all.end(), d.begin(), d.end());
        return all;
    }
    WAVEHDR* operator[](std::size_t i) { return &Headers[i]; }
    std::size_t Size() const { return Headers.size(); }
};

// Records the notifications of a CALLBACK_FUNCTION device. OnDone, when set,
// runs inside the callback for each WOM_DONE (on the device thread).
struct TRecorder {
    struct TNote {
        UINT Message;
        DWORD_PTR Header;
        DWORD FlagsAtNotify;
        DWORD Position;  // samples, read inside the callback
        std::thread::id Thread;
    };
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TNote> Notes;
    std::function<void(HWAVEOUT, WAVEHDR*)> OnDone;

    static void CALLBACK_Proc(HWAVEOUT Hwo, UINT Msg, DWORD_PTR Instance, DWORD_PTR P1, DWORD_PTR) {
        auto* self = reinterpret_cast<TRecorder*>(Instance);
        TNote n{Msg, P1, 0, 0, std::this_thread::get_id()};
        if (Msg == WOM_DONE && P1) n.FlagsAtNotify = reinterpret_cast<WAVEHDR*>(P1)->dwFlags;
        if (Msg == WOM_DONE) {
            MMTIME t{};
            t.wType = TIME_SAMPLES;
            if (waveOutGetPosition(Hwo, &t, sizeof t) == MMSYSERR_NOERROR) n.Position = t.u.sample;
        }
        {
            std::lock_guard<std::mutex> g(self->Lock);
            self->Notes.push_back(n);
        }
        self->Changed.notify_all();
        if (Msg == WOM_DONE && self->OnDone) self->OnDone(Hwo, reinterpret_cast<WAVEHDR*>(P1));
    }

    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&CALLBACK_Proc); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    std::vector<TNote> Snapshot() {
        std::lock_guard<std::mutex> g(Lock);
        return Notes;
    }
    std::size_t Count(UINT Message) {
        std::lock_guard<std::mutex> g(Lock);
        std::size_t n = 0;
        for (const auto& x : Notes) n += x.Message == Message;
        return n;
    }
    std::vector<DWORD_PTR> Done() {
        std::lock_guard<std::mutex> g(Lock);
        std::vector<DWORD_PTR> v;
        for (const auto& x : Notes)
            if (x.Message == WOM_DONE) v.push_back(x.Header);
        return v;
    }
    // Real-time wait, for notifications that need no clock (open, close).
    bool WaitFor(UINT Message, std::size_t Count, double Seconds = 5) {
        std::unique_lock<std::mutex> l(Lock);
        return Changed.wait_for(l, std::chrono::duration<double>(Seconds), [&] {
            std::size_t n = 0;
            for (const auto& x : Notes) n += x.Message == Message;
            return n >= Count;
        });
    }
};

inline DWORD Position(HWAVEOUT H, UINT Type = TIME_SAMPLES) {
    MMTIME t{};
    t.wType = Type;
    EXPECT_EQ(waveOutGetPosition(H, &t, sizeof t), MMSYSERR_NOERROR);
    return t.u.sample;
}

// How a test lets time pass on a back end.
class TWaveDriver {
public:
    virtual ~TWaveDriver() = default;
    virtual std::string Name() const = 0;
    // Selects the back end; false (with a reason) when it is not there.
    virtual bool Select(std::string& Why) = 0;
    // Lets time pass until Done() holds or Seconds of playing time passed.
    virtual bool RunUntil(const std::function<bool()>& Done, double Seconds) = 0;
    // Lets Seconds of playing time pass.
    virtual void Let(double Seconds) = 0;
    // Frames a position may still move after a pause (data already in the sink).
    virtual DWORD PauseSlack(DWORD Rate) const = 0;
    // The bytes the device played, when it can tell; asked after the close.
    virtual bool Played(std::vector<BYTE>& Bytes) {
        (void)Bytes;
        return false;
    }
};

class TVirtualDriver final : public TWaveDriver {
public:
    std::string Name() const override { return "Virtual"; }
    bool Select(std::string&) override {
        VirtualWaveSetup({});
        return WaveOutUseBackend(TWaveOutBackend::Virtual) == MMSYSERR_NOERROR;
    }
    bool RunUntil(const std::function<bool()>& Done, double Seconds) override {
        VirtualWaveSettle();
        const auto steps = static_cast<int>(Seconds * 1000);
        for (int i = 0; i < steps && !Done(); ++i) VirtualWaveAdvance(Rate / 1000);
        return Done();
    }
    void Let(double Seconds) override { VirtualWaveAdvance(static_cast<std::uint64_t>(Seconds * Rate)); }
    DWORD PauseSlack(DWORD) const override { return 0; }
    bool Played(std::vector<BYTE>& Bytes) override {
        Bytes = VirtualWaveLastRecord().Played;
        return true;
    }
    DWORD Rate = 44100;  // frames per second of the clock steps
};

class TRealDriver : public TWaveDriver {
public:
    TRealDriver(std::string Name, TWaveOutBackend Backend) : Label(std::move(Name)), Backend(Backend) {}
    std::string Name() const override { return Label; }
    bool Select(std::string& Why) override {
        if (WaveOutUseBackend(Backend) != MMSYSERR_NOERROR) {
            Why = "a device is still open";
            return false;
        }
        const WAVEFORMATEX f = PcmFormat();
        if (waveOutGetNumDevs() == 0 || waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) != 0) {
            Why = Label + " has no usable device here";
            return false;
        }
        return true;
    }
    bool RunUntil(const std::function<bool()>& Done, double Seconds) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Let(double Seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(Seconds)); }
    DWORD PauseSlack(DWORD Rate) const override { return Rate / 10; }

private:
    std::string Label;
    TWaveOutBackend Backend;
};
