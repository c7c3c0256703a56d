// The codec manager binding's three end states, with a library that is
// absent, stand-ins that report version 1.x or exactly 2.00 or lack an
// operation, and the real library.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/MMACM.h"
#include "platform/kernel/Library.h"

namespace {

std::string BinPath(const std::string& Name) { return std::string(BRISKO_BIN_DIR) + "/" + Name; }
std::string FakePath(const std::string& Variant) { return BinPath("libbriskoacm-fake-" + Variant + ".so"); }

// The 29 entries in look-up order, as untyped addresses.
std::vector<void*> Entries() {
    return {reinterpret_cast<void*>(acmGetVersion),           reinterpret_cast<void*>(acmMetrics),
            reinterpret_cast<void*>(acmDriverEnum),           reinterpret_cast<void*>(acmDriverDetailsA),
            reinterpret_cast<void*>(acmDriverAddA),           reinterpret_cast<void*>(acmDriverRemove),
            reinterpret_cast<void*>(acmDriverOpen),           reinterpret_cast<void*>(acmDriverClose),
            reinterpret_cast<void*>(acmDriverMessage),        reinterpret_cast<void*>(acmDriverID),
            reinterpret_cast<void*>(acmDriverPriority),       reinterpret_cast<void*>(acmFormatTagDetailsA),
            reinterpret_cast<void*>(acmFormatTagEnumA),       reinterpret_cast<void*>(acmFormatChooseA),
            reinterpret_cast<void*>(acmFormatDetailsA),       reinterpret_cast<void*>(acmFormatEnumA),
            reinterpret_cast<void*>(acmFormatSuggest),        reinterpret_cast<void*>(acmFilterTagDetailsA),
            reinterpret_cast<void*>(acmFilterTagEnumA),       reinterpret_cast<void*>(acmFilterChooseA),
            reinterpret_cast<void*>(acmFilterDetailsA),       reinterpret_cast<void*>(acmFilterEnumA),
            reinterpret_cast<void*>(acmStreamOpen),           reinterpret_cast<void*>(acmStreamClose),
            reinterpret_cast<void*>(acmStreamSize),           reinterpret_cast<void*>(acmStreamConvert),
            reinterpret_cast<void*>(acmStreamReset),          reinterpret_cast<void*>(acmStreamPrepareHeader),
            reinterpret_cast<void*>(acmStreamUnprepareHeader)};
}

struct TCalls {
    unsigned Version = 0;
    unsigned Other = 0;
};

// The calls a stand-in library has counted.
TCalls FakeCalls() {
    TCalls C;
    using TFakeAcmCalls = void (*)(unsigned*, unsigned*);
    auto Report = reinterpret_cast<TFakeAcmCalls>(GetProcAddress(ACMHandle, "FakeAcmCalls"));
    EXPECT_NE(Report, nullptr);
    if (Report) Report(&C.Version, &C.Other);
    return C;
}

std::vector<char> ReadFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end of the last loaded segment of a 64-bit ELF image.
std::size_t SegmentsEnd(const std::vector<char>& Image) {
    Elf64_Ehdr eh;
    std::copy_n(Image.data(), sizeof eh, reinterpret_cast<char*>(&eh));
    std::size_t end = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::copy_n(Image.data() + eh.e_phoff + i * sizeof ph, sizeof ph, reinterpret_cast<char*>(&ph));
        if (ph.p_type == PT_LOAD) end = std::max<std::size_t>(end, ph.p_offset + ph.p_filesz);
    }
    return end;
}

class MMACMBinding : public testing::Test {
protected:
    // The real library stays mapped for the whole process: an unload would
    // drop the OpenMP runtime its resampler pulls in, whose start-up
    // allocations would then be reported as leaks.
    static void SetUpTestSuite() {
        static const TLibrary* Pin = new TLibrary(BinPath(ACMLibraryName));
        (void)Pin;
    }
    // Back to the missing state with nothing held.
    void TearDown() override { MMACMLoadFrom(nullptr); }
};

}  // namespace

TEST_F(MMACMBinding, AbsentLibraryLeavesEverythingEmpty) {
    for (const char* Name : {"/nonexistent/libbriskoacm.so", "libbrisko-no-such-acm.so"}) {
        SCOPED_TRACE(Name);
        MMACMLoadFrom(Name);
        EXPECT_EQ(ACMHandle, nullptr);
        EXPECT_FALSE(ACMPresent);
        for (void* E : Entries()) EXPECT_EQ(E, nullptr);
        EXPECT_FALSE(ACMUsable());
    }
}

TEST_F(MMACMBinding, LibraryWithoutGetVersionCountsAsMissing) {
    MMACMLoadFrom(FakePath("noversion").c_str());
    EXPECT_EQ(ACMHandle, nullptr);
    EXPECT_FALSE(ACMPresent);
    for (void* E : Entries()) EXPECT_EQ(E, nullptr);
    EXPECT_FALSE(ACMUsable());
}

TEST_F(MMACMBinding, VersionOneIsPresentButTooOld) {
    MMACMLoadFrom(FakePath("v1").c_str());
    ASSERT_NE(ACMHandle, nullptr);
    EXPECT_TRUE(ACMPresent);
    const std::vector<void*> E = Entries();
    EXPECT_NE(E[0], nullptr);
    // The library exports the other 28 as well; they are not looked up.
    for (std::size_t I = 1; I < E.size(); ++I) EXPECT_EQ(E[I], nullptr) << "entry " << I + 1;
    const unsigned Before = FakeCalls().Version;
    EXPECT_GE(Before, 1u) << "the load asks for the version";
    EXPECT_FALSE(ACMUsable());
    EXPECT_FALSE(ACMUsable());
    const TCalls C = FakeCalls();
    EXPECT_EQ(C.Version, Before + 2) << "the rule asks for the version each time";
    EXPECT_EQ(C.Other, 0u);
}

TEST_F(MMACMBinding, VersionTwoPointZeroOfAnyBuildIsUsable) {
    MMACMLoadFrom(FakePath("v200").c_str());
    ASSERT_NE(ACMHandle, nullptr);
    EXPECT_TRUE(ACMPresent);
    for (void* E : Entries()) EXPECT_NE(E, nullptr);
    const unsigned Before = FakeCalls().Version;
    for (int I = 0; I < 3; ++I) EXPECT_TRUE(ACMUsable());
    const TCalls C = FakeCalls();
    EXPECT_EQ(C.Version, Before + 3) << "the rule is evaluated afresh, not cached";
    EXPECT_EQ(C.Other, 0u) << "the rule calls nothing but acmGetVersion";
}

TEST_F(MMACMBinding, MissingOperationTheConvertersCallMakesItUnusable) {
    MMACMLoadFrom(FakePath("nostreamsize").c_str());
    ASSERT_NE(ACMHandle, nullptr);
    EXPECT_TRUE(ACMPresent);
    EXPECT_EQ(acmStreamSize, nullptr);
    EXPECT_NE(acmStreamConvert, nullptr);
    EXPECT_FALSE(ACMUsable());
}

TEST_F(MMACMBinding, RealLibraryIsUsableAndConverts) {
    MMACMLoadFrom(BinPath(ACMLibraryName).c_str());
    ASSERT_NE(ACMHandle, nullptr);
    EXPECT_TRUE(ACMPresent);
    for (void* E : Entries()) EXPECT_NE(E, nullptr);
    EXPECT_GE(acmGetVersion() >> 16, 0x0200u);
    ASSERT_TRUE(ACMUsable());
    // One call through the entries: mu-law suggests 16-bit PCM.
    WAVEFORMATEX Src{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    WAVEFORMATEX Dst{};
    Dst.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, &Src, &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
    EXPECT_EQ(Dst.wBitsPerSample, 16);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &Src, &Dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    // The operations the program never calls answer "not supported".
    EXPECT_EQ(acmStreamReset(nullptr, 0), MMSYSERR_NOTSUPPORTED);
}

TEST_F(MMACMBinding, StartUpFindsTheLibraryNextToTheProgram) {
    MMACMInitialize();
    ASSERT_NE(ACMHandle, nullptr);
    EXPECT_TRUE(ACMUsable());
    // The same object as the one in the program's folder.
    TLibrary Beside(BinPath(ACMLibraryName));
    ASSERT_TRUE(Beside);
    EXPECT_EQ(Beside.Handle(), ACMHandle);
    // Shutdown releases the library and leaves the state as it is.
    MMACMFinalize();
    EXPECT_TRUE(ACMPresent);
    EXPECT_NE(acmStreamConvert, nullptr);
}

TEST_F(MMACMBinding, ALoadReplacesTheStateOfTheOneBefore) {
    MMACMLoadFrom(FakePath("v200").c_str());
    ASSERT_TRUE(ACMUsable());
    MMACMLoadFrom(FakePath("v1").c_str());
    EXPECT_TRUE(ACMPresent);
    EXPECT_EQ(acmStreamConvert, nullptr);
    EXPECT_FALSE(ACMUsable());
    MMACMLoadFrom("/nonexistent/libbriskoacm.so");
    EXPECT_FALSE(ACMPresent);
    EXPECT_EQ(acmGetVersion, nullptr);
}

// A library cut short (an interrupted copy) is refused before the loader maps
// it, wherever the cut lies; the loader would end the process with SIGBUS.
TEST_F(MMACMBinding, DamagedLibraryCountsAsMissing) {
    const std::vector<char> image = ReadFile(FakePath("v200"));
    ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
    const std::size_t segments = SegmentsEnd(image);
    ASSERT_GT(segments, 4096u);
    const auto dir = std::filesystem::temp_directory_path() / "brisko-damaged-acm";
    std::filesystem::create_directories(dir);
    struct {
        const char* What;
        std::size_t Keep;
    } const cuts[] = {
        {"inside the ELF header", 20},
        {"inside the program headers", sizeof(Elf64_Ehdr) + 8},
        {"inside the first segments", segments / 3},
        {"inside the last segment", segments - 64},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.What);
        const std::string path = (dir / "libbriskoacm.so").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(image.data(), static_cast<std::streamsize>(cut.Keep));
        MMACMLoadFrom(path.c_str());
        EXPECT_EQ(ACMHandle, nullptr);
        EXPECT_FALSE(ACMPresent);
        EXPECT_FALSE(ACMUsable());
        EXPECT_EQ(LoadLibrary(path), nullptr);
        EXPECT_NE(LibraryError().find("damaged"), std::string::npos) << LibraryError();
    }
    // Not an object at all: refused the same way.
    const std::string text = (dir / "libtext.so").string();
    std::ofstream(text) << "not a library\n";
    EXPECT_EQ(LoadLibrary(text), nullptr);
    // The whole file still loads.
    const std::string whole = (dir / "libwhole.so").string();
    std::ofstream(whole, std::ios::binary | std::ios::trunc)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
    MMACMLoadFrom(whole.c_str());
    EXPECT_TRUE(ACMPresent);
    MMACMLoadFrom(nullptr);
    std::filesystem::remove_all(dir);
}
