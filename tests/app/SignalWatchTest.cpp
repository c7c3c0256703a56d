// The termination signal watch, each case in a child process: which signals
// it reports, that no other signal ends it, and how the process then ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/SignalWatch.h"

namespace {

std::atomic<int> GSeen{0};
std::atomic<int> GUserSignals{0};

void CountUserSignal(int) { ++GUserSignals; }

// Waits at most Ms for the watch to report a signal.
bool SeenWithin(int Ms) {
    for (int i = 0; i < Ms / 5; ++i) {
        if (GSeen.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return GSeen.load() != 0;
}

// Reports Signal to itself; a process that goes on to exit normally ends by
// the signal instead (3: the watch reported nothing, 4: a wrong signal).
[[noreturn]] void ReportedThenExit(int Signal) {
    BlockTerminationSignals();
    TSignalWatch watch([](int S) { GSeen = S; }, 60000);
    kill(getpid(), Signal);
    if (!SeenWithin(2000)) std::_Exit(3);
    if (GSeen.load() != Signal || TSignalWatch::Received() != Signal) std::_Exit(4);
    std::exit(0);
}

}  // namespace

TEST(SignalWatchDeathTest, EachTerminationSignalIsReportedAndEndsTheProcessByIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(ReportedThenExit(sig), ::testing::KilledBySignal(sig), "");
    }
}

// SIGUSR1 and SIGUSR2 belong to the program (here: a handler counts them);
// after any number of them SIGINT is still reported.
TEST(SignalWatchDeathTest, UserSignalsDoNotDisarmTheWatch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        signal(SIGUSR1, CountUserSignal);
        signal(SIGUSR2, CountUserSignal);
        BlockTerminationSignals();
        TSignalWatch watch([](int S) { GSeen = S; }, 60000);
        for (int i = 0; i < 3; ++i) {
            kill(getpid(), SIGUSR2);
            kill(getpid(), SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGINT);
        if (!SeenWithin(2000)) std::_Exit(3);
        std::_Exit(GSeen.load() == SIGINT && GUserSignals.load() > 0 ? 0 : 4);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A process that does not end by itself after the signal is ended by it once
// the grace time has passed; a second signal ends it at once, by the first.
TEST(SignalWatchDeathTest, AProcessThatDoesNotEndIsEndedByTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto stuck = [] {
        BlockTerminationSignals();
        TSignalWatch watch([](int S) { GSeen = S; }, 100);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(3);
    };
    EXPECT_EXIT(stuck(), ::testing::KilledBySignal(SIGTERM), "");
    auto twice = [] {
        BlockTerminationSignals();
        TSignalWatch watch([](int S) { GSeen = S; }, 60000);
        kill(getpid(), SIGINT);
        if (!SeenWithin(2000)) std::_Exit(3);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(4);
    };
    EXPECT_EXIT(twice(), ::testing::KilledBySignal(SIGINT), "");
}

// A signal ignored when the program started (nohup) stays ignored.
TEST(SignalWatchDeathTest, AHangupIgnoredAtStartStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        signal(SIGHUP, SIG_IGN);
        BlockTerminationSignals();
        TSignalWatch watch([](int S) { GSeen = S; }, 100);
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(GSeen.load() == 0 && TSignalWatch::Received() == 0 ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A watch that ends before any signal leaves the process to end normally.
TEST(SignalWatchDeathTest, AWatchEndedWithoutASignalChangesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [] {
        BlockTerminationSignals();
        {
            TSignalWatch watch([](int S) { GSeen = S; });
        }
        std::exit(5);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(5), "");
}
