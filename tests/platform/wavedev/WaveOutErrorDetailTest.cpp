// The platform's words for a failure travel with the failing call: its
// caller alone sees them, a later failure without words clears them, and a
// device lost while playing says why to every call it refuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"
#include "tests/platform/wavedev/WaveTestSupport.h"

namespace {

class WaveOutErrorDetail : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        TVirtualWaveSetup s;
        s.Accepts = [](const WAVEFORMATEX& F) { return F.nChannels <= 2; };
        VirtualWaveSetup(s);
    }
    void TearDown() override { WaveOutUseBackend(TWaveOutBackend::Virtual); }
};

std::string DetailOnAnotherThread() {
    std::string seen = "not run";
    std::thread([&seen] { seen = WaveOutLastErrorDetail(); }).join();
    return seen;
}

TEST_F(WaveOutErrorDetail, OnlyTheLatestFailureOfTheCallersThreadSaysWhy) {
    const WAVEFORMATEX stereo = PcmFormat();
    TVirtualWaveFaults f;
    f.OpenResult = MMSYSERR_ALLOCATED;
    VirtualWaveSetFaults(f);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &stereo, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(WaveOutLastErrorResult(), MMSYSERR_ALLOCATED);
    EXPECT_EQ(WaveOutLastErrorDetail(), "virtual open: refused by the test");
    EXPECT_EQ(DetailOnAnotherThread(), "") << "another thread's failure is not this thread's";

    // Calls that succeed leave it.
    VirtualWaveSetFaults({});
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    ASSERT_EQ(waveOutOpen(nullptr, 0, &stereo, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutLastErrorDetail(), "virtual open: refused by the test");

    // A failure that gives no words replaces it: the earlier words are no
    // reason for this one.
    const WAVEFORMATEX six = PcmFormat(6);
    ASSERT_EQ(waveOutOpen(nullptr, 0, &six, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(WaveOutLastErrorResult(), WAVERR_BADFORMAT);
    EXPECT_EQ(WaveOutLastErrorDetail(), "");
}

// The device thread's words for the loss reach the calls the lost device
// refuses, whether the device runs them itself or the caller does.
TEST_F(WaveOutErrorDetail, ADeviceLostWhilePlayingSaysWhyToEveryCallItRefuses) {
    TRecorder rec;
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX fmt = PcmFormat();
    ASSERT_EQ(waveOutOpen(&h, 0, &fmt, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    TBuffers b(2, 400);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    VirtualWaveAdvance(100);
    VirtualWaveKill();
    VirtualWaveSettle();
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, 2));
    const std::string why = "virtual device: lost after 100 frames";
    struct TCase {
        const char* Name;
        MMRESULT (*Run)(HWAVEOUT, WAVEHDR*);
    };
    const TCase cases[] = {
        {"write", [](HWAVEOUT H, WAVEHDR* B) { return waveOutWrite(H, B, sizeof(WAVEHDR)); }},
        {"position",
         [](HWAVEOUT H, WAVEHDR*) {
             MMTIME t{};
             t.wType = TIME_SAMPLES;
             return waveOutGetPosition(H, &t, sizeof t);
         }},
        {"pause (run by the device thread)", [](HWAVEOUT H, WAVEHDR*) { return waveOutPause(H); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared by a failure without words first, so that each case shows its own.
        const WAVEFORMATEX six = PcmFormat(6);
        ASSERT_EQ(waveOutOpen(nullptr, 0, &six, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
        ASSERT_EQ(WaveOutLastErrorDetail(), "");
        EXPECT_EQ(c.Run(h, b[0]), MMSYSERR_NODRIVER);
        EXPECT_EQ(WaveOutLastErrorDetail(), why);
    }
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(WaveOutLastErrorDetail(), why) << "the close succeeded and left it";
}

}  // namespace
