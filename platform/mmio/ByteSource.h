// The byte sources under an mmio handle: a regular file, a caller's memory
// image or a stream (pipe, FIFO, socket, character device), read and written
// at absolute offsets so that all share the buffering and chunk code above
// them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mmsys/MMSystem.h"

class TMMByteSource {
public:
    virtual ~TMMByteSource() = default;
    // Up to Count bytes at Pos: the bytes transferred (0 at or past the end of
    // a read, or when a fixed-size image is full; fewer than Count only there,
    // except from a stream), or -1 on an I/O error.
    virtual std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) = 0;
    // Current size in bytes, or -1.
    virtual std::int64_t Size() = 0;
    // Releases the source; false when that failed (a file's close reported an error).
    virtual bool Close() = 0;
    // True for a forward-only stream (see OpenStreamSource).
    virtual bool IsStream() const { return false; }
    // The first position a read may still ask for (a stream's window start).
    virtual std::int64_t HeldFrom() const { return 0; }
    // Bytes held from Pos on, which a read returns without waiting: for a
    // stream, after waiting until there are AtLeast of them (at most half
    // its window) or it ended; a file or image holds all up to its end.
    virtual std::int64_t Available(std::int64_t Pos, std::int64_t /*AtLeast*/) {
        const std::int64_t s = Size();
        return s > Pos ? s - Pos : 0;
    }
    // A stream's end (or a read error) was met: nothing arrives after what is held.
    virtual bool Ended() const { return false; }
};

// Bytes of a stream kept behind its newest byte: reads may go back that far
// (the header of a wave stays readable while it is parsed and its data are
// first sought).
constexpr std::int64_t StreamWindowBytes = 256 * 1024;

// Opens the regular file Path: Access is MMIO_READ, MMIO_WRITE or
// MMIO_READWRITE; Create makes or truncates it. A pipe, FIFO, socket or
// character device opened for reading becomes a stream source (below).
// Null on failure, with Error set to an MMIOERR_* code.
std::unique_ptr<TMMByteSource> OpenFileSource(const char* Path, DWORD Access, bool Create, MMRESULT& Error);

// A forward-only source over Fd (taken over, closed with the source). It
// reads ahead into a window of StreamWindowBytes: a read at a position the
// window has left behind fails (-1), a read beyond what was read so far reads
// and drops the bytes before it. A read returns what has arrived, waiting
// only while nothing has: 0 once the stream has ended (the wait has no
// deadline: a live producer may stall; a termination signal ends the
// process). Size is -1, writes fail.
std::unique_ptr<TMMByteSource> OpenStreamSource(int Fd);

// A fixed-size view of Image (not owned, never grown); writes fail unless Writable.
std::unique_ptr<TMMByteSource> MakeMemorySource(char* Image, std::int64_t Size, bool Writable);
