/*
 * Loads a whole file into memory and walks its RIFF chunks, copying the first usable format record
 * and the samples after it into a TWavFile. A file that can't be opened gives an empty buffer,
 * which the size check refuses like other short input.
 */
#include "tests/support/WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
std::uint32_t Le32(const BYTE* P) { return P[0] | P[1] << 8 | P[2] << 16 | static_cast<std::uint32_t>(P[3]) << 24; }
}  // namespace

std::vector<BYTE> ReadFileBytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(In), {});
}

bool ParseWavFile(const std::vector<BYTE>& B, TWavFile& Wav) {
    if (B.size() < 12 || std::memcmp(B.data(), "RIFF", 4) != 0 || std::memcmp(B.data() + 8, "WAVE", 4) != 0)
        return false;
    bool HaveFmt = false;
    bool HaveData = false;
    std::size_t P = 12;
    while (P + 8 <= B.size()) {
        const BYTE* Id = B.data() + P;
        const std::size_t Size = Le32(Id + 4);
        const std::size_t Body = P + 8;
        const std::size_t Avail = std::min(Size, B.size() - Body);
        if (std::memcmp(Id, "fmt ", 4) == 0 && !HaveFmt && Avail >= 16) {
            // At least 18 bytes are set aside, so that cbSize can be reached through F even when
            // the chunk holds only 16.
            Wav.Format.assign(std::max<std::size_t>(Avail, sizeof(WAVEFORMATEX)), 0);
            std::memcpy(Wav.Format.data(), B.data() + Body, Avail);
            auto* F = reinterpret_cast<WAVEFORMATEX*>(Wav.Format.data());
            if (Avail < sizeof(WAVEFORMATEX) || F->wFormatTag == WAVE_FORMAT_PCM) F->cbSize = 0;
            Wav.Format.resize(sizeof(WAVEFORMATEX) + F->cbSize, 0);
            HaveFmt = true;
        } else if (std::memcmp(Id, "data", 4) == 0 && HaveFmt) {
            Wav.Data.assign(B.begin() + static_cast<std::ptrdiff_t>(Body),
                            B.begin() + static_cast<std::ptrdiff_t>(Body + Avail));
            HaveData = true;
            if (Size != 0) break;
        }
        // Bodies are padded to an even length: 5 bytes at 20 put the next header at 26. After a
        // cut chunk, Size carries P past the end and the loop stops.
        P = Body + Size + (Size & 1);
    }
    return HaveFmt && HaveData;
}

bool ReadWavFile(const std::filesystem::path& Path, TWavFile& Wav) { return ParseWavFile(ReadFileBytes(Path), Wav); }
