#include "platform/kernel/TerminalKeys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <pthread.h>

namespace {

// The terminal in key mode and its settings from before: the one piece of
// process state a signal or terminate handler needs to put it back.
std::atomic<int> GRawFd{-1};
termios GSaved{};
termios GRaw{};
std::terminate_handler GPreviousTerminate = nullptr;
struct sigaction GPreviousStop {
}, GPreviousContinue{};

// tcsetattr from a process moved to the background would stop it (SIGTTOU).
void SetModes(int Fd, const termios& Modes) noexcept {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(Fd, TCSANOW, &Modes) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool Foreground(int Fd) noexcept { return tcgetpgrp(Fd) == getpgrp(); }

// Job control: Ctrl-Z hands the shell its settings back before the process
// stops; a continue in the foreground takes the key mode again.
void OnContinue(int) {
    const int saved = errno;
    const int fd = GRawFd.load();
    if (fd >= 0 && Foreground(fd)) SetModes(fd, GRaw);
    errno = saved;
}

void OnStop(int) {
    const int saved = errno;
    const int fd = GRawFd.load();
    if (fd >= 0) SetModes(fd, GSaved);
    struct sigaction dfl {
    }, mine{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    raise(SIGTSTP);
    // Delivered (and the process stopped) once it is unblocked here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    OnContinue(0);
    errno = saved;
}

[[noreturn]] void RestoreAndTerminate() {
    RestoreTerminalModes();
    if (GPreviousTerminate) GPreviousTerminate();
    std::abort();
}

// An escape sequence split across reads is completed within this time.
constexpr int SequenceMs = 50;

}  // namespace

void RestoreTerminalModes() noexcept {
    const int fd = GRawFd.exchange(-1);
    if (fd >= 0) SetModes(fd, GSaved);
}

std::unique_ptr<TTerminalKeys> TTerminalKeys::Open(bool InputIsData, std::function<void(int)> OnKey) {
    if (GRawFd.load() >= 0) return nullptr;
    int fd = -1;
    bool own = false;
    if (!InputIsData) {
        if (isatty(STDIN_FILENO) == 1) fd = STDIN_FILENO;
    } else {
        fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        own = fd >= 0;
        if (fd >= 0 && isatty(fd) != 1) {
            ::close(fd);
            fd = -1;
            own = false;
        }
    }
    if (fd < 0) return nullptr;
    auto drop = [&] {
        if (own) ::close(fd);
        return nullptr;
    };
    // A background job leaves the terminal to the foreground.
    if (tcgetpgrp(fd) != getpgrp()) return drop();
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) return drop();
    GSaved = modes;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    GRaw = modes;
    GRawFd = fd;
    if (!GPreviousTerminate) GPreviousTerminate = std::set_terminate(RestoreAndTerminate);
    struct sigaction stop {
    }, cont{};
    stop.sa_handler = OnStop;
    cont.sa_handler = OnContinue;
    stop.sa_flags = cont.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigemptyset(&cont.sa_mask);
    sigaction(SIGTSTP, &stop, &GPreviousStop);
    sigaction(SIGCONT, &cont, &GPreviousContinue);
    SetModes(fd, modes);
    try {
        return std::unique_ptr<TTerminalKeys>(new TTerminalKeys(fd, own, std::move(OnKey)));
    } catch (...) {
        RestoreTerminalModes();
        if (own) ::close(fd);
        throw;
    }
}

TTerminalKeys::TTerminalKeys(int Fd, bool OwnFd, std::function<void(int)> OnKey)
    : FFd(Fd), FOwnFd(OwnFd), FOnKey(std::move(OnKey)) {
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "terminal keys");
    FThread = std::thread([this] { Read(); });
}

TTerminalKeys::~TTerminalKeys() {
    const std::uint64_t one = 1;
    if (::write(FWakeFd, &one, sizeof one) < 0) {
        // Fails only on counter overflow: the thread is awake anyway.
    }
    FThread.join();
    ::close(FWakeFd);
    RestoreTerminalModes();
    sigaction(SIGTSTP, &GPreviousStop, nullptr);
    sigaction(SIGCONT, &GPreviousContinue, nullptr);
    if (FOwnFd) ::close(FFd);
}

void TTerminalKeys::Read() {
    unsigned char pending[64];
    std::size_t held = 0;
    auto emit = [this](int Key) {
        try {
            if (FOnKey) FOnKey(Key);
        } catch (...) {
            // A key that cannot be handed on is dropped; the reader goes on.
        }
    };
    for (;;) {
        // In the background a read would stop the process (SIGTTIN): the
        // keys are the foreground's until it comes back.
        if (!Foreground(FFd)) {
            pollfd wake{FWakeFd, POLLIN, 0};
            if (::poll(&wake, 1, 200) > 0) return;
            continue;
        }
        pollfd fds[2] = {{FFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        // With half an escape sequence held, its rest is waited for briefly.
        const int n = ::poll(fds, 2, held ? SequenceMs : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (n == 0) {
            DecodeKeys(pending, held, true, emit);
            held = 0;
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        const ssize_t got = ::read(FFd, pending + held, sizeof pending - held);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or an error: the terminal is gone (hung up).
        if (got <= 0) return;
        held += static_cast<std::size_t>(got);
        const std::size_t used = DecodeKeys(pending, held, held == sizeof pending, emit);
        for (std::size_t k = used; k < held; ++k) pending[k - used] = pending[k];
        held -= used;
    }
}
