// The signal thread, in child processes: each termination signal reaches
// its handler on the thread, the wait the handler asks for ends in a call
// with 0, and a signal of another kind reaches its own handler only.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/kernel/Signals.h"

namespace {

std::atomic<int> GSignal{0};
std::atomic<int> GTimeouts{0};
std::atomic<int> GUser{0};

void CountUser(int) { ++GUser; }

// Waits at most 2 s for Done.
template <class F>
bool Within(F Done) {
    for (int i = 0; i < 400 && !Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Done();
}

// 0 when Signal reached the handler and, once the 50 ms it asked for had
// passed, a call with 0 followed (and no more); else 3.
[[noreturn]] void Handled(int Signal) {
    signal(SIGUSR1, CountUser);
    BlockTerminationSignals();
    TSignalThread thread([](int S) {
        if (S == 0) {
            ++GTimeouts;
            return -1;
        }
        GSignal = S;
        return 50;
    });
    kill(getpid(), SIGUSR1);
    kill(getpid(), Signal);
    const bool ok = Within([] { return GTimeouts.load() > 0; }) && GSignal.load() == Signal && GUser.load() == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::_Exit(ok && GTimeouts.load() == 1 ? 0 : 3);
}

}  // namespace

TEST(SignalsDeathTest, ATerminationSignalReachesTheHandlerThenTheWaitItAskedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(Handled(sig), ::testing::ExitedWithCode(0), "");
    }
}
