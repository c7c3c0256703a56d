// Chunk I/O over a memory image, as the tests open it: the image stays the
// caller's and must outlive the handle.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mmio/MMIO.h"

// The open record of a memory image: FOURCC_MEM over the image's bytes.
inline MMIOINFO MemoryMmioInfo(std::vector<std::uint8_t>& Image) {
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = reinterpret_cast<char*>(Image.data());
    info.cchBuffer = static_cast<LONG>(Image.size());
    return info;
}

// A handle over the image (nullptr when the open fails); close it with mmioClose.
inline HMMIO OpenMemoryMmio(std::vector<std::uint8_t>& Image, DWORD Flags = MMIO_READ) {
    MMIOINFO info = MemoryMmioInfo(Image);
    return mmioOpenA(nullptr, &info, Flags);
}
