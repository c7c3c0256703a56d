// Decoding of the bytes a terminal sends for single keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/TerminalKeys.h"

namespace {

// What one call delivered: the keys in order, and how many bytes were consumed. Bytes past Used
// belong to an unfinished sequence and must be offered again.
struct TDecoded {
    std::vector<int> Keys;
    std::size_t Used;
};

// Final says that no more bytes will follow, so an unfinished sequence at the end is consumed
// instead of being held back.
TDecoded Decode(const std::string& Bytes, bool Final) {
    TDecoded d;
    d.Used = DecodeKeys(reinterpret_cast<const unsigned char*>(Bytes.data()), Bytes.size(), Final,
                        [&](int K) { d.Keys.push_back(K); });
    return d;
}

TEST(TerminalKeys, BytesBecomeKeysInTheOrderTyped) {
    struct Case {
        const char* Name;
        // In these literals a \x escape swallows every hex digit after it, so the character that
        // follows must not be one of 0-9 or a-f; split the literal where a case needs that.
        std::string Bytes;
        std::vector<int> Keys;
    } cases[] = {
        {"printable keys", " p90-+nbq", {' ', 'p', '9', '0', '-', '+', 'n', 'b', 'q'}},
        {"cursor keys (CSI)", "\x1b[A\x1b[B\x1b[C\x1b[D", {KeyUp, KeyDown, KeyRight, KeyLeft}},
        {"cursor keys (SS3, application mode)", "\x1bOA\x1bOD", {KeyUp, KeyLeft}},
        {"a cursor key with a modifier", "\x1b[1;5C", {KeyRight}},
        {"other sequences are dropped", "\x1b[3~x\x1b[15~", {'x'}},
        {"control bytes are dropped", "\r\n\x7f\x01y", {'y'}},
        {"an ESC before a plain key drops only the ESC", "\x1bq", {'q'}},
        {"keys around a sequence", "p\x1b[Cp", {'p', KeyRight, 'p'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded d = Decode(c.Bytes, false);
        EXPECT_EQ(d.Keys, c.Keys);
        // Dropped bytes count as used too. Final is false here, so this also shows that no case
        // leaves a sequence pending at its end.
        EXPECT_EQ(d.Used, c.Bytes.size());
    }
}

TEST(TerminalKeys, ASequenceSplitAcrossReadsIsHeldUntilItsEnd) {
    const std::string whole = "\x1b[1;5D";
    // Cuts the 6-byte sequence after 1 to 5 bytes. With split 3 the head is ESC [ 1: "n" is
    // delivered, 1 of 4 bytes is used, and the 3 bytes of the head remain.
    for (std::size_t split = 1; split < whole.size(); ++split) {
        SCOPED_TRACE(split);
        const std::string head = whole.substr(0, split);
        const TDecoded first = Decode("n" + head, false);
        EXPECT_EQ(first.Keys, std::vector<int>{'n'});
        EXPECT_EQ(first.Used, 1u) << "the unfinished sequence stays for the next read";
        // Stands for the next read, where the held head and the newly arrived tail lie together in
        // the buffer.
        const TDecoded rest = Decode(whole, false);
        EXPECT_EQ(rest.Keys, std::vector<int>{KeyLeft});
        const TDecoded timedOut = Decode(head, true);
        EXPECT_TRUE(timedOut.Keys.empty()) << "a sequence that never ends is dropped";
        EXPECT_EQ(timedOut.Used, head.size());
    }
}

}  // namespace

// ---- on a real terminal: a pseudo-terminal that a child process takes as
// its controlling terminal ----------------------------------------------------------------

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// Gives each test a fresh pseudo-terminal. The parent keeps the master open and looks at the modes
// from outside, while the code under test runs in a forked child on the slave side.
class TerminalKeysOnAPty : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process
        // itself.
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(grantpt(Master), 0);
        ASSERT_EQ(unlockpt(Master), 0);
        Slave = ptsname(Master);
    }
    void TearDown() override { ::close(Master); }

    // Runs Body in a child whose controlling terminal and standard input
    // are the pty; the child's exit status.
    template <class F>
    int InChild(F Body) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
            // the new session has to come first.
            setsid();
            const int fd = ::open(Slave.c_str(), O_RDWR);
            // Exit codes from 90 up tell which step failed in the child, where a gtest failure
            // would not reach the parent. _exit also keeps the child from running the parent's
            // exit handlers.
            if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0 || dup2(fd, STDIN_FILENO) < 0) _exit(90);
            Body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // This is the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like.
        return status;
    }
    // The modes belong to the terminal, not to a descriptor, so a fresh open in the parent sees
    // what the child left behind.
    tcflag_t LocalModes() const {
        const int fd = ::open(Slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        ::close(fd);
        return t.c_lflag;
    }

    int Master = -1;
    std::string Slave;
};

bool Raw() {
    termios t{};
    // Raw means that both line editing and echo are off; a failed query counts as not raw.
    return tcgetattr(STDIN_FILENO, &t) == 0 && !(t.c_lflag & (ICANON | ECHO));
}

TEST_F(TerminalKeysOnAPty, KeysTypedArriveDecodedAndTheModesComeBackAtTheEnd) {
    const tcflag_t before = LocalModes();
    ASSERT_TRUE(before & ICANON);
    // The child reports the keys it got through its exit code.
    const int status = InChild([this] {
        std::atomic<int> got{0};
        std::atomic<int> keys[2] = {0, 0};
        auto k = TTerminalKeys::Open(false, [&](int Key) {
            // fetch_add hands each key its own slot; keys after the second are counted but not
            // stored.
            const int n = got.fetch_add(1);
            if (n < 2) keys[n] = Key;
        });
        if (!k || !Raw()) _exit(91);
        // The child inherited the master through fork; what is written there arrives on the slave
        // as typed input, here "p" and the cursor-right sequence.
        if (::write(Master, "p\x1b[C", 4) != 4) _exit(92);
        for (int i = 0; i < 200 && got.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (keys[0] != 'p' || keys[1] != KeyRight) _exit(93);
        // Destroyed explicitly, since the modes are checked next and _exit would not run the
        // destructor.
        k.reset();
        if (Raw()) _exit(94);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(LocalModes(), before);
}

TEST_F(TerminalKeysOnAPty, TheModesComeBackOnTheWaysOutThatRunNoDestructor) {
    const tcflag_t before = LocalModes();
    struct Case {
        const char* Name;
        int Signal;  // how the child ends
    } cases[] = {{"an uncaught exception", SIGABRT}, {"the signal path (RestoreTerminalModes, then _exit)", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int status = InChild([&c] {
            // A static object is destroyed only by a normal exit. Neither an abort nor _exit gets
            // that far, so the modes must come back by another way.
            static std::unique_ptr<TTerminalKeys> k = TTerminalKeys::Open(false, nullptr);
            if (!k || !Raw()) _exit(91);
            // Escapes a thread: nothing catches it.
            if (c.Signal == SIGABRT) std::thread([] { throw std::runtime_error("not caught"); }).join();
            RestoreTerminalModes();
            _exit(Raw() ? 94 : 0);
        });
        if (c.Signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << "status " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // After an abort the child can report nothing itself, so this look from the parent is the
        // real check.
        EXPECT_EQ(LocalModes(), before);
    }
}

TEST_F(TerminalKeysOnAPty, ABackgroundProcessLeavesTheTerminalAlone) {
    const tcflag_t before = LocalModes();
    const int status = InChild([] {
        // Another process group is the terminal's foreground.
        setpgid(0, 0);
        const pid_t other = fork();
        if (other == 0) {
            setpgid(0, 0);
            pause();
            _exit(0);
        }
        // Set by both processes, so that the group exists before tcsetpgrp whichever of them runs
        // first.
        setpgid(other, other);
        // A background process that changes terminal modes is normally stopped by SIGTTOU, which
        // would leave the parent waiting. With the signal ignored such a change would go through
        // and show in the final comparison.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, other);
        auto k = TTerminalKeys::Open(false, nullptr);
        // The helper sleeps in pause() and is ended and reaped before the child reports its
        // result; 95 means that Open took the terminal although it was in the background.
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        _exit(k ? 95 : 0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(LocalModes(), before);
}

}  // namespace
