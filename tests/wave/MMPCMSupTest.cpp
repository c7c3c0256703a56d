#include "wave/MMPCMSup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

WAVEFORMATEX Format(DWORD Rate, DWORD Avg, WORD Align, WORD Tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f{};
    f.wFormatTag = Tag;
    f.nChannels = 1;
    f.nSamplesPerSec = Rate;
    f.nAvgBytesPerSec = Avg;
    f.nBlockAlign = Align;
    f.wBitsPerSample = 16;
    return f;
}

}  // namespace

TEST(WaveFormatArithmetic, SamplesToBytesRoundsUpToWholeBlocks) {
    // 1000 samples at 1001 bytes per 1000 samples: 1001 bytes, 1004 in blocks of 4.
    WAVEFORMATEX f = Format(1000, 1001, 4);
    EXPECT_EQ(WaveSamplesToBytes(&f, 1000), 1004);
    EXPECT_EQ(WaveSamplesToBytes64(&f, 1000), 1004);
    EXPECT_EQ(WaveSamplesToBytes(&f, 0), 0);
    // Negative byte counts: (-1001 + 3) div 4 truncates toward zero.
    EXPECT_EQ(WaveSamplesToBytes(&f, -1000), -996);
}

TEST(WaveFormatArithmetic, ConversionsRoundHalvesAsTheirFormsSay) {
    WAVEFORMATEX cd = Format(44100, 176400, 4);
    struct Case { const char* What; std::int64_t Got, Want; } cases[] = {
        {"bytes to samples", WaveBytesToSamples(&cd, 176400), 44100},
        {"bytes to samples rounds 2 bytes (half a sample) up", WaveBytesToSamples(&cd, 2), 1},
        {"samples to ms", WaveSamplesToMs(&cd, 44100), 1000},
        {"samples to ms: 22 samples are under half a ms", WaveSamplesToMs(&cd, 22), 0},
        {"ms to samples", WaveMsToSamples(&cd, 1), 44},
        {"ms to samples rounds 220.5 up", WaveMsToSamples(&cd, 5), 221},
        {"samples to bytes", WaveSamplesToBytes(&cd, 3), 12},
        {"64-bit samples to bytes beyond 32 bits", WaveSamplesToBytes64(&cd, 4000000000LL), 16000000000LL},
        {"64-bit samples to ms", WaveSamplesToMs64(&cd, 441000000000LL), 10000000000LL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;

    // Ties: 32-bit forms round halves up, 64-bit forms to even.
    WAVEFORMATEX two = Format(2000, 2000, 1);
    EXPECT_EQ(WaveSamplesToMs(&two, 1), 1);    // 0.5 ms
    EXPECT_EQ(WaveSamplesToMs64(&two, 1), 0);  // 0.5 ms to even
    EXPECT_EQ(WaveSamplesToMs64(&two, 3), 2);  // 1.5 ms to even
}

TEST(WaveFormatArithmetic, NullOrZeroFormatsGiveZeroWithoutDividing) {
    EXPECT_EQ(WaveBytesToSamples(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToMs(nullptr, 100), 0);
    EXPECT_EQ(WaveMsToSamples(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes64(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToMs64(nullptr, 100), 0);
    WAVEFORMATEX zero{};
    EXPECT_EQ(WaveBytesToSamples(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToMs(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes64(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToMs64(&zero, 100), 0);
}

TEST(WaveFormatTagName, NamesTheFirstMatchingRow) {
    struct Case { WORD Tag; const char* Want; } cases[] = {
        {1, "PCM"}, {17, "IMA ADPCM"}, {4, "Unknown"}, {0, "Unknown"}, {0x55, "MPEG Layer-3"},
        {0x31, "GSM 6.10"}, {0x1001, "Olivetti's ADPCM"}, {0xFFFF, "*DEVELOPMENT ONLY TAG*"}, {0xFFFE, "Unknown"},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = Format(8000, 8000, 1, c.Tag);
        std::string name = "x";
        WaveFormatTagName(&f, name);
        EXPECT_EQ(name, c.Want) << "tag " << c.Tag;
    }
    std::string name;
    WaveFormatTagName(nullptr, name);
    EXPECT_EQ(name, "Unknown");

    int rows = 0;
    while (WaveFormatTagNames[rows].Name) ++rows;
    EXPECT_EQ(rows, 33);
    EXPECT_STREQ(WaveFormatTagNames[9].Name, "DVI ADPCM");
}

TEST(IsSimplePcmFormat, AcceptsOnlyPlainPcmWithinItsLimits) {
    auto pcm = [](int Bits, int Channels, int Rate) {
        WAVEFORMATEX f{};
        SetPcmFormat(f, Bits, Channels, Rate);
        return f;
    };
    struct Case { WAVEFORMATEX F; bool Want; const char* What; } cases[] = {
        {pcm(16, 2, 44100), true, "CD"},
        {pcm(8, 1, 4000), true, "4000 Hz"},
        {pcm(8, 1, 100000), true, "100000 Hz"},
        {pcm(8, 1, 3999), false, "3999 Hz"},
        {pcm(8, 1, 100001), false, "100001 Hz"},
        {pcm(24, 2, 44100), false, "24 bits"},
        {pcm(16, 3, 44100), false, "3 channels"},
        {pcm(16, 0, 44100), false, "no channels"},
        {Format(8000, 16000, 2, WAVE_FORMAT_IMA_ADPCM), false, "not PCM"},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSimplePcmFormat(&c.F), c.Want) << c.What;
    EXPECT_FALSE(IsSimplePcmFormat(nullptr));
}

TEST(SetPcmFormat, FillsAnEighteenByteRecord) {
    WAVEFORMATEX f;
    f.cbSize = 99;
    SetPcmFormat(f, 16, 2, 22050);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(f.cbSize, 0);
    SetPcmFormat(f, 12, 1, 8000);
    EXPECT_EQ(f.nBlockAlign, 1) << "12 bits div 8";
    EXPECT_EQ(f.nAvgBytesPerSec, 8000u);
}
