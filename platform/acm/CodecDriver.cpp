/*
 * Base for codecs that convert between one coded format and 16-bit PCM at unchanged rate and
 * channel count. The driver half matches format records by tag, picks the direction from whether
 * the source is coded, and leaves the format details to its subclass's hooks. The codec half cuts
 * a stream into fixed InBlock to OutBlock steps; the decoder and encoder classes supply the loop
 * over whole blocks and the handling of a short last one.
 */
#include "platform/acm/CodecDriver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/acm/LinearFormat.h"

bool IsPcm16(const WAVEFORMATEX& F) {
    return F.wFormatTag == WAVE_FORMAT_PCM && F.wBitsPerSample == 16 && ValidRateAndChannels(F) &&
           F.nBlockAlign == 2u * F.nChannels;
}

WAVEFORMATEX Pcm16Like(const WAVEFORMATEX& F) {
    return LinearFormatRecord({TSampleType::Int, 2, F.nChannels, F.nSamplesPerSec});
}

const BYTE* ExtraBytes(const WAVEFORMATEX& F, std::size_t Bytes) {
    return F.cbSize >= Bytes ? reinterpret_cast<const BYTE*>(&F) + sizeof(WAVEFORMATEX) : nullptr;
}

// An extensible record counts as its inner tag only if the rest of its SubFormat equals the PCM
// GUID's: Data1 of 6 with that tail gives 6, any other tail leaves the outer tag.
WORD CodedTag(const WAVEFORMATEX& F) {
    WAVEFORMATEXTENSIBLE X;
    if (!ReadExtensible(F, X)) return F.wFormatTag;
    GUID Base = KSDATAFORMAT_SUBTYPE_PCM;
    Base.Data1 = X.SubFormat.Data1;
    if (X.SubFormat.Data1 > 0xFFFF || !SameGuid(X.SubFormat, Base)) return F.wFormatTag;
    return static_cast<WORD>(X.SubFormat.Data1);
}

// 0 means that the record has no such field, or that it holds zero.
unsigned ClaimedSamplesPerBlock(const WAVEFORMATEX& F) {
    const BYTE* X = ExtraBytes(F, 2);
    return X ? static_cast<unsigned>(X[0] | (X[1] << 8)) : 0;
}

bool TCodecDriver::Suggest(const WAVEFORMATEX& Src, const WAVEFORMATEX& Want, DWORD Flags, WAVEFORMATEX* Out,
                           DWORD Size) const {
    if (CodedTag(Src) == Tag()) {
        if (!Decodes(Src) || Size < sizeof(PCMWAVEFORMAT)) return false;
        *Out = Pcm16Like(Src);
        return true;
    }
    if ((Flags & ACM_FORMATSUGGESTF_WFORMATTAG) && Want.wFormatTag == Tag() && IsPcm16(Src))
        return EncodedFormat(Src, Out, Size);
    return false;
}

bool TCodecDriver::CanConvert(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) const {
    if (Src.nChannels != Dst.nChannels || Src.nSamplesPerSec != Dst.nSamplesPerSec) return false;
    if (CodedTag(Src) == Tag()) return IsPcm16(Dst) && Decodes(Src);
    if (Dst.wFormatTag == Tag()) return IsPcm16(Src) && Encodes(Dst);
    return false;
}

// Relies on CanConvert having accepted the pair: a source that isn't coded is taken to be PCM for
// the encoder.
std::unique_ptr<TAcmCodec> TCodecDriver::Open(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool) const {
    if (CodedTag(Src) == Tag()) return OpenDecoder(Src);
    return OpenEncoder(Dst);
}

// Rounds up, as a partial block may yield a full one: with InBlock 65 and OutBlock 640, 66 bytes
// give 1280.
DWORD TBlockCodec::DstBytesFor(DWORD SrcBytes) const {
    const std::uint64_t Bytes = (static_cast<std::uint64_t>(SrcBytes) + InBlock - 1) / InBlock * OutBlock;
    return Bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(Bytes);
}

DWORD TBlockCodec::SrcBytesFor(DWORD DstBytes) const {
    const std::uint64_t Bytes = static_cast<std::uint64_t>(DstBytes / OutBlock) * InBlock;
    return Bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(Bytes);
}

MMRESULT TBlockCodec::Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength,
                              DWORD& DstUsed, bool End) {
    const std::size_t Whole = SrcLength / InBlock;
    const std::size_t Count = std::min<std::size_t>(Whole, DstLength / OutBlock);
    if (Count) ConvertBlocks(Src, Count, Dst);
    SrcUsed = static_cast<DWORD>(Count * InBlock);
    DstUsed = static_cast<DWORD>(Count * OutBlock);
    const DWORD Rest = SrcLength - SrcUsed;
    // Count == Whole keeps Rest below InBlock, which the encoder's Pad depends on. Without room
    // for a full OutBlock the tail stays unused for a later call.
    if (End && Count == Whole && Rest > 0 && DstLength - DstUsed >= OutBlock) {
        DstUsed += ConvertPartial(Src + SrcUsed, Rest, Dst + DstUsed);
        SrcUsed = SrcLength;
    }
    return MMSYSERR_NOERROR;
}

void TBlockDecoder::ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) {
    for (std::size_t B = 0; B < Count; ++B) DecodeBlock(In + B * InBlock, InBlock, Out + B * OutBlock);
}

// DecodeBlock's result is scaled as samples per channel: 100 in stereo make 400 bytes.
DWORD TBlockDecoder::ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) {
    return DecodeBlock(In, Bytes, Out) * Channels * 2;
}

bool TBlockEncoder::Allocate() {
    Pad.reset(new (std::nothrow) BYTE[InBlock]);
    return Pad != nullptr;
}

void TBlockEncoder::ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) {
    for (std::size_t B = 0; B < Count; ++B) EncodeBlock(In + B * InBlock, Out + B * OutBlock);
}

// Needs a successful Allocate first. Zeros, silence in 16-bit PCM, fill the block, so even a short
// tail produces a full OutBlock.
DWORD TBlockEncoder::ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) {
    std::memcpy(Pad.get(), In, Bytes);
    std::memset(Pad.get() + Bytes, 0, InBlock - Bytes);
    EncodeBlock(Pad.get(), Out);
    return OutBlock;
}
