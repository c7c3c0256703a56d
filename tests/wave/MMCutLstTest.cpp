/*
 * Pins down how TMMCutList stores, orders and searches entries that each cover a run of samples
 * from Start up to, but not including, Start + Length. Add and Insert put an entry where the
 * caller says, even out of order, while AddCut finds the place by Start and refuses a start that
 * an existing entry holds. The lookups are checked on lists in ascending order, so tests that fill
 * a list with Add before a lookup supply rising starts. The later tests cover storage growth,
 * rejected arguments, and the changing/change event pair that surrounds an edit or a whole batch.
 */
#include "wave/MMCutLst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/SysUtils.h"

namespace {

// Byte fields are twice the sample fields, so a mix-up between them shows: Cut(500, 100) has
// StartBytes 1000 and LengthBytes 200.
TCutEntry Cut(std::int32_t Start, std::int32_t Length) { return TCutEntry{Start, Start * 2, Length, Length * 2, 0}; }

// Narrows each Start to 32 bits, so use it only on lists with small starts.
std::vector<std::int32_t> Starts(const TMMCutList& L) {
    std::vector<std::int32_t> s;
    for (std::int32_t i = 0; i < L.GetCount(); ++i) s.push_back(L.Get(i).Start);
    return s;
}

// The fallback text makes a call that raises nothing fail its comparison readably; exceptions of
// other types pass through to the test framework.
std::string ErrorText(const std::function<void()>& F) {
    try {
        F();
    } catch (const EListError& e) {
        return e.Message();
    }
    return "no EListError";
}

}  // namespace

TEST(TMMCutList, AddCutSortsByStart) {
    TMMCutList l;
    EXPECT_TRUE(l.AddCut(Cut(2000, 100)));
    EXPECT_TRUE(l.AddCut(Cut(500, 100)));
    EXPECT_TRUE(l.AddCut(Cut(1000, 100)));
    EXPECT_EQ(Starts(l), (std::vector<std::int32_t>{500, 1000, 2000}));
    EXPECT_EQ(l.Get(0).StartBytes, 1000) << "entries are stored as given";
}

TEST(TMMCutList, AddCutTestsOnlyTheStartAgainstExistingRanges) {
    TMMCutList l;
    ASSERT_TRUE(l.AddCut(Cut(1000, 100)));
    EXPECT_FALSE(l.AddCut(Cut(1050, 10))) << "starts inside (1000, 100)";
    EXPECT_FALSE(l.AddCut(Cut(1000, 5))) << "starts on its first sample";
    EXPECT_FALSE(l.AddCut(Cut(1099, 5))) << "starts on its last sample";
    EXPECT_EQ(l.GetCount(), 1);
    EXPECT_TRUE(l.AddCut(Cut(1100, 10))) << "the end is exclusive";
    // Covers 900 to 1099 and so runs over the entry at 1000, yet 900 itself is free, which is all
    // AddCut asks.
    EXPECT_TRUE(l.AddCut(Cut(900, 200))) << "overlaps, but starts outside";
    EXPECT_EQ(Starts(l), (std::vector<std::int32_t>{900, 1000, 1100}));
}

TEST(TMMCutList, IndexAfterAndIndexOfCut) {
    TMMCutList l;
    EXPECT_EQ(l.IndexAfter(0), -1);
    EXPECT_EQ(l.IndexOfCut(0), -1);
    l.AddCut(Cut(500, 100));
    l.AddCut(Cut(1000, 100));
    l.AddCut(Cut(2000, 100));
    // After is the index of the first entry starting beyond the sample, or the count if there is
    // none: 500 gives 1, 2000 gives 3. Only an empty list answers -1.
    struct Case {
        std::int32_t Sample, After, Cut;
    } cases[] = {
        {0, 0, -1},   {499, 0, -1},  {500, 1, 0},  {599, 1, 0},  {600, 1, -1},  {999, 1, -1},
        {1000, 2, 1}, {1999, 2, -1}, {2000, 3, 2}, {2099, 3, 2}, {2100, 3, -1}, {-5, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l.IndexAfter(c.Sample), c.After) << "IndexAfter(" << c.Sample << ")";
        EXPECT_EQ(l.IndexOfCut(c.Sample), c.Cut) << "IndexOfCut(" << c.Sample << ")";
        EXPECT_EQ(l.IsFree(c.Sample), c.Cut == -1) << "IsFree(" << c.Sample << ")";
    }
}

TEST(TMMCutList, AnEntryWhoseEndPassesTwoToTheSixtyThreeHoldsItsSamples) {
    TMMCutList l;
    // Start + Length would pass INT64_MAX by 90, so an end computed in signed 64 bits would
    // overflow. The distance from Start stays small: 10 for the last sample, below the length of
    // 100.
    l.Add(TCutEntry{INT64_MAX - 10, 0, 100, 0, 0});
    EXPECT_EQ(l.IndexOfCut(INT64_MAX - 10), 0);
    EXPECT_EQ(l.IndexOfCut(INT64_MAX), 0);
    EXPECT_EQ(l.IndexOfCut(INT64_MAX - 11), -1);
    TMMCutList m;
    m.Add(TCutEntry{5, 0, INT64_MAX, 0, 0});
    EXPECT_EQ(m.IndexOfCut(INT64_MAX - 1), 0);
}

TEST(TMMCutList, AZeroLengthEntryHoldsNoSample) {
    TMMCutList l;
    l.Add(Cut(100, 0));
    EXPECT_EQ(l.IndexOfCut(100), -1);
    // The range from 100 to 100 is empty, so it does not block the same start, and the list ends
    // up with two entries at 100.
    EXPECT_TRUE(l.AddCut(Cut(100, 10)));
    EXPECT_EQ(l.GetCount(), 2);
}

TEST(TMMCutList, BinarySearchAgreesWithALinearScan) {
    TMMCutList l;
    for (std::int32_t i = 0; i < 37; ++i) l.Add(Cut(i * 10, 5));
    for (std::int32_t s = -3; s < 380; ++s) {
        // The count is the expected answer when no start is greater, as for sample 365; sample 10
        // expects 2, since its own entry does not count as after it.
        std::int32_t want = l.GetCount();
        for (std::int32_t i = 0; i < l.GetCount(); ++i)
            if (l.Get(i).Start > s) {
                want = i;
                break;
            }
        ASSERT_EQ(l.IndexAfter(s), want) << "sample " << s;
    }
}

TEST(TMMCutList, CapacityGrowsFourEightSixteenThenBySixteen) {
    TMMCutList l;
    EXPECT_EQ(l.GetCapacity(), 0);
    EXPECT_EQ(l.GetItems(), nullptr);
    std::vector<std::int32_t> seen{0};
    for (std::int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(l.Add(Cut(i, 1)), i);
        // Records only changes of capacity: they come with the 1st, 5th, 9th, 17th and 33rd entry.
        if (l.GetCapacity() != seen.back()) seen.push_back(l.GetCapacity());
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 4, 8, 16, 32, 48}));
    l.Clear();
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetCapacity(), 0);
    EXPECT_EQ(l.GetItems(), nullptr);
}

TEST(TMMCutList, InsertMovesEntriesUp) {
    TMMCutList l;
    l.Add(Cut(1, 1));
    l.Add(Cut(3, 1));
    l.Insert(1, Cut(2, 1));
    l.Insert(0, Cut(0, 1));
    // An index equal to the count is valid and appends.
    l.Insert(4, Cut(4, 1));
    EXPECT_EQ(Starts(l), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    // An entry taken from the list itself survives the move.
    l.Insert(0, l.GetItems()[4]);
    // Slot 4 holds 3 once the entries have moved up, so reading the source after the move would
    // put 3 in front instead of 4.
    EXPECT_EQ(Starts(l), (std::vector<std::int32_t>{4, 0, 1, 2, 3, 4}));
}

TEST(TMMCutList, BadIndexesAndSizesRaiseListErrorsAndChangeNothing) {
    TMMCutList l;
    l.Add(Cut(1, 1));
    EXPECT_EQ(ErrorText([&] { l.Get(1); }), "List index out of bounds (1)");
    EXPECT_EQ(ErrorText([&] { l.Get(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorText([&] { l.Insert(2, Cut(5, 1)); }), "List index out of bounds (2)");
    EXPECT_EQ(ErrorText([&] { l.Insert(-1, Cut(5, 1)); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorText([&] { l.SetCapacity(0); }), "List index out of bounds (0)");
    EXPECT_EQ(ErrorText([&] { l.SetCapacity(134217728); }), "List index out of bounds (134217728)");
    EXPECT_EQ(ErrorText([&] { l.SetCount(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorText([&] { l.SetCount(134217728); }), "List index out of bounds (134217728)");
    // The count, the capacity of 4 from the first Add and the entry must all survive the rejected
    // calls.
    EXPECT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.GetCapacity(), 4);
    EXPECT_EQ(l.Get(0).Start, 1);
}

TEST(TMMCutList, SetCountZeroFillsNewEntriesWithoutEvents) {
    TMMCutList l;
    int events = 0;
    l.OnListChange = [&](TObject*) { ++events; };
    l.OnListChanging = [&](TObject*) { ++events; };
    l.SetCapacity(2);
    // Growth here goes to exactly the requested 5, not to the next step that Add would take.
    l.SetCount(5);
    EXPECT_EQ(l.GetCapacity(), 5);
    EXPECT_EQ(l.GetCount(), 5);
    for (std::int32_t i = 0; i < 5; ++i) {
        TCutEntry e = l.Get(i);
        // The OR is zero only if all five fields are zero.
        EXPECT_EQ(e.Start | e.StartBytes | e.Length | e.LengthBytes | e.Extra, 0);
    }
    l.SetCount(1);
    EXPECT_EQ(l.GetCapacity(), 5);
    EXPECT_EQ(events, 0);
}

TEST(TMMCutList, EventsAreRaisedAroundEachChangeWithTheListAsSender) {
    TMMCutList l;
    std::string log;
    // A wrong sender logs "?", so one string checks the order, number and sender of the events.
    l.OnListChanging = [&](TObject* s) { log += s == &l ? "<" : "?"; };
    l.OnListChange = [&](TObject* s) { log += s == &l ? ">" : "?"; };
    l.Add(Cut(1, 1));
    EXPECT_EQ(log, "<>");
    l.AddCut(Cut(5, 1));
    l.AddCut(Cut(3, 1));
    EXPECT_EQ(log, "<><><>");
    log.clear();
    l.Clear();
    EXPECT_EQ(log, "<>");
}

TEST(TMMCutList, ABatchRaisesOneEventPairAroundIt) {
    TMMCutList l;
    std::string log;
    l.OnListChanging = [&](TObject*) { log += '<'; };
    l.OnListChange = [&](TObject*) { log += '>'; };
    l.BeginUpdate();
    EXPECT_EQ(log, "<");
    l.Add(Cut(1, 1));
    l.BeginUpdate();
    l.Add(Cut(2, 1));
    // Closes only the inner level; the change event waits for the outermost EndUpdate.
    l.EndUpdate();
    l.Add(Cut(3, 1));
    EXPECT_EQ(log, "<");
    l.EndUpdate();
    EXPECT_EQ(log, "<>");
    EXPECT_EQ(l.GetUpdateCount(), 0);
}

TEST(TMMCutList, AssignListCopiesEntriesInOneBatch) {
    TMMCutList src;
    // Starts fall from 30 to 10 to show that the copy keeps the source's order and does not sort.
    src.Add(Cut(30, 1));
    src.Add(Cut(10, 2));
    TMMCutList dst;
    dst.Add(Cut(99, 9));
    std::string log;
    dst.OnListChanging = [&](TObject*) { log += '<'; };
    dst.OnListChange = [&](TObject*) { log += '>'; };
    dst.AssignList(&src);
    EXPECT_EQ(Starts(dst), (std::vector<std::int32_t>{30, 10}));
    EXPECT_EQ(dst.Get(1).Length, 2);
    EXPECT_EQ(log, "<>");

    // Emptying the target before copying would lose the entries here, as source and target are the
    // same list.
    dst.AssignList(&dst);
    EXPECT_EQ(dst.GetCount(), 2) << "assigning a list to itself does nothing";
    dst.AssignList(nullptr);
    EXPECT_EQ(dst.GetCount(), 0);

    TMMObject other;
    EXPECT_THROW(dst.AssignList(&other), EConvertError);
}

TEST(TMMCutList, DestructionRaisesNoEvents) {
    int events = 0;
    {
        TMMCutList l;
        l.Add(Cut(1, 1));
        // Handlers are attached after the Add, so only the destructor at the end of this scope
        // could raise an event.
        l.OnListChange = [&](TObject*) { ++events; };
        l.OnListChanging = [&](TObject*) { ++events; };
    }
    EXPECT_EQ(events, 0);
}
