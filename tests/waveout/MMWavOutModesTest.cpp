// The notification paths and the three callback modes: where the completion
// handler runs, and that the end of data always stops on the main thread.
#include "WaveOutTestSupport.h"

#include <set>

namespace {

struct ModeCase {
    const char* Name;
    bool* Flag;  // system flag that selects the direct-callback path, or null
    TMMCBMode Mode;
    // Where OnBufferReady runs: the main thread, or one other thread.
    bool HandlerOnMain;
};

class WaveOutModes : public WaveOutFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WaveOutModes, PlaysEveryByteAndStopsOnTheMainThread) {
    const ModeCase& c = GetParam();
    if (c.Flag) *c.Flag = true;
    MakeChain();
    Out->SetCallBackMode(c.Mode);
    ASSERT_EQ(Out->GetCallBackMode(), c.Mode);
    Out->SetNumBuffers(4);
    Source->Data = Pattern(2048 * 12 + 100);
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Source->Data);
    EXPECT_EQ(Log.Ready(), Source->Data);
    EXPECT_EQ(Log.ThreadsOf("stop"), std::vector<std::thread::id>{Main});
    const std::vector<std::thread::id> ready = Log.ThreadsOf("ready");
    const std::set<std::thread::id> threads(ready.begin(), ready.end());
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(*threads.begin() == Main, c.HandlerOnMain);
    EXPECT_EQ(Log.Count("error"), 0);

    // Reset while playing in this mode: completions waiting for the handler are dropped.
    Source->Position = 0;
    Source->Loads = 0;
    Log.Clear();
    const TVirtualWaveRecord first = VirtualWaveLastRecord();
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 3; }));
    VirtualWaveAdvance(512);
    VirtualWaveSettle();
    // A handler off the main thread must have handled every buffer the device
    // finished, and written its refill, before the source moves; on the
    // window's thread the last completion is still waiting in the queue.
    if (!c.HandlerOnMain) {
        ASSERT_TRUE(RunUntil(
            [&] {
                VirtualWaveSettle();
                const int ready = Log.Count("ready");
                const TVirtualWaveRecord rec = VirtualWaveLastRecord();
                return static_cast<std::size_t>(ready) * 2048 == rec.Played.size() - first.Played.size() &&
                       Source->Loads == ready + 4 &&
                       rec.Written - first.Written == static_cast<std::uint64_t>(Source->Loads) * 2048;
            },
            0));
    }
    EXPECT_EQ(Source->Loads, Log.Count("ready") + 4);
    Out->Pause();
    Source->Position = 2048 * 10;
    Out->Reset();
    EXPECT_EQ(Out->GetSamplePosition(), 0u);
    Out->Restart();
    ASSERT_TRUE(PlayToStop());
    const std::vector<BYTE> played = Played();
    const std::vector<BYTE> tail(Source->Data.begin() + 2048 * 10, Source->Data.end());
    ASSERT_GE(played.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), played.end() - static_cast<std::ptrdiff_t>(tail.size())));
    EXPECT_EQ(Log.Count("error"), 0);

    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("close"), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, WaveOutModes,
                         ::testing::Values(ModeCase{"WindowPathWindowMode", nullptr, cmWindow, true},
                                           ModeCase{"WindowPathThreadMode", nullptr, cmThread, true},
                                           ModeCase{"CallbackPathWindowMode", &IsWinNT4, cmWindow, true},
                                           ModeCase{"CallbackPathCallbackMode", &IsWin95, cmCallback, false},
                                           ModeCase{"CallbackPathThreadMode", &IsWin98, cmThread, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& I) { return std::string(I.param.Name); });

class WaveOutThreadMode : public WaveOutFixture {
protected:
    // Starts a two-buffer ring in Mode over a source that promises more
    // and, past its data, delivers nothing: filling a buffer fails.
    void StartAFailingPlayback(TMMCBMode Mode) {
        MakeChain();
        Out->SetCallBackMode(Mode);
        Out->SetNumBuffers(2);
        Source->Data = Pattern(2048 * 3);
        Source->AlwaysMore = true;
        Out->Start();
    }
};

TEST_F(WaveOutThreadMode, TheNotificationThreadServesOneOpenAndEndsWithClose) {
    IsWinNT4 = true;
    MakeChain();
    Out->SetCallBackMode(cmThread);
    Source->Data = Pattern(2048 * 3);
    std::thread::id handler;
    OnReady = [&](PWaveHdr) { handler = std::this_thread::get_id(); };
    Out->Start();
    ASSERT_NE(DSPThreads(), nullptr);
    EXPECT_EQ(DSPThreads()->size(), 1u);
    ASSERT_TRUE(PlayToStop());
    EXPECT_NE(handler, Main);
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
    // A second session starts a new thread.
    Source->Position = 0;
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    Out->Close();
    EXPECT_EQ(Log.Count("close"), 2);
    EXPECT_EQ(Log.Count("error"), 0);
}

TEST_F(WaveOutThreadMode, AFailureOnTheThreadClosesTheDeviceThere) {
    IsWinNT4 = true;
    StartAFailingPlayback(cmThread);
    ASSERT_TRUE(RunUntil([&] { return Log.Count("close") > 0 && ExceptionCount() > 0; }));
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(TakeExceptions(), std::vector<std::string>{"Error filling wave buffer"});
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_NE(Log.ThreadsOf("close").at(0), Main);
    // The later Close finds nothing to do.
    Out->Close();
    EXPECT_EQ(Log.Count("close"), 1);
    // The component can play again.
    Source->AlwaysMore = false;
    Source->Position = 0;
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("stop") > 1; }));
    Out->Close();
    EXPECT_EQ(Log.Count("close"), 2);
}

TEST_F(WaveOutThreadMode, ACallbackFailureClosesTheDeviceAndReportsIt) {
    IsWin95 = true;
    StartAFailingPlayback(cmCallback);
    ASSERT_TRUE(RunUntil([&] { return Log.Count("close") > 0 && ExceptionCount() > 0; }));
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(TakeExceptions(), std::vector<std::string>{"Error filling wave buffer"});
    EXPECT_EQ(Log.Count("stop"), 1);
}

}  // namespace
