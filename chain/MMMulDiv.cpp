#include "chain/MMMulDiv.h"

#include <cfenv>
#include <cmath>

std::int32_t MulDivRound(std::int32_t A, std::int32_t B, std::int32_t C) {
    if (C == 0) return 0;
    std::int64_t p = static_cast<std::int64_t>(A) * B;
    std::int64_t q = p / C;
    // The remainder doubled in 32-bit arithmetic, as the routine is defined.
    auto r2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(p % C) * 2u);
    return static_cast<std::int32_t>(q + r2 / C);
}

std::int64_t MulDiv64(std::int64_t A, std::int64_t B, std::int64_t C) {
    if (C == 0) return 0;
    long double v = static_cast<long double>(A) * static_cast<long double>(B) / static_cast<long double>(C);
    // nearbyintl honours the current rounding mode, which is to-nearest-even by default.
    return static_cast<std::int64_t>(std::nearbyintl(v));
}
