#include "wave/MMPCMSup.h"

#include <cstdint>

#include "chain/MMMulDiv.h"

namespace {

// ((b + Align - 1) div Align) * Align, in 64 bits so that no step overflows.
std::int64_t RoundUpToBlocks(std::int64_t Bytes, WORD Align) {
    if (Align == 0) return Bytes;
    return ((Bytes + Align - 1) / Align) * Align;
}

std::int32_t Saturate32(std::int64_t V) {
    if (V > INT32_MAX) return INT32_MAX;
    if (V < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(V);
}

}  // namespace

std::int64_t WaveBytesToSamplesLong(const WAVEFORMATEX* Format, std::int64_t Bytes) {
    if (!Format) return 0;
    return MulDivRound64(Bytes, Format->nSamplesPerSec, Format->nAvgBytesPerSec);
}

std::int64_t WaveSamplesToBytesLong(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    const std::int64_t b = MulDivRound64(Samples, Format->nAvgBytesPerSec, Format->nSamplesPerSec);
    // Near the top of the range the rounding up must not overflow.
    if (b > INT64_MAX - Format->nBlockAlign) return b;
    return RoundUpToBlocks(b, Format->nBlockAlign);
}

std::int64_t WaveSamplesToMsLong(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    return MulDivRound64(Samples, 1000, Format->nSamplesPerSec);
}

std::int64_t WaveMsToSamplesLong(const WAVEFORMATEX* Format, std::int64_t Ms) {
    if (!Format) return 0;
    return MulDivRound64(Ms, Format->nSamplesPerSec, 1000);
}

std::int32_t WaveBytesToSamples(const WAVEFORMATEX* Format, std::int32_t Bytes) {
    return Saturate32(WaveBytesToSamplesLong(Format, Bytes));
}

std::int32_t WaveSamplesToBytes(const WAVEFORMATEX* Format, std::int32_t Samples) {
    return Saturate32(WaveSamplesToBytesLong(Format, Samples));
}

std::int32_t WaveSamplesToMs(const WAVEFORMATEX* Format, std::int32_t Samples) {
    return Saturate32(WaveSamplesToMsLong(Format, Samples));
}

std::int32_t WaveMsToSamples(const WAVEFORMATEX* Format, std::int32_t Ms) {
    return Saturate32(WaveMsToSamplesLong(Format, Ms));
}

std::int64_t WaveSamplesToBytes64(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    std::int64_t b = MulDiv64(Samples, Format->nAvgBytesPerSec, Format->nSamplesPerSec);
    return RoundUpToBlocks(b, Format->nBlockAlign);
}

std::int64_t WaveSamplesToMs64(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    return MulDiv64(Samples, 1000, Format->nSamplesPerSec);
}

const TStrFormat WaveFormatTagNames[] = {
    {"Unknown", 0},
    {"PCM", 1},
    {"Microsoft ADPCM", 2},
    {"Mediavision's ADPCM", 3},
    {"IBM CVSD", 5},
    {"CCITT A-Law", 6},
    {"CCITT mu-Law", 7},
    {"OKI ADPCM", 0x10},
    {"IMA ADPCM", 0x11},
    {"DVI ADPCM", 0x11},
    {"Mediaspace's ADPCM", 0x12},
    {"Sierra's ADPCM", 0x13},
    {"CCITT G.723 ADPCM", 0x14},
    {"Digisound DIGISTD", 0x15},
    {"Digisound DIGIFIX", 0x16},
    {"Dialogic OKI ADPCM", 0x17},
    {"Yamaha ADPCM", 0x20},
    {"Sonarc", 0x21},
    {"DSP Group's Truespeech", 0x22},
    {"Echo SC1", 0x23},
    {"Audiofile AF36", 0x24},
    {"Audio Processing Technology", 0x25},
    {"Audiofile AF10", 0x26},
    {"Dolby AC2", 0x30},
    {"GSM 6.10", 0x31},
    {"Antex ADPCME", 0x33},
    {"CS IMA ADPCM", 0x39},
    {"CCITT G.721 ADPCM", 0x40},
    {"Microsoft MPEG", 0x50},
    {"MPEG Layer-3", 0x55},
    {"Creative's ADPCM", 0x200},
    {"Olivetti's ADPCM", 0x1001},
    {"*DEVELOPMENT ONLY TAG*", 0xFFFF},
    {nullptr, 0},
};

void WaveFormatTagName(const WAVEFORMATEX* Format, std::string& Name) {
    Name = "Unknown";
    if (!Format) return;
    for (const TStrFormat* row = WaveFormatTagNames; row->Name; ++row) {
        if (row->FormatTag == Format->wFormatTag) {
            Name = row->Name;
            return;
        }
    }
}

bool IsSimplePcmFormat(const WAVEFORMATEX* Format) {
    return Format && Format->wFormatTag == WAVE_FORMAT_PCM &&
           (Format->wBitsPerSample == 8 || Format->wBitsPerSample == 16) &&
           (Format->nChannels == 1 || Format->nChannels == 2) && Format->nSamplesPerSec >= 4000 &&
           Format->nSamplesPerSec <= 100000;
}

void SetPcmFormat(WAVEFORMATEX& Format, std::int32_t Bits, std::int32_t Channels, std::int32_t SampleRate) {
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = static_cast<WORD>(Channels);
    Format.nSamplesPerSec = static_cast<DWORD>(SampleRate);
    Format.wBitsPerSample = static_cast<WORD>(Bits);
    Format.nBlockAlign = static_cast<WORD>((static_cast<std::int64_t>(Channels) * Bits) / 8);
    Format.nAvgBytesPerSec = static_cast<DWORD>(Format.nBlockAlign) * static_cast<DWORD>(SampleRate);
    Format.cbSize = 0;
}
