// The end of a stream that stops inside a block: with the end flag every
// decoder gives the samples the short block holds, and they are the samples
// the whole block would have begun with. IMA ADPCM: the header sample plus
// 8 per whole 4-byte word of every channel; MS ADPCM: the two preamble
// samples plus two per whole byte (one per channel in stereo); GSM 6.10:
// whole 160-sample frames; G.711: whole frames of all channels; MPEG
// Layer-3: every whole frame, also the only frame of a stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/acm/CodecManager.h"
#include "tests/platform/acm/AcmTestSupport.h"

namespace {

struct TPartialCase {
    const char* Name;
    WORD Tag;
    unsigned Channels;
    unsigned Rate;
    // Frames a short last block of Bytes bytes holds.
    std::function<unsigned(unsigned Bytes, unsigned Channels)> Held;
    std::vector<unsigned> Lengths;  // of the short block; 0 stands for nBlockAlign - 1
};

std::ostream& operator<<(std::ostream& O, const TPartialCase& C) { return O << C.Name; }

unsigned ImaHeld(unsigned Bytes, unsigned C) { return Bytes < 4 * C ? 0 : 1 + 8 * ((Bytes - 4 * C) / (4 * C)); }
unsigned MsHeld(unsigned Bytes, unsigned C) { return Bytes < 7 * C ? 0 : 2 + 2 * (Bytes - 7 * C) / C; }
unsigned GsmHeld(unsigned Bytes, unsigned) { return Bytes < 33 ? 0 : 160; }
unsigned G711Held(unsigned Bytes, unsigned C) { return Bytes / C; }

// clang-format off
const TPartialCase PartialCases[] = {
    {"ImaMono", WAVE_FORMAT_IMA_ADPCM, 1, 22050, ImaHeld, {1, 3, 4, 5, 7, 8, 11, 12, 100, 409, 0}},
    {"ImaStereo", WAVE_FORMAT_IMA_ADPCM, 2, 44100, ImaHeld, {4, 7, 8, 9, 12, 15, 16, 17, 23, 24, 37, 1001, 0}},
    {"MsAdpcmMono", WAVE_FORMAT_ADPCM, 1, 22050, MsHeld, {1, 6, 7, 8, 9, 100, 409, 0}},
    {"MsAdpcmStereo", WAVE_FORMAT_ADPCM, 2, 44100, MsHeld, {7, 13, 14, 15, 16, 101, 1001, 0}},
    {"Gsm", WAVE_FORMAT_GSM610, 1, 8000, GsmHeld, {1, 32, 33, 34, 40, 64}},
    {"MuLawStereo", WAVE_FORMAT_MULAW, 2, 8000, G711Held, {1}},
};
// clang-format on

class PartialBlock : public testing::TestWithParam<TPartialCase> {};

std::vector<BYTE> Head(const std::vector<BYTE>& V, std::size_t N) { return {V.begin(), V.begin() + N}; }

}  // namespace

TEST_P(PartialBlock, AShortLastBlockGivesTheSamplesItHolds) {
    const TPartialCase& C = GetParam();
    const WAVEFORMATEX Pcm = PcmFormat(16, C.Channels, C.Rate);
    const std::vector<BYTE> Coded = EncodedFormat(Pcm, C.Tag);
    const auto* Cf = reinterpret_cast<const WAVEFORMATEX*>(Coded.data());
    const unsigned Align = Cf->nBlockAlign;
    const auto Encoded = ConvertAll(&Pcm, Cf, AsBytes(TestSignal(C.Rate, C.Rate / 4, C.Channels)));
    ASSERT_GE(Encoded.size(), 3u * Align);
    // The decode of three whole blocks; a cut stream decodes to its start.
    const auto Whole = AsS16(ConvertAll(Cf, &Pcm, Head(Encoded, 3u * Align)));
    const std::size_t PerBlock = Whole.size() / 3 / C.Channels;
    for (const unsigned Blocks : {2u, 0u}) {
        for (unsigned Bytes : C.Lengths) {
            if (Bytes == 0) Bytes = Align - 1;
            ASSERT_LT(Bytes, Align);
            SCOPED_TRACE(testing::Message() << Blocks << " whole blocks and " << Bytes << " of " << Align << " bytes");
            const auto Cut = Head(Encoded, Blocks * Align + Bytes);
            const std::size_t Frames = Blocks * PerBlock + C.Held(Bytes, C.Channels);
            for (const std::vector<DWORD>& Chunks : {std::vector<DWORD>{8192}, std::vector<DWORD>{7, 61, 1000}}) {
                const auto Decoded = AsS16(ConvertAll(Cf, &Pcm, Cut, Chunks));
                ASSERT_EQ(Decoded.size(), Frames * C.Channels) << "frames decoded";
                EXPECT_TRUE(std::equal(Decoded.begin(), Decoded.end(), Whole.begin()))
                    << "the samples are the whole block's first ones";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PartialBlock, testing::ValuesIn(PartialCases),
                         [](const testing::TestParamInfo<TPartialCase>& I) { return std::string(I.param.Name); });

namespace {

// Bytes of the MPEG audio Layer-3 frame whose header starts at P, or 0.
unsigned Mp3FrameBytes(const BYTE* P) {
    static const unsigned Mpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const unsigned Mpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const unsigned Freqs[] = {44100, 48000, 32000, 0};
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0 || ((P[1] >> 1) & 3) != 1) return 0;
    const unsigned Version = (P[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const bool Mpeg1 = Version == 3;
    const unsigned Kbps = (Mpeg1 ? Mpeg1Rates : Mpeg2Rates)[P[2] >> 4];
    const unsigned Freq = Freqs[(P[2] >> 2) & 3] >> (Mpeg1 ? 0 : Version == 2 ? 1 : 2);
    if (!Kbps || !Freq) return 0;
    return (Mpeg1 ? 144000 : 72000) * Kbps / Freq + ((P[2] >> 1) & 1);
}

struct TMp3Case {
    const char* Name;
    unsigned Rate;
    unsigned Channels;
    const char* Bitrate;
    unsigned FrameSamples;
};

std::ostream& operator<<(std::ostream& O, const TMp3Case& C) { return O << C.Name; }

class Mp3End : public testing::TestWithParam<TMp3Case> {};

}  // namespace

TEST_P(Mp3End, EveryWholeFrameComesOutAtTheEnd) {
    const TMp3Case& C = GetParam();
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TTempDir Dir;
    WriteWav(Dir / "src.wav", PcmFormat(16, C.Channels, C.Rate), AsBytes(TestSignal(C.Rate, C.Rate / 2, C.Channels)));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + (Dir / "src.wav").string() + " -c:a libmp3lame -b:a " +
                           C.Bitrate + " " + (Dir / "enc.wav").string()));
    TWavFile Enc;
    ASSERT_TRUE(ReadWavFile(Dir / "enc.wav", Enc));
    const WAVEFORMATEX Pcm = SuggestPcm(Enc.Fmt());
    // Where each frame ends.
    std::vector<std::size_t> Ends;
    for (std::size_t At = 0; At + 4 <= Enc.Data.size();) {
        const unsigned N = Mp3FrameBytes(&Enc.Data[At]);
        ASSERT_GT(N, 0u) << "no frame header at byte " << At;
        if (At + N > Enc.Data.size()) break;
        Ends.push_back(At += N);
    }
    ASSERT_GE(Ends.size(), 4u);
    struct TCut {
        const char* What;
        std::size_t Frames;  // whole frames kept
        std::size_t Extra;   // bytes of the next frame
    };
    const TCut Cuts[] = {
        {"the stream's only frame", 1, 0},
        {"two frames", 2, 0},
        {"every frame", Ends.size(), 0},
        {"three frames and half of the fourth", 3, (Ends[3] - Ends[2]) / 2},
    };
    for (const TCut& Cut : Cuts) {
        SCOPED_TRACE(Cut.What);
        const auto Data = Head(Enc.Data, Ends[Cut.Frames - 1] + Cut.Extra);
        for (const std::vector<DWORD>& Chunks : {std::vector<DWORD>{8192}, std::vector<DWORD>{1, 3, 7, 61, 127}}) {
            const auto Decoded = ConvertAll(Enc.Fmt(), &Pcm, Data, Chunks);
            EXPECT_EQ(Decoded.size() / (2 * C.Channels), Cut.Frames * C.FrameSamples);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp3End,
                         testing::Values(TMp3Case{"Mpeg1Stereo", 44100, 2, "128k", 1152},
                                         TMp3Case{"Mpeg2Mono", 22050, 1, "32k", 576}),
                         [](const testing::TestParamInfo<TMp3Case>& I) { return std::string(I.param.Name); });

TEST(Mp3End, AStreamStartedAgainWaitsForWholeFramesAgain) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TTempDir Dir;
    WriteWav(Dir / "src.wav", PcmFormat(16, 2, 44100), AsBytes(TestSignal(44100, 20000, 2)));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + (Dir / "src.wav").string() + " -c:a libmp3lame -b:a 128k " +
                           (Dir / "enc.wav").string()));
    TWavFile Enc;
    ASSERT_TRUE(ReadWavFile(Dir / "enc.wav", Enc));
    const WAVEFORMATEX Pcm = SuggestPcm(Enc.Fmt());
    HACMSTREAM S = nullptr;
    ASSERT_EQ(acmcore::StreamOpen(&S, nullptr, Enc.Fmt(), &Pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    std::vector<BYTE> Src(Enc.Data), Dst(1 << 20);
    ACMSTREAMHEADER H{};
    H.cbStruct = sizeof H;
    H.pbSrc = Src.data();
    H.cbSrcLength = static_cast<DWORD>(Src.size());
    H.pbDst = Dst.data();
    H.cbDstLength = static_cast<DWORD>(Dst.size());
    ASSERT_EQ(acmcore::StreamPrepareHeader(S, &H, 0), MMSYSERR_NOERROR);
    const unsigned First = Mp3FrameBytes(Src.data());
    ASSERT_GT(First, 0u);
    // The only frame comes out at the end ...
    H.cbSrcLength = First;
    ASSERT_EQ(acmcore::StreamConvert(S, &H, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(H.cbDstLengthUsed, 1152u * 4);
    // ... and after a new start the decoder again waits for the next
    // frame's header before it trusts a first frame, until the end.
    ASSERT_EQ(acmcore::StreamConvert(S, &H, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN),
              MMSYSERR_NOERROR);
    EXPECT_EQ(H.cbDstLengthUsed, 0u);
    H.cbSrcLength = 0;
    ASSERT_EQ(acmcore::StreamConvert(S, &H, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(H.cbDstLengthUsed, 1152u * 4);
    H.cbSrcLength = static_cast<DWORD>(Src.size());
    H.cbDstLength = static_cast<DWORD>(Dst.size());
    EXPECT_EQ(acmcore::StreamUnprepareHeader(S, &H, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmcore::StreamClose(S, 0), MMSYSERR_NOERROR);
}
