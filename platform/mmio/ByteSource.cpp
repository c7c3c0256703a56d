/*
 * Transfers bytes at absolute offsets to or from a regular file or a caller's memory block, behind
 * one interface. Neither source keeps a position: the caller passes one with each call and
 * advances it by the returned count, which may be short. OpenFileSource turns the access bits into
 * open flags, checks what it opened and hands the descriptor to the source, which then closes it.
 * Memory is borrowed and keeps its size.
 */
#include "platform/mmio/ByteSource.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmio/MMIO.h"

namespace {

class TFileSource final : public TMMByteSource {
public:
    explicit TFileSource(int Fd) : FFd(Fd) {}
    ~TFileSource() override { Close(); }
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) override {
        if (FFd < 0 || Pos < 0 || Count < 0) return -1;
        auto* p = static_cast<char*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            ssize_t r = ::pread(FFd, p + done, static_cast<size_t>(Count - done), static_cast<off_t>(Pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                // Bytes already transferred take precedence over the error, so the caller can
                // advance by them; -1 means nothing was moved.
                return done > 0 ? done : -1;
            }
            // End of file: the count returned is short, or 0 when Pos was already there.
            if (r == 0) break;
            done += r;
        }
        return done;
    }

    std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) override {
        if (FFd < 0 || Pos < 0 || Count < 0) return -1;
        const auto* p = static_cast<const char*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            ssize_t r = ::pwrite(FFd, p + done, static_cast<size_t>(Count - done), static_cast<off_t>(Pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return done > 0 ? done : -1;
            }
            if (r == 0) break;
            done += r;
        }
        return done;
    }

    std::int64_t Size() override {
        struct stat st {};
        if (FFd < 0 || ::fstat(FFd, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }

    bool Close() override {
        if (FFd < 0) return true;
        int fd = FFd;
        // Cleared before the close, so the destructor after an explicit Close does not close the
        // same number again, when it may belong to another file.
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

class TMemorySource final : public TMMByteSource {
public:
    TMemorySource(char* Image, std::int64_t Size, bool Writable) : FImage(Image), FSize(Size), FWritable(Writable) {}

    std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) override {
        if (Pos < 0 || Count < 0) return -1;
        if (Pos >= FSize) return 0;
        // Comparing with the remainder avoids forming Pos + Count, which could overflow. With
        // FSize 100, Pos 90 and Count 20, n is 10.
        std::int64_t n = Count < FSize - Pos ? Count : FSize - Pos;
        std::memcpy(Buffer, FImage + Pos, static_cast<size_t>(n));
        return n;
    }

    std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) override {
        if (!FWritable || Pos < 0 || Count < 0) return -1;
        // The image cannot grow, so a write at or past its end moves nothing.
        if (Pos >= FSize) return 0;
        std::int64_t n = Count < FSize - Pos ? Count : FSize - Pos;
        std::memcpy(FImage + Pos, Buffer, static_cast<size_t>(n));
        return n;
    }

    std::int64_t Size() override { return FSize; }
    bool Close() override { return true; }

private:
    // Borrowed: the memory must outlive this source, which does not free it.
    char* FImage;
    std::int64_t FSize;
    bool FWritable;
};

MMRESULT ErrnoToMMIOError(int Err) {
    switch (Err) {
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
        // O_TRUNC needs write access to have a defined effect, so creating in read mode opens the
        // file for both.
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Error = MMIOERR_CANNOTOPEN;
        return nullptr;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted for the open alone; the source's transfers run without it.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::unique_ptr<TMMByteSource> src(new (std::nothrow) TFileSource(fd));
    // No source took ownership of the descriptor, so it is closed here.
    if (!src) {
        ::close(fd);
        Error = MMIOERR_OUTOFMEMORY;
    }
    return src;
}

std::unique_ptr<TMMByteSource> MakeMemorySource(char* Image, std::int64_t Size, bool Writable) {
    // Null when the allocation fails; the caller must check.
    return std::unique_ptr<TMMByteSource>(new (std::nothrow) TMemorySource(Image, Size, Writable));
}
