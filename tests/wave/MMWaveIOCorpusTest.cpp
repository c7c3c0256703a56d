// Every file of the shared corpus opens with the result code its manifest
// gives, and the files that open have the data offset, length and sample
// count the manifest gives.
#include "wave/MMWaveIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CorpusManifest.h"
#include "tests/wave/CorpusOverrides.h"

TEST(WaveIOCorpus, EveryFileOpensWithTheManifestsResult) {
    std::vector<std::string> unmatched;
    // Overrides are applied to the rows as they are read, and those that fit no cell are
    // collected, so that an outdated override fails the test instead of being ignored.
    const std::vector<TManifestRow> rows = ReadManifestWithOverrides(&unmatched);
    ASSERT_GT(rows.size(), 200u) << "manifest not found under " << CorpusDir();
    // The message is evaluated only when the check fails, so unmatched[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(unmatched.empty()) << "overrides matching no manifest cell: " << unmatched.size() << ", first: " << unmatched[0];
    int checked = 0;
    for (const TManifestRow& row : rows) {
        const std::string& file = row["file"];
        SCOPED_TRACE(file);
        const std::string& result = row["open_result"];
        ASSERT_FALSE(result.empty());
        // Takes the number at the start of the cell and ignores any text after it. A cell without
        // a number would throw.
        const int want = std::stoi(result);
        const std::string path = CorpusFile(file);
        PWaveIOBlock block = nullptr;
        const int got = WaveIOOpen(block, path.c_str(), FOURCC_WAVE, WIOF_FILE);
        EXPECT_EQ(got, want) << result;
        // A wrong result is already reported above; the fields are compared only when the file was
        // both expected to open and did.
        if (got == 0 && want == 0) {
            ASSERT_NE(block, nullptr);
            // An empty cell means that the manifest gives no value, so that field is not checked.
            if (!row["data_offset"].empty()) {
                EXPECT_EQ(block->DataOffset, std::stol(row["data_offset"])) << "data_offset";
            }
            if (!row["data_bytes"].empty()) {
                EXPECT_EQ(block->DataBytes, std::stol(row["data_bytes"])) << "data_bytes";
            }
            if (!row["data_samples"].empty()) {
                EXPECT_EQ(block->DataSamples, std::stol(row["data_samples"])) << "data_samples";
            }
            if (!row["size"].empty()) {
                EXPECT_EQ(block->FileSize, std::stol(row["size"])) << "size";
            }
        }
        // Depends on the pointer and not on the result, so a block left behind by a failed open is
        // freed too.
        if (block) WaveIOFree(block);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(rows.size()));
}
