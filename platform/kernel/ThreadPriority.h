// Relative thread priorities, applied as the thread's nice value.
//
// Priorities are relative to the process's base: THREAD_PRIORITY_NORMAL (0)
// keeps the process's nice value, each step above lowers the nice value by one
// (-15 and +15 map to the scheduler's extremes). Raising above the base needs
// the right to do so (CAP_SYS_NICE or an RLIMIT_NICE allowance); without it
// the request is kept but not applied, and the setter reports false.
#pragma once

#include <cstdint>

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The kernel's id of a thread (distinct from the small ids of ThreadId.h).
using TNativeThreadId = std::int64_t;
TNativeThreadId GetCurrentNativeThreadId();

// Sets the priority of the calling thread; true when it was applied.
bool SetThreadPriority(int Priority);
// The last priority requested for the calling thread (NORMAL when none).
int GetThreadPriority();
// The same for another live thread of this process, by its kernel id.
bool SetThreadPriorityOf(TNativeThreadId Thread, int Priority);
