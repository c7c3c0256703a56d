/*
 * Hands out ids from one process-wide atomic counter, starting at 1; a thread draws its own on its
 * first call and keeps it.
 */
#include "platform/kernel/ThreadId.h"

#include <unistd.h>

#include <atomic>

DWORD GetCurrentThreadId() {
    static std::atomic<DWORD> next{1};
    thread_local const DWORD id = next.fetch_add(1);
    return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
