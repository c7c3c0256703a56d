#include "chain/MMMulDiv.h"

#include <cmath>
#include <limits>

std::int32_t Saturate32(std::int64_t V) {
    if (V > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (V < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(V);
}

std::int32_t MulDivRound(std::int32_t A, std::int32_t B, std::int32_t C) { return Saturate32(MulDivRound64(A, B, C)); }

std::int64_t MulDivRound64(std::int64_t A, std::int64_t B, std::int64_t C) {
    if (C == 0) return 0;
    // 128-bit product and remainder: neither the product nor the doubled
    // remainder (2 * |R| < 2 * |C|) can overflow.
    const __int128 p = static_cast<__int128>(A) * B;
    const __int128 q = p / C;
    const __int128 r2 = (p % C) * 2;
    const __int128 v = q + r2 / C;
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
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
