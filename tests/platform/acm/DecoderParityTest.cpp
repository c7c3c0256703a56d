// Files made by independent encoders (sox, ffmpeg) at test time, decoded by
// the codec manager and compared with those tools' own decodes.
//
// Bounds: G.711, MS ADPCM and GSM 6.10 are bit-exact by definition. IMA ADPCM
// follows the reference step arithmetic, as sox does; ffmpeg computes the step
// difference as ((2n + 1) x step) >> 3, which rounds differently and drifts by
// a few dozen LSB, so ffmpeg's own decode is held to a loose bound and the
// ffmpeg-made file to sox's decode exactly. MPEG Layer-3 decoders are not
// bit-exact: the full-accuracy test of ISO/IEC 11172-4 allows a largest error
// of 2^-14 of full scale (2 LSB at 16 bits), which is the bound used, with an
// SNR of at least 90 dB against the reference decode.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/acm/AcmTestSupport.h"

namespace {

enum class TCompare { Exact, WithinOne, Bounded };

struct TParityCase {
    const char* Name;
    const char* Encoder;  // "sox" or "ffmpeg"
    const char* EncodeArgs;
    const char* Reference;  // tool whose decode is compared
    unsigned Rate;
    unsigned Channels;
    TCompare Compare;
    int MaxDiff;    // Bounded: largest sample difference
    double MinSnr;  // Bounded: decode against the reference decode, dB
};

std::string EncodeCommand(const TParityCase& C, const std::string& In, const std::string& Out) {
    if (std::string(C.Encoder) == "sox") return "sox " + In + " " + C.EncodeArgs + " " + Out;
    return "ffmpeg -nostdin -y -i " + In + " " + C.EncodeArgs + " " + Out;
}

std::string DecodeCommand(const std::string& Tool, const std::string& In, const std::string& Out) {
    if (Tool == "sox") return "sox " + In + " -e signed -b 16 -t raw " + Out;
    return "ffmpeg -nostdin -y -i " + In + " -f s16le -c:a pcm_s16le " + Out;
}

std::ostream& operator<<(std::ostream& O, const TParityCase& C) { return O << C.Name; }

class DecoderParity : public testing::TestWithParam<TParityCase> {};

}  // namespace

TEST_P(DecoderParity, MatchesTheToolsDecode) {
    const TParityCase& C = GetParam();
    for (const char* Tool : {C.Encoder, C.Reference})
        if (!HaveTool(Tool)) GTEST_SKIP() << Tool << " is not installed";
    TTempDir Dir;
    const std::size_t Frames = C.Rate * 5 / 2 + 123;
    const auto Original = TestSignal(C.Rate, Frames, C.Channels);
    WriteWav(Dir / "src.wav", PcmFormat(16, C.Channels, C.Rate), AsBytes(Original));
    ASSERT_TRUE(RunCommand(EncodeCommand(C, (Dir / "src.wav").string(), (Dir / "enc.wav").string())));
    ASSERT_TRUE(RunCommand(DecodeCommand(C.Reference, (Dir / "enc.wav").string(), (Dir / "ref.raw").string())));
    TWavFile Enc;
    ASSERT_TRUE(ReadWavFile(Dir / "enc.wav", Enc));
    const WAVEFORMATEX Pcm = SuggestPcm(Enc.Fmt());
    ASSERT_EQ(Pcm.wBitsPerSample, 16);
    ASSERT_EQ(Pcm.nChannels, C.Channels);
    ASSERT_EQ(Pcm.nSamplesPerSec, C.Rate);
    const auto Ours = AsS16(ConvertAll(Enc.Fmt(), &Pcm, Enc.Data));
    const auto Ref = ReadS16(Dir / "ref.raw");
    const int Diff = MaxAbsDiff(Ours, Ref);
    const double Snr = SnrDb(Ref, Ours);
    RecordProperty("max_diff", Diff);
    std::printf("%s: %zu samples (reference %zu), max diff %d, SNR against reference %.1f dB, against source %.1f dB\n",
                C.Name, Ours.size(), Ref.size(), Diff, Snr, SnrDb(Original, Ours));
    ASSERT_EQ(Ours.size(), Ref.size());
    switch (C.Compare) {
        case TCompare::Exact:
            EXPECT_EQ(Diff, 0);
            break;
        case TCompare::WithinOne:
            EXPECT_LE(Diff, 1);
            break;
        case TCompare::Bounded:
            EXPECT_LE(Diff, C.MaxDiff);
            EXPECT_GE(Snr, C.MinSnr);
            break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Codecs, DecoderParity, testing::Values(
    TParityCase{"ALawBySox", "sox", "-e a-law", "sox", 8000, 1, TCompare::Exact, 0, 0},
    TParityCase{"MuLawBySox", "sox", "-e u-law", "sox", 8000, 2, TCompare::Exact, 0, 0},
    TParityCase{"ALawByFfmpeg", "ffmpeg", "-c:a pcm_alaw", "ffmpeg", 44100, 2, TCompare::Exact, 0, 0},
    TParityCase{"MuLawByFfmpeg", "ffmpeg", "-c:a pcm_mulaw", "ffmpeg", 22050, 1, TCompare::Exact, 0, 0},
    TParityCase{"ImaBySox", "sox", "-e ima-adpcm", "sox", 22050, 1, TCompare::Exact, 0, 0},
    TParityCase{"ImaStereoBySox", "sox", "-e ima-adpcm", "sox", 44100, 2, TCompare::Exact, 0, 0},
    TParityCase{"ImaByFfmpegDecodedBySox", "ffmpeg", "-c:a adpcm_ima_wav", "sox", 44100, 2, TCompare::Exact, 0, 0},
    TParityCase{"ImaByFfmpeg", "ffmpeg", "-c:a adpcm_ima_wav", "ffmpeg", 11025, 1, TCompare::Bounded, 64, 40},
    TParityCase{"MsAdpcmBySox", "sox", "-e ms-adpcm", "sox", 22050, 1, TCompare::Exact, 0, 0},
    TParityCase{"MsAdpcmStereoBySox", "sox", "-e ms-adpcm", "sox", 44100, 2, TCompare::Exact, 0, 0},
    TParityCase{"MsAdpcmByFfmpeg", "ffmpeg", "-c:a adpcm_ms", "ffmpeg", 44100, 2, TCompare::Exact, 0, 0},
    TParityCase{"GsmBySox", "sox", "-e gsm-full-rate", "sox", 8000, 1, TCompare::Exact, 0, 0},
    TParityCase{"GsmByFfmpeg", "ffmpeg", "-c:a libgsm_ms", "ffmpeg", 8000, 1, TCompare::WithinOne, 0, 0},
    TParityCase{"Mp3ByFfmpeg", "ffmpeg", "-c:a libmp3lame -b:a 128k", "ffmpeg", 44100, 2, TCompare::Bounded, 2, 90},
    TParityCase{"Mp3MonoLowRateByFfmpeg", "ffmpeg", "-c:a libmp3lame -b:a 32k", "ffmpeg", 22050, 1, TCompare::Bounded, 2, 90}),
    [](const testing::TestParamInfo<TParityCase>& I) { return std::string(I.param.Name); });
// clang-format on
