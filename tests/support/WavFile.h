// The one RIFF/WAVE reader of the tests: what a file's 'fmt ' and 'data'
// chunks hold, read the way the wave parser takes them, for tests that
// need a file's format and samples as reference.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/mmsys/MMSystem.h"

struct TWavFile {
    // The format record: 18 + cbSize bytes (cbSize 0 for PCM and for a
    // record of fewer than 18 bytes; extra bytes the file lacks are zeros).
    std::vector<BYTE> Format;
    // The first non-empty 'data' chunk after the format (an empty one when
    // there is no other), cut to what the file holds.
    std::vector<BYTE> Data;

    const WAVEFORMATEX* Fmt() const { return reinterpret_cast<const WAVEFORMATEX*>(Format.data()); }
};

// False when the bytes are not RIFF/WAVE, or there is no 'fmt ' of at least
// 16 bytes with a 'data' chunk after it.
bool ParseWavFile(const std::vector<BYTE>& Bytes, TWavFile& Wav);
bool ReadWavFile(const std::filesystem::path& Path, TWavFile& Wav);
std::vector<BYTE> ReadFileBytes(const std::filesystem::path& Path);
