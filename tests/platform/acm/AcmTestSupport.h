// Helpers for the codec manager tests (wave files are read through
// tests/support/WavFile.h): tools run into a temporary directory, and
// streams driven like the conversion chain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/acm/MSAcm.h"
#include "tests/support/Md5.h"
#include "tests/support/WavFile.h"

std::vector<std::int16_t> ReadS16(const std::filesystem::path& Path);
void WriteWav(const std::filesystem::path& Path, const WAVEFORMATEX& Format, const std::vector<BYTE>& Data);

// True when the program answers on the path.
bool HaveTool(const std::string& Name);
// Runs a shell command, quietly; true on exit status 0.
bool RunCommand(const std::string& Command);

// A directory removed with everything in it at the end of its scope.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& Name) const { return FPath / Name; }

private:
    std::filesystem::path FPath;
};

WAVEFORMATEX PcmFormat(unsigned Bits, unsigned Channels, DWORD Rate);

// Opens a stream Src -> Dst and pushes Data through it in chunks as the
// conversion chain does: whole-block steps of at most Chunk new bytes, bytes
// kept back put in front of the next step, then end-of-stream steps until
// one yields nothing. Chunk sizes cycle through Chunks. Fails the test on any
// result other than 0.
std::vector<BYTE> ConvertAll(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::vector<BYTE>& Data,
                             const std::vector<DWORD>& Chunks = {8192}, DWORD Flags = 0);

// 16-bit PCM suggestion for a compressed format (ACM_FORMATSUGGESTF_WFORMATTAG).
WAVEFORMATEX SuggestPcm(const WAVEFORMATEX* Src);
// The format record (18 + cbSize bytes) the codec manager suggests for
// encoding Pcm into Tag.
std::vector<BYTE> EncodedFormat(const WAVEFORMATEX& Pcm, WORD Tag);

std::vector<std::int16_t> AsS16(const std::vector<BYTE>& Bytes);
std::vector<BYTE> AsBytes(const std::vector<std::int16_t>& Samples);

// Interleaved 16-bit sine(s) of the given frequency and peak.
std::vector<std::int16_t> Sine(double Freq, double Rate, std::size_t Frames, unsigned Channels, double Peak);
// A mix of tones and noise that exercises codecs (deterministic).
std::vector<std::int16_t> TestSignal(double Rate, std::size_t Frames, unsigned Channels);

// Signal-to-noise ratio (dB) of Decoded against Original over their common length.
double SnrDb(const std::vector<std::int16_t>& Original, const std::vector<std::int16_t>& Decoded);
int MaxAbsDiff(const std::vector<std::int16_t>& A, const std::vector<std::int16_t>& B);
double Rms(const std::vector<std::int16_t>& X);
