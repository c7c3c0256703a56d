/*
 * Checks how FileRingSize fits a stored ring of buffers to a wave format. Pcm builds the format,
 * and each test compares the returned buffer count and size with worked values. In the table a
 * buffer grows to hold 20 ms of sound, up to 32768 bytes, while the count falls to keep about the
 * same total, down to 8.
 */
#include "app/PlayerRing.h"

#include <gtest/gtest.h>

#include "wave/MMPCMSup.h"

namespace {

WAVEFORMATEX Pcm(int Bits, int Channels, int Rate) {
    WAVEFORMATEX f{};
    SetPcmFormat(f, Bits, Channels, Rate);
    return f;
}

// For 96 kHz, 6 channels, 16-bit, 20 ms of 1152000 bytes a second is 23040 bytes; the stored
// 204800 bytes fill 8.9 such buffers, so 9 are wanted. At 44.1 kHz stereo 20 ms is only 3528
// bytes, which 4096 already holds.
TEST(FileRingSize, FastFilesTakeFewerLargerBuffersOfWholeFrames) {
    const TRingSize stored{50, 4096};
    struct Case {
        const char* Name;
        WAVEFORMATEX Format;
        TRingSize Want;
    } cases[] = {
        {"44.1 kHz stereo 16-bit keeps the stored ring", Pcm(16, 2, 44100), {50, 4096}},
        {"8 kHz mono keeps it", Pcm(8, 1, 8000), {50, 4096}},
        // 20 ms is 7680 bytes: the ring's bytes in 27 buffers.
        {"48 kHz stereo 32-bit", Pcm(32, 2, 48000), {27, 7680}},
        {"96 kHz 6 channels 16-bit", Pcm(16, 6, 96000), {9, 23040}},
        // The largest buffer is reached; the fewest buffers hold.
        {"96 kHz 8 channels 32-bit", Pcm(32, 8, 96000), {8, 32768}},
        // 32768 bytes end inside a 24-byte frame.
        {"192 kHz 8 channels 24-bit", Pcm(24, 8, 192000), {8, 32760}},
    };
    for (const Case& c : cases) {
        const TRingSize got = FileRingSize(&c.Format, stored);
        EXPECT_EQ(got.NumBuffers, c.Want.NumBuffers) << c.Name;
        EXPECT_EQ(got.BufferSize, c.Want.BufferSize) << c.Name;
        EXPECT_EQ(got.BufferSize % c.Format.nBlockAlign, 0) << c.Name;
    }
}

TEST(FileRingSize, ARingSetSmallerOrLargerThanTheFormatNeedsStaysWithinIt) {
    const WAVEFORMATEX fast = Pcm(32, 8, 96000);
    // Already large buffers: kept.
    TRingSize got = FileRingSize(&fast, {6, 65536});
    EXPECT_EQ(got.NumBuffers, 6);
    EXPECT_EQ(got.BufferSize, 65536);
    // Few buffers are not made more.
    got = FileRingSize(&fast, {4, 4096});
    // Four is below the floor of 8 seen above, yet it stays: the floor limits the reduction and
    // never raises a smaller count.
    EXPECT_EQ(got.NumBuffers, 4);
    EXPECT_EQ(got.BufferSize, 32768);
    got = FileRingSize(nullptr, {50, 4096});
    EXPECT_EQ(got.NumBuffers, 50);
    EXPECT_EQ(got.BufferSize, 4096);
}

}  // namespace
