/*
 * Trades buffer count for buffer size when a format's byte rate would drain the stored buffers too
 * quickly.
 */
#include "app/PlayerRing.h"

#include <algorithm>

TRingSize FileRingSize(const WAVEFORMATEX* Format, TRingSize Stored) {
    if (!Format || Stored.BufferSize <= 0 || Stored.NumBuffers <= 0) return Stored;
    // At 1,152,000 bytes per second, 20 ms is 23040 bytes; stored 32 x 4096 then becomes 8 x
    // 23040, since the 6 buffers that match the total fall below the minimum.
    const std::int64_t wanted = std::int64_t{Format->nAvgBytesPerSec} * FileBufferMs / 1000;
    if (wanted <= Stored.BufferSize) return Stored;
    std::int64_t size = std::min<std::int64_t>(wanted, std::max(MaxFileBufferSize, Stored.BufferSize));
    // Whole blocks, so that no buffer ends inside a frame.
    if (Format->nBlockAlign > 0 && Format->nBlockAlign <= size) size -= size % Format->nBlockAlign;
    const std::int64_t total = std::int64_t{Stored.BufferSize} * Stored.NumBuffers;
    const std::int64_t count = std::max<std::int64_t>(std::min<std::int64_t>(MinFileBuffers, Stored.NumBuffers),
                                                      (total + size - 1) / size);
    // Rounding down to whole blocks can leave size below the stored size and push count past the
    // stored number, hence the cap.
    return {static_cast<std::int32_t>(std::min<std::int64_t>(count, Stored.NumBuffers)),
            static_cast<std::int32_t>(size)};
}
