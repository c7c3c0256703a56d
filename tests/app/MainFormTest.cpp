// The main form built from its stored description, on the virtual device.
// Each case runs the shell's start-up in a child process, since the form
// ends the process with its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "app/main.h"
#include "chain/MMObj.h"
#include "platform/framework/Forms.h"
#include "platform/framework/Reader.h"
#include "platform/framework/SysUtils.h"
#include "platform/wavedev/VirtualDevice.h"
#include "platform/wavedev/WaveOut.h"

namespace {

std::filesystem::path TempDir() {
    auto d = std::filesystem::temp_directory_path() /
             ("brisko-form-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(d);
    return d;
}

// A 16-bit stereo 44.1 kHz wave file of Bytes zero bytes of data.
std::string WriteWave(const std::filesystem::path& Path, std::uint32_t Bytes) {
    std::vector<unsigned char> h = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                    ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                                    2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    const std::uint32_t riff = 36 + Bytes;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
        h[40 + i] = static_cast<unsigned char>(Bytes >> (8 * i));
    }
    h.resize(h.size() + Bytes);
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    return Path.string();
}

// Runs the shell's start-up with Args and ends the process: Check (when
// given) runs once the form is created, and its non-zero result becomes the
// exit code; otherwise the loop runs and the process exits with 0.
[[noreturn]] void RunShell(std::vector<std::string> Args, TVirtualWaveSetup Setup = {}, int (*Check)() = nullptr) {
    std::vector<const char*> argv{"brisko"};
    for (const auto& a : Args) argv.push_back(a.c_str());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
    WaveOutUseBackend(TWaveOutBackend::Virtual);
    Setup.InstantPlay = true;
    VirtualWaveSetup(Setup);

    MMObjInitialize();
    RegisterClass(TMMWavePlayer::StaticClass());
    RegisterClass(TForm1::StaticClass());
    RegisterResource("TForm1", Form1Description);
    Application->Initialize();
    Application->CreateForm(Form1);
    if (Check) {
        if (int r = Check()) std::_Exit(r);
    }
    Application->Run();
    DoneApplication();
    std::exit(VirtualWaveStreamCount() == 1 && !VirtualWaveLastRecord().Open ? 0 : 9);
}

int CheckStoredValues() {
    TMMWavePlayer* p = Form1->MMWavePlayer1;
    if (!p) return 3;
    if (Form1->Caption() != "Brisko") return 4;
    if (p->GetBufferSize() != 4096 || p->GetNumBuffers() != 50) return 5;
    if (p->GetDeviceID() != MapperId || p->GetTimeFormat() != tfByte) return 6;
    if (p->GetCallBackMode() != cmWindow || p->GetLooping() || p->GetLoopCount() != 0) return 7;
    if (!p->GetResetPosition() || !p->OnStop || p->OnStart || p->OnData) return 8;
    return 0;
}

// The program itself, as built: its own start-up, before any device is opened.
TEST(MainFormProgram, TheBuiltProgramEndsWithTwoWithoutAFileAndOneForAMissingFile) {
    const std::string program = std::string(BRISKO_BIN_DIR) + "/brisko";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    auto run = [&](const std::string& Args) {
        const int status = std::system(("'" + program + "' " + Args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto dir = TempDir();
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("''"), 2);
    EXPECT_EQ(run("'" + (dir / "missing.wav").string() + "'"), 1);
    std::filesystem::remove_all(dir);
}

TEST(MainFormDeathTest, NoOrAnEmptyArgumentEndsWithTwoAndOpensNoDevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunShell({}), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(RunShell({""}), ::testing::ExitedWithCode(2), "");
}

TEST(MainFormDeathTest, FileOrDeviceFailuresEndWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = TempDir();
    const std::string good = WriteWave(dir / "good.wav", 4096);
    const auto junk = dir / "junk.wav";
    std::ofstream(junk) << "not a wave file";
    EXPECT_EXIT(RunShell({(dir / "missing.wav").string()}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(RunShell({junk.string()}), ::testing::ExitedWithCode(1), "");
    TVirtualWaveSetup none;
    none.DeviceCount = 0;
    EXPECT_EXIT(RunShell({good}, none), ::testing::ExitedWithCode(1), "");
    TVirtualWaveSetup refusing;
    refusing.Accepts = [](const WAVEFORMATEX&) { return false; };
    EXPECT_EXIT(RunShell({good}, refusing), ::testing::ExitedWithCode(1), "");
    std::filesystem::remove_all(dir);
}

TEST(MainFormDeathTest, AFilePlaysToItsEndAndTheProgramEndsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = TempDir();
    const std::string path = (dir / "with blanks.wav").string();
    WriteWave(path, 3 * 4096 + 8);
    EXPECT_EXIT(RunShell({path}), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
}

TEST(MainFormDeathTest, TheStoredValuesAreAppliedToThePlayer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = TempDir();
    const std::string path = WriteWave(dir / "a.wav", 4096);
    EXPECT_EXIT(RunShell({path}, {}, CheckStoredValues), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
}

TEST(MainFormDeathTest, AFileWithoutSamplesStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = TempDir();
    const std::string path = WriteWave(dir / "empty.wav", 0);
    // The loop ends without a device having been opened (RunShell's 9).
    EXPECT_EXIT(RunShell({path}), ::testing::ExitedWithCode(9), "");
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {
// The interrupt of a started play: the device takes in nothing more (the
// ring is not refilled before the stop flushes it), and it is closed.
int CheckInterruptWritesNothingMore() {
    const std::uint64_t before = VirtualWaveLastRecord().Written;
    if (!(Form1->MMWavePlayer1->GetState() & dsPlaying)) return 3;
    Form1->Interrupt();
    const TVirtualWaveRecord after = VirtualWaveLastRecord();
    if (after.Written != before) return 4;
    if (after.Open || Form1->MMWavePlayer1->GetState() != dsClosed) return 5;
    // A second interrupt (a queued signal message) finds nothing to do.
    Form1->Interrupt();
    return 0;
}
}  // namespace

TEST(MainFormDeathTest, AnInterruptStopsAtOnceWithoutRefillingTheRing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = TempDir();
    const std::string path = WriteWave(dir / "long.wav", 100 * 4096);
    EXPECT_EXIT(RunShell({path}, {}, CheckInterruptWritesNothingMore), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
}
