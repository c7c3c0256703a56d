#include "wave/MMMpegFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/wave/RiffFixtures.h"

using namespace fixture;

namespace {

struct CountCase {
    const char* Name;
    Bytes Data;
    DWORD Rate;
    WORD Channels;
    std::int64_t Want;  // sample frames, 0: no confirmed frame
};

// Headers: FF FB = MPEG-1 Layer III, FF F3 = MPEG-2 Layer III, FF E3 =
// MPEG-2.5 Layer III (no CRC); the third byte holds the bit rate index
// (high nibble), the sample rate index and the padding bit; C0 in the fourth
// is a single channel.
const Bytes M1_128k_44k{0xFF, 0xFB, 0x90, 0x00};         // 417-byte frames
const Bytes M1_64k_44k{0xFF, 0xFB, 0x50, 0x00};          // 208-byte frames
const Bytes M2_64k_22k_mono{0xFF, 0xF3, 0x80, 0xC0};     // 208-byte frames
const Bytes M25_8k_8k_mono{0xFF, 0xE3, 0x18, 0xC0};      // 72-byte frames
const Bytes M1_320k_48k_padded{0xFF, 0xFB, 0xE6, 0x00};  // 961-byte frames
const Bytes M1_32k_32k_mono{0xFF, 0xFB, 0x18, 0xC0};     // 144-byte frames

Bytes FalseSyncThenStream() {
    // A 32 kbit/s header at 0 whose frame end (104) holds no header.
    return Cat({Bytes{0xFF, 0xFB, 0x10, 0x00}, Zeros(6), MpegFrames(M1_128k_44k, 417, 2)});
}

// Frames of varying bit rate, as a VBR encoder writes them.
Bytes VariableRate() {
    Bytes b;
    for (int i = 0; i < 50; ++i) b = Cat({b, i % 3 ? MpegFrames(M1_64k_44k, 208, 1) : MpegFrames(M1_128k_44k, 417, 1)});
    return b;
}

// An Info frame (the tag after the 32-byte side information of MPEG-1 stereo) before the audio.
Bytes InfoFrameFirst() {
    Bytes info = MpegFrames(M1_128k_44k, 417, 1);
    std::copy_n("Info", 4, info.begin() + 36);
    return Cat({info, MpegFrames(M1_128k_44k, 417, 3)});
}

// A false sync 4 bytes before the end of the scanned window, with no frame where its frame would end.
Bytes FalseSyncAtWindowEnd() {
    Bytes b = Zeros(MpegScanWindow - 4);
    return Cat({b, M1_128k_44k, Zeros(1000)});
}

const CountCase CountCases[] = {
    {"MPEG-1 128 kbit/s 44.1 kHz stereo", MpegFrames(M1_128k_44k, 417, 3), 44100, 2, 3 * 1152},
    {"MPEG-2 64 kbit/s 22.05 kHz mono", MpegFrames(M2_64k_22k_mono, 208, 3), 22050, 1, 3 * 576},
    {"MPEG-2.5 8 kbit/s 8 kHz mono", MpegFrames(M25_8k_8k_mono, 72, 3), 8000, 1, 3 * 576},
    {"MPEG-1 320 kbit/s 48 kHz with padded frames", MpegFrames(M1_320k_48k_padded, 961, 2), 48000, 2, 2 * 1152},
    {"MPEG-1 32 kbit/s 32 kHz mono", MpegFrames(M1_32k_32k_mono, 144, 2), 32000, 1, 2 * 1152},
    {"variable bit rate counts frames, not bytes", VariableRate(), 44100, 2, 50 * 1152},
    {"frames after leading junk", Cat({Bytes{1, 2, 0xFF}, MpegFrames(M1_128k_44k, 417, 2)}), 44100, 2, 2 * 1152},
    {"a sync not followed by a header at its frame end is passed over", FalseSyncThenStream(), 44100, 2, 2 * 1152},
    {"junk between frames is passed over",
     Cat({MpegFrames(M1_128k_44k, 417, 2), Ramp(300), MpegFrames(M1_128k_44k, 417, 2)}), 44100, 2, 4 * 1152},
    {"a last frame cut short is not counted", Cat({MpegFrames(M1_128k_44k, 417, 2), Bytes(M1_128k_44k), Zeros(100)}),
     44100, 2, 2 * 1152},
    {"an Info frame holds no audio", InfoFrameFirst(), 44100, 2, 3 * 1152},
    {"frames across the read window", MpegFrames(M1_128k_44k, 417, 100), 44100, 2, 100 * 1152},
    {"one frame that ends with the data", MpegFrames(M1_128k_44k, 417, 1), 44100, 2, 1152},
    {"a header alone is no frame", M1_128k_44k, 44100, 2, 0},
    {"an unconfirmed sync near the end of the window is no frame", FalseSyncAtWindowEnd(), 44100, 2, 0},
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

std::int64_t Count(const Bytes& Data, DWORD Rate, WORD Channels) {
    const TMpegRead read = [&Data](std::int64_t Offset, unsigned char* Buffer, std::int64_t N) -> std::int64_t {
        const std::int64_t n = std::min<std::int64_t>(N, static_cast<std::int64_t>(Data.size()) - Offset);
        if (n <= 0) return 0;
        std::copy_n(Data.begin() + Offset, n, Buffer);
        return n;
    };
    return MpegLayer3Samples(read, static_cast<std::int64_t>(Data.size()), Rate, Channels);
}

}  // namespace

TEST(MpegLayer3Samples, CountsTheConfirmedFramesThatFitTheFormat) {
    for (const CountCase& c : CountCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Count(c.Data, c.Rate, c.Channels), c.Want);
    }
    EXPECT_EQ(MpegLayer3Samples(nullptr, 4, 44100, 2), 0);
}
