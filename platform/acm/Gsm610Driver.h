// GSM 6.10 (tag 0x31) in its WAV49 layout: mono, 65-byte blocks of two
// frames, 320 samples; decoded to 16-bit PCM by our own decoder
// (Gsm610Decoder), encoded from it through libgsm.
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& Gsm610Driver();
