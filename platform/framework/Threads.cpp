/*
 * Runs each worker on its own std::thread, which parks at a gate until it is started or destroyed,
 * and carries calls from workers to the main thread. Synchronize queues a request that lives on
 * the worker's stack and blocks; CheckSynchronize on the main thread takes the whole queue, runs
 * it and releases each caller. The queue's event and the thread's finished event are waited on
 * together, so a main thread waiting for a worker still answers its calls. FFinished is set last,
 * after Execute and DoTerminate, and publishes the results.
 */
#include "platform/framework/Threads.h"

#include <deque>
#include <system_error>

#include "platform/framework/Messages.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/ThreadId.h"
#include "platform/kernel/ThreadPriority.h"

namespace {

std::atomic<DWORD> MainThread{GetCurrentThreadId()};

// Lives on the stack of the waiting worker, so the main thread must not touch it once Done is set
// and the lock released.
struct SyncRequest {
    const std::function<void()>* Method;
    std::exception_ptr Error;
    bool Done = false;
};

struct SyncQueue {
    std::mutex Lock;
    std::condition_variable Done;
    std::deque<SyncRequest*> Waiting;
    TEvent Pending{true, false};
};

SyncQueue& Sync() {
    static SyncQueue* q = new SyncQueue;  // usable during static destruction
    return *q;
}

}  // namespace

int ThreadPriorityValue(TThreadPriority Priority) {
    switch (Priority) {
        case tpIdle:
            return THREAD_PRIORITY_IDLE;
        case tpLowest:
            return THREAD_PRIORITY_LOWEST;
        case tpLower:
            return THREAD_PRIORITY_BELOW_NORMAL;
        case tpNormal:
            return THREAD_PRIORITY_NORMAL;
        case tpHigher:
            return THREAD_PRIORITY_ABOVE_NORMAL;
        case tpHighest:
            return THREAD_PRIORITY_HIGHEST;
        case tpTimeCritical:
            return THREAD_PRIORITY_TIME_CRITICAL;
    }
    // Reached for a value outside the enumeration.
    return THREAD_PRIORITY_NORMAL;
}

DWORD MainThreadID() { return MainThread.load(); }

void SetMainThread() { MainThread = GetCurrentThreadId(); }

TEvent& SyncEvent() { return Sync().Pending; }

bool CheckSynchronize(DWORD TimeoutMs) {
    if (GetCurrentThreadId() != MainThreadID()) return false;
    SyncQueue& q = Sync();
    // A zero timeout skips the wait and goes straight to the queue.
    if (TimeoutMs != 0 && WaitForSingleObject(q.Pending, TimeoutMs) != WAIT_OBJECT_0) return false;
    std::deque<SyncRequest*> batch;
    {
        std::lock_guard<std::mutex> g(q.Lock);
        batch.swap(q.Waiting);
        // Reset under the same lock as the swap: a request queued later sets the event again, so
        // its signal is not lost.
        q.Pending.ResetEvent();
    }
    if (batch.empty()) return false;
    // Runs without the lock, so workers can queue more meanwhile; those calls wait for the next
    // batch.
    for (SyncRequest* r : batch) {
        try {
            (*r->Method)();
        } catch (...) {
            r->Error = std::current_exception();
        }
        {
            // Error is stored before Done is set under the lock, so the woken worker sees both.
            std::lock_guard<std::mutex> g(q.Lock);
            r->Done = true;
        }
        q.Done.notify_all();
    }
    return true;
}

void TThread::Synchronize(TThread*, const std::function<void()>& Method) {
    if (!Method) return;
    if (GetCurrentThreadId() == MainThreadID()) {
        Method();
        return;
    }
    SyncQueue& q = Sync();
    SyncRequest r{&Method, nullptr, false};
    {
        std::lock_guard<std::mutex> g(q.Lock);
        q.Waiting.push_back(&r);
        q.Pending.SetEvent();
    }
    // Wakes a main thread that sleeps in its message wait.
    PostThreadMessage(MainThreadID(), WM_NULL, 0, 0);
    {
        std::unique_lock<std::mutex> g(q.Lock);
        // All waiting workers share one condition, so each wakes on every notify and checks its
        // own request.
        q.Done.wait(g, [&] { return r.Done; });
    }
    if (r.Error) std::rethrow_exception(r.Error);
}

const TClassInfo& TThread::StaticClass() {
    static const TClassInfo info{"TThread", &TObject::StaticClass(), {}, {}};
    return info;
}

TThread::TThread() {
    try {
        FThread = std::thread(&TThread::ThreadProc, this);
    } catch (const std::system_error& e) {
        throw EThread(std::string("Thread creation error: ") + e.what());
    }
    // Waits until the new thread has stored its ids, so ThreadID and SetPriority have them as soon
    // as the constructor returns.
    std::unique_lock<std::mutex> g(FGateLock);
    FGate.wait(g, [&] { return FCreated; });
}

TThread::~TThread() {
    if (FThread.get_id() == std::this_thread::get_id()) {
        // FreeOnTerminate: the thread deletes its own object on its way out.
        FThread.detach();
        return;
    }
    // Opening the gate without setting FStarted lets a thread that never started fall through
    // ThreadProc, skipping Execute and DoTerminate.
    if (!FFinished) {
        Terminate();
        {
            std::lock_guard<std::mutex> g(FGateLock);
            FGateOpen = true;
        }
        FGate.notify_all();
    }
    // On the main thread this must come before join: the worker may be blocked in Synchronize,
    // which a plain join would not serve.
    if (FStarted) WaitForFinish();
    if (FThread.joinable()) FThread.join();
}

void TThread::ThreadProc(TThread* Self) {
    {
        std::lock_guard<std::mutex> g(Self->FGateLock);
        Self->FThreadID = GetCurrentThreadId();
        Self->FNativeId = GetCurrentNativeThreadId();
        Self->FCreated = true;
    }
    Self->FGate.notify_all();
    {
        std::unique_lock<std::mutex> g(Self->FGateLock);
        Self->FGate.wait(g, [&] { return Self->FGateOpen; });
    }
    // Opened by Start, or by the destructor of a thread that never started.
    if (Self->FStarted) {
        // A priority chosen before Start was just stored by SetPriority; it takes effect here.
        if (Self->FPriority != tpNormal) SetThreadPriority(ThreadPriorityValue(Self->FPriority));
        try {
            Self->Execute();
        } catch (...) {
            Self->FFatalException = std::current_exception();
        }
        try {
            Self->DoTerminate();
        } catch (...) {
            // An exception from Execute takes precedence over one from DoTerminate.
            if (!Self->FFatalException) Self->FFatalException = std::current_exception();
        }
    }
    // Read before FFinished is published, so changing FreeOnTerminate on a finished thread has no
    // effect.
    bool selfFree = Self->FFreeOnTerminate;
    Self->FFinished = true;
    Self->FFinishedEvent.SetEvent();
    if (selfFree) delete Self;
}

void TThread::Start() {
    {
        std::lock_guard<std::mutex> g(FGateLock);
        if (FGateOpen) return;
        FGateOpen = true;
        // Set under the gate's lock together with FGateOpen, so ThreadProc cannot see an open gate
        // and miss the start. A second Start returns above.
        FStarted = true;
    }
    FGate.notify_all();
}

void TThread::Terminate() { FTerminated = true; }

int TThread::WaitFor() {
    if (FFreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
    if (GetCurrentThreadId() == FThreadID) throw EThread("A thread cannot wait for itself");
    if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
    WaitForFinish();
    return FReturnValue;
}

void TThread::WaitForFinish() {
    if (GetCurrentThreadId() == MainThreadID()) {
        // Keeps serving the thread's Synchronize calls, which it may wait on.
        while (WaitForMultipleObjects({&FFinishedEvent, &SyncEvent()}, false, INFINITE) != WAIT_OBJECT_0)
            CheckSynchronize();
    } else {
        WaitForSingleObject(FFinishedEvent, INFINITE);
    }
}

void TThread::SetPriority(TThreadPriority Value) {
    FPriority = Value;
    if (FStarted && !FFinished) SetThreadPriorityOf(FNativeId, ThreadPriorityValue(Value));
}

// FFatalException is a plain field, so it is read only after the atomic FFinished shows that the
// thread has written it.
std::exception_ptr TThread::FatalException() const { return FFinished ? FFatalException : nullptr; }

void TThread::DoTerminate() {
    // The worker blocks until the handler returns, with Finished still false; an exception from
    // the handler comes back to ThreadProc.
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}
