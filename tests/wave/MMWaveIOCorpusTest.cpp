// Every file of the shared corpus opens with the result code its manifest
// gives, and the files that open have the data offset, length and sample
// count the manifest gives.
#include "wave/MMWaveIO.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitTabs(const std::string& Line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(Line);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    if (!Line.empty() && Line.back() == '\t') out.emplace_back();
    return out;
}

struct Row {
    std::map<std::string, std::string> Cells;
    const std::string& operator[](const std::string& Key) const {
        static const std::string empty;
        auto it = Cells.find(Key);
        return it == Cells.end() ? empty : it->second;
    }
};

std::vector<Row> ReadManifest(const std::string& Path) {
    std::ifstream f(Path);
    std::vector<Row> rows;
    std::string line;
    if (!std::getline(f, line)) return rows;
    const std::vector<std::string> header = SplitTabs(line);
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells = SplitTabs(line);
        Row r;
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) r.Cells[header[i]] = cells[i];
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

TEST(WaveIOCorpus, EveryFileOpensWithTheManifestsResult) {
    const std::string dir = BRISKO_CORPUS_DIR;
    const std::vector<Row> rows = ReadManifest(dir + "/manifest.tsv");
    ASSERT_GT(rows.size(), 200u) << "manifest not found under " << dir;
    int checked = 0;
    for (const Row& row : rows) {
        const std::string& file = row["file"];
        SCOPED_TRACE(file);
        const std::string& result = row["open_result"];
        ASSERT_FALSE(result.empty());
        const int want = std::stoi(result);
        const std::string path = dir + "/files/" + file;
        PWaveIOBlock block = nullptr;
        const int got = WaveIOOpen(block, path.c_str(), FOURCC_WAVE, WIOF_FILE);
        EXPECT_EQ(got, want) << result;
        if (got == 0 && want == 0) {
            ASSERT_NE(block, nullptr);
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
        if (block) WaveIOFree(block);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(rows.size()));
}
