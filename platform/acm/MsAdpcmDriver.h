// Microsoft ADPCM (tag 2), decoded to and encoded from 16-bit PCM.
//
// Extra bytes: uint16 wSamplesPerBlock, uint16 wNumCoef, then wNumCoef pairs
// of int16 (iCoef1, iCoef2) in 1/256 units. A missing or short table means the
// standard seven pairs.
//
// Block of nBlockAlign bytes, C channels (1 or 2); each field per channel in turn:
//   uint8 bPredictor (coefficient pair index), int16 iDelta, int16 iSamp1,
//   int16 iSamp2
//   then 4-bit signed codes, high nibble first, channels alternating
//   samples per channel: 2 + 2 x (nBlockAlign - 7C) / C (iSamp2 and iSamp1 are
//   the first two), or wSamplesPerBlock when that is smaller
// A sample is predicted as (iSamp1 x iCoef1 + iSamp2 x iCoef2) >> 8, plus code
// x iDelta, clamped to 16 bits; iDelta then adapts by the code (at least 16).
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& MsAdpcmDriver();

// Samples per channel that a block of BlockAlign bytes holds (0 if too small).
unsigned MsAdpcmSamplesPerBlock(unsigned BlockAlign, unsigned Channels);
