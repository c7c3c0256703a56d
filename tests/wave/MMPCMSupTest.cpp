/*
 * Checks the conversions between samples, bytes and milliseconds for a wave format, the names of
 * format tags, and the making and testing of plain PCM formats. Format builds a simple record, and
 * BlockFormat one with a samples-per-block count behind it. Where WaveSamplesPerBlock accepts a
 * count, samples and bytes convert by whole blocks; otherwise the header's byte rate decides. Most
 * tests are tables that pair a result with the value wanted and a text that names the failing row.
 */
#include "wave/MMPCMSup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Channels and bits stay at 1 and 16 whatever is passed, so they need not agree with Align or Avg.
// The conversion tests choose those freely to get the fractions they need.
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
    // 176400 bytes over 44100 samples are 4 bytes a sample. So 2 bytes are half a sample and
    // become 1, 22 samples are 0.499 ms and become 0, and 5 ms are 220.5 samples and become 221.
    WAVEFORMATEX cd = Format(44100, 176400, 4);
    struct Case {
        const char* What;
        std::int64_t Got, Want;
    } cases[] = {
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
    // At 2000 samples per second an odd count falls exactly on half a millisecond, the one place
    // where the two ways of rounding differ.
    EXPECT_EQ(WaveSamplesToMs(&two, 1), 1);    // 0.5 ms
    EXPECT_EQ(WaveSamplesToMs64(&two, 1), 0);  // 0.5 ms to even
    EXPECT_EQ(WaveSamplesToMs64(&two, 3), 2);  // 1.5 ms to even
}

// A format record with its cbSize extra bytes: wSamplesPerBlock first.
IMAADPCMWAVEFORMAT BlockFormat(WORD Tag, WORD Channels, WORD Bits, WORD Align, WORD ExtraBytes, WORD PerBlock,
                               DWORD Rate = 44100, DWORD Avg = 16000) {
    // The count is set even when ExtraBytes is 0. A test can so show that a count which cbSize
    // doesn't cover is left unread.
    IMAADPCMWAVEFORMAT f{};
    f.wfx.wFormatTag = Tag;
    f.wfx.nChannels = Channels;
    f.wfx.nSamplesPerSec = Rate;
    f.wfx.nAvgBytesPerSec = Avg;
    f.wfx.nBlockAlign = Align;
    f.wfx.wBitsPerSample = Bits;
    f.wfx.cbSize = ExtraBytes;
    f.wSamplesPerBlock = PerBlock;
    return f;
}

// GSM 6.10 is the one format here that needs no count in the header, because its 65-byte block
// always holds 320 samples. A count that is given must still be 320.
TEST(WaveSamplesPerBlock, TrustsOnlyACountTheHeaderGivesAndTheBlockCanHold) {
    // The limits follow from the block layout. IMA spends 4 header bytes per channel, which also
    // hold the first sample: mono has 1 + (256 - 4) * 2 = 505, stereo 1 + (1024 - 8) = 1017. MS
    // ADPCM spends 7 bytes per channel, which hold two samples: stereo has 2 + (1024 - 14) = 1012.
    // A smaller count is accepted as given, and one sample more than the limit gives 0.
    struct Case {
        const char* What;
        IMAADPCMWAVEFORMAT F;
        std::int64_t Want;
    } cases[] = {
        {"IMA stereo as ffmpeg writes it", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 2, 4, 1024, 2, 1017), 1017},
        {"IMA mono, a full 256-byte block", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 4, 256, 2, 505), 505},
        {"IMA claiming fewer than the block holds", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 4, 256, 2, 500), 500},
        {"IMA claiming more than the block holds", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 4, 256, 2, 506), 0},
        {"IMA claiming none", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 4, 256, 2, 0), 0},
        {"IMA without extra bytes (the count is not read)", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 4, 256, 0, 505), 0},
        {"IMA of 3 bits", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 1, 3, 256, 2, 505), 0},
        {"IMA blocks smaller than their headers", BlockFormat(WAVE_FORMAT_IMA_ADPCM, 2, 4, 7, 2, 1), 0},
        {"MS ADPCM stereo as ffmpeg writes it", BlockFormat(WAVE_FORMAT_ADPCM, 2, 4, 1024, 32, 1012), 1012},
        {"MS ADPCM claiming more than the block holds", BlockFormat(WAVE_FORMAT_ADPCM, 2, 4, 1024, 32, 1013), 0},
        {"GSM 6.10 with its count", BlockFormat(WAVE_FORMAT_GSM610, 1, 0, 65, 2, 320, 8000, 1625), 320},
        {"GSM 6.10 without extra bytes", BlockFormat(WAVE_FORMAT_GSM610, 1, 0, 65, 0, 0, 8000, 1625), 320},
        {"GSM 6.10 with another count", BlockFormat(WAVE_FORMAT_GSM610, 1, 0, 65, 2, 160, 8000, 1625), 0},
        {"GSM 6.10 in other blocks", BlockFormat(WAVE_FORMAT_GSM610, 1, 0, 64, 2, 320, 8000, 1625), 0},
        {"PCM with extra bytes", BlockFormat(WAVE_FORMAT_PCM, 2, 16, 4, 2, 1, 44100, 176400), 0},
        {"mu-law", BlockFormat(WAVE_FORMAT_MULAW, 1, 8, 1, 2, 1, 8000, 8000), 0},
    };
    // Only the address of the leading WAVEFORMATEX is passed, so the count has to be reached
    // behind it, with cbSize telling whether it is there.
    for (const Case& c : cases) EXPECT_EQ(WaveSamplesPerBlock(&c.F.wfx), c.Want) << c.What;
    EXPECT_EQ(WaveSamplesPerBlock(nullptr), 0);
}

// ffmpeg writes 16000 bytes per second for 44100 Hz stereo IMA in 1024-byte
// blocks of 1017 samples (really 44404): the blocks, not that field, decide.
TEST(WaveFormatArithmetic, BlockCodedFormatsConvertByWholeBlocks) {
    // 88200 samples need 86.7 blocks of 1017, so 87 blocks or 89088 bytes. The header's 16000
    // bytes per second would give only 32000 bytes for these 2 seconds.
    const IMAADPCMWAVEFORMAT ima = BlockFormat(WAVE_FORMAT_IMA_ADPCM, 2, 4, 1024, 2, 1017);
    // A full block holds 2 + (256 - 7) * 2 = 500 samples, so the count is just within the limit.
    const IMAADPCMWAVEFORMAT ms = BlockFormat(WAVE_FORMAT_ADPCM, 1, 4, 256, 32, 500, 22050, 11155);
    // A block is two frames of 160 samples, and 33 bytes are needed for the first. 65 + 33 bytes
    // therefore give 320 + 160 = 480.
    const IMAADPCMWAVEFORMAT gsm = BlockFormat(WAVE_FORMAT_GSM610, 1, 0, 65, 2, 320, 8000, 1625);
    const WAVEFORMATEX* f = &ima.wfx;
    // A short IMA block counts only whole groups of 8 bytes: 1023 bytes leave 1015 after the
    // header, which is 126 groups and 7 bytes that are dropped, so 1009 samples.
    struct Case {
        const char* What;
        std::int64_t Got, Want;
    } cases[] = {
        {"no samples, no bytes", WaveSamplesToBytes(f, 0), 0},
        {"one sample takes its whole block", WaveSamplesToBytes(f, 1), 1024},
        {"one block", WaveSamplesToBytes(f, 1017), 1024},
        {"one sample more takes the next block", WaveSamplesToBytes(f, 1018), 2048},
        {"2 s (88200 samples) end in block 87", WaveSamplesToBytes(f, 88200), 87 * 1024},
        {"the 64-bit form for devices agrees", WaveSamplesToBytes64(f, 88200), 87 * 1024},
        {"217 blocks", WaveBytesToSamples(f, 217 * 1024), 217 * 1017},
        {"beyond 32 bits", WaveBytesToSamplesLong(f, 4000000LL * 1024), 4000000LL * 1017},
        {"a short block by what it holds: 1 + 8 per 8 bytes after the 8-byte header", WaveBytesToSamples(f, 1023),
         1 + 8 * 126},
        {"a block's header alone holds its first sample", WaveBytesToSamples(f, 1024 + 8), 1018},
        {"less than a header holds nothing", WaveBytesToSamples(f, 7), 0},
        {"milliseconds still count from the rate", WaveMsToSamples(f, 2000), 88200},
        {"MS ADPCM: 3 blocks", WaveBytesToSamples(&ms.wfx, 768), 1500},
        {"MS ADPCM: a short block holds 2 + 2 per byte after its 7-byte header", WaveBytesToSamples(&ms.wfx, 17), 22},
        {"MS ADPCM: 501 samples take 2 blocks", WaveSamplesToBytes(&ms.wfx, 501), 512},
        {"GSM: 10 blocks", WaveBytesToSamples(&gsm.wfx, 650), 3200},
        {"GSM: a short block holds its first frame from 33 bytes on", WaveBytesToSamples(&gsm.wfx, 65 + 33), 480},
        {"GSM: 32 bytes hold no whole frame", WaveBytesToSamples(&gsm.wfx, 65 + 32), 320},
        {"GSM: 321 samples take 2 blocks", WaveSamplesToBytes(&gsm.wfx, 321), 130},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;

    // Without a count the header's byte rate is used as before.
    const IMAADPCMWAVEFORMAT bare = BlockFormat(WAVE_FORMAT_IMA_ADPCM, 2, 4, 1024, 0, 0);
    // 2 seconds at 16000 bytes are 32000 bytes or 31.25 blocks, rounded up to 32 blocks of 1024.
    EXPECT_EQ(WaveSamplesToBytes(&bare.wfx, 88200), 32768) << "88200 samples at 16000 bytes/s, in whole blocks";
    EXPECT_EQ(WaveBytesToSamples(&bare.wfx, 16000), 44100);
}

TEST(WaveFormatArithmetic, NullOrZeroFormatsGiveZeroWithoutDividing) {
    EXPECT_EQ(WaveBytesToSamples(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToMs(nullptr, 100), 0);
    EXPECT_EQ(WaveMsToSamples(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes64(nullptr, 100), 0);
    EXPECT_EQ(WaveSamplesToMs64(nullptr, 100), 0);
    // Here the pointer is valid, but the rates and the block size that serve as divisors are all
    // 0.
    WAVEFORMATEX zero{};
    EXPECT_EQ(WaveBytesToSamples(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToMs(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToBytes64(&zero, 100), 0);
    EXPECT_EQ(WaveSamplesToMs64(&zero, 100), 0);
}

TEST(WaveFormatTagName, NamesTheFirstMatchingRow) {
    struct Case {
        WORD Tag;
        const char* Want;
    } cases[] = {
        {1, "PCM"},
        {17, "IMA ADPCM"},
        {4, "Unknown"},
        {0, "Unknown"},
        {0x55, "MPEG Layer-3"},
        {0x31, "GSM 6.10"},
        {0x1001, "Olivetti's ADPCM"},
        {0xFFFF, "*DEVELOPMENT ONLY TAG*"},
        {0xFFFE, "Unknown"},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = Format(8000, 8000, 1, c.Tag);
        // The old text shows that the name is replaced even when the tag is unknown.
        std::string name = "x";
        WaveFormatTagName(&f, name);
        EXPECT_EQ(name, c.Want) << "tag " << c.Tag;
    }
    std::string name;
    WaveFormatTagName(nullptr, name);
    EXPECT_EQ(name, "Unknown");

    // The table ends with a row whose Name is null. A row added to it changes the number expected
    // here.
    int rows = 0;
    while (WaveFormatTagNames[rows].Name) ++rows;
    EXPECT_EQ(rows, 33);
    // IMA and DVI ADPCM share tag 17 in the Windows headers, so the order of the rows decides
    // which name that tag gets.
    EXPECT_STREQ(WaveFormatTagNames[9].Name, "DVI ADPCM");
}

TEST(IsSimplePcmFormat, AcceptsOnlyPlainPcmWithinItsLimits) {
    // SetPcmFormat fills in matching block sizes and byte rates, so a refused row differs from an
    // accepted one by the property its text names.
    auto pcm = [](int Bits, int Channels, int Rate) {
        WAVEFORMATEX f{};
        SetPcmFormat(f, Bits, Channels, Rate);
        return f;
    };
    // Both rate limits are inclusive: 4000 and 100000 pass, while 3999 and 100001 don't.
    struct Case {
        WAVEFORMATEX F;
        bool Want;
        const char* What;
    } cases[] = {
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
    // The record starts out with a wrong cbSize and otherwise unset fields, so each value checked
    // below has to come from SetPcmFormat.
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
    // The byte rate is built from the truncated block size, 8000 * 1. Counted from the 12 bits it
    // would be 12000.
    EXPECT_EQ(f.nAvgBytesPerSec, 8000u);
}
