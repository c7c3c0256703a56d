// Counts heap allocations made on the calling thread while a TAllocationCount
// is alive. Not available in sanitizer builds, whose runtime owns the heap.
#pragma once

bool AllocationCountingAvailable();

class TAllocationCount {
public:
    TAllocationCount();
    ~TAllocationCount();
    TAllocationCount(const TAllocationCount&) = delete;
    TAllocationCount& operator=(const TAllocationCount&) = delete;
    // Allocations on this thread since construction.
    int Count() const;

private:
    int FStart;
};
