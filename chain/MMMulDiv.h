// Scaled integer arithmetic.
#pragma once

#include <cstdint>

// V clamped to the 32-bit range.
std::int32_t Saturate32(std::int64_t V);
// A*B/C truncated, then corrected by (2*R div C) with the remainder R: rounds
// to nearest, halves away from zero. 0 when C is 0; a result beyond the
// 32-bit range saturates at INT32_MIN or INT32_MAX.
std::int32_t MulDivRound(std::int32_t A, std::int32_t B, std::int32_t C);
// The same rounding over 64-bit operands (the product is exact); a result
// beyond the 64-bit range saturates.
std::int64_t MulDivRound64(std::int64_t A, std::int64_t B, std::int64_t C);
// A*B/C in extended precision, rounded to nearest, halves to even. 0 when C is
// 0; results beyond the 64-bit range saturate.
std::int64_t MulDiv64(std::int64_t A, std::int64_t B, std::int64_t C);
