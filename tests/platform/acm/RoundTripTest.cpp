// Encode -> decode round trips through the codec manager, and the same
// stream fed whole or in odd-sized pieces.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/acm/CodecManager.h"
#include "tests/platform/acm/AcmTestSupport.h"

namespace {

// The format the codec manager suggests for encoding Pcm into Tag.
std::vector<BYTE> EncodedFormat(const WAVEFORMATEX& Pcm, WORD Tag) {
    std::vector<BYTE> F(1025, 0);
    auto* W = reinterpret_cast<WAVEFORMATEX*>(F.data());
    W->wFormatTag = Tag;
    EXPECT_EQ(acmcore::FormatSuggest(nullptr, &Pcm, W, static_cast<DWORD>(F.size()), ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR);
    F.resize(18 + W->cbSize);
    return F;
}

unsigned SamplesPerBlock(const WAVEFORMATEX& F) {
    if (F.wFormatTag == WAVE_FORMAT_ALAW || F.wFormatTag == WAVE_FORMAT_MULAW) return 1;
    WORD N;
    std::memcpy(&N, reinterpret_cast<const BYTE*>(&F) + sizeof F, 2);  // wSamplesPerBlock
    return N;
}

struct TCodecCase {
    const char* Name;
    WORD Tag;
    unsigned Channels;
    unsigned Rate;
    double MinSnr;  // dB, on a 1 s test signal
};

std::ostream& operator<<(std::ostream& O, const TCodecCase& C) { return O << C.Name; }

// clang-format off
const TCodecCase CodecCases[] = {
    {"ALawMono", WAVE_FORMAT_ALAW, 1, 8000, 35},
    {"MuLawStereo", WAVE_FORMAT_MULAW, 2, 44100, 35},
    {"ImaMono", WAVE_FORMAT_IMA_ADPCM, 1, 22050, 25},
    {"ImaStereo", WAVE_FORMAT_IMA_ADPCM, 2, 44100, 25},
    {"MsAdpcmMono", WAVE_FORMAT_ADPCM, 1, 8000, 25},
    {"MsAdpcmStereo", WAVE_FORMAT_ADPCM, 2, 44100, 25},
    {"GsmMono", WAVE_FORMAT_GSM610, 1, 8000, 10},
};
// clang-format on

class RoundTrip : public testing::TestWithParam<TCodecCase> {};

}  // namespace

TEST_P(RoundTrip, DecodedSignalStaysWithinTheCodecsError) {
    const TCodecCase& C = GetParam();
    const WAVEFORMATEX Pcm = PcmFormat(16, C.Channels, C.Rate);
    const std::vector<BYTE> Coded = EncodedFormat(Pcm, C.Tag);
    const auto* Cf = reinterpret_cast<const WAVEFORMATEX*>(Coded.data());
    ASSERT_EQ(Cf->nChannels, C.Channels);
    ASSERT_EQ(Cf->nSamplesPerSec, C.Rate);
    for (const std::size_t Frames : {1u, 2u, 3u, 7u, 127u, 1024u, 2049u, 0u}) {
        const std::size_t N = Frames ? Frames : C.Rate;  // 0: one second
        SCOPED_TRACE(testing::Message() << N << " frames");
        const auto Original = TestSignal(C.Rate, N, C.Channels);
        const auto Encoded = ConvertAll(&Pcm, Cf, AsBytes(Original));
        ASSERT_EQ(Encoded.size() % Cf->nBlockAlign, 0u);
        const auto Decoded = AsS16(ConvertAll(Cf, &Pcm, Encoded));
        // Whole blocks: the last one is padded with silence.
        ASSERT_GE(Decoded.size(), Original.size());
        EXPECT_LT(Decoded.size() - Original.size(), SamplesPerBlock(*Cf) * C.Channels);
        if (N == C.Rate) {
            const double Snr = SnrDb(Original, Decoded);
            std::printf("%s: SNR %.1f dB\n", C.Name, Snr);
            EXPECT_GE(Snr, C.MinSnr);
        }
    }
}

TEST_P(RoundTrip, OddSizedPiecesGiveTheSameStreamAsWholeOnes) {
    const TCodecCase& C = GetParam();
    const WAVEFORMATEX Pcm = PcmFormat(16, C.Channels, C.Rate);
    const std::vector<BYTE> Coded = EncodedFormat(Pcm, C.Tag);
    const auto* Cf = reinterpret_cast<const WAVEFORMATEX*>(Coded.data());
    const auto Original = AsBytes(TestSignal(C.Rate, C.Rate / 2 + 77, C.Channels));
    const std::vector<DWORD> Odd = {1, 3, 7, 61, 127, 1000, 4093};
    const DWORD Whole = static_cast<DWORD>(Original.size());
    const auto Encoded = ConvertAll(&Pcm, Cf, Original, {Whole});
    EXPECT_EQ(ConvertAll(&Pcm, Cf, Original, Odd), Encoded) << "encoding";
    const auto Decoded = ConvertAll(Cf, &Pcm, Encoded, {static_cast<DWORD>(Encoded.size())});
    EXPECT_EQ(ConvertAll(Cf, &Pcm, Encoded, Odd), Decoded) << "decoding";
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, testing::ValuesIn(CodecCases),
                         [](const testing::TestParamInfo<TCodecCase>& I) { return std::string(I.param.Name); });

TEST(RoundTrip, Mp3StreamFedInPiecesDecodesLikeWhole) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TTempDir Dir;
    WriteWav(Dir / "src.wav", PcmFormat(16, 2, 44100), AsBytes(TestSignal(44100, 50000, 2)));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + (Dir / "src.wav").string() + " -c:a libmp3lame -b:a 96k " +
                           (Dir / "enc.wav").string()));
    TWav Enc;
    ASSERT_TRUE(ReadWav(Dir / "enc.wav", Enc));
    const WAVEFORMATEX Pcm = SuggestPcm(Enc.Fmt());
    const auto Whole = ConvertAll(Enc.Fmt(), &Pcm, Enc.Data, {static_cast<DWORD>(Enc.Data.size())});
    EXPECT_GT(Whole.size(), 50000u * 4);
    EXPECT_EQ(ConvertAll(Enc.Fmt(), &Pcm, Enc.Data, {1, 3, 7, 61, 127, 1000, 4093}), Whole);
}

TEST(RoundTrip, ResampledStreamFedInPiecesEqualsTheWholeOne) {
    for (const DWORD Flags : {DWORD{0}, ACM_STREAMOPENF_NONREALTIME}) {
        SCOPED_TRACE(Flags ? "high quality" : "quick");
        const WAVEFORMATEX Src = PcmFormat(16, 2, 44100);
        const WAVEFORMATEX Dst = PcmFormat(24, 1, 48000);
        const auto Data = AsBytes(TestSignal(44100, 30011, 2));
        const auto Whole = ConvertAll(&Src, &Dst, Data, {static_cast<DWORD>(Data.size())}, Flags);
        EXPECT_EQ(ConvertAll(&Src, &Dst, Data, {1, 3, 7, 61, 127, 1000, 4093}, Flags), Whole);
    }
}
