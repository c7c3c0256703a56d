/*
 * Checks memory and file streams, the file name and search helpers, the command line functions and
 * the pointer list. The stream tests follow the position closely, since reads, writes and seeks
 * all move it and several results depend on where the last call left it. File tests make their own
 * entries under /tmp and remove them at the end. Expected failures show up in two ways: some calls
 * return a count or code, others throw a typed exception.
 */
#include "platform/framework/Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/framework/Lists.h"
#include "platform/framework/SysUtils.h"

namespace {
// The process id keeps test runs that go on at the same time from using the same file.
std::string TempName(const char* Tag) { return "/tmp/brisko-streams-" + std::to_string(getpid()) + "-" + Tag; }
}  // namespace

TEST(TMemoryStream, ReadsWritesSeeksAndGrows) {
    TMemoryStream m;
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Memory(), nullptr);
    m.WriteBuffer("RIFF", 4);
    EXPECT_EQ(m.Position(), 4);
    // Seeking past the end is allowed and does not grow the stream. The write that follows does: 4
    // bytes of RIFF, 4 zeros and 4 bytes of WAVE make 12.
    EXPECT_EQ(m.Seek(8, soBeginning), 8);
    m.WriteBuffer("WAVE", 4);  // past the end: the gap is zero-filled
    ASSERT_EQ(m.Size(), 12);
    EXPECT_EQ(std::memcmp(m.Memory(), "RIFF\0\0\0\0WAVE", 12), 0);
    EXPECT_EQ(m.Seek(-4, soEnd), 8);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 4) << "a read stops at the end";
    EXPECT_EQ(std::string(buf, 4), "WAVE");
    EXPECT_EQ(m.Read(buf, 8), 0);
    // A refused seek returns -1 and leaves the position at 12, where the last read ended.
    EXPECT_EQ(m.Seek(-1, soBeginning), -1) << "no position before the start";
    EXPECT_EQ(m.Position(), 12);
    m.SetPosition(0);
    char all[16];
    // ReadBuffer wants the full count, so 13 of 12 bytes throws where Read would return fewer.
    EXPECT_THROW(m.ReadBuffer(all, 13), EReadError);
    m.SetSize(2);
    EXPECT_EQ(m.Size(), 2);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

TEST(TMemoryStream, CopyFromWithZeroCopiesTheWholeSource) {
    TMemoryStream a, b;
    a.WriteBuffer("abcdef", 6);
    a.SetPosition(4);
    // A count of 0 rewinds the source first: all six bytes arrive although its position was 4. A
    // count above 0 copies from the current position, as the next case shows.
    EXPECT_EQ(b.CopyFrom(a, 0), 6);
    ASSERT_EQ(b.Size(), 6);
    EXPECT_EQ(std::memcmp(b.Memory(), "abcdef", 6), 0);
    a.SetPosition(1);
    TMemoryStream c;
    EXPECT_EQ(c.CopyFrom(a, 2), 2);
    EXPECT_EQ(std::memcmp(c.Memory(), "bc", 2), 0);
    a.SetPosition(5);
    // One byte is left after position 5, so a request for two throws instead of copying less.
    EXPECT_THROW(c.CopyFrom(a, 2), EReadError);
}

TEST(TFileStream, CreatesReadsAndReportsFailures) {
    const std::string name = TempName("file");
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.Size(), 10);
        EXPECT_EQ(f.FileName(), name);
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyWrite);
        char buf[4] = {};
        f.Seek(6, soBeginning);
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "6789");
        // Write reports the refusal as 0 bytes written and does not throw.
        EXPECT_EQ(f.Write("x", 1), 0) << "opened for reading only";
    }
    TMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(m.Size(), 10);
    EXPECT_EQ(m.Position(), 0);
    DeleteFile(name);
    try {
        TFileStream f(name, fmOpenRead);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message is left open.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + name + "\". ", 0), 0u) << e.Message();
    }
    EXPECT_THROW(TFileStream("/tmp", fmOpenRead), EFOpenError) << "a directory is no file";
    EXPECT_THROW(TFileStream("/tmp/brisko-no-such-dir/x", fmCreate), EFCreateError);
}

// Names are resolved as text, so the paths need not exist. Empty input stays empty, a step above
// the root stays at the root, and a final slash is kept.
TEST(SysUtils, ExpandFileNameResolvesInTheText) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"/a/b/../c/./d.wav", "/a/c/d.wav"},
        {"//a///b", "/a/b"},
        {"/..", "/"},
        {"/a/b/", "/a/b/"},
        {"x.wav", std::string(cwd) + "/x.wav"},
        {"../x.wav", ExpandFileName(std::string(cwd) + "/../x.wav")},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandFileName(c.in), c.want) << "\"" << c.in << "\"";
    EXPECT_EQ(ExtractFileName("/a/b/c.wav"), "c.wav");
}

TEST(SysUtils, FindFirstMatchesWildcardsAndSkipsDirectoriesUnlessAsked) {
    char tmpl[] = "/tmp/brisko-find-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // Each stream is a temporary that ends with its statement, so the two bytes are written and
    // the file closed before the search.
    for (const char* n : {"a.wav", "b.wav", "c.txt"}) TFileStream(dir + "/" + n, fmCreate).WriteBuffer("12", 2);
    // A directory whose name fits the pattern: only the attribute mask can keep it out of the
    // first search.
    ASSERT_EQ(mkdir((dir + "/d.wav").c_str(), 0700), 0);
    TSearchRec f;
    std::vector<std::string> found;
    // 0 means an entry was found, and any other result ends the loop.
    for (int r = FindFirst(dir + "/*.wav", faAnyFile & ~faDirectory, f); r == 0; r = FindNext(f))
        found.push_back(f.Name);
    FindClose(f);
    // The order of directory entries is not fixed, so the names are sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"a.wav", "b.wav"}));
    ASSERT_EQ(FindFirst(dir + "/d.w?v", faAnyFile, f), 0);
    EXPECT_EQ(f.Attr & faDirectory, faDirectory);
    EXPECT_EQ(f.Size, 0);
    ASSERT_EQ(FindFirst(dir + "/c.txt", faAnyFile, f), 0) << "a plain name";
    EXPECT_EQ(f.Size, 2);
    EXPECT_NE(FindFirst(dir + "/*.mp3", faAnyFile, f), 0);
    EXPECT_NE(FindFirst("/tmp/brisko-no-such-dir/*", faAnyFile, f), 0);
    FindClose(f);
    EXPECT_TRUE(FileExists(dir + "/a.wav"));
    EXPECT_FALSE(FileExists(dir + "/d.wav"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SysUtils, TheCommandLineCanBeGivenAndIsReadFromTheSystemOtherwise) {
    // The system's own command line is checked first, because SetCommandLine replaces it.
    EXPECT_GE(ParamCount(), 0);
    EXPECT_FALSE(ParamStr(0).empty());
    const char* argv[] = {"brisko", "my file.wav", "", "extra"};
    SetCommandLine(4, argv);
    // The program name is parameter 0 and is not counted, so four entries give 3. An index outside
    // the list gives an empty string, just as the real empty argument at 2 does.
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), "my file.wav");
    EXPECT_EQ(ParamStr(2), "");
    EXPECT_EQ(ParamStr(9), "");
    EXPECT_EQ(ParamStr(-1), "");
}

TEST(TList, KeepsOrderAndChecksBounds) {
    int a = 1, b = 2, c = 3;
    TList<int*> l;
    l.Add(&a);
    l.Add(&b);
    l.Insert(0, &c);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.First(), &c);
    EXPECT_EQ(l.Last(), &b);
    EXPECT_EQ(l.IndexOf(&a), 1);
    // Remove answers with the index the item had, or -1 if it is not in the list. From c, a, b it
    // takes index 1 and leaves c, b, which the exchange turns into b, c.
    EXPECT_EQ(l.Remove(&a), 1);
    EXPECT_EQ(l.Remove(&a), -1);
    l.Exchange(0, 1);
    EXPECT_EQ(l.Items(0), &b);
    try {
        l.Items(2);
        ADD_FAILURE();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (2)");
    }
    EXPECT_THROW(l.Delete(-1), EListError);
    l.Clear();
    EXPECT_THROW(l.Last(), EListError);
}
