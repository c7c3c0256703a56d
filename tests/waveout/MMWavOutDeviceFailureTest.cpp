// A device that fails while playing: the failure reaches OnError and the
// application's handler, and the component ends closed without a stall.
#include "WaveOutTestSupport.h"

namespace {

using WaveOutDeviceFailure = WaveOutFixture;

TEST_F(WaveOutDeviceFailure, ADeviceThatDiesWhilePlayingIsClosedAtOnce) {
    MakeChain();
    Out->SetNumBuffers(3);
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    TVirtualWaveFaults faults;
    faults.DieAtFrame = 512 * 2 + 100;
    VirtualWaveSetFaults(faults);
    // The stop drains the queue before OnStop: no completion is left waiting.
    int doneWaitingAtStop = -1;
    Out->OnStop = [&](TObject* S) {
        TMsg msg;
        doneWaitingAtStop = PeekMessage(msg, nullptr, MM_WOM_DONE, MM_WOM_DONE, PM_NOREMOVE) ? 1 : 0;
        Seen(S, "stop");
    };
    ASSERT_TRUE(RunUntil([&] { return Log.Count("close") > 0 && ExceptionCount() > 0; }));
    char text[256] = {};
    waveOutGetErrorTextA(MMSYSERR_NODRIVER, text, 255);
    // The buffers the dying device returns: the first one handled finds the
    // position query failing.
    EXPECT_EQ(TakeExceptions(), std::vector<std::string>{std::string("WaveOutGetPosition:\n\r") + text});
    EXPECT_EQ(Log.Names(), (std::vector<std::string>{"open", "start", "ready", "ready", "ready", "error", "error",
                                                     "error", "stop", "close"}));
    EXPECT_EQ(Out->GetState(), dsClosed);
    const TVirtualWaveRecord rec = VirtualWaveLastRecord();
    EXPECT_FALSE(rec.Open);
    EXPECT_EQ(rec.Played, std::vector<BYTE>(Source->Data.begin(), Source->Data.begin() + (512 * 2 + 100) * Frame));
    EXPECT_EQ(Source->CountOf("stop"), 1);
    EXPECT_EQ(Source->CountOf("close"), 1);
    EXPECT_EQ(doneWaitingAtStop, 0);
    Pump();
    EXPECT_EQ(Log.Count("error"), 3);
    EXPECT_EQ(ExceptionCount(), 0u);
}

}  // namespace
