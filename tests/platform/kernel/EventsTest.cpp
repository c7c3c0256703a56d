/*
 * Checks events, waits on one or several of them, and the critical section. A successful wait on
 * an auto-reset event also resets it, while a manual-reset event stays signalled until ResetEvent.
 * The first constructor argument selects manual reset and the second the starting state. Most
 * checks use a timeout of 0, which tests the state without blocking, and IsSignaled looks without
 * consuming.
 */
#include "platform/kernel/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/CriticalSection.h"

TEST(Events, AnAutoResetEventReleasesOneWaitAndResets) {
    TEvent e(false, false);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    e.SetEvent();
    EXPECT_TRUE(e.IsSignaled());
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(e.IsSignaled());
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, AManualResetEventStaysSignalledUntilReset) {
    TEvent e(true, true);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    e.ResetEvent();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, ATimedWaitEndsWithTimeout) {
    TEvent e(false, false);
    EXPECT_EQ(WaitForSingleObject(e, 5), WAIT_TIMEOUT);
}

TEST(Events, ASetFromAnotherThreadWakesAnUnlimitedWait) {
    TEvent e(false, false);
    std::thread t([&] { e.SetEvent(); });
    // The set may come before the wait begins. The event stays signalled until a wait takes it, so
    // the wake-up is not lost.
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    t.join();
}

TEST(Events, WaitForAnyGivesTheFirstSignalledAndConsumesOnlyIt) {
    TEvent a(false, false), b(false, true), c(false, true);
    // b at index 1 is the first signalled entry, so the answer is 1 above the base. Only b is
    // reset, which leaves c for the second call and nothing for the third.
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSignaled());
    EXPECT_TRUE(c.IsSignaled());
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects({&a, &b, &c}, false, 0), WAIT_TIMEOUT);
}

TEST(Events, WaitForAllNeedsEveryEventAtOnce) {
    TEvent a(false, true), m(true, false);
    EXPECT_EQ(WaitForMultipleObjects({&a, &m}, true, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(a.IsSignaled()) << "a partial wait-all consumes nothing";
    std::thread t([&] { m.SetEvent(); });
    // The wait ends when both are signalled together. It then resets the auto-reset event a, while
    // the manual-reset event m stays signalled.
    EXPECT_EQ(WaitForMultipleObjects({&a, &m}, true, INFINITE), WAIT_OBJECT_0);
    t.join();
    EXPECT_FALSE(a.IsSignaled());
    EXPECT_TRUE(m.IsSignaled());
}

TEST(Events, BadListsFail) {
    TEvent a(false, false);
    // An empty list and a null entry are both answered with WAIT_FAILED, not with an exception.
    EXPECT_EQ(WaitForMultipleObjects({}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects({&a, nullptr}, false, 0), WAIT_FAILED);
}

TEST(CriticalSection, TheOwnerMayEnterAgainAndOthersWait) {
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    // Starts as true, so a false afterwards must come from the other thread's failed attempt.
    std::atomic<bool> other{true};
    std::thread([&] { other = cs.TryEnter(); }).join();
    EXPECT_FALSE(other);
    cs.Leave();
    // Every entry needs its own Leave: Enter and the TryEnter above make two, and the section is
    // free for others only after the second.
    cs.Leave();
    std::thread([&] {
        other = cs.TryEnter();
        // The section belongs to the thread that entered it, so this thread has to leave it before
        // it ends.
        if (other) cs.Leave();
    }).join();
    EXPECT_TRUE(other);
}
