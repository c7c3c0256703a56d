// TList: an ordered list of items (pointers, typically) with bounds checks.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/framework/SysUtils.h"

// Keeps its items in a vector and turns a bad index into an EListError. Access, replacement,
// deletion and exchange go through Check, while Insert does its own test because it also accepts
// the position just past the end. Items are held and returned by value, so a list of pointers
// never frees what they point to. begin and end hand out the vector's own iterators, which adding
// or removing items can invalidate.
template <class T>
class TList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError "List index out of bounds (<Index>)" for a bad index.
    T Items(int Index) const { return FItems[Check(Index)]; }
    void SetItems(int Index, T Item) { FItems[Check(Index)] = Item; }
    T First() const { return Items(0); }
    // On an empty list the index is -1, so this raises the same error as any other bad index.
    T Last() const { return Items(Count() - 1); }

    int Add(T Item) {
        FItems.push_back(Item);
        return Count() - 1;
    }
    void Insert(int Index, T Item) {
        if (Index < 0 || Index > Count()) OutOfBounds(Index);
        FItems.insert(FItems.begin() + Index, Item);
    }
    void Delete(int Index) { FItems.erase(FItems.begin() + Check(Index)); }
    // Removes the first occurrence; its former index, or -1.
    int Remove(T Item) {
        int i = IndexOf(Item);
        if (i >= 0) Delete(i);
        return i;
    }
    // -1 when absent.
    int IndexOf(T Item) const {
        auto it = std::find(FItems.begin(), FItems.end(), Item);
        return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
    }
    void Exchange(int A, int B) { std::swap(FItems[Check(A)], FItems[Check(B)]); }
    // To counts positions after the removal: Move(0, 2) turns [a, b, c] into [b, c, a].
    void Move(int From, int To) {
        T item = Items(From);
        // Tested before the deletion, so a bad target leaves the list unchanged.
        Check(To);
        Delete(From);
        Insert(To, item);
    }
    void Clear() { FItems.clear(); }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    [[noreturn]] static void OutOfBounds(int Index) {
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
    std::size_t Check(int Index) const {
        if (Index < 0 || Index >= Count()) OutOfBounds(Index);
        return static_cast<std::size_t>(Index);
    }
    std::vector<T> FItems;
};
