// The volume stage's scaling of each PCM layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/VolumeStage.h"

namespace {

WAVEFORMATEX Format(WORD Tag, WORD Bits, WORD Channels = 1) {
    WAVEFORMATEX f{};
    f.wFormatTag = Tag;
    f.nChannels = Channels;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = Bits;
    // Multiplied before dividing to bytes: 24-bit mono gives 1 * 24 / 8 = 3.
    f.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

template <typename T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& Values) {
    std::vector<std::uint8_t> b(Values.size() * sizeof(T));
    std::memcpy(b.data(), Values.data(), b.size());
    return b;
}

// No built-in type has three bytes, so each value is written low byte first and its top byte
// dropped. -5 becomes FB FF FF, where the last byte still carries the sign.
std::vector<std::uint8_t> Int24(const std::vector<std::int32_t>& Values) {
    std::vector<std::uint8_t> b;
    for (std::int32_t v : Values)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
    return b;
}

struct TScaleCase {
    const char* Name;
    WAVEFORMATEX Format;
    // 1000000 is unity, 500000 halves and 2000000 doubles.
    std::int64_t Gain;  // millionths
    std::vector<std::uint8_t> In, Out;
};

// Rows below unity fix the rounding, rows above it the clipping. 8-bit samples scale by their
// distance from 128: 255 at one half is 127 * 0.5 = 63.5, rounded to 64, giving 192. At triple
// gain 5 is -123 * 3 = -369 from the middle and stops at 0. In 16 bits, doubling shows the uneven
// limits: -16384 reaches -32768 exactly, but 16384 would be 32768 and stops at 32767.
TEST(VolumeStage, SamplesScaleToTheNearestValueInEveryLayout) {
    // WAVE_FORMAT_EXTENSIBLE, 16-bit: the SubFormat's first bytes say PCM.
    struct {
        WAVEFORMATEX F;
        std::uint8_t Extra[22];
    } extensible{};
    extensible.F = Format(WAVE_FORMAT_EXTENSIBLE, 16);
    // 22 is the size of the extension that follows the basic header in this format.
    extensible.F.cbSize = 22;
    // Offset 6 skips the two-byte valid-bits field and the four-byte channel mask, so this sets
    // the low byte of the SubFormat to 1, the PCM tag.
    extensible.Extra[6] = 1;
    const TScaleCase cases[] = {
        {"8-bit unsigned around 128",
         Format(WAVE_FORMAT_PCM, 8),
         500000,
         {128, 255, 0, 129, 127},
         {128, 192, 64, 129, 127}},
        {"16-bit, halves away from zero", Format(WAVE_FORMAT_PCM, 16), 500000,
         Bytes<std::int16_t>({3, -3, 32767, -32768, 0, 1}), Bytes<std::int16_t>({2, -2, 16384, -16384, 0, 1})},
        {"16-bit at 37 %", Format(WAVE_FORMAT_PCM, 16, 2), 370000, Bytes<std::int16_t>({1000, -1000, 27, -27}),
         Bytes<std::int16_t>({370, -370, 10, -10})},
        {"24-bit, sign kept", Format(WAVE_FORMAT_PCM, 24), 500000, Int24({8388607, -8388608, -5, 5}),
         Int24({4194304, -4194304, -3, 3})},
        {"32-bit integer", Format(WAVE_FORMAT_PCM, 32), 250000, Bytes<std::int32_t>({2147483647, -2147483647 - 1, 6}),
         Bytes<std::int32_t>({536870912, -536870912, 2})},
        {"32-bit float", Format(WAVE_FORMAT_IEEE_FLOAT, 32), 500000, Bytes<float>({1.0f, -0.5f, 0.25f}),
         Bytes<float>({0.5f, -0.25f, 0.125f})},
        {"0 % is silence", Format(WAVE_FORMAT_PCM, 16), 0, Bytes<std::int16_t>({1234, -1234}),
         Bytes<std::int16_t>({0, 0})},
        {"100 % leaves every byte", Format(WAVE_FORMAT_PCM, 16), 1000000, Bytes<std::int16_t>({1234, -1}),
         Bytes<std::int16_t>({1234, -1})},
        {"a compressed format passes unchanged", Format(WAVE_FORMAT_ALAW, 8), 100000, {1, 2, 3}, {1, 2, 3}},
        {"16-bit above unity clips, never wraps", Format(WAVE_FORMAT_PCM, 16), 2000000,
         Bytes<std::int16_t>({20000, -20000, 100, -16384, 16384}),
         Bytes<std::int16_t>({32767, -32768, 200, -32768, 32767})},
        {"8-bit above unity clips at 0 and 255", Format(WAVE_FORMAT_PCM, 8), 3000000, {250, 5, 130}, {255, 0, 134}},
        {"24-bit above unity clips", Format(WAVE_FORMAT_PCM, 24), 1500000, Int24({8000000, -8000000, 2}),
         Int24({8388607, -8388608, 3})},
        {"32-bit above unity clips", Format(WAVE_FORMAT_PCM, 32), 10000000,
         Bytes<std::int32_t>({2147483647, -2147483647 - 1, 7}), Bytes<std::int32_t>({2147483647, -2147483647 - 1, 70})},
        {"float above unity clips at full scale", Format(WAVE_FORMAT_IEEE_FLOAT, 32), 4000000,
         Bytes<float>({0.5f, -0.5f, 0.125f}), Bytes<float>({1.0f, -1.0f, 0.5f})},
        {"-6 dB", Format(WAVE_FORMAT_PCM, 16), 501187, Bytes<std::int16_t>({10000, -10000}),
         Bytes<std::int16_t>({5012, -5012})},
        {"a trailing part sample is left", Format(WAVE_FORMAT_PCM, 16), 500000, {100, 0, 7}, {50, 0, 7}},
    };
    for (const TScaleCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // ScaleSamples works in place, so it gets a copy and the row's input stays as written.
        std::vector<std::uint8_t> data = c.In;
        ScaleSamples(c.Format, data.data(), data.size(), c.Gain);
        EXPECT_EQ(data, c.Out);
    }
    // This case stands outside the table because TScaleCase holds a bare WAVEFORMATEX: copying F
    // into a row would leave the Extra bytes behind, and with them the SubFormat.
    SCOPED_TRACE("WAVE_FORMAT_EXTENSIBLE PCM");
    std::vector<std::uint8_t> data = Bytes<std::int16_t>({-101, 101});
    ScaleSamples(extensible.F, data.data(), data.size(), 500000);
    // 101 at one half is 50.5; both signs round away from zero, to 51 and -51, as in the plain
    // 16-bit row.
    EXPECT_EQ(data, Bytes<std::int16_t>({-51, 51}));
}

}  // namespace
