#include "chain/MMMulDiv.h"

#include <cmath>
#include <limits>

std::int32_t MulDivRound(std::int32_t A, std::int32_t B, std::int32_t C) {
    if (C == 0) return 0;
    const std::int64_t p = static_cast<std::int64_t>(A) * B;
    const std::int64_t q = p / C;
    // The remainder is doubled in 64 bits: doubled in 32 bits it overflows
    // once |C| exceeds 2^30 and the correction goes wrong.
    const std::int64_t r2 = (p % C) * 2;
    return static_cast<std::int32_t>(q + r2 / C);
}

std::int64_t MulDiv64(std::int64_t A, std::int64_t B, std::int64_t C) {
    if (C == 0) return 0;
    const long double v = static_cast<long double>(A) * static_cast<long double>(B) / static_cast<long double>(C);
    // nearbyintl honours the current rounding mode, which is to-nearest-even by default.
    const long double r = std::nearbyintl(v);
    // Results beyond the 64-bit range saturate instead of overflowing the conversion.
    constexpr long double top = 9223372036854775808.0L;  // 2^63
    if (r >= top) return std::numeric_limits<std::int64_t>::max();
    if (r < -top) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}
