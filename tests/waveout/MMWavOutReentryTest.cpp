// Control calls made from inside the component's own work: from its events,
// from the messages its waits handle, and from a device callback while the
// owner's thread controls the device. Each leaves the ring consistent: what
// was queued plays to its end, nothing unplayed is handed on, and the
// events keep their order.
#include "WaveOutTestSupport.h"

namespace {

using WaveOutReentry = WaveOutFixture;

// A window of the test's own whose messages run a step of the test, as a
// program's own window would when the component's waits handle messages.
class TTestWindow {
public:
    TTestWindow()
        : FHandle(AllocateHWnd([this](TMessage& M) {
              if (M.Msg == Message && Step) Step();
          })) {}
    ~TTestWindow() { DeallocateHWnd(FHandle); }
    TTestWindow(const TTestWindow&) = delete;
    TTestWindow& operator=(const TTestWindow&) = delete;
    void Post() { PostMessage(FHandle, Message, 0, 0); }

    static constexpr UINT Message = 0x0400;
    std::function<void()> Step;

private:
    HWND FHandle;
};

// A Close the device refuses (buffers are still queued) leaves the ring as
// it was: it plays to its end and stops by itself.
TEST_F(WaveOutReentry, ACloseRefusedWhileTheRingIsLiveLeavesItPlaying) {
    struct Case {
        const char* Name;
        bool FromOnStop;  // else from OnBufferFilled during Start
    } cases[] = {{"Close from OnBufferFilled during Start", false}, {"Start from OnStop inside Close", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeChain();
        Log.Clear();
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 10);
        int filled = 0;
        bool restarted = false;
        if (!c.FromOnStop) {
            // The second buffer: the first is queued, so the device refuses the close.
            Out->OnBufferFilled = [&](TObject*, PWaveHdr) {
                if (++filled == 2) Out->Close();
            };
            Out->Start();
        } else {
            Out->OnStop = [&](TObject* S) {
                Seen(S, "stop");
                if (restarted) return;
                restarted = true;
                Source->Position = 0;
                Out->Start();
            };
            Out->Start();
            ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
            Log.Clear();
            Out->Close();
            EXPECT_TRUE(restarted);
        }
        EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying);
        EXPECT_EQ(Log.Count("error"), 1);  // the refused close
        EXPECT_EQ(Log.Count("close"), 0);
        ASSERT_TRUE(RunUntil([&] { return Log.Count("stop") >= (c.FromOnStop ? 2 : 1); }));
        EXPECT_EQ(Out->GetState(), dsOpen);
        // The whole source, from the start of the play the close could not end.
        const std::vector<BYTE> played = Played();
        ASSERT_GE(played.size(), Source->Data.size());
        EXPECT_EQ(Slice(played, played.size() - Source->Data.size(), played.size()), Source->Data);
        EXPECT_EQ(Log.Count("error"), 1);
        Out->Close();
        EXPECT_EQ(Out->GetState(), dsClosed);
        EXPECT_EQ(Log.Count("close"), 1);
        Owner.reset();
    }
}

// The player seeks from OnData: Pause, a new source position, Reset,
// Restart, inside the completion handler. The handler whose buffer the
// reset took back leaves it alone; playback goes on from the new position.
TEST_F(WaveOutReentry, ASeekFromOnBufferReadyPlaysOnFromTheNewPosition) {
    struct Case {
        std::int32_t NumBuffers;
        int SeekAtReady;
    } cases[] = {{4, 1}, {4, 3}, {50, 5}, {50, 44}, {50, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.NumBuffers << " buffers, seek at buffer " << c.SeekAtReady);
        MakeChain();
        Log.Clear();
        Out->SetNumBuffers(c.NumBuffers);
        const std::size_t buffers = static_cast<std::size_t>(c.NumBuffers) * 2 + 10;
        Source->Data = Pattern(2048 * buffers);
        const std::size_t seekTo = 2048 * (buffers - 7) + 100;
        int ready = 0;
        std::size_t playedAtSeek = 0;
        OnReady = [&](PWaveHdr) {
            if (++ready != c.SeekAtReady) return;
            Out->Pause();
            playedAtSeek = Played().size();
            Source->Position = seekTo;
            Out->Reset();
            Out->Restart();
        };
        Out->Start();
        ASSERT_TRUE(PlayToStop());
        EXPECT_EQ(Log.Count("error"), 0);
        EXPECT_EQ(Log.Count("stop"), 1);
        EXPECT_EQ(Played(),
                  Concat({Slice(Source->Data, 0, playedAtSeek), Slice(Source->Data, seekTo, Source->Data.size())}));
        // Handed on: what played before the seek in whole buffers, then everything after it.
        EXPECT_EQ(Log.Ready(), Concat({Slice(Source->Data, 0, 2048 * static_cast<std::size_t>(c.SeekAtReady)),
                                       Slice(Source->Data, seekTo, Source->Data.size())}));
        EXPECT_TRUE(TakeExceptions().empty());
        Owner.reset();
        OnReady = nullptr;
    }
}

// The same seek where the handler runs on the notification thread, in the
// device callback, or on the window's thread from the callback's messages.
TEST_F(WaveOutReentry, ASeekFromOnBufferReadyPlaysOnInEveryCallbackMode) {
    struct Case {
        const char* Name;
        bool* Flag;
        TMMCBMode Mode;
    } cases[] = {{"thread mode", &IsWin98, cmThread},
                 {"callback mode", &IsWin95, cmCallback},
                 {"window mode on the callback path", &IsWinNT4, cmWindow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        IsWin95 = IsWin98 = IsWinNT4 = false;
        *c.Flag = true;
        OnReady = nullptr;
        MakeChain();
        Log.Clear();
        Out->SetCallBackMode(c.Mode);
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 20);
        const std::size_t seekTo = 2048 * 13 + 100;
        std::atomic<int> ready{0};
        OnReady = [&](PWaveHdr) {
            if (++ready != 3) return;
            Out->Pause();
            Source->Position = seekTo;
            Out->Reset();
            Out->Restart();
        };
        Out->Start();
        ASSERT_TRUE(PlayToStop());
        EXPECT_EQ(Log.Count("error"), 0);
        const std::vector<BYTE> played = Played();
        const std::vector<BYTE> tail = Slice(Source->Data, seekTo, Source->Data.size());
        ASSERT_GE(played.size(), tail.size());
        EXPECT_EQ(Slice(played, played.size() - tail.size(), played.size()), tail);
        EXPECT_EQ(Log.Ready(), Concat({Slice(Source->Data, 0, 3 * 2048), tail}));
        EXPECT_TRUE(TakeExceptions().empty());
        Owner.reset();
        OnReady = nullptr;
    }
    IsWin95 = IsWin98 = IsWinNT4 = false;
}

// Callback mode: Pause on the owner's thread while the device thread runs a
// completion handler that refills and queues its buffer. Neither waits for the other.
TEST_F(WaveOutReentry, PauseWhileACallbackRefillsTakesEffectAtOnce) {
    IsWin95 = true;
    MakeChain();
    Out->SetCallBackMode(cmCallback);
    Out->SetNumBuffers(3);
    Source->Data = Pattern(2048 * 12);
    std::atomic<bool> inHandler{false};
    Out->OnBufferFilled = [&](TObject*, PWaveHdr) {
        if (std::this_thread::get_id() == Main || inHandler.exchange(true)) return;
        // Let the owner's Pause start while this refill is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    Out->Start();
    std::thread clock([] { VirtualWaveAdvance(512); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!inHandler && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!inHandler) {
        clock.join();
        FAIL() << "no refill on the device thread";
    }
    std::string failure;
    const auto before = std::chrono::steady_clock::now();
    try {
        Out->Pause();
    } catch (const EMMWaveOutError& e) {
        failure = e.Message();
    }
    const auto pauseTook = std::chrono::steady_clock::now() - before;
    clock.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying | dsPaused)
        << "Pause took " << std::chrono::duration_cast<std::chrono::milliseconds>(pauseTook).count() << " ms";
    Out->Restart();
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Source->Data);
    EXPECT_EQ(Log.Count("error"), 0);
}

// A Start or a Close that a message handled by Stop's wait makes runs when
// the stop has finished: OnStop first, and nothing of the new play is handed
// on as played before it plays.
TEST_F(WaveOutReentry, AStartOrCloseDuringTheStopsWaitRunsAfterTheStop) {
    struct Case {
        const char* Name;
        bool Start;  // else Close
        std::vector<std::string> Events;
    } cases[] = {
        {"Start", true, {"stop", "start", "ready", "ready", "ready", "ready", "ready", "stop"}},
        {"Close", false, {"stop", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeChain();
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 10);
        Out->Start();
        ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
        Log.Clear();
        TTestWindow window;
        window.Step = [&] {
            if (c.Start) {
                Source->Position = 2048 * 5;
                Out->Start();
            } else {
                Out->Close();
            }
        };
        window.Post();
        Out->Stop();
        ASSERT_TRUE(RunUntil([&] { return Log.Count(c.Start ? "stop" : "close") >= (c.Start ? 2 : 1); }));
        EXPECT_EQ(Log.Names(), c.Events);
        if (c.Start) {
            EXPECT_EQ(Log.Ready(), Slice(Source->Data, 2048 * 5, Source->Data.size()));
            EXPECT_EQ(Out->GetState(), dsOpen);
        } else {
            EXPECT_EQ(Out->GetState(), dsClosed);
        }
        EXPECT_TRUE(TakeExceptions().empty());
        Owner.reset();
    }
}

// The end of the data posts a stop request; a Stop and a new Start made
// before it is handled leave it stale: the new play runs to its own end.
TEST_F(WaveOutReentry, AStaleEndOfDataStopDoesNotStopTheNextPlay) {
    struct Case {
        const char* Name;
        bool* Flag;
        TMMCBMode Mode;
    } cases[] = {{"window path", nullptr, cmWindow}, {"callback mode", &IsWin95, cmCallback}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        IsWin95 = IsWin98 = IsWinNT4 = false;
        if (c.Flag) *c.Flag = true;
        OnReady = nullptr;
        MakeChain();
        Log.Clear();
        Out->SetCallBackMode(c.Mode);
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 6);
        TTestWindow window;
        bool restarted = false;
        int ready = 0;
        const auto playAgain = [&] {
            restarted = true;
            Out->Stop();
            Source->Position = 0;
            Out->Start();
        };
        if (c.Mode == cmWindow) {
            // Handled after the last completion, before the stop request it posts.
            window.Step = playAgain;
            OnReady = [&](PWaveHdr) {
                if (++ready == 6) window.Post();
            };
            Out->Start();
            ASSERT_TRUE(RunUntil([&] { return restarted; }));
        } else {
            // The device thread posts the stop request; the owner has not looked yet.
            Out->Start();
            TMsg msg;
            for (int i = 0; i < 20 && !PeekMessage(msg, nullptr, MM_WOM_STOP, MM_WOM_STOP, PM_NOREMOVE); ++i)
                VirtualWaveAdvance(512);
            ASSERT_TRUE(PeekMessage(msg, nullptr, MM_WOM_STOP, MM_WOM_STOP, PM_NOREMOVE));
            playAgain();
        }
        EXPECT_EQ(Log.Count("stop"), 1);
        Pump();
        EXPECT_EQ(Out->GetState(), dsOpen | dsPlaying);
        ASSERT_TRUE(PlayToStop() && RunUntil([&] { return Log.Count("stop") >= 2; }));
        EXPECT_EQ(Played(), Concat({Source->Data, Source->Data}));
        EXPECT_EQ(Log.Count("error"), 0);
        Owner.reset();
    }
    IsWin95 = false;
}

// A handler that reads the position while a Reset or a Stop waits for the
// buffers it took back: the device counter has restarted, and so has the
// position, also after a loop point; it stays there after the stop.
TEST_F(WaveOutReentry, ThePositionReadInsideAResetOrStopAfterALoopPointIsZero) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "Reset" : "Stop");
        MakeChain();
        Log.Clear();
        Out->SetNumBuffers(4);
        Out->SetTimeFormat(tfByte);
        Out->SetLooping(true);
        Source->Data = Pattern(2048);
        Out->Start();
        ASSERT_TRUE(RunUntil([&] { return Log.Count("looping") >= 2; }));
        VirtualWaveAdvance(256);
        VirtualWaveSettle();
        ASSERT_GT(Out->GetPlayPosition(), 0);
        TTestWindow window;
        std::vector<std::int32_t> positions;
        window.Step = [&] { positions.push_back(Out->GetPlayPosition()); };
        window.Post();
        if (reset) {
            Out->Pause();
            Out->Reset();
        } else {
            Out->Stop();
            ASSERT_EQ(Out->GetState(), dsOpen);
        }
        EXPECT_EQ(positions, std::vector<std::int32_t>{0});
        EXPECT_EQ(Out->GetPlayPosition(), 0);
        Owner.reset();
    }
}

// Start from OnBufferFilled while Start primes the ring is refused with an
// error; the Start under way is not disturbed (or fails cleanly when the
// handler lets the error through).
TEST_F(WaveOutReentry, AStartFromInsideStartIsRefused) {
    for (const bool swallow : {true, false}) {
        SCOPED_TRACE(swallow ? "the handler catches the error" : "the error leaves the handler");
        MakeChain();
        Log.Clear();
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 10);
        std::string nested;
        int filled = 0;
        Out->OnBufferFilled = [&](TObject*, PWaveHdr) {
            if (++filled != 2) return;
            try {
                Out->Start();
            } catch (const EMMWaveOutError& e) {
                nested = e.Message();
                if (!swallow) throw;
            }
        };
        std::string outer;
        try {
            Out->Start();
        } catch (const EMMWaveOutError& e) {
            outer = e.Message();
        }
        EXPECT_EQ(nested, "WaveOutStart:\n\rUnable to start device");
        if (swallow) {
            EXPECT_EQ(outer, "");
            ASSERT_TRUE(PlayToStop());
            EXPECT_EQ(Played(), Source->Data);
            EXPECT_EQ(Log.Count("error"), 1);
        } else {
            EXPECT_EQ(outer, nested);
            EXPECT_EQ(Out->GetState(), dsClosed);
            EXPECT_EQ(Log.Count("close"), 1);
            EXPECT_EQ(Source->CountOf("close"), 1);
        }
        EXPECT_EQ(Source->CountOf("start"), 1);
        Owner.reset();
    }
}

// A Stop or Close from OnBufferFilled while Reset refills the ring releases
// it there: the Reset writes nothing more, and the stop's events keep their order.
TEST_F(WaveOutReentry, AStopOrCloseFromOnBufferFilledDuringAResetEndsThePlay) {
    struct Case {
        const char* Name;
        bool Close;
        std::vector<std::string> Events;
        TMMDeviceStates State;
    } cases[] = {{"Stop", false, {"stop"}, dsOpen}, {"Close", true, {"stop", "close"}, dsClosed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeChain();
        Out->SetNumBuffers(4);
        Source->Data = Pattern(2048 * 12);
        Out->Start();
        ASSERT_TRUE(RunUntil([&] { return Log.Count("ready") >= 2; }));
        Out->Pause();
        Log.Clear();
        int filled = 0;
        std::uint64_t writtenAtStop = 0;
        Out->OnBufferFilled = [&](TObject*, PWaveHdr) {
            if (++filled != 2) return;
            if (c.Close)
                Out->Close();
            else
                Out->Stop();
            writtenAtStop = VirtualWaveLastRecord().Written;
        };
        Source->Position = 2048 * 6;
        Out->Reset();
        Pump();
        EXPECT_EQ(Log.Names(), c.Events);
        EXPECT_EQ(Out->GetState(), c.State);
        EXPECT_EQ(VirtualWaveLastRecord().Written, writtenAtStop);
        EXPECT_EQ(filled, 2);
        EXPECT_TRUE(TakeExceptions().empty());
        Owner.reset();
        Log.Clear();
    }
}

}  // namespace
