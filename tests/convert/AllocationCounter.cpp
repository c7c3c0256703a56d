/*
 * Replaces malloc, calloc and realloc for the whole program with wrappers that raise a per-thread
 * counter and forward to the C library. A TAllocationCount switches counting on for its own thread
 * and reports the rise since its construction. Under a sanitizer the wrappers are left out and
 * AllocationCountingAvailable returns false.
 */
#include "AllocationCounter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define BRISKO_HEAP_OWNED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define BRISKO_HEAP_OWNED_BY_SANITIZER 1
#endif
#endif

namespace {
thread_local int GCounting = 0;  // > 0: counting on this thread
thread_local int GCount = 0;

[[maybe_unused]] void Note() {
    if (GCounting > 0) ++GCount;
}
}  // namespace

#ifndef BRISKO_HEAP_OWNED_BY_SANITIZER
// The C library's allocator under its internal names; every allocation of the
// process (operator new included) passes through these wrappers.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t Size) noexcept {
    Note();
    return __libc_malloc(Size);
}
void* calloc(std::size_t Count, std::size_t Size) noexcept {
    Note();
    return __libc_calloc(Count, Size);
}
void* realloc(void* P, std::size_t Size) noexcept {
    Note();
    return __libc_realloc(P, Size);
}
}
bool AllocationCountingAvailable() { return true; }
#else
bool AllocationCountingAvailable() { return false; }
#endif

// GCount is remembered, not zeroed, so counters can nest: one that starts at 5 and sees 8 reports
// 3.
TAllocationCount::TAllocationCount() : FStart(GCount) { ++GCounting; }
TAllocationCount::~TAllocationCount() { --GCounting; }
int TAllocationCount::Count() const { return GCount - FStart; }
