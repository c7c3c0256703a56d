#include "platform/wavedev/WaveDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/framework/Messages.h"
#include "platform/wavedev/ErrorDetail.h"

namespace {

using TClock = std::chrono::steady_clock;

// Header flags are read by the client while the device thread changes them.
std::atomic_ref<DWORD> Flags(WAVEHDR* Header) { return std::atomic_ref<DWORD>(Header->dwFlags); }

// Longest wait of a control call for the device thread to take it up; the
// thread only lags that much when a client callback blocks it.
constexpr auto CommandDeadline = std::chrono::seconds(10);

// A buffer with at least BatchAhead of sound queued behind it may be
// reported done up to BatchSlack after its end: the wake-ups of the device
// thread and of the client then serve several buffers each. So may one with
// any sound behind it once the client has left a returned buffer unwritten
// for ReturnUnused (at the end of its data): it is not waiting for the
// next, and a write from it wakes the device thread to look again. Any
// other short queue (double buffering) has every buffer reported at its
// end, and the last buffer queued is always reported at its end.
constexpr std::uint64_t BatchAheadMs = 400;
constexpr std::uint64_t BatchSlackMs = 200;
constexpr auto ReturnUnused = std::chrono::milliseconds(20);

}  // namespace

std::shared_ptr<TWaveDevice> TWaveDevice::Start(HWAVEOUT Handle, const TPcmLayout& Layout,
                                                std::unique_ptr<TWaveStream> Stream, const TWaveNotifyTarget& Notify) {
    std::shared_ptr<TWaveDevice> d(new TWaveDevice(Handle, Layout, std::move(Stream), Notify));
    std::lock_guard<std::mutex> g(d->Lock);
    d->Thread = std::thread([d] { d->Run(); });
    return d;
}

TWaveDevice::TWaveDevice(HWAVEOUT Handle, const TPcmLayout& Layout, std::unique_ptr<TWaveStream> Stream,
                         const TWaveNotifyTarget& Notify)
    : Handle(Handle), Layout(Layout), Target(Notify), Stream(std::move(Stream)) {
    PositionStart = this->Stream->PositionStart();
}

TWaveDevice::~TWaveDevice() {
    if (Thread.joinable()) {
        if (Thread.get_id() == std::this_thread::get_id())
            Thread.detach();
        else
            Thread.join();
    }
}

bool TWaveDevice::OnDeviceThread() {
    std::lock_guard<std::mutex> g(Lock);
    return ThreadId == std::this_thread::get_id();
}

// ---- client calls -------------------------------------------------------------

MMRESULT TWaveDevice::Prepare(WAVEHDR* Header) {
    std::lock_guard<std::mutex> g(Lock);
    if (Closed) return MMSYSERR_INVALHANDLE;
    DWORD f = Flags(Header).load();
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Flags(Header).store(f | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT TWaveDevice::Unprepare(WAVEHDR* Header) {
    std::lock_guard<std::mutex> g(Lock);
    if (Closed) return MMSYSERR_INVALHANDLE;
    DWORD f = Flags(Header).load();
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    Flags(Header).store(f & ~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT TWaveDevice::Write(WAVEHDR* Header) {
    std::lock_guard<std::mutex> g(Lock);
    if (Closed) return MMSYSERR_INVALHANDLE;
    DWORD f = Flags(Header).load();
    if (!(f & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (f & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (Header->dwBufferLength != 0 && !Header->lpData) return MMSYSERR_INVALPARAM;
    if (Dead) return Lost();
    Header->lpNext = nullptr;
    Header->reserved = 0;
    Flags(Header).store((f & ~WHDR_DONE) | WHDR_INQUEUE);
    if (Tail)
        Tail->lpNext = Header;
    else
        Head = Header;
    Tail = Header;
    QueuedBytes += Header->dwBufferLength;
    UnusedSince.reset();
    // With a buffer still being fed the device thread already waits for
    // room: the new one changes nothing for it.
    if (!FeedHeader) {
        FeedHeader = Header;
        FeedOffset = 0;
        if (Stream) Stream->Wake();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT TWaveDevice::Pause() { return Command(TCommand::Pause); }
MMRESULT TWaveDevice::Restart() { return Command(TCommand::Restart); }
MMRESULT TWaveDevice::Reset() { return Command(TCommand::Reset); }
MMRESULT TWaveDevice::Close() { return Command(TCommand::Close); }

MMRESULT TWaveDevice::GetPosition(MMTIME& Time) {
    std::lock_guard<std::mutex> g(Lock);
    if (Closed) return MMSYSERR_INVALHANDLE;
    if (Dead) return Lost();
    // Between the device thread's looks, counted on at the sample rate up to
    // where it will look again (never while paused); never back.
    std::uint64_t frames = PlayedFrames;
    if (ProjectLimit > frames) {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - PlayedAt).count();
        if (since > 0)
            frames = std::min(ProjectLimit, frames + static_cast<std::uint64_t>(since) * Layout.Rate / 1000000);
    }
    Reported = frames = std::max(Reported, frames);
    const std::uint64_t samples = PositionStart + frames;
    switch (Time.wType) {
        case TIME_SAMPLES:
            Time.u.sample = static_cast<DWORD>(samples);
            break;
        case TIME_MS:
            Time.u.ms = static_cast<DWORD>(frames * 1000 / Layout.Rate);
            break;
        default:
            Time.wType = TIME_BYTES;
            Time.u.cb = static_cast<DWORD>(samples * Layout.BlockAlign);
            break;
    }
    return MMSYSERR_NOERROR;
}

// A control call runs on the device thread: a call from another thread
// hands it over and waits; a call from a callback on the device thread
// runs at once.
MMRESULT TWaveDevice::Command(TCommand What) {
    if (OnDeviceThread()) {
        MMRESULT r;
        {
            std::lock_guard<std::mutex> g(Lock);
            if (Closed) return MMSYSERR_INVALHANDLE;
            r = Execute(What);
        }
        DeliverPending();
        if (What == TCommand::Close && r == MMSYSERR_NOERROR) {
            Notify(WOM_CLOSE, nullptr);
            std::lock_guard<std::mutex> g(Lock);
            Thread.detach();
        }
        return r;
    }
    std::lock_guard<std::mutex> one(CommandLock);
    std::unique_lock<std::mutex> l(Lock);
    if (Closed) return MMSYSERR_INVALHANDLE;
    if (const std::optional<MMRESULT> r = ExecuteQuietly(What)) return *r;
    Pending = What;
    CommandStarted = false;
    CommandDone = false;
    if (Stream) Stream->Wake();
    // The deadline is for the device thread to take the command up; one it
    // has taken up runs to its end (each stream call has its own deadline).
    if (!CommandChanged.wait_for(l, CommandDeadline, [this] { return CommandDone; }) && !CommandStarted) {
        Pending = TCommand::None;
        return MMSYSERR_HANDLEBUSY;
    }
    CommandChanged.wait(l, [this] { return CommandDone; });
    const MMRESULT r = CommandResult;
    if (r != MMSYSERR_NOERROR && !CommandNotes.empty()) WaveNoteError(CommandNotes);
    l.unlock();
    if (What == TCommand::Close && r == MMSYSERR_NOERROR && Thread.joinable()) Thread.join();
    return r;
}

// A pause or a reset of a device with nothing queued changes only the
// device's own state: the stream is told when the device thread next runs
// (Pump), and the caller is spared the hand-over. A reset also needs the
// device thread parked, so that no WOM_DONE is still on its way. Lock held.
std::optional<MMRESULT> TWaveDevice::ExecuteQuietly(TCommand What) {
    switch (What) {
        case TCommand::Pause:
            if (Dead || Head) return std::nullopt;
            if (!Paused) {
                Paused = PauseOwed = true;
                ProjectLimit = 0;
            }
            return MMSYSERR_NOERROR;
        case TCommand::Restart:
            if (Dead || !PauseOwed) return std::nullopt;
            Paused = PauseOwed = false;
            return MMSYSERR_NOERROR;
        case TCommand::Reset:
            if (!Parked || Head || DoneHead) return std::nullopt;
            FlushOwed = !Dead;
            RestartCount();
            return MMSYSERR_NOERROR;
        default:
            return std::nullopt;
    }
}

// Called with Lock held, on the device thread.
MMRESULT TWaveDevice::Execute(TCommand What) {
    MMRESULT r = MMSYSERR_NOERROR;
    switch (What) {
        case TCommand::None:
            break;
        case TCommand::Pause:
            if (Dead) return Lost();
            if (Paused) break;
            if ((r = Stream->Pause()) != MMSYSERR_NOERROR) {
                Die(r);
                return r;
            }
            Paused = true;
            ProjectLimit = 0;
            break;
        case TCommand::Restart:
            if (Dead) return Lost();
            if (!Paused) break;
            if (PauseOwed) {
                Paused = PauseOwed = false;
                break;
            }
            if ((r = Stream->Resume()) != MMSYSERR_NOERROR) {
                Die(r);
                return r;
            }
            Paused = false;
            FinishedAt = 0;  // what is left is to be finished again
            break;
        case TCommand::Reset:
            FlushOwed = false;
            if (!Dead && (r = Stream->Flush()) != MMSYSERR_NOERROR) Die(r);
            ReturnQueue();
            RestartCount();
            break;
        case TCommand::Close:
            if (Head || DoneHead) return WAVERR_STILLPLAYING;
            if ((r = Stream->Close()) != MMSYSERR_NOERROR && !Dead) return r;
            r = MMSYSERR_NOERROR;
            Closed = true;
            Exit = true;
            break;
    }
    return r;
}

// ---- the device thread -------------------------------------------------------

void TWaveDevice::Run() {
    {
        std::lock_guard<std::mutex> g(Lock);
        ThreadId = std::this_thread::get_id();
    }
    Notify(WOM_OPEN, nullptr);
    std::unique_lock<std::mutex> l(Lock);
    while (!Exit) {
        if (Pending != TCommand::None && !CommandStarted) {
            const TCommand c = Pending;
            CommandStarted = true;
            WaveTakeNotes();
            const MMRESULT r = Execute(c);
            // The notes of a command go back with its result to the caller.
            CommandNotes = WaveTakeNotes();
            l.unlock();
            DeliverPending();
            if (c == TCommand::Close && r == MMSYSERR_NOERROR) Notify(WOM_CLOSE, nullptr);
            l.lock();
            Pending = TCommand::None;
            CommandResult = r;
            CommandDone = true;
            CommandChanged.notify_all();
            continue;
        }
        TWaitFor what;
        if (!Dead) Pump(what);
        if (DoneHead) {
            l.unlock();
            DeliverPending();
            l.lock();
            continue;
        }
        if (Pending != TCommand::None) continue;
        TWaveStream* s = Stream.get();
        Parked = true;
        l.unlock();
        s->Wait(what);
        l.lock();
        Parked = false;
    }
    Stream.reset();
}

// After a reset: the position counts from 0 again, over a stream with
// nothing handed to it. Lock held.
void TWaveDevice::RestartCount() {
    Written = FinishedAt = PlayedFrames = Reported = ProjectLimit = 0;
    PartialBytes = 0;
    PositionStart = 0;
}

// Feeds the stream, collects the buffers played to their end and says what
// to wait for. Lock held.
void TWaveDevice::Pump(TWaitFor& What) {
    MMRESULT r = MMSYSERR_NOERROR;
    if (std::exchange(PauseOwed, false) && (r = Stream->Pause()) != MMSYSERR_NOERROR) {
        Die(r);
        return;
    }
    if (std::exchange(FlushOwed, false) && (r = Stream->Flush()) != MMSYSERR_NOERROR) {
        Die(r);
        return;
    }
    Feed();
    if (Dead) return;
    std::uint64_t frames = 0;
    r = Stream->Played(frames);
    if (r != MMSYSERR_NOERROR) {
        Die(r);
        return;
    }
    PlayedFrames = std::max(PlayedFrames, frames);
    PlayedAt = TClock::now();
    ProjectLimit = 0;
    const std::uint64_t played = PlayedFrames * Layout.BlockAlign;
    while (Head && Head != FeedHeader && Head->reserved <= played) {
        WAVEHDR* h = Head;
        Head = h->lpNext;
        if (!Head) Tail = nullptr;
        QueuedBytes -= h->dwBufferLength;
        h->lpNext = nullptr;
        if (DoneTail)
            DoneTail->lpNext = h;
        else
            DoneHead = h;
        DoneTail = h;
    }
    // All that is queued has been handed over: have it played out, even
    // when it is less than the device's start threshold.
    if (!FeedHeader && !Paused && Written > FinishedAt && played < Written) {
        if ((r = Stream->Finish()) != MMSYSERR_NOERROR) {
            Die(r);
            return;
        }
        FinishedAt = Written;
    }
    What.Space = FeedHeader != nullptr;
    if (Head && Head != FeedHeader) {
        What.Target = true;
        What.TargetFrames = (Head->reserved + Layout.BlockAlign - 1) / Layout.BlockAlign;
        const std::uint64_t bytesPerMs = std::uint64_t{Layout.Rate} * Layout.BlockAlign / 1000;
        const std::uint64_t behind = QueuedBytes - Head->dwBufferLength;
        const std::uint64_t end = Written / Layout.BlockAlign;  // of what was handed over
        const bool unused = UnusedSince && PlayedAt - *UnusedSince >= ReturnUnused;
        if (end > What.TargetFrames && (behind >= BatchAheadMs * bytesPerMs || (behind > 0 && unused))) {
            What.SlackFrames = std::min(std::uint64_t{Layout.Rate} * BatchSlackMs / 1000, end - What.TargetFrames);
            if (!Paused) ProjectLimit = What.TargetFrames + What.SlackFrames;
        }
    }
}

// Streams accept whole frames: a frame split across two buffers is put
// together in Partial. Its bytes count as the next buffer's, so a buffer
// whose end cuts a frame is done once its whole frames have played, and a
// cut frame at the very end is never played.
void TWaveDevice::Feed() {
    const std::size_t frame = Layout.BlockAlign;
    AdvanceFeed();
    while (!Dead && FeedHeader) {
        std::size_t room = 0;
        MMRESULT r = Stream->Writable(room);
        if (r != MMSYSERR_NOERROR) {
            Die(r);
            return;
        }
        if (room < frame) return;
        if (PartialBytes == 0 && FeedHeader->dwBufferLength - FeedOffset >= frame) {
            std::size_t n = std::min<std::size_t>(FeedHeader->dwBufferLength - FeedOffset, room);
            n -= n % frame;
            if (!WriteBytes(reinterpret_cast<const BYTE*>(FeedHeader->lpData) + FeedOffset, n)) return;
            FeedOffset += static_cast<DWORD>(n);
            AdvanceFeed();
            continue;
        }
        const std::size_t take = std::min<std::size_t>(frame - PartialBytes, FeedHeader->dwBufferLength - FeedOffset);
        std::memcpy(Partial + PartialBytes, FeedHeader->lpData + FeedOffset, take);
        PartialBytes += take;
        FeedOffset += static_cast<DWORD>(take);
        AdvanceFeed();
        if (PartialBytes < frame) continue;
        if (!WriteBytes(Partial, frame)) return;
        PartialBytes = 0;
    }
}

// Moves the feed past every buffer handed over completely, giving each its
// end offset.
void TWaveDevice::AdvanceFeed() {
    while (FeedHeader && FeedOffset >= FeedHeader->dwBufferLength) {
        FeedHeader->reserved = Written;
        FeedHeader = FeedHeader->lpNext;
        FeedOffset = 0;
    }
}

bool TWaveDevice::WriteBytes(const BYTE* Data, std::size_t Bytes) {
    const MMRESULT r = Stream->Write(Data, Bytes);
    if (r != MMSYSERR_NOERROR) {
        Die(r);
        return false;
    }
    Written += Bytes;
    return true;
}

// The stream failed: every queued buffer comes back, and the device fails
// every later call but close and reset.
void TWaveDevice::Die(MMRESULT Result) {
    Dead = true;
    DeadResult = Result != MMSYSERR_NOERROR ? Result : MMSYSERR_ERROR;
    // On the device thread: its notes are why the stream failed; they stay
    // for the call in progress too.
    DeadNotes = WaveTakeNotes();
    WaveNoteError(DeadNotes);
    ReturnQueue();
}

MMRESULT TWaveDevice::Lost() {
    if (!DeadNotes.empty()) WaveNoteError(DeadNotes);
    return DeadResult;
}

void TWaveDevice::ReturnQueue() {
    if (Head) {
        if (DoneTail)
            DoneTail->lpNext = Head;
        else
            DoneHead = Head;
        DoneTail = Tail;
    }
    Head = Tail = FeedHeader = nullptr;
    FeedOffset = 0;
    QueuedBytes = 0;
}

// Sends WOM_DONE for every buffer in the done list, oldest first. Each is
// taken off the list under the lock, so that a nested call from a callback
// keeps the order.
void TWaveDevice::DeliverPending() {
    for (;;) {
        WAVEHDR* h;
        {
            std::lock_guard<std::mutex> g(Lock);
            h = DoneHead;
            if (!h) return;
            if (!UnusedSince) UnusedSince = TClock::now();
            DoneHead = h->lpNext;
            if (!DoneHead) DoneTail = nullptr;
            h->lpNext = nullptr;
        }
        DWORD f = Flags(h).load();
        while (!Flags(h).compare_exchange_weak(f, (f & ~WHDR_INQUEUE) | WHDR_DONE)) {
        }
        Notify(WOM_DONE, h);
    }
}

void TWaveDevice::Notify(UINT Message, WAVEHDR* Header) {
    const auto p1 = reinterpret_cast<DWORD_PTR>(Header);
    switch (Target.Kind) {
        case CALLBACK_FUNCTION:
            try {
                reinterpret_cast<WAVEOUTCALLBACK>(Target.Target)(Handle, Message, Target.Instance, p1, 0);
            } catch (...) {
                // A callback's exception must not end the device thread.
            }
            break;
        case CALLBACK_WINDOW:
            PostMessage(reinterpret_cast<HWND>(Target.Target), Message, reinterpret_cast<WPARAM>(Handle),
                        static_cast<LPARAM>(p1));
            break;
        case CALLBACK_THREAD:
            PostThreadMessage(static_cast<DWORD>(Target.Target), Message, reinterpret_cast<WPARAM>(Handle),
                              static_cast<LPARAM>(p1));
            break;
        default:
            break;
    }
}
