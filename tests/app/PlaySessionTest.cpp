// The command line's playback on the virtual device: what each stream the
// device opened played, for several files, excerpts, repeats, the volume,
// standard input and failures. Each case runs the shell in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main.h"
#include "chain/MMObj.h"
#include "platform/framework/Forms.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"

namespace {

using TBytes = std::vector<BYTE>;

std::filesystem::path TempDir() {
    auto d = std::filesystem::temp_directory_path() /
             ("brisko-session-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(d);
    return d;
}

// A PCM wave of Frames frames whose bytes follow a pattern that Seed makes distinct.
struct TWave {
    std::string Path;
    TBytes Data;
};
TWave MakeWave(const std::filesystem::path& Path, WORD Channels, DWORD Rate, WORD Bits, std::uint32_t Frames,
               int Seed) {
    TWave w{Path.string(), {}};
    const WORD align = static_cast<WORD>(Channels * Bits / 8);
    for (std::uint32_t i = 0; i < Frames * align; ++i)
        w.Data.push_back(static_cast<BYTE>((i * 7 + Seed * 31) % 251 + 2));
    auto le = [](TBytes& B, std::uint32_t V, int N) {
        for (int k = 0; k < N; ++k) B.push_back(static_cast<BYTE>(V >> (8 * k)));
    };
    TBytes f{'R', 'I', 'F', 'F'};
    le(f, 36 + static_cast<std::uint32_t>(w.Data.size()), 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(f, 16, 4);
    le(f, WAVE_FORMAT_PCM, 2);
    le(f, Channels, 2);
    le(f, Rate, 4);
    le(f, Rate * align, 4);
    le(f, align, 2);
    le(f, Bits, 2);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    le(f, static_cast<std::uint32_t>(w.Data.size()), 4);
    f.insert(f.end(), w.Data.begin(), w.Data.end());
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return w;
}

TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes all;
    for (const TBytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TBytes Slice(const TBytes& B, std::size_t From, std::size_t To) { return TBytes(B.begin() + From, B.begin() + To); }

// Runs the shell with Args (stdin from StdinPath when given) and ends the
// process: 0 when the streams played Expected, one stream each, and the
// session's failure is Failed; else 3, with what was found on stderr.
[[noreturn]] void RunSession(std::vector<std::string> Args, std::vector<TBytes> Expected, bool Failed,
                             const std::string& StdinPath = "", const TVirtualWaveFaults& Faults = {}) {
    if (!StdinPath.empty() && !std::freopen(StdinPath.c_str(), "rb", stdin)) std::_Exit(4);
    std::vector<const char*> argv{"brisko"};
    for (const auto& a : Args) argv.push_back(a.c_str());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    WaveOutUseBackend(TWaveOutBackend::Virtual);
    TVirtualWaveSetup setup;
    setup.InstantPlay = true;
    VirtualWaveSetup(setup);
    VirtualWaveSetFaults(Faults);
    MMObjInitialize();
    RegisterClass(TMMWavePlayer::StaticClass());
    RegisterClass(TForm1::StaticClass());
    RegisterResource("TForm1", Form1Description);
    Application->Initialize();
    Application->SetTitle("Brisko");
    // As the program's entry does: errors on the notification path go to the form.
    Application->OnException = [](TObject*, const std::exception& E) {
        if (!Form1 || !Form1->PlaybackError(E)) std::fprintf(stderr, "unhandled: %s\n", E.what());
    };
    Application->CreateForm(Form1);
    Application->Run();
    const bool failed = Form1 && Form1->SessionFailed();
    DoneApplication();
    int bad = failed != Failed;
    if (bad) std::fprintf(stderr, "session failed: %d, expected %d\n", failed, Failed);
    if (VirtualWaveStreamCount() != Expected.size()) {
        std::fprintf(stderr, "%zu streams, expected %zu\n", VirtualWaveStreamCount(), Expected.size());
        bad = 1;
    }
    for (std::size_t i = 0; i < VirtualWaveStreamCount() && i < Expected.size(); ++i) {
        const TVirtualWaveRecord r = VirtualWaveRecord(i);
        if (r.Open || r.Played != Expected[i]) {
            std::fprintf(stderr, "stream %zu: %s, %zu bytes played, expected %zu\n", i, r.Open ? "open" : "closed",
                         r.Played.size(), Expected[i].size());
            bad = 1;
        }
    }
    std::fflush(stderr);
    std::_Exit(bad ? 3 : 0);
}

class PlaySessionDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dir = TempDir();
        A = MakeWave(Dir / "a.wav", 2, 8000, 16, 3000, 1);
        B = MakeWave(Dir / "b.wav", 2, 8000, 16, 2001, 2);
        M = MakeWave(Dir / "m.wav", 1, 8000, 8, 1500, 3);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    TWave A, B, M;
};

TEST_F(PlaySessionDeathTest, FilesOfOneFormatPlayAsOneStreamInOrder) {
    EXPECT_EXIT(RunSession({A.Path, B.Path, A.Path}, {Cat({A.Data, B.Data, A.Data})}, false),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, AnotherFormatOpensTheDeviceAgain) {
    EXPECT_EXIT(RunSession({A.Path, M.Path, B.Path}, {A.Data, M.Data, B.Data}, false), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(PlaySessionDeathTest, AnExcerptIsExactToTheFrame) {
    // 8000 Hz: 0.1 s is frame 800, 0.2 s frame 1600; 4 bytes a frame.
    EXPECT_EXIT(RunSession({"--start=0.1", "--end=0.2", A.Path, B.Path},
                           {Cat({Slice(A.Data, 3200, 6400), Slice(B.Data, 3200, 6400)})}, false),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(RunSession({"--start=0:00.25", A.Path}, {Slice(A.Data, 8000, A.Data.size())}, false),
                ::testing::ExitedWithCode(0), "");
    // 0.3 s is frame 2400: the rest of a (3000 frames); nothing of b (2001 frames).
    EXPECT_EXIT(RunSession({"--start=0.3", B.Path, A.Path, B.Path}, {Slice(A.Data, 9600, A.Data.size())}, false),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, RepeatsFollowEachFileInOneStream) {
    EXPECT_EXIT(RunSession({"--repeat=2", A.Path}, {Cat({A.Data, A.Data, A.Data})}, false),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(RunSession({"--repeat=1", A.Path, M.Path}, {Cat({A.Data, A.Data}), Cat({M.Data, M.Data})}, false),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, TheVolumeScalesTheSamplesTheDevicePlays) {
    TBytes half = A.Data;
    for (std::size_t i = 0; i + 1 < half.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(half[i] | (half[i + 1] << 8));
        const int p = v * 50;
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>((p >= 0 ? p + 50 : p - 50) / 100));
        half[i] = static_cast<BYTE>(s);
        half[i + 1] = static_cast<BYTE>(s >> 8);
    }
    EXPECT_EXIT(RunSession({"--volume=50", A.Path}, {half}, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, StandardInputIsAFileLikeAnyOther) {
    EXPECT_EXIT(RunSession({A.Path, "-"}, {Cat({A.Data, B.Data})}, false, B.Path), ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, AFailedFileLeavesTheOthersPlayingAndSaysWhyWithVerbose) {
    const std::string missing = (Dir / "missing.wav").string();
    const auto junk = Dir / "junk.wav";
    std::ofstream(junk) << "not a wave file";
    EXPECT_EXIT(RunSession({A.Path, missing, A.Path}, {A.Data, A.Data}, true), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({"-v", missing, junk.string(), A.Path}, {A.Data}, true), ::testing::ExitedWithCode(0),
                "^brisko: output: the default output \\(Virtual Wave Out\\)\n"
                "brisko: [^\n]*missing.wav: no such file\n"
                "brisko: [^\n]*junk.wav: not a RIFF file \\(Invalid wave file\\.\\.\\.\\)\n"
                "brisko: [^\n]*a.wav: 8000 Hz s16 stereo, 0:00.3\n$");
}

// The output lost while playing is told without -v, in one line that
// names the file, the output and why; with -q nothing is.
TEST_F(PlaySessionDeathTest, AnOutputLostWhilePlayingIsToldInOneLineUnlessQuiet) {
    TVirtualWaveFaults faults;
    faults.DieAtFrame = 1000;
    const std::string line =
        "^brisko: [^\n]*a.wav: the default output was lost while playing \\(WaveOut[A-Za-z]+: "
        "No device driver is present\\.; virtual device: lost after 1000 frames\\)\n$";
    EXPECT_EXIT(RunSession({A.Path, B.Path}, {Slice(A.Data, 0, 4000)}, true, "", faults), ::testing::ExitedWithCode(0),
                line);
    EXPECT_EXIT(RunSession({"-q", A.Path, B.Path}, {Slice(A.Data, 0, 4000)}, true, "", faults),
                ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({A.Path}, {Slice(A.Data, 0, 4000)}, false, "", faults), ::testing::ExitedWithCode(0), line)
        << "the bare one-file form too";
}

}  // namespace
