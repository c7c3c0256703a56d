// The sample formats the wave-out service plays, decoded from WAVEFORMATEX.
#pragma once

#include <functional>

#include "platform/mmsys/MMSystem.h"

// One interleaved frame layout: little-endian integers (8-bit unsigned,
// 16/24/32-bit signed, 24-bit packed in 3 bytes) or 32-bit IEEE floats.
struct TPcmLayout {
    bool Float = false;
    WORD Bits = 16;
    WORD Channels = 2;
    DWORD Rate = 44100;
    WORD BlockAlign = 4;  // Channels * Bits / 8
};

// WAVERR_BADFORMAT unless Format is PCM of 8, 16, 24 or 32 bits, IEEE float
// of 32 bits, or WAVE_FORMAT_EXTENSIBLE with one of those subformats (valid
// bits equal to the container), with 1 to 8 channels, a rate above 0 and the
// block alignment of the layout. The rate's range is the back end's to check.
// MMSYSERR_INVALPARAM when Format is null.
MMRESULT CheckWaveFormat(const WAVEFORMATEX* Format, TPcmLayout& Layout);

// The dwFormats bits (11.025/22.05/44.1 kHz x mono/stereo x 8/16 bits) for
// which Plays returns true.
DWORD StandardFormats(const std::function<bool(const TPcmLayout&)>& Plays);
