/*
 * Finds the corpus files and turns the tab-separated manifest into rows keyed by column name.
 * ReadManifest takes the first line as the column names, splits the others with SplitTabs and
 * passes the rows to ApplyManifestOverrides, which changes cells in place and returns its problems
 * as texts. ReadManifest joins these into one exception, so a run shows them all. The folder and
 * the override path come from macros the build must define.
 */
#include "tests/support/CorpusManifest.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string CorpusDir() { return BRISKO_CORPUS_DIR; }

std::string CorpusFile(const std::string& Name) { return CorpusDir() + "/files/" + Name; }

std::string CorpusOverridesFile() { return BRISKO_CORPUS_OVERRIDES; }

const std::string& TManifestRow::operator[](const std::string& Column) const {
    // Static because a reference is returned.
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
    // getline yields nothing after a final tab: "a\tb\t" would give two cells instead of three.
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
        // Short lines are filled with "" and surplus cells dropped, so each row has every column.
        for (std::size_t i = 0; i < head.size(); ++i) row.Cells[head[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    const std::vector<std::string> problems = ApplyManifestOverrides(rows, CorpusOverridesFile());
    if (!problems.empty()) {
        std::string text = "corpus overrides:";
        for (const std::string& p : problems) text += "\n  " + p;
        throw std::runtime_error(text);
    }
    return rows;
}

std::vector<std::string> ApplyManifestOverrides(std::vector<TManifestRow>& Rows, const std::string& Path) {
    std::vector<std::string> problems;
    std::ifstream in(Path);
    if (!in) return {Path + ": cannot be read"};
    std::string line;
    // Skipped lines count too, so reported numbers match the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#' || line.rfind("file\t", 0) == 0) continue;
        const std::vector<std::string> cells = SplitTabs(line);
        const std::string where = Path + ":" + std::to_string(number) + ": ";
        // The value may be empty, the reason may not.
        if (cells.size() != 4 || cells[3].empty()) {
            problems.push_back(where + "not four cells (file, column, value, reason)");
            continue;
        }
        bool found = false;
        // No early exit: every row with this name is changed.
        for (TManifestRow& row : Rows) {
            if (row["file"] != cells[0]) continue;
            found = true;
            const auto cell = row.Cells.find(cells[1]);
            if (cell == row.Cells.end())
                problems.push_back(where + "no column '" + cells[1] + "'");
            else
                cell->second = cells[2];
        }
        if (!found) problems.push_back(where + "no file '" + cells[0] + "' in the manifest");
    }
    return problems;
}
