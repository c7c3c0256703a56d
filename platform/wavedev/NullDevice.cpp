/*
 * Imitates an output device with nothing but a steady clock: the sound data is dropped and only
 * its frames are counted. The position is worked out on demand from an anchor, a moment paired
 * with the frames played by then, and is capped at what was written. Writing to an idle stream,
 * pausing, resuming and flushing move the anchor, while Wait turns frame counts back into times to
 * sleep until.
 */
#include "platform/wavedev/NullDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/wavedev/WaveBackend.h"

namespace {

using TClock = std::chrono::steady_clock;

// Frames the device takes ahead of its clock, as a time.
constexpr auto AheadLimit = std::chrono::milliseconds(100);
// Longest sleep of the device thread.
constexpr auto WaitLimit = std::chrono::milliseconds(50);

class TNullStream final : public TWaveStream {
public:
    explicit TNullStream(const TPcmLayout& Layout) : Layout(Layout), Anchor(TClock::now()) {}

    MMRESULT Writable(std::size_t& Bytes) override {
        std::lock_guard<std::mutex> g(Lock);
        // Cannot wrap below zero, since PlayedAt never exceeds Written.
        const std::uint64_t ahead = Written - PlayedAt(TClock::now());
        const std::uint64_t limit = AheadFrames();
        // At 44100 Hz the limit is 4410 frames, so an idle stream with 4-byte blocks offers 17640
        // bytes.
        Bytes = static_cast<std::size_t>(ahead >= limit ? 0 : limit - ahead) * Layout.BlockAlign;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Write(const BYTE*, std::size_t Bytes) override {
        std::lock_guard<std::mutex> g(Lock);
        const auto now = TClock::now();
        // An idle device starts its clock with the new data.
        if (PlayedAt(now) >= Written) Reanchor(now);
        // Added after the check above; otherwise the idle time would count as playing time for the
        // new frames.
        Written += Bytes / Layout.BlockAlign;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Played(std::uint64_t& Frames) override {
        std::lock_guard<std::mutex> g(Lock);
        Frames = PlayedAt(TClock::now());
        return MMSYSERR_NOERROR;
    }

    MMRESULT Finish() override { return MMSYSERR_NOERROR; }

    MMRESULT Pause() override {
        std::lock_guard<std::mutex> g(Lock);
        if (!Paused) {
            // Must come before Paused is set, because a paused PlayedAt returns AnchorFrames and
            // would lose the progress since the last anchor.
            Reanchor(TClock::now());
            Paused = true;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Resume() override {
        std::lock_guard<std::mutex> g(Lock);
        if (Paused) {
            Paused = false;
            // AnchorFrames still holds the position of the pause, so the time spent paused is not
            // counted.
            Anchor = TClock::now();
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT Flush() override {
        std::lock_guard<std::mutex> g(Lock);
        // Paused is left alone: a paused stream stays paused, at frame 0.
        Written = AnchorFrames = 0;
        Anchor = TClock::now();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override { return MMSYSERR_NOERROR; }

    // Sleeps until a wake, the target, enough room or WaitLimit, whichever is first. While paused
    // the clock stands still, so only a wake or the limit ends it.
    void Wait(const TWaitFor& What) override {
        std::unique_lock<std::mutex> l(Lock);
        const auto now = TClock::now();
        auto until = now + WaitLimit;
        if (!Paused) {
            const std::uint64_t played = PlayedAt(now);
            if (What.Target && What.TargetFrames > played) until = std::min(until, TimeOf(What.TargetFrames));
            if (What.Target && What.TargetFrames <= played) until = now;
            // Room for a tenth of the ahead limit.
            const std::uint64_t keep = AheadFrames() * 9 / 10;
            // With 8820 frames written at 44100 Hz, keep is 3969 and the sleep ends at frame 4851,
            // when 441 frames fit.
            if (What.Space) until = Written > keep ? std::min(until, TimeOf(Written - keep)) : now;
        }
        // A Wake made before this point is still seen through Woken.
        Changed.wait_until(l, until, [this] { return Woken; });
        Woken = false;
    }

    void Wake() override {
        {
            std::lock_guard<std::mutex> g(Lock);
            Woken = true;
        }
        Changed.notify_all();
    }

private:
    std::uint64_t FramesIn(TClock::duration D) const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(D).count()) *
               Layout.Rate / 1000000;
    }

    // Frames taken ahead of the clock: at least one, also below 10 Hz.
    std::uint64_t AheadFrames() const { return std::max<std::uint64_t>(FramesIn(AheadLimit), 1); }

    // Lock held.
    std::uint64_t PlayedAt(TClock::time_point Now) const {
        if (Paused || Now <= Anchor) return std::min(AnchorFrames, Written);
        return std::min(Written, AnchorFrames + FramesIn(Now - Anchor));
    }

    // When the clock reaches Frames (Lock held).
    TClock::time_point TimeOf(std::uint64_t Frames) const {
        if (Frames <= AnchorFrames) return Anchor;
        // The added microsecond makes up for rounding down: frame 1 at 44100 Hz gives 23, where 22
        // would still count as frame 0.
        const auto us = (Frames - AnchorFrames) * 1000000 / Layout.Rate + 1;
        return Anchor + std::chrono::microseconds(us);
    }

    void Reanchor(TClock::time_point Now) {
        // Needs the old Anchor, so it is computed before that moves.
        AnchorFrames = PlayedAt(Now);
        Anchor = Now;
    }

    const TPcmLayout Layout;
    std::mutex Lock;
    std::condition_variable Changed;
    TClock::time_point Anchor;       // the clock counts from here ...
    std::uint64_t AnchorFrames = 0;  // ... on from this many frames
    std::uint64_t Written = 0;       // frames since open or flush
    bool Paused = false;
    bool Woken = false;
};

class TNullBackend final : public TWaveBackend {
public:
    std::size_t DeviceCount() override { return 1; }

    // Only numbers above 0 are refused, so the wave mapper (-1) also reaches this device.
    MMRESULT DeviceInfo(int Device, TWaveDeviceInfo& Info) override {
        if (Device > 0) return MMSYSERR_BADDEVICEID;
        Info = {};
        Info.Name = "Null output (plays nothing, in real time)";
        Info.DeviceName = "null";
        Info.Formats = StandardFormats([](const TPcmLayout&) { return true; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(int Device, const TPcmLayout&) override {
        return Device > 0 ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR;
    }

    MMRESULT Open(int Device, const TPcmLayout& Layout, std::unique_ptr<TWaveStream>& Stream) override {
        if (Device > 0) return MMSYSERR_BADDEVICEID;
        Stream = std::make_unique<TNullStream>(Layout);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

std::shared_ptr<TWaveBackend> CreateNullBackend() { return std::make_shared<TNullBackend>(); }
