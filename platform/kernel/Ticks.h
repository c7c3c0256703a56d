// Millisecond tick counts and sleeps.
#pragma once

#include <cstdint>

#include "platform/mmsys/MMSystem.h"

// Milliseconds of a monotonic clock; wraps at 2^32 (about 49.7 days), so
// intervals are taken as unsigned differences (Now - Start).
DWORD GetTickCount();
// The same clock without wrapping.
std::uint64_t GetTickCount64();
// Suspends the calling thread for Ms milliseconds (0: yields the processor).
void Sleep(DWORD Ms);
