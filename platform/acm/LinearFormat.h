// Uncompressed sample layouts (integer PCM, IEEE float, extensible) and the
// sample loops between them. Integer samples are little-endian, 8-bit ones
// unsigned; a container wider than 4 bytes is read through its top 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mmsys/MMSystem.h"

enum class TSampleType : std::uint8_t { Int, Float };

struct TLinearFormat {
    TSampleType Type = TSampleType::Int;
    unsigned Container = 0;  // bytes per sample
    unsigned Channels = 0;
    DWORD Rate = 0;

    unsigned FrameBytes() const { return Container * Channels; }
    bool operator==(const TLinearFormat&) const = default;
};

// Limits every driver applies to rates and channel counts.
constexpr unsigned AcmMaxChannels = 256;
constexpr DWORD AcmMinRate = 1;
constexpr DWORD AcmMaxRate = 1536000;

// Rate and channel count within the limits above.
bool ValidRateAndChannels(const WAVEFORMATEX& F);

// Plain PCM (tag 1): wBitsPerSample 1..32 in a container of (bits + 7) / 8
// bytes, nBlockAlign = nChannels x container.
bool PcmLayout(const WAVEFORMATEX& F, TLinearFormat& L);
// PCM as written by the codec manager: 8, 16, 24 or 32 bits.
bool FullPcmLayout(const WAVEFORMATEX& F, TLinearFormat& L);
// IEEE float (tag 3), 32 or 64 bits, nBlockAlign = nChannels x 4 or 8.
bool FloatLayout(const WAVEFORMATEX& F, TLinearFormat& L);
// WAVE_FORMAT_EXTENSIBLE with a PCM sub-format (also assumed when the
// extension is missing or its GUID is all zero; containers of 1..8 bytes) or
// an IEEE float sub-format (4 or 8 bytes); the container is nBlockAlign / nChannels.
bool ExtensibleLayout(const WAVEFORMATEX& F, TLinearFormat& L);

// The whole record of a WAVE_FORMAT_EXTENSIBLE F that carries its
// extension (cbSize >= 22) into X; false for any other.
bool ReadExtensible(const WAVEFORMATEX& F, WAVEFORMATEXTENSIBLE& X);
bool SameGuid(const GUID& A, const GUID& B);

// The dwChannelMask of a WAVE_FORMAT_EXTENSIBLE record; 0 for any other.
DWORD ChannelMaskOf(const WAVEFORMATEX& F);

// A plain format record for L (PCM tag 1 or IEEE float tag 3, cbSize 0).
WAVEFORMATEX LinearFormatRecord(const TLinearFormat& L);

// Interleaved sample loops over Count samples (frames x channels). Samples
// are scaled to [-1, 1) (float input is taken as it is, not clamped); the way
// out to integers rounds to nearest (ties to even) and clamps at full scale.
// The double loops are exact for every integer container and for float.
void DecodeToDouble(const TLinearFormat& L, const BYTE* Src, double* Dst, std::size_t Count);
void EncodeFromDouble(const TLinearFormat& L, const double* Src, BYTE* Dst, std::size_t Count);
void DecodeToFloat(const TLinearFormat& L, const BYTE* Src, float* Dst, std::size_t Count);
void EncodeFromFloat(const TLinearFormat& L, const float* Src, BYTE* Dst, std::size_t Count);
