/*
 * Exercises Windows-style kernel calls on the running Linux system: clock, thread ids and
 * priorities, atoms, registered messages, free disk space, shared libraries and the reported
 * system version. Failures show in the return value and, for libraries, in the text LibraryError
 * gives after the failed call. Work that could disturb the test process is kept out of it: a
 * priority is lowered in a short-lived thread, and loads that might hang run in child processes.
 * The version override is undone by the test that sets it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    // The unsigned difference stays small even when the 32-bit count wraps between the two reads:
    // with a low part of 0xFFFFFFFE in b and a count of 3 now, it is 5.
    EXPECT_LE(GetTickCount() - static_cast<DWORD>(b), 1000u) << "the 32-bit count is the low part of the 64-bit one";
}

TEST(ThreadId, IdsAreStablePerThreadAndDistinct) {
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    DWORD other = 0;
    // The join makes the write to other visible here, and this thread is alive throughout, so its
    // id cannot have been reused for the new one.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_NE(other, 0u);
}

TEST(Atoms, ATextHasOneAtomWhateverItsCaseAndCountsReferences) {
    ATOM a = GlobalAddAtom("Brisko test fragment");
    ASSERT_GE(a, MAXINTATOM);
    // Adding the text again in another case returns the same atom and takes a second reference, so
    // two deletes are needed below. The find in between takes none.
    EXPECT_EQ(GlobalAddAtom("BRISKO TEST FRAGMENT"), a);
    EXPECT_EQ(GlobalFindAtom("brisko test fragment"), a);
    // The spelling of the first add is the one kept, not that of the later one.
    EXPECT_EQ(GlobalGetAtomName(a), "Brisko test fragment");
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "Brisko test fragment") << "one reference is left";
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtom("Brisko test fragment"), 0);
    EXPECT_EQ(GlobalGetAtomName(a), "");
    // Delete reports success as 0 and failure by handing the atom back, the reverse of the add and
    // find calls, where 0 is the failure.
    EXPECT_EQ(GlobalDeleteAtom(a), a) << "an unknown atom";
}

TEST(Atoms, TextsOfOneTo255CharactersAreAccepted) {
    EXPECT_EQ(GlobalAddAtom(""), 0);
    // One character over the limit; 255 below is the longest text accepted.
    EXPECT_EQ(GlobalAddAtom(std::string(256, 'x')), 0);
    ATOM a = GlobalAddAtom(std::string(255, 'y'));
    ASSERT_NE(a, 0);
    EXPECT_EQ(GlobalGetAtomName(a), std::string(255, 'y'));
    GlobalDeleteAtom(a);
}

TEST(RegisteredMessages, ANameKeepsItsNumber) {
    UINT m = RegisterWindowMessage("MM_LOGGIT");
    // Registered numbers lie from REGISTERED_MESSAGE_FIRST to 0xFFFF, so 0 is free to mean
    // failure, as for the empty name below.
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
    // Neither the folder nor the file exists, yet the call must succeed. Since fresh starts at 0,
    // a value above 0 shows that it was filled in.
    ASSERT_TRUE(GetDiskFreeSpace("/tmp/brisko-no-such-dir/no-such-file.wav", fresh));
    EXPECT_GT(fresh, 0u);
    EXPECT_TRUE(GetDiskFreeSpace("/", root));
    EXPECT_FALSE(GetDiskFreeSpace("", root));
}

TEST(Library, LoadsFindsAndReleases) {
    TLibrary lib("libm.so.6");
    ASSERT_TRUE(lib.Loaded()) << LibraryError();
    // The lookup goes by name alone and cannot check the type, so the pointer type given here must
    // match the C signature of cos.
    auto cosine = lib.Proc<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.Proc<void (*)()>("brisko_no_such_symbol"), nullptr);
    EXPECT_FALSE(LibraryError().empty());
    // The handle passes to moved and lib must report itself empty, so that the two objects do not
    // both hold one library.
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

// A system library is looked for only where the dynamic linker looks: the
// codec manager beside the program is found by LoadLibrary, not by it.
TEST(Library, ASystemLibraryIsNeverTakenFromBesideTheProgram) {
    const std::string name = "libbriskoacm.so";
    if (!std::filesystem::exists(ProgramDirectory() + "/" + name))
        GTEST_SKIP() << name << " is not built beside the test";
    TLibrary beside(name);
    EXPECT_TRUE(beside.Loaded()) << LibraryError();
    // The same bare name that just loaded through TLibrary must fail here; the full path to the
    // file is refused as well.
    EXPECT_EQ(LoadSystemLibrary(name), nullptr);
    EXPECT_FALSE(LibraryError().empty());
    EXPECT_EQ(LoadSystemLibrary(ProgramDirectory() + "/" + name), nullptr);
    // Shows that the refusals above are not the answer to everything: a library the dynamic linker
    // knows does load. This is a raw handle, so it is freed by hand.
    HMODULE libc = LoadSystemLibrary("libc.so.6");
    EXPECT_NE(libc, nullptr) << LibraryError();
    EXPECT_NE(GetProcAddress(libc, "strlen"), nullptr);
    EXPECT_TRUE(FreeLibrary(libc));
}

// Loads Name with Path made a FIFO (or a folder) first, and ends the process:
// 0 when it was refused for Reason, 3 when not; an alarm ends it if the load
// hangs.
[[noreturn]] static void LoadRefused(const std::string& Name, const std::string& Path, bool Fifo,
                                     const std::string& Reason) {
    const bool made = Fifo ? mkfifo(Path.c_str(), 0600) == 0 : std::filesystem::create_directory(Path);
    // The default action of SIGALRM kills the process, so a hanging load ends by signal and cannot
    // pass for an exit with code 0.
    alarm(5);
    // The && chain fixes the order: the path must exist before the load, and the error text is
    // read only after the load has failed.
    const bool ok = made && LoadLibrary(Name) == nullptr && LibraryError().find(Reason) != std::string::npos;
    if (!ok) std::fprintf(stderr, "%s: %s\n", Name.c_str(), LibraryError().c_str());
    // Removed by hand before _Exit, which runs no destructors or exit handlers.
    std::filesystem::remove(Path);
    std::_Exit(ok ? 0 : 3);
}

// A FIFO or a folder where a library is looked for is refused at once: its
// open neither waits for a writer nor reaches the loader.
TEST(LibraryDeathTest, AFifoOrAFolderInALibrarysPlaceIsRefusedAtOnce) {
    // In this style each child runs the test binary again from the start, so getpid() below gives
    // the child's own number and the names of two children do not collide.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made and removed by each child, named by its process.
    const std::string name = "libbrisko-test-fifo-" + std::to_string(getpid()) + ".so";
    const std::string besideProgram = ProgramDirectory() + "/" + name;
    const std::string folder =
        std::filesystem::temp_directory_path() / ("brisko-lib-folder-" + std::to_string(getpid()));
    // Looked up by name: beside the program first, where the FIFO is.
    EXPECT_EXIT(LoadRefused(name, besideProgram, true, name), ::testing::ExitedWithCode(0), "");
    // A path instead of a bare name: no search takes place, and the reason must now say what is
    // wrong with the file itself.
    EXPECT_EXIT(LoadRefused(besideProgram, besideProgram, true, "not a regular file"), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(LoadRefused(folder, folder, false, "not a regular file"), ::testing::ExitedWithCode(0), "");
}

TEST(Version, ReportsLinuxUnlessATestSaysOtherwise) {
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_LINUX);
    TOSVersionInfo win95;
    win95.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    win95.dwMajorVersion = 4;
    SetVersionInfoForTesting(win95);
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(GetVersionInfo().dwMajorVersion, 4u);
    // Takes the override back; otherwise later tests in the same process would still see the
    // Windows version.
    SetVersionInfoForTesting(std::nullopt);
    EXPECT_EQ(GetVersionInfo().dwPlatformId, VER_PLATFORM_LINUX);
}

TEST(ThreadPriority, ARequestIsKeptPerThreadAndLoweringIsApplied) {
    bool lowered = false;
    int seen = 0;
    std::thread([&] {
        // Done in a thread of its own because Linux lets an unprivileged thread lower its priority
        // but not always raise it again; the last check shows that the test's own thread kept the
        // normal one.
        lowered = SetThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
        seen = GetThreadPriority();
    }).join();
    EXPECT_TRUE(lowered);
    EXPECT_EQ(seen, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(), THREAD_PRIORITY_NORMAL);
}
