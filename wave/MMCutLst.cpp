/*
 * Holds TCutEntry records in one realloc-managed array, with FCount entries in use out of
 * FCapacity allocated. Add and Insert announce the change, copy the entry, grow the array when it
 * is full, store the entry and then report the change. AddCut picks its place through the
 * searches, which rely on the entries being ordered by Start. A bad index or capacity ends in the
 * virtual Error, which throws here; the returns after it cover an override that comes back.
 */
#include "wave/MMCutLst.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/framework/SysUtils.h"

const TClassInfo& TMMCutList::StaticClass() {
    static const TClassInfo info{"TMMCutList", &TMMObject::StaticClass(), {}, {}};
    return info;
}

TMMCutList::TMMCutList() = default;

TMMCutList::~TMMCutList() {
    OnListChange = nullptr;
    OnListChanging = nullptr;
    std::free(FItems);
}

void TMMCutList::ListChanged() {
    if (FUpdateCount == 0 && OnListChange) OnListChange(this);
}

void TMMCutList::ListChanging() {
    if (FUpdateCount == 0 && OnListChanging) OnListChanging(this);
}

void TMMCutList::Error(std::int32_t Value) {
    char text[64];
    std::snprintf(text, sizeof text, "List index out of bounds (%d)", static_cast<int>(Value));
    throw EListError(text);
}

void TMMCutList::Grow() {
    // Starting from nothing the capacity runs 0, 4, 8, 16, 32, 48 and so on in steps of 16.
    std::int32_t delta = FCapacity > 8 ? 16 : FCapacity > 4 ? 8 : 4;
    SetCapacity(FCapacity + delta);
}

void TMMCutList::Clear() {
    ListChanging();
    // The count must drop first, because SetCapacity refuses a value below FCount.
    SetCount(0);
    SetCapacity(0);
    ListChanged();
}

void TMMCutList::AssignList(const TPersistent* Source) {
    if (Source && !Source->InheritsFrom(TMMCutList::StaticClass())) {
        TMMObject::Assign(Source);
        return;
    }
    // Must come before Clear, which would otherwise destroy the entries about to be copied.
    if (Source == this) return;
    const auto* src = static_cast<const TMMCutList*>(Source);
    BeginUpdate();
    try {
        Clear();
        if (src) {
            for (std::int32_t i = 0; i < src->FCount; ++i) Add(src->FItems[i]);
        }
    } catch (...) {
        // Balances BeginUpdate, so that a failed copy does not leave the events held back for
        // good.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::int32_t TMMCutList::Add(const TCutEntry& Entry) {
    ListChanging();
    const TCutEntry copy = Entry;  // Entry may live in this list's storage
    if (FCount == FCapacity) Grow();
    // Still full only when an overridden Error returned from SetCapacity instead of throwing.
    if (FCount >= FCapacity) return -1;
    FItems[FCount] = copy;
    std::int32_t index = FCount++;
    ListChanged();
    return index;
}

bool TMMCutList::AddCut(const TCutEntry& Entry) {
    if (!IsFree(Entry.Start)) return false;
    // An empty list gives -1 and a Start at or past the last one gives FCount; both append. With
    // Starts 0, 100 and 200, a free Start of 150 gives 2 and goes before 200.
    std::int32_t i = IndexAfter(Entry.Start);
    if (i < 0 || i >= FCount)
        Add(Entry);
    else
        Insert(i, Entry);
    return true;
}

void TMMCutList::Insert(std::int32_t Index, const TCutEntry& Entry) {
    if (Index < 0 || Index > FCount) {
        Error(Index);
        return;
    }
    ListChanging();
    const TCutEntry copy = Entry;
    if (FCount == FCapacity) Grow();
    if (FCount >= FCapacity) return;
    // The ranges overlap, hence memmove; with Index equal to FCount it moves nothing.
    std::memmove(FItems + Index + 1, FItems + Index, static_cast<std::size_t>(FCount - Index) * sizeof(TCutEntry));
    FItems[Index] = copy;
    ++FCount;
    ListChanged();
}

TCutEntry TMMCutList::Get(std::int32_t Index) const {
    if (Index < 0 || Index >= FCount) {
        const_cast<TMMCutList*>(this)->Error(Index);
        return TCutEntry{};
    }
    return FItems[Index];
}

std::int32_t TMMCutList::IndexAfter(std::int64_t Sample) const {
    if (FCount == 0) return -1;
    // Past this test some entry starts after Sample, so the search below cannot run off the end.
    if (Sample >= FItems[FCount - 1].Start) return FCount;
    std::int32_t lo = 0;
    std::int32_t hi = FCount - 1;
    std::int32_t mid = hi / 2;
    // The answer stays within lo..hi. For Starts 0, 100, 200 and Sample 120, mid 1 fails, lo
    // becomes 2 and 2 is returned.
    while (hi > lo) {
        if (FItems[mid].Start <= Sample)
            lo = mid + 1;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return mid;
}

std::int32_t TMMCutList::IndexOfCut(std::int64_t Sample) const {
    std::int32_t i = IndexAfter(Sample);
    if (i <= 0 || i > FCount) return -1;
    const TCutEntry& e = FItems[i - 1];
    // Sample - Start < Length, which no sum of file values can overflow.
    if (e.Start <= Sample && e.Length > 0 &&
        static_cast<std::uint64_t>(Sample) - static_cast<std::uint64_t>(e.Start) < static_cast<std::uint64_t>(e.Length))
        return i - 1;
    return -1;
}

void TMMCutList::BeginUpdate() {
    // Raised before the count goes up, since ListChanging is silent while it is above 0.
    if (FUpdateCount == 0) ListChanging();
    ++FUpdateCount;
}

void TMMCutList::EndUpdate() {
    --FUpdateCount;
    if (FUpdateCount == 0) ListChanged();
}

void TMMCutList::SetCapacity(std::int32_t N) {
    if (N < FCount || N > MaxListSize) {
        Error(N);
        return;
    }
    if (N == FCapacity) return;
    if (N == 0) {
        std::free(FItems);
        FItems = nullptr;
    } else {
        void* p = std::realloc(FItems, static_cast<std::size_t>(N) * sizeof(TCutEntry));
        // FItems still owns the old block here, so the list stays intact when realloc fails.
        if (!p) throw EOutOfMemory();
        FItems = static_cast<TCutEntry*>(p);
    }
    FCapacity = N;
}

void TMMCutList::SetCount(std::int32_t N) {
    if (N < 0 || N > MaxListSize) {
        Error(N);
        return;
    }
    if (FCapacity < N) SetCapacity(N);
    if (FCapacity < N) return;
    if (N > FCount) std::memset(FItems + FCount, 0, static_cast<std::size_t>(N - FCount) * sizeof(TCutEntry));
    FCount = N;
}
