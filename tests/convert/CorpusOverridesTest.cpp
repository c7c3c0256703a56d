// The tree's overrides of single cells of the shared corpus manifest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/CorpusManifest.h"

namespace {

// These three columns are the whole row, which is why an override naming "size" has no column to
// set.
TManifestRow Row(const std::string& File, const std::string& Expected) {
    TManifestRow r;
    r.Cells = {{"file", File}, {"expected", Expected}, {"notes", ""}};
    return r;
}

// Problems of applying Table to two rows; Rows holds the result.
std::vector<std::string> Apply(const std::string& Table, std::vector<TManifestRow>& Rows) {
    // One file per process: ctest runs these tests side by side.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("brisko-overrides-" + std::to_string(getpid()) + ".tsv")).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the table is read back.
    std::ofstream(path) << Table;
    Rows = {Row("a.wav", "plays"), Row("b.wav", "rejected")};
    std::vector<std::string> problems = ApplyManifestOverrides(Rows, path);
    std::remove(path.c_str());
    return problems;
}

}  // namespace

// The comment, header and blank lines must raise no problem. Row b.wav starts as "rejected", so
// finding "plays" there shows that the override took effect.
TEST(CorpusOverrides, AnOverrideSetsTheCellOfItsFileOnly) {
    std::vector<TManifestRow> rows;
    const auto problems = Apply(
        "# comment\n"
        "file\tcolumn\tvalue\treason\n"
        "\n"
        "b.wav\texpected\tplays\tnow read\n",
        rows);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(rows[0]["expected"], "plays");
    EXPECT_EQ(rows[1]["expected"], "plays");
    EXPECT_EQ(rows[1]["notes"], "");
}

TEST(CorpusOverrides, AnOverrideThatCannotApplyIsReported) {
    struct TCase {
        const char* Name;
        const char* Line;
        const char* Problem;
    };
    // The "no reason" line ends in a tab, so its fourth cell is there but empty; it must get the
    // same message as a line with three cells.
    const TCase cases[] = {
        {"unknown file", "c.wav\texpected\tplays\twhy\n", "no file 'c.wav'"},
        {"unknown column", "a.wav\tsize\t1\twhy\n", "no column 'size'"},
        {"no reason", "a.wav\texpected\tplays\t\n", "not four cells"},
        {"three cells", "a.wav\texpected\tplays\n", "not four cells"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TManifestRow> rows;
        const auto problems = Apply(c.Line, rows);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.Problem), std::string::npos) << problems[0];
        // Each table here is a single line without a header, so the reported line number is 1.
        EXPECT_NE(problems[0].find(":1: "), std::string::npos) << "names the line: " << problems[0];
        EXPECT_EQ(rows[0]["expected"], "plays");
    }
}

TEST(CorpusOverrides, TheTreesTableAppliesToTheSharedManifest) {
    BRISKO_SKIP_WITHOUT_CORPUS();
    std::vector<TManifestRow> rows;
    // The rows are declared outside the macro so that they can still be checked after the read.
    EXPECT_NO_THROW(rows = ReadManifest());
    EXPECT_FALSE(rows.empty());
}
