/*
 * Checks free helper functions: integer limits, filling and moving bytes, zeroed allocation,
 * copies of wave formats, timed waiting, file size and disk space. Most tests call a helper with
 * ordinary and edge arguments and compare the result directly. The waiting tests share a fixture
 * that owns a window whose handler counts messages, which shows whether a wait dispatched
 * anything. The file tests work in a temporary directory that is removed when the test ends.
 */
#include "chain/MMUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/framework/Forms.h"
#include "platform/framework/Messages.h"
#include "platform/framework/SysUtils.h"
#include "platform/kernel/ThreadId.h"

TEST(IntegerRoutines, MinMaxLimitInRange) {
    EXPECT_EQ(Min(3, -4), -4);
    EXPECT_EQ(Max(3, -4), 3);
    EXPECT_EQ(Limit(5, 0, 10), 5);
    EXPECT_EQ(Limit(-3, 0, 10), 0);
    EXPECT_EQ(Limit(12, 0, 10), 10);
    // With crossed bounds the lower one decides first: 10 is not below 9, so it is then cut to 4,
    // while 7 and 2 are below 9 and give 9.
    EXPECT_EQ(Limit(10, 9, 4), 4) << "Lo > Hi and A >= Lo gives Hi";
    EXPECT_EQ(Limit(7, 9, 4), 9);
    EXPECT_EQ(Limit(2, 9, 4), 9);
    EXPECT_TRUE(InRange(10, 0, 10));
    EXPECT_TRUE(InRange(0, 0, 10));
    EXPECT_FALSE(InRange(11, 0, 10));
    EXPECT_FALSE(InRange(-1, 0, 10));
}

TEST(MemoryRoutines, FillAndMoveDoNothingForCountsBelowOne) {
    std::array<std::uint8_t, 4> a{1, 2, 3, 4};
    // Counts are signed, so a negative one must not turn into a huge unsigned length.
    for (std::int64_t n : {0, -1, -100}) {
        FillBytes(a.data(), n, 0xFF);
        MoveBytes(a.data(), a.data() + 1, n);
    }
    EXPECT_EQ(a, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    FillBytes(a.data() + 1, 2, 0xAA);
    EXPECT_EQ(a, (std::array<std::uint8_t, 4>{1, 0xAA, 0xAA, 4}));
}

TEST(MemoryRoutines, MoveBytesHandlesOverlapBothWays) {
    std::array<std::uint8_t, 6> up{1, 2, 3, 4, 5, 6};
    MoveBytes(up.data(), up.data() + 1, 5);  // destination one byte above the source
    // A simple forward copy would read bytes it had just overwritten and give six ones.
    EXPECT_EQ(up, (std::array<std::uint8_t, 6>{1, 1, 2, 3, 4, 5}));
    std::array<std::uint8_t, 6> down{1, 2, 3, 4, 5, 6};
    // Here the destination lies below the source, where a copy running backwards would give six
    // sixes.
    MoveBytes(down.data() + 1, down.data(), 5);
    EXPECT_EQ(down, (std::array<std::uint8_t, 6>{2, 3, 4, 5, 6, 6}));
}

TEST(MemoryRoutines, AllocZeroedGivesZerosAndFreeAndClearClearsTheVariable) {
    auto* p = static_cast<std::uint8_t*>(AllocZeroed(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
    // The pointer is taken by reference, which is how the caller's own variable becomes null.
    FreeAndClear(p);
    EXPECT_EQ(p, nullptr);
    FreeAndClear(p);  // none: nothing happens
    EXPECT_EQ(p, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Compilers report the address sanitizer either by a predefined macro or through __has_feature.
// The latter needs its own nested #if, because a preprocessor without it could not parse the call.
#define BRISKO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRISKO_ASAN 1
#endif
#endif

TEST(MemoryRoutines, AFailedAllocationRaisesOutOfMemory) {
#ifdef BRISKO_ASAN
    GTEST_SKIP() << "the address sanitizer stops the process on an impossible allocation";
#else
    // Half the range of size_t is more than an allocator can supply, so the failure does not
    // depend on how much memory the machine has.
    EXPECT_THROW(AllocZeroed(static_cast<std::size_t>(-1) / 2), EOutOfMemory);
#endif
}

TEST(WaveFormatRecords, SizesAndCopies) {
    WAVEFORMATEX none{};
    EXPECT_EQ(WaveFormatSize(nullptr), 0u);
    EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);

    WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 22};
    EXPECT_EQ(WaveFormatSize(&pcm), 18u) << "PCM is 18 bytes whatever cbSize says";
    WAVEFORMATEX* copy = CopyWaveFormat(&pcm);
    ASSERT_NE(copy, nullptr);
    // The copy sets cbSize to 0 although the original says 22. The comparison below therefore
    // stops at 16 bytes, just before that field.
    EXPECT_EQ(copy->cbSize, 0);
    EXPECT_EQ(copy->nSamplesPerSec, 44100u);
    EXPECT_EQ(std::memcmp(copy, &pcm, 16), 0);
    FreeAndClear(copy);

    // A non-PCM format with two extra bytes is copied as it is: 20 bytes.
    struct {
        // Packed so that the extra bytes follow the 18-byte header directly: 18 + 2 gives the 20
        // bytes checked below.
        WAVEFORMATEX f;
        std::uint8_t extra[2];
    } __attribute__((packed)) ima{{0x0011, 1, 8000, 4055, 256, 4, 2}, {0xF9, 0x01}};
    EXPECT_EQ(WaveFormatSize(&ima.f), 20u);
    auto* c2 = reinterpret_cast<std::uint8_t*>(CopyWaveFormat(&ima.f));
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(std::memcmp(c2, &ima, 20), 0);
    FreeAndClear(c2);
    (void)none;
}

namespace {
// Drains the queue before the window is created and again after it is gone, so messages left by
// one test cannot disturb the next.
class WaitTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application->Initialize();
        Drain();
        Wnd = AllocateHWnd([this](TMessage&) { ++Handled; });
    }
    void TearDown() override {
        DeallocateHWnd(Wnd);
        Drain();
    }
    static void Drain() {
        TMsg m;
        // The null window matches any message of this thread, and PM_REMOVE discards it without
        // dispatching, so the loop needs no body.
        while (PeekMessage(m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Wnd = nullptr;
    int Handled = 0;
};
}  // namespace

TEST_F(WaitTimeTest, ZeroOrNegativeReturnsAtOnceWithoutProcessing) {
    PostMessage(Wnd, WM_USER, 0, 0);
    WaitTime(0, true);
    WaitTime(-5, true);
    WaitTime(-5, false);
    EXPECT_EQ(Handled, 0);
    TMsg m;
    EXPECT_TRUE(PeekMessage(m, Wnd, 0, 0, PM_NOREMOVE)) << "the message still waits";
}

TEST_F(WaitTimeTest, PumpingProcessesTheApplicationsMessagesWhileItWaits) {
    PostMessage(Wnd, WM_USER, 0, 0);
    PostMessage(Wnd, WM_USER, 0, 0);
    WaitTime(5, true);
    EXPECT_EQ(Handled, 2);
}

TEST_F(WaitTimeTest, MessagesAlreadySeenInTheQueueAreHandledToo) {
    PostMessage(Wnd, WM_USER, 0, 0);
    TMsg m;
    // Peeking marks the message as seen. A wait that wakes only for new input would then sleep on,
    // so WaitTime has to look at the queue as well.
    ASSERT_TRUE(PeekMessage(m, Wnd, 0, 0, PM_NOREMOVE));
    WaitTime(20, true);
    EXPECT_EQ(Handled, 1);
}

TEST_F(WaitTimeTest, WithoutPumpingMessagesStayQueued) {
    PostMessage(Wnd, WM_USER, 0, 0);
    WaitTime(1, false);
    EXPECT_EQ(Handled, 0);
}

TEST(WaitTimeShutdown, ReturnsAfterInputOnceTheApplicationIsBeingDestroyed) {
    // The threadsafe style runs the binary afresh for the child instead of only forking. The
    // separate process also keeps the effects of DoneApplication away from other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DoneApplication();
            PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
            WaitTime(10 * 60 * 1000, true);  // would wait ten minutes
            std::fputs("returned\n", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "returned");
}

namespace {
struct TempDir {
    std::string Path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/brisko-mmutils-XXXXXX";
        Path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string Write(const std::string& Name, std::size_t Bytes) const {
        std::string p = Path + "/" + Name;
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before its path is returned.
        std::ofstream(p, std::ios::binary) << std::string(Bytes, 'x');
        return p;
    }
};
}  // namespace

TEST(FileSizeOf, GivesTheSizeOrMinusOne) {
    TempDir d;
    std::string f = d.Write("a.wav", 1234);
    d.Write("empty.wav", 0);
    EXPECT_EQ(FileSizeOf(f), 1234);
    EXPECT_EQ(FileSizeOf(d.Path + "/empty.wav"), 0);
    EXPECT_EQ(FileSizeOf(d.Path + "/missing.wav"), -1);
    EXPECT_EQ(FileSizeOf(""), -1);
    EXPECT_EQ(FileSizeOf(d.Path + "/a.w?v"), 1234) << "the first entry matching a pattern";
    EXPECT_EQ(FileSizeOf(d.Path + "/*.mp3"), -1);
    // The directory sub does not exist, so the file system would refuse this path; it works only
    // if the dots are resolved as text beforehand.
    EXPECT_EQ(FileSizeOf(d.Path + "/./sub/../a.wav"), 1234) << "the name is expanded first";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.Path.c_str()), 0);
    EXPECT_EQ(FileSizeOf("a.wav"), 1234) << "a relative name";
    // The working directory belongs to the whole process, so it is restored before the temporary
    // directory is removed.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(HasDiskSpace, ComparesTheVolumesFreeSpace) {
    TempDir d;
    EXPECT_TRUE(HasDiskSpace(d.Path, 1));
    EXPECT_TRUE(HasDiskSpace(d.Path + "/not-yet-recorded.wav", 1024)) << "a file about to be created";
    EXPECT_FALSE(HasDiskSpace(d.Path, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(HasDiskSpace("", 1)) << "a failed query gives false";
}
