// One open wave-out device: its buffer queue, its device thread and its
// notifications, over one back-end stream.
//
// The device thread feeds the queued buffers to the stream, reports a
// buffer done once the stream has played its last frame, and runs the
// control operations (pause, restart, reset, close) that other threads
// request. Every notification (WOM_OPEN first, WOM_DONE for each buffer in
// the order written, WOM_CLOSE last) is sent from the device thread, with
// no lock held, so a callback may call the service again. Buffers are
// linked through WAVEHDR::lpNext while queued; WAVEHDR::reserved holds the
// stream offset just past the buffer's last byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/mmsys/MMSystem.h"
#include "platform/wavedev/WaveBackend.h"

// Where notifications go: CALLBACK_NULL, CALLBACK_FUNCTION (Target is a
// WAVEOUTCALLBACK), CALLBACK_WINDOW (a window of the framework) or
// CALLBACK_THREAD (a thread id for PostThreadMessage).
struct TWaveNotifyTarget {
    DWORD Kind = CALLBACK_NULL;
    DWORD_PTR Target = 0;
    DWORD_PTR Instance = 0;
};

class TWaveDevice {
public:
    // Starts the device thread, which sends WOM_OPEN before anything else.
    static std::shared_ptr<TWaveDevice> Start(HWAVEOUT Handle, const TPcmLayout& Layout,
                                              std::unique_ptr<TWaveStream> Stream, const TWaveNotifyTarget& Notify);
    ~TWaveDevice();
    TWaveDevice(const TWaveDevice&) = delete;
    TWaveDevice& operator=(const TWaveDevice&) = delete;

    MMRESULT Prepare(WAVEHDR* Header);
    MMRESULT Unprepare(WAVEHDR* Header);
    MMRESULT Write(WAVEHDR* Header);
    MMRESULT Pause();
    MMRESULT Restart();
    // Stops at once: every queued buffer comes back done, in order, each with
    // WOM_DONE, before this returns; the position counter goes back to 0.
    MMRESULT Reset();
    // WAVERR_STILLPLAYING while buffers are queued. On success WOM_CLOSE has
    // been sent and the device thread has ended (or, when called from a
    // callback on that thread, ends as soon as the callback returns).
    MMRESULT Close();
    MMRESULT GetPosition(MMTIME& Time);

private:
    enum class TCommand { None, Pause, Restart, Reset, Close };

    TWaveDevice(HWAVEOUT Handle, const TPcmLayout& Layout, std::unique_ptr<TWaveStream> Stream,
                const TWaveNotifyTarget& Notify);
    void Run();
    bool OnDeviceThread();
    MMRESULT Command(TCommand What);
    MMRESULT Execute(TCommand What);
    std::optional<MMRESULT> ExecuteQuietly(TCommand What);
    void RestartCount();
    void Pump(TWaitFor& What);
    void Feed();
    void AdvanceFeed();
    bool WriteBytes(const BYTE* Data, std::size_t Bytes);
    void Die(MMRESULT Result);
    // DeadResult, with why the device was lost noted for the call. Lock held.
    MMRESULT Lost();
    void ReturnQueue();
    void DeliverPending();
    void Notify(UINT Message, WAVEHDR* Header);

    const HWAVEOUT Handle;
    const TPcmLayout Layout;
    const TWaveNotifyTarget Target;

    std::mutex Lock;                      // everything below, except where noted
    std::unique_ptr<TWaveStream> Stream;  // used by the device thread; Wake by anyone under Lock
    std::thread Thread;
    std::thread::id ThreadId;

    // Queue: Head..Tail, written order; FeedHeader is the first buffer not yet
    // wholly handed to the stream, FeedOffset the bytes of it handed over.
    WAVEHDR* Head = nullptr;
    WAVEHDR* Tail = nullptr;
    WAVEHDR* FeedHeader = nullptr;
    DWORD FeedOffset = 0;
    std::uint64_t QueuedBytes = 0;  // of the buffers Head..Tail
    // When the client was first given a buffer back after its last write.
    std::optional<std::chrono::steady_clock::time_point> UnusedSince;
    // Buffers done and not yet notified, in order.
    WAVEHDR* DoneHead = nullptr;
    WAVEHDR* DoneTail = nullptr;

    BYTE Partial[32] = {};  // a frame split across buffers
    std::size_t PartialBytes = 0;
    std::uint64_t Written = 0;     // bytes handed to the stream since open/reset
    std::uint64_t FinishedAt = 0;  // Written at the last Finish
    std::uint64_t PlayedFrames = 0;
    // GetPosition counts on from PlayedFrames, taken at PlayedAt, up to
    // ProjectLimit (0: it does not; always 0 while paused) while the device
    // thread sleeps through several buffer ends; Reported is the highest
    // position it gave.
    std::chrono::steady_clock::time_point PlayedAt;
    std::uint64_t ProjectLimit = 0;
    std::uint64_t Reported = 0;
    DWORD PositionStart = 0;

    bool Paused = false;
    // A pause or a reset taken without the device thread (ExecuteQuietly)
    // that the stream has not been told of yet; told before it is next fed.
    bool PauseOwed = false;
    bool FlushOwed = false;
    bool Parked = false;  // the device thread waits on the stream, with nothing to deliver
    bool Dead = false;
    MMRESULT DeadResult = MMSYSERR_NOERROR;
    std::string DeadNotes;  // why the stream failed, in the back end's words
    bool Closed = false;
    bool Exit = false;

    std::mutex CommandLock;  // one foreign command at a time
    std::condition_variable CommandChanged;
    TCommand Pending = TCommand::None;
    bool CommandStarted = false;
    bool CommandDone = false;
    MMRESULT CommandResult = MMSYSERR_NOERROR;
    std::string CommandNotes;  // the back end's notes while the command ran
};
