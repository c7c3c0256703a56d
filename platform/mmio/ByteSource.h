// The byte sources under an mmio handle: a regular file or a caller's memory
// image, read and written at absolute offsets so that both share the
// buffering and chunk code above them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mmsys/MMSystem.h"

class TMMByteSource {
public:
    virtual ~TMMByteSource() = default;
    // Up to Count bytes at Pos: the bytes transferred (0 at or past the end of
    // a read, or when a fixed-size image is full), or -1 on an I/O error.
    virtual std::int64_t ReadAt(std::int64_t Pos, void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t WriteAt(std::int64_t Pos, const void* Buffer, std::int64_t Count) = 0;
    // Current size in bytes, or -1.
    virtual std::int64_t Size() = 0;
    // Releases the source; false when that failed (a file's close reported an error).
    virtual bool Close() = 0;
};

// Opens the regular file Path: Access is MMIO_READ, MMIO_WRITE or
// MMIO_READWRITE; Create makes or truncates it. Null on failure, with Error
// set to an MMIOERR_* code.
std::unique_ptr<TMMByteSource> OpenFileSource(const char* Path, DWORD Access, bool Create, MMRESULT& Error);

// A fixed-size view of Image (not owned, never grown); writes fail unless Writable.
std::unique_ptr<TMMByteSource> MakeMemorySource(char* Image, std::int64_t Size, bool Writable);
