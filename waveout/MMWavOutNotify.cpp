// Notification delivery: the hidden window's procedure, the device
// callback of the direct path, the notification thread of cmThread, and the
// dropping of completions a reset or stop took back.
#include <memory>

#include "platform/kernel/ThreadId.h"
#include "platform/kernel/ThreadPriority.h"
#include "platform/wavedev/WaveOut.h"
#include "waveout/MMWavOut.h"
#include "waveout/MMWavOutSupport.h"

using namespace waveout_detail;

namespace {
// A flush of the notification thread's queue waits at most 100 x 10 ms.
constexpr int FlushSlices = 100;
constexpr DWORD FlushSliceMs = 10;
}  // namespace

// Takes completion messages that are already posted but not yet handled out of the queue, so that
// a reset or stop leaves none to be handled later. The counters are lowered here just as the
// normal delivery would lower them.
void TMMWaveOut::DrainCompletions() {
    switch (FCallBackMode) {
        case cmWindow: {
            TMsg msg;
            // The filter admits MM_WOM_DONE alone; other messages of the window, such as a posted
            // MM_WOM_STOP, stay in the queue.
            while (PeekMessage(msg, FWindow.Get(), MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) {
                // On the window path nothing has counted these yet.
                if (FDirectCallback)
                    --FRing.Posted;
                else if (reinterpret_cast<HWAVEOUT>(msg.wParam) == FWaveOutHandle.load())
                    CountDone();
            }
            break;
        }
        case cmThread:
            if (GetCurrentThreadId() == FNotifyThreadId) {
                // On the notification thread itself (a handler's call): its own queue.
                TMsg msg;
                while (PeekMessage(msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) --FRing.Posted;
            } else if (const std::shared_ptr<TMMWaveOutEvents> events = FEvents.load()) {
                // PeekMessage reads the calling thread's queue only, so the notification thread is
                // asked to empty its own and to answer through Flushed.
                events->Flush.SetEvent();
                // The thread answers at once unless it has failed (and then drops nothing).
                for (int slice = 0; slice < FlushSlices && !FThreadFailed.load(); ++slice)
                    if (WaitForSingleObject(events->Flushed, FlushSliceMs) == WAIT_OBJECT_0) break;
            }
            break;
        // Nothing is posted on this path: the device callback calls BufferDone itself.
        case cmCallback:
            break;
    }
}

// ---- notification delivery ---------------------------------------------------------------------------

bool TMMWaveOut::CountDone() {
    // Returns true when the completion belongs to a flush and must be dropped. With Queued at 2
    // and Flushing set, the first call leaves 1 and returns true, the second leaves 0, clears
    // Flushing and also returns true; the next completion is then an ordinary one.
    const std::int32_t left = --FRing.Queued;
    if (!FRing.Flushing.load()) return false;
    if (left == 0) FRing.Flushing = false;
    return true;
}

// Call it from within a catch block: ReportToApplication hands on the exception being handled.
// What OnError itself throws is swallowed, so the device is closed all the same.
void TMMWaveOut::NotificationFailed(bool CallOnError) {
    try {
        if (CallOnError && OnError) OnError(this);
    } catch (...) {
    }
    Close();
    ReportToApplication(this);
}

void TMMWaveOut::WndProc(TMessage& Message) {
    // Counted before the handle is compared, because the callback raised Posted for this message
    // whichever device it names. A count left behind would keep EndOfData from seeing the ring as
    // finished.
    if (Message.Msg == MM_WOM_DONE && FDirectCallback) --FRing.Posted;
    if (reinterpret_cast<HWAVEOUT>(Message.WParam) != FWaveOutHandle.load()) {
        Message.Result = 0;
        return;
    }
    Message.Result = 0;
    try {
        switch (Message.Msg) {
            case MM_WOM_OPEN:
                FState = dsOpen;
                break;
            case MM_WOM_CLOSE:
                FState = dsClosed;
                break;
            case MM_WOM_DONE:
                // On the direct-callback path the callback has counted it already.
                if (!FDirectCallback && CountDone()) break;
                // The state may have changed while the message waited in the queue, so Accepting
                // is asked at delivery too.
                if (Accepting()) BufferDone(reinterpret_cast<PWaveHdr>(Message.LParam));
                break;
            case MM_WOM_STOP:
                // One posted by an earlier play (stopped and started again
                // before the request came) is not this play's.
                if (static_cast<std::uint32_t>(Message.LParam) == FRing.Session.load()) Stop();
                break;
            default:
                break;
        }
    } catch (...) {
        NotificationFailed(true);
    }
}

void TMMWaveOut::WaveOutCallback(HWAVEOUT Handle, UINT Msg, DWORD_PTR Instance, DWORD_PTR Param1, DWORD_PTR) {
    auto* self = reinterpret_cast<TMMWaveOut*>(Instance);
    if (!self) return;
    try {
        switch (Msg) {
            case WOM_OPEN:
                self->FState = dsOpen;
                break;
            case WOM_CLOSE:
                self->FState = dsClosed;
                break;
            case WOM_DONE: {
                // Wakes WaitBufferDone, which then reads the header's flag again. It comes before
                // the count, so dropped completions wake a waiter as well.
                self->FDeviceDone.SetEvent();
                // Counted as posted before the queue counts down, so a handler
                // never sees an empty queue while this completion is on its way.
                const bool posts = self->FCallBackMode != cmCallback;
                if (posts) ++self->FRing.Posted;
                // CountDone stands first so that the buffer is counted back even when completions
                // are no longer accepted. A dropped completion takes back its Posted count, since
                // no message will follow to do it.
                if (self->CountDone() || !self->Accepting()) {
                    if (posts) --self->FRing.Posted;
                    break;
                }
                switch (self->FCallBackMode) {
                    case cmWindow:
                        PostMessage(self->FWindow.Get(), MM_WOM_DONE, reinterpret_cast<WPARAM>(Handle),
                                    static_cast<LPARAM>(Param1));
                        break;
                    case cmCallback:
                        self->BufferDone(reinterpret_cast<PWaveHdr>(Param1));
                        break;
                    case cmThread:
                        PostThreadMessage(self->FNotifyThreadId, MM_WOM_DONE, reinterpret_cast<WPARAM>(Handle),
                                          static_cast<LPARAM>(Param1));
                        break;
                }
                break;
            }
            default:
                break;
        }
    } catch (...) {
        // BufferDone has already called OnError for its own failures, hence false.
        self->NotificationFailed(false);
    }
}

// ---- notification thread -------------------------------------------------------------------------------

void TMMWaveOut::StartNotifyThread() {
    if (FCallBackMode != cmThread) return;
    TLockSection lock(*this);
    FThreadFailed = false;
    const std::shared_ptr<TMMWaveOutEvents> events = std::make_shared<TMMWaveOutEvents>();
    // Must be stored before the thread object is built: its constructor takes its share of the
    // events from FEvents.
    FEvents.store(events);
    TMMWaveOutThread* thread = nullptr;
    try {
        thread = new TMMWaveOutThread(this);
    } catch (const std::exception&) {
        Error(Prefixed("WaveOut:", LoadMessage(msgWaveOutThreadFailed)));
    }
    // The ID is read and FreeOnTerminate set before Start, since from then on the thread object
    // may free itself and the pointer must not be used.
    FNotifyThreadId = thread->ThreadID();
    thread->SetFreeOnTerminate(true);
    thread->Start();
    if (WaitForSingleObject(events->Ready, 5000) != WAIT_OBJECT_0)
        Error(Prefixed("WaveOut:", LoadMessage(msgWaveOutThreadFailed)));
}

void TMMWaveOut::StopNotifyThread() {
    // After a failure the notification thread closes the device and the events itself, so there is
    // nothing to ask of it.
    if (FCallBackMode != cmThread || FThreadFailed.load()) return;
    const std::shared_ptr<TMMWaveOutEvents> events = FEvents.load();
    if (!events) return;
    events->Terminate.SetEvent();
    WaitForSingleObject(events->Ready, 5000);
    CloseNotifyEvents();
}

void TMMWaveOut::CloseNotifyEvents() {
    // The exchange lets a single caller through to DoneLock, even if the failing thread and a stop
    // both arrive here.
    if (!FEvents.exchange(nullptr)) return;
    DoneLock();
}

// Holding its own share keeps the events alive for the thread after CloseNotifyEvents has cleared
// the component's pointer.
TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* Target)
    : TMMDSPThread(Target), FWaveOut(Target), FEvents(Target->FEvents.load()) {}

void TMMWaveOutThread::Execute() {
    TMMWaveOut& w = *FWaveOut;
    SetThreadPriority(WaveOutThreadPriority);
    FEvents->Ready.SetEvent();
    bool failed = false;
    while (!Terminated()) {
        try {
            TMsg msg;
            // The queue is emptied before waiting. A wait that ends for a new message matches
            // neither event below and simply comes back here.
            if (!PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
                const TEvent* events[2] = {&FEvents->Terminate, &FEvents->Flush};
                const DWORD r = MsgWaitForMultipleObjects(events, 2, INFINITE);
                if (r == WAIT_OBJECT_0) break;
                if (r == WAIT_OBJECT_0 + 1) {
                    while (PeekMessage(msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_REMOVE)) --w.FRing.Posted;
                    // Flush is reset before Flushed is set; the other way round, a new request
                    // made right after the answer could be erased.
                    FEvents->Flush.ResetEvent();
                    FEvents->Flushed.SetEvent();
                }
                continue;
            }
            // Lowered for any completion taken, also one whose handle is no longer the open
            // device, to match the callback's increment.
            if (msg.message == MM_WOM_DONE) --w.FRing.Posted;
            if (msg.message == MM_WOM_DONE && reinterpret_cast<HWAVEOUT>(msg.wParam) == w.FWaveOutHandle.load()) {
                if (w.Accepting()) w.BufferDone(reinterpret_cast<PWaveHdr>(msg.lParam));
            } else {
                DispatchMessage(msg);
            }
        } catch (...) {
            failed = true;
            // Set before the teardown: a DrainCompletions waiting on another thread sees it at its
            // next slice and gives up, and StopNotifyThread does not wait for this thread.
            w.FThreadFailed = true;
            try {
                if (HWAVEOUT handle = w.FWaveOutHandle.load()) {
                    // In Closing, further completions are dropped, and the Stop below cannot move
                    // the phase to Stopping.
                    w.MovePhase(AnyPhase, TWaveOutPhase::Closing);
                    try {
                        // Has its own try so that the device is closed even when the stop throws.
                        w.Stop();
                    } catch (...) {
                    }
                    waveOutClose(handle);
                    w.Closed();
                }
                w.CloseNotifyEvents();
            } catch (...) {
            }
            // The inner handlers have ended, so the exception being handled here is again the one
            // that broke the loop.
            ReportToApplication(&w);
            break;
        }
    }
    // Ready is signalled a second time to tell StopNotifyThread that the loop has ended; a failed
    // thread has already released the component's events.
    if (!failed) FEvents->Ready.SetEvent();
}
