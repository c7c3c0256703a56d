// The third-party WAV corpus the tests read: its folder and its manifest
// (manifest.tsv, one row per file under files/, by column name), with the
// project's own overrides of single cells (tests/data/corpus_overrides.tsv:
// file, column, value, reason) applied on top.
#pragma once

#include <map>
#include <string>
#include <vector>

// The corpus folder the build was configured with.
std::string CorpusDir();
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

// The rows of the manifest with the overrides applied, blank lines skipped;
// empty when the manifest cannot be read. Throws std::runtime_error when an
// override is malformed or names a file or column the manifest lacks.
std::vector<TManifestRow> ReadManifest();

// The tree's override table.
std::string CorpusOverridesFile();
// Applies the overrides in Path ('#' lines, blank lines and the header row
// skipped) to Rows; answers what could not be applied, one text per line.
std::vector<std::string> ApplyManifestOverrides(std::vector<TManifestRow>& Rows, const std::string& Path);
