/*
 * Checks the life of a worker thread: creation in a suspended state, start, termination, return
 * value, stored exceptions, and calls handed to the main thread. TBodyThread runs a function given
 * by each test, so the test body and the thread body stand side by side. The test acts as the main
 * thread, and synchronized calls run only when it serves them through WaitFor or CheckSynchronize.
 * Results that a worker writes itself are atomic, while those written on the main thread may be
 * plain variables.
 */
#include "platform/framework/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "platform/framework/SysUtils.h"
#include "platform/kernel/ThreadId.h"

namespace {

// Runs a given body as its Execute.
class TBodyThread : public TThread {
public:
    // Destroyed is optional and is not owned. It must outlive the thread object, whose destructor
    // sets it.
    explicit TBodyThread(std::function<void(TBodyThread&)> Body, TEvent* Destroyed = nullptr)
        : FBody(std::move(Body)), FDestroyed(Destroyed) {}
    ~TBodyThread() override {
        // Execute uses FBody, so the thread stops before the member goes.
        if (!Suspended() && !FreeOnTerminate()) {
            Terminate();
            WaitFor();
        }
        if (FDestroyed) FDestroyed->SetEvent();
    }
    using TThread::SetReturnValue;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TBodyThread&)> FBody;
    TEvent* FDestroyed;
};

}  // namespace

TEST(TThread, RunsOnlyOnceStartedAndWaitForGivesTheReturnValue) {
    std::atomic<DWORD> ranOn{0};
    TBodyThread t([&](TBodyThread& self) {
        ranOn = GetCurrentThreadId();
        self.SetReturnValue(42);
    });
    EXPECT_TRUE(t.Suspended());
    // The thread has its id before it starts, while ranOn still holds 0 because the body has not
    // run.
    EXPECT_NE(t.ThreadID(), 0u);
    EXPECT_EQ(ranOn, 0u);
    t.Start();
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(ranOn, t.ThreadID());
    EXPECT_NE(ranOn, GetCurrentThreadId());
}

TEST(TThread, ANeverStartedThreadEndsWithoutRunning) {
    std::atomic<bool> ran{false};
    {
        TBodyThread t([&](TBodyThread&) { ran = true; });
        // Waiting for a suspended thread could never end, so it throws instead.
        EXPECT_THROW(t.WaitFor(), EThread);
    }
    EXPECT_FALSE(ran);
}

TEST(TThread, TerminateIsSeenByExecute) {
    TBodyThread t([](TBodyThread& self) {
        while (!self.Terminated()) WaitForSingleObject(SyncEvent(), 1);
        self.SetReturnValue(7);
    });
    t.Start();
    // The request may arrive before Execute has begun. The body must run all the same, since the
    // return value 7 is set only after its loop.
    t.Terminate();
    EXPECT_EQ(t.WaitFor(), 7);
}

TEST(TThread, SynchronizeRunsOnTheMainThreadWhileTheWorkerWaits) {
    ASSERT_EQ(GetCurrentThreadId(), MainThreadID());
    std::atomic<DWORD> syncOn{0};
    std::atomic<bool> afterSync{false};
    TBodyThread t([&](TBodyThread& self) {
        self.Synchronize([&] { syncOn = GetCurrentThreadId(); });
        // Runs only once Synchronize has returned, so it is true only if the main thread has
        // already stored its id.
        afterSync = syncOn != 0u;
    });
    t.Start();
    t.WaitFor();  // serves the call
    EXPECT_EQ(syncOn, GetCurrentThreadId());
    EXPECT_TRUE(afterSync) << "the worker went on only after the call had run";
}

TEST(TThread, SynchronizeOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    TThread::Synchronize(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    // False shows that the call was run directly and nothing was left waiting in the queue.
    EXPECT_FALSE(CheckSynchronize());
}

TEST(TThread, AnExceptionOfTheSynchronizedCallReachesTheWorker) {
    std::atomic<bool> caught{false};
    TBodyThread t([&](TBodyThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("on main"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    t.Start();
    while (!t.Finished()) CheckSynchronize(10);
    EXPECT_TRUE(caught);
}

TEST(TThread, AnExceptionLeavingExecuteIsKept) {
    TBodyThread t([](TBodyThread&) { throw Exception("worker failed"); });
    t.Start();
    // WaitFor returns normally even though the body threw. The exception is only stored, and has
    // to be fetched and rethrown to be seen.
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    try {
        std::rethrow_exception(t.FatalException());
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "worker failed");
    }
}

TEST(TThread, OnTerminateRunsOnTheMainThreadWithTheThreadAsSender) {
    TBodyThread t([](TBodyThread&) {});
    TObject* sender = nullptr;
    DWORD on = 0;
    // Set before Start, so the handler is in place however soon the body ends. It is called while
    // the main thread is in WaitFor.
    t.OnTerminate = [&](TObject* s) {
        sender = s;
        on = GetCurrentThreadId();
    };
    t.Start();
    t.WaitFor();
    EXPECT_EQ(sender, &t);
    EXPECT_EQ(on, GetCurrentThreadId());
}

TEST(TThread, AFreeOnTerminateThreadDeletesItself) {
    TEvent destroyed(true, false);
    auto* t = new TBodyThread([](TBodyThread&) {}, &destroyed);
    t->SetFreeOnTerminate(true);
    EXPECT_THROW(t->WaitFor(), EThread);
    t->Start();
    // After Start the object may be deleted at any moment, so t is not touched again and only the
    // event tells that the destructor ran.
    EXPECT_EQ(WaitForSingleObject(destroyed, 10000), WAIT_OBJECT_0);
}

TEST(TThread, PriorityIsKept) {
    TBodyThread t([](TBodyThread&) {});
    // The priority is set while the thread is still suspended and must be readable before it runs.
    t.SetPriority(tpLower);
    EXPECT_EQ(t.Priority(), tpLower);
    t.Start();
    t.WaitFor();
    EXPECT_EQ(ThreadPriorityValue(tpHigher), 1);
}
