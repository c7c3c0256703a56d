// Floating-point helpers.
#pragma once

// A - B*trunc(A/B): the result has the sign of A.
long double FloatMod(long double A, long double B);
