// Files the usual tools write, made at test time: streamed headers (ffmpeg
// and sox writing to a pipe), RF64 and BW64, odd-sized data. The wave IO
// block must read exactly the samples the tool wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/wave/RiffFixtures.h"
#include "wave/MMPCMSup.h"
#include "wave/MMWave.h"
#include "wave/MMWaveIO.h"

using namespace fixture;

namespace {

bool HaveTool(const char* Name) {
    return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs Command under bash with $OUT naming Out; true when every stage succeeded.
bool Make(const std::string& Command, const std::string& Out) {
    ::setenv("OUT", Out.c_str(), 1);
    return std::system(("bash -o pipefail -c '" + Command + "'").c_str()) == 0;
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
         Ff(tone + "-f s16le - | sox -V1 -t raw -r 8000 -e signed -b 16 -c 1 - -t wav - | cat > \"$OUT\""), "RIFF", 0,
         rawTone},
        {"ffmpeg RF64", Ff(tone + "-c:a pcm_s16le -rf64 always -f wav -y \"$OUT\""), "RF64", 0xFFFFFFFFu, rawTone},
        {"ffmpeg RF64 to a pipe (an empty 'ds64')", Ff(tone + "-c:a pcm_s16le -rf64 always -f wav - | cat > \"$OUT\""),
         "RF64", 0xFFFFFFFFu, rawTone},
        {"BW64 (an RF64 file under the broadcast form id)",
         Ff(tone + "-c:a pcm_s16le -rf64 always -f wav -y \"$OUT\"") +
             " && printf BW64 | dd of=\"$OUT\" conv=notrunc status=none",
         "BW64", 0xFFFFFFFFu, rawTone},
        {"8-bit mono with an odd number of samples (a pad byte)",
         Ff(std::string(OddTone) + "-c:a pcm_u8 -f wav -y \"$OUT\""), "RIFF", 0, Ff(std::string(OddTone) + "-f u8 -")},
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

namespace {

struct BlockToolCase {
    const char* Name;
    std::string Make;        // writes the file $OUT
    bool EstimatedByteRate;  // the tool's nAvgBytesPerSec is not nBlockAlign * rate / samples per block
};

// Sample frames ffmpeg decodes from Path.
std::int64_t DecodedFrames(const std::string& Path, int Channels) {
    return static_cast<std::int64_t>(Capture(Ff("-i \"" + Path + "\" -f s16le -")).size()) / (2 * Channels);
}

}  // namespace

// Block-coded files that ffmpeg and sox write: their length counts the
// decoder's frames, and a seek to sample N lands on the start of the block
// that holds N (the last block at the most) and reads on from there; an
// excerpt that lies inside one block plays that block.
TEST(WaveToolFiles, BlockCodedFilesSeekToWholeBlocks) {
    if (!HaveTool("ffmpeg") || !HaveTool("sox")) GTEST_SKIP() << "ffmpeg or sox not installed";
    const std::string tone = "-f lavfi -i sine=f=440:d=3:sample_rate=44100 ";
    const std::string speech = "-f lavfi -i sine=f=300:d=3:sample_rate=8000 ";
    const std::string soxTone = "sox -D -n -r 44100 -c 2 ";
    const BlockToolCase cases[] = {
        {"ffmpeg IMA ADPCM, stereo", Ff(tone + "-ac 2 -c:a adpcm_ima_wav -f wav -y \"$OUT\""), true},
        {"ffmpeg IMA ADPCM, mono", Ff(tone + "-ac 1 -c:a adpcm_ima_wav -f wav -y \"$OUT\""), true},
        {"ffmpeg MS ADPCM, stereo", Ff(tone + "-ac 2 -c:a adpcm_ms -f wav -y \"$OUT\""), true},
        {"ffmpeg MS ADPCM, mono", Ff(tone + "-ac 1 -c:a adpcm_ms -f wav -y \"$OUT\""), true},
        {"sox IMA ADPCM, stereo", soxTone + "-e ima-adpcm -t wav \"$OUT\" synth 3 sine 440", false},
        {"sox MS ADPCM, stereo", soxTone + "-e ms-adpcm -t wav \"$OUT\" synth 3 sine 440", false},
        {"ffmpeg GSM 6.10", Ff(speech + "-c:a gsm_ms -f wav -y \"$OUT\""), false},
        {"sox GSM 6.10", "sox -D -n -r 8000 -c 1 -e gsm-full-rate -t wav \"$OUT\" synth 3 sine 300", false},
    };
    for (const BlockToolCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFile file;
        ASSERT_TRUE(Make(c.Make, file.Path())) << c.Make;
        const Bytes image = file.Read();
        PWaveIOBlock b = nullptr;
        ASSERT_EQ(WaveIOOpen(b, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
        const WAVEFORMATEX& f = b->Format;
        const std::int64_t perBlock = WaveSamplesPerBlock(&f);
        const std::int64_t align = f.nBlockAlign;
        ASSERT_GT(perBlock, 0) << "the header gives the samples per block";
        EXPECT_EQ(f.nAvgBytesPerSec != align * f.nSamplesPerSec / perBlock &&
                      f.nAvgBytesPerSec != (align * f.nSamplesPerSec + perBlock - 1) / perBlock,
                  c.EstimatedByteRate)
            << "nAvgBytesPerSec " << f.nAvgBytesPerSec;

        const std::int64_t frames = DecodedFrames(file.Path(), f.nChannels);
        ASSERT_GT(frames, 0);
        EXPECT_LT(std::abs(b->DataSamples - frames), perBlock)
            << "DataSamples " << b->DataSamples << ", decoded " << frames;
        const std::int64_t lastBlock = (b->DataBytes - 1) / align;
        const std::int64_t dataBytes = b->DataBytes;
        const std::int64_t dataOffset = b->DataOffset;

        ASSERT_EQ(WaveIOReopen(b), 0);
        const std::int64_t two = 2 * static_cast<std::int64_t>(f.nSamplesPerSec);
        for (const std::int64_t n : {std::int64_t{0}, std::int64_t{1}, perBlock - 1, perBlock, perBlock + 1, two,
                                     b->DataSamples - 1, b->DataSamples + 5}) {
            SCOPED_TRACE("seek to sample " + std::to_string(n));
            ASSERT_EQ(WaveIOSeek(b, n), 0);
            const std::int64_t want = std::min(std::min(n, b->DataSamples - 1) / perBlock, lastBlock);
            EXPECT_EQ(b->Position, want * perBlock);
            EXPECT_EQ(b->BytesLeft, b->DataBytes - want * align);
            Bytes got(static_cast<std::size_t>(align));
            const std::int32_t r = WaveIORead(b, got.data(), static_cast<std::int32_t>(got.size()));
            const std::int64_t at = b->DataOffset + want * align;
            const std::int64_t expected = std::min<std::int64_t>(align, b->DataBytes - want * align);
            ASSERT_EQ(r, expected);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + r, image.begin() + at))
                << "the block read is block " << want;
        }
        WaveIOFree(b);

        // The wave object: its length in samples and an excerpt from 2 s.
        TMMWave w;
        w.SetFileName(file.Path());
        EXPECT_LT(std::abs(w.GetDataSize() - frames), perBlock);
        w.SetTimeFormat(tfMillisecond);
        w.OpenFile();
        w.SetPosition(2000);
        std::int64_t read = 0;
        std::vector<char> buf(4096);
        for (std::int32_t n; (n = w.ReadData(buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;) read += n;
        w.CloseFile();
        const std::int64_t from = two / perBlock;
        EXPECT_EQ(read, dataBytes - from * align) << "the excerpt starts at block " << from;

        // Excerpts inside one block: from within the last block to the end,
        // and a start and end in the same block.
        w.SetTimeFormat(tfSample);
        const std::int64_t lastStart = std::min((frames - 1) / perBlock * perBlock + 3, frames - 1);
        const struct {
            std::int64_t Start, End, Block;
        } inside[] = {{lastStart, frames, lastStart / perBlock}, {perBlock + 5, perBlock + 20, 1}};
        for (const auto& x : inside) {
            SCOPED_TRACE("excerpt " + std::to_string(x.Start) + " .. " + std::to_string(x.End));
            TMMCutList cuts;
            cuts.AddCut(TCutEntry{0, 0, x.Start, 0, 0});
            if (x.End < w.GetDataSize()) cuts.AddCut(TCutEntry{x.End, 0, w.GetDataSize() - x.End, 0, 0});
            w.SetCutList(&cuts);
            w.OpenFile();
            w.SetPosition(0);
            Bytes got;
            for (std::int32_t n; (n = w.ReadData(buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            w.CloseFile();
            w.SetCutList(nullptr);
            const std::int64_t at = x.Block * align;
            // To the end of the data, a partial last block included.
            const std::int64_t size = x.End >= w.GetDataSize() ? dataBytes - at : align;
            ASSERT_EQ(static_cast<std::int64_t>(got.size()), size) << "the block that holds the start";
            EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + dataOffset + at)) << "block " << x.Block;
        }
    }
}
