// What only the real back ends can show: the bytes that reach the sink or
// the ALSA file PCM, and a server killed under a playing device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/platform/wavedev/WaveRealDrivers.h"

namespace {

struct TRealParam {
    std::string Name;
    std::function<std::unique_ptr<TPulseDriver>()> Make;
};

std::string RealName(const ::testing::TestParamInfo<TRealParam>& Info) { return Info.param.Name; }

const TRealParam RealDrivers[] = {
    {"Pulse", [] { return std::make_unique<TPulseDriver>(); }},
    {"Alsa", [] { return std::make_unique<TAlsaDriver>(); }},
};

// An open device on a fresh driver, with its notifications recorded.
struct TSession {
    explicit TSession(const TRealParam& P) : Driver(P.Make()) {}
    ~TSession() {
        if (H) {
            waveOutReset(H);
            waveOutClose(H);
        }
    }
    bool Open(std::string& Why) {
        if (!Driver->Select(Why)) return false;
        const WAVEFORMATEX f = PcmFormat();
        if (waveOutOpen(&H, WAVE_MAPPER, &f, Rec.Callback(), Rec.Instance(), CALLBACK_FUNCTION) != 0) {
            Why = "the device does not open";
            return false;
        }
        return Rec.WaitFor(WOM_OPEN, 1);
    }
    void Write(TBuffers& B) {
        for (std::size_t i = 0; i < B.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(H, B[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    std::unique_ptr<TPulseDriver> Driver;
    TRecorder Rec;
    HWAVEOUT H = nullptr;
};

bool AllDone(TBuffers& B) {
    return std::all_of(B.Headers.begin(), B.Headers.end(),
                       [](WAVEHDR& h) { return (std::atomic_ref<DWORD>(h.dwFlags).load() & WHDR_DONE) != 0; });
}

// Only to fail instead of hanging; nothing here is meant to take long.
constexpr double SafetySeconds = 20;

class WaveReal : public ::testing::TestWithParam<TRealParam> {};

// Buffers of very different sizes, down to a single frame, at the start
// and the end: the sink (for ALSA, the file PCM) receives all of it, in one
// piece.
TEST_P(WaveReal, TheSinkReceivesTheWholeStreamInOnePiece) {
    TSession s(GetParam());
    std::string why;
    if (!s.Open(why)) {
        GTEST_SKIP() << why;
    }
    TBuffers b(std::vector<std::size_t>{4, 4 * 1234, 4 * 4410, 4 * 7, 4});
    // Primed while paused, as the wave-out component does: written to a
    // running device, the first one-frame buffer could play out alone and
    // leave a gap before the next.
    ASSERT_EQ(waveOutPause(s.H), MMSYSERR_NOERROR);
    s.Write(b);
    ASSERT_EQ(waveOutRestart(s.H), MMSYSERR_NOERROR);
    ASSERT_TRUE(s.Driver->RunUntil([&] { return AllDone(b); }, SafetySeconds));
    for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(s.H, b[i], sizeof(WAVEHDR));
    ASSERT_EQ(waveOutClose(s.H), MMSYSERR_NOERROR);
    s.H = nullptr;
    const std::vector<BYTE> stream = b.Stream();
    if (GetParam().Name == "Alsa") {
        // What the back end gave ALSA, from the file PCM.
        std::vector<BYTE> played;
        ASSERT_TRUE(s.Driver->Played(played));
        EXPECT_TRUE(played == stream) << "the file PCM holds " << played.size() << " bytes, not the stream of "
                                      << stream.size();
        return;
    }
    const std::vector<BYTE> capture = s.Driver->Daemon.Capture();
    auto at = std::search(capture.begin(), capture.end(), stream.begin(), stream.end());
    while (at != capture.end() && (at - capture.begin()) % 4 != 0)
        at = std::search(at + 1, capture.end(), stream.begin(), stream.end());
    EXPECT_NE(at, capture.end()) << "the capture of " << capture.size() << " bytes lacks the stream of "
                                 << stream.size() << " bytes";
    EXPECT_EQ(s.Driver->Daemon.Sound(), stream) << "the capture holds more than the stream";
}

// The server dies while the device plays, holds (paused) or drains its last
// buffer, and does not come back within the reconnect window: every buffer
// comes back done, in order; the calls that need the server fail; reset and
// close still work.
TEST_P(WaveReal, AKilledServerReturnsEveryBufferAndFailsLaterCalls) {
    struct TShortWindow {
        TShortWindow() { WaveOutSetReconnectWindow(300); }
        ~TShortWindow() { WaveOutSetReconnectWindow(3000); }
    } window;
    enum class TWhen { Playing, Paused, Draining };
    for (TWhen when : {TWhen::Playing, TWhen::Paused, TWhen::Draining}) {
        SCOPED_TRACE(when == TWhen::Playing ? "playing" : when == TWhen::Paused ? "paused" : "draining");
        TSession s(GetParam());
        std::string why;
        if (!s.Open(why)) {
            GTEST_SKIP() << why;
        }
        // 2 s in 20 buffers, or in one buffer that is handed over whole.
        TBuffers b = when == TWhen::Draining ? TBuffers(1, 4 * 88200) : TBuffers(20, 4 * 4410);
        s.Write(b);
        ASSERT_TRUE(s.Driver->RunUntil([&] { return Position(s.H) >= 4410; }, SafetySeconds));
        if (when == TWhen::Paused) {
            ASSERT_EQ(waveOutPause(s.H), MMSYSERR_NOERROR);
        }
        s.Driver->Daemon.Kill();
        ASSERT_TRUE(s.Driver->RunUntil([&] { return AllDone(b); }, SafetySeconds)) << "buffers still queued";
        std::vector<DWORD_PTR> all;
        for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
        EXPECT_EQ(s.Rec.Done(), all);

        MMTIME t{};
        t.wType = TIME_SAMPLES;
        EXPECT_NE(waveOutGetPosition(s.H, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_NE(waveOutWrite(s.H, b[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_FALSE(b[0]->dwFlags & WHDR_INQUEUE) << "a failed write queued the buffer";
        EXPECT_NE(waveOutPause(s.H), MMSYSERR_NOERROR);
        EXPECT_NE(waveOutRestart(s.H), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutReset(s.H), MMSYSERR_NOERROR);
        for (std::size_t i = 0; i < b.Size(); ++i)
            EXPECT_EQ(waveOutUnprepareHeader(s.H, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(s.H), MMSYSERR_NOERROR);
        s.H = nullptr;
        EXPECT_TRUE(s.Rec.WaitFor(WOM_CLOSE, 1, SafetySeconds));

        // With the server gone, nothing opens.
        const WAVEFORMATEX f = PcmFormat();
        HWAVEOUT h = nullptr;
        EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_EQ(h, nullptr);
    }
}

// With a long queue the device may report several buffers done at once;
// the position read in between still moves on with the sound, never back,
// and not ahead of it after a pause.
TEST_P(WaveReal, ThePositionMovesOnBetweenDoneNotesAndNeverBack) {
    TSession s(GetParam());
    std::string why;
    if (!s.Open(why)) {
        GTEST_SKIP() << why;
    }
    TBuffers b(60, 4 * 882);  // 1.2 s in buffers of 20 ms
    s.Write(b);
    ASSERT_TRUE(s.Driver->RunUntil([&] { return Position(s.H) > 0; }, SafetySeconds));
    using TClock = std::chrono::steady_clock;
    const auto end = TClock::now() + std::chrono::milliseconds(500);
    auto movedAt = TClock::now();
    TClock::duration longestStill{};
    DWORD last = Position(s.H);
    while (TClock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const DWORD p = Position(s.H);
        const auto now = TClock::now();
        ASSERT_GE(p, last) << "the position went back";
        if (p > last) {
            longestStill = std::max(longestStill, now - movedAt);
            movedAt = now;
        }
        last = p;
    }
    longestStill = std::max(longestStill, TClock::now() - movedAt);
    EXPECT_LT(longestStill, std::chrono::milliseconds(60))
        << "the position stood still for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longestStill).count() << " ms while playing";
    // Held and let go again: the position goes on from where it stood.
    ASSERT_EQ(waveOutPause(s.H), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const DWORD held = Position(s.H);
    const auto restarted = TClock::now();
    ASSERT_EQ(waveOutRestart(s.H), MMSYSERR_NOERROR);
    const DWORD resumed = Position(s.H);
    // At most what could have played since the restart, and 10 ms. Through
    // ALSA's pulse plugin the PCM's own delay can lag by its buffer after a
    // resume on a loaded machine, so the bound is the native back end's.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - restarted).count();
    const auto allowed = static_cast<DWORD>(since * 44100 / 1000000 + 441);
    if (GetParam().Name == "Pulse") {
        EXPECT_LE(resumed - held, allowed) << "the position jumped by " << resumed - held << " frames on restart";
    }
    ASSERT_TRUE(s.Driver->RunUntil([&] { return AllDone(b); }, SafetySeconds));
    for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(s.H, b[i], sizeof(WAVEHDR));
}

INSTANTIATE_TEST_SUITE_P(Real, WaveReal, ::testing::ValuesIn(RealDrivers), RealName);

// The way the player ends: the device is closed from the last buffer's
// WOM_DONE. A buffer is done only once its last frame has played, so the
// sink renders the whole stream, up to its last frame, on PulseAudio and on
// PipeWire alike.
class WaveRealEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(WaveRealEnd, ClosedFromTheLastDoneTheSinkHasRenderedTheWholeStream) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::unique_ptr<TWaveDriver> driver;
        if (GetParam() == "PipeWire")
            driver = std::make_unique<TPipeWireDriver>();
        else
            driver = std::make_unique<TPulseDriver>();
        std::string why;
        if (!driver->Select(why)) {
            GTEST_SKIP() << why;
        }
        TRecorder rec;
        TBuffers b(10, 4 * 4410);  // 1 s
        HWAVEOUT h = nullptr;
        std::atomic<int> closed{-1};  // the close's result; WOM_CLOSE comes before it
        rec.OnDone = [&](HWAVEOUT Hwo, WAVEHDR* Header) {
            if (Header != b[b.Size() - 1]) return;
            for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(Hwo, b[i], sizeof(WAVEHDR));
            closed = static_cast<int>(waveOutClose(Hwo));
        };
        const WAVEFORMATEX f = PcmFormat();
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR)
            << WaveOutLastErrorDetail();
        ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
        for (std::size_t i = 0; i < b.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
        ASSERT_TRUE(rec.WaitFor(WOM_CLOSE, 1, SafetySeconds)) << "the device was not closed from the last WOM_DONE";
        ASSERT_TRUE(driver->RunUntil([&] { return closed != -1; }, 1));
        EXPECT_EQ(closed, MMSYSERR_NOERROR);
        std::vector<BYTE> played;
        ASSERT_TRUE(driver->Played(played));
        const std::vector<BYTE> stream = b.Stream();
        std::size_t same = 0;
        while (same < played.size() && same < stream.size() && played[same] == stream[same]) ++same;
        EXPECT_TRUE(played == stream) << "the sink rendered " << played.size() / 4 << " frames of " << stream.size() / 4
                                      << "; the first " << same / 4 << " match";
    }
}

INSTANTIATE_TEST_SUITE_P(Real, WaveRealEnd, ::testing::Values("Pulse", "PipeWire"),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

// A queue written once and never refilled, as at the end of a file: the
// buffers may come back in batches, but the last one is reported at its
// end, when the sink has taken its last frame (the pipe sink takes a frame
// at most one block, 23 ms, before it plays it), not a batch later.
TEST(WaveRealEndTime, TheLastBufferOfAQueueNotRefilledIsReportedAtItsEnd) {
    TPulseDriver driver;
    std::string why;
    if (!driver.Select(why)) {
        GTEST_SKIP() << why;
    }
    using TClock = std::chrono::steady_clock;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TRecorder rec;
        TBuffers b(50, 4 * 882);  // 1 s in buffers of 20 ms
        std::atomic<TClock::rep> lastDone{0};
        rec.OnDone = [&](HWAVEOUT, WAVEHDR* Header) {
            if (Header == b[b.Size() - 1]) lastDone = TClock::now().time_since_epoch().count();
        };
        HWAVEOUT h = nullptr;
        const WAVEFORMATEX f = PcmFormat();
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR)
            << WaveOutLastErrorDetail();
        const std::size_t before = driver.Daemon.Capture().size();
        ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
        for (std::size_t i = 0; i < b.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
        ASSERT_TRUE(driver.RunUntil([&] { return AllDone(b); }, SafetySeconds));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(h, b[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        // Where the stream's last frame is in the capture, and when the sink took it.
        const std::vector<BYTE> all = driver.Daemon.Capture();
        constexpr std::size_t Frame = TPulseDaemon::Frame;
        std::size_t end = 0;
        for (std::size_t i = before - before % Frame; i + Frame <= all.size(); i += Frame)
            if (std::any_of(all.begin() + i, all.begin() + i + Frame, [](BYTE x) { return x != 0; })) end = i + Frame;
        ASSERT_GT(end, before) << "the sink took nothing of the stream";
        TClock::time_point taken{};
        for (const auto& a : driver.Daemon.Arrivals())
            if (a.End >= end) {
                taken = a.At;
                break;
            }
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
            TClock::time_point(TClock::duration(lastDone.load())) - taken);
        EXPECT_LT(late.count(), 100) << "the last buffer was reported " << late.count()
                                     << " ms after the sink took its last frame";
    }
}

// A server that stops answering (SIGSTOP): a device that plays fails within
// a few seconds, every buffer comes back done, in order, later calls fail
// and the failure says why; one whose last buffer the server already holds
// returns it within a few seconds too (counted from the server's last
// report, or failed).
TEST(WavePulseServer, AServerThatStopsAnsweringReturnsEveryBufferWithinSeconds) {
    enum class TWhen { Playing, Draining };
    for (TWhen when : {TWhen::Playing, TWhen::Draining}) {
        SCOPED_TRACE(when == TWhen::Playing ? "playing" : "draining");
        TSession s(RealDrivers[0]);
        std::string why;
        if (!s.Open(why)) {
            GTEST_SKIP() << why;
        }
        // 5 s in 50 buffers, or 150 ms, which the server takes whole.
        TBuffers b = when == TWhen::Draining ? TBuffers(3, 4 * 2205) : TBuffers(50, 4 * 4410);
        s.Write(b);
        ASSERT_TRUE(s.Driver->RunUntil([&] { return Position(s.H) >= 2205; }, SafetySeconds));
        s.Driver->Daemon.Freeze();
        struct TThaw {
            TPulseDaemon& D;
            ~TThaw() { D.Thaw(); }
        } thaw{s.Driver->Daemon};
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.Driver->RunUntil([&] { return AllDone(b); }, 10)) << "buffers still queued 10 s later";
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 6) << "the buffers came back only after " << took << " s";
        std::vector<DWORD_PTR> all;
        for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
        EXPECT_EQ(s.Rec.Done(), all);
        if (when == TWhen::Playing) {
            MMTIME t{};
            t.wType = TIME_SAMPLES;
            EXPECT_NE(waveOutGetPosition(s.H, &t, sizeof t), MMSYSERR_NOERROR);
            const std::string detail = WaveOutLastErrorDetail();
            EXPECT_NE(detail.find("pa_stream"), std::string::npos) << "the detail names no call: \"" << detail << '"';
        }
        waveOutReset(s.H);  // fails on the frozen server when the device is still alive
        for (std::size_t i = 0; i < b.Size(); ++i)
            EXPECT_EQ(waveOutUnprepareHeader(s.H, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(s.H), MMSYSERR_NOERROR);
        s.H = nullptr;
    }
}

// The server is killed while the device plays or holds (paused) and comes
// back within the reconnect window: the device goes on with no error; every
// buffer is done in order, the position never goes back, and the sink has
// the stream up to the kill, then the rest from no later than where it
// stopped (nothing lost) and no more than a second and a half earlier
// (played twice: what the old server played after its last report).
TEST(WavePulseServer, AServerBackWithinTheWindowPlaysOnFromItsLastReport) {
    enum class TWhen { Playing, Paused };
    for (TWhen when : {TWhen::Playing, TWhen::Paused}) {
        SCOPED_TRACE(when == TWhen::Playing ? "playing" : "paused");
        TSession s(RealDrivers[0]);
        std::string why;
        if (!s.Open(why)) {
            GTEST_SKIP() << why;
        }
        // 3 s, killed after 2 s: played again from the start would be too much.
        TBuffers b(30, 4 * 4410);
        s.Write(b);
        ASSERT_TRUE(s.Driver->RunUntil([&] { return Position(s.H) >= 2 * 44100; }, SafetySeconds));
        if (when == TWhen::Paused) {
            ASSERT_EQ(waveOutPause(s.H), MMSYSERR_NOERROR);
        }
        s.Driver->Daemon.Kill();
        DWORD last = 0;
        bool back = false;
        MMRESULT failed = MMSYSERR_NOERROR;
        const auto watch = [&] {
            MMTIME t{};
            t.wType = TIME_SAMPLES;
            if (const MMRESULT r = waveOutGetPosition(s.H, &t, sizeof t); r != MMSYSERR_NOERROR) failed = r;
            if (t.u.sample < last) back = true;
            last = std::max(last, t.u.sample);
        };
        s.Driver->RunUntil([&] { return watch(), false; }, 0.3);
        ASSERT_TRUE(s.Driver->Daemon.Restart(why)) << why;
        if (when == TWhen::Paused) {
            s.Driver->RunUntil([&] { return watch(), false; }, 0.2);
            ASSERT_EQ(waveOutRestart(s.H), MMSYSERR_NOERROR) << WaveOutLastErrorDetail();
        }
        ASSERT_TRUE(s.Driver->RunUntil([&] { return watch(), AllDone(b); }, SafetySeconds))
            << "buffers still queued; " << WaveOutLastErrorDetail();
        EXPECT_EQ(failed, MMSYSERR_NOERROR) << WaveOutLastErrorDetail();
        EXPECT_FALSE(back) << "the position went back";
        std::vector<DWORD_PTR> all;
        for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
        EXPECT_EQ(s.Rec.Done(), all);
        EXPECT_EQ(Position(s.H), 30u * 4410);
        for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(s.H, b[i], sizeof(WAVEHDR));
        EXPECT_EQ(waveOutClose(s.H), MMSYSERR_NOERROR);
        s.H = nullptr;

        s.Driver->Let(0.3);
        const std::vector<BYTE> stream = b.Stream();
        const std::vector<BYTE> sound = s.Driver->Daemon.Sound();
        const std::size_t before =
            static_cast<std::size_t>(std::mismatch(sound.begin(), sound.end(), stream.begin(), stream.end()).first -
                                     sound.begin()) /
            4 * 4;
        ASSERT_GE(sound.size(), before);
        const std::size_t after = sound.size() - before;
        ASSERT_LE(after, stream.size()) << "more came after the kill than the stream holds";
        const std::size_t from = stream.size() - after;
        EXPECT_TRUE(std::equal(sound.begin() + before, sound.end(), stream.begin() + from))
            << "after the kill the sink did not get the stream's rest";
        EXPECT_LE(from, before) << (before - from) / 4 << " frames lost";
        EXPECT_LE(before - std::min(before, from), std::size_t{4 * 44100 * 3 / 2})
            << (before - from) / 4 << " frames played twice";
    }
}

// The system default with a server that takes the connection and never
// answers, and an ALSA default that plays through that server: the choice
// costs about the connect deadline, not ALSA's pulse plugin's own wait.
TEST(WavePulseServer, TheDefaultOnAServerThatDoesNotAnswerGivesUpWithinTheConnectDeadline) {
    TAlsaConfig config;
    ASSERT_TRUE(config.Write(AlsaFileOverPulse));
    TPulseDaemon daemon;
    std::string why;
    if (!daemon.Start(why)) {
        GTEST_SKIP() << why;
    }
    daemon.Freeze();
    struct TThaw {
        TPulseDaemon& D;
        ~TThaw() { D.Thaw(); }
    } thaw{daemon};
    ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Auto), MMSYSERR_NOERROR);
    const auto t0 = std::chrono::steady_clock::now();
    const UINT count = waveOutGetNumDevs();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(WaveOutCurrentBackend(), TWaveOutBackend::None);
    EXPECT_LT(took, 4) << "the choice took " << took << " s";
    const std::string detail = WaveOutLastErrorDetail();
    EXPECT_NE(detail.find("snd_pcm_open(default)"), std::string::npos) << detail;
    ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Auto), MMSYSERR_NOERROR);
}

// A real-time ALSA PCM that reports running dry: the file PCM over the
// pulse plugin, which reports the server's underruns.
const char* AlsaFileOverPulseWithUnderruns = R"(pcm.!default {
    type file
    slave.pcm { type pulse handle_underrun true }
    file "@FILE@"
    format "raw"
}
)";

// The PCM runs dry while the device thread is held in a callback, which
// then pauses the device: the buffers that played before it ran dry are
// done at once, though the PCM is prepared again and held; after the
// restart the rest plays, and the file PCM has the whole stream.
TEST(WaveAlsaRun, BuffersPlayedBeforeThePcmRanDryAreDoneThoughItIsPreparedAgain) {
    TAlsaConfig config;
    ASSERT_TRUE(config.Write(AlsaFileOverPulseWithUnderruns));
    TPulseDaemon daemon;
    std::string why;
    if (!daemon.Start(why)) {
        GTEST_SKIP() << why;
    }
    TRealDriver wall("Alsa", TWaveOutBackend::Alsa);
    ASSERT_TRUE(wall.Select(why)) << why;
    // 3 x 20 ms, then 500 ms that the PCM's 100 ms buffer cannot take whole.
    TBuffers b(std::vector<std::size_t>{4 * 882, 4 * 882, 4 * 882, 4 * 22050});
    TRecorder rec;
    rec.OnDone = [&](HWAVEOUT H, WAVEHDR* Header) {
        if (Header != b[0]) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the PCM runs dry meanwhile
        EXPECT_EQ(waveOutPause(H), MMSYSERR_NOERROR);
    };
    const WAVEFORMATEX f = PcmFormat();
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR)
        << WaveOutLastErrorDetail();
    for (std::size_t i = 0; i < b.Size(); ++i) {
        ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(wall.RunUntil([&] { return rec.Count(WOM_DONE) >= 3; }, 2))
        << rec.Count(WOM_DONE) << " buffers done while paused; the first three had played";
    wall.Let(0.2);
    EXPECT_EQ(rec.Count(WOM_DONE), 3u) << "the held buffer came back while paused";
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(wall.RunUntil([&] { return AllDone(b); }, SafetySeconds));
    std::vector<DWORD_PTR> all;
    for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
    EXPECT_EQ(rec.Done(), all);
    for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(h, b[i], sizeof(WAVEHDR));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(config.FileBytes() == b.Stream())
        << "the file PCM holds " << config.FileBytes().size() << " bytes, not the stream of " << b.Stream().size();
}

#ifdef BRISKO_ALSA_CLOCK_PLUGIN
// The device is suspended while it plays (the test plugin's "suspend"
// command) and either goes on once resumed or has lost its state and must be
// prepared again. Either way a buffer is done only once the PCM has played
// its last frame, the device thread goes on, and the PCM plays the whole
// stream once: nothing it held is lost or played twice.
TEST(WaveAlsaSuspend, ASuspendedPcmPlaysTheWholeStreamAndDoneStaysExact) {
    struct TCase {
        const char* Resume;  // what the plugin's resume does
        DWORD At;            // frames played when it is suspended
    };
    // At 0.9 s of 1 s everything is in the PCM: the suspend is seen by the
    // position's look, not by a write.
    for (const TCase& c : {TCase{"continue", 4410}, TCase{"continue", 39690}, TCase{"lost", 4410}}) {
        const char* resume = c.Resume;
        SCOPED_TRACE(std::string("resume ") + resume + ", suspended at frame " + std::to_string(c.At));
        TAlsaConfig config;
        ASSERT_TRUE(config.Write(std::string("pcm_type.briskoclock { lib \"") + BRISKO_ALSA_CLOCK_PLUGIN +
                                 "\" }\npcm.!default { type briskoclock file \"@FILE@\" control \"@FILE@.control\" "
                                 "resume \"" +
                                 resume + "\" }\n"));
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Alsa), MMSYSERR_NOERROR);
        TBuffers b(10, 4 * 4410);  // 1 s
        std::mutex lock;
        std::vector<std::string> early;  // buffers done before the PCM played their end
        TRecorder rec;
        rec.OnDone = [&](HWAVEOUT, WAVEHDR* Header) {
            const std::size_t k = static_cast<std::size_t>(Header - b[0]);
            const std::size_t end = (k + 1) * 4 * 4410;
            std::error_code e;
            const auto played = std::filesystem::file_size(config.File(), e);
            if (!e && played < end) {
                std::lock_guard<std::mutex> g(lock);
                early.push_back("buffer " + std::to_string(k) + " done at " + std::to_string(played / 4) +
                                " frames played of " + std::to_string(end / 4));
            }
        };
        const WAVEFORMATEX f = PcmFormat();
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR)
            << WaveOutLastErrorDetail();
        for (std::size_t i = 0; i < b.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        TRealDriver wall("Alsa", TWaveOutBackend::Alsa);
        ASSERT_TRUE(wall.RunUntil([&] { return Position(h) >= c.At; }, SafetySeconds));
        std::ofstream(config.File() + ".control") << "suspend\n";
        ASSERT_TRUE(wall.RunUntil([&] { return AllDone(b); }, SafetySeconds)) << WaveOutLastErrorDetail();
        std::vector<DWORD_PTR> all;
        for (std::size_t i = 0; i < b.Size(); ++i) all.push_back(reinterpret_cast<DWORD_PTR>(b[i]));
        EXPECT_EQ(rec.Done(), all);
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_TRUE(early.empty()) << early.front() << "; " << WaveOutLastErrorDetail();
        }
        for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(h, b[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        const std::vector<BYTE> played = config.FileBytes();
        EXPECT_TRUE(played == b.Stream())
            << "the PCM played " << played.size() / 4 << " frames of " << b.Stream().size() / 4;
    }
    ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Auto), MMSYSERR_NOERROR);
}
#endif

// A back end's failure keeps the failing call and the library's own words
// (WaveOutLastErrorDetail); the result codes and their fixed texts stay.
TEST(WaveErrorDetail, AFailedOpenSaysWhichCallFailedAndWhy) {
    struct TCase {
        const char* Name;
        TWaveOutBackend Backend;
        const char* Alsa;     // the ALSA configuration, or null
        const char* Call;     // the detail's start
        const char* Library;  // the library's text (snd_strerror, pa_strerror) that follows
    };
    const TCase cases[] = {
        {"no PCM of that card", TWaveOutBackend::Alsa, "pcm.!default { type hw card 97 }\n",
         "snd_pcm_open(default): ", "Invalid argument"},
        {"no server at the socket", TWaveOutBackend::PulseAudio, nullptr, "pa_context_connect: ", "Connection refused"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAlsaConfig config;
        if (c.Alsa) {
            ASSERT_TRUE(config.Write(c.Alsa));
        }
        const std::string dir = std::filesystem::temp_directory_path() / "brisko-no-server";
        const std::optional<std::string> saved =
            std::getenv("PULSE_SERVER") ? std::optional<std::string>(std::getenv("PULSE_SERVER")) : std::nullopt;
        setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
        ASSERT_EQ(WaveOutUseBackend(c.Backend), MMSYSERR_NOERROR);
        const WAVEFORMATEX f = PcmFormat();
        HWAVEOUT h = nullptr;
        const MMRESULT r = c.Backend == TWaveOutBackend::Alsa
                               ? waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL)
                               : (waveOutGetNumDevs() == 0 ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR);
        const std::string detail = WaveOutLastErrorDetail();
        if (saved)
            setenv("PULSE_SERVER", saved->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        EXPECT_NE(r, MMSYSERR_NOERROR);
        EXPECT_EQ(detail, std::string(c.Call) + c.Library);
        char text[MAXERRORLENGTH];
        ASSERT_EQ(waveOutGetErrorTextA(MMSYSERR_NODRIVER, text, sizeof text), MMSYSERR_NOERROR);
        EXPECT_STREQ(text, "No device driver is present.") << "the fixed text changed";
    }
    ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Auto), MMSYSERR_NOERROR);
}

// The ALSA file PCM receives exactly the bytes written, in each format.
TEST(WaveAlsaFile, TheFilePcmReceivesExactlyTheBytesWritten) {
    struct TCase {
        const char* Name;
        WAVEFORMATEX Format;
        std::vector<std::size_t> Sizes;
    };
    const TCase cases[] = {
        {"16-bit stereo 44.1 kHz", PcmFormat(), {4 * 1000, 4, 4 * 3000}},
        {"8-bit mono 22.05 kHz", PcmFormat(1, 22050, 8), {777, 1, 5000}},
        {"24-bit stereo 48 kHz, a frame split across buffers", PcmFormat(2, 48000, 24), {6 * 100 + 2, 4, 6 * 900}},
        {"float stereo 48 kHz", PcmFormat(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT), {8 * 2000, 8 * 10}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAlsaConfig config;
        ASSERT_TRUE(config.Write(AlsaFileOverNull));
        ASSERT_EQ(WaveOutUseBackend(TWaveOutBackend::Alsa), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.Format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
        TRecorder rec;
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &c.Format, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        TBuffers b(c.Sizes);
        for (std::size_t i = 0; i < b.Size(); ++i) {
            ASSERT_EQ(waveOutPrepareHeader(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(h, b[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        TRealDriver wall("Alsa", TWaveOutBackend::Alsa);
        ASSERT_TRUE(wall.RunUntil([&] { return AllDone(b); }, SafetySeconds));
        EXPECT_EQ(rec.Done().size(), b.Size());
        for (std::size_t i = 0; i < b.Size(); ++i) waveOutUnprepareHeader(h, b[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        std::vector<BYTE> expected = b.Stream();
        expected.resize(expected.size() - expected.size() % c.Format.nBlockAlign);
        const std::vector<BYTE> got = config.FileBytes();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the file's bytes differ from those written";
    }
}

}  // namespace
