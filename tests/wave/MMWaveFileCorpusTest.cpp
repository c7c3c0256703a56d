// Every file of the third-party corpus through a wave file source at the head
// of a chain: the bytes delivered (count, and md5 for PCM) or the refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CorpusManifest.h"
#include "tests/support/Md5.h"
#include "tests/wave/MMWaveTestHarness.h"
#include "wave/MMWave.h"

using namespace wavetest;

namespace {

// Checks the digest helper on its own, so a fault in it shows here and not as a mismatch against
// the corpus. The 1000-byte input spans several 64-byte MD5 blocks: 15 whole ones and 40 bytes
// over.
TEST(MMWaveFileCorpusMd5, MatchesKnownDigests) {
    EXPECT_EQ(Md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Md5Hex(Bytes(fox.begin(), fox.end())), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(Md5Hex(Bytes(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test:
// any text after the leading 0 is ignored.
bool OpensOk(const TManifestRow& R) { return R.at("open_result").rfind("0", 0) == 0; }

// What one file gives through a source at the head of a chain.
struct TOutcome {
    // At most one of the two refusal flags is set, because playing returns at the first error.
    // Delivered is then empty and Error holds the message.
    bool SetFileNameRefused = false;
    bool OpenRefused = false;
    Bytes Delivered;
    bool LastLoadWithoutMore = false;
    std::string Error;
};

// Only EMMWaveError counts as a refusal. Any other exception leaves this function and fails the
// test.
TOutcome PlayThroughSource(const std::string& Path) {
    TOutcome out;
    TComponent owner(nullptr);
    auto* source = new TMMWaveFile(&owner);
    auto* sink = new TTestSink(&owner);
    sink->SetInput(source);
    try {
        source->GetWave()->SetFileName(Path);
    } catch (const EMMWaveError& e) {
        out.SetFileNameRefused = true;
        out.Error = e.what();
        return out;
    }
    try {
        sink->NotifyOpen();
    } catch (const EMMWaveError& e) {
        out.OpenRefused = true;
        out.Error = e.what();
        // The sink is closed even after a failed open, so the chain is not left half open.
        sink->NotifyClose();
        return out;
    }
    sink->NotifyStart();
    std::vector<TLoad> loads;
    out.Delivered = sink->PullAll(4096, &loads);
    // The emptiness check comes first because back() on an empty vector is undefined.
    out.LastLoadWithoutMore = !loads.empty() && !loads.back().MoreBuffers;
    sink->NotifyStop();
    sink->NotifyClose();
    return out;
}

TEST(MMWaveFileCorpusTest, EveryFileDeliversItsDataOrIsRefused) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    const std::vector<TManifestRow> rows = ReadManifest();
    ASSERT_GT(rows.size(), 200u) << "manifest not found under " << BRISKO_CORPUS_DIR;
    int played = 0, refused = 0, md5s = 0;
    for (const TManifestRow& row : rows) {
        const std::string& name = row.at("file");
        const std::string path = CorpusFile(name);
        SCOPED_TRACE(name);
        const TOutcome got = PlayThroughSource(path);

        if (!OpensOk(row)) {
            EXPECT_TRUE(got.SetFileNameRefused)
                << "open_result " << row.at("open_result") << ": SetFileName should raise";
            ++refused;
            continue;
        }
        ASSERT_FALSE(got.SetFileNameRefused) << "open_result 0, but SetFileName raised: " << got.Error;
        // These rows pass the first open in SetFileName and must fail at the second one, when the
        // chain opens.
        if (row.at("expected") == "rejected") {
            EXPECT_TRUE(got.OpenRefused) << "the reopen should fail: " << row.at("condition");
            EXPECT_EQ(got.Error, "Unable to open wave file");
            ++refused;
            continue;
        }
        ASSERT_FALSE(got.OpenRefused) << "opening raised: " << got.Error;
        ++played;
        EXPECT_EQ(std::to_string(got.Delivered.size()), row.at("delivered_bytes"));
        EXPECT_TRUE(got.LastLoadWithoutMore);
        const std::string& md5 = row.at("pcm_md5");
        // Digests are compared only for format tag 0x0001 with a digest in the manifest. Either of
        // two digests is accepted where the row has an alternative.
        if (row.at("format_tag") == "0x0001" && !md5.empty()) {
            const std::string actual = Md5Hex(got.Delivered);
            const std::string& alt = row.at("alt_pcm_md5");
            EXPECT_TRUE(actual == md5 || (!alt.empty() && actual == alt))
                << "md5 " << actual << ", expected " << md5 << (alt.empty() ? "" : " or " + alt);
            ++md5s;
        }
    }
    RecordProperty("played", played);
    RecordProperty("refused", refused);
    RecordProperty("md5_compared", md5s);
    // Keeps the test from passing when hardly any row reached the digest comparison.
    EXPECT_GT(md5s, 50);
}

}  // namespace
