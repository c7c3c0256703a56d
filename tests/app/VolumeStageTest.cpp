// The volume stage's scaling of each PCM layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/VolumeStage.h"

namespace {

// The frame size and byte rate follow from the other fields: two channels of 16 bits give 4 bytes
// a frame and 32000 bytes a second. cbSize stays 0.
WAVEFORMATEX Format(WORD Tag, WORD Bits, WORD Channels = 1) {
    WAVEFORMATEX f{};
    f.wFormatTag = Tag;
    f.nChannels = Channels;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = Bits;
    f.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// Copies the values in the byte order of the host, which is the order of wave data on a
// little-endian machine. T has to be a plain number type.
template <typename T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& Values) {
    std::vector<std::uint8_t> b(Values.size() * sizeof(T));
    std::memcpy(b.data(), Values.data(), b.size());
    return b;
}

// Keeps the three low bytes of a value, low byte first: -5 becomes FB FF FF. The conversion to
// unsigned keeps the shift free of the sign.
std::vector<std::uint8_t> Int24(const std::vector<std::int32_t>& Values) {
    std::vector<std::uint8_t> b;
    for (std::int32_t v : Values)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
    return b;
}

// In and Out have the same length, since scaling changes the bytes in place.
struct TScaleCase {
    const char* Name;
    WAVEFORMATEX Format;
    unsigned Percent;
    std::vector<std::uint8_t> In, Out;
};

// The 8-bit row scales the distance from 128: 255 lies 127 above it, half of that is 63.5 and
// rounds to 64, giving 192. At 37 % the sample 27 becomes 9.99 and so 10. In the 32-bit row
// 2147483647 at 25 % is 536870911.75 and rounds up.
TEST(VolumeStage, SamplesScaleToTheNearestValueInEveryLayout) {
    // WAVE_FORMAT_EXTENSIBLE, 16-bit: the SubFormat's first bytes say PCM.
    struct {
        WAVEFORMATEX F;
        // The 22 bytes that follow the basic structure: 2 for the valid bits, 4 for the channel
        // mask and 16 for the SubFormat, which therefore starts at Extra[6].
        std::uint8_t Extra[22];
    } extensible{};
    extensible.F = Format(WAVE_FORMAT_EXTENSIBLE, 16);
    extensible.F.cbSize = 22;
    extensible.Extra[6] = 1;
    const TScaleCase cases[] = {
        {"8-bit unsigned around 128",
         Format(WAVE_FORMAT_PCM, 8),
         50,
         {128, 255, 0, 129, 127},
         {128, 192, 64, 129, 127}},
        {"16-bit, halves away from zero", Format(WAVE_FORMAT_PCM, 16), 50,
         Bytes<std::int16_t>({3, -3, 32767, -32768, 0, 1}), Bytes<std::int16_t>({2, -2, 16384, -16384, 0, 1})},
        {"16-bit at 37 %", Format(WAVE_FORMAT_PCM, 16, 2), 37, Bytes<std::int16_t>({1000, -1000, 27, -27}),
         Bytes<std::int16_t>({370, -370, 10, -10})},
        {"24-bit, sign kept", Format(WAVE_FORMAT_PCM, 24), 50, Int24({8388607, -8388608, -5, 5}),
         Int24({4194304, -4194304, -3, 3})},
        {"32-bit integer", Format(WAVE_FORMAT_PCM, 32), 25, Bytes<std::int32_t>({2147483647, -2147483647 - 1, 6}),
         Bytes<std::int32_t>({536870912, -536870912, 2})},
        {"32-bit float", Format(WAVE_FORMAT_IEEE_FLOAT, 32), 50, Bytes<float>({1.0f, -0.5f, 0.25f}),
         Bytes<float>({0.5f, -0.25f, 0.125f})},
        {"0 % is silence", Format(WAVE_FORMAT_PCM, 16), 0, Bytes<std::int16_t>({1234, -1234}),
         Bytes<std::int16_t>({0, 0})},
        {"100 % leaves every byte", Format(WAVE_FORMAT_PCM, 16), 100, Bytes<std::int16_t>({1234, -1}),
         Bytes<std::int16_t>({1234, -1})},
        {"a compressed format passes unchanged", Format(WAVE_FORMAT_ALAW, 8), 10, {1, 2, 3}, {1, 2, 3}},
        {"a trailing part sample is left", Format(WAVE_FORMAT_PCM, 16), 50, {100, 0, 7}, {50, 0, 7}},
    };
    for (const TScaleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Scaling overwrites its buffer, so a copy is used and the row keeps its input.
        std::vector<std::uint8_t> data = c.In;
        ScaleSamples(c.Format, data.data(), data.size(), c.Percent);
        EXPECT_EQ(data, c.Out);
    }
    // This case stands outside the table because a row copies the WAVEFORMATEX alone and would
    // lose the extra bytes behind it.
    SCOPED_TRACE("WAVE_FORMAT_EXTENSIBLE PCM");
    std::vector<std::uint8_t> data = Bytes<std::int16_t>({-101, 101});
    ScaleSamples(extensible.F, data.data(), data.size(), 50);
    // Half of 101 is 50.5, which rounds away from zero on both sides.
    EXPECT_EQ(data, Bytes<std::int16_t>({-51, 51}));
}

}  // namespace
