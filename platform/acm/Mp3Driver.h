// MPEG Layer-3 (tag 0x55, MPEGLAYER3WAVEFORMAT) decoded to 16-bit PCM at the
// header's rate and channel count through libmpg123 in feed mode. Decoding
// only. The data is a byte stream: every source byte is taken; decoded
// samples that do not fit the destination stay in the decoder for the next
// call. No gapless trimming: the output keeps the encoder's delay and padding.
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& Mp3Driver();
