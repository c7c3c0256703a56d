/*
 * Checks the per-thread message queue: posting, filtered peeking, dispatching, sending, waiting
 * for input and window lookup. The fixture gives each test a fresh window whose procedure appends
 * to Seen and Params, so a test posts or sends, pumps the queue with DispatchAll, and then
 * compares the records. Messages to a window reach its procedure only through a dispatch or a
 * direct send. The wait tests also depend on which input a peek has already looked at, so the
 * order of peeks and posts matters there.
 */
#include "platform/framework/Messages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel/ThreadId.h"

namespace {

constexpr UINT MM_WOM_DONE_TEST = 0x3BD;

// A window that records what it receives; the queue is empty before and after.
class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Drain();
        // The procedure captures this, so the window has to be deallocated before the fixture
        // goes, as TearDown does. The result 1 is what SendMessage hands back to its caller.
        Wnd = AllocateHWnd([this](TMessage& m) {
            Seen.push_back(m.Msg);
            Params.push_back(m.WParam);
            m.Result = 1;
        });
    }
    void TearDown() override {
        DeallocateHWnd(Wnd);
        // Some tests leave messages unread, such as the thread message in the multiple wait. They
        // are removed here so the next test starts with an empty queue.
        Drain();
    }
    static void Drain() {
        TMsg m;
        // A null window with the range 0 to 0 matches every message. They are removed without
        // being dispatched, so no procedure runs.
        while (PeekMessage(m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    static void DispatchAll() {
        TMsg m;
        while (PeekMessage(m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(m);
    }

    HWND Wnd = nullptr;
    std::vector<UINT> Seen;
    std::vector<WPARAM> Params;
};

}  // namespace

TEST_F(MessagesTest, PostedMessagesAreDispatchedInTheOrderPosted) {
    ASSERT_TRUE(PostMessage(Wnd, WM_USER + 1, 10, 0));
    ASSERT_TRUE(PostMessage(Wnd, WM_USER + 2, 20, 0));
    ASSERT_TRUE(PostMessage(Wnd, WM_USER + 1, 30, 0));
    EXPECT_TRUE(Seen.empty()) << "nothing runs before the queue is read";
    DispatchAll();
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 1}));
    EXPECT_EQ(Params, (std::vector<WPARAM>{10, 20, 30}));
}

TEST_F(MessagesTest, AFilteredPeekRemovesOnlyMatchingMessages) {
    PostMessage(Wnd, MM_WOM_DONE_TEST, 1, 0);
    PostMessage(Wnd, WM_USER, 2, 0);
    PostMessage(Wnd, MM_WOM_DONE_TEST, 3, 0);
    TMsg m;
    std::vector<WPARAM> removed;
    while (PeekMessage(m, Wnd, MM_WOM_DONE_TEST, MM_WOM_DONE_TEST, PM_REMOVE)) removed.push_back(m.wParam);
    EXPECT_EQ(removed, (std::vector<WPARAM>{1, 3}));
    ASSERT_TRUE(PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER);
    ASSERT_TRUE(PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE)) << "PM_NOREMOVE leaves the message";
    DispatchAll();
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER}));
}

TEST_F(MessagesTest, AFilterOnAnotherWindowTakesNothing) {
    HWND other = AllocateHWnd([](TMessage&) {});
    PostMessage(Wnd, WM_USER, 0, 0);
    TMsg m;
    // The range 0 to 0 accepts any message number, so it is only the window that keeps the post to
    // Wnd from matching.
    EXPECT_FALSE(PeekMessage(m, other, 0, 0, PM_REMOVE));
    EXPECT_TRUE(PeekMessage(m, Wnd, 0, 0, PM_REMOVE));
    DeallocateHWnd(other);
}

TEST_F(MessagesTest, MessagesToADeallocatedWindowAreDropped) {
    // The marker would show up in Seen if the procedure still ran. The message is posted while the
    // window exists, and deallocation comes before the queue is read.
    HWND gone = AllocateHWnd([this](TMessage&) { Seen.push_back(0xDEAD); });
    PostMessage(gone, WM_USER, 0, 0);
    DeallocateHWnd(gone);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
    DispatchAll();
    EXPECT_TRUE(Seen.empty());
}

TEST_F(MessagesTest, AWaitWakesOnAPostFromAnotherThreadAndTheProcedureRunsHere) {
    const DWORD here = GetCurrentThreadId();
    TMsg m;
    PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE);  // a look: older input no longer counts
    std::thread poster([this] { PostMessage(Wnd, WM_USER + 7, 0, 0); });
    // The post may land before or during the wait, and both must wake it. The minute is only a
    // limit for a failing run.
    EXPECT_EQ(MsgWaitForInput(60000), WAIT_OBJECT_0);
    poster.join();
    DWORD ranOn = 0;
    HWND probe = AllocateHWnd([&](TMessage&) { ranOn = GetCurrentThreadId(); });
    std::thread([probe] { PostMessage(probe, WM_USER, 0, 0); }).join();
    // Both posts came from other threads that have been joined by now. This one pump on the test's
    // thread runs both procedures, which is why ranOn must equal here.
    DispatchAll();
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 7}));
    EXPECT_EQ(ranOn, here);
    DeallocateHWnd(probe);
}

TEST_F(MessagesTest, AWaitWithoutInputTimesOutAndALookClearsNewInput) {
    TMsg m;
    PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(MsgWaitForInput(0), WAIT_TIMEOUT);
    PostMessage(Wnd, WM_USER, 0, 0);
    // The wait reports input but takes nothing from the queue. Only the peek below turns the
    // message into old input, although PM_NOREMOVE leaves it queued.
    EXPECT_EQ(MsgWaitForInput(0), WAIT_OBJECT_0);
    PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(MsgWaitForInput(0), WAIT_TIMEOUT) << "the message is old input after a look";
}

// An event answers with its index in the array, and input answers with the number of events. With
// two events, stop gives 0, flush gives 1 and input gives 2, each added to WAIT_OBJECT_0.
TEST_F(MessagesTest, AMultipleWaitTellsEventsFromInput) {
    TEvent stop(false, false), flush(true, false);
    const TEvent* events[] = {&stop, &flush};
    TMsg m;
    PeekMessage(m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(MsgWaitForMultipleObjects(events, 2, 0), WAIT_TIMEOUT);
    flush.SetEvent();
    EXPECT_EQ(MsgWaitForMultipleObjects(events, 2, 0), WAIT_OBJECT_0 + 1);
    // The event is a manual-reset one, so without this it would still be signalled and hide the
    // input result below.
    flush.ResetEvent();
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(events, 2, 0), WAIT_OBJECT_0 + 2);
    std::thread([&] { stop.SetEvent(); }).join();
    // The posted message has not been looked at since the last wait, yet the signalled event with
    // the lower index is the answer.
    EXPECT_EQ(MsgWaitForMultipleObjects(events, 2, 0), WAIT_OBJECT_0);
}

TEST_F(MessagesTest, ThreadMessagesAreQueuedButNotDispatched) {
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 3, 5, 6);
    TMsg m;
    ASSERT_TRUE(PeekMessage(m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, WM_USER + 3);
    EXPECT_EQ(m.lParam, 6);
    // A thread message has no window and so no procedure to run, which makes the dispatch result
    // 0.
    EXPECT_EQ(DispatchMessage(m), 0);
}

TEST_F(MessagesTest, GetMessageWaitsAndAnswersFalseForQuit) {
    // The quit is posted and read inside a thread of its own, so it stays out of the queue of the
    // test's thread. GetMessage answers false but still fills in the message, with the exit code 4
    // in wParam.
    std::thread([] {
        TMsg m;
        PostQuitMessage(4);
        EXPECT_FALSE(GetMessage(m, nullptr, 0, 0));
        EXPECT_EQ(m.wParam, 4u);
    }).join();
    std::thread poster([this] { PostMessage(Wnd, WM_USER + 9, 0, 0); });
    TMsg m;
    EXPECT_TRUE(GetMessage(m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 9);
    poster.join();
}

TEST_F(MessagesTest, SendMessageOnTheWindowsThreadRunsAtOnce) {
    EXPECT_EQ(SendMessage(Wnd, WM_USER + 4, 0, 0), 1);
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 4}));
}

TEST_F(MessagesTest, FindWindowLooksUpTheClassName) {
    HWND viewer = AllocateHWnd([](TMessage&) {}, "TDebugForm");
    // The lookup ignores case: the window was registered as TDebugForm. Once the window is
    // deallocated, its class name is no longer found.
    EXPECT_EQ(FindWindow("tdebugform"), viewer);
    EXPECT_EQ(FindWindow("TNoSuchClass"), nullptr);
    DeallocateHWnd(viewer);
    EXPECT_EQ(FindWindow("TDebugForm"), nullptr);
}
