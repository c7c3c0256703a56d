/*
 * Computes a floating-point remainder by truncated division; a zero divisor returns A unchanged.
 */
#include "chain/MMMath.h"

#include <cmath>

long double FloatMod(long double A, long double B) {
    if (B == 0) return A;
    return A - B * std::truncl(A / B);
}
