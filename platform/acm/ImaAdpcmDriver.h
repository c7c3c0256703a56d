// IMA ADPCM (tag 0x11) in the WAV block layout, decoded to and encoded from
// 16-bit PCM.
//
// Block of nBlockAlign bytes, C channels:
//   header, per channel (4 bytes): int16 first sample, uint8 step index (0..88),
//     uint8 reserved
//   then groups of 4 bytes per channel, channels in turn: 8 samples of that
//     channel, 4 bits each, low nibble first
//   samples per channel: 1 + 8 x (nBlockAlign - 4C) / 4C, or wSamplesPerBlock
//     (the 2 extra bytes) when that is smaller
#pragma once

#include <cstdint>

#include "platform/acm/AcmDriver.h"

const TAcmDriver& ImaAdpcmDriver();

// Samples per channel that a block of BlockAlign bytes holds (0 if too small).
unsigned ImaSamplesPerBlock(unsigned BlockAlign, unsigned Channels);
