// The shared corpus manifest with the cells the wave layer reads differently
// (tests/wave/corpus_overrides.tsv: file, column, value, reason).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CorpusManifest.h"

// The manifest's rows with every override applied; an override whose file
// or column the manifest lacks is an error the tests report.
inline std::vector<TManifestRow> ReadManifestWithOverrides(std::vector<std::string>* Unmatched = nullptr) {
    std::vector<TManifestRow> rows = ReadManifest();
    std::ifstream in(std::string(BRISKO_SOURCE_DIR) + "/tests/wave/corpus_overrides.tsv");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        bool matched = false;
        if (cells.size() >= 3) {
            for (TManifestRow& r : rows) {
                if (r["file"] != cells[0] || r.Cells.find(cells[1]) == r.Cells.end()) continue;
                r.Cells[cells[1]] = cells[2];
                matched = true;
            }
        }
        if (!matched && Unmatched) Unmatched->push_back(line);
    }
    return rows;
}
