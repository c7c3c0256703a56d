// The command line's playback on the virtual device: what each stream the
// device opened played, for several files, excerpts, repeats, the volume,
// standard input and failures. Each case runs the shell in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The directory is named after the running test, so tests do not overwrite each other's files. It
// has to be called while a test runs, since there is no current test information otherwise.
std::filesystem::path TempDir() {
    auto d = std::filesystem::temp_directory_path() /
             ("brisko-session-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(d);
    return d;
}

// A PCM wave of Frames frames whose bytes follow a pattern that Seed makes distinct.
struct TWave {
    std::string Path;
    // The sample bytes without the header, from which the expected streams are put together.
    TBytes Data;
};
// Writes a 44-byte header and then the pattern. The bytes run from 2 to 252 and are thus never 0,
// so inserted zero bytes cannot pass for data. The first byte is 33 for Seed 1, 64 for Seed 2 and
// 95 for Seed 3, which tells the files apart.
TWave MakeWave(const std::filesystem::path& Path, WORD Channels, DWORD Rate, WORD Bits, std::uint32_t Frames,
               int Seed) {
    TWave w{Path.string(), {}};
    const WORD align = static_cast<WORD>(Channels * Bits / 8);
    for (std::uint32_t i = 0; i < Frames * align; ++i)
        w.Data.push_back(static_cast<BYTE>((i * 7 + Seed * 31) % 251 + 2));
    // Appends the lowest N bytes of V with the low byte first, as RIFF fields need it on any host.
    auto le = [](TBytes& B, std::uint32_t V, int N) {
        for (int k = 0; k < N; ++k) B.push_back(static_cast<BYTE>(V >> (8 * k)));
    };
    TBytes f{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file: 12000 data bytes give 12036.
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
    // No pad byte follows the data, so Frames * align has to be even, as 12000, 8004 and 1500 are.
    le(f, static_cast<std::uint32_t>(w.Data.size()), 4);
    f.insert(f.end(), w.Data.begin(), w.Data.end());
    // The stream is a temporary, so the file is closed and complete when the statement ends.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return w;
}

// An RF64 wave of Frames frames of 8-bit mono at Rate, sparse: its data are
// zeros but for Pattern written at frame At. Returns Pattern.
TBytes MakeLargeWave(const std::filesystem::path& Path, DWORD Rate, std::uint64_t Frames, std::uint64_t At,
                     std::size_t Count) {
    auto le = [](TBytes& B, std::uint64_t V, int N) {
        for (int k = 0; k < N; ++k) B.push_back(static_cast<BYTE>(V >> (8 * k)));
    };
    TBytes f{'R', 'F', '6', '4'};
    le(f, 0xFFFFFFFF, 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    le(f, 28, 4);
    const std::uint64_t headerBytes = 12 + 36 + 24 + 8;
    le(f, headerBytes - 8 + Frames, 8);  // RIFF size
    le(f, Frames, 8);                    // data size
    le(f, Frames, 8);                    // sample count
    le(f, 0, 4);                         // table length
    f.insert(f.end(), {'f', 'm', 't', ' '});
    le(f, 16, 4);
    le(f, WAVE_FORMAT_PCM, 2);
    le(f, 1, 2);
    le(f, Rate, 4);
    le(f, Rate, 4);
    le(f, 1, 2);
    le(f, 8, 2);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    le(f, 0xFFFFFFFF, 4);
    TBytes pattern;
    for (std::size_t i = 0; i < Count; ++i) pattern.push_back(static_cast<BYTE>(i % 200 + 20));
    {
        std::ofstream out(Path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        out.seekp(static_cast<std::streamoff>(f.size() + At));
        out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
    }
    std::filesystem::resize_file(Path, f.size() + Frames);
    return pattern;
}

// Gives the bytes expected of one stream that plays several files without a gap.
TBytes Cat(std::initializer_list<TBytes> Parts) {
    TBytes all;
    for (const TBytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// From and To are byte offsets, with To excluded. They are not checked, so From <= To <= B.size()
// must hold; a frame number has to be multiplied by the frame size first.
TBytes Slice(const TBytes& B, std::size_t From, std::size_t To) { return TBytes(B.begin() + From, B.begin() + To); }

// What a case does besides the command line: AfterStart runs once the
// first stream has started (its ring primed), before the message loop.
struct TSessionHooks {
    std::string StdinPath;
    TVirtualWaveFaults Faults;
    std::function<void()> AfterStart;
};

// Runs the shell with Args and ends the process: 0 when the streams played
// Expected, one stream each, and the session's failure is Failed; else 3,
// with what was found on stderr.
[[noreturn]] void RunSession(std::vector<std::string> Args, std::vector<TBytes> Expected, bool Failed,
                             const TSessionHooks& Hooks = {}) {
    const std::string& StdinPath = Hooks.StdinPath;
    if (!StdinPath.empty() && !std::freopen(StdinPath.c_str(), "rb", stdin)) std::_Exit(4);
    std::vector<const char*> argv{"brisko"};
    for (const auto& a : Args) argv.push_back(a.c_str());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    WaveOutUseBackend(TWaveOutBackend::Virtual);
    TVirtualWaveSetup setup;
    setup.InstantPlay = true;
    VirtualWaveSetup(setup);
    VirtualWaveSetFaults(Hooks.Faults);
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
    if (Hooks.AfterStart) Hooks.AfterStart();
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
        // In this style the child starts the test program again and runs SetUp too. It writes the
        // same files with the same bytes, so parent and child agree on the data.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Dir = TempDir();
        // A and B share a format and M differs. Their data sizes are 3000 * 4 = 12000, 2001 * 4 =
        // 8004 and 1500 bytes.
        A = MakeWave(Dir / "a.wav", 2, 8000, 16, 3000, 1);
        B = MakeWave(Dir / "b.wav", 2, 8000, 16, 2001, 2);
        M = MakeWave(Dir / "m.wav", 1, 8000, 8, 1500, 3);
    }
    // The children end inside RunSession, so the parent is the one that removes the directory.
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::filesystem::path Dir;
    TWave A, B, M;
};

TEST_F(PlaySessionDeathTest, FilesOfOneFormatPlayAsOneStreamInOrder) {
    EXPECT_EXIT(RunSession({A.Path, B.Path, A.Path}, {Cat({A.Data, B.Data, A.Data})}, false),
                ::testing::ExitedWithCode(0), "");
}

// B has the format of A again, but M lies between them, so three streams are expected and not two.
TEST_F(PlaySessionDeathTest, AnotherFormatOpensTheDeviceAgain) {
    EXPECT_EXIT(RunSession({A.Path, M.Path, B.Path}, {A.Data, M.Data, B.Data}, false), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(PlaySessionDeathTest, AnExcerptIsExactToTheFrame) {
    // 8000 Hz: 0.1 s is frame 800, 0.2 s frame 1600; 4 bytes a frame.
    EXPECT_EXIT(RunSession({"--start=0.1", "--end=0.2", A.Path, B.Path},
                           {Cat({Slice(A.Data, 3200, 6400), Slice(B.Data, 3200, 6400)})}, false),
                ::testing::ExitedWithCode(0), "");
    // 0.25 s at 8000 Hz is frame 2000, which starts at byte 8000. Without an end the excerpt runs
    // to the end of the file.
    EXPECT_EXIT(RunSession({"--start=0:00.25", A.Path}, {Slice(A.Data, 8000, A.Data.size())}, false),
                ::testing::ExitedWithCode(0), "");
    // 0.3 s is frame 2400: the rest of a (3000 frames); nothing of b (2001 frames).
    EXPECT_EXIT(RunSession({"--start=0.3", B.Path, A.Path, B.Path}, {Slice(A.Data, 9600, A.Data.size())}, false),
                ::testing::ExitedWithCode(0), "");
}

// The count gives the plays added to the first one, so a repeat of 2 yields three copies. With two
// files each finishes its repeats before the next begins: A A M M, not A M A M.
TEST_F(PlaySessionDeathTest, RepeatsFollowEachFileInOneStream) {
    EXPECT_EXIT(RunSession({"--repeat=2", A.Path}, {Cat({A.Data, A.Data, A.Data})}, false),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(RunSession({"--repeat=1", A.Path, M.Path}, {Cat({A.Data, A.Data}), Cat({M.Data, M.Data})}, false),
                ::testing::ExitedWithCode(0), "");
}

// The expected samples are worked out here independently of the volume stage. Adding or
// subtracting 50 before the division rounds halves away from zero: the first sample is 10273, and
// (513650 + 50) / 100 gives 5137.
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
    EXPECT_EXIT(RunSession({A.Path, "-"}, {Cat({A.Data, B.Data})}, false, {B.Path, {}, {}}),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PlaySessionDeathTest, AFailedFileLeavesTheOthersPlayingAndSaysWhyWithVerbose) {
    const std::string missing = (Dir / "missing.wav").string();
    const auto junk = Dir / "junk.wav";
    std::ofstream(junk) << "not a wave file";
    // The files around a failed one still play as one stream.
    EXPECT_EXIT(RunSession({A.Path, missing, junk.string(), A.Path}, {Cat({A.Data, A.Data})}, true),
                ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({"-v", A.Path, junk.string(), B.Path}, {Cat({A.Data, B.Data})}, true),
                ::testing::ExitedWithCode(0),
                "^brisko: output: [^\n]+\n"
                "brisko: [^\n]*a.wav: 8000 Hz s16 stereo, 0:00.3\n"
                "brisko: [^\n]*junk.wav: not a RIFF file [^\n]+\n"
                "brisko: [^\n]*b.wav: 8000 Hz s16 stereo, 0:00.2\n$");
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
    EXPECT_EXIT(RunSession({A.Path, B.Path}, {Slice(A.Data, 0, 4000)}, true, {"", faults, {}}),
                ::testing::ExitedWithCode(0), line);
    EXPECT_EXIT(RunSession({"-q", A.Path, B.Path}, {Slice(A.Data, 0, 4000)}, true, {"", faults, {}}),
                ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({A.Path}, {Slice(A.Data, 0, 4000)}, false, {"", faults, {}}), ::testing::ExitedWithCode(0),
                line)
        << "the bare one-file form too";
}

// The device's ring is 50 buffers of 4096 bytes: a stream longer than the
// ring whose length is a whole number of buffers.
TEST_F(PlaySessionDeathTest, AStreamThatEndsOnABufferBoundaryPlaysToItsEnd) {
    const TWave c = MakeWave(Dir / "c.wav", 2, 8000, 16, 65536 / 4, 4);
    const TWave d = MakeWave(Dir / "d.wav", 2, 8000, 16, 100000 / 4, 5);
    const TWave e = MakeWave(Dir / "e.wav", 2, 8000, 16, 145760 / 4, 6);
    EXPECT_EXIT(RunSession({"--repeat=3", c.Path}, {Cat({c.Data, c.Data, c.Data, c.Data})}, false),
                ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({d.Path, e.Path}, {Cat({d.Data, e.Data})}, false), ::testing::ExitedWithCode(0), "^$");
}

// A file that fails at its first read (it shrank after it was opened) while
// the file before it plays: that file plays whole, the files after it follow,
// and only the failed one is named as failed (-v names each file's format as
// it is read ahead). The ring (50 x 4096 bytes) is primed
// before the file shrinks: it holds s and the start of g (or of the second
// repeat of s), and b was parsed as the file to come.
TEST_F(PlaySessionDeathTest, AFileThatFailsToReadLosesNothingOfTheFileBeforeIt) {
    const TWave s = MakeWave(Dir / "s.wav", 2, 8000, 16, 90000 / 4, 7);
    const TWave g = MakeWave(Dir / "g.wav", 2, 8000, 16, 300000 / 4, 8);
    const auto shrinkB = [this] { std::filesystem::resize_file(B.Path, 44); };
    EXPECT_EXIT(
        RunSession({"-v", s.Path, g.Path, B.Path, A.Path}, {Cat({s.Data, g.Data, A.Data})}, true, {"", {}, shrinkB}),
        ::testing::ExitedWithCode(0),
        "^brisko: output: [^\n]+\n"
        "brisko: [^\n]*s.wav: 8000 Hz[^\n]+\n"
        "brisko: [^\n]*g.wav: 8000 Hz[^\n]+\n"
        "brisko: [^\n]*b.wav: 8000 Hz[^\n]+\n"
        "brisko: [^\n]*a.wav: 8000 Hz[^\n]+\n"
        "brisko: [^\n]*b.wav: reading failed while playing [^\n]+\n$");
    // The last file of the stream; its repeats are not tried again.
    EXPECT_EXIT(RunSession({"--repeat=2", s.Path, B.Path}, {Cat({s.Data, s.Data, s.Data})}, true, {"", {}, shrinkB}),
                ::testing::ExitedWithCode(0), "^$");
}

// More files than the ring (50 x 4096 bytes) holds buffers, each parsed
// when its turn comes: one stream per format, in order, nothing lost.
TEST_F(PlaySessionDeathTest, ALongListOfShortFilesPlaysAsOneStreamPerFormat) {
    const TWave x = MakeWave(Dir / "x.wav", 2, 8000, 16, 100, 9);
    std::vector<std::string> args;
    TBytes first, second;
    for (int i = 0; i < 300; ++i) {
        args.push_back(x.Path);
        first.insert(first.end(), x.Data.begin(), x.Data.end());
    }
    args.push_back(M.Path);
    args.push_back((Dir / "missing.wav").string());
    for (int i = 0; i < 300; ++i) {
        args.push_back(x.Path);
        second.insert(second.end(), x.Data.begin(), x.Data.end());
    }
    EXPECT_EXIT(RunSession(args, {first, M.Data, second}, true), ::testing::ExitedWithCode(0), "^$");
}

// The device dies 1000 frames into each stream, while the ring still holds
// the first file (longer than the ring): the files that were to join the
// lost stream are not tried on it again; a file of another format opens the
// device anew.
TEST_F(PlaySessionDeathTest, FilesThatWereToJoinALostStreamAreNotTriedAgain) {
    const TWave l = MakeWave(Dir / "l.wav", 2, 8000, 16, 300000 / 4, 10);
    TSessionHooks hooks;
    hooks.Faults.DieAtFrame = 1000;
    EXPECT_EXIT(RunSession({l.Path, B.Path, M.Path}, {Slice(l.Data, 0, 4000), Slice(M.Data, 0, 1000)}, true, hooks),
                ::testing::ExitedWithCode(0), "");
}

// 2^32 + 3000 frames at 64000 Hz (a sparse file of 4 GiB): the excerpt is
// found past frame 2^32. The device dies at 4000 frames, past each excerpt,
// so that a wrong cut fails at once.
TEST_F(PlaySessionDeathTest, AnExcerptOfAWaveBeyond2To32FramesIsExact) {
    const auto path = Dir / "large.wav";
    const std::uint64_t frames = (std::uint64_t{1} << 32) + 3000;
    const TBytes pattern = MakeLargeWave(path, 64000, frames, (std::uint64_t{1} << 32) + 1000, 500);
    TSessionHooks hooks;
    hooks.Faults.DieAtFrame = 4000;
    // 2^32 frames are 67108.864 s; 1000 frames 0.015625 s.
    EXPECT_EXIT(RunSession({"--start=67108.879625", "--end=67108.8874375", path.string()}, {pattern}, false, hooks),
                ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(RunSession({"--end=0.05", path.string()}, {TBytes(3200, 0)}, false, hooks),
                ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
