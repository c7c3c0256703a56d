// The cases of the common behaviour suite (fixture: WaveBehaviourTests.h).
#include "tests/platform/wavedev/WaveBehaviourTests.h"

// Each notification carries the position seen when it was sent, and that is held against the
// frames of all buffers so far: buffer k needs (k + 1) * Ms50 / Frame, so the third buffer may be
// reported only after three buffers' worth of frames.
TEST_P(WaveBehaviour, PlaysBuffersInOrderAndReportsEachDoneOnlyAfterItsLastFrame) {
    Open();
    TBuffers b(5, Ms50);
    Write(b);
    // The done flag is set before the notification is sent: both are waited for.
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(b) && Rec.Count(WOM_DONE) >= b.Size(); }, 5))
        << "not every buffer came back";
    const auto notes = Rec.Snapshot();
    // Counts WOM_DONE notes only, since the snapshot can hold other messages too. The check
    // against b.Size() inside the loop keeps b[k] in range if a buffer is reported twice; the one
    // after the loop catches a missing report.
    std::size_t k = 0;
    for (const auto& n : notes) {
        if (n.Message != WOM_DONE) continue;
        ASSERT_LT(k, b.Size());
        EXPECT_EQ(n.Header, reinterpret_cast<DWORD_PTR>(b[k])) << "buffer " << k << " out of order";
        EXPECT_TRUE(n.FlagsAtNotify & WHDR_DONE) << "done flag not set before WOM_DONE of buffer " << k;
        EXPECT_FALSE(n.FlagsAtNotify & WHDR_INQUEUE) << "buffer " << k;
        EXPECT_GE(n.Position, (k + 1) * Ms50 / Frame) << "buffer " << k << " reported before its last frame";
        EXPECT_NE(n.Thread, std::this_thread::get_id()) << "notifications come from the device thread";
        ++k;
    }
    EXPECT_EQ(k, b.Size());
    Unprepare(b);
    CloseNow();
    std::vector<BYTE> played;
    // The bytes are compared only for a driver whose Played returns true; otherwise the vector is
    // not looked at.
    if (Driver->Played(played)) {
        EXPECT_EQ(played, b.Stream());
    }
}

TEST_P(WaveBehaviour, AStreamShorterThanTheDeviceBufferIsPlayedOut) {
    Open();
    // One buffer of 100 frames with nothing written behind it to push it through: it must still
    // come back, with the position past all 100 frames.
    TBuffers b(1, 100 * Frame);
    Write(b);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(b); }, 3));
    EXPECT_GE(Position(H), 100u);
    Unprepare(b);
    CloseNow();
}

TEST_P(WaveBehaviour, PauseHoldsTheOutputAndThePositionAndRestartResumes) {
    Open();
    // Each buffer is 5 * Ms50 long and the pause comes once the position reaches a fifth of the
    // first, so neither should be complete. That is why no WOM_DONE and a position below 5 * Ms50
    // / Frame are expected later.
    TBuffers b(2, 5 * Ms50);
    Write(b);
    ASSERT_TRUE(Driver->RunUntil([&] { return Position(H) >= Ms50 / Frame; }, 3));
    ASSERT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    // Gives the pause time to take hold before p1 is read, so that only movement during the
    // following 0.2 s counts.
    Driver->Let(0.05);
    const DWORD p1 = Position(H);
    Driver->Let(0.2);
    const DWORD p2 = Position(H);
    // The difference is unsigned, so a position that steps back fails as well: 100 -> 99 gives
    // 4294967295. PauseSlack is the number of frames the driver allows for.
    EXPECT_LE(p2 - p1, Driver->PauseSlack(Rate)) << "position moved while paused: " << p1 << " -> " << p2;
    EXPECT_LT(p2, 5 * Ms50 / Frame);
    EXPECT_EQ(Rec.Count(WOM_DONE), 0u);
    ASSERT_EQ(waveOutRestart(H), MMSYSERR_NOERROR);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(b); }, 5));
    EXPECT_EQ(Rec.Done(),
              (std::vector<DWORD_PTR>{reinterpret_cast<DWORD_PTR>(b[0]), reinterpret_cast<DWORD_PTR>(b[1])}));
    Unprepare(b);
    CloseNow();
    std::vector<BYTE> played;
    if (Driver->Played(played)) {
        EXPECT_EQ(played, b.Stream());
    }
}

TEST_P(WaveBehaviour, ResetReturnsEveryQueuedBufferAtOnceInOrderAndZerosThePosition) {
    Open();
    TBuffers b(4, 5 * Ms50);
    Write(b);
    // Waits until part of the first buffer has played, so that the reset meets one buffer in
    // progress and others still queued.
    ASSERT_TRUE(Driver->RunUntil([&] { return Position(H) >= Ms50 / Frame; }, 3));
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    // Checked with no wait in between: the reset itself has to hand back all four buffers before
    // it returns.
    EXPECT_TRUE(AllDone(b)) << "reset returned before every buffer was done";
    std::vector<DWORD_PTR> all;
    for (std::size_t i = 0; i < b.Size(); ++i) {
        all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
        EXPECT_FALSE(b[i]->dwFlags & WHDR_INQUEUE) << "buffer " << i;
    }
    EXPECT_EQ(Rec.Done(), all);
    EXPECT_EQ(Position(H), 0u);

    // The device plays on from a zero position.
    TBuffers again(1, Ms50);
    Write(again);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(again); }, 3));
    const DWORD p = Position(H);
    // The new buffer alone accounts for Ms50 / Frame frames. The upper bound leaves some room
    // above that instead of asking for an exact count.
    EXPECT_GE(p, Ms50 / Frame);
    EXPECT_LT(p, 3 * Ms50 / Frame) << "the position did not restart from 0";
    Unprepare(b);
    Unprepare(again);
    CloseNow();
}

TEST_P(WaveBehaviour, CloseIsRefusedWhileBuffersAreQueued) {
    Open();
    // Long enough to be still queued during the three calls that must be refused. The reset then
    // gives it back, after which unprepare and close go through.
    TBuffers b(1, 20 * Ms50);
    Write(b);
    EXPECT_EQ(waveOutClose(H), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(H, b[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(H, b[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(H), MMSYSERR_NOERROR);
    Unprepare(b);
    // Keeps the handle's value for use after the close. By then b[0] is unprepared too, yet the
    // write is expected to fail for the handle, not for the header.
    HWAVEOUT old = H;
    CloseNow();
    EXPECT_EQ(waveOutClose(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(old, b[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_P(WaveBehaviour, QueryAcceptsPlayableFormatsAndRefusesOthers) {
    struct TCase {
        const char* Name;
        WAVEFORMATEX Format;
        MMRESULT Expected;
    };
    WAVEFORMATEX badAlign = PcmFormat();
    // A 16-bit stereo frame takes 2 * 16 / 8 = 4 bytes, so 3 contradicts the other fields.
    badAlign.nBlockAlign = 3;
    const TCase cases[] = {
        {"16-bit stereo 44.1 kHz", PcmFormat(), MMSYSERR_NOERROR},
        {"8-bit mono 22.05 kHz", PcmFormat(1, 22050, 8), MMSYSERR_NOERROR},
        {"24-bit stereo 48 kHz", PcmFormat(2, 48000, 24), MMSYSERR_NOERROR},
        {"32-bit 6 channels", PcmFormat(6, 48000, 32), MMSYSERR_NOERROR},
        {"float 32-bit", PcmFormat(2, 44100, 32, WAVE_FORMAT_IEEE_FLOAT), MMSYSERR_NOERROR},
        {"12-bit", PcmFormat(2, 44100, 12), WAVERR_BADFORMAT},
        {"9 channels", PcmFormat(9, 44100, 16), WAVERR_BADFORMAT},
        {"float 64-bit", PcmFormat(2, 44100, 64, WAVE_FORMAT_IEEE_FLOAT), WAVERR_BADFORMAT},
        {"GSM 6.10", PcmFormat(1, 8000, 0, WAVE_FORMAT_GSM610), WAVERR_BADFORMAT},
        {"wrong block alignment", badAlign, WAVERR_BADFORMAT},
        {"rate 0", PcmFormat(2, 0, 16), WAVERR_BADFORMAT},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.Format, 0, 0, WAVE_FORMAT_QUERY), c.Expected) << c.Name;
        // A refused format must fail a real open with the same code as the query. Accepted formats
        // are only queried, so no device is left open here.
        if (c.Expected != MMSYSERR_NOERROR) {
            HWAVEOUT h = nullptr;
            EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &c.Format, 0, 0, CALLBACK_NULL), c.Expected) << c.Name;
        }
    }
}

// The way the wave-out component streams: a few buffers, each refilled
// and written again from its done notification.
TEST_P(WaveBehaviour, ARingRefilledFromTheDoneCallbackPlaysTheWholeStreamInOrder) {
    // Three slots carry twelve chunks of half an Ms50 each; the first three are written below and
    // the other nine from the callback.
    constexpr std::size_t Chunks = 12, Ring = 3, Chunk = Ms50 / 2;
    const std::vector<char> stream = PatternBytes(Chunks * Chunk);
    std::vector<std::vector<char>> data(Ring, std::vector<char>(Chunk));
    std::vector<WAVEHDR> ring(Ring);
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex orderLock;
    std::vector<std::size_t> order;  // chunk numbers in the order they came back
    std::vector<std::size_t> chunkOf(Ring);
    // Takes the next chunk number and copies its bytes into the slot. chunkOf remembers the number
    // so that the callback can tell which chunk came back.
    auto load = [&](std::size_t slot) {
        const std::size_t c = next++;
        chunkOf[slot] = c;
        std::memcpy(data[slot].data(), stream.data() + c * Chunk, Chunk);
        ring[slot].lpData = data[slot].data();
        ring[slot].dwBufferLength = static_cast<DWORD>(Chunk);
    };
    // The callback uses this frame: a test that ends early stops it first.
    std::atomic<bool> stop{false};
    // Declared after the buffers and counters, so it is destroyed before them: the reset returns
    // queued headers while their memory still exists. Stop is set first, so the callbacks that the
    // reset causes do not write again.
    struct TStop {
        std::atomic<bool>& Stop;
        HWAVEOUT& H;
        ~TStop() {
            Stop = true;
            if (H) waveOutReset(H);
        }
    } stopper{stop, H};
    Rec.OnDone = [&](HWAVEOUT h, WAVEHDR* hdr) {
        if (stop) return;
        // The headers lie in one vector that is never resized, so the distance from its start is
        // the slot number.
        const auto slot = static_cast<std::size_t>(hdr - ring.data());
        {
            std::lock_guard<std::mutex> g(orderLock);
            // Must come before load, which overwrites chunkOf[slot]. It also precedes ++done, so
            // once done reaches 12 the order list is complete.
            order.push_back(chunkOf[slot]);
        }
        ++done;
        // After chunk 11 has been loaded next is 12, and the buffers still queued come back
        // without being refilled.
        if (next < Chunks) {
            load(slot);
            EXPECT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    };
    Open();
    for (std::size_t i = 0; i < Ring; ++i) {
        load(i);
        // Each header is prepared once, here; the callback writes it again without preparing it
        // anew, and it is unprepared once at the end.
        ASSERT_EQ(waveOutPrepareHeader(H, &ring[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(H, &ring[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(Driver->RunUntil([&] { return done == Chunks; }, 5)) << done << " of " << Chunks << " came back";
    {
        std::lock_guard<std::mutex> g(orderLock);
        std::vector<std::size_t> expected(Chunks);
        for (std::size_t i = 0; i < Chunks; ++i) expected[i] = i;
        EXPECT_EQ(order, expected);
    }
    EXPECT_GE(Position(H), Chunks * Chunk / Frame);
    for (auto& h : ring) EXPECT_EQ(waveOutUnprepareHeader(H, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    CloseNow();
    std::vector<BYTE> played;
    if (Driver->Played(played)) {
        ASSERT_EQ(played.size(), stream.size());
        EXPECT_EQ(played, std::vector<BYTE>(stream.begin(), stream.end()));
    }
}

// A device with everything played and nothing written for longer than a
// stalled server would take to be noticed is no stalled device: it plays
// on when written to again.
TEST_P(WaveBehaviour, ADeviceLeftIdleAfterPlayingOutPlaysOnWhenWrittenAgain) {
    Open();
    TBuffers first(1, Ms50);
    Write(first);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(first); }, 3));
    Driver->Let(2.5);
    // The query must still succeed after the idle time, which shows that the device was not given
    // up as lost.
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(H, &t, sizeof t), MMSYSERR_NOERROR) << WaveOutLastErrorDetail();
    TBuffers again(2, Ms50);
    Write(again);
    ASSERT_TRUE(Driver->RunUntil([&] { return AllDone(again); }, 3)) << WaveOutLastErrorDetail();
    // The position counts on across the idle time: one buffer before it and two after it make
    // three.
    EXPECT_GE(Position(H), 3 * Ms50 / Frame);
    Unprepare(first);
    Unprepare(again);
    CloseNow();
}
