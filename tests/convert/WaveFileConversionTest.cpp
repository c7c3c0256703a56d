// A wave file source -> PCM converter -> sink chain over corpus files.
#include <gtest/gtest.h>

#include "ConvertTestSupport.h"
#include "convert/MMACMCvt.h"
#include "wave/MMWave.h"

namespace {

// The chain is linked before the file name is set, so the format found in the file travels through
// the converter to the sink and is already in LastFormat when the constructor returns.
struct FileChain {
    TMMWaveFile Wave{nullptr};
    TMMPCMConverter Cvt{nullptr};
    TTestSink Sink;
    explicit FileChain(const std::string& Path) {
        Cvt.SetInput(&Wave);
        Sink.SetInput(&Cvt);
        Wave.GetWave()->SetFileName(Path);
    }
    // Stop and close also run when a failed ASSERT leaves the test early, and they do so while all
    // three members still exist. Tests that never opened the chain come through here too.
    ~FileChain() {
        Sink.NotifyStop();
        Sink.NotifyClose();
    }
};

class WaveFileConversion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath(); }
};

TEST_F(WaveFileConversion, CompressedFilesDecodeOnTheFlyAsInOneGo) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const char* files[] = {
        "gh-rochars__ima22m.wav",     "gh-tinytag__adpcm.wav",    "gh-taglib__alaw.wav",
        "gh-youpy-go-wav__mulaw.wav", "gh-tinytag__gsm_6_10.wav", "fixture:mp3-22050-mono.wav",
    };
    for (const std::string name : files) {
        SCOPED_TRACE(name);
        const std::string path = name.rfind("fixture:", 0) == 0 ? FixtureFile(name.substr(8)) : CorpusFile(name);
        std::vector<BYTE> format;
        const std::vector<BYTE> raw = SourceBytes(path, format);
        ASSERT_FALSE(raw.empty());
        // Guards the cast below, which reads a whole WAVEFORMATEX from these bytes.
        ASSERT_GE(format.size(), sizeof(WAVEFORMATEX));
        const auto* src = reinterpret_cast<const WAVEFORMATEX*>(format.data());
        // A PCM file would only pass through and prove nothing about decoding.
        ASSERT_NE(src->wFormatTag, WAVE_FORMAT_PCM);

        FileChain c(path);
        ASSERT_TRUE(c.Cvt.GetCanConvert());
        ASSERT_FALSE(c.Sink.LastFormat.empty());
        const auto* announced = reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data());
        EXPECT_EQ(announced->wFormatTag, WAVE_FORMAT_PCM);
        bool ok = false;
        const std::vector<BYTE> whole = ConvertWhole(src, announced, raw, ok);
        ASSERT_TRUE(ok);
        c.Sink.NotifyOpen();
        c.Sink.NotifyStart();
        const std::vector<BYTE> out = c.Sink.PullAll(4096);
        EXPECT_EQ(c.Sink.EmptyPromised, 0);
        EXPECT_EQ(out.size(), whole.size());
        EXPECT_TRUE(out == whole);
    }
}

TEST_F(WaveFileConversion, PcmFilesPassThroughUntouched) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const std::string chosen = CorpusFile("gh-music-metadata__issue_75.wav");  // 16-bit stereo 44100 Hz
    std::vector<BYTE> format;
    const std::vector<BYTE> raw = SourceBytes(chosen, format);
    // Half a second of audio: 16-bit stereo at 44100 Hz takes 176400 bytes per second.
    ASSERT_EQ(raw.size(), 88200u);
    for (bool codecManager : {true, false}) {
        SCOPED_TRACE(codecManager ? "with the codec manager" : "without the codec manager");
        // The manager is removed before the chain is built, because the converter settles its
        // destination as soon as the file is set.
        if (!codecManager) UseNoACM();
        FileChain c(chosen);
        EXPECT_FALSE(c.Cvt.GetDiffer());
        EXPECT_EQ(c.Sink.LastFormat, format) << "the input format is announced";
        c.Sink.NotifyOpen();
        c.Sink.NotifyStart();
        EXPECT_EQ(c.Cvt.GetChain(), nullptr);
        EXPECT_TRUE(c.Sink.PullAll(4096) == raw);
    }
}

TEST_F(WaveFileConversion, CompressedFileWithoutCodecManagerRaisesAtOpen) {
    UseNoACM();
    FileChain c(ImaFile());
    // The compressed format still reaches the sink; the failure waits for the open.
    ASSERT_FALSE(c.Sink.LastFormat.empty());
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(c.Sink.LastFormat.data())->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_THROW(c.Sink.NotifyOpen(), EMMConverterError);
    EXPECT_FALSE(c.Cvt.GetCvtOpened());
}

TEST_F(WaveFileConversion, AResetAfterASeekDeliversOnlyDataReadAfterTheSeek) {
    const std::string path = ImaFile();
    std::vector<BYTE> format;
    const std::vector<BYTE> raw = SourceBytes(path, format);
    const TFormatBytes pcm = PcmFormat(16, 1, 22050);
    bool ok = false;
    const std::vector<BYTE> whole =
        ConvertWhole(reinterpret_cast<const WAVEFORMATEX*>(format.data()), pcm.Get(), raw, ok);
    ASSERT_TRUE(ok);
    FileChain c(path);
    c.Sink.NotifyOpen();
    c.Sink.NotifyStart();
    // Pulling a little first makes the converter read and decode from the start of the file, which
    // gives the reset something old to drop.
    ASSERT_EQ(c.Sink.Pull(1000).Bytes.size(), 1000u);
    // A mono IMA ADPCM block of 512 bytes holds (512 - 4) * 2 + 1 = 1017 samples. Seeking to a
    // multiple of this lands on a block header, where decoding can start afresh.
    const std::int32_t blockSamples = 1017, seekBlocks = 40;
    c.Wave.GetWave()->SetPosition(seekBlocks * blockSamples);
    // The reset follows the seek, so whatever is read next comes from the new position.
    c.Sink.NotifyReset();
    const TTestSink::TLoad after = c.Sink.Pull(5000);
    ASSERT_EQ(after.Bytes.size(), 5000u);
    // The position counts samples and the reference counts bytes: 40 * 1017 = 40680 samples, at 2
    // bytes each, puts the expected data at offset 81360.
    EXPECT_TRUE(std::equal(after.Bytes.begin(), after.Bytes.end(), whole.begin() + seekBlocks * blockSamples * 2));
}

}  // namespace
