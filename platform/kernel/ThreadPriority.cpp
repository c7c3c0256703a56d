/*
 * Turns relative priorities into nice values and remembers the last request per thread. The setter
 * records the clamped request before applying it, so the getter can report a priority the kernel
 * refused.
 */
#include "platform/kernel/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
thread_local int RequestedPriority = THREAD_PRIORITY_NORMAL;

int BaseNice() {
    static const int base = [] {
        // -1 is also a valid nice value, so only errno tells a failure.
        errno = 0;
        int n = getpriority(PRIO_PROCESS, 0);
        return errno ? 0 : n;
    }();
    return base;
}

int NiceFor(int Priority) {
    int p = std::clamp(Priority, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_TIME_CRITICAL);
    if (p == THREAD_PRIORITY_TIME_CRITICAL) return -20;
    if (p == THREAD_PRIORITY_IDLE) return 19;
    // With base 5, priority 2 gives 3; with base 19, priority -1 gives 20, clamped to 19.
    return std::clamp(BaseNice() - p, -20, 19);
}
}  // namespace

TNativeThreadId GetCurrentNativeThreadId() { return static_cast<TNativeThreadId>(::syscall(SYS_gettid)); }

bool SetThreadPriorityOf(TNativeThreadId Thread, int Priority) {
    if (Thread <= 0) return false;
    // On Linux PRIO_PROCESS with a thread id addresses that one thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(Thread), NiceFor(Priority)) == 0;
}

bool SetThreadPriority(int Priority) {
    RequestedPriority = std::clamp(Priority, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_TIME_CRITICAL);
    return SetThreadPriorityOf(GetCurrentNativeThreadId(), Priority);
}

int GetThreadPriority() { return RequestedPriority; }
