#include "app/SignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace {

// The first termination signal of the process: the exit hook reads it.
std::atomic<int> GReceived{0};

// SIGINT and SIGTERM always (a shell starts background jobs with SIGINT
// ignored, and they are still meant to end by it); SIGHUP unless it was
// ignored when the program started (nohup). A blocked signal is queued even
// when ignored, so an ignored SIGHUP is left out of the set.
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hup {};
    if (sigaction(SIGHUP, nullptr, &hup) != 0 || hup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    return set;
}

void ExitBySignal() {
    if (int sig = GReceived.load()) ReraiseSignal(sig);
}

int CloseFd(int Fd) {
    if (Fd >= 0) ::close(Fd);
    return -1;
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
    // Pending for this thread, and delivered as soon as it is unblocked here.
    raise(Signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + Signal);
}

int TSignalWatch::Received() { return GReceived.load(); }

TSignalWatch::TSignalWatch(std::function<void(int)> OnSignal, int GraceMs)
    : FOnSignal(std::move(OnSignal)), FGraceMs(GraceMs) {
    static const bool hooked = std::atexit(ExitBySignal) == 0;
    (void)hooked;
    // The watch thread inherits the mask: the signals must be blocked there.
    BlockTerminationSignals();
    sigset_t set = WatchedSignals();
    FSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FSignalFd < 0 || FWakeFd < 0) {
        const int e = errno;
        FSignalFd = CloseFd(FSignalFd);
        FWakeFd = CloseFd(FWakeFd);
        throw std::system_error(e, std::generic_category(), "signal watch");
    }
    FThread = std::thread([this] { Watch(); });
}

TSignalWatch::~TSignalWatch() {
    const std::uint64_t one = 1;
    if (::write(FWakeFd, &one, sizeof one) < 0) {
        // An eventfd write fails only on counter overflow: the thread is awake anyway.
    }
    FThread.join();
    FSignalFd = CloseFd(FSignalFd);
    FWakeFd = CloseFd(FWakeFd);
}

void TSignalWatch::Watch() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    for (;;) {
        int timeout = -1;
        if (GReceived.load()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) ReraiseSignal(GReceived.load());
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{FSignalFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        while (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            const int sig = static_cast<int>(info.ssi_signo);
            int none = 0;
            if (!GReceived.compare_exchange_strong(none, sig)) ReraiseSignal(none);
            deadline = Clock::now() + std::chrono::milliseconds(FGraceMs);
            try {
                if (FOnSignal) FOnSignal(sig);
            } catch (...) {
                // The grace deadline still ends the process.
            }
        }
    }
}
