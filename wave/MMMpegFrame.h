#pragma once

#include <cstddef>

#include "platform/mmsys/MMSystem.h"

// The byte rate of MPEG Layer-3 data whose 'fmt ' chunk leaves
// nAvgBytesPerSec 0: the bit rate of the first frame header in Data that
// agrees with Rate and Channels (and is followed by another such header when
// the next frame starts within Data), in bytes per second; 0 if Data holds
// no such header.
DWORD MpegLayer3ByteRate(const unsigned char* Data, std::size_t Size, DWORD Rate, WORD Channels);
