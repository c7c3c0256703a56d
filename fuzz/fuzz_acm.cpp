// Feeds arbitrary format records and data to every codec of the codec
// manager: the input picks a format family (or a raw record), its fields and
// extra bytes, the direction (decode to the suggested PCM, encode from PCM, or
// a PCM layout and rate change), the quality and the chunk and buffer sizes;
// the rest is the stream. Buffers and format records are allocated to their
// exact sizes, so that a read or write past them is caught by the sanitizer;
// the used-byte counts the codec manager reports are checked against the
// buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/acm/CodecManager.h"
#include "platform/acm/MSAcm.h"

namespace {

using namespace acmcore;

class TReader {
public:
    TReader(const std::uint8_t* AData, std::size_t ASize) : Data(AData), Size(ASize) {}
    std::uint8_t U8() { return Pos < Size ? Data[Pos++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
    std::vector<BYTE> Bytes(std::size_t N) {
        N = std::min(N, Size - Pos);
        std::vector<BYTE> B(Data + Pos, Data + Pos + N);
        Pos += N;
        return B;
    }
    std::vector<BYTE> Rest() { return Bytes(Size - Pos); }

private:
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;
};

// A format record on the heap, exactly 18 + cbSize bytes long.
class TFormat {
public:
    TFormat(const WAVEFORMATEX& F, const std::vector<BYTE>& Extra) : Bytes(sizeof F + Extra.size()) {
        WAVEFORMATEX Head = F;
        Head.cbSize = static_cast<WORD>(Extra.size());
        std::memcpy(Bytes.data(), &Head, sizeof Head);
        if (!Extra.empty()) std::memcpy(Bytes.data() + sizeof Head, Extra.data(), Extra.size());
    }
    WAVEFORMATEX* Get() { return reinterpret_cast<WAVEFORMATEX*>(Bytes.data()); }

private:
    std::vector<BYTE> Bytes;
};

void Check(bool Holds) {
    if (!Holds) __builtin_trap();
}

constexpr DWORD Rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

DWORD PickRate(TReader& R) {
    const std::uint8_t B = R.U8();
    if (B < 0xF0) return Rates[B % std::size(Rates)];
    return 1 + R.U32() % 200000;  // any rate, within what resamples quickly
}

enum TFamily : std::uint8_t { fPcm, fFloat, fExtensible, fALaw, fMuLaw, fIma, fMsAdpcm, fGsm, fMp3, fRaw, fCount };

void Put16(std::vector<BYTE>& V, unsigned X) {
    V.push_back(static_cast<BYTE>(X));
    V.push_back(static_cast<BYTE>(X >> 8));
}

// A format of the family: fields shaped to what its decoder takes (with a
// little room for bad ones), or taken as they come for fRaw.
TFormat MakeFormat(TFamily Family, TReader& R) {
    WAVEFORMATEX F{};
    std::vector<BYTE> Extra;
    const bool Shaped = (R.U8() & 7) != 0;  // mostly well formed
    if (!Shaped || Family == fRaw) {
        F.wFormatTag = R.U16();
        F.nChannels = R.U16();
        F.nSamplesPerSec = R.U32();
        F.nAvgBytesPerSec = R.U32();
        F.nBlockAlign = R.U16();
        F.wBitsPerSample = R.U16();
        Extra = R.Bytes(R.U8());
        static constexpr WORD Tags[] = {WAVE_FORMAT_PCM,   WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_EXTENSIBLE,
                                        WAVE_FORMAT_ALAW,  WAVE_FORMAT_MULAW,      WAVE_FORMAT_IMA_ADPCM,
                                        WAVE_FORMAT_ADPCM, WAVE_FORMAT_GSM610,     WAVE_FORMAT_MPEGLAYER3};
        if (Family != fRaw) F.wFormatTag = Tags[Family];
        return TFormat(F, Extra);
    }
    const std::uint8_t Shape = R.U8();
    const unsigned C = 1 + Shape % 8;
    F.nSamplesPerSec = PickRate(R);
    F.nChannels = static_cast<WORD>(C);
    switch (Family) {
        case fPcm:
        case fFloat: {
            static constexpr WORD IntBits[] = {8, 16, 24, 32, 12, 20, 1, 7};
            const unsigned Bits = Family == fPcm ? IntBits[(Shape >> 3) % 8] : ((Shape >> 3) & 1 ? 64 : 32);
            F.wFormatTag = Family == fPcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
            F.wBitsPerSample = static_cast<WORD>(Bits);
            F.nBlockAlign = static_cast<WORD>(C * ((Bits + 7) / 8));
            break;
        }
        case fExtensible: {
            const unsigned Container = 1 + (Shape >> 3) % 8;
            F.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            F.nBlockAlign = static_cast<WORD>(C * Container);
            F.wBitsPerSample = static_cast<WORD>(8 * Container - (Shape >> 6) * 4);
            Put16(Extra, R.U16());                                // valid bits
            for (int I = 0; I < 4; ++I) Extra.push_back(R.U8());  // channel mask
            const GUID& Sub = R.U8() & 1 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
            const auto* G = reinterpret_cast<const BYTE*>(&Sub);
            Extra.insert(Extra.end(), G, G + sizeof Sub);
            break;
        }
        case fALaw:
        case fMuLaw:
            F.wFormatTag = Family == fALaw ? WAVE_FORMAT_ALAW : WAVE_FORMAT_MULAW;
            F.wBitsPerSample = 8;
            F.nBlockAlign = static_cast<WORD>(C);
            break;
        case fIma:
            F.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
            F.wBitsPerSample = 4;
            F.nBlockAlign = static_cast<WORD>(4 * C + 4 * C * (R.U8() % 64) + ((Shape & 0x80) ? R.U8() % 4 : 0));
            Put16(Extra, (Shape & 0x40) ? R.U16() : 1 + 8 * ((F.nBlockAlign - 4 * C) / (4 * C)));
            break;
        case fMsAdpcm: {
            const unsigned Cm = 1 + Shape % 2;
            F.nChannels = static_cast<WORD>(Cm);
            F.wFormatTag = WAVE_FORMAT_ADPCM;
            F.wBitsPerSample = 4;
            F.nBlockAlign = static_cast<WORD>(7 * Cm + R.U8() * 2 + ((Shape & 0x80) ? R.U8() % 3 : 0));
            Put16(Extra, (Shape & 0x40) ? R.U16() : 2 + 2 * (F.nBlockAlign - 7 * Cm) / Cm);
            const unsigned Coefs = (Shape & 0x20) ? R.U8() : 7;
            Put16(Extra, Coefs);
            const std::vector<BYTE> Table = R.Bytes(4u * std::min(Coefs, 64u));
            Extra.insert(Extra.end(), Table.begin(), Table.end());
            break;
        }
        case fGsm:
            F.wFormatTag = WAVE_FORMAT_GSM610;
            F.nChannels = 1;
            F.nBlockAlign = 65;
            Put16(Extra, 320);
            break;
        case fMp3:
            F.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
            F.nChannels = static_cast<WORD>(1 + Shape % 2);
            // The codec's own layout, or ffmpeg's (a frame's samples).
            F.nBlockAlign = static_cast<WORD>((Shape >> 1) % 3 == 0 ? 1 : (Shape >> 1) % 3 == 1 ? 576 : 1152);
            F.nAvgBytesPerSec = R.U16() * 8u;
            Put16(Extra, 1);                                 // wID
            for (int I = 0; I < 4; ++I) Extra.push_back(0);  // fdwFlags
            Put16(Extra, R.U16());                           // nBlockSize
            Put16(Extra, 1);                                 // nFramesPerBlock
            Put16(Extra, 1393);                              // nCodecDelay
            break;
        default:
            break;
    }
    F.nAvgBytesPerSec = F.nAvgBytesPerSec ? F.nAvgBytesPerSec : F.nSamplesPerSec * F.nBlockAlign;
    return TFormat(F, Extra);
}

// Pushes Data through an open stream in chunks as the conversion chain does:
// block-aligned steps with the bytes kept back put in front of the next (the
// data may end inside a block), then end-of-stream steps until one yields
// nothing.
void Pump(HACMSTREAM S, const std::vector<BYTE>& Data, TReader& R) {
    const DWORD Chunk = 1 + R.U16() % 8192;
    const DWORD SrcCap = 4 * Chunk + 65536;
    DWORD DstCap = 0;
    if (StreamSize(S, SrcCap, &DstCap, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) return;
    if (DstCap > (64u << 20)) return;
    // Sometimes a destination smaller than asked for: the codec must fit it.
    const std::uint8_t Cut = R.U8();
    if (Cut >= 0xC0) DstCap = std::min<DWORD>(DstCap, 1 + Cut % 64);
    std::unique_ptr<BYTE[]> Src(new BYTE[SrcCap]);
    std::unique_ptr<BYTE[]> Dst(new BYTE[std::max<DWORD>(DstCap, 1)]);
    ACMSTREAMHEADER H{};
    H.cbStruct = sizeof H;
    H.pbSrc = Src.get();
    H.cbSrcLength = SrcCap;
    H.pbDst = Dst.get();
    H.cbDstLength = DstCap;
    if (StreamPrepareHeader(S, &H, 0) != MMSYSERR_NOERROR) return;
    Check((H.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) != 0);

    DWORD Pending = 0;
    auto Step = [&](DWORD Flags) -> DWORD {
        H.cbSrcLength = Pending;
        if (StreamConvert(S, &H, Flags) != MMSYSERR_NOERROR) return 0;
        Check((H.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE) != 0);
        Check(H.cbSrcLengthUsed <= Pending);
        Check(H.cbDstLengthUsed <= DstCap);
        std::memmove(Src.get(), Src.get() + H.cbSrcLengthUsed, Pending - H.cbSrcLengthUsed);
        Pending -= H.cbSrcLengthUsed;
        return H.cbSrcLengthUsed + H.cbDstLengthUsed;
    };
    std::size_t Pos = 0;
    // Each step takes new bytes while there is room, so this ends.
    for (unsigned Stalls = 0; Pos < Data.size() && Stalls < 64;) {
        const DWORD N = static_cast<DWORD>(std::min<std::size_t>({Chunk, Data.size() - Pos, SrcCap - Pending}));
        std::memcpy(Src.get() + Pending, Data.data() + Pos, N);
        Pending += N;
        Pos += N;
        if (Step(ACM_STREAMCONVERTF_BLOCKALIGN) == 0 && N == 0) ++Stalls;
    }
    for (int I = 0; I < 256; ++I)
        if (Step(ACM_STREAMCONVERTF_END) == 0) break;
    // Sometimes the ended stream starts again, as after a seek, with the
    // data's start, and ends once more.
    if ((R.U8() & 1) && !Data.empty()) {
        Pending = static_cast<DWORD>(std::min<std::size_t>({Chunk, Data.size(), SrcCap}));
        std::memcpy(Src.get(), Data.data(), Pending);
        Step(ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN);
        for (int I = 0; I < 256; ++I)
            if (Step(ACM_STREAMCONVERTF_END) == 0) break;
    }
    H.cbSrcLength = SrcCap;
    H.cbDstLength = DstCap;
    Check(StreamUnprepareHeader(S, &H, 0) == MMSYSERR_NOERROR);
}

void Run(WAVEFORMATEX* Src, WAVEFORMATEX* Dst, DWORD OpenFlags, const std::vector<BYTE>& Data, TReader& R) {
    if (StreamOpen(nullptr, nullptr, Src, Dst, nullptr, 0, 0, OpenFlags | ACM_STREAMOPENF_QUERY) != MMSYSERR_NOERROR)
        return;
    HACMSTREAM S = nullptr;
    if (StreamOpen(&S, nullptr, Src, Dst, nullptr, 0, 0, OpenFlags) != MMSYSERR_NOERROR) return;
    DWORD Bytes = 0;
    StreamSize(S, R.U32(), &Bytes, ACM_STREAMSIZEF_SOURCE);
    StreamSize(S, R.U32(), &Bytes, ACM_STREAMSIZEF_DESTINATION);
    Pump(S, Data, R);
    Check(StreamClose(S, 0) == MMSYSERR_NOERROR);
}

// Asks for a suggestion into a buffer of exactly Size bytes, pre-filled with
// the fields to keep; false when there is none.
bool Suggest(WAVEFORMATEX* Src, const WAVEFORMATEX& Want, DWORD Size, DWORD Flags, std::vector<BYTE>& Out) {
    Out.assign(Size, 0);
    std::memcpy(Out.data(), &Want, std::min<std::size_t>(Size, sizeof Want));
    if (FormatSuggest(nullptr, Src, reinterpret_cast<WAVEFORMATEX*>(Out.data()), Size, Flags) != MMSYSERR_NOERROR)
        return false;
    const auto* F = reinterpret_cast<const WAVEFORMATEX*>(Out.data());
    const std::size_t Used = F->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + F->cbSize;
    Check(Used <= Size);
    if ((Flags & ACM_FORMATSUGGESTF_WFORMATTAG)) Check(F->wFormatTag == Want.wFormatTag);
    if ((Flags & ACM_FORMATSUGGESTF_NCHANNELS)) Check(F->nChannels == Want.nChannels);
    if ((Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC)) Check(F->nSamplesPerSec == Want.nSamplesPerSec);
    if ((Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE)) Check(F->wBitsPerSample == Want.wBitsPerSample);
    Out.resize(Used);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > 256 * 1024) return 0;
    TReader R(Data, Size);
    const std::uint8_t Mode = R.U8();
    const auto Family = static_cast<TFamily>(Mode % fCount);
    const DWORD OpenFlags = (Mode & 0x80) ? ACM_STREAMOPENF_NONREALTIME : 0;
    const std::uint8_t Direction = R.U8() % 3;
    TFormat Coded = MakeFormat(Family, R);
    WAVEFORMATEX Want{};
    std::vector<BYTE> Pcm;
    if (Direction == 0) {
        // Decode into the suggested PCM, as the converters ask for it.
        Want.wFormatTag = WAVE_FORMAT_PCM;
        if (!Suggest(Coded.Get(), Want, sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG, Pcm)) return 0;
        const std::vector<BYTE> Stream = R.Rest();
        TReader Sizes(Stream.data(), Stream.size());
        Run(Coded.Get(), reinterpret_cast<WAVEFORMATEX*>(Pcm.data()), OpenFlags, Stream, Sizes);
    } else if (Direction == 1) {
        // Encode 16-bit PCM of the format's rate and channels into it.
        WAVEFORMATEX Src{WAVE_FORMAT_PCM,
                         Coded.Get()->nChannels,
                         Coded.Get()->nSamplesPerSec,
                         0,
                         static_cast<WORD>(2 * Coded.Get()->nChannels),
                         16,
                         0};
        Src.nAvgBytesPerSec = Src.nSamplesPerSec * Src.nBlockAlign;
        std::vector<BYTE> Suggested;
        Want.wFormatTag = Coded.Get()->wFormatTag;
        Suggest(&Src, Want, 1025, ACM_FORMATSUGGESTF_WFORMATTAG, Suggested);
        const std::vector<BYTE> Stream = R.Rest();
        TReader Sizes(Stream.data(), Stream.size());
        Run(&Src, Coded.Get(), OpenFlags, Stream, Sizes);
    } else {
        // A layout, channel and rate change of the format's PCM equivalent.
        Want.nChannels = static_cast<WORD>(1 + R.U8() % 3);
        Want.nSamplesPerSec = PickRate(R);
        Want.wBitsPerSample = static_cast<WORD>(8 * (1 + R.U8() % 4));
        const DWORD Flags = (R.U8() & 1) ? 0xE0000 : 0x60000;
        if (!Suggest(Coded.Get(), Want, sizeof(WAVEFORMATEX), Flags, Pcm)) return 0;
        const std::vector<BYTE> Stream = R.Rest();
        TReader Sizes(Stream.data(), Stream.size());
        Run(Coded.Get(), reinterpret_cast<WAVEFORMATEX*>(Pcm.data()), OpenFlags, Stream, Sizes);
    }
    return 0;
}
