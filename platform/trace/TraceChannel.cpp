/*
 * Passes short texts to a viewer process over a Unix-domain stream socket, and holds both ends of
 * the exchange. The sender connects, checks who owns the other end, writes one frame and blocks
 * for a one-byte reply. The viewer's thread takes one connection at a time and replies only after
 * its handler returns, so a slow handler holds up the sender. That thread is started last, once
 * socket and pipe exist, and its being joinable marks a working viewer. On destruction a byte in
 * the pipe wakes the thread, which is joined before the socket is closed.
 */
#include "platform/trace/TraceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// Owns one file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() { Reset(); }
    // The source is left with -1, so exactly one object closes the descriptor.
    TFd(TFd&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TFd& operator=(TFd&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FFd = std::exchange(Other.FFd, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    void Reset() {
        if (FFd >= 0) ::close(std::exchange(FFd, -1));
    }

private:
    int FFd = -1;
};

bool MakeAddress(const std::string& Path, sockaddr_un& Address) {
    std::memset(&Address, 0, sizeof(Address));
    Address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the terminating null must fit; the memset
    // above supplies it.
    if (Path.empty() || Path.size() >= sizeof(Address.sun_path)) return false;
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    return true;
}

// Seconds and microseconds are split because tv_usec must stay below one million: 1500 ms becomes
// 1 s and 500000 us. The limit applies to each single send or receive.
void SetTimeouts(int Fd, int Ms) {
    timeval tv{};
    tv.tv_sec = Ms / 1000;
    tv.tv_usec = (Ms % 1000) * 1000;
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

bool SendAll(int Fd, const unsigned char* Data, std::size_t Size) {
    while (Size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
        // default end the process. A send may take only part of the data, hence the loop.
        ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Data += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int Fd, unsigned char* Data, std::size_t Size) {
    while (Size > 0) {
        ssize_t n = ::recv(Fd, Data, Size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before all bytes came; an expired timeout arrives as -1. Both
        // fail the whole transfer.
        if (n <= 0) return false;
        Data += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SameUser(int Fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

}  // namespace

std::string TraceViewerPath() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return {};
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += TraceViewerName;
    return path;
}

bool DeliverTraceFragment(std::string_view Text, std::string_view Tail) {
    sockaddr_un address;
    if (!MakeAddress(TraceViewerPath(), address)) return false;
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    SetTimeouts(fd.Get(), TraceReplyTimeoutMs);
    int r;
    do {
        r = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (r != 0 && errno == EINTR);
    // The peer is checked before the first byte is sent, so no text reaches another user's
    // process.
    if (r != 0 || !SameUser(fd.Get())) return false;

    unsigned char frame[1 + MaxTraceFragment];
    const std::size_t head = std::min(Text.size(), MaxTraceFragment);
    // Tail gets only the room Text leaves: with 200 and 100 bytes, head is 200 and tail 55. The
    // sum never passes 255 and so fits the length byte.
    const std::size_t tail = std::min(Tail.size(), MaxTraceFragment - head);
    const std::size_t n = head + tail;
    frame[0] = static_cast<unsigned char>(n);
    if (head > 0) std::memcpy(frame + 1, Text.data(), head);
    if (tail > 0) std::memcpy(frame + 1 + head, Tail.data(), tail);
    unsigned char reply = 0;
    return SendAll(fd.Get(), frame, n + 1) && ReceiveAll(fd.Get(), &reply, 1);
}

// ---- viewer -------------------------------------------------------------------

struct TTraceViewer::TImpl {
    std::string Path;
    THandler Handler;
    TFd Listen;
    TFd WakeRead;
    TFd WakeWrite;
    std::thread Thread;

    void Run() {
        for (;;) {
            pollfd fds[2] = {{Listen.Get(), POLLIN, 0}, {WakeRead.Get(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake pipe is looked at before the socket, so shutdown goes ahead of connections
            // still waiting.
            if (r < 0 || fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            TFd client(::accept4(Listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.Valid()) continue;
            Serve(client.Get());
        }
    }

    void Serve(int Fd) {
        SetTimeouts(Fd, TraceReplyTimeoutMs);
        unsigned char length = 0;
        // Returning early sends no reply; the caller then closes the connection, and the sender
        // sees its delivery fail.
        if (!ReceiveAll(Fd, &length, 1)) return;
        std::string text(length, '\0');
        if (length > 0 && !ReceiveAll(Fd, reinterpret_cast<unsigned char*>(text.data()), length)) return;
        try {
            if (Handler) Handler(text);
        } catch (...) {
            // A failing handler must not end the viewer; the sender is released all the same.
        }
        const unsigned char ack = 0x06;
        SendAll(Fd, &ack, 1);
    }
};

TTraceViewer::TTraceViewer(std::string Path, THandler Handler) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Path = std::move(Path);
    FImpl->Handler = std::move(Handler);
    sockaddr_un address;
    if (!MakeAddress(FImpl->Path, address)) return;
    TFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen.Valid()) return;
    ::unlink(FImpl->Path.c_str());
    // bind fails while the path exists, even when nobody listens there any more, which is why it
    // is unlinked first.
    if (::bind(listen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
    ::chmod(FImpl->Path.c_str(), 0600);
    if (::listen(listen.Get(), 16) != 0) {
        ::unlink(FImpl->Path.c_str());
        return;
    }
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0) {
        ::unlink(FImpl->Path.c_str());
        return;
    }
    FImpl->WakeRead = TFd(pipes[0]);
    FImpl->WakeWrite = TFd(pipes[1]);
    FImpl->Listen = std::move(listen);
    // The thread keeps a plain pointer to the TImpl; it stays valid because the destructor joins
    // before FImpl is released.
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

TTraceViewer::~TTraceViewer() {
    if (!FImpl->Thread.joinable()) return;
    const char wake = 1;
    while (::write(FImpl->WakeWrite.Get(), &wake, 1) < 0 && errno == EINTR) {
    }
    // Waits for a handler call in progress, so the viewer must not be destroyed from inside its
    // own handler.
    FImpl->Thread.join();
    FImpl->Listen.Reset();
    ::unlink(FImpl->Path.c_str());
}

bool TTraceViewer::Listening() const { return FImpl->Thread.joinable(); }

const std::string& TTraceViewer::Path() const { return FImpl->Path; }
