// The third-party WAV corpus the tests read: its folder and its manifest
// (manifest.tsv, one row per file under files/, by column name).
#pragma once

#include <map>
#include <string>
#include <vector>

// The corpus folder: $BRISKO_CORPUS_DIR when set, else the one the build
// was configured with.
std::string CorpusDir();
// True when the corpus folder holds its manifest.
bool CorpusPresent();
// The one line a test that needs the corpus skips with when it is absent.
std::string CorpusMissing();
// Skips the current test (or fixture set-up) when the corpus is absent.
#define BRISKO_SKIP_WITHOUT_CORPUS() \
    if (!CorpusPresent()) GTEST_SKIP() << CorpusMissing()
// Path of a file of the corpus, by its name in the manifest.
std::string CorpusFile(const std::string& Name);

// One row of the manifest: every column of the header, "" for a missing cell.
struct TManifestRow {
    std::map<std::string, std::string> Cells;
    // "" for a column the manifest does not have.
    const std::string& operator[](const std::string& Column) const;
    // Throws std::out_of_range for a column the manifest does not have.
    const std::string& at(const std::string& Column) const { return Cells.at(Column); }
};

// The rows of the manifest, blank lines skipped; empty when it cannot be read.
std::vector<TManifestRow> ReadManifest();
