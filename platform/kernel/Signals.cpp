#include "platform/kernel/Signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace {

// SIGINT and SIGTERM always (a shell starts background jobs with SIGINT
// ignored, and they are still meant to end by it); SIGHUP unless it was
// ignored when the program started (nohup). A blocked signal is queued even
// when ignored, so an ignored SIGHUP is left out of the set.
sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hup {};
    if (sigaction(SIGHUP, nullptr, &hup) != 0 || hup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    return set;
}

int CloseFd(int Fd) {
    if (Fd >= 0) ::close(Fd);
    return -1;
}

}  // namespace

void BlockTerminationSignals() {
    sigset_t set = TerminationSignals();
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

TSignalThread::TSignalThread(THandler OnSignal) : FOnSignal(std::move(OnSignal)) {
    // The thread inherits the mask: the signals must be blocked there.
    BlockTerminationSignals();
    sigset_t set = TerminationSignals();
    FSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int error = FSignalFd < 0 || FWakeFd < 0 ? errno : 0;
    if (!error) {
        try {
            FThread = std::thread([this] { Run(); });
        } catch (const std::system_error& E) {
            error = E.code().value();
        }
    }
    if (error) {
        FSignalFd = CloseFd(FSignalFd);
        FWakeFd = CloseFd(FWakeFd);
        throw std::system_error(error, std::generic_category(), "signal watch");
    }
}

TSignalThread::~TSignalThread() {
    const std::uint64_t one = 1;
    if (::write(FWakeFd, &one, sizeof one) < 0) {
        // An eventfd write fails only on counter overflow: the thread is awake anyway.
    }
    FThread.join();
    FSignalFd = CloseFd(FSignalFd);
    FWakeFd = CloseFd(FWakeFd);
}

void TSignalThread::Run() {
    using Clock = std::chrono::steady_clock;
    bool timed = false;
    Clock::time_point deadline{};
    auto handle = [&](int Signal) {
        int ms = -1;
        try {
            if (FOnSignal) ms = FOnSignal(Signal);
        } catch (...) {
            // Nothing leaves the thread; no further wait is asked for.
        }
        timed = ms >= 0;
        if (timed) deadline = Clock::now() + std::chrono::milliseconds(ms);
    };
    for (;;) {
        int timeout = -1;
        if (timed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                handle(0);
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{FSignalFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        while (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            handle(static_cast<int>(info.ssi_signo));
    }
}
