/*
 * Blocks the termination signals and collects them with sigwait on a thread of its own, which
 * passes each number to the callback. The mask and the wait use the same signal set. Destruction
 * sends that thread the wake signal, which ends its loop, and then joins it.
 */
#include "platform/kernel/SignalWatch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// SIGUSR2 only wakes the watch thread when the watch is destroyed.
constexpr int WakeSignal = SIGUSR2;

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, WakeSignal);
    return set;
}
}  // namespace

void BlockTerminationSignals() {
    sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReraiseSignal(int Signal) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(Signal, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, Signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(Signal);
    // Reached only when raise returns, as for a signal ignored by default.
    _exit(128 + Signal);
}

TSignalWatch::TSignalWatch(std::function<void(int)> OnSignal) : FOnSignal(std::move(OnSignal)) {
    // The watch thread inherits the mask: the signals must be blocked there.
    BlockTerminationSignals();
    FThread = std::thread([this] {
        sigset_t set = WatchedSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == WakeSignal) return;
            if (FOnSignal) FOnSignal(sig);
        }
    });
}

TSignalWatch::~TSignalWatch() {
    // The signal is blocked in that thread, so it stays pending if sent before sigwait begins.
    pthread_kill(FThread.native_handle(), WakeSignal);
    FThread.join();
}
