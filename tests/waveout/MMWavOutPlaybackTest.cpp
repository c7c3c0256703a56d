// Playback through the buffer ring on the virtual device, window path:
// end of data, short and empty sources, failures while playing, pause,
// restart, reset, stop and close from inside a handler, looping, position.
#include "WaveOutTestSupport.h"

namespace {

using WaveOutPlayback = WaveOutFixture;

// The 40000 bytes make nineteen full buffers, 38912 bytes, and a twentieth that carries the
// remaining 1088. That is why both the ready events and the source loads must come to 20.
TEST_F(WaveOutPlayback, APcmSourcePlaysToItsEndAndStopsByItself) {
    MakeChain();
    Out->SetNumBuffers(4);
    Source->Data = Pattern(40000);  // 19.5 buffers of 2048 bytes
    Out->Start();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying);
    // Start primes the whole ring before it returns, so with four buffers the source has been
    // asked four times although no virtual time has passed yet.
    EXPECT_EQ(Source->Loads, 4);
    ASSERT_TRUE(PlayToStop());

    EXPECT_EQ(Out->GetState(), dsOpen);
    EXPECT_EQ(Played(), Source->Data);
    EXPECT_EQ(Log.Ready(), Source->Data);
    EXPECT_EQ(Log.Count("ready"), 20);
    EXPECT_EQ(Log.Count("stop"), 1);
    // Comparing with a one-element vector checks two things at once: stop fired a single time, and
    // it fired on the thread that runs the test. In window mode the completions are handled while
    // that thread pumps its messages.
    EXPECT_EQ(Log.ThreadsOf("stop"), std::vector<std::thread::id>{Main});
    for (std::thread::id t : Log.ThreadsOf("ready")) EXPECT_EQ(t, Main);
    EXPECT_EQ(Log.Names().front(), "open");
    EXPECT_EQ(Log.Names()[1], "start");
    EXPECT_EQ(Log.Names().back(), "stop");
    EXPECT_EQ(Log.Count("error"), 0);
    // The source was asked exactly once per buffer it filled: no empty load after its end.
    EXPECT_EQ(Source->Loads, 20);
    EXPECT_EQ(Source->CountOf("start"), 1);
    EXPECT_EQ(Source->CountOf("stop"), 1);

    // The end of the data stops playback but leaves the device open; the close event and the
    // source's close call come only from this explicit call.
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("close"), 1);
    EXPECT_EQ(Source->CountOf("close"), 1);
}

// Seven buffers go through a ring of three, so each header comes back at least twice: deliveries
// 0, 3 and 6 must be the same header, and likewise 1 and 4, 2 and 5.
TEST_F(WaveOutPlayback, PlayedBuffersAreLinkedToTheNextOfTheRing) {
    MakeChain();
    Out->SetNumBuffers(3);
    Source->Data = Pattern(2048 * 7);
    std::vector<PWaveHdr> seen;
    std::vector<PWaveHdr> next;
    int dataRightAfterHeader = 0;
    // The link is copied while the handler still holds the header. After playback only the stored
    // addresses are compared and none is dereferenced, so the checks do not depend on the headers
    // still existing.
    OnReady = [&](PWaveHdr H) {
        seen.push_back(H);
        next.push_back(H->NextHeader);
        // H + 1 is the first byte after the header structure, so equality means that header and
        // samples lie in one block without a gap.
        if (reinterpret_cast<BYTE*>(H->lpData) == reinterpret_cast<BYTE*>(H + 1)) ++dataRightAfterHeader;
    };
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    ASSERT_EQ(seen.size(), 7u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[i % 3]) << "buffers are reused in ring order, buffer " << i;
        // The last delivered buffer has no later delivery to compare its link with.
        if (i + 1 < seen.size()) {
            EXPECT_EQ(next[i], seen[i + 1]) << i;
        }
    }
    EXPECT_EQ(dataRightAfterHeader, 7);
}

// The 300 bytes fit into the first buffer and exhaust the source there. Start must then stop
// priming after one load instead of asking again for each remaining buffer of the ring.
TEST_F(WaveOutPlayback, ASourceShorterThanOneBufferPlaysOnce) {
    MakeChain();
    Source->Data = Pattern(300);
    Out->Start();
    EXPECT_EQ(Source->Loads, 1);
    ASSERT_TRUE(PlayToStop(64));
    EXPECT_EQ(Played(), Source->Data);
    EXPECT_EQ(Log.Count("ready"), 1);
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.ThreadsOf("stop"), std::vector<std::thread::id>{Main});
    EXPECT_EQ(Out->GetState(), dsOpen);
}

// Source->Data stays empty, so the first load delivers no bytes. If Start did not raise, message
// would stay empty and the comparison below would fail.
TEST_F(WaveOutPlayback, ASourceThatDeliversNothingCannotStart) {
    MakeChain();
    std::string message;
    try {
        Out->Start();
    } catch (const EMMWaveOutError& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "WaveOutStart:\n\rUnable to start device");
    // The chain was opened before the source turned out to be empty, so the failed start has to be
    // undone through stop and close, while the start event is never reported.
    EXPECT_EQ(Log.Count("error"), 2);
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("close"), 1);
    EXPECT_EQ(Log.Count("start"), 0);
    EXPECT_EQ(Out->GetState(), dsClosed);
    // NotifyStop from FinishStart and again from FinishStop.
    EXPECT_EQ(Source->CountOf("stop"), 2);
    EXPECT_EQ(Source->CountOf("close"), 1);
    EXPECT_TRUE(Played().empty());
}

// With two buffers, priming takes two of the three filled loads. The third is made while playing
// and the fourth comes back empty although AlwaysMore promised data, so the failure arises in a
// completion and not inside Start.
TEST_F(WaveOutPlayback, ASourceThatPromisesMoreAndDeliversNothingFailsThePlayback) {
    MakeChain();
    Out->SetNumBuffers(2);
    Source->Data = Pattern(2048 * 3);
    Source->AlwaysMore = true;
    Out->Start();
    // Both conditions are needed: the close event and the exception's arrival at the application
    // handler are separate effects, and the checks below read both.
    ASSERT_TRUE(RunUntil([&] { return Log.Count("close") > 0 && ExceptionCount() > 0; }));
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(TakeExceptions(), std::vector<std::string>{"Error filling wave buffer"});
    // Error, the completion handler and the window procedure each call OnError.
    EXPECT_EQ(Log.Count("error"), 3);
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_LT(Log.IndexOf("error"), Log.IndexOf("stop"));
    EXPECT_LT(Log.IndexOf("stop"), Log.IndexOf("close"));
    EXPECT_EQ(Source->CountOf("close"), 1);
    // What had been delivered was played, in order.
    const std::vector<BYTE> played = Played();
    // How much the device had played when the failure ended playback is left open, so the test
    // only asks for a prefix of the source data.
    ASSERT_LE(played.size(), Source->Data.size());
    EXPECT_EQ(played, Slice(Source->Data, 0, played.size()));
}

TEST_F(WaveOutPlayback, TheApplicationHandlerWritesOneLineForAFailedNotification) {
    MakeChain();
    // Without an OnException handler the application reports the exception itself, as its title
    // and the message on standard error.
    Application->OnException = nullptr;
    Application->SetTitle("wotest");
    Out->SetNumBuffers(2);
    Source->Data = Pattern(2048 * 3);
    Source->AlwaysMore = true;
    Out->Start();
    testing::internal::CaptureStderr();
    // The result is kept in a variable and asserted after the capture has ended. A failing
    // assertion leaves the test at once and would otherwise leave standard error redirected.
    const bool closed = RunUntil([&] { return Log.Count("close") > 0; });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    EXPECT_EQ(err, "wotest: Error filling wave buffer\n");
}

TEST_F(WaveOutPlayback, PauseBeforeStartQueuesButWaitsForRestart) {
    MakeChain();
    Source->Data = Pattern(2048 * 5);
    // Pausing a closed device opens it first, which is why the log shows open before pause. The
    // later Start keeps the paused flag and adds the playing one.
    Out->Pause();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPaused);
    EXPECT_EQ(Log.Names(), (std::vector<std::string>{"open", "pause"}));
    Out->Start();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    EXPECT_EQ(Log.Count("start"), 1);
    // Ten steps of 512 sample frames are 5120 frames, or 20480 bytes at four bytes a frame. That
    // is twice the source's 10240 bytes, so a device that ignored the pause would have played
    // everything by now.
    for (int i = 0; i < 10; ++i) {
        VirtualWaveAdvance(512);
        Pump();
    }
    EXPECT_TRUE(Played().empty());
    Out->Restart();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying);
    EXPECT_EQ(Log.Count("restart"), 1);
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Source->Data);
}

TEST_F(WaveOutPlayback, PauseAndRestartWhilePlayingLoseNothing) {
    MakeChain();
    Out->SetNumBuffers(3);
    Source->Data = Pattern(2048 * 9);
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
    Out->Pause();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    const std::size_t before = Played().size();
    // The source holds 4608 frames in all and these steps cover 5120, so an unchanged byte count
    // shows that the pause really holds the device.
    for (int i = 0; i < 10; ++i) {
        VirtualWaveAdvance(512);
        Pump();
    }
    EXPECT_EQ(Played().size(), before);
    Out->Restart();
    Out->Restart();  // not paused: nothing
    EXPECT_EQ(Log.Count("restart"), 1);
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Source->Data);
    EXPECT_EQ(Log.Count("pause"), 1);
}

TEST_F(WaveOutPlayback, ResetRefillsFromTheSourcesNewPosition) {
    MakeChain();
    Out->SetNumBuffers(3);
    Out->SetTimeFormat(tfSample);
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
    // A completion still waits in the window's queue while the device is paused and reset.
    VirtualWaveAdvance(512);
    VirtualWaveSettle();
    EXPECT_GT(Out->GetSamplePosition(), 0u);
    Out->Pause();
    // This is byte 12688, which is 100 frames past a buffer boundary, so the refill has to begin
    // inside what was a buffer before. It stays a multiple of the four-byte frame.
    const std::size_t seekTo = 2048 * 6 + 400;
    // The source is moved before Reset because Reset reloads the ring from wherever the source
    // then stands. Bytes that were loaded but not yet played are dropped.
    Source->Position = seekTo;
    Out->Reset();
    EXPECT_EQ(Out->GetSamplePosition(), 0u);
    EXPECT_EQ(Out->GetPlayPosition(), 0);
    // Reset keeps the paused flag, so the refilled ring stays silent until Restart.
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    EXPECT_EQ(Source->CountOf("reset"), 1);
    Out->Restart();
    ASSERT_TRUE(PlayToStop());

    const TVirtualWaveRecord rec = VirtualWaveLastRecord();
    // The largest value marks that no reset was found. The earliest reset gives the byte where the
    // first stretch was cut; a later one, if the device records it, must not move that cut. After
    // it come the 20480 - 12688 = 7792 bytes from the new position.
    std::uint64_t resetAt = UINT64_MAX;
    for (const TVirtualWaveEvent& e : rec.Events)
        if (e.Kind == TVirtualWaveEventKind::Reset) resetAt = std::min(resetAt, e.At);
    ASSERT_NE(resetAt, UINT64_MAX);
    EXPECT_EQ(rec.Played, Concat({Slice(Source->Data, 0, resetAt), Slice(Source->Data, seekTo, Source->Data.size())}));
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("error"), 0);
}

// With another sound device upstream, Pause also empties the device queue and
// keeps the position; the seek that follows (Reset, Restart) refills the ring.
TEST_F(WaveOutPlayback, PauseWithADeviceUpstreamEmptiesTheQueueAndASeekRefillsIt) {
    MakeChain();
    auto* device = new TTestSoundDevice(Owner.get());
    Out->SetInput(device);
    // The chain now runs from the source through the inserted device to Out, which is what makes
    // GetHasUpstreamDevice true after the start.
    device->SetInput(Source);
    ASSERT_EQ(Out->GetInput(), device);
    Out->SetNumBuffers(3);
    Out->SetTimeFormat(tfSample);
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    ASSERT_TRUE(Out->GetHasUpstreamDevice());
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
    VirtualWaveAdvance(100);
    VirtualWaveSettle();
    const std::int32_t before = Out->GetPlayPosition();
    // Two finished buffers of 512 frames and 100 frames of the third give 1124 in sample format.
    EXPECT_EQ(before, 512 * 2 + 100);
    Out->Pause();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    // Emptying the queue sets the device's own counter back to zero, so the component has to carry
    // the 1124 frames itself for the play position to stay put.
    EXPECT_EQ(Out->GetSamplePosition(), 0u);
    EXPECT_EQ(Out->GetPlayPosition(), before);
    // The buffers the device returned are counted, not handed on.
    Pump();
    EXPECT_EQ(Log.Count("ready"), 2);

    // Seven of ten buffers are skipped, so the remaining three just fill the ring: 14336 + 3 *
    // 2048 = 20480, the end of the data.
    const std::size_t seekTo = 2048 * 7;
    Source->Position = seekTo;
    Out->Reset();
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused);
    EXPECT_EQ(Source->Position, seekTo + 3 * 2048);  // the ring was refilled
    Out->Restart();
    ASSERT_TRUE(PlayToStop());
    // The pause cut the third buffer after 100 frames, so the first stretch is 1124 * 4 = 4496
    // bytes. The rest of that buffer is never heard.
    EXPECT_EQ(Played(), Concat({Slice(Source->Data, 0, (512 * 2 + 100) * Frame),
                                Slice(Source->Data, seekTo, Source->Data.size())}));
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("error"), 0);
}

TEST_F(WaveOutPlayback, ResetToTheEndStops) {
    MakeChain();
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 1; }));
    Out->Pause();
    // With the source at its end, Reset finds nothing to refill the ring with and finishes
    // playback within the call. The checks follow without a pump, and the paused flag is gone as
    // well.
    Source->Position = Source->Data.size();
    Out->Reset();
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Out->GetState(), dsOpen);
}

TEST_F(WaveOutPlayback, StopFromInsideOnBufferReadyCompletesOnceAfterTheHandler) {
    MakeChain();
    Source->Data = Pattern(2048 * 20);
    // The value -1 means that the handler has not run yet. It then holds the number of stop events
    // seen right after the call to Stop, so the expected 0 also proves that the handler ran.
    int stopsInHandler = -1;
    OnReady = [&](PWaveHdr) {
        if (stopsInHandler >= 0) return;
        Out->Stop();
        stopsInHandler = Log.Count("stop");
        // Stop only leaves a request while a handler is active, so the playing flag is still set
        // here and the stop event follows once the handler has returned.
        EXPECT_TRUE(Out->GetState() & dsPlaying);
    };
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(stopsInHandler, 0);
    // One more pump gives a second stop event or late buffer deliveries the chance to show up
    // before they are counted.
    Pump();
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("ready"), 1);
    EXPECT_EQ(Log.Count("error"), 0);
    EXPECT_EQ(Out->GetState(), dsOpen);
    EXPECT_EQ(Source->CountOf("stop"), 1);
    Out->Stop();  // nothing plays: nothing
    EXPECT_EQ(Log.Count("stop"), 1);
    Out->Close();
    EXPECT_EQ(Out->GetState(), dsClosed);
}

TEST_F(WaveOutPlayback, CloseFromInsideAHandlerWaitsForThePendingStop) {
    MakeChain();
    Source->Data = Pattern(2048 * 20);
    bool closed = false;
    OnReady = [&](PWaveHdr) {
        if (closed) return;
        // The flag is set before Close so that a handler call made during or after it returns at
        // once instead of closing again.
        closed = true;
        Out->Close();
        EXPECT_TRUE(Out->GetState() & dsOpen);
        EXPECT_EQ(Log.Count("stop"), 0);
        EXPECT_EQ(Out->GetPlayPosition(), 0);  // closing
    };
    Out->Start();
    // The wait is for close and not for stop, because the deferred close is carried out only after
    // the pending stop has been reported.
    ASSERT_TRUE(RunUntil([&] { return Log.Count("close") > 0; }));
    EXPECT_EQ(Out->GetState(), dsClosed);
    EXPECT_EQ(Log.Count("stop"), 1);
    EXPECT_EQ(Log.Count("close"), 1);
    EXPECT_LT(Log.IndexOf("stop"), Log.IndexOf("close"));
    EXPECT_EQ(Log.Count("error"), 0);
}

// The loop count is the number of repeats after the first pass, so a count of two gives three
// passes with two loop points between them.
TEST_F(WaveOutPlayback, LoopCountTwoPlaysTheDataThreeTimes) {
    struct Case {
        std::int32_t NumBuffers;
        std::size_t Bytes;
    } cases[] = {
        {3, 2048 * 2 + 1000},  // the source loops while the ring plays
        {10, 1000},            // every pass is primed at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        MakeChain();
        // The log belongs to the fixture and outlives each chain. Without clearing it, the second
        // case would count the events of the first as well.
        Log.Clear();
        Out->SetNumBuffers(c.NumBuffers);
        Out->SetLooping(true);
        Out->SetLoopCount(2);
        Source->Data = Pattern(c.Bytes);
        Out->Start();
        ASSERT_TRUE(PlayToStop());
        EXPECT_EQ(Played(), Concat({Source->Data, Source->Data, Source->Data}));
        EXPECT_EQ(Log.Count("looping"), 2);
        EXPECT_EQ(Log.Count("stop"), 1);
        Owner.reset();
    }
}

// Looping is switched on with the loop count left at its default of zero, which sets no limit, so
// only the call to Stop ends playback.
TEST_F(WaveOutPlayback, LoopCountZeroLoopsUntilStopped) {
    MakeChain();
    Out->SetTimeFormat(tfSample);
    Out->SetLooping(true);
    Source->Data = Pattern(2048);
    Out->Start();
    ASSERT_TRUE(RunUntil([&] { return Log.Count("looping") >= 5; }));
    // The play position counts from the last loop point.
    EXPECT_LT(Out->GetPlayPosition(), 2048 / Frame * 2);
    Out->Stop();
    EXPECT_EQ(Log.Count("stop"), 1);
    const std::vector<BYTE> played = Played();
    // Stop may cut the pass that is playing. The loop therefore leaves out the last whole pass and
    // any remainder: with 10240 bytes played it compares passes 0 to 3.
    ASSERT_GE(played.size(), 5 * Source->Data.size());
    for (std::size_t i = 0; i + 1 < played.size() / Source->Data.size(); ++i)
        EXPECT_EQ(Slice(played, i * 2048, (i + 1) * 2048), Source->Data) << "loop " << i;
}

// A new LoopCount while playing counts the loops left from the new value.
TEST_F(WaveOutPlayback, ANewLoopCountWhilePlayingCountsFromTheNewValue) {
    MakeChain();
    Out->SetNumBuffers(2);
    Out->SetLooping(true);
    Source->Data = Pattern(2048);  // one buffer: every load reaches a loop point
    Out->SetTimeFormat(tfSample);
    int loops = 0;
    // This assignment replaces the fixture's own handler, so it has to log the event through Seen
    // itself or the count of looping events would stay at zero.
    Out->OnLooping = [&](TObject* S) {
        if (++loops == 1) Out->SetLoopCount(2);
        Seen(S, "looping");
    };
    std::vector<std::int32_t> positions;
    OnReady = [&](PWaveHdr) { positions.push_back(Out->GetPlayPosition()); };
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    // Two loads were made before the change; then two more loops and the last pass.
    EXPECT_EQ(Played(), Concat({Source->Data, Source->Data, Source->Data, Source->Data, Source->Data}));
    // Every loop point is reported, also those the ring plays after the source ended,
    // and the position counts from the last one.
    EXPECT_EQ(Log.Count("looping"), 4);
    // Every pass is one buffer of 512 frames. A position counted from the start of playback would
    // read 512, 1024, 1536 and so on.
    EXPECT_EQ(positions, (std::vector<std::int32_t>{512, 512, 512, 512, 512}));
    EXPECT_EQ(Log.Count("stop"), 1);
}

TEST_F(WaveOutPlayback, PlayPositionInEachTimeFormat) {
    MakeChain();
    Source->Data = Pattern(2048 * 10);
    EXPECT_EQ(Out->GetPlayPosition(), 0);
    Out->Start();
    VirtualWaveAdvance(1024);
    Pump();
    struct Case {
        TMMTimeFormats Format;
        // All three values describe the same moment: 1024 frames of four bytes are 4096 bytes, and
        // 1024 / 44100 s is 23.2 ms, cut to 23. The format may be changed while the device plays.
        std::int32_t Position;
    } cases[] = {{tfSample, 1024}, {tfByte, 4096}, {tfMillisecond, 23}};
    for (const Case& c : cases) {
        Out->SetTimeFormat(c.Format);
        EXPECT_EQ(Out->GetPlayPosition(), c.Position) << c.Format;
    }
    Out->Stop();
    Out->Close();
    EXPECT_EQ(Out->GetPlayPosition(), 0);
}

// Each buffer reaches OnBufferFilled loaded and not yet written: it holds the
// source's next bytes, the device has not queued it and has not played them.
TEST_F(WaveOutPlayback, OnBufferFilledSeesEveryBufferBeforeItIsWritten) {
    MakeChain();
    Out->SetNumBuffers(2);
    Source->Data = Pattern(2048 * 4 + 1000);
    std::vector<BYTE> filled;
    std::vector<DWORD> lengths;
    Out->OnBufferFilled = [&](TObject* S, PWaveHdr H) {
        EXPECT_EQ(S, Out);
        EXPECT_FALSE(H->dwFlags & WHDR_INQUEUE) << "buffer " << lengths.size() << " was written already";
        // At this point filled holds only the earlier buffers, because the current one is appended
        // below. More played bytes than that would mean that part of this buffer had already been
        // heard.
        EXPECT_LE(Played().size(), filled.size()) << "buffer " << lengths.size() << " was played already";
        lengths.push_back(H->dwBufferLength);
        filled.insert(filled.end(), H->lpData, H->lpData + H->dwBufferLength);
    };
    Out->Start();
    ASSERT_TRUE(PlayToStop());
    // The last load delivers only 1000 bytes, and its header must carry that length, or the device
    // would play stale bytes behind the data.
    EXPECT_EQ(lengths, (std::vector<DWORD>{2048, 2048, 2048, 2048, 1000}));
    EXPECT_EQ(filled, Source->Data);
    EXPECT_EQ(Played(), Source->Data);
}

// The hourglass shows while a queue of more than 100000 bytes is primed,
// and the cursor comes back after, also when the start fails.
TEST_F(WaveOutPlayback, TheHourGlassShowsWhileALargeQueueIsPrimed) {
    // The buffer counts 49 and 48 lie on either side of the limit with the default size of 2048
    // bytes. Sixty buffers of data are enough to prime either ring completely.
    struct Case {
        std::int32_t NumBuffers;
        bool ShowHourGlass;
        std::size_t Bytes;
        bool HourGlass;
    } cases[] = {
        {49, true, 2048 * 60, true},   // 100352 bytes
        {48, true, 2048 * 60, false},  // 98304 bytes
        {49, false, 2048 * 60, false},
        {49, true, 0, true},  // nothing to play: Start fails
    };
    const TCursor before = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.NumBuffers);
        MakeChain();
        Out->SetNumBuffers(c.NumBuffers);
        Out->SetShowHourGlass(c.ShowHourGlass);
        Source->Data = Pattern(c.Bytes);
        std::vector<TCursor> seen;
        // Priming calls this handler for each load, so the first value recorded is the cursor as
        // it was while Start was still filling the queue.
        Out->OnBufferLoad = [&](TObject*, PWaveHdr, bool&) { seen.push_back(Screen->Cursor()); };
        Screen->SetCursor(before);
        try {
            Out->Start();
        } catch (const EMMWaveOutError&) {
            EXPECT_EQ(c.Bytes, 0u);
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), c.HourGlass ? crHourGlass : before);
        EXPECT_EQ(Screen->Cursor(), before);
        // The load handler refers to seen, which ends with this round, so the chain that holds the
        // handler is taken down first.
        Owner.reset();
    }
    // The screen object is shared by the whole process, so the cursor is put back for the tests
    // that follow.
    Screen->SetCursor(crDefault);
}

TEST_F(WaveOutPlayback, ResetOnlyActsOnAPlayingOrPausedDevice) {
    MakeChain();
    Source->Data = Pattern(2048 * 4);
    Out->Reset();  // closed
    Out->Open();
    Out->Reset();  // open, not playing
    EXPECT_EQ(Source->CountOf("reset"), 0);
    EXPECT_EQ(Out->GetState(), dsOpen);
    // The device's own record is checked too, so a reset that reached the driver without notifying
    // the source would still be noticed.
    for (const TVirtualWaveEvent& e : VirtualWaveLastRecord().Events) EXPECT_NE(e.Kind, TVirtualWaveEventKind::Reset);
    EXPECT_EQ(Log.Count("error"), 0);
    Out->Close();
}

TEST_F(WaveOutPlayback, DestroyingAPlayingComponentClosesTheDeviceQuietly) {
    MakeChain();
    Source->Data = Pattern(2048 * 10);
    Out->Start();
    VirtualWaveAdvance(512);
    Pump();
    // Deleting the component while buffers are queued has to close the device without calling any
    // handler, since the receivers of the events may be going away too.
    delete Out;
    Out = nullptr;
    EXPECT_EQ(Log.Count("stop"), 0);
    EXPECT_EQ(Log.Count("close"), 0);
    EXPECT_FALSE(VirtualWaveLastRecord().Open);
    EXPECT_EQ(WaveOutUseBackend(TWaveOutBackend::Virtual), MMSYSERR_NOERROR);
}

}  // namespace
