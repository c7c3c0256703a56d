/*
 * Tests the lists that keep a RIFF file's INFO and DISP chunks while they are read, written and
 * freed. Chunks built in memory are opened as an mmio handle and descended into before a read
 * function gets them, and written lists go to a temporary file whose bytes are compared. The calls
 * return 0 for success, 2 for a missing handle or list and 3 for a read that falls short.
 */
#include "wave/MMRIFF.h"

#include <gtest/gtest.h>

#include <cstring>

#include "chain/MMUtils.h"
#include "tests/support/MemoryMmio.h"
#include "tests/wave/RiffFixtures.h"

using namespace fixture;

TEST(RiffInfoList, CreateMakesOneEmptyNodePerRowInTableOrder) {
    PInfoList l = nullptr;
    ASSERT_EQ(RiffInfoCreate(l), 0);
    int row = 0;
    for (const TInfoNode* n = l->FirstNode; n; n = n->Next, ++row) {
        EXPECT_EQ(n->Row, row);
        EXPECT_EQ(n->Offset, 0);
        EXPECT_EQ(n->Text, nullptr);
    }
    EXPECT_EQ(row, RiffInfoRowCount);
    EXPECT_STREQ(RiffInfoIds[14], "INAM");
    EXPECT_EQ(RiffInfoIds[RiffInfoRowCount], nullptr);
    EXPECT_EQ(RiffInfoFree(l), 0);
    EXPECT_EQ(l, nullptr);
    // The first free set the pointer to null, so a second one reports a missing list instead of
    // freeing twice.
    EXPECT_EQ(RiffInfoFree(l), 2);
}

TEST(RiffInfoList, ReadKeepsTheLaterOfTwoEqualIdsAndReplacesAnEarlierList) {
    Bytes first =
        List("INFO", Cat({Chunk("INAM", Text(std::string("One\0", 4))), Chunk("INAM", Text(std::string("Two\0", 4)))}));
    Bytes second = List("INFO", Chunk("IART", Text(std::string("Me\0", 3))));
    Bytes image = Cat({first, second});
    HMMIO h = OpenMemoryMmio(image);
    ASSERT_NE(h, nullptr);
    PInfoList l = nullptr;
    ASSERT_EQ(RiffInfoCreate(l), 0);

    MMCKINFO ck{};
    ASSERT_EQ(mmioDescend(h, &ck, nullptr, 0), 0u);
    ASSERT_EQ(RiffInfoRead(h, &ck, l), 0);
    // The search needs no end check, since RiffInfoCreate makes a node for each row, INAM's row 14
    // included.
    const TInfoNode* inam = l->FirstNode;
    while (inam->Row != 14) inam = inam->Next;
    EXPECT_STREQ(l->Data + inam->Offset, "Two");

    // Ascending leaves the first list, so that the next descend finds the second.
    ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
    ASSERT_EQ(mmioDescend(h, &ck, nullptr, 0), 0u);
    ASSERT_EQ(RiffInfoRead(h, &ck, l), 0);
    // The second list has no INAM, and offset 0 marks a row without text. The node pointer is
    // still in use, so a read has to keep the nodes.
    EXPECT_EQ(inam->Offset, 0);
    EXPECT_STREQ(l->Data + l->FirstNode->Next->Offset, "Me");  // IART is row 1
    // 8 bytes of item header, 3 of text with its zero and 1 pad byte; the INFO type is not
    // counted.
    EXPECT_EQ(l->DataSize, 12);

    EXPECT_EQ(RiffInfoRead(h, &ck, nullptr), 2);
    EXPECT_EQ(RiffInfoRead(nullptr, &ck, l), 2);
    RiffInfoFree(l);
    mmioClose(h, 0);
}

TEST(RiffInfoList, AnItemTextWithoutTerminatorIsWrittenOnlyUpToTheData) {
    // 'INAM' text of 3 bytes without its zero, as the last item of the list.
    Bytes image = List("INFO", Chunk("INAM", Text("abc")));
    HMMIO in = OpenMemoryMmio(image);
    ASSERT_NE(in, nullptr);
    PInfoList l = nullptr;
    ASSERT_EQ(RiffInfoCreate(l), 0);
    MMCKINFO ck{};
    ASSERT_EQ(mmioDescend(in, &ck, nullptr, 0), 0u);
    ASSERT_EQ(RiffInfoRead(in, &ck, l), 0);
    // The input is closed before the write, so the list must hold the text itself.
    mmioClose(in, 0);

    TempFile out;
    HMMIO h = mmioOpenA(out.Path().c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RiffInfoWrite(h, l), 0);
    ASSERT_EQ(mmioClose(h, 0), 0u);
    // The item now has size 4 instead of 3, as the zero is counted.
    EXPECT_EQ(out.Read(), List("INFO", Chunk("INAM", Text(std::string("abc\0", 4)))));
    RiffInfoFree(l);
}

TEST(RiffDispList, ReadAppendsAndFreeKeepsOrDropsTheHead) {
    PDispList l = nullptr;
    ASSERT_EQ(RiffDispCreate(l), 0);
    EXPECT_EQ(l->FirstNode, nullptr);
    MMCKINFO ck{};
    EXPECT_EQ(RiffDispRead(nullptr, &ck, l), 2);
    PDispList none = nullptr;
    // The handle is not a real one, so the null list must be noticed before the handle is used.
    EXPECT_EQ(RiffDispRead(reinterpret_cast<HMMIO>(1), &ck, none), 2);

    // A DISP chunk whose size claims more than the image holds: the read fails, nothing is kept.
    Bytes image = Chunk("DISP", Cat({Le32(1), Text("x")}), 50u, false);
    HMMIO h = OpenMemoryMmio(image);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mmioDescend(h, &ck, nullptr, 0), 0u);
    // The chunk claims 50 bytes, but only 5 follow its header.
    EXPECT_EQ(RiffDispRead(h, &ck, l), 3);
    EXPECT_EQ(l->FirstNode, nullptr);
    mmioClose(h, 0);

    EXPECT_EQ(RiffDispFree(l, false), 0);
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(RiffDispFree(l, true), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(RiffDispFree(l, true), 2);
}

TEST(RiffLists, WriteNeedsAHandleAndAList) {
    PInfoList info = nullptr;
    PDispList disp = nullptr;
    ASSERT_EQ(RiffInfoCreate(info), 0);
    ASSERT_EQ(RiffDispCreate(disp), 0);
    EXPECT_EQ(RiffInfoWrite(nullptr, info), 2);
    EXPECT_EQ(RiffDispWrite(nullptr, disp), 2);
    TempFile out;
    HMMIO h = mmioOpenA(out.Path().c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(RiffInfoWrite(h, nullptr), 2);
    EXPECT_EQ(RiffDispWrite(h, nullptr), 2);
    // The list has a node for each row, but without texts not even the LIST header is written.
    EXPECT_EQ(RiffInfoWrite(h, info), 0);
    EXPECT_EQ(RiffDispWrite(h, disp), 0);
    mmioClose(h, 0);
    EXPECT_TRUE(out.Read().empty()) << "empty lists write nothing";
    RiffInfoFree(info);
    RiffDispFree(disp, true);
}
