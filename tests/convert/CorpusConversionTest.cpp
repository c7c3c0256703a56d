// Every corpus file through wave file source -> PCM converter -> sink: the
// refusal the manifest names, or the whole stream, passed through untouched
// (PCM) or decoded on the fly exactly as one decode of the source's bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "ConvertTestSupport.h"
#include "convert/MMACMCvt.h"
#include "wave/MMWave.h"

namespace {

// At most one of the refusal flags is set, and Error goes with it. After a refusal the stream
// fields keep their defaults; Announced is still filled when only the open was refused.
struct TChainOutcome {
    bool NameRefused = false;     // SetFileName raised
    bool OpenRefused = false;     // the wave file source's open raised
    bool ConvertRefused = false;  // the converter's open raised
    std::string Error;
    std::vector<BYTE> Announced;  // the format the sink was given
    bool Converting = false;      // the converter changes the format
    std::vector<BYTE> Out;
    bool Ended = false;  // the last load said no more
    int Loads = 0;
    int EmptyPromised = 0;
};

// At 4096 bytes a load this allows 81920000 bytes. It keeps a source that promises more forever
// from hanging the test.
constexpr int MaxLoads = 20000;

TChainOutcome PlayThroughConverter(const std::string& Path) {
    TChainOutcome r;
    TMMWaveFile wave(nullptr);
    TMMPCMConverter cvt(nullptr);
    TTestSink sink;
    // The whole chain is linked before the file is named, so the announcement passes through the
    // converter to the sink.
    cvt.SetInput(&wave);
    sink.SetInput(&cvt);
    try {
        wave.GetWave()->SetFileName(Path);
    } catch (const EMMWaveError& e) {
        r.NameRefused = true;
        r.Error = e.what();
        // Nothing has been opened yet, so there is nothing to close.
        return r;
    }
    // Taken before the open, so the format is known even for a file whose open is then refused.
    r.Announced = sink.LastFormat;
    try {
        sink.NotifyOpen();
    } catch (const EMMWaveError& e) {
        r.OpenRefused = true;
        r.Error = e.what();
    } catch (const EMMConverterError& e) {
        r.ConvertRefused = true;
        r.Error = e.what();
    }
    if (r.OpenRefused || r.ConvertRefused) {
        // A refused open may leave part of the chain open, so it is closed before the nodes are
        // destroyed.
        sink.NotifyClose();
        return r;
    }
    r.Converting = cvt.GetDiffer();
    sink.NotifyStart();
    r.Out = sink.PullAll(4096, MaxLoads);
    r.Loads = sink.LastLoads;
    // Fewer loads than the cap means that PullAll left its loop on a load that said no more.
    r.Ended = r.Loads < MaxLoads;
    r.EmptyPromised = sink.EmptyPromised;
    sink.NotifyStop();
    sink.NotifyClose();
    return r;
}

// Null for bytes too short to hold the record, which the callers assert on before reading any
// field.
const WAVEFORMATEX* AsFormat(const std::vector<BYTE>& Bytes) {
    return Bytes.size() < sizeof(WAVEFORMATEX) ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(Bytes.data());
}

class CorpusConversion : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a codec manager.
    void SetUp() override { ASSERT_TRUE(UseRealACM()) << "codec manager not usable: " << RealACMPath(); }
};

TEST_F(CorpusConversion, EveryFileEndsAsTheManifestSays) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const std::vector<TManifestRow> rows = ReadManifest();
    // Without this an empty manifest would skip the loop and say nothing about why.
    ASSERT_GT(rows.size(), 200u) << "manifest not found under " << BRISKO_CORPUS_DIR;
    int passed = 0, decoded = 0, refused = 0;
    for (const TManifestRow& row : rows) {
        SCOPED_TRACE(row["file"] + " (" + row["tag_name"] + ", " + row["expected"] + ")");
        const std::string path = CorpusFile(row["file"]);
        const TChainOutcome got = PlayThroughConverter(path);

        // A starts-with test: an open_result that does not begin with 0 means that naming the file
        // must already fail.
        if (row["open_result"].rfind("0", 0) != 0) {
            EXPECT_TRUE(got.NameRefused) << "open_result " << row["open_result"];
            ++refused;
            continue;
        }
        // Fatal, because the checks below need an outcome from beyond the naming step.
        ASSERT_FALSE(got.NameRefused) << got.Error;
        if (row["expected"] == "rejected") {
            EXPECT_TRUE(got.OpenRefused || got.ConvertRefused) << row["condition"];
            ++refused;
            continue;
        }
        if (got.ConvertRefused) {
            // Only a file without sample data may fail to find a codec.
            EXPECT_EQ(row["expected"], "either") << got.Error;
            EXPECT_EQ(row["delivered_bytes"], "0");
            EXPECT_EQ(got.Error, "Unable to convert to destination format");
            ++refused;
            continue;
        }
        ASSERT_FALSE(got.OpenRefused) << got.Error;
        EXPECT_TRUE(got.Ended) << "still promising more after " << got.Loads << " loads";
        EXPECT_EQ(got.EmptyPromised, 0) << "a load brought nothing after a promise of more";

        std::vector<BYTE> srcFormat;
        // The same file played without the converter gives the reference bytes for both branches
        // below.
        const std::vector<BYTE> raw = SourceBytes(path, srcFormat);
        EXPECT_EQ(std::to_string(raw.size()), row["delivered_bytes"]);
        const WAVEFORMATEX* src = AsFormat(srcFormat);
        const WAVEFORMATEX* announced = AsFormat(got.Announced);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(announced, nullptr);
        // PCM passes through, but for samples of 12 or 20 bits, which become 16 or 24.
        if (src->wFormatTag == WAVE_FORMAT_PCM && (src->wBitsPerSample % 8 == 0 || src->wBitsPerSample > 32)) {
            EXPECT_FALSE(got.Converting) << "PCM input passes through";
            EXPECT_EQ(got.Announced, srcFormat);
            // Compared as a bool so that a failure prints the two sizes and not the whole data.
            EXPECT_TRUE(got.Out == raw) << got.Out.size() << " bytes, the source gives " << raw.size();
            if (!row["pcm_md5"].empty()) {
                const std::string md5 = Md5Hex(got.Out);
                // The manifest may give a second digest, and either one will do.
                EXPECT_TRUE(md5 == row["pcm_md5"] || md5 == row["alt_pcm_md5"]) << md5;
            }
            ++passed;
            continue;
        }
        EXPECT_TRUE(got.Converting);
        EXPECT_EQ(announced->wFormatTag, WAVE_FORMAT_PCM);
        if (src->wFormatTag == WAVE_FORMAT_PCM) {
            // Rounds up to whole bytes: (12 + 7) / 8 * 8 = 16 and (20 + 7) / 8 * 8 = 24.
            EXPECT_EQ(announced->wBitsPerSample, (src->wBitsPerSample + 7) / 8 * 8)
                << "the bytes that hold the samples";
        }
        // More channels than a device takes are mixed down to stereo.
        EXPECT_EQ(announced->nChannels, src->nChannels > 8 ? 2 : src->nChannels);
        EXPECT_EQ(announced->nSamplesPerSec, src->nSamplesPerSec);
        // No source bytes must give no output, and there is nothing for a reference decode to work
        // on.
        if (raw.empty()) {
            EXPECT_TRUE(got.Out.empty());
            ++decoded;
            continue;
        }
        bool ok = false;
        // Same source bytes and same two formats, but in one stream fed at once. A difference
        // therefore points to how the converter splits the data over loads or flushes the end.
        const std::vector<BYTE> whole = ConvertWhole(src, announced, raw, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(got.Out.size(), whole.size());
        EXPECT_TRUE(got.Out == whole) << "on-the-fly decode differs from the decode at once";
        if (!row["decoded_frames"].empty() && announced->nBlockAlign > 0) {
            // Bytes over block size: 4096 bytes of 16-bit stereo are 1024 frames.
            EXPECT_EQ(std::to_string(got.Out.size() / announced->nBlockAlign), row["decoded_frames"]);
        }
        ++decoded;
    }
    RecordProperty("passed_through", passed);
    RecordProperty("decoded", decoded);
    RecordProperty("refused", refused);
    // Lower bounds on both branches, so that the test cannot pass with nearly every file refused.
    EXPECT_GT(decoded, 40);
    EXPECT_GT(passed, 80);
}

}  // namespace
