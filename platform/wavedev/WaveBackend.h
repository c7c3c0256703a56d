// The narrow interface between the wave-out service and an audio back end.
//
// A back end lists its devices, answers format queries and opens streams.
// A stream plays interleaved frames of one format. The service gives every
// open stream one device thread (WaveDevice.cpp): after Open returns, every
// call of the stream comes from that thread, one at a time, except Wake,
// which any thread may call at any time. No call blocks longer than the
// back end's own deadlines (a few seconds at most), and Wait returns early
// on Wake, so that the service's control calls are never stuck behind it.
//
// Results are the platform's codes (MMSYSERR_*, WAVERR_*). A stream whose
// call fails (other than where a code is documented as harmless) is treated
// as a dead device: the service returns its buffers and fails later calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmsys/MMSystem.h"
#include "platform/wavedev/WaveFormats.h"

struct TWaveDeviceInfo {
    std::string Name;        // the device's description (szPname, cut to fit)
    std::string DeviceName;  // the name it is chosen by (a sink's or a PCM's name)
    DWORD Formats = 0;       // WAVE_FORMAT_1M08 ... WAVE_FORMAT_4S16 it can play
    WORD Channels = 2;       // channels of the device itself
};

// What the device thread waits for; passed to TWaveStream::Wait.
struct TWaitFor {
    bool Space = false;              // more data is ready to be written
    bool Target = false;             // a buffer is waiting to be played to its end ...
    std::uint64_t TargetFrames = 0;  // ... at this value of Played,
    std::uint64_t SlackFrames = 0;   // ... and may be reported this much later
};

class TWaveStream {
public:
    virtual ~TWaveStream() = default;  // releases whatever Close left

    // Bytes (whole frames) that Write takes now without blocking.
    virtual MMRESULT Writable(std::size_t& Bytes) = 0;
    // Bytes is a multiple of the frame size and at most Writable.
    virtual MMRESULT Write(const BYTE* Data, std::size_t Bytes) = 0;
    // Frames played since open or the last Flush: monotonic, never more
    // than written, and counting only frames whose sound has left the device.
    virtual MMRESULT Played(std::uint64_t& Frames) = 0;
    // Everything written so far is to be played out now, even when it is
    // less than the device's start threshold. Called again after later writes.
    // Never called while paused.
    virtual MMRESULT Finish() = 0;
    // Hold the output and the position / go on. Pause on a paused stream and
    // Resume on a running one do nothing.
    virtual MMRESULT Pause() = 0;
    virtual MMRESULT Resume() = 0;
    // Drops every frame not yet played; Played starts again from 0. Keeps
    // the paused state.
    virtual MMRESULT Flush() = 0;
    // Releases the device. On failure the stream stays usable.
    virtual MMRESULT Close() = 0;
    // Returns when something may have changed: space, position, a failure,
    // a Wake, or a time-out of the back end's choosing. A back end may wake
    // for the target up to SlackFrames after it is reached, so that one
    // wake-up serves several buffers or the server's next request.
    virtual void Wait(const TWaitFor& What) = 0;
    // Makes the current or the next Wait return. Any thread.
    virtual void Wake() = 0;
    // Value of the service's 32-bit sample counter at open (0 on real devices).
    virtual DWORD PositionStart() const { return 0; }
};

// Keeps the platform's own words for a failure a back end reports: the
// failing call and the library's error text ("snd_pcm_open: No such file or
// directory"), for the service call or device step in progress on the
// calling thread (ErrorDetail.h); the latest note of it wins. Any thread.
void WaveNoteError(const std::string& Detail);

class TWaveBackend {
public:
    virtual ~TWaveBackend() = default;
    // Any thread; calls may run at the same time.
    // The devices are 0..DeviceCount()-1; the wave mapper (-1) is the back
    // end's default device.
    virtual std::size_t DeviceCount() = 0;
    // Device is -1 for the mapper, else a device number (which may have gone
    // since the count was taken: MMSYSERR_BADDEVICEID).
    virtual MMRESULT DeviceInfo(int Device, TWaveDeviceInfo& Info) = 0;
    // Layout is a format that passed CheckWaveFormat.
    virtual MMRESULT Query(int Device, const TPcmLayout& Layout) = 0;
    virtual MMRESULT Open(int Device, const TPcmLayout& Layout, std::unique_ptr<TWaveStream>& Stream) = 0;
};
