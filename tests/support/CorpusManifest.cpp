#include "tests/support/CorpusManifest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string CorpusDir() {
    const char* dir = std::getenv("BRISKO_CORPUS_DIR");
    return dir && *dir ? dir : BRISKO_CORPUS_DIR;
}

bool CorpusPresent() {
    std::error_code ec;
    return std::filesystem::is_regular_file(CorpusDir() + "/manifest.tsv", ec);
}

std::string CorpusMissing() {
    return "needs the shared WAV corpus (manifest.tsv and files/), not found at " + CorpusDir() +
           "; set BRISKO_CORPUS_DIR to its folder to run it";
}

std::string CorpusFile(const std::string& Name) { return CorpusDir() + "/files/" + Name; }

const std::string& TManifestRow::operator[](const std::string& Column) const {
    static const std::string none;
    const auto it = Cells.find(Column);
    return it == Cells.end() ? none : it->second;
}

namespace {
// The tab-separated cells of a line; a trailing tab ends in an empty cell.
std::vector<std::string> SplitTabs(const std::string& Line) {
    std::vector<std::string> cells;
    std::stringstream s(Line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    if (!Line.empty() && Line.back() == '\t') cells.push_back("");
    return cells;
}
}  // namespace

std::vector<TManifestRow> ReadManifest() {
    std::ifstream in(CorpusDir() + "/manifest.tsv");
    std::vector<TManifestRow> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> head = SplitTabs(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = SplitTabs(line);
        TManifestRow row;
        for (std::size_t i = 0; i < head.size(); ++i) row.Cells[head[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}
