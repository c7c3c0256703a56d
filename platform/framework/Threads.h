// Worker threads and calls delivered on the main thread.
//
// The main thread is the program's initial thread, or the thread that last
// called Application->Initialize() (SetMainThread). Synchronize runs a call on
// the main thread while the calling worker waits; the main thread runs such
// calls whenever it processes messages (the application's loop,
// ProcessMessages, WaitTime with message processing, TThread::WaitFor) or
// calls CheckSynchronize.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/framework/Classes.h"
#include "platform/kernel/Events.h"
#include "platform/mmsys/MMSystem.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The relative kernel priority (ThreadPriority.h) of a thread priority.
int ThreadPriorityValue(TThreadPriority Priority);

DWORD MainThreadID();
void SetMainThread();
// On the main thread: runs every waiting Synchronize call, waiting at most
// TimeoutMs for the first one; true when any ran. Elsewhere: false at once.
bool CheckSynchronize(DWORD TimeoutMs = 0);
// Signalled while Synchronize calls wait for the main thread (for waits that
// must keep serving them).
TEvent& SyncEvent();

// A thread of its own running Execute.
//
// A thread is always created suspended: it runs once Start (or Resume) is
// called, which lets the most derived constructor finish first. Exceptions
// that leave Execute end the thread and are kept in FatalException. After
// Execute, OnTerminate (when assigned) runs on the main thread. With
// FreeOnTerminate the object deletes itself on its own thread after that; do
// not touch or WaitFor such a thread once started.
//
// Destroying a thread that still runs sets Terminated and waits for it; a
// thread that never started ends without running Execute. A derived class
// whose Execute uses its own members must stop the thread in its own
// destructor (Terminate, WaitFor), as those members go before ~TThread runs.
class TThread : public TObject {
    BRISKO_CLASS_INFO
public:
    // Raises EThread when the system cannot create a thread.
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Resume() { Start(); }
    // Asks Execute to finish; Execute polls Terminated.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned (serving Synchronize calls when called
    // on the main thread) and gives ReturnValue. Raises EThread for a
    // FreeOnTerminate thread, one never started, or a thread waiting for itself.
    int WaitFor();

    bool Suspended() const { return !FStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    TThreadPriority Priority() const { return FPriority.load(); }
    void SetPriority(TThreadPriority Value);
    // The id GetCurrentThreadId() gives on this thread.
    DWORD ThreadID() const { return FThreadID; }
    int ReturnValue() const { return FReturnValue.load(); }
    std::exception_ptr FatalException() const;

    TNotifyEvent OnTerminate;

    // Runs Method on the main thread and waits for it; on the main thread it
    // runs at once. An exception from Method is raised again here.
    void Synchronize(const std::function<void()>& Method) { Synchronize(this, Method); }
    static void Synchronize(TThread* Thread, const std::function<void()>& Method);

protected:
    virtual void Execute() = 0;
    void SetReturnValue(int Value) { FReturnValue = Value; }
    // Raises OnTerminate (Sender: this thread) on the main thread; runs on
    // this thread after Execute.
    virtual void DoTerminate();

private:
    static void ThreadProc(TThread* Self);
    void WaitForFinish();

    std::thread FThread;
    DWORD FThreadID = 0;
    std::atomic<std::int64_t> FNativeId{0};
    std::mutex FGateLock;
    std::condition_variable FGate;
    bool FCreated = false;   // under FGateLock
    bool FGateOpen = false;  // under FGateLock
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    std::atomic<int> FReturnValue{0};
    std::exception_ptr FFatalException;  // written by the thread before FFinished
    TEvent FFinishedEvent{true, false};
};
