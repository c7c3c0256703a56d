/*
 * Runs the Win32-style calls of the kernel layer against the real system: clock, thread ids and
 * priorities, atoms, registered messages, disk space, shared libraries and version. The tests call
 * the functions directly and share no fixture. Atoms and the version override outlive a single
 * call, so the tests that set them also release or reset them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/kernel/Atoms.h"
#include "platform/kernel/DiskSpace.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/ThreadId.h"
#include "platform/kernel/ThreadPriority.h"
#include "platform/kernel/Ticks.h"
#include "platform/kernel/Version.h"

TEST(Ticks, TheClockDoesNotGoBack) {
    std::uint64_t a = GetTickCount64();
    Sleep(0);
    std::uint64_t b = GetTickCount64();
    EXPECT_LE(a, b);
    // Unsigned subtraction keeps this right when the low 32 bits wrap: a b ending in 0xFFFFFFFF
    // and a later count of 1 give 2. A count that lies behind b gives a huge difference and fails.
    EXPECT_LE(GetTickCount() - static_cast<DWORD>(b), 1000u) << "the 32-bit count is the low part of the 64-bit one";
}

TEST(ThreadId, IdsAreStablePerThreadAndDistinct) {
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    DWORD other = 0;
    // The join makes the write to other complete before it is read. The calling thread is still
    // running, so its id cannot have been reused for the new one.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_NE(other, 0u);
}

TEST(Atoms, ATextHasOneAtomWhateverItsCaseAndCountsReferences) {
    ATOM a = GlobalAddAtom("Brisko test fragment");
    ASSERT_GE(a, MAXINTATOM);
    // Adding the text in another case yields the same atom and a second reference, which is why
    // two deletes follow. The first spelling stays the stored name.
    EXPECT_EQ(GlobalAddAtom("BRISKO TEST FRAGMENT"), a);
    EXPECT_EQ(GlobalFindAtom("brisko test fragment"), a);
    EXPECT_EQ(GlobalGetAtomName(a), "Brisko test fragment");
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "Brisko test fragment") << "one reference is left";
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtom("Brisko test fragment"), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "");
    // A delete returns 0 on success and the atom itself on failure.
    EXPECT_EQ(GlobalDeleteAtom(a), a) << "an unknown atom";
}

TEST(Atoms, TextsOfOneTo255CharactersAreAccepted) {
    EXPECT_EQ(GlobalAddAtom(""), 0);
    EXPECT_EQ(GlobalAddAtom(std::string(256, 'x')), 0);
    ATOM a = GlobalAddAtom(std::string(255, 'y'));
    ASSERT_NE(a, 0);
    EXPECT_EQ(GlobalGetAtomName(a), std::string(255, 'y'));
    GlobalDeleteAtom(a);
}

TEST(RegisteredMessages, ANameKeepsItsNumber) {
    UINT m = RegisterWindowMessage("MM_LOGGIT");
    EXPECT_GE(m, REGISTERED_MESSAGE_FIRST);
    EXPECT_LE(m, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("mm_loggit"), m);
    EXPECT_NE(RegisterWindowMessage("BRISKO_OTHER"), m);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(DiskSpace, AnswersForExistingAndNotYetExistingPaths) {
    std::uint64_t root = 0, fresh = 0, dir = 0;
    ASSERT_TRUE(GetDiskFreeSpace("/tmp", dir));
    EXPECT_GT(dir, 0u);
    ASSERT_TRUE(GetDiskFreeSpace("/tmp/brisko-no-such-dir/no-such-file.wav", fresh));
    EXPECT_GT(fresh, 0u);
    EXPECT_TRUE(GetDiskFreeSpace("/", root));
    EXPECT_FALSE(GetDiskFreeSpace("", root));
}

TEST(Library, LoadsFindsAndReleases) {
    TLibrary lib("libm.so.6");
    ASSERT_TRUE(lib.Loaded()) << LibraryError();
    auto cosine = lib.Proc<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.Proc<void (*)()>("brisko_no_such_symbol"), nullptr);
    EXPECT_FALSE(LibraryError().empty());
    // Reading lib after the move is deliberate: it must have given up the library to moved.
    TLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.Loaded());
    EXPECT_TRUE(moved.Loaded());
}

TEST(Library, AMissingLibraryGivesNullAndAReason) {
    EXPECT_EQ(LoadLibrary("libbrisko-no-such-library.so"), nullptr);
    EXPECT_FALSE(LibraryError().empty());
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_FALSE(ProgramDirectory().empty());
}

TEST(Version, ReportsLinuxUnlessATestSaysOtherwise) {
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_LINUX);
    TOSVersionInfo win95;
    win95.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    win95.dwMajorVersion = 4;
    SetVersionInfoForTesting(win95);
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(GetVersionInfo().dwMajorVersion, 4u);
    // The override is process-wide, so it has to go before other tests ask for the version. The
    // checks above are EXPECT, not ASSERT, so that a failure still reaches this reset.
    SetVersionInfoForTesting(std::nullopt);
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_LINUX);
}

TEST(ThreadPriority, ARequestIsKeptPerThreadAndLoweringIsApplied) {
    bool lowered = false;
    int seen = 0;
    // The priority is lowered in a thread of its own, which takes the change with it when it ends;
    // the test's thread must still report normal.
    std::thread([&] {
        lowered = SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
        seen = GetThreadPriority();
    }).join();
    EXPECT_TRUE(lowered);
    EXPECT_EQ(seen, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(), THREAD_PRIORITY_NORMAL);
}
