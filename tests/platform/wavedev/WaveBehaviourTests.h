// The behaviour every back end of the wave-out service shows: the fixture
// here, the cases in WaveBehaviourTests.cpp; each back end's source
// instantiates the suite with its drivers.
#pragma once

#include "tests/platform/wavedev/WaveTestSupport.h"

// Lets the same test cases run on many back ends by taking a named driver factory as the test
// parameter. SetUp makes a new driver for each case and skips the case, with the driver's reason,
// if its back end cannot be selected. A case then usually goes through Open, Write, a wait on
// AllDone, Unprepare and CloseNow, all sharing the handle H and the recorder.
struct TDriverParam {
    std::string Name;
    std::function<std::unique_ptr<TWaveDriver>()> Make;
};

inline void PrintTo(const TDriverParam& P, std::ostream* Os) { *Os << P.Name; }

inline std::string DriverName(const ::testing::TestParamInfo<TDriverParam>& Info) { return Info.param.Name; }

class WaveBehaviour : public ::testing::TestWithParam<TDriverParam> {
protected:
    static constexpr DWORD Rate = 44100;
    static constexpr std::size_t Frame = 4;            // 16-bit stereo
    static constexpr std::size_t Ms50 = 2205 * Frame;  // bytes of 50 ms

    void SetUp() override {
        Driver = GetParam().Make();
        std::string why;
        if (!Driver->Select(why)) GTEST_SKIP() << why;
    }

    void TearDown() override {
        // H is still set when a case ended early. The reset comes first because a close is refused
        // while buffers are queued.
        if (H) {
            waveOutReset(H);
            EXPECT_EQ(waveOutClose(H), MMSYSERR_NOERROR);
        }
    }

    void Open(const WAVEFORMATEX& F = PcmFormat()) {
        ASSERT_EQ(waveOutOpen(&H, WAVE_MAPPER, &F, Rec.Callback(), Rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR)
            << WaveOutLastErrorDetail();
        ASSERT_TRUE(Rec.WaitFor(WOM_OPEN, 1));
    }

    void Write(TBuffers& B) {
        for (std::size_t i = 0; i < B.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }

    // Flags can change on the device's side while a test polls them, hence the atomic read.
    static bool AllDone(TBuffers& B) {
        for (auto& h : B.Headers)
            if (!(std::atomic_ref<DWORD>(h.dwFlags).load() & WHDR_DONE)) return false;
        return true;
    }

    void Unprepare(TBuffers& B) {
        for (std::size_t i = 0; i < B.Size(); ++i)
            EXPECT_EQ(waveOutUnprepareHeader(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    void CloseNow() {
        ASSERT_EQ(waveOutClose(H), MMSYSERR_NOERROR);
        // Cleared before the wait, so TearDown does not close the handle a second time.
        H = nullptr;
        EXPECT_TRUE(Rec.WaitFor(WOM_CLOSE, 1));
    }

    std::unique_ptr<TWaveDriver> Driver;
    TRecorder Rec;
    HWAVEOUT H = nullptr;
};
