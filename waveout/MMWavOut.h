// The wave-out device component: the sink of a processing chain. It pulls
// data from its Input through BufferLoad, plays it through one device of the
// wave-out service in a ring of buffers, hands every played buffer on
// downstream (BufferReady) and reports through its events.
//
// Control operations (Open, Start, Pause, Restart, Reset, Stop, Close) run on
// the owner's thread, which is also the thread of the hidden window the
// component creates on its first Open. Device notifications reach the
// component either as messages to that window (the window path, used on this
// system) or through a callback on the device's thread (the direct-callback
// path, chosen when one of the system flags IsWin95/IsWin98/IsWinNT4 is set).
// CallBackMode decides where the completion handler runs: on the window's
// thread (cmWindow), inside the device callback (cmCallback, direct-callback
// path only) or on a notification thread of its own (cmThread). The stop that
// follows the end of the data always runs on the window's thread.
//
// The control operations are in MMWavOut.cpp, the buffer ring and the
// position in MMWavOutRing.cpp, the notification delivery in
// MMWavOutNotify.cpp; MMWavOutState.h tells the playback phase with its
// table of moves, the request a handler or a stop defers, and the ring's
// counters.
//
// Errors are raised as EMMWaveOutError after OnError. A device call that
// fails gives "<call>:" + "\n\r" + the device's own error text. Exceptions
// inside a notification never leave it: the device is closed and the
// exception goes to the application's exception handler.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chain/MMDSPObj.h"
#include "platform/framework/Messages.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/CriticalSection.h"
#include "platform/kernel/Events.h"
#include "platform/mmsys/MMSystem.h"
#include "waveout/MMWavOutState.h"

class EMMWaveOutError : public Exception {
public:
    using Exception::Exception;
};

// The device state set, one byte of these flags.
using TMMDeviceStates = std::uint8_t;
constexpr TMMDeviceStates dsClosed = 1;   // no device is open
constexpr TMMDeviceStates dsOpen = 2;     // the device is open
constexpr TMMDeviceStates dsPlaying = 4;  // buffers queued by Start, not stopped since
constexpr TMMDeviceStates dsPaused = 8;   // paused

enum TMMCBMode { cmWindow, cmCallback, cmThread };

// Message numbers (LoadMessage) raised by the wave-out.
constexpr int msgWaveOutPropertyWhileOpen = 60;  // "Change to property while device was open"
constexpr int msgWaveOutInvalidDeviceId = 61;    // "Invalid DeviceID"
constexpr int msgWaveOutHeaderMemory = 64;       // "Unable to allocate memory for wave header"
constexpr int msgWaveOutFormatRefused = 70;      // "The actual device can't play this format"
constexpr int msgWaveOutStartFailed = 80;        // "Unable to start device"
constexpr int msgWaveOutFillFailed = 81;         // "Error filling wave buffer"
constexpr int msgWaveOutUnknownError = 86;       // "Specified error number is out of range (unknown error)"
constexpr int msgWaveOutThreadFailed = 88;       // "Could not create thread"
constexpr int msgWaveOutInvalidFormat = 89;      // "Invalid wave format"
constexpr int msgWaveOutNoDevice = 161;          // "No wave audio playing device found"
constexpr int msgWaveOutOpenFailed = 162;        // "Unable to open device"
constexpr int msgWaveOutCloseFailed = 163;       // "Unable to close device"

constexpr std::int32_t MaxWaveOutBuffers = 500;
constexpr std::int32_t MinWaveOutBufferSize = 32;
// The stop request the completion handler posts to the hidden window.
constexpr UINT MM_WOM_STOP = 0x8001;
// Relative priority of the notification thread (one step above normal).
extern int WaveOutThreadPriority;

class TMMWaveOutThread;

// ReadyEvent and TerminateEvent (auto-reset) and FlushEvent (manual-reset)
// of the notification thread, none signalled at first; Flushed (auto-reset)
// is set by the thread once it has dropped the completions a flush asked for.
struct TMMWaveOutEvents {
    TEvent Ready{false, false};
    TEvent Terminate{false, false};
    TEvent Flush{true, false};
    TEvent Flushed{false, false};
};

class TMMWaveOut : public TMMCustomSoundComponent {
    BRISKO_CLASS_INFO
public:
    explicit TMMWaveOut(TComponent* AOwner);
    ~TMMWaveOut() override;

    // ---- published properties ----
    TMMDeviceId GetDeviceID() const { return FDeviceID; }
    // Refused while open. A number outside -1..DeviceCount-1 (every number
    // when there is no device) reads back as badDeviceId. Sets ProductName.
    void SetDeviceID(TMMDeviceId Value);
    std::string GetProductName() const { return FProductName; }
    // The value is ignored: ProductName follows DeviceID.
    void SetProductName(const std::string& Value);
    std::int32_t GetNumBuffers() const { return FNumBuffers; }
    // Ignored when unchanged or below 2; refused while open; at most 500.
    void SetNumBuffers(std::int32_t Value);
    // Ignored when unchanged; refused while open; at least 32.
    void SetBufferSize(std::int32_t Value) override;
    TMMTimeFormats GetTimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }
    TMMCBMode GetCallBackMode() const { return FCallBackMode; }
    // Refused while open. cmCallback is taken only when IsWin95 is set;
    // otherwise a warning goes to the message box and the mode stays.
    void SetCallBackMode(TMMCBMode Value);
    bool GetLooping() const { return FLooping; }
    void SetLooping(bool Value);
    std::uint16_t GetLoopCount() const { return FLoopCount; }
    void SetLoopCount(std::uint16_t Value);
    bool GetShowHourGlass() const { return FShowHourGlass; }
    void SetShowHourGlass(bool Value) { FShowHourGlass = Value; }

    TNotifyEvent OnError;
    TNotifyEvent OnOpen;
    TNotifyEvent OnStart;
    TNotifyEvent OnPause;
    TNotifyEvent OnRestart;
    TNotifyEvent OnStop;
    TNotifyEvent OnClose;
    TNotifyEvent OnLooping;
    // Called just before a buffer is written to the device.
    TMMBufferEvent OnBufferFilled;

    // ---- state and position ----
    TMMDeviceStates GetState() const { return FState.load(); }
    std::int32_t GetDeviceCount() const { return FDeviceCount; }
    // Samples the device counter shows (unsigned, may wrap); 0 when not open.
    std::uint32_t GetSamplePosition();
    // Played position in TimeFormat units since the last Start or Reset (or
    // loop point); 0 when not open, without a format, or while closing.
    std::int32_t GetPlayPosition();

    // ---- device operations ----
    // Calls OnError, then raises EMMWaveOutError with Msg.
    [[noreturn]] virtual void Error(const std::string& Msg);
    virtual void Open();
    // Never raises.
    virtual void Close();
    // Flushes the queue and refills it from the source's current position.
    virtual void Reset();
    // Opens when needed, primes the ring and lets the device run.
    virtual void Start();
    virtual void Pause();
    virtual void Restart();
    virtual void Stop();

    bool CanPlayFormat(std::int32_t Device, const WAVEFORMATEX* Format);
    // The plain PCM or float format nearest to Format that CanPlayFormat
    // passes for DeviceID and Usable accepts, tried in this order: Format's
    // rate and channels in each sample format (32-bit float, then 32, 24,
    // 16 and 8-bit integers); then the device's channel count, stereo and
    // mono at Format's rate; then the other usual rates, nearest first, with
    // the same channel counts. False when none is. Opens nothing but queries.
    bool FindPlayableFormat(const WAVEFORMATEX& Format, WAVEFORMATEX& Found,
                            const std::function<bool(const WAVEFORMATEX&)>& Usable);
    std::string GetErrorText(MMRESULT Code);

    // ---- chain ----
    // Closes the device, then takes the format as the chain does.
    void SetWaveFormat(WAVEFORMATEX* Format) override;
    void NotifyOpen() override;
    void NotifyClose() override;
    void NotifyStart() override;
    void NotifyPause() override;
    void NotifyRestart() override;
    void NotifyStop() override;
    // Buffers from upstream end here; played buffers leave through PassBufferOn.
    void BufferReady(PWaveHdr lpWaveHdr) override;
    // Asks for the buffer size, carries the loop state to the source and
    // takes the delivered bytes as the buffer's length.
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

protected:
    // ---- buffer ring ----
    void AllocBuffer(std::int32_t Slot);
    void PrepareBuffer(PWaveHdr lpWaveHdr);
    void UnprepareBuffers();
    // Loads and queues buffers from the first slot on (allocating and
    // preparing them for a Start) until the ring is full or the source ends;
    // then Priming becomes Playing or Draining, as the source said. False
    // when a call made from an event of the loads took the ring over (a
    // Reset, or a stop that released it): the caller leaves it then.
    bool FillRing(bool Allocate);
    void FreeBuffers();
    // Fills the buffer from the source: the bytes delivered; More tells
    // whether the source has more after them.
    std::int32_t LoadBuffer(PWaveHdr lpWaveHdr, bool& More);
    void QueueBuffer(PWaveHdr lpWaveHdr);
    // The completion handler, with the header the device reported.
    void BufferDone(PWaveHdr lpWaveHdr);
    // The parts of the handler: the buffer the device returned, what follows
    // from its play (handed on, position, loop point, refill), the end of
    // the data and the stop request it posts.
    TMMWaveHdrEx* PlayedBuffer() const;
    void HandlePlayed(TMMWaveHdrEx* Buffer);
    std::uint32_t NoteSamplePosition();
    void TraceWrap(std::uint32_t Last, std::uint32_t Current);
    void LoopPointPlayed(TMMWaveHdrEx* Buffer, std::uint32_t Position);
    void Refill(TMMWaveHdrEx* Buffer);
    bool EndOfData() const;
    void RequestStop();
    void PassBufferOn(PWaveHdr lpWaveHdr);
    void FinishStart();
    void FinishStop();

    void Paused();
    void Restarted();
    void Closed();

    // ---- notification delivery ----
    void WndProc(TMessage& Message);
    static void WaveOutCallback(HWAVEOUT Handle, UINT Msg, DWORD_PTR Instance, DWORD_PTR Param1, DWORD_PTR Param2);
    void StartNotifyThread();
    void StopNotifyThread();
    void CloseNotifyEvents();

    // ---- the lock ----
    void InitLock();
    // True when the lock was taken (it is taken only while valid).
    bool EnterLock();
    void LeaveLock();
    void DoneLock();

private:
    friend class TMMWaveOutThread;
    class TLockSection;
    struct TBlockDeleter {
        void operator()(TMMWaveHdrEx* P) const;
    };
    using TBuffer = std::unique_ptr<TMMWaveHdrEx, TBlockDeleter>;

    // The hidden window, released with the component.
    class TWindow {
    public:
        TWindow() = default;
        ~TWindow() { Reset(); }
        TWindow(const TWindow&) = delete;
        TWindow& operator=(const TWindow&) = delete;
        HWND Get() const { return FHandle; }
        void Create(TWndMethod Method) { FHandle = AllocateHWnd(std::move(Method)); }
        void Reset();

    private:
        HWND FHandle = nullptr;
    };

    std::string DeviceMessage(const char* Prefix, MMRESULT Code);
    // Waits at most TimeoutMs, in steps of 10 ms, until Done holds. On the
    // window path the messages are handled as they come, and a wait step
    // ends at new input (or after 10 ms, for what other threads change).
    template <class Pred>
    bool WaitUntil(Pred Done, DWORD TimeoutMs);
    // The waits handle the window's messages (window path, with an application).
    bool WaitsHandleMessages() const;
    bool Opened() const { return (FState.load() & dsOpen) != 0; }
    TWaveOutPhase Phase() const { return FPhase.load(); }
    // Completions are handed to the handler only while the ring plays.
    bool Accepting() const {
        const TWaveOutPhase p = FPhase.load();
        return p == TWaveOutPhase::Playing || p == TWaveOutPhase::Draining;
    }
    // A stop or a close is under way.
    bool Halting() const {
        const TWaveOutPhase p = FPhase.load();
        return p == TWaveOutPhase::Stopping || p == TWaveOutPhase::Closing;
    }
    // Moves the phase to To when it is one of From (another thread may have
    // moved it meanwhile): true when it moved. Every move it makes is one of
    // the phase table (MMWavOutState.h), asserted in debug builds.
    bool MovePhase(TWaveOutPhases From, TWaveOutPhase To);
    // A stop waits for the running handler's end (a deferred close includes it).
    bool StopDeferred() const {
        const TWaveOutRequest r = FRing.Pending.load();
        return r == TWaveOutRequest::Stop || r == TWaveOutRequest::Close;
    }
    // Leaves Request to the end of the running handler or of the stop under way.
    void Defer(TWaveOutRequest Request) { FRing.Pending = Request; }
    // While a stop finishes (a message its wait handles made the call):
    // defers Request to the stop's end, and true.
    bool DeferBehindStop(TWaveOutRequest Request) {
        if (!FRing.StopFinishing.load()) return false;
        Defer(Request);
        return true;
    }

    void Include(TMMDeviceStates Flags) { FState.fetch_or(Flags); }
    void Exclude(TMMDeviceStates Flags) { FState.fetch_and(static_cast<TMMDeviceStates>(~Flags)); }
    // Counts one done notification: true when it was taken by a reset.
    bool CountDone();
    // Drops the completion notifications waiting for the handler (Reset, Stop).
    void DrainCompletions();
    // Waits at most TimeoutMs for the device to mark the header done: false
    // when it has not.
    bool WaitBufferDone(const WAVEHDR* Header, DWORD TimeoutMs);
    // The end of a failed notification: close, and report to the application.
    void NotificationFailed(bool CallOnError);

    std::atomic<HWAVEOUT> FWaveOutHandle{nullptr};
    TWindow FWindow;
    std::int32_t FDeviceCount = 0;
    WAVEOUTCAPSA FDeviceCaps{};
    TMMDeviceId FDeviceID = 0;
    std::string FProductName;
    std::int32_t FNumBuffers = 10;
    TMMTimeFormats FTimeFormat = tfByte;
    TMMCBMode FCallBackMode = cmWindow;
    bool FLooping = false;
    std::uint16_t FLoopCount = 0;
    bool FShowHourGlass = true;
    // The path chosen by the last Open: device callback (true) or window messages.
    bool FDirectCallback = false;

    std::atomic<TMMDeviceStates> FState{dsClosed};
    std::atomic<TWaveOutPhase> FPhase{TWaveOutPhase::Idle};
    // Set by the device callback at every completion (auto-reset); on the
    // window path the device has marked a buffer done before its message.
    TEvent FDeviceDone{false, false};
    TWaveOutRingCounters FRing;

    std::array<TBuffer, MaxWaveOutBuffers> FBuffers;
    std::int32_t FBuffersInUse = 0;
    std::int32_t FNextIndex = 0;
    std::int32_t FLoopsLeft = 0;
    std::uint32_t FPositionBase = 0;
    std::uint32_t FLoopStart = 0;
    std::uint32_t FLastPosition = 0;
    std::uint32_t FWrapCount = 0;

    DWORD FNotifyThreadId = 0;
    // The events of the notification thread, shared with it so that they
    // outlive a thread that ends late; the thread's failure path closes them
    // while the owner's thread may look at them.
    std::atomic<std::shared_ptr<TMMWaveOutEvents>> FEvents;
    std::atomic<bool> FThreadFailed{false};

    TCriticalSection FLock;
    std::atomic<bool> FLockValid{false};
};

// The notification thread of cmThread: handles the completions the device
// callback posts to it, until Close signals its end.
class TMMWaveOutThread : public TMMDSPThread {
    BRISKO_CLASS_INFO
public:
    explicit TMMWaveOutThread(TMMWaveOut* Target);

protected:
    void Execute() override;

private:
    TMMWaveOut* FWaveOut;
    std::shared_ptr<TMMWaveOutEvents> FEvents;
};
