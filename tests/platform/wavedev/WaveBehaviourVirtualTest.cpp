// The common behaviour suite on the virtual device, in both of its modes.
#include "tests/platform/wavedev/WaveBehaviourTests.h"

namespace {

class TInstantDriver final : public TWaveDriver {
public:
    std::string Name() const override { return "VirtualInstant"; }
    bool Select(std::string&) override {
        TVirtualWaveSetup s;
        s.InstantPlay = true;
        s.BufferFrames = 4096;
        VirtualWaveSetup(s);
        return WaveOutUseBackend(TWaveOutBackend::Virtual) == MMSYSERR_NOERROR;
    }
    bool RunUntil(const std::function<bool()>& Done, double) override {
        VirtualWaveSettle();
        return Done();
    }
    // With instant play, time passes only while paused; the position holds.
    void Let(double) override { VirtualWaveSettle(); }
    DWORD PauseSlack(DWORD) const override { return 0; }
    bool Played(std::vector<BYTE>& Bytes) override {
        Bytes = VirtualWaveLastRecord().Played;
        return true;
    }
};

// Pause and reset need a buffer still playing: the instant mode has none,
// so it runs only the suite's other cases.
class TSmallBufferDriver final : public TWaveDriver {
public:
    std::string Name() const override { return "VirtualSmallBuffer"; }
    bool Select(std::string&) override {
        TVirtualWaveSetup s;
        s.BufferFrames = 300;  // less than one buffer: the device is fed as it plays
        VirtualWaveSetup(s);
        return WaveOutUseBackend(TWaveOutBackend::Virtual) == MMSYSERR_NOERROR;
    }
    bool RunUntil(const std::function<bool()>& Done, double Seconds) override { return Inner.RunUntil(Done, Seconds); }
    void Let(double Seconds) override { Inner.Let(Seconds); }
    DWORD PauseSlack(DWORD) const override { return 0; }
    bool Played(std::vector<BYTE>& Bytes) override { return Inner.Played(Bytes); }

private:
    TVirtualDriver Inner;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Virtual, WaveBehaviour,
                         ::testing::Values(TDriverParam{"Clocked", [] { return std::make_unique<TVirtualDriver>(); }},
                                           TDriverParam{"SmallBuffer",
                                                        [] { return std::make_unique<TSmallBufferDriver>(); }}),
                         DriverName);

// The instant mode: every written buffer comes back without a clock.
class WaveInstantPlay : public WaveBehaviour {};

TEST_P(WaveInstantPlay, PlaysBuffersInOrderAndReportsEachDoneOnlyAfterItsLastFrame) {
    Open();
    TBuffers b(5, Ms50);
    Write(b);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(b); }, 1));
    std::vector<DWORD_PTR> all;
    for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
    EXPECT_EQ(Rec.Done(), all);
    std::vector<BYTE> played;
    ASSERT_TRUE(Driver->Played(played));
    EXPECT_EQ(played, b.Stream());
    Unprepare(b);
    CloseNow();
}

INSTANTIATE_TEST_SUITE_P(Virtual, WaveInstantPlay,
                         ::testing::Values(TDriverParam{"Instant", [] { return std::make_unique<TInstantDriver>(); }}),
                         DriverName);
