// Files the usual tools write, made at test time: streamed headers (ffmpeg
// and sox writing to a pipe), RF64 and BW64, odd-sized data. The wave IO
// block must read exactly the samples the tool wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/wave/RiffFixtures.h"
#include "wave/MMWaveIO.h"

using namespace fixture;

namespace {

bool HaveTool(const char* Name) { return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs Command under bash with $OUT naming Out; true when every stage succeeded.
bool Make(const std::string& Command, const std::string& Out) {
    ::setenv("OUT", Out.c_str(), 1);
    return std::system(("bash -o pipefail -c '" + Command + "'").c_str()) == 0;
}

std::uint32_t Le32At(const Bytes& B, std::size_t At) {
    return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<std::uint32_t>(B[At + 3]) << 24);
}

// Everything Command writes to stdout.
Bytes Capture(const std::string& Command) {
    Bytes out;
    FILE* p = ::popen(Command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    ::pclose(p);
    return out;
}

Bytes ReadAllData(const std::string& Path, int& Code) {
    Bytes out;
    PWaveIOBlock b = nullptr;
    Code = WaveIOOpen(b, Path.c_str(), FOURCC_WAVE, WIOF_FILE);
    if (Code != 0) return out;
    if (WaveIOReopen(b) == 0) {
        std::vector<char> buf(4096);
        std::int32_t n;
        while ((n = WaveIORead(b, buf.data(), static_cast<std::int32_t>(buf.size()))) > 0)
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (b->ReadFailed) Code = -1;
    } else {
        Code = -2;
    }
    WaveIOFree(b);
    return out;
}

struct ToolCase {
    const char* Name;
    std::string Make;        // writes the file $OUT
    const char* Form;        // the form id the file must have
    std::uint32_t RiffSize;  // the 'RIFF' size field it must have (0: any)
    std::string Reference;   // writes the same samples raw to stdout
};

const char* const Tone = "-f lavfi -i sine=f=440:d=0.37:sample_rate=8000 ";
// An odd number of 8-bit samples: the data chunk has a pad byte.
const char* const OddTone = "-f lavfi -i sine=f=440:d=0.3751:sample_rate=8000 ";
const char* const SoxTone = "sox -D -n -r 8000 -c 2 -b 16 ";
const char* const SoxSynth = " synth 0.2 sine 300 sine 500";

std::string Ff(const std::string& Args) { return std::string("ffmpeg -hide_banner -loglevel error -nostdin ") + Args; }

}  // namespace

// The reference is the signal itself, written raw by the same tool: ffmpeg
// and sox decode nothing of an RF64 file whose 'ds64' is empty (written to a
// pipe), which this layer reads to the end of the file.
TEST(WaveToolFiles, EveryFileReadsExactlyTheSamplesWritten) {
    if (!HaveTool("ffmpeg") || !HaveTool("sox")) GTEST_SKIP() << "ffmpeg or sox not installed";
    const std::string tone = Tone;
    const std::string rawTone = Ff(tone + "-f s16le -");
    const ToolCase cases[] = {
        {"ffmpeg writing to a pipe (sizes 0xFFFFFFFF)", Ff(tone + "-c:a pcm_s16le -f wav - | cat > \"$OUT\""), "RIFF",
         0xFFFFFFFFu, rawTone},
        {"sox writing to a pipe (sizes 0x7FFFF000)",
         Ff(tone + "-f s16le - | sox -V1 -t raw -r 8000 -e signed -b 16 -c 1 - -t wav - | cat > \"$OUT\""), "RIFF", 0, rawTone},
        {"ffmpeg RF64", Ff(tone + "-c:a pcm_s16le -rf64 always -f wav -y \"$OUT\""), "RF64", 0xFFFFFFFFu, rawTone},
        {"ffmpeg RF64 to a pipe (an empty 'ds64')", Ff(tone + "-c:a pcm_s16le -rf64 always -f wav - | cat > \"$OUT\""), "RF64",
         0xFFFFFFFFu, rawTone},
        {"BW64 (an RF64 file under the broadcast form id)",
         Ff(tone + "-c:a pcm_s16le -rf64 always -f wav -y \"$OUT\"") + " && printf BW64 | dd of=\"$OUT\" conv=notrunc status=none",
         "BW64", 0xFFFFFFFFu, rawTone},
        {"8-bit mono with an odd number of samples (a pad byte)", Ff(std::string(OddTone) + "-c:a pcm_u8 -f wav -y \"$OUT\""),
         "RIFF", 0, Ff(std::string(OddTone) + "-f u8 -")},
        {"a stereo 16-bit file sox wrote", std::string(SoxTone) + "-t wav \"$OUT\"" + SoxSynth, "RIFF", 0,
         std::string(SoxTone) + "-t s16 -" + SoxSynth},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFile file;
        ASSERT_TRUE(Make(c.Make, file.Path())) << c.Make;
        const Bytes image = file.Read();
        ASSERT_GE(image.size(), 44u);
        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), c.Form);
        if (c.RiffSize) {
            EXPECT_EQ(Le32At(image, 4), c.RiffSize);
        }
        if (std::string(c.Name).rfind("sox writing", 0) == 0) {
            EXPECT_EQ(Le32At(image, 4) & 0xFFFFF000u, 0x7FFFF000u) << "sox's streamed 'RIFF' size";
        }
        const Bytes reference = Capture(c.Reference);
        ASSERT_FALSE(reference.empty());
        if (c.Reference.find("-f u8") != std::string::npos) {
            EXPECT_EQ(reference.size() % 2, 1u) << "the fixture needs an odd data size";
        }
        int code = 0;
        const Bytes got = ReadAllData(file.Path(), code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got.size(), reference.size());
        EXPECT_TRUE(got == reference) << "the bytes read differ from the samples written";
    }
}
