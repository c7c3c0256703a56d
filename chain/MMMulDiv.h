// Scaled integer arithmetic.
#pragma once

#include <cstdint>

// A*B/C truncated, then corrected by (2*R div C): rounds halves away from zero for C > 0.
std::int32_t MulDivRound(std::int32_t A, std::int32_t B, std::int32_t C);
// A*B/C in extended precision, rounded to nearest, halves to even.
std::int64_t MulDiv64(std::int64_t A, std::int64_t B, std::int64_t C);
