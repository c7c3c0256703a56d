#include "wave/MMMpegFrame.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/wave/RiffFixtures.h"

using namespace fixture;

namespace {

struct RateCase {
    const char* Name;
    Bytes Data;
    DWORD Rate;
    WORD Channels;
    DWORD Want;  // bytes per second, 0: no usable header
};

// Headers: FF FB = MPEG-1 Layer III, FF F3 = MPEG-2 Layer III, FF E3 =
// MPEG-2.5 Layer III (no CRC); the third byte holds the bit rate index
// (high nibble), the sample rate index and the padding bit; C0 in the fourth
// is a single channel.
const Bytes M1_128k_44k{0xFF, 0xFB, 0x90, 0x00};         // 417-byte frames
const Bytes M2_64k_22k_mono{0xFF, 0xF3, 0x80, 0xC0};     // 208-byte frames
const Bytes M25_8k_8k_mono{0xFF, 0xE3, 0x18, 0xC0};      // 72-byte frames
const Bytes M1_320k_48k_padded{0xFF, 0xFB, 0xE6, 0x00};  // 961-byte frames
const Bytes M1_32k_32k_mono{0xFF, 0xFB, 0x18, 0xC0};     // 144-byte frames

Bytes FalseSyncThenStream() {
    // A 32 kbit/s header at 0 whose frame end (104) holds no header.
    Bytes b = Cat({Bytes{0xFF, 0xFB, 0x10, 0x00}, Zeros(6), MpegFrames(M1_128k_44k, 417, 2)});
    return b;
}

const RateCase RateCases[] = {
    {"MPEG-1 128 kbit/s 44.1 kHz stereo", MpegFrames(M1_128k_44k, 417, 3), 44100, 2, 16000},
    {"MPEG-2 64 kbit/s 22.05 kHz mono", MpegFrames(M2_64k_22k_mono, 208, 3), 22050, 1, 8000},
    {"MPEG-2.5 8 kbit/s 8 kHz mono", MpegFrames(M25_8k_8k_mono, 72, 3), 8000, 1, 1000},
    {"MPEG-1 320 kbit/s 48 kHz with padded frames", MpegFrames(M1_320k_48k_padded, 961, 2), 48000, 2, 40000},
    {"MPEG-1 32 kbit/s 32 kHz mono", MpegFrames(M1_32k_32k_mono, 144, 2), 32000, 1, 4000},
    {"a header after leading junk", Cat({Bytes{1, 2, 0xFF}, MpegFrames(M1_128k_44k, 417, 2)}), 44100, 2, 16000},
    {"a sync not followed by a header at its frame end is passed over", FalseSyncThenStream(), 44100, 2, 16000},
    {"one frame whose successor lies beyond the data", MpegFrames(M1_128k_44k, 417, 1), 44100, 2, 16000},
    {"a header alone", M1_128k_44k, 44100, 2, 16000},
    {"a sample rate other than the format's", MpegFrames(M1_128k_44k, 417, 2), 48000, 2, 0},
    {"a single-channel header in a stereo format", MpegFrames(M2_64k_22k_mono, 208, 2), 22050, 2, 0},
    {"a stereo header in a mono format", MpegFrames(M1_128k_44k, 417, 2), 44100, 1, 0},
    {"Layer II", MpegFrames({0xFF, 0xFD, 0x90, 0x00}, 417, 2), 44100, 2, 0},
    {"the reserved version", MpegFrames({0xFF, 0xEB, 0x90, 0x00}, 417, 2), 44100, 2, 0},
    {"free format (bit rate index 0)", MpegFrames({0xFF, 0xFB, 0x00, 0x00}, 417, 2), 44100, 2, 0},
    {"bit rate index 15", MpegFrames({0xFF, 0xFB, 0xF0, 0x00}, 417, 2), 44100, 2, 0},
    {"the reserved sample rate index", MpegFrames({0xFF, 0xFB, 0x9C, 0x00}, 417, 2), 44100, 2, 0},
    {"no sync at all", Ramp(2000), 44100, 2, 0},
    {"fewer than four bytes", Bytes{0xFF, 0xFB, 0x90}, 44100, 2, 0},
};

}  // namespace

TEST(MpegLayer3ByteRate, DerivesTheRateOfTheFirstHeaderThatFitsTheFormat) {
    for (const RateCase& c : RateCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(MpegLayer3ByteRate(c.Data.data(), c.Data.size(), c.Rate, c.Channels), c.Want);
    }
    EXPECT_EQ(MpegLayer3ByteRate(nullptr, 4, 44100, 2), 0u);
}
