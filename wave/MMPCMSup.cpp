/*
 * Converts between bytes, sample frames and milliseconds of a wave format, and names and fills
 * formats. WaveSamplesPerBlock decides the route for the byte conversions: a nonzero result means
 * exact arithmetic on whole blocks, while 0 sends them through the average byte rate. The 64-bit
 * functions do the work, and the 32-bit ones call them and saturate the result. Going to bytes
 * rounds up to whole blocks, except in WaveBlockStartBytes, which rounds down to find a place to
 * read from.
 */
#include "wave/MMPCMSup.h"

#include <algorithm>
#include <cstdint>

#include "chain/MMMulDiv.h"

namespace {

// ((b + Align - 1) div Align) * Align, in 64 bits so that no step overflows.
std::int64_t RoundUpToBlocks(std::int64_t Bytes, WORD Align) {
    // Without a block size there is nothing to round to, and the division below would be by zero.
    if (Align == 0) return Bytes;
    return ((Bytes + Align - 1) / Align) * Align;
}

// wSamplesPerBlock, the first extra byte pair; 0 when cbSize has no room for it.
unsigned HeaderSamplesPerBlock(const WAVEFORMATEX& F) {
    if (F.cbSize < 2) return 0;
    // The extra bytes follow the structure directly. The value is put together from two bytes, low
    // byte first, so neither alignment nor the byte order of the machine matters.
    const auto* x = reinterpret_cast<const unsigned char*>(&F) + sizeof(WAVEFORMATEX);
    return static_cast<unsigned>(x[0] | (x[1] << 8));
}

// The most sample frames one block can hold, for 4-bit ADPCM.
unsigned ImaBlockCapacity(unsigned Align, unsigned Channels) {
    // A 4-byte header per channel, then 8 samples per 4 bytes of each channel.
    if (Align < 4 * Channels) return 0;
    // The inner division drops an incomplete group of 4 bytes per channel. A mono block of 256
    // bytes gives 1 + 8 * 63 = 505, and so does a stereo block of 512.
    return 1 + 8 * ((Align - 4 * Channels) / (4 * Channels));
}
unsigned MsAdpcmBlockCapacity(unsigned Align, unsigned Channels) {
    // A 7-byte header per channel holding 2 samples, then 2 samples per byte.
    if (Align < 7 * Channels) return 0;
    // A mono block of 256 bytes gives 2 + 2 * 249 = 500. The product is formed before dividing by
    // Channels, so an odd byte count in stereo still counts its last half.
    return 2 + 2 * (Align - 7 * Channels) / Channels;
}

// Whole blocks of Samples, rounded up (signed division truncating toward zero).
std::int64_t BlockBytesOfSamples(std::int64_t Samples, std::int64_t PerBlock, WORD Align) {
    // Keeps the addition in the next line from overflowing; the two tests after it do the same for
    // the product.
    if (Samples > INT64_MAX - PerBlock) return INT64_MAX;
    // With 505 samples per block, 505 samples need one block and 506 need two.
    const std::int64_t blocks = (Samples + PerBlock - 1) / PerBlock;
    if (blocks > INT64_MAX / Align) return INT64_MAX;
    if (blocks < INT64_MIN / Align) return INT64_MIN;
    return blocks * Align;
}

// Sample frames the first Bytes bytes of a block hold (0 < Bytes < nBlockAlign):
// what a decoder makes of a short last block.
std::int64_t PartialBlockSamples(const WAVEFORMATEX& F, std::int64_t PerBlock, std::int64_t Bytes) {
    const std::int64_t c = F.nChannels;
    std::int64_t n = 0;
    switch (F.wFormatTag) {
        case WAVE_FORMAT_IMA_ADPCM:
            // For mono, 10 bytes are a 4-byte header and one whole group of 4, which gives 9
            // samples; the last 2 bytes add nothing. Less than a full header gives 0.
            if (Bytes >= 4 * c) n = 1 + 8 * ((Bytes - 4 * c) / (4 * c));
            break;
        case WAVE_FORMAT_ADPCM:
            if (Bytes >= 7 * c) n = 2 + 2 * (Bytes - 7 * c) / c;
            break;
        case WAVE_FORMAT_GSM610:
            // The first of the block's two frames is whole from 33 bytes on.
            if (Bytes >= 33) n = PerBlock / 2;
            break;
        default:
            break;
    }
    // The header may claim fewer samples per block than the bytes could hold, and a partial block
    // must not count more than a whole one.
    return std::min(n, PerBlock);
}

// Samples of the blocks in Bytes, a partial last block by what it holds.
std::int64_t SamplesOfBlockBytes(const WAVEFORMATEX& F, std::int64_t Bytes, std::int64_t PerBlock) {
    const std::int64_t blocks = Bytes / F.nBlockAlign;
    // One block is held back from the limit, because the partial block added below can be worth up
    // to PerBlock samples.
    if (blocks > INT64_MAX / PerBlock - 1) return INT64_MAX;
    if (blocks < INT64_MIN / PerBlock) return INT64_MIN;
    const std::int64_t rest = Bytes % F.nBlockAlign;
    // For mono IMA ADPCM with 256-byte blocks of 505 samples, 600 bytes are 2 blocks and 88 bytes:
    // 1010 + 169 = 1179. A negative rest adds nothing.
    return blocks * PerBlock + (rest > 0 ? PartialBlockSamples(F, PerBlock, rest) : 0);
}

}  // namespace

std::int64_t WaveSamplesPerBlock(const WAVEFORMATEX* Format) {
    // Callers divide by nBlockAlign once the result is nonzero, so a zero there has to be turned
    // away here.
    if (!Format || Format->nChannels == 0 || Format->nBlockAlign == 0) return 0;
    const unsigned claimed = HeaderSamplesPerBlock(*Format);
    unsigned capacity = 0;
    switch (Format->wFormatTag) {
        case WAVE_FORMAT_IMA_ADPCM:
            if (Format->wBitsPerSample == 4) capacity = ImaBlockCapacity(Format->nBlockAlign, Format->nChannels);
            break;
        case WAVE_FORMAT_ADPCM:
            if (Format->wBitsPerSample == 4) capacity = MsAdpcmBlockCapacity(Format->nBlockAlign, Format->nChannels);
            break;
        case WAVE_FORMAT_GSM610:
            // A header too short to carry a count is accepted, but one that states a count other
            // than 320 is not.
            if (Format->nBlockAlign == 65 && Format->nChannels == 1 && (Format->cbSize < 2 || claimed == 320))
                return 320;
            return 0;
        default:
            return 0;
    }
    // Capacity is still 0 when the bit depth was not 4, so every claim fails then. A claim below
    // the capacity is taken as it stands.
    return claimed >= 1 && claimed <= capacity ? claimed : 0;
}

std::int64_t WaveBytesToSamplesLong(const WAVEFORMATEX* Format, std::int64_t Bytes) {
    if (!Format) return 0;
    if (const std::int64_t perBlock = WaveSamplesPerBlock(Format)) return SamplesOfBlockBytes(*Format, Bytes, perBlock);
    return MulDivRound64(Bytes, Format->nSamplesPerSec, Format->nAvgBytesPerSec);
}

std::int64_t WaveSamplesToBytesLong(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    if (const std::int64_t perBlock = WaveSamplesPerBlock(Format))
        return BlockBytesOfSamples(Samples, perBlock, Format->nBlockAlign);
    const std::int64_t b = MulDivRound64(Samples, Format->nAvgBytesPerSec, Format->nSamplesPerSec);
    // Near the top of the range the rounding up must not overflow.
    if (b > INT64_MAX - Format->nBlockAlign) return b;
    return RoundUpToBlocks(b, Format->nBlockAlign);
}

std::int64_t WaveBlockStartBytes(const WAVEFORMATEX* Format, std::int64_t Sample) {
    if (!Format || Format->nBlockAlign == 0) return 0;
    const std::int64_t align = Format->nBlockAlign;
    if (const std::int64_t perBlock = WaveSamplesPerBlock(Format)) {
        // The division drops the position inside the block. With 505 samples in 256 bytes, sample
        // 600 lies in the second block, which starts at byte 256.
        const std::int64_t blocks = Sample / perBlock;
        return blocks > INT64_MAX / align ? INT64_MAX : blocks * align;
    }
    // Dividing and multiplying by align cuts the estimate down to a block boundary.
    return MulDivRound64(Sample, Format->nAvgBytesPerSec, Format->nSamplesPerSec) / align * align;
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
    // The 64-bit result can exceed 32 bits even for a 32-bit argument, hence the saturation here
    // and in the three functions below.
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
    // Block-coded formats give the same result as in WaveSamplesToBytesLong; the two functions
    // differ in how they round the average byte rate path.
    if (const std::int64_t perBlock = WaveSamplesPerBlock(Format))
        return BlockBytesOfSamples(Samples, perBlock, Format->nBlockAlign);
    std::int64_t b = MulDiv64(Samples, Format->nAvgBytesPerSec, Format->nSamplesPerSec);
    return RoundUpToBlocks(b, Format->nBlockAlign);
}

std::int64_t WaveSamplesToMs64(const WAVEFORMATEX* Format, std::int64_t Samples) {
    if (!Format) return 0;
    return MulDiv64(Samples, 1000, Format->nSamplesPerSec);
}

// The lookup takes the first match, so the order matters where a tag occurs twice: 0x11 is
// reported as "IMA ADPCM". New rows must go before the null row, which stops the search.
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
    // Set before anything else, so that a null format and a tag without a row both end with this
    // name.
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
    // The product is formed in 64 bits before it is narrowed. 16 bits and 2 channels give 4 bytes.
    Format.nBlockAlign = static_cast<WORD>((static_cast<std::int64_t>(Channels) * Bits) / 8);
    // Uses the nBlockAlign just stored, so it must come after it: 4 bytes at 44100 samples per
    // second give 176400.
    Format.nAvgBytesPerSec = static_cast<DWORD>(Format.nBlockAlign) * static_cast<DWORD>(SampleRate);
    Format.cbSize = 0;
}
