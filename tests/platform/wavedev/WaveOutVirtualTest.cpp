// Exact timing, records and faults, which only the virtual device shows.
#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include "tests/platform/wavedev/WaveTestSupport.h"

namespace {

using TKind = TVirtualWaveEventKind;

// These tests drive the wave-out calls on the virtual back end, where playback moves by the number
// of frames passed to VirtualWaveAdvance, so results can be checked to the exact frame. SetUp
// selects the back end and applies Setup; a test then opens a device, queues buffers, advances the
// clock and compares the callbacks in Rec, the header flags and the device's own record. A test
// that needs other settings changes Setup and applies it again before opening. TearDown closes
// whatever handle is left in H while Kept still owns the buffers.
class WaveOutVirtual : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
        VirtualWaveSetup(Setup);
    }
    void TearDown() override {
        // Faults go first: a close result still set by a test would make the close below fail too.
        VirtualWaveSetFaults({});
        // H is null when a test opened nothing through it or has closed the device itself, so a
        // test that closes H must also clear it.
        if (H) {
            // The reset hands back whatever is still queued; waveOutClose refuses a device that
            // has buffers in its queue.
            waveOutReset(H);
            EXPECT_EQ(waveOutClose(H), MMSYSERR_NOERROR);
        }
    }
    void Open(const WAVEFORMATEX& F = PcmFormat(), UINT Device = WAVE_MAPPER) {
        ASSERT_EQ(waveOutOpen(&H, Device, &F, Rec.Callback(), Rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        // Waiting for the open note here means it comes first in Rec, ahead of the notes for
        // buffers written later.
        ASSERT_TRUE(Rec.WaitFor(WOM_OPEN, 1));
    }
    // Prepares and queues the buffers in index order, the order in which the tests expect them
    // back. A header must be prepared before waveOutWrite accepts it. The helper returns void
    // because the ASSERT macros need that.
    void Write(TBuffers& B) {
        for (std::size_t i = 0; i < B.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // Buffers that live until the device is reset and closed in TearDown:
    // one a test leaves queued is never freed under the device.
    template <typename... A>
    TBuffers& Buffers(A&&... Args) {
        return Kept.emplace_back(std::forward<A>(Args)...);
    }
    // Turns headers into the integer form in which the callback notes carry them, so that one
    // comparison with Rec.Done() checks which buffers came back, how many and in what order.
    std::vector<DWORD_PTR> Ptrs(std::initializer_list<WAVEHDR*> L) {
        std::vector<DWORD_PTR> v;
        for (WAVEHDR* h : L) v.push_back(reinterpret_cast<DWORD_PTR>(h));
        return v;
    }

    TVirtualWaveSetup Setup;
    // A deque, because adding at its end leaves earlier elements where they are: a test may hold a
    // reference to one set, and the device its header addresses, while another set is added.
    std::deque<TBuffers> Kept;
    TRecorder Rec;
    HWAVEOUT H = nullptr;
};

TEST_F(WaveOutVirtual, ABufferIsDoneExactlyWhenItsLastFrameHasPlayed) {
    Open();
    TBuffers& b = Buffers(2, 400);  // 100 frames each
    Write(b);
    // A default frame is 4 bytes, so 400 bytes last 100 frames. The checks fall one frame before
    // and exactly on each end: 99 and 100 for the first buffer, 199 and 200 for the second.
    VirtualWaveAdvance(99);
    EXPECT_TRUE(Rec.Done().empty());
    EXPECT_FALSE(b[0]->dwFlags & WHDR_DONE);
    VirtualWaveAdvance(1);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0]}));
    VirtualWaveAdvance(99);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0]}));
    VirtualWaveAdvance(1);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0], b[1]}));
    EXPECT_EQ(VirtualWaveLastRecord().Played, b.Stream());
}

// The wave-out component's start: pause, queue, restart.
TEST_F(WaveOutVirtual, ADevicePausedBeforeItsFirstWriteHoldsUntilRestart) {
    Open();
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    TBuffers& b = Buffers(2, 400);
    Write(b);
    // Five times the 200 queued frames, so a pause that did not hold would have returned both
    // buffers by now.
    VirtualWaveAdvance(1000);
    EXPECT_TRUE(Rec.Done().empty());
    EXPECT_EQ(Position(H), 0u);
    EXPECT_EQ(VirtualWaveLastRecord().Written, 800u) << "a paused device still takes data in";
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    // Exactly the length of the queue: the 1000 frames that passed during the pause must not count
    // as played, nor delay the end.
    VirtualWaveAdvance(200);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0], b[1]}));
}

TEST_F(WaveOutVirtual, PauseRestartAndResetBoundariesAreRecorded) {
    Open();
    TBuffers& b = Buffers(1, 4000);  // 1000 frames
    Write(b);
    VirtualWaveAdvance(100);
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);  // no second boundary
    // Time passes but the position stays at 100, so the 100 frames after the restart bring the
    // total to 200, not 700.
    VirtualWaveAdvance(500);
    EXPECT_EQ(Position(H), 100u);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    VirtualWaveAdvance(100);
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    // The reset returns the buffer as done although 800 of its 1000 frames never played.
    EXPECT_EQ(Rec.Done(), Ptrs({b[0]}));
    const auto r = VirtualWaveLastRecord();
    const auto all = b.Stream();
    EXPECT_EQ(r.Played, std::vector<BYTE>(all.begin(), all.begin() + 800)) << "unplayed bytes must not be recorded";
    ASSERT_EQ(r.Events.size(), 3u);
    EXPECT_EQ(r.Events[0].Kind, TKind::Pause);
    // Boundaries are given in bytes played: 100 frames of 4 bytes make 400, and the reset after
    // 200 frames stands at 800.
    EXPECT_EQ(r.Events[0].At, 400u);
    EXPECT_EQ(r.Events[1].Kind, TKind::Restart);
    EXPECT_EQ(r.Events[1].At, 400u);
    EXPECT_EQ(r.Events[2].Kind, TKind::Reset);
    EXPECT_EQ(r.Events[2].At, 800u);
}

// A device with nothing queued tells its stream of a pause or a reset only
// when it is next written to: the next write must still be held, and counted
// from 0.
TEST_F(WaveOutVirtual, APauseAndResetOfAnIdleDeviceHoldAndRecountTheNextWrite) {
    Open();
    TBuffers& b = Buffers(1, 400);
    Write(b);
    // Plays the whole buffer, so the queue is empty when the pause and the reset arrive.
    VirtualWaveAdvance(100);
    ASSERT_TRUE(Rec.WaitFor(WOM_DONE, 1));
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    EXPECT_EQ(Position(H), 0u);
    TBuffers& again = Buffers(1, 400);
    Write(again);
    VirtualWaveAdvance(200);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0]})) << "the pause must hold the next write";
    EXPECT_EQ(Position(H), 0u);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    VirtualWaveAdvance(60);
    EXPECT_EQ(Position(H), 60u) << "the reset must restart the count";
    VirtualWaveAdvance(40);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0], again[0]}));
    const auto r = VirtualWaveLastRecord();
    ASSERT_EQ(r.Events.size(), 3u);
    EXPECT_EQ(r.Events[0].Kind, TKind::Pause);
    EXPECT_EQ(r.Events[1].Kind, TKind::Reset);
    EXPECT_EQ(r.Events[2].Kind, TKind::Restart);
    // The record's byte count runs on across the reset, unlike the position: the restart stands at
    // 400, after the first buffer, and the played data ends at 800 with both.
    EXPECT_EQ(r.Events[2].At, 400u);
    EXPECT_EQ(r.Played.size(), 800u);
}

// Restarted before the device thread told the stream of the pause: the
// stream was never held, and plays on.
TEST_F(WaveOutVirtual, APauseUndoneBeforeTheNextWriteLeavesTheDevicePlaying) {
    Open();
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    TBuffers& b = Buffers(1, 400);
    Write(b);
    VirtualWaveAdvance(100);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0]}));
    EXPECT_EQ(Position(H), 100u);
}

TEST_F(WaveOutVirtual, ResetOnAPausedDeviceKeepsItPaused) {
    Open();
    TBuffers& b = Buffers(1, 400);
    Write(b);
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    // Here a buffer is still queued at the reset, unlike in the idle case above. The reset returns
    // it but must not lift the pause, so the next buffer waits for waveOutRestart.
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    TBuffers& again = Buffers(1, 400);
    Write(again);
    VirtualWaveAdvance(100);
    EXPECT_FALSE(again[0]->dwFlags & WHDR_DONE);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    VirtualWaveAdvance(100);
    EXPECT_TRUE(again[0]->dwFlags & WHDR_DONE);
}

TEST_F(WaveOutVirtual, ThePositionIsGivenInSamplesBytesOrMilliseconds) {
    Open();
    TBuffers& b = Buffers(1, 4 * 4410);
    Write(b);
    // 441 frames at 44100 Hz are 10 ms, and at 4 bytes a frame 1764 bytes.
    VirtualWaveAdvance(441);
    EXPECT_EQ(Position(H, TIME_SAMPLES), 441u);
    EXPECT_EQ(Position(H, TIME_BYTES), 1764u);
    EXPECT_EQ(Position(H, TIME_MS), 10u);
    MMTIME t{};
    // waveOutGetPosition may answer in another unit than the one asked for and then changes wType,
    // so a caller must read wType before choosing a union member.
    t.wType = TIME_SMPTE;
    ASSERT_EQ(waveOutGetPosition(H, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, TIME_BYTES) << "an unsupported type is answered in bytes";
    EXPECT_EQ(t.u.cb, 1764u);
}

TEST_F(WaveOutVirtual, ThePositionCounterWrapsAt32BitsAndResetsToZero) {
    Setup.PositionStart = 0xFFFFFF00u;
    // SetUp has already applied the default settings, so the changed start has to be applied again
    // before the device opens.
    VirtualWaveSetup(Setup);
    Open();
    TBuffers& b = Buffers(1, 4 * 0x300);
    Write(b);
    EXPECT_EQ(Position(H), 0xFFFFFF00u);
    // The counter starts 0x100 frames below the wrap. After 0x80 frames it reads 0xFFFFFF80; 0x100
    // more carry it past zero to 0x80, which is 0x200 in bytes.
    VirtualWaveAdvance(0x80);
    EXPECT_EQ(Position(H), 0xFFFFFF80u);
    VirtualWaveAdvance(0x100);
    EXPECT_EQ(Position(H), 0x80u);
    EXPECT_EQ(Position(H, TIME_BYTES), 0x200u);
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    // Zero, not PositionStart: the configured start holds for the opened device until its first
    // reset.
    EXPECT_EQ(Position(H), 0u);
}

TEST_F(WaveOutVirtual, AFrameSplitAcrossBuffersIsJoinedAndACutLastFrameIsDropped) {
    struct TCase {
        const char* Name;
        WAVEFORMATEX Format;
        std::vector<std::size_t> Sizes;
    };
    const TCase cases[] = {
        {"16-bit stereo", PcmFormat(), {6, 6, 3}},
        {"8-bit stereo", PcmFormat(2, 22050, 8), {3}},
        {"24-bit mono", PcmFormat(1, 48000, 24), {2, 2, 2, 1}},
        {"a buffer smaller than a frame", PcmFormat(2, 48000, 32), {5, 2, 1, 8}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case has its own recorder and handle, since the format is fixed at open; H stays
        // null and TearDown has nothing to close.
        TRecorder rec;
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, 0, &c.Format, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        TBuffers b(c.Sizes);
        for (std::size_t i = 0; i < b.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        VirtualWaveAdvance(100);
        // Every buffer comes back, even one whose last bytes never made up a whole frame.
        EXPECT_EQ(rec.Count(WOM_DONE), b.Size());
        auto expected = b.Stream();
        // Rounds the joined stream down to whole frames. The first case has 6 + 6 + 3 = 15 bytes,
        // of which 12 play; the last has 5 + 2 + 1 + 8 = 16, two full frames of 8, so nothing is
        // dropped.
        expected.resize(expected.size() - expected.size() % c.Format.nBlockAlign);
        EXPECT_EQ(VirtualWaveLastRecord().Played, expected);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
}

TEST_F(WaveOutVirtual, AnEmptyBufferComesBackInItsTurn) {
    Open();
    TBuffers& b = Buffers(std::vector<std::size_t>{400, 0, 400});
    Write(b);
    VirtualWaveSettle();
    // The empty buffer has nothing to play, yet it must not overtake the one queued before it. It
    // comes back together with that one at frame 100.
    EXPECT_TRUE(Rec.Done().empty());
    VirtualWaveAdvance(100);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0], b[1]}));
    VirtualWaveAdvance(100);
    EXPECT_EQ(Rec.Done(), Ptrs({b[0], b[1], b[2]}));
}

// Callbacks run with no lock held: they may write, reset and even close.
TEST_F(WaveOutVirtual, ACallbackMayWriteResetAndCloseTheDevice) {
    TBuffers& b = Buffers(2, 400);
    TBuffers& extra = Buffers(1, 400);
    // Starting from 1, which is not MMSYSERR_NOERROR, makes the checks below fail if a callback
    // branch never ran.
    MMRESULT written = 1, reset = 1, closed = 1;
    Rec.OnDone = [&](HWAVEOUT h, WAVEHDR* hdr) {
        if (hdr == b[0]) {
            waveOutPrepareHeader(h, extra[0], sizeof(WAVEHDR));
            // Queued behind b[1], so at frame 200 extra has not played and is still there for the
            // reset to return.
            written = waveOutWrite(h, extra[0], sizeof(WAVEHDR));
        } else if (hdr == b[1]) {
            reset = waveOutReset(h);  // returns extra, nested in this callback
            waveOutUnprepareHeader(h, extra[0], sizeof(WAVEHDR));
            closed = waveOutClose(h);
        }
    };
    Open();
    Write(b);
    VirtualWaveAdvance(100);
    EXPECT_EQ(written, MMSYSERR_NOERROR);
    VirtualWaveAdvance(100);
    EXPECT_EQ(reset, MMSYSERR_NOERROR);
    EXPECT_EQ(closed, MMSYSERR_NOERROR);
    ASSERT_TRUE(Rec.WaitFor(WOM_CLOSE, 1));
    std::vector<UINT> messages;
    std::vector<DWORD_PTR> headers;
    for (const auto& n : Rec.Snapshot()) {
        messages.push_back(n.Message);
        headers.push_back(n.Header);
    }
    // The third WOM_DONE is extra's, delivered during the reset, and the close note comes after
    // it. Open and close notes carry no header, hence the zeros below.
    EXPECT_EQ(messages, (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE, WOM_CLOSE}));
    EXPECT_EQ(headers, (std::vector<DWORD_PTR>{0, reinterpret_cast<DWORD_PTR>(b[0]), reinterpret_cast<DWORD_PTR>(b[1]),
                                               reinterpret_cast<DWORD_PTR>(extra[0]), 0}));
    EXPECT_EQ(waveOutClose(H), MMSYSERR_INVALHANDLE);
    H = nullptr;
}

TEST_F(WaveOutVirtual, TheMapperAndEachDeviceNumberOpenTheirOwnDevice) {
    Setup.DeviceCount = 2;
    VirtualWaveSetup(Setup);
    Open(PcmFormat(), WAVE_MAPPER);
    HWAVEOUT second = nullptr;
    const WAVEFORMATEX mono = PcmFormat(1, 8000, 8);
    ASSERT_EQ(waveOutOpen(&second, 1, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Records are numbered in the order of opening, not by device: record 0 is the mapper, shown
    // as device -1, and record 1 is device 1.
    ASSERT_EQ(VirtualWaveStreamCount(), 2u);
    EXPECT_EQ(VirtualWaveRecord(0).Device, -1);
    EXPECT_EQ(VirtualWaveRecord(1).Device, 1);
    EXPECT_EQ(VirtualWaveRecord(1).Format.nSamplesPerSec, 8000u);
    EXPECT_EQ(VirtualWaveRecord(1).Format.nBlockAlign, 1);
    // Both clocks run.
    TBuffers& b = Buffers(1, 400);
    TBuffers& c = Buffers(1, 100);
    Write(b);
    ASSERT_EQ(waveOutPrepareHeader(second, c[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(second, c[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Both buffers last 100 frames, 400 bytes at 4 a frame and 100 bytes at 1. The advance counts
    // frames of each stream, so both end together despite their different sample rates.
    VirtualWaveAdvance(100);
    EXPECT_TRUE(b[0]->dwFlags & WHDR_DONE);
    EXPECT_TRUE(c[0]->dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
    EXPECT_FALSE(VirtualWaveRecord(1).Open);
    EXPECT_EQ(VirtualWaveRecord(1).Events.back().Kind, TKind::Close);
}

TEST_F(WaveOutVirtual, ARefusedOpenLeavesNothingOpen) {
    TVirtualWaveFaults f;
    f.OpenResult = MMSYSERR_ALLOCATED;
    VirtualWaveSetFaults(f);
    const WAVEFORMATEX fmt = PcmFormat();
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &fmt, Rec.Callback(), Rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(VirtualWaveStreamCount(), 0u);
    // The open fault is still set here, and the query succeeds all the same; it takes no handle
    // pointer because it yields no handle.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &fmt, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR)
        << "the query form opens nothing";
    EXPECT_TRUE(Rec.Snapshot().empty());
}

// A device that fails (a write refused, or it dies while playing) returns
// every queued buffer, fails the calls that need it and still closes.
TEST_F(WaveOutVirtual, AFailingDeviceReturnsItsBuffersAndFailsLaterCalls) {
    enum class TFault { Write, DieAt, Kill };
    for (TFault fault : {TFault::Write, TFault::DieAt, TFault::Kill}) {
        SCOPED_TRACE(static_cast<int>(fault));
        VirtualWaveSetup(Setup);
        TRecorder rec;
        HWAVEOUT h = nullptr;
        const WAVEFORMATEX fmt = PcmFormat();
        TVirtualWaveFaults f;
        if (fault == TFault::Write) f.WriteResult = MMSYSERR_NODRIVER;
        if (fault == TFault::DieAt) f.DieAtFrame = 150;
        VirtualWaveSetFaults(f);
        ASSERT_EQ(waveOutOpen(&h, 0, &fmt, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        TBuffers b(3, 400);
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            // Succeeds even when the device is set to refuse data: the call queues the buffer, and
            // the refusal shows later as the device's death.
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        if (fault == TFault::Kill) {
            VirtualWaveAdvance(100);
            VirtualWaveKill();
        } else {
            VirtualWaveAdvance(300);
        }
        // All three return in order, whether played, cut short or never started.
        EXPECT_EQ(rec.Done(),
                  (std::vector<DWORD_PTR>{reinterpret_cast<DWORD_PTR>(b[0]), reinterpret_cast<DWORD_PTR>(b[1]),
                                          reinterpret_cast<DWORD_PTR>(b[2])}));
        const auto r = VirtualWaveLastRecord();
        // Bytes played before the failure: none if the write is refused, 150 frames or 600 bytes
        // if it dies at frame 150, and 100 frames or 400 bytes if it is killed after the first
        // buffer.
        EXPECT_EQ(r.Played.size(), fault == TFault::Write ? 0u : fault == TFault::DieAt ? 600u : 400u);
        ASSERT_FALSE(r.Events.empty());
        EXPECT_EQ(r.Events.back().Kind, TKind::Died);
        MMTIME t{};
        t.wType = TIME_SAMPLES;
        EXPECT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NODRIVER);
        EXPECT_EQ(waveOutWrite(h, b[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
        EXPECT_EQ(waveOutPause(h), MMSYSERR_NODRIVER);
        // Reset and close must succeed on a dead device, or its owner could never release the
        // handle.
        EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        EXPECT_TRUE(rec.WaitFor(WOM_CLOSE, 1));
    }
}

TEST_F(WaveOutVirtual, AFailedCloseLeavesTheDeviceOpen) {
    Open();
    TVirtualWaveFaults f;
    f.CloseResult = MMSYSERR_ERROR;
    VirtualWaveSetFaults(f);
    EXPECT_EQ(waveOutClose(H), MMSYSERR_ERROR);
    EXPECT_EQ(Rec.Count(WOM_CLOSE), 0u);
    EXPECT_EQ(Position(H), 0u) << "the handle is still valid";
    TBuffers& b = Buffers(1, 400);
    Write(b);
    VirtualWaveAdvance(100);
    EXPECT_TRUE(b[0]->dwFlags & WHDR_DONE) << "and still plays";
    // Without this the second close would be refused like the first.
    VirtualWaveSetFaults({});
    EXPECT_EQ(waveOutClose(H), MMSYSERR_NOERROR);
    H = nullptr;
    EXPECT_TRUE(Rec.WaitFor(WOM_CLOSE, 1));
}

TEST_F(WaveOutVirtual, ADeviceWithASmallBufferIsFedAsItPlays) {
    Setup.BufferFrames = 64;
    VirtualWaveSetup(Setup);
    Open();
    TBuffers& b = Buffers(1, 4 * 1000);
    Write(b);
    VirtualWaveSettle();
    // The device takes 64 frames, 256 of the 4000 bytes, and the rest has to follow as those play.
    EXPECT_EQ(VirtualWaveLastRecord().Written, 64u * 4);
    VirtualWaveAdvance(999);
    // At frame 999 one frame is still to come: a buffer is done when it has played, not when the
    // device has taken its last data.
    EXPECT_FALSE(b[0]->dwFlags & WHDR_DONE);
    VirtualWaveAdvance(1);
    EXPECT_TRUE(b[0]->dwFlags & WHDR_DONE);
    EXPECT_EQ(VirtualWaveLastRecord().Played, b.Stream());
}

}  // namespace
