// The player's ring for a file: the stored buffers, unless the file's bytes
// come so fast that each would hold only a few milliseconds. Then fewer,
// larger buffers of about the same total size carry it, so that the cost of
// a buffer (its notification, refill and write) is paid less often.
#pragma once

#include <cstdint>

#include "platform/mmsys/MMSystem.h"

struct TRingSize {
    std::int32_t NumBuffers = 0;
    std::int32_t BufferSize = 0;
};

// Least time a buffer should hold, the largest buffer it grows to, and the
// fewest buffers the ring keeps when it trades count for size.
constexpr std::int32_t FileBufferMs = 20;
constexpr std::int32_t MaxFileBufferSize = 32768;
constexpr std::int32_t MinFileBuffers = 8;

// The ring for Format from the stored one; the stored one for a null
// format or one slow enough.
TRingSize FileRingSize(const WAVEFORMATEX* Format, TRingSize Stored);
