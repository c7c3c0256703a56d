// GSM 6.10 (tag 0x31) through libgsm in its WAV49 layout: mono, 65-byte
// blocks of two frames, 320 samples; decoded to and encoded from 16-bit PCM.
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& Gsm610Driver();
