// The float and extensible driver: IEEE float (32/64-bit) and
// WAVE_FORMAT_EXTENSIBLE with a PCM or float sub-format, decoded to integer
// PCM at the same rate and channel count. Suggestions keep precision: float
// becomes 32-bit PCM (clamped at full scale), extensible PCM plain PCM of its
// container size (32-bit for containers above 4 bytes).
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& FloatDriver();
