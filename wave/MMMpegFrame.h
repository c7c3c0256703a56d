// MPEG audio Layer III frame headers: finding the frames of MPEG Layer-3
// data kept in a wave file, so that its length is known exactly when the
// 'fmt ' chunk leaves nAvgBytesPerSec 0 (variable bit rate, as encoders
// write it).
//
// The data are read through a callback, front to back, in pieces of at most
// MpegScanWindow bytes; nothing is kept between calls. A header counts only
// when it agrees with the wave's sample rate and channel count and is
// confirmed: the next frame of the same stream starts where its frame ends,
// or its frame ends exactly at the end of the data. A frame cut short by the
// end of the data is not counted (no decoder makes samples of it). An
// Xing/Info frame at the start of the stream holds no audio and is not
// counted. Bytes between frames (junk, a lost sync) are searched for the next
// confirmed header.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/mmsys/MMSystem.h"

// Reads up to Count bytes at Offset of the data into Buffer: the bytes read
// (fewer only at the end of the data or on an error).
using TMpegRead = std::function<std::int64_t(std::int64_t Offset, unsigned char* Buffer, std::int64_t Count)>;

constexpr std::int64_t MpegScanWindow = 16384;

// The sample frames of the Layer III frames in the Size bytes of data Read
// gives (1152 a frame for MPEG-1, 576 for MPEG-2 and 2.5); 0 when the data
// hold no confirmed frame that fits Rate and Channels. With Offsets, the
// byte offset of each frame counted is appended to it, in order.
std::int64_t MpegLayer3Samples(const TMpegRead& Read, std::int64_t Size, DWORD Rate, WORD Channels,
                               std::vector<std::int64_t>* Offsets = nullptr);
