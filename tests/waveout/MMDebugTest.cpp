// The trace channel and the wrap line of the completion handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "WaveOutTestSupport.h"
#include "platform/trace/TraceChannel.h"
#include "waveout/MMDebug.h"

namespace {

// A private runtime directory with a viewer that records what it receives.
class TraceFixture {
public:
    // Points XDG_RUNTIME_DIR at a fresh directory for the life of the object, so a test neither
    // reaches nor disturbs a viewer in the real runtime directory.
    TraceFixture() {
        char tmpl[] = "/tmp/brisko-trace.XXXXXX";
        FDir = ::mkdtemp(tmpl);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Kept apart from the value, because a variable that was unset must be unset again, not
        // set to an empty string.
        FHadOld = old != nullptr;
        // Copied before setenv below, which may invalidate the pointer getenv returned.
        if (old) FOld = old;
        ::setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
    }
    ~TraceFixture() {
        // The viewer must go first. Its callback uses FLock and FFragments, which are declared
        // after FViewer and so would be destroyed before it.
        FViewer.reset();
        if (FHadOld)
            ::setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(FDir);
    }

    // The path comes from the environment at the time of the call, so the viewer listens inside
    // the directory the constructor made.
    void StartViewer() {
        FViewer = std::make_unique<TTraceViewer>(TraceViewerPath(), [this](const std::string& F) {
            std::lock_guard<std::mutex> g(FLock);
            FFragments.push_back(F);
        });
        ASSERT_TRUE(FViewer->Listening());
    }
    // Returns a copy taken under the lock, so the caller can compare it while the callback goes on
    // appending.
    std::vector<std::string> Fragments() {
        std::lock_guard<std::mutex> g(FLock);
        return FFragments;
    }
    const std::string& Dir() const { return FDir; }

private:
    std::string FDir;
    std::string FOld;
    bool FHadOld = false;
    std::unique_ptr<TTraceViewer> FViewer;
    std::mutex FLock;
    std::vector<std::string> FFragments;
};

TEST(MMDebug, TheViewerLivesInTheRuntimeDirectory) {
    TraceFixture t;
    EXPECT_EQ(TraceViewerPath(), t.Dir() + "/TDebugForm");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Without the variable there is no path at all, and a delivery reports false. The fixture's
    // destructor puts the old value back.
    EXPECT_EQ(TraceViewerPath(), "");
    EXPECT_FALSE(DeliverTraceFragment("nowhere"));
}

TEST(MMDebug, WithoutAViewerNothingIsSentAndNothingFails) {
    TraceFixture t;
    EXPECT_FALSE(DeliverTraceFragment("nobody listens"));
    TraceLine(0, "nobody listens");
    TraceHex(0, 1);
}

TEST(MMDebug, FragmentsArriveAsTracedInOrder) {
    TraceFixture t;
    t.StartViewer();
    TraceText(0, "abc");
    TraceLine(0, "line");
    TraceHex(0, 255);
    TraceHex(0, 0xDEADBEEF);
    TraceText(1, "above the threshold");
    TraceLine(-5, "");
    // The last argument asks for the line end: true yields "end\r\n", while SendTrace with false
    // sends "direct" as it is. SendTrace takes no level.
    Trace(0, "end", true);
    SendTrace("direct", false);
    EXPECT_EQ(t.Fragments(),
              (std::vector<std::string>{"abc", "line\r\n", "000000FF", "DEADBEEF", "\r\n", "end\r\n", "direct"}));
}

// A text goes out when its level is at most the threshold, 0: every entry
// point filters alike, and a filtered text leaves no trace at all.
TEST(MMDebug, OnlyLevelsUpToTheThresholdAreSent) {
    TraceFixture t;
    t.StartViewer();
    // Both ends of the 32-bit range and the values around 0. The minimum is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::int32_t levels[] = {-2147483647 - 1, -1, 0, 1, 2, 2147483647};
    std::vector<std::string> expected;
    for (std::int32_t level : levels) {
        const std::string n = std::to_string(level);
        TraceText(level, "text " + n);
        TraceLine(level, "line " + n);
        TraceHex(level, static_cast<std::uint32_t>(level));
        Trace(level, "trace " + n, true);
        if (level <= 0) {
            // Eight digits and the terminating null; level -1 gives FFFFFFFF.
            char hex[9];
            std::snprintf(hex, sizeof hex, "%.8X", static_cast<unsigned>(level));
            expected.insert(expected.end(), {"text " + n, "line " + n + "\r\n", hex, "trace " + n + "\r\n"});
        }
    }
    EXPECT_EQ(t.Fragments(), expected);
}

TEST(MMDebug, LongFragmentsAreCutTo255CharactersAfterTheLineEnd) {
    TraceFixture t;
    t.StartViewer();
    const std::string text300(300, 'x');
    const std::string text254(254, 'y');
    TraceText(0, text300);
    TraceLine(0, text300);
    // 254 characters and "\r\n" make 256, so the cut at 255 drops only the "\n".
    TraceLine(0, text254);
    const std::vector<std::string> got = t.Fragments();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::string(255, 'x'));
    EXPECT_EQ(got[1], std::string(255, 'x'));
    EXPECT_EQ(got[2], text254 + "\r");
}

TEST(MMDebug, ABinaryFragmentTravelsUnchanged) {
    TraceFixture t;
    t.StartViewer();
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // end.
    const std::string bytes("a\0b\xff", 4);
    EXPECT_TRUE(DeliverTraceFragment(bytes));
    EXPECT_EQ(t.Fragments(), std::vector<std::string>{bytes});
}

// The device counter wraps while playing: the next completion traces one
// line in five fragments, and the play position goes on (one sample short).
using WaveOutWrap = WaveOutFixture;

TEST_F(WaveOutWrap, ACounterWrapIsTracedAndThePositionContinues) {
    TraceFixture t;
    t.StartViewer();
    TVirtualWaveSetup setup;
    // The counter starts at 4294966295. After 512 samples it is 4294966807, printed signed as
    // -489; after 1024 it has wrapped to 23.
    const std::uint32_t start = 0xFFFFFFFFu - 1000;
    setup.PositionStart = start;
    MakeChain(setup);
    Out->SetTimeFormat(tfSample);
    Source->Data = Pattern(2048 * 6);
    std::vector<std::int32_t> positions;
    OnReady = [&](PWaveHdr) {};
    Out->Start();
    for (int i = 0; i < 3; ++i) {
        VirtualWaveAdvance(512);
        // Runs the completion handler for this step before the position is sampled.
        Pump();
        positions.push_back(Out->GetPlayPosition());
    }
    const std::uint32_t last = start + 512;
    const std::uint32_t cur = start + 1024;
    EXPECT_EQ(t.Fragments(),
              (std::vector<std::string>{
                  "Wrapped, LastPos: " + std::to_string(static_cast<std::int32_t>(last)) + " (", Hex8(last),
                  "), CurPos: " + std::to_string(static_cast<std::int32_t>(cur)) + " (", Hex8(cur), ")\r\n"}));
    ASSERT_EQ(positions.size(), 3u);
    // The step across the wrap. Unsigned subtraction keeps the difference right even if the
    // position itself passes the signed limit.
    EXPECT_EQ(static_cast<std::uint32_t>(positions[1]) - static_cast<std::uint32_t>(positions[0]), 511u);
    EXPECT_EQ(static_cast<std::uint32_t>(positions[2]) - static_cast<std::uint32_t>(positions[1]), 512u);
    ASSERT_TRUE(PlayToStop());
    EXPECT_EQ(Played(), Source->Data);
    // Playing on to the end adds no fragment: one wrap is traced once.
    EXPECT_EQ(t.Fragments().size(), 5u);
}

}  // namespace
