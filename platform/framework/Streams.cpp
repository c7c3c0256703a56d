/*
 * Implements the byte streams: TStream builds exact-count transfers, size and copying on the
 * virtual Read, Write and Seek, while the memory and file streams supply those three over a vector
 * and a file descriptor. Read and Write may move fewer bytes than asked and report the count;
 * ReadBuffer and WriteBuffer turn a short count into EReadError or EWriteError. Each stream has
 * one position shared by reading and writing. Loading and saving files from memory passes through
 * LoadFromStream and SaveToStream.
 */
#include "platform/framework/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/framework/SysUtils.h"

const TClassInfo& TStream::StaticClass() {
    static const TClassInfo info{"TStream", &TObject::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TMemoryStream::StaticClass() {
    static const TClassInfo info{"TMemoryStream", &TStream::StaticClass(), {}, {}};
    return info;
}

const TClassInfo& TFileStream::StaticClass() {
    static const TClassInfo info{"TFileStream", &TStream::StaticClass(), {}, {}};
    return info;
}

// ---- TStream ------------------------------------------------------------------

std::int64_t TStream::Size() {
    // Measures by seeking to the end, then goes back, so the caller's position is kept. It needs a
    // stream that can seek.
    std::int64_t pos = Seek(0, soCurrent);
    std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    std::int64_t copied = 0;
    std::uint8_t buffer[65536];
    while (copied < Count) {
        // Moves at most 65536 bytes a round: a Count of 150000 goes as 65536, 65536 and 18928. A
        // source that runs short makes ReadBuffer throw, and the rounds before it stay written.
        auto n = static_cast<std::int64_t>(std::min<std::int64_t>(Count - copied, sizeof buffer));
        Source.ReadBuffer(buffer, n);
        WriteBuffer(buffer, n);
        copied += n;
    }
    return copied;
}

// ---- TMemoryStream --------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || !Buffer || FPosition < 0 || FPosition >= Size()) return 0;
    std::int64_t n = std::min(Count, Size() - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0 || !Buffer || FPosition < 0) return 0;
    std::int64_t end = FPosition + Count;
    // The position may lie past the end after a Seek. With 4 bytes and position 10, writing 2
    // grows the data to 12, and bytes 4 to 9 become zero.
    if (end > Size()) {
        std::int64_t keep = FPosition;
        SetSize(end);
        FPosition = keep;
    }
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
    std::int64_t target = base + Offset;
    // A target before the start is refused and the position stays; one past the end is accepted.
    if (target < 0) return -1;
    FPosition = target;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Invalid stream size");
    try {
        FData.resize(static_cast<std::size_t>(NewSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    std::int64_t n = Stream.Size();
    SetSize(n);
    if (n > 0) Stream.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
    // Writes the whole contents at the target's current position, wherever this stream's own
    // position stands.
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream f(FileName, fmCreate);
    SaveToStream(f);
}

// ---- TFileStream ------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, WORD Mode) : FFileName(FileName) {
    // The mask lets fmCreate carry a sharing flag: 0xFF10 & 0xFF00 is still fmCreate.
    if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
        FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
        return;
    }
    int flags = O_CLOEXEC;
    // The low two bits hold the access mode; fmOpenRead | fmShareDenyWrite is 0x0020, which gives
    // 0 here and opens for reading.
    switch (Mode & 0x0003) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    FHandle = ::open(FileName.c_str(), flags);
    if (FHandle >= 0) {
        struct stat st {};
        // Opening a directory for reading succeeds on POSIX systems, so it is turned away here.
        // errno is set after close, which might change it, for the message below.
        if (fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            errno = EISDIR;
        }
    }
    if (FHandle < 0) throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || !Buffer) return 0;
    std::int64_t done = 0;
    auto* p = static_cast<std::uint8_t*>(Buffer);
    // One read call may deliver less than asked, so the loop goes on until Count is reached. A
    // signal (EINTR) means another try; end of file or an error ends it with the bytes moved so
    // far.
    while (done < Count) {
        ssize_t n = ::read(FHandle, p + done, static_cast<std::size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0 || !Buffer) return 0;
    std::int64_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    while (done < Count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(Count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

void TFileStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
        throw EStreamError("Unable to set the size of \"" + FFileName + "\"");
    // ftruncate leaves the file position alone; without this step a write after shrinking would
    // leave a gap of zeros.
    if (Position() > NewSize) Seek(NewSize, soBeginning);
}
