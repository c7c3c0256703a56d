// Completions that belong to buffers a pause, reset or stop took back: they
// are never handled as buffers played, whatever comes next.
#include "WaveOutTestSupport.h"

namespace {

using WaveOutStaleCompletions = WaveOutFixture;

// The seek comes before the buffers the pause returned were handled.
TEST_F(WaveOutStaleCompletions, ASeekRightAfterAPauseWithADeviceUpstreamResetsAndRefills) {
    MakeChain();
    auto* device = new TTestSoundDevice(Owner.get());
    Out->SetInput(device);
    device->SetInput(Source);
    Out->SetNumBuffers(3);
    Out->SetTimeFormat(tfSample);
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    ASSERT_TRUE(Out->GetHasUpstreamDevice());
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
    VirtualWaveAdvance(100);
    VirtualWaveSettle();
    Out->Pause();
    const std::size_t seekTo = 2048 * 7;
    Source->Position = seekTo;
    Out->Reset();
    // The pause's device reset and the seek's own.
    const auto resets = [] {
        int n = 0;
        for (const TVirtualWaveEvent& e : VirtualWaveLastRecord().Events) n += e.Kind == TVirtualWaveEventKind::Reset;
        return n;
    };
    EXPECT_EQ(resets(), 2);
    EXPECT_EQ(Out->GetPlayPosition(), 0);
    EXPECT_EQ(Source->Position, seekTo + 3 * 2048);  // the ring was refilled
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    // The buffers the pause took back are not handed on.
    Pump();
    EXPECT_EQ(Log.Count("ready"), 2);
    Out->Restart();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Log.Ready(), [&] {
        std::vector<BYTE> r = Slice(Source->Data, 0, 2 * 2048);
        const std::vector<BYTE> tail = Slice(Source->Data, seekTo, Source->Data.size());
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    }());
    EXPECT_EQ(Played(), [&] {
        std::vector<BYTE> r = Slice(Source->Data, 0, (512 * 2 + 100) * Frame);
        const std::vector<BYTE> tail = Slice(Source->Data, seekTo, Source->Data.size());
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    }());
    EXPECT_EQ(Log.Count("error"), 0);
}

// On the direct-callback path a Stop leaves the completions the callback
// posted in the window's queue; the next Start must not take them.
TEST_F(WaveOutStaleCompletions, CompletionsAStopLeftQueuedAreNotTakenByTheNextStart) {
    for (bool* flag : {&IsWinNT4, &IsWin98}) {
        SCOPED_TRACE(flag == &IsWinNT4 ? "window mode" : "thread mode");
        IsWin95 = IsWin98 = IsWinNT4 = false;
        *flag = true;
        MakeChain();
        Log.Clear();
        Out->SetCallBackMode(flag == &IsWinNT4 ? cmWindow : cmThread);
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 12);
        Out->Start();
        ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
        // Completions posted, not yet handled.
        VirtualWaveAdvance(1024);
        VirtualWaveSettle();
        Out->Stop();
        // In thread mode a stop that meets a running completion handler
        // ends when the handler returns, on the notification thread.
        ASSERT_TRUE(RunUntil([&] { return Log.Count("stop") > 0; }, 0));
        ASSERT_EQ(Log.Count("stop"), 1);
        Log.Clear();

        // A new start, paused: nothing may be handed on before it plays.
        Source->Position = 0;
        Out->Pause();
        Out->Start();
        ASSERT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
        for (int i = 0; i < 5; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(Log.Count("ready"), 0);
        Out->Restart();
        ASSERT_TRUE(PlayToStop());
        EXPECT_EQ(Log.Ready(), Source->Data);
        EXPECT_EQ(Log.Count("stop"), 1);
        EXPECT_EQ(Log.Count("error"), 0);
        Out->Close();
        Owner.reset();
    }
}

}  // namespace
