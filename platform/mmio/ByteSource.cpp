/*
 * Gives the mmio layer positioned reads and writes over a regular file, a memory image or a
 * forward-only stream. OpenFileSource opens a path, looks at what kind of file it got and passes
 * the descriptor to a file or stream source, which owns and closes it from then on. Files go
 * straight to pread and pwrite, and memory copies are clipped to the image. A stream is pulled by
 * Fill into a ring, from which CopyOut serves the reads. The sources keep no current position: the
 * caller passes one with each transfer.
 */
#include "platform/mmio/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmio/MMIO.h"

namespace {

// Runs Step(done) (a pread or pwrite of the rest) until Count bytes are done,
// the file ends or it fails: the bytes done, or -1 when it failed at once.
template <typename TStep>
std::int64_t Transfer(std::int64_t Count, TStep Step) {
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t r = Step(done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already moved win over the error: if 60 of 100 are done when a step fails, the
            // result is 60, and -1 comes only from a call whose first step fails.
            return done > 0 ? done : -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

// Closes Fd once; later calls succeed without doing anything.
bool CloseFd(int& Fd) {
    if (Fd < 0) return true;
    const int fd = Fd;
    // Cleared before the close, so that even a failed close is not repeated: the number may by
    // then belong to another open file.
    Fd = -1;
    return ::close(fd) == 0;
}

// Owns its descriptor. pread and pwrite are given the offset, so the descriptor's own file
// position is neither used nor moved.
class TFileSource final : public TMMByteSource {
public:
    explicit TFileSource(int Fd) : FFd(Fd) {}
    ~TFileSource() override { Close(); }
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) override {
        if (FFd < 0 || Pos < 0 || Count < 0) return -1;
        auto* p = static_cast<char*>(Buffer);
        return Transfer(Count, [&](std::int64_t Done) {
            return ::pread(FFd, p + Done, static_cast<size_t>(Count - Done), static_cast<off_t>(Pos + Done));
        });
    }

    std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) override {
        if (FFd < 0 || Pos < 0 || Count < 0) return -1;
        const auto* p = static_cast<const char*>(Buffer);
        return Transfer(Count, [&](std::int64_t Done) {
            return ::pwrite(FFd, p + Done, static_cast<size_t>(Count - Done), static_cast<off_t>(Pos + Done));
        });
    }

    std::int64_t Size() override {
        struct stat st {};
        if (FFd < 0 || ::fstat(FFd, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }

    bool Close() override { return CloseFd(FFd); }

private:
    int FFd;
};

// Borrows the image: nothing is freed and Close has nothing to do, so the memory must outlive the
// source.
class TMemorySource final : public TMMByteSource {
public:
    TMemorySource(char* Image, std::int64_t Size, bool Writable) : FImage(Image), FSize(Size), FWritable(Writable) {}

    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) override {
        if (Pos < 0 || Count < 0) return -1;
        if (Pos >= FSize) return 0;
        // Subtracting avoids the sum Pos + Count, which could overflow. With FSize 100, Pos 90 and
        // Count 20, n is 10.
        std::int64_t n = Count < FSize - Pos ? Count : FSize - Pos;
        std::memcpy(Buffer, FImage + Pos, static_cast<size_t>(n));
        return n;
    }

    std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) override {
        if (!FWritable || Pos < 0 || Count < 0) return -1;
        if (Pos >= FSize) return 0;
        std::int64_t n = Count < FSize - Pos ? Count : FSize - Pos;
        std::memcpy(FImage + Pos, Buffer, static_cast<size_t>(n));
        return n;
    }

    std::int64_t Size() override { return FSize; }
    bool Close() override { return true; }

private:
    char* FImage;
    std::int64_t FSize;
    bool FWritable;
};

// The window is a ring: stream byte P sits at FRing[P % StreamWindowBytes].
// It holds the bytes [FStart, FEnd) read so far that are not yet dropped.
class TStreamSource final : public TMMByteSource {
public:
    explicit TStreamSource(int Fd) : FFd(Fd) {}
    ~TStreamSource() override { Close(); }
    TStreamSource(const TStreamSource&) = delete;
    TStreamSource& operator=(const TStreamSource&) = delete;

    // Must succeed before the first read. Allocating here lets a lack of memory come back as
    // false, which a constructor could not return.
    bool Init() {
        FRing.reset(new (std::nothrow) char[StreamWindowBytes]);
        return FRing != nullptr;
    }

    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) override {
        if (FFd < 0 || Pos < FStart || Count < 0) return -1;
        auto* out = static_cast<char*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            const std::int64_t p = Pos + done;
            // For a position past FEnd the loop keeps filling until the window reaches it; the
            // bytes in between pass through the ring without being copied out.
            if (p < FEnd) {
                done += CopyOut(p, out + done, std::min(FEnd - p, Count - done));
                continue;
            }
            // Waits only while nothing is there to return.
            const std::int64_t r = Fill(done == 0, p);
            if (r < 0) return done > 0 ? done : -1;
            if (r == 0) break;
        }
        return done;
    }

    std::int64_t WriteAt(std::int64_t, const void*, std::int64_t) override { return -1; }
    std::int64_t Size() override { return -1; }
    bool IsStream() const override { return true; }
    std::int64_t HeldFrom() const override { return FStart; }
    bool Ended() const override { return FEof || FFailed; }

    std::int64_t Available(std::int64_t Pos, std::int64_t AtLeast) override {
        if (FFd < 0 || Pos < FStart) return 0;
        // At most 131072 bytes, half the window, are waited for; a single Fill may still bring in
        // more.
        AtLeast = std::min(AtLeast, StreamWindowBytes / 2);
        // If Pos lies past FEnd the difference is negative, so even AtLeast 0 reads on until Pos
        // is reached. The end of the stream stops the loop, as Fill then returns 0.
        while (FEnd - Pos < AtLeast && Fill(true, Pos) > 0) {
        }
        // Takes in what has arrived meanwhile, without waiting for more.
        while (FEnd - Pos < StreamWindowBytes / 2 && Fill(false, Pos) > 0) {
        }
        return FEnd > Pos ? FEnd - Pos : 0;
    }

    bool Close() override { return CloseFd(FFd); }

private:
    std::int64_t CopyOut(std::int64_t P, char* Out, std::int64_t N) {
        const std::int64_t at = P % StreamWindowBytes;
        // A range that crosses the ring's end is copied in two parts: P 262140 and N 10 take 4
        // bytes from the end and 6 from the start.
        const std::int64_t first = std::min(N, StreamWindowBytes - at);
        std::memcpy(Out, FRing.get() + at, static_cast<std::size_t>(first));
        if (N > first) std::memcpy(Out + first, FRing.get(), static_cast<std::size_t>(N - first));
        return N;
    }

    // Reads what the stream has into the ring, dropping the oldest bytes but
    // none from Keep on: the bytes read; 0 at the end of the stream, when
    // there is no room, or (not Wait) when nothing has arrived; -1 on an error.
    std::int64_t Fill(bool Wait, std::int64_t Keep) {
        if (FEof || FFailed) return 0;
        const std::int64_t at = FEnd % StreamWindowBytes;
        // Counts only up to the ring's end, so one read never wraps; the next Fill goes on at the
        // ring's start.
        std::int64_t room = StreamWindowBytes - at;
        // Bytes from Keep on must not be overwritten: with 200000 of them held, at most 62144 more
        // may come in. If Keep is at or past FEnd, nothing has to be spared.
        if (Keep < FEnd) room = std::min(room, StreamWindowBytes - (FEnd - Keep));
        if (room <= 0) return 0;
        // A FIFO whose writer has not come yet reads as ended: poll waits for it.
        for (;;) {
            pollfd pfd{FFd, POLLIN, 0};
            const int n = ::poll(&pfd, 1, Wait ? -1 : 0);
            if (n < 0 && errno == EINTR) continue;
            // A hang-up also wakes poll but is not handled here: the read below returns the
            // remaining bytes first and then 0 for the end.
            if (n < 0 || (pfd.revents & POLLNVAL)) return Failed();
            if (n == 0) return 0;
            break;
        }
        ssize_t r;
        do {
            r = ::read(FFd, FRing.get() + at, static_cast<std::size_t>(room));
        } while (r < 0 && errno == EINTR);
        // On a non-blocking descriptor the read can still find nothing after poll reported it
        // ready; that counts as nothing arrived, not as a failure.
        if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Failed();
        if (r == 0) {
            // room is above 0 here, so a read of 0 bytes means the end and not an empty request.
            FEof = true;
            return 0;
        }
        FEnd += r;
        // The new bytes have overwritten the oldest, so the window's start follows: FEnd 300000
        // puts FStart at 37856.
        if (FEnd - FStart > StreamWindowBytes) FStart = FEnd - StreamWindowBytes;
        return r;
    }

    std::int64_t Failed() {
        FFailed = true;
        return -1;
    }

    int FFd;
    std::unique_ptr<char[]> FRing;
    std::int64_t FStart = 0;
    std::int64_t FEnd = 0;
    bool FEof = false;
    bool FFailed = false;
};

MMRESULT ErrnoToMMIOError(int Err) {
    switch (Err) {
        // A missing directory along the path gives ENOENT as well, so it is reported as a missing
        // file; ENOTDIR means that a part of the path exists but is no directory.
        case ENOENT:
            return MMIOERR_FILENOTFOUND;
        case ENOTDIR:
            return MMIOERR_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return MMIOERR_ACCESSDENIED;
        case EMFILE:
        case ENFILE:
            return MMIOERR_TOOMANYOPENFILES;
        case ENOMEM:
            return MMIOERR_OUTOFMEMORY;
        default:
            return MMIOERR_CANNOTOPEN;
    }
}

}  // namespace

std::unique_ptr<TMMByteSource> OpenFileSource(const char* Path, DWORD Access, bool Create, MMRESULT& Error) {
    Error = MMSYSERR_NOERROR;
    if (!Path || !*Path) {
        Error = MMIOERR_FILENOTFOUND;
        return nullptr;
    }
    // Programs started by this process do not inherit the descriptor, and opening a terminal
    // device does not make it the controlling terminal.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (Access & MMIO_RWMODE) {
        case MMIO_WRITE:
            flags |= O_WRONLY;
            break;
        case MMIO_READWRITE:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (Create) {
        // Truncating needs write access, and the handle above treats a created file as writable,
        // so plain read access is widened to read-write here.
        if ((Access & MMIO_RWMODE) == MMIO_READ) flags = (flags & ~O_ACCMODE) | O_RDWR;
        flags |= O_CREAT | O_TRUNC;
    }
    // Non-blocking, so that a FIFO or device node cannot stall the open; only
    // regular files are accepted below.
    int fd;
    do {
        fd = ::open(Path, flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Error = ErrnoToMMIOError(errno);
        return nullptr;
    }
    struct stat st {};
    const bool streamed = (Access & MMIO_RWMODE) == MMIO_READ && !Create && ::fstat(fd, &st) == 0 &&
                          (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode));
    // st is filled above only if the checks before that fstat passed, so it is asked again here.
    // Directories are turned away as well.
    if (!streamed && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        Error = MMIOERR_CANNOTOPEN;
        return nullptr;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (streamed) {
        // The descriptor is taken over even when this fails, so it must not be closed again here.
        auto stream = OpenStreamSource(fd);
        if (!stream) Error = MMIOERR_OUTOFMEMORY;
        return stream;
    }
    std::unique_ptr<TMMByteSource> src(new (std::nothrow) TFileSource(fd));
    if (!src) {
        ::close(fd);
        Error = MMIOERR_OUTOFMEMORY;
    }
    return src;
}

std::unique_ptr<TMMByteSource> OpenStreamSource(int Fd) {
    std::unique_ptr<TStreamSource> src(new (std::nothrow) TStreamSource(Fd));
    if (!src) {
        ::close(Fd);
        return nullptr;
    }
    // src already owns Fd, so returning null destroys it and closes the descriptor.
    if (!src->Init()) return nullptr;
    return src;
}

std::unique_ptr<TMMByteSource> MakeMemorySource(char* Image, std::int64_t Size, bool Writable) {
    return std::unique_ptr<TMMByteSource>(new (std::nothrow) TMemorySource(Image, Size, Writable));
}
