// The codec manager's operations: version, suggestions, stream open in both
// forms, sizes, headers and the conversion flags.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/acm/CodecManager.h"
#include "tests/platform/acm/AcmTestSupport.h"

namespace {

using namespace acmcore;

// A format record with extra bytes.
struct TFormat {
    // The extra bytes follow the packed 18-byte WAVEFORMATEX directly, so this one buffer can be
    // passed wherever the codec manager takes a format pointer.
    std::vector<BYTE> Bytes;
    // The buffer is sized for the header and Extra together. Without Extra it is a plain
    // WAVEFORMATEX with cbSize 0.
    TFormat(const WAVEFORMATEX& F, const std::vector<BYTE>& Extra = {}) : Bytes(sizeof F + Extra.size()) {
        // The header is copied first so that cbSize can be set from the real length of Extra,
        // whatever F held there.
        WAVEFORMATEX Head = F;
        Head.cbSize = static_cast<WORD>(Extra.size());
        std::memcpy(Bytes.data(), &Head, sizeof Head);
        // An empty vector may return a null data(), which memcpy must not be given even for a
        // length of 0.
        if (!Extra.empty()) std::memcpy(Bytes.data() + sizeof Head, Extra.data(), Extra.size());
    }
    // The pointer leads into Bytes, so it lives no longer than this object. A temporary, as in
    // Query(Extensible(...).Get(), ...), lasts until the end of the full expression, which is
    // enough for that call.
    const WAVEFORMATEX* operator->() const { return reinterpret_cast<const WAVEFORMATEX*>(Bytes.data()); }
    const WAVEFORMATEX* Get() const { return operator->(); }
};

// Fills a header for formats whose block size does not follow from the sample size, so the caller
// gives both. cbSize stays 0 here and TFormat sets it when extra bytes are added.
WAVEFORMATEX Coded(WORD Tag, unsigned Channels, DWORD Rate, WORD BlockAlign, WORD Bits) {
    WAVEFORMATEX F{};
    F.wFormatTag = Tag;
    F.nChannels = static_cast<WORD>(Channels);
    F.nSamplesPerSec = Rate;
    F.nBlockAlign = BlockAlign;
    F.wBitsPerSample = Bits;
    // The sample rate is used as the byte rate. That is exact when a frame is one byte, as for
    // mono G.711, and a plain nonzero value for the rest.
    F.nAvgBytesPerSec = Rate;
    return F;
}

// Builds an IMA ADPCM format with its two extra bytes, the samples per block. BlockAlign must be
// at least 4 x Channels, or the unsigned subtraction wraps.
TFormat Ima(unsigned Channels, DWORD Rate, WORD BlockAlign) {
    // Each channel has a 4-byte block header that holds one sample, then 4-byte words of 8
    // samples. Mono with 512 bytes: (512 - 4) / 4 = 127 words, so 1 + 8 x 127 = 1017 samples.
    // Stereo with 2048 bytes: 2040 / 8 = 255, so 2041.
    const WORD Spb = static_cast<WORD>(1 + 8 * ((BlockAlign - 4 * Channels) / (4 * Channels)));
    // The count is stored low byte first, as the little-endian WORD wSamplesPerBlock; TFormat then
    // sets cbSize to 2.
    return TFormat(Coded(WAVE_FORMAT_IMA_ADPCM, Channels, Rate, BlockAlign, 4),
                   {static_cast<BYTE>(Spb), static_cast<BYTE>(Spb >> 8)});
}

// Container is the stored sample size and Valid the bits in use within it. The rate is fixed at
// 48000 and the channel mask stays 0, so a test that needs other values patches the bytes
// afterwards.
TFormat Extensible(unsigned Channels, WORD Container, WORD Valid, const GUID& Sub) {
    WAVEFORMATEXTENSIBLE X{};
    // The block is one frame of whole containers: 6 channels of 32 bits give 6 x 32 / 8 = 24
    // bytes.
    X.Format = Coded(WAVE_FORMAT_EXTENSIBLE, Channels, 48000, static_cast<WORD>(Channels * Container / 8), Container);
    X.wValidBitsPerSample = Valid;
    X.SubFormat = Sub;
    // 22 bytes is what WAVEFORMATEXTENSIBLE adds to the 18 of WAVEFORMATEX: 2 for the valid bits,
    // 4 for the channel mask and 16 for the sub-format GUID.
    std::vector<BYTE> Extra(22);
    std::memcpy(Extra.data(), reinterpret_cast<const BYTE*>(&X) + sizeof(WAVEFORMATEX), 22);
    return TFormat(X.Format, Extra);
}

// Float samples are laid out like integer samples of the same width, so the block size and byte
// rate from PcmFormat stay right and the tag is the one field to change.
WAVEFORMATEX Float(unsigned Bits, unsigned Channels, DWORD Rate) {
    WAVEFORMATEX F = PcmFormat(Bits, Channels, Rate);
    F.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return F;
}

// Asks whether a conversion is possible without opening a stream, which is why the handle pointer
// may be null and there is nothing to close. A caller that passes its own Flags must include
// ACM_STREAMOPENF_QUERY, since they replace the default.
MMRESULT Query(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, DWORD Flags = ACM_STREAMOPENF_QUERY) {
    return StreamOpen(nullptr, nullptr, Src, Dst, nullptr, 0, 0, Flags);
}

// An open stream with a prepared header over its own buffers.
struct TOpenStream {
    HACMSTREAM S = nullptr;
    std::vector<BYTE> Src, Dst;
    ACMSTREAMHEADER H{};
    // The order matters: the stream must be open before its size can be asked, and both buffers
    // need their final size before the header takes their addresses. Resizing Src or Dst later
    // could leave pbSrc or pbDst dangling. The checks are EXPECT because gtest's ASSERT macros
    // return and cannot be used in a constructor, so a failed step does not stop the ones after
    // it.
    TOpenStream(const WAVEFORMATEX* From, const WAVEFORMATEX* To, DWORD SrcBytes, DWORD Flags = 0) {
        EXPECT_EQ(StreamOpen(&S, nullptr, From, To, nullptr, 0, 0, Flags), MMSYSERR_NOERROR);
        DWORD DstBytes = 0;
        // The stream itself says how much output SrcBytes can give, so Dst fits a full conversion
        // of Src.
        EXPECT_EQ(StreamSize(S, SrcBytes, &DstBytes, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        Src.resize(SrcBytes);
        Dst.resize(DstBytes);
        H.cbStruct = sizeof H;
        H.pbSrc = Src.data();
        H.cbSrcLength = SrcBytes;
        H.pbDst = Dst.data();
        H.cbDstLength = DstBytes;
        EXPECT_EQ(StreamPrepareHeader(S, &H, 0), MMSYSERR_NOERROR);
    }
    // Tests change the lengths in H, but unpreparing demands the prepared ones, so they are
    // restored from the buffer sizes. The header is released before its stream is closed, and the
    // buffers are still alive, as members are destroyed after this body.
    ~TOpenStream() {
        H.cbSrcLength = static_cast<DWORD>(Src.size());
        H.cbDstLength = static_cast<DWORD>(Dst.size());
        StreamUnprepareHeader(S, &H, 0);
        StreamClose(S, 0);
    }
    // Offers the first Bytes bytes of Src. Each call starts again at pbSrc, so a test that wants
    // to go on with an unused tail must move it to the front first. Bytes stays in H.cbSrcLength
    // afterwards.
    MMRESULT Convert(DWORD Bytes, DWORD Flags) {
        H.cbSrcLength = Bytes;
        return StreamConvert(S, &H, Flags);
    }
};

}  // namespace

// The upper word of the version holds the major and minor numbers, so 0x0200 is 2.0; the shift
// drops the build number in the lower word.
TEST(CodecManager, ReportsVersionTwoOrLater) { EXPECT_GE(GetVersion() >> 16, 0x0200u); }

// 84 bytes is the layout with 4-byte pointers: eleven leading fields and ten reserved DWORDs, 21 x
// 4. A build with 8-byte pointers has a larger structure.
TEST(CodecManager, StreamHeaderHasThePlatformSize) { EXPECT_EQ(sizeof(ACMSTREAMHEADER), 84u); }

TEST(FormatSuggest, KeepsExactlyTheFieldsTheFlagsName) {
    const WAVEFORMATEX Stereo16 = PcmFormat(16, 2, 44100);
    struct TCase {
        const char* Name;
        DWORD Flags;
        WORD Tag, Channels;
        DWORD Rate;
        WORD Bits;
        WAVEFORMATEX Expected;
    };
    // The flags add up from 0x10000 for the tag, 0x20000 for the channels, 0x40000 for the rate
    // and 0x80000 for the bits, so 0x60000 is channels and rate. Fields left at 0 are not named by
    // the flags, and the suggestion must fill them in. The float tag does not inherit the source's
    // 16 bits but gets 32.
    const TCase Cases[] = {
        {"channels and rate", 0x60000, 0, 1, 22050, 0, PcmFormat(16, 1, 22050)},
        {"channels, rate and bits", 0xE0000, 0, 2, 8000, 8, PcmFormat(8, 2, 8000)},
        {"tag alone", 0x10000, WAVE_FORMAT_PCM, 0, 0, 0, Stereo16},
        {"tag, channels and rate", 0x70000, WAVE_FORMAT_PCM, 1, 48000, 0, PcmFormat(16, 1, 48000)},
        {"float tag", 0x10000, WAVE_FORMAT_IEEE_FLOAT, 0, 0, 0, Float(32, 2, 44100)},
        {"rate alone", 0x40000, 0, 0, 96000, 0, PcmFormat(16, 2, 96000)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        WAVEFORMATEX Dst{};
        Dst.wFormatTag = C.Tag;
        Dst.nChannels = C.Channels;
        Dst.nSamplesPerSec = C.Rate;
        Dst.wBitsPerSample = C.Bits;
        ASSERT_EQ(FormatSuggest(nullptr, &Stereo16, &Dst, sizeof Dst, C.Flags), MMSYSERR_NOERROR);
        // Comparing the whole structure also covers the derived fields, block align and byte rate,
        // and cbSize. This works because WAVEFORMATEX is packed and has no padding bytes.
        EXPECT_EQ(std::memcmp(&Dst, &C.Expected, sizeof Dst), 0)
            << "tag " << Dst.wFormatTag << " ch " << Dst.nChannels << " rate " << Dst.nSamplesPerSec << " bits "
            << Dst.wBitsPerSample << " align " << Dst.nBlockAlign;
        // A suggestion has to be one that a stream can then be opened with.
        EXPECT_EQ(Query(&Stereo16, &Dst), MMSYSERR_NOERROR);
    }
}

TEST(FormatSuggest, CodecsSuggestSixteenBitPcmAtTheirOwnRateAndChannels) {
    // The formats differ in how much follows the header: G.711 has no extra bytes, while the
    // Layer-3 entry has the twelve its platform structure adds, here all zero.
    const TFormat Sources[] = {
        TFormat(Coded(WAVE_FORMAT_ALAW, 2, 8000, 2, 8)),
        TFormat(Coded(WAVE_FORMAT_MULAW, 1, 44100, 1, 8)),
        Ima(2, 22050, 1024),
        TFormat(Coded(WAVE_FORMAT_ADPCM, 1, 11025, 256, 4)),
        TFormat(Coded(WAVE_FORMAT_GSM610, 1, 8000, 65, 0), {0x40, 0x01}),
        TFormat(Coded(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 1, 0), std::vector<BYTE>(12)),
    };
    for (const TFormat& Src : Sources) {
        SCOPED_TRACE(testing::Message() << "tag " << Src->wFormatTag);
        WAVEFORMATEX Dst{};
        Dst.wFormatTag = WAVE_FORMAT_PCM;
        ASSERT_EQ(FormatSuggest(nullptr, Src.Get(), &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
        const WAVEFORMATEX Expected = PcmFormat(16, Src->nChannels, Src->nSamplesPerSec);
        EXPECT_EQ(std::memcmp(&Dst, &Expected, sizeof Dst), 0);
        // A codec changes neither rate nor channels: that is a later stage's work.
        Dst = {};
        // The structure was cleared so that no bits, block size or byte rate from the first
        // suggestion is carried over.
        Dst.wFormatTag = WAVE_FORMAT_PCM;
        Dst.nChannels = Src->nChannels;
        // The requested rate must differ from the source's. The condition keeps this true if a
        // 48000 Hz source is ever added to the table.
        Dst.nSamplesPerSec = Src->nSamplesPerSec == 48000 ? 44100 : 48000;
        EXPECT_EQ(FormatSuggest(nullptr, Src.Get(), &Dst, 1025, 0x70000), ACMERR_NOTPOSSIBLE);
        // The same request with the source's own rate succeeds, which shows that the rate alone
        // caused the refusal.
        Dst.nSamplesPerSec = Src->nSamplesPerSec;
        EXPECT_EQ(FormatSuggest(nullptr, Src.Get(), &Dst, 1025, 0x70000), MMSYSERR_NOERROR);
    }
}

TEST(FormatSuggest, FloatAndExtensibleKeepTheirPrecision) {
    struct TCase {
        const char* Name;
        TFormat Src;
        WAVEFORMATEX Expected;
    };
    // The expected size follows the container, not the valid bits: 20 in 24 gives 24, and 24 in 32
    // gives 32. Integer output ends at 32 bits, so 64-bit float and 48-bit PCM both come down to
    // 32.
    const TCase Cases[] = {
        {"float 32", TFormat(Float(32, 2, 44100)), PcmFormat(32, 2, 44100)},
        {"float 64", TFormat(Float(64, 1, 48000)), PcmFormat(32, 1, 48000)},
        {"extensible PCM 24", Extensible(2, 24, 24, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(24, 2, 48000)},
        {"extensible PCM 20 in 24", Extensible(2, 24, 20, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(24, 2, 48000)},
        {"extensible PCM 24 in 32", Extensible(6, 32, 24, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 6, 48000)},
        {"extensible PCM 8", Extensible(1, 8, 8, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(8, 1, 48000)},
        {"extensible PCM 48", Extensible(1, 48, 48, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 1, 48000)},
        {"extensible float", Extensible(2, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), PcmFormat(32, 2, 48000)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const WAVEFORMATEX Dst = SuggestPcm(C.Src.Get());
        EXPECT_EQ(std::memcmp(&Dst, &C.Expected, sizeof Dst), 0) << "bits " << Dst.wBitsPerSample;
    }
    // This GUID differs from the PCM sub-format in its first field alone, so the tag value 0x1234
    // is what has to be refused, not the shape of the GUID.
    const TFormat Unknown = Extensible(1, 16, 16, GUID{0x1234, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}});
    WAVEFORMATEX Dst{};
    Dst.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(FormatSuggest(nullptr, Unknown.Get(), &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WFORMATTAG),
              ACMERR_NOTPOSSIBLE);
}

TEST(FormatSuggest, EncoderFormatsNeedRoomForTheirExtraBytes) {
    const WAVEFORMATEX Pcm = PcmFormat(16, 1, 22050);
    // The buffer is far larger than a WAVEFORMATEX, so a codec's extra bytes can be written behind
    // the header. Dst views it and is used again for each request below.
    std::vector<BYTE> Buf(1025, 0);
    auto* Dst = reinterpret_cast<WAVEFORMATEX*>(Buf.data());
    Dst->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    // 18 bytes hold the header but not the two extra bytes of IMA ADPCM, so the same request fails
    // here and succeeds with 1025.
    EXPECT_EQ(FormatSuggest(nullptr, &Pcm, Dst, 18, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
    ASSERT_EQ(FormatSuggest(nullptr, &Pcm, Dst, 1025, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
    EXPECT_EQ(Dst->nBlockAlign, 512);
    EXPECT_EQ(Dst->cbSize, 2);
    // The extra bytes start at offset 18, low byte first. 512-byte mono blocks hold 1 + 8 x 127 =
    // 1017 samples, the bytes 0xF9 and 0x03.
    EXPECT_EQ(Buf[18] | Buf[19] << 8, 1017);  // wSamplesPerBlock
    EXPECT_EQ(Query(&Pcm, Dst), MMSYSERR_NOERROR);
    Dst->wFormatTag = WAVE_FORMAT_MPEGLAYER3;  // decoding only
    // The size is ample this time, so the refusal comes from the tag and not from a lack of room.
    EXPECT_EQ(FormatSuggest(nullptr, &Pcm, Dst, 1025, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
}

TEST(FormatSuggest, RefusesBadArguments) {
    const WAVEFORMATEX Pcm = PcmFormat(16, 1, 22050);
    WAVEFORMATEX Dst{};
    // Each call here has one thing wrong: an unknown flag, no source, a destination size below the
    // 18-byte header, a sample size that is not offered, and a source tag that no codec knows.
    EXPECT_EQ(FormatSuggest(nullptr, &Pcm, &Dst, sizeof Dst, 0x01000000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(FormatSuggest(nullptr, nullptr, &Dst, sizeof Dst, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(FormatSuggest(nullptr, &Pcm, &Dst, 8, 0), MMSYSERR_INVALPARAM);
    Dst.wBitsPerSample = 12;
    EXPECT_EQ(FormatSuggest(nullptr, &Pcm, &Dst, sizeof Dst, ACM_FORMATSUGGESTF_WBITSPERSAMPLE), ACMERR_NOTPOSSIBLE);
    const WAVEFORMATEX Unknown = Coded(0x4242, 1, 8000, 1, 8);
    EXPECT_EQ(FormatSuggest(nullptr, &Unknown, &Dst, sizeof Dst, 0), ACMERR_NOTPOSSIBLE);
}

TEST(StreamOpen, QueryAnswersOneStepConversionsOnly) {
    const WAVEFORMATEX Pcm16 = PcmFormat(16, 2, 44100);
    // The table below keeps a pointer into this object, so it must outlive Cases.
    const TFormat Adpcm = Ima(2, 44100, 2048);
    struct TCase {
        const char* Name;
        // Null means that the source is chosen in the loop by the destination's channel count.
        const WAVEFORMATEX* Src;
        WAVEFORMATEX Dst;
        MMRESULT Expected;
    };
    const TCase Cases[] = {
        {"PCM sample size", &Pcm16, PcmFormat(8, 2, 44100), MMSYSERR_NOERROR},
        {"PCM rate and channels", &Pcm16, PcmFormat(24, 1, 48000), MMSYSERR_NOERROR},
        {"PCM to float", &Pcm16, Float(32, 2, 22050), MMSYSERR_NOERROR},
        {"six channels down to stereo", nullptr, PcmFormat(16, 2, 44100), MMSYSERR_NOERROR},
        {"codec to 16-bit PCM", Adpcm.Get(), PcmFormat(16, 2, 44100), MMSYSERR_NOERROR},
        {"codec to 8-bit PCM", Adpcm.Get(), PcmFormat(8, 2, 44100), ACMERR_NOTPOSSIBLE},
        {"codec to another rate", Adpcm.Get(), PcmFormat(16, 2, 48000), ACMERR_NOTPOSSIBLE},
        {"mono up to six channels", nullptr, PcmFormat(16, 6, 44100), ACMERR_NOTPOSSIBLE},
    };
    const WAVEFORMATEX Six = PcmFormat(16, 6, 44100);
    const WAVEFORMATEX Mono = PcmFormat(16, 1, 44100);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A null entry with a stereo destination tests mixing down from six channels, and any
        // other tests mixing up from mono. A new null entry has to fit this rule.
        const WAVEFORMATEX* Src = C.Src ? C.Src : (C.Dst.nChannels == 2 ? &Six : &Mono);
        EXPECT_EQ(Query(Src, &C.Dst), C.Expected);
        // The non-realtime flag must not change which conversions are possible.
        EXPECT_EQ(Query(Src, &C.Dst, ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME), C.Expected);
    }
}

TEST(StreamOpen, RefusesWhatItDoesNotOffer) {
    const WAVEFORMATEX A = PcmFormat(16, 2, 44100), B = PcmFormat(8, 2, 44100);
    // The handle starts as a non-null value so that the check for nullptr below can tell that a
    // refused open has cleared it.
    HACMSTREAM S = reinterpret_cast<HACMSTREAM>(1);
    // Without the query flag a place for the handle is required, unlike in Query, which passes
    // null for it.
    EXPECT_EQ(StreamOpen(nullptr, nullptr, &A, &B, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    // The sixth argument is the callback; a nonzero one is refused as not supported.
    EXPECT_EQ(StreamOpen(&S, nullptr, &A, &B, nullptr, 1, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(S, nullptr);
    EXPECT_EQ(StreamOpen(&S, reinterpret_cast<HACMDRIVER>(1), &A, &B, nullptr, 0, 0, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(StreamOpen(&S, nullptr, &A, &B, nullptr, 0, 0, 0x100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(StreamOpen(&S, nullptr, &A, nullptr, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(StreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

TEST(StreamSize, ReportsDestinationBytesForSourceBytes) {
    const TFormat Adpcm = Ima(1, 22050, 512);
    const WAVEFORMATEX Pcm = PcmFormat(16, 1, 22050);
    HACMSTREAM S = nullptr;
    ASSERT_EQ(StreamOpen(&S, nullptr, Adpcm.Get(), &Pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    DWORD Out = 0;
    EXPECT_EQ(StreamSize(S, 3 * 512, &Out, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // Three 512-byte blocks of 1017 samples at 2 bytes each give 6102 bytes.
    EXPECT_EQ(Out, 3u * 1017 * 2);
    // With the destination flag the question is reversed: how many source bytes belong to this
    // much output. 6102 bytes lead back to the three whole blocks, 1536 bytes.
    EXPECT_EQ(StreamSize(S, 3 * 1017 * 2, &Out, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(Out, 3u * 512);
    EXPECT_EQ(StreamSize(S, 100, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(StreamSize(S, 100, &Out, 0x10), MMSYSERR_INVALFLAG);
    EXPECT_EQ(StreamClose(S, 0), MMSYSERR_NOERROR);
}

TEST(StreamHeader, PrepareConvertUnprepareSetAndCheckTheStatus) {
    const WAVEFORMATEX Src = PcmFormat(16, 2, 44100), Dst = PcmFormat(8, 1, 44100);
    TOpenStream T(&Src, &Dst, 4000);
    EXPECT_EQ(T.H.fdwStatus, ACMSTREAMHEADER_STATUSF_PREPARED);
    ASSERT_EQ(T.Convert(4000, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_TRUE(T.H.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_EQ(T.H.cbSrcLengthUsed, 4000u);
    // 4000 bytes of 16-bit stereo are 1000 frames, and each frame becomes a single byte of 8-bit
    // mono.
    EXPECT_EQ(T.H.cbDstLengthUsed, 1000u);
    // Convert leaves 4001 in the header although the call fails, so the prepared length has to be
    // put back before unpreparing.
    EXPECT_EQ(T.Convert(4001, 0), MMSYSERR_INVALPARAM) << "more than was prepared";
    EXPECT_EQ(T.Convert(100, 0x1000), MMSYSERR_INVALFLAG);
    // Unprepare wants the prepared lengths back.
    T.H.cbSrcLength = 12;
    EXPECT_EQ(StreamUnprepareHeader(T.S, &T.H, 0), MMSYSERR_INVALPARAM);
    T.H.cbSrcLength = 4000;
    EXPECT_EQ(StreamUnprepareHeader(T.S, &T.H, 0), MMSYSERR_NOERROR);
    EXPECT_FALSE(T.H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    EXPECT_EQ(T.Convert(100, 0), ACMERR_UNPREPARED);
    // cbSrcLength is 100 here, left by the refused conversion. The answer is still
    // ACMERR_UNPREPARED and not the parameter error for a wrong length, so the missing prepared
    // state decides.
    EXPECT_EQ(StreamUnprepareHeader(T.S, &T.H, 0), ACMERR_UNPREPARED);
    T.H.cbSrcLength = 4000;
    // The header is prepared again so that the destructor of T finds it in the state it expects.
    EXPECT_EQ(StreamPrepareHeader(T.S, &T.H, 0), MMSYSERR_NOERROR);
    // A copy carries the wrong size, so T.H stays intact for the cleanup. 60 is less than the 84
    // bytes of the structure.
    ACMSTREAMHEADER Small = T.H;
    Small.cbStruct = 60;
    EXPECT_EQ(StreamConvert(T.S, &Small, 0), MMSYSERR_INVALPARAM);
}

TEST(StreamConvert, BlockAlignTakesWholeBlocksAndEndTheRest) {
    const TFormat Adpcm = Ima(1, 8000, 256);  // 505 samples a block
    const WAVEFORMATEX Pcm = PcmFormat(16, 1, 8000);
    TOpenStream T(Adpcm.Get(), &Pcm, 1024);
    for (std::size_t I = 0; I < T.Src.size(); ++I) T.Src[I] = static_cast<BYTE>(I * 37);
    T.Src[2] = T.Src[256 + 2] = 10;  // valid step indices
    // 356 bytes are offered: one whole block of 256 is taken and the other 100 are left unused for
    // the caller to offer again.
    ASSERT_EQ(T.Convert(256 + 100, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(T.H.cbSrcLengthUsed, 256u);
    EXPECT_EQ(T.H.cbDstLengthUsed, 505u * 2);
    // The partial block with the end flag: its 4-byte header and 24 whole
    // 4-byte groups give 1 + 24 x 8 samples; the rest is dropped.
    std::memmove(T.Src.data(), T.Src.data() + 256, 100);
    ASSERT_EQ(T.Convert(100, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(T.H.cbSrcLengthUsed, 100u);
    EXPECT_EQ(T.H.cbDstLengthUsed, (1u + 24 * 8) * 2);
    // The call before already finished the stream's data, so another end call without input
    // succeeds and gives nothing.
    ASSERT_EQ(T.Convert(0, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(T.H.cbDstLengthUsed, 0u);
}

TEST(StreamConvert, EndFlushesWhatTheResamplerHolds) {
    const WAVEFORMATEX Src = PcmFormat(16, 1, 44100), Dst = PcmFormat(16, 1, 48000);
    // 8820 bytes are 4410 frames of 16-bit mono, a tenth of a second, so 4800 frames are due at
    // 48000 Hz.
    TOpenStream T(&Src, &Dst, 8820, ACM_STREAMOPENF_NONREALTIME);
    const auto Tone = AsBytes(Sine(440, 44100, 4410, 1, 10000));
    std::memcpy(T.Src.data(), Tone.data(), Tone.size());
    ASSERT_EQ(T.Convert(8820, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    DWORD Frames = T.H.cbDstLengthUsed / 2;
    EXPECT_LT(Frames, 4800u) << "the filter keeps its delay back";
    // End calls without input are repeated until one returns nothing, as the held samples may take
    // more than one call. The limit of ten keeps a stream that never runs dry from hanging the
    // test.
    for (int I = 0; I < 10; ++I) {
        ASSERT_EQ(T.Convert(0, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
        if (!T.H.cbDstLengthUsed) break;
        Frames += T.H.cbDstLengthUsed / 2;
    }
    // The total may be off by one frame, which leaves room for rounding at the ends.
    EXPECT_NEAR(Frames, 4800.0, 1.0);
}

TEST(StreamConvert, DestinationTooSmallTakesOnlyWhatFits) {
    const WAVEFORMATEX Src = PcmFormat(16, 1, 8000);
    std::vector<BYTE> Fmt(1025);
    auto* Alaw = reinterpret_cast<WAVEFORMATEX*>(Fmt.data());
    *Alaw = Coded(WAVE_FORMAT_ALAW, 1, 8000, 1, 8);
    TOpenStream T(Alaw, &Src, 1000);
    ASSERT_EQ(T.H.cbDstLength, 2000u);
    // An odd size cuts through a 16-bit sample: 501 bytes have room for 250 samples, so 250 A-law
    // bytes are taken, 500 bytes are written and the last one stays unused.
    T.H.cbDstLength = 501;
    ASSERT_EQ(T.Convert(1000, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(T.H.cbSrcLengthUsed, 250u);
    EXPECT_EQ(T.H.cbDstLengthUsed, 500u);
    T.H.cbDstLength = 2000;
}

// Extensible PCM to plain PCM of the same layout: every byte as it was (the
// low bits of a 24-in-32 container too), whatever the chunking.
TEST(StreamConvert, TheSameLayoutUnderAnotherTagKeepsEveryByte) {
    std::vector<BYTE> Data(48000 * 8 + 24);
    // The shift brings higher bits of the product into the byte, so the pattern repeats after 2048
    // bytes instead of 256 and misplaced data is more likely to show.
    for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<BYTE>(I * 7919 >> 3 ^ I);
    struct TCase {
        const char* Name;
        TFormat Src;
        WAVEFORMATEX Dst;
    } Cases[] = {
        {"extensible PCM 32, 8 channels", Extensible(8, 32, 32, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 8, 48000)},
        {"extensible PCM 24 in 32", Extensible(6, 32, 24, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(32, 6, 48000)},
        {"extensible PCM 16", Extensible(2, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), PcmFormat(16, 2, 48000)},
    };
    for (const TCase& C : Cases) {
        const std::size_t Frame = C.Dst.nBlockAlign;
        // The input is cut to whole frames so that all of it can come out again. With 32-byte
        // frames 384024 bytes become 384000; the 24-byte and 4-byte frames divide it evenly.
        const std::vector<BYTE> In(Data.begin(),
                                   Data.begin() + static_cast<std::ptrdiff_t>(Data.size() / Frame * Frame));
        // 4096 and 1000 are not multiples of the 24-byte frame, so chunks also end inside a frame.
        EXPECT_EQ(ConvertAll(C.Src.Get(), &C.Dst, In, {4096, 1000, 96}), In) << C.Name;
    }
}

// G.711 under WAVE_FORMAT_EXTENSIBLE (what encoders write for more than two
// channels or above 48 kHz) decodes as the plain tag does.
TEST(G711, ExtensibleWrappedALawAndMuLawDecodeAsThePlainTags) {
    std::vector<BYTE> Data(3 * 1000);
    // 7 is odd, so the products run through all 256 byte values and every G.711 code is decoded.
    for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<BYTE>(I * 7);
    for (const WORD Tag : {WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW}) {
        SCOPED_TRACE(Tag);
        const WAVEFORMATEX Plain = Coded(Tag, 3, 96000, 3, 8);
        GUID Sub = KSDATAFORMAT_SUBTYPE_PCM;
        // A sub-format made from a wave tag is the PCM GUID with the tag in its first field.
        Sub.Data1 = Tag;
        const TFormat Wrapped = Extensible(3, 8, 8, Sub);
        TFormat WithRate = Wrapped;
        // Extensible fixes the rate at 48000, so it is overwritten in a copy to match the plain
        // format's 96000.
        reinterpret_cast<WAVEFORMATEX*>(WithRate.Bytes.data())->nSamplesPerSec = 96000;
        const WAVEFORMATEX Pcm = SuggestPcm(WithRate.Get());
        EXPECT_EQ(Pcm.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(Pcm.nChannels, 3);
        EXPECT_EQ(Pcm.nSamplesPerSec, 96000u);
        EXPECT_EQ(Pcm.wBitsPerSample, 16);
        EXPECT_EQ(Query(WithRate.Get(), &Pcm), MMSYSERR_NOERROR);
        // Both sources are converted to the same Pcm format, so a difference can come only from
        // the way the source format is read.
        EXPECT_EQ(ConvertAll(WithRate.Get(), &Pcm, Data), ConvertAll(&Plain, &Pcm, Data));
    }
}

TEST(G711, ExtensibleWithAnotherSubFormatOrValidBitsIsRefused) {
    GUID Foreign = KSDATAFORMAT_SUBTYPE_PCM;
    Foreign.Data1 = WAVE_FORMAT_ALAW;
    // One changed bit in the last byte leaves the A-law tag in Data1 but no longer the common GUID
    // tail, so the tag alone must not be enough.
    Foreign.Data4[7] ^= 1;
    GUID ALaw = KSDATAFORMAT_SUBTYPE_PCM;
    ALaw.Data1 = WAVE_FORMAT_ALAW;
    const WAVEFORMATEX Pcm = PcmFormat(16, 2, 48000);
    EXPECT_NE(Query(Extensible(2, 8, 8, Foreign).Get(), &Pcm), MMSYSERR_NOERROR);
    EXPECT_NE(Query(Extensible(2, 8, 7, ALaw).Get(), &Pcm), MMSYSERR_NOERROR);
    // Zero valid bits count as not stated and are accepted, while 7 of 8 is refused above.
    EXPECT_EQ(Query(Extensible(2, 8, 0, ALaw).Get(), &Pcm), MMSYSERR_NOERROR);
    // Encoding writes the plain tag only.
    EXPECT_NE(Query(&Pcm, Extensible(2, 8, 8, ALaw).Get()), MMSYSERR_NOERROR);
}

// A stereo downmix places each channel by the speaker dwChannelMask names
// for it; the default order serves only when the mask is 0.
TEST(Downmix, ExtensibleChannelsGoWhereTheirMaskPutsThem) {
    struct TCase {
        const char* Name;
        DWORD Mask;
        unsigned Channel;  // the one channel that carries the tone
        // Whether the tone is expected in each output channel; both are false for a low-frequency
        // channel, which the downmix leaves out.
        bool Left, Right;
    };
    // 0x7637: FL FR FC BL BR SL SR TFL TFC TFR (no low-frequency channel).
    const TCase Cases[] = {
        {"BackLeftIsLeft", 0x7637, 3, true, false},
        {"BackRightIsRight", 0x7637, 4, false, true},
        {"CentreIsBoth", 0x7637, 2, true, true},
        {"TopFrontRightIsRight", 0x7637, 9, false, true},
        {"WithoutMaskTheFourthIsLowFrequency", 0, 3, false, false},
        {"WithoutMaskTheFifthIsBackLeft", 0, 4, true, false},
    };
    // N must equal the number of bits set in the mask, ten in 0x7637. Channels take the set bits
    // from the lowest up, so channel 3 is bit 4, back left, because bit 3, low frequency, is
    // clear. Without a mask channel 3 is low frequency itself and back left moves to channel 4.
    constexpr unsigned N = 10;
    constexpr std::size_t Frames = 480;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFormat Src = Extensible(N, 16, 16, KSDATAFORMAT_SUBTYPE_PCM);
        // Extensible leaves the mask at 0, so it is written into the finished bytes at its offset
        // in the full structure.
        std::memcpy(Src.Bytes.data() + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask), &C.Mask, sizeof C.Mask);
        std::vector<std::int16_t> In(Frames * N, 0);
        const std::vector<std::int16_t> Tone = Sine(1000, 48000, Frames, 1, 16000);
        // The samples are interleaved, so channel C of frame F is at F x N + C. The other nine
        // channels stay silent, and any output must come from this one.
        for (std::size_t F = 0; F < Frames; ++F) In[F * N + C.Channel] = Tone[F];
        const WAVEFORMATEX Dst = PcmFormat(16, 2, 48000);
        ASSERT_EQ(Query(Src.Get(), &Dst), MMSYSERR_NOERROR);
        const std::vector<std::int16_t> Out = AsS16(ConvertAll(Src.Get(), &Dst, AsBytes(In)));
        // Source and destination share one rate, so 480 frames go in and 480 stereo frames must
        // come out.
        ASSERT_EQ(Out.size(), Frames * 2);
        std::vector<std::int16_t> L(Frames), R(Frames);
        for (std::size_t F = 0; F < Frames; ++F) {
            L[F] = Out[2 * F];
            R[F] = Out[2 * F + 1];
        }
        EXPECT_EQ(Rms(L) > 0.01, C.Left) << "left rms " << Rms(L);
        EXPECT_EQ(Rms(R) > 0.01, C.Right) << "right rms " << Rms(R);
    }
}
