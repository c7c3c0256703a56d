// Format arithmetic shared by the whole system (bytes, samples and
// milliseconds of a WAVEFORMATEX), simple PCM formats and format-tag names.
// A sample is one sample frame (nBlockAlign bytes, all channels of one instant).
//
// Block-coded formats whose header tells the sample frames per block (see
// WaveSamplesPerBlock) convert exactly by whole blocks: samples = blocks *
// samples per block, bytes = blocks * nBlockAlign, samples rounded up to whole
// blocks and bytes down; their nAvgBytesPerSec is not used, since encoders
// write estimates there. All other formats go through nAvgBytesPerSec.
//
// The conversions return 0 for a null format; a zero divisor in the format
// gives 0 instead of dividing (a parsed wave never has one). Results beyond
// the range of the result type saturate instead of wrapping.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mmsys/MMSystem.h"

// Sample frames per block of a block-coded format, 0 for any other format.
// IMA ADPCM (0x11) and Microsoft ADPCM (0x02), 4 bits: the wSamplesPerBlock
// that follows cbSize, when it is no more than the block holds. GSM 6.10
// (0x31) in 65-byte blocks: 320, when the header gives no other count.
// Format must hold the cbSize extra bytes it declares.
std::int64_t WaveSamplesPerBlock(const WAVEFORMATEX* Format);

// MulDivRound(Bytes, nSamplesPerSec, nAvgBytesPerSec).
std::int32_t WaveBytesToSamples(const WAVEFORMATEX* Format, std::int32_t Bytes);
// MulDivRound(Samples, nAvgBytesPerSec, nSamplesPerSec) rounded up to whole
// blocks (signed division truncating toward zero).
std::int32_t WaveSamplesToBytes(const WAVEFORMATEX* Format, std::int32_t Samples);
// MulDivRound(Samples, 1000, nSamplesPerSec).
std::int32_t WaveSamplesToMs(const WAVEFORMATEX* Format, std::int32_t Samples);
// MulDivRound(Ms, nSamplesPerSec, 1000).
std::int32_t WaveMsToSamples(const WAVEFORMATEX* Format, std::int32_t Ms);
// The same four conversions over 64-bit counts, with the same rounding: the
// wave IO block and the wave object count in these, so that data past 2 GiB
// keep exact positions.
std::int64_t WaveBytesToSamplesLong(const WAVEFORMATEX* Format, std::int64_t Bytes);
std::int64_t WaveSamplesToBytesLong(const WAVEFORMATEX* Format, std::int64_t Samples);
std::int64_t WaveSamplesToMsLong(const WAVEFORMATEX* Format, std::int64_t Samples);
std::int64_t WaveMsToSamplesLong(const WAVEFORMATEX* Format, std::int64_t Ms);
// The byte offset of the block that holds sample frame Sample (whole blocks
// before it): where reading must start to deliver that sample. Exact for
// PCM; for block-coded formats the start of its block.
std::int64_t WaveBlockStartBytes(const WAVEFORMATEX* Format, std::int64_t Sample);
// 64-bit forms for device positions: extended-precision quotient rounded to
// nearest (ties to even); the bytes are then rounded up to whole blocks.
std::int64_t WaveSamplesToBytes64(const WAVEFORMATEX* Format, std::int64_t Samples);
std::int64_t WaveSamplesToMs64(const WAVEFORMATEX* Format, std::int64_t Samples);

// One row of the format-tag name table.
struct TStrFormat {
    const char* Name;  // null in the row that ends the table
    WORD FormatTag;
};
// The table, ended by a row with a null Name.
extern const TStrFormat WaveFormatTagNames[];

// Name receives the name of the first row whose tag is wFormatTag; "Unknown"
// when none matches or Format is null.
void WaveFormatTagName(const WAVEFORMATEX* Format, std::string& Name);

// PCM, 8 or 16 bits, 1 or 2 channels, 4000..100000 samples per second.
bool IsSimplePcmFormat(const WAVEFORMATEX* Format);
// Fills an 18-byte PCM record: nBlockAlign = Channels * Bits div 8,
// nAvgBytesPerSec = nBlockAlign * SampleRate, cbSize 0.
void SetPcmFormat(WAVEFORMATEX& Format, std::int32_t Bits, std::int32_t Channels, std::int32_t SampleRate);
