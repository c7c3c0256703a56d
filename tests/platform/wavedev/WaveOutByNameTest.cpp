// Outputs chosen by name, the list of names, and the null output, which
// plays into nothing at the pace of a real device.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"
#include "tests/platform/wavedev/WaveTestSupport.h"

namespace {

// Runs each test on a virtual back end with three devices. TearDown selects that back end again
// because a test may have switched to the null output.
class WaveOutByName : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        TVirtualWaveSetup s;
        s.DeviceCount = 3;
        VirtualWaveSetup(s);
    }
    void TearDown() override { WaveOutUseBackend(TWaveOutBackend::Virtual); }
};

TEST_F(WaveOutByName, TheListHoldsTheBackEndsDevicesThenNull) {
    const auto names = WaveOutDeviceNames();
    // Three virtual devices plus the null output. Names count from 0 and descriptions from 1, so
    // virtual1 is "Virtual Wave Out 2".
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0].Name, "virtual0");
    EXPECT_EQ(names[1].Name, "virtual1");
    EXPECT_EQ(names[1].Description, "Virtual Wave Out 2");
    EXPECT_EQ(names[3].Name, "null");
}

TEST_F(WaveOutByName, ANameOfTheBackEndGivesItsDeviceNumber) {
    // 99 is no device's number, so the 2 expected below can only come from the call.
    UINT id = 99;
    ASSERT_EQ(WaveOutSelectDevice("virtual2", id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Virtual);
    // An unknown name fails and leaves the current back end in place.
    EXPECT_EQ(WaveOutSelectDevice("no such output", id), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Virtual);
}

TEST_F(WaveOutByName, NoOutputIsChosenWhileADeviceIsOpen) {
    HWAVEOUT h = nullptr;
    WAVEFORMATEX f = PcmFormat();
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    UINT id = 0;
    // The refusal must also leave the back end unchanged, so that the open handle can still be
    // closed on it.
    EXPECT_EQ(WaveOutSelectDevice("null", id), MMSYSERR_ALLOCATED);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Virtual);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutByName, TheNullOutputPlaysEveryBufferAtTheDevicesPace) {
    UINT id = 99;
    ASSERT_EQ(WaveOutSelectDevice("null", id), MMSYSERR_NOERROR);
    // The null output gives WAVE_MAPPER rather than a device number; the calls below open it with
    // that value.
    EXPECT_EQ(id, WAVE_MAPPER);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::Null);
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_NE(std::string(caps.szPname).find("Null"), std::string::npos);

    // 0.3 s of 8 kHz mono 8-bit in three buffers.
    const WAVEFORMATEX f = PcmFormat(1, 8000, 8);
    TRecorder rec;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_TRUE(rec.WaitFor(WOM_OPEN, 1));
    // At 8000 one-byte frames a second, 800 bytes last 100 ms and the three buffers 2400 bytes.
    TBuffers b(3, 800);
    for (std::size_t i = 0; i < b.Size(); ++i) {
        ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Not played at once: the clock is the steady clock.
    MMTIME t{};
    t.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_LT(t.u.cb, 2400u);
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, 3));
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    // Exact, not a lower bound: the position stops at the bytes written and does not run on with
    // the clock.
    EXPECT_EQ(t.u.cb, 2400u);
    // A pause holds the position.
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    // Written while paused, so it is accepted and queued but must not start.
    TBuffers more(1, 800);
    ASSERT_EQ(waveOutPrepareHeader(h, more[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, more[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The count includes the three earlier notifications, so the fourth is this buffer's. The wait
    // of 0.3 s is three times its playing time, so a pause that did not hold would show.
    EXPECT_FALSE(rec.WaitFor(WOM_DONE, 4, 0.3));
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.cb, 2400u);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, 4));
    for (std::size_t i = 0; i < b.Size(); ++i)
        EXPECT_EQ(waveOutUnprepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(h, more[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// Below 10 Hz the device's 100 ms lead holds less than one frame: it still
// takes one at a time. Two frames at 7 Hz end within 0.3 s.
TEST_F(WaveOutByName, TheNullOutputPlaysRatesBelowTenHertz) {
    UINT id = 99;
    ASSERT_EQ(WaveOutSelectDevice("null", id), MMSYSERR_NOERROR);
    // One byte per frame at 7 Hz: 100 ms is 0.7 of a frame, which rounded down would let nothing
    // through.
    const WAVEFORMATEX f = PcmFormat(1, 7, 8);
    TRecorder rec;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_TRUE(rec.WaitFor(WOM_OPEN, 1));
    TBuffers b(1, 2);
    ASSERT_EQ(waveOutPrepareHeader(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Two frames take 2 / 7 s, about 0.29 s; the 5 s is only a limit for a slow machine.
    EXPECT_TRUE(rec.WaitFor(WOM_DONE, 1, 5.0));
    MMTIME t{};
    t.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.cb, 2u);
    // Nothing is queued any more; a reset of an idle device must succeed all the same.
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace
