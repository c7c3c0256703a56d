// The PCM driver: integer PCM (8/16/24/32-bit; other sizes read in their
// container) and 32-bit IEEE float, any of them into any other, with the
// channel changes of TLinearCodec and any rate into any rate (ratio up to 256).
#pragma once

#include "platform/acm/AcmDriver.h"

const TAcmDriver& PcmDriver();
