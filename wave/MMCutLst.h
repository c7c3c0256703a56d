// TMMCutList: a growable list of sample ranges of a wave. AddCut keeps the
// entries sorted by Start with no Start inside another entry; Add and Insert
// keep no order. Changes are reported through OnListChanging (before) and
// OnListChange (after), held back inside BeginUpdate/EndUpdate.
#pragma once

#include <cstdint>

#include "chain/MMObj.h"

// Positions and lengths are 64-bit, so that a play list can describe data
// beyond 2 GiB (and beyond 2^31 samples).
struct TCutEntry {
    std::int64_t Start;        // first sample of the range
    std::int64_t StartBytes;   // the same in bytes (filled by whoever adds the entry)
    std::int64_t Length;       // samples in the range
    std::int64_t LengthBytes;  // the same in bytes
    std::int32_t Extra;
};

class TMMCutList : public TMMObject {
    BRISKO_CLASS_INFO
public:
    // Largest Capacity and Count.
    static constexpr std::int32_t MaxListSize = 134217727;

    TMMCutList();
    ~TMMCutList() override;
    TMMCutList(const TMMCutList&) = delete;
    TMMCutList& operator=(const TMMCutList&) = delete;

    TNotifyEvent OnListChange;
    TNotifyEvent OnListChanging;

    // Raise OnListChange / OnListChanging (Self) when UpdateCount is 0 and the event is assigned.
    virtual void ListChanged();
    virtual void ListChanging();
    // Raises EListError "List index out of bounds (%d)" with Value.
    virtual void Error(std::int32_t Value);
    // Enlarges Capacity by 16 above 8, by 8 above 4, else by 4.
    virtual void Grow();
    // Removes all entries and the storage.
    virtual void Clear();
    // Copies the entries of Source (a TMMCutList, or null for none); any other
    // class goes to the persistent class's Assign (EConvertError unless
    // Source knows how to assign itself).
    virtual void AssignList(const TPersistent* Source);

    // Index of the appended entry.
    std::int32_t Add(const TCutEntry& Entry);
    // False (nothing added) when Entry.Start lies inside an existing entry;
    // otherwise inserts at the sorted place. Only the start is tested.
    bool AddCut(const TCutEntry& Entry);
    // Inserts before Index (0 <= Index <= Count).
    void Insert(std::int32_t Index, const TCutEntry& Entry);
    // The entry at Index (0 <= Index < Count).
    TCutEntry Get(std::int32_t Index) const;
    // First entry whose Start is greater than Sample; Count when none; -1 for an empty list.
    std::int32_t IndexAfter(std::int64_t Sample) const;
    // The entry holding Sample (Start <= Sample <= Start + Length - 1), or -1.
    std::int32_t IndexOfCut(std::int64_t Sample) const;
    bool IsFree(std::int64_t Sample) const { return IndexOfCut(Sample) == -1; }

    void BeginUpdate();
    void EndUpdate();

    void SetCapacity(std::int32_t N);
    // New entries are zero-filled; no events.
    void SetCount(std::int32_t N);

    std::int32_t GetCount() const { return FCount; }
    std::int32_t GetCapacity() const { return FCapacity; }
    std::int32_t GetUpdateCount() const { return FUpdateCount; }
    // The storage (null when Capacity is 0); entries 0 .. Count - 1 are in use.
    const TCutEntry* GetItems() const { return FItems; }

private:
    TCutEntry* FItems = nullptr;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FUpdateCount = 0;
};
