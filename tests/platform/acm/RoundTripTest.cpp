// Encode -> decode round trips through the codec manager, and the same
// stream fed whole or in odd-sized pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/acm/CodecManager.h"
#include "platform/acm/G711Driver.h"
#include "tests/platform/acm/AcmTestSupport.h"

namespace {

// Samples per channel in a block. For the ADPCM and GSM formats the count follows the
// WAVEFORMATEX, so F must be the head of the full format record and not a copy of the structure
// alone. G.711 has no such field: a block is one frame.
unsigned SamplesPerBlock(const WAVEFORMATEX& F) {
    if (F.wFormatTag == WAVE_FORMAT_ALAW || F.wFormatTag == WAVE_FORMAT_MULAW) return 1;
    WORD N;
    // Copied bytewise, as the field lies outside F's type and need not be aligned.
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

// GoogleTest prints a parameter with this; without it a failure would show the raw bytes of the
// case.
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

// Encodes and decodes signals of several lengths. The length is checked for each of them, the
// noise only for the one-second signal, which the limits in the table are meant for.
TEST_P(RoundTrip, DecodedSignalStaysWithinTheCodecsError) {
    const TCodecCase& C = GetParam();
    const WAVEFORMATEX Pcm = PcmFormat(16, C.Channels, C.Rate);
    const std::vector<BYTE> Coded = EncodedFormat(Pcm, C.Tag);
    const auto* Cf = reinterpret_cast<const WAVEFORMATEX*>(Coded.data());
    ASSERT_EQ(Cf->nChannels, C.Channels);
    ASSERT_EQ(Cf->nSamplesPerSec, C.Rate);
    // The short lengths leave the block formats with a partly filled block; the longer ones run
    // across block limits.
    for (const std::size_t Frames : {1u, 2u, 3u, 7u, 127u, 1024u, 2049u, 0u}) {
        const std::size_t N = Frames ? Frames : C.Rate;  // 0: one second
        SCOPED_TRACE(testing::Message() << N << " frames");
        const auto Original = TestSignal(C.Rate, N, C.Channels);
        const auto Encoded = ConvertAll(&Pcm, Cf, AsBytes(Original));
        ASSERT_EQ(Encoded.size() % Cf->nBlockAlign, 0u);
        const auto Decoded = AsS16(ConvertAll(Cf, &Pcm, Encoded));
        // Whole blocks: the last one is padded with silence.
        ASSERT_GE(Decoded.size(), Original.size());
        // The padding must stay under one block, counted in interleaved samples. One GSM frame of
        // input comes back as a block of 320 samples: 319 too many, which is still below 320.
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
    // The 77 extra frames make the stream end inside a block. For GSM, 4000 + 77 samples are 12
    // blocks of 320 and 237 samples more.
    const auto Original = AsBytes(TestSignal(C.Rate, C.Rate / 2 + 77, C.Channels));
    // Odd byte counts cut through samples, frames and blocks, so the stream must carry the unused
    // bytes over to the next piece.
    const std::vector<DWORD> Odd = {1, 3, 7, 61, 127, 1000, 4093};
    const DWORD Whole = static_cast<DWORD>(Original.size());
    const auto Encoded = ConvertAll(&Pcm, Cf, Original, {Whole});
    EXPECT_EQ(ConvertAll(&Pcm, Cf, Original, Odd), Encoded) << "encoding";
    // Both decodes start from the same encoded bytes, so a difference here comes from the decoding
    // alone.
    const auto Decoded = ConvertAll(Cf, &Pcm, Encoded, {static_cast<DWORD>(Encoded.size())});
    EXPECT_EQ(ConvertAll(Cf, &Pcm, Encoded, Odd), Decoded) << "decoding";
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, testing::ValuesIn(CodecCases),
                         [](const testing::TestParamInfo<TCodecCase>& I) { return std::string(I.param.Name); });

// MP3 frames vary in length and lean on data of earlier frames, so pieces of a few bytes test how
// input is gathered until a frame is complete.
TEST(RoundTrip, Mp3StreamFedInPiecesDecodesLikeWhole) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TTempDir Dir;
    WriteWav(Dir / "src.wav", PcmFormat(16, 2, 44100), AsBytes(TestSignal(44100, 50000, 2)));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + (Dir / "src.wav").string() + " -c:a libmp3lame -b:a 96k " +
                           (Dir / "enc.wav").string()));
    TWavFile Enc;
    ASSERT_TRUE(ReadWavFile(Dir / "enc.wav", Enc));
    const WAVEFORMATEX Pcm = SuggestPcm(Enc.Fmt());
    const auto Whole = ConvertAll(Enc.Fmt(), &Pcm, Enc.Data, {static_cast<DWORD>(Enc.Data.size())});
    // A frame decodes to 1152 samples per channel, and 50000 is no multiple of that: at least 44
    // frames, or 50688 samples, are needed. The check also keeps the comparison below from passing
    // on two empty results.
    EXPECT_GT(Whole.size(), 50000u * 4);
    EXPECT_EQ(ConvertAll(Enc.Fmt(), &Pcm, Enc.Data, {1, 3, 7, 61, 127, 1000, 4093}), Whole);
}

// Rate, sample width and channel count change in one stream, at both qualities. The results must
// agree byte for byte, so the filter's history and position have to survive every cut between
// pieces.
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

namespace {

// A format record with extra bytes (the extensible fields).
std::vector<BYTE> Record(WORD Tag, unsigned Channels, DWORD Rate, unsigned Container, unsigned Bits,
                         const GUID* Sub = nullptr, WORD Valid = 0) {
    // Zeroed first, so the fields not set below, such as the channel mask, are 0.
    WAVEFORMATEXTENSIBLE X{};
    X.Format.wFormatTag = Tag;
    X.Format.nChannels = static_cast<WORD>(Channels);
    X.Format.nSamplesPerSec = Rate;
    X.Format.nBlockAlign = static_cast<WORD>(Channels * Container);
    X.Format.nAvgBytesPerSec = X.Format.nBlockAlign * Rate;
    X.Format.wBitsPerSample = static_cast<WORD>(Bits);
    // The extensible part takes 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for
    // the GUID.
    X.Format.cbSize = Sub ? 22 : 0;
    X.wValidBitsPerSample = Valid;
    if (Sub) X.SubFormat = *Sub;
    const auto* B = reinterpret_cast<const BYTE*>(&X);
    // Only the bytes the record claims are returned: 18 for a plain format, 40 for an extensible
    // one. Without a subformat the Valid argument is thus cut off.
    return std::vector<BYTE>(B, B + 18 + X.Format.cbSize);
}

// Source bytes for a layout: the test signal as float (4 or 8 bytes) or as
// integers of the container (16-bit samples spread over it).
std::vector<BYTE> LayoutSignal(const WAVEFORMATEX& F, std::size_t Frames) {
    const auto S = TestSignal(F.nSamplesPerSec, Frames, F.nChannels);
    // Taken from the block size and not from the bit count, which may name fewer bits than the
    // container holds.
    const unsigned Container = F.nBlockAlign / F.nChannels;
    // An extensible record tells its sample type by the GUID at byte 24, after the 18 bytes of
    // WAVEFORMATEX, the valid bits and the channel mask. The size is tested first so that the GUID
    // is read only where the record has one.
    const bool IsFloat =
        F.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        (F.wFormatTag == WAVE_FORMAT_EXTENSIBLE && F.cbSize >= 22 &&
         std::memcmp(reinterpret_cast<const BYTE*>(&F) + 24, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, sizeof(GUID)) == 0);
    std::vector<BYTE> B(S.size() * Container);
    for (std::size_t I = 0; I < S.size(); ++I) {
        BYTE* P = &B[I * Container];
        if (IsFloat && Container == 4) {
            // Scales to -1 up to just under 1, the full range of float samples.
            const float X = S[I] / 32768.0f;
            std::memcpy(P, &X, 4);
        } else if (IsFloat) {
            const double X = S[I] / 32768.0;
            std::memcpy(P, &X, 8);
        } else if (Container == 1) {
            // 8-bit PCM is unsigned with silence at 128: -32768 becomes 0, 0 becomes 128 and 32767
            // becomes 255.
            P[0] = static_cast<BYTE>((S[I] >> 8) + 128);
        } else {
            // The sample in the top two bytes, the bytes below it varied.
            for (unsigned K = 0; K + 2 < Container; ++K) P[K] = static_cast<BYTE>(I * 7 + K);
            // Samples are little-endian, so the highest bytes come last: the copy starts at byte 0
            // of a 2-byte container, byte 1 of a 3-byte one and byte 2 of a 4-byte one.
            std::memcpy(P + Container - 2, &S[I], 2);
        }
    }
    return B;
}

// The source is kept as bytes because an extensible record is longer than WAVEFORMATEX; the
// destinations are plain PCM and fit the structure.
struct TLinearCase {
    const char* Name;
    std::vector<BYTE> Src;
    WAVEFORMATEX Dst;
    DWORD Flags;
};

}  // namespace

TEST(RoundTrip, LayoutConversionsFedInPiecesEqualTheWholeOnes) {
    const TLinearCase Cases[] = {
        {"float 32 to 16-bit", Record(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 4, 32), PcmFormat(16, 2, 44100), 0},
        {"float 64 to 24-bit", Record(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 8, 64), PcmFormat(24, 1, 48000), 0},
        {"extensible 24 in 32", Record(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 4, 32, &KSDATAFORMAT_SUBTYPE_PCM, 24),
         PcmFormat(32, 2, 48000), 0},
        {"extensible float, 6 channels",
         Record(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 4, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32), PcmFormat(16, 6, 48000),
         0},
        {"8-bit mono to 16-bit stereo", Record(WAVE_FORMAT_PCM, 1, 22050, 1, 8), PcmFormat(16, 2, 22050), 0},
        {"6 channels down to stereo", Record(WAVE_FORMAT_PCM, 6, 44100, 2, 16), PcmFormat(16, 2, 44100), 0},
        {"24-bit stereo to 16-bit mono", Record(WAVE_FORMAT_PCM, 2, 96000, 3, 24), PcmFormat(16, 1, 96000), 0},
        {"48000 to 44100 and to mono, high quality", Record(WAVE_FORMAT_PCM, 2, 48000, 2, 16), PcmFormat(32, 1, 44100),
         ACM_STREAMOPENF_NONREALTIME},
    };
    for (const TLinearCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Points into the case's own bytes, so it is good for as long as the case is.
        const auto* Src = reinterpret_cast<const WAVEFORMATEX*>(C.Src.data());
        const auto Data = LayoutSignal(*Src, 20011);
        const auto Whole = ConvertAll(Src, &C.Dst, Data, {static_cast<DWORD>(Data.size())}, C.Flags);
        // Two empty results would compare equal below.
        ASSERT_FALSE(Whole.empty());
        EXPECT_EQ(Whole.size() % C.Dst.nBlockAlign, 0u);
        EXPECT_EQ(ConvertAll(Src, &C.Dst, Data, {1, 3, 7, 61, 127, 1000, 4093}, C.Flags), Whole);
    }
}

TEST(RoundTrip, G711DecodesEverySampleToALevelNextToIt) {
    // Each law's 256 reconstruction levels; the round trip of any 16-bit
    // sample must give one of the two levels around it (or the outermost
    // level beyond the range the law covers).
    struct TLaw {
        const char* Name;
        std::int16_t (*Decode)(std::uint8_t);
        std::uint8_t (*Encode)(std::int16_t);
    };
    for (const TLaw& L : {TLaw{"A-law", ALawToLinear, LinearToALaw}, TLaw{"mu-law", MuLawToLinear, LinearToMuLaw}}) {
        SCOPED_TRACE(L.Name);
        std::vector<int> Levels;
        // Every code is decoded once. Sorting and removing duplicates follows because codes can
        // share a level, as the two zeros of mu-law do, and the search below needs ascending
        // values.
        for (int C = 0; C < 256; ++C) Levels.push_back(L.Decode(static_cast<std::uint8_t>(C)));
        std::sort(Levels.begin(), Levels.end());
        Levels.erase(std::unique(Levels.begin(), Levels.end()), Levels.end());
        int Misses = 0;
        // The counter is an int: a 16-bit one could not pass 32767, and the loop would not end.
        for (int X = -32768; X <= 32767; ++X) {
            const int D = L.Decode(L.Encode(static_cast<std::int16_t>(X)));
            // The first level not below X. With the levels 8 and 24, X = 10 gives 24 above and 8
            // below, while X = 8 gives 8 for both, so a sample that lies on a level must come back
            // unchanged. Outside the range both fall on the outermost level.
            const auto Hi = std::lower_bound(Levels.begin(), Levels.end(), X);
            const int Above = Hi == Levels.end() ? Levels.back() : *Hi;
            const int Below = Hi == Levels.begin() ? Levels.front() : (Hi != Levels.end() && *Hi == X ? X : *(Hi - 1));
            // The counter moves only on a miss. The first five are reported one by one, the rest
            // are just counted, so a broken table doesn't flood the output.
            if (D != Above && D != Below && Misses++ < 5) ADD_FAILURE() << X << " decodes to " << D;
        }
        EXPECT_EQ(Misses, 0);
    }
}
