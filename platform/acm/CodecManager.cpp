/*
 * Implements suggestion, opening, sizing and conversion on top of the driver table. A stream is a
 * heap object that owns one codec, and its address serves as the handle. Buffers reach the codec
 * through a header that must first be prepared by the same stream; the header's reserved words
 * keep its prepared lengths and its owner, and later calls check them. The order is open, prepare,
 * convert as often as needed, unprepare, close.
 */
#include "platform/acm/CodecManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/acm/AcmDriver.h"

namespace acmcore {
namespace {

// An open stream; HACMSTREAM points to one.
struct TStream {
    static constexpr DWORD Alive = 0x6D736361;  // 'acsm'
    DWORD Magic = Alive;
    std::unique_ptr<TAcmCodec> Codec;
};

// A null handle or a wrong marker word gives null, which the callers turn into
// MMSYSERR_INVALHANDLE.
TStream* StreamOf(HACMSTREAM H) {
    auto* S = reinterpret_cast<TStream*>(H);
    return S && S->Magic == TStream::Alive ? S : nullptr;
}

// The header's driver-reserved words: [0] prepared cbSrcLength, [1] prepared
// cbDstLength, [2..] the stream that prepared it.
constexpr std::size_t OwnerSlot = 2;
// The two lengths take 8 bytes and the pointer follows them, so a 64-bit build needs 16 bytes
// here.
static_assert(sizeof(ACMSTREAMHEADER::dwReservedDriver) >= OwnerSlot * sizeof(DWORD) + sizeof(void*));

// Copied bytewise because the pointer can span two DWORD slots, which need not be aligned for a
// pointer.
void SetOwner(ACMSTREAMHEADER& H, const TStream* S) { std::memcpy(&H.dwReservedDriver[OwnerSlot], &S, sizeof S); }

// Only meaningful once the PREPARED flag is set; the callers test that first.
bool OwnedBy(const ACMSTREAMHEADER& H, const TStream* S) {
    const TStream* Owner;
    std::memcpy(&Owner, &H.dwReservedDriver[OwnerSlot], sizeof Owner);
    return Owner == S;
}

// The first driver in table order that accepts the pair wins; null when none does.
const TAcmDriver* DriverFor(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) {
    for (const TAcmDriver* const* D = AcmDrivers(); *D; ++D)
        if ((*D)->CanConvert(Src, Dst)) return *D;
    return nullptr;
}

constexpr DWORD SuggestFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                               ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

bool KeepsNamedFields(const WAVEFORMATEX& P, const WAVEFORMATEX& Want, DWORD Flags) {
    if ((Flags & ACM_FORMATSUGGESTF_WFORMATTAG) && P.wFormatTag != Want.wFormatTag) return false;
    if ((Flags & ACM_FORMATSUGGESTF_NCHANNELS) && P.nChannels != Want.nChannels) return false;
    if ((Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && P.nSamplesPerSec != Want.nSamplesPerSec) return false;
    if ((Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && P.wBitsPerSample != Want.wBitsPerSample) return false;
    return true;
}

bool ValidHeader(const ACMSTREAMHEADER* H) { return H && H->cbStruct >= sizeof(ACMSTREAMHEADER); }

}  // namespace

DWORD GetVersion() { return Version; }

MMRESULT FormatSuggest(HACMDRIVER Driver, const WAVEFORMATEX* Src, WAVEFORMATEX* Dst, DWORD cbDst, DWORD Flags) {
    if (Driver) return MMSYSERR_INVALHANDLE;
    if (Flags & ~SuggestFlags) return MMSYSERR_INVALFLAG;
    if (!Src || !Dst || cbDst < sizeof(PCMWAVEFORMAT)) return MMSYSERR_INVALPARAM;
    WAVEFORMATEX Want{};
    // The wishes are copied out before Dst is overwritten. A 16-byte PCMWAVEFORMAT has no cbSize,
    // which then stays 0 in Want.
    std::memcpy(&Want, Dst, std::min<DWORD>(cbDst, sizeof Want));
    // Room for the largest record a driver proposes.
    alignas(WAVEFORMATEX) BYTE Scratch[256];
    const DWORD Size = std::min<DWORD>(cbDst, sizeof Scratch);
    for (const TAcmDriver* const* D = AcmDrivers(); *D; ++D) {
        // Cleared for each driver so that nothing from a rejected proposal shows up in the next
        // one.
        std::memset(Scratch, 0, sizeof Scratch);
        auto* P = reinterpret_cast<WAVEFORMATEX*>(Scratch);
        if (!(*D)->Suggest(*Src, Want, Flags, P, Size)) continue;
        // The proposal must keep the named fields and be reachable in one step, though the driver
        // that converts need not be the one that proposed it.
        if (!KeepsNamedFields(*P, Want, Flags) || !DriverFor(*Src, *P)) continue;
        // PCM may be cut to the caller's 16 bytes, losing just cbSize. Other formats need their
        // extra bytes: with cbSize 32 the record is 50 bytes, so a 40-byte Dst skips it and the
        // next driver is asked.
        const DWORD Bytes = P->wFormatTag == WAVE_FORMAT_PCM ? std::min<DWORD>(cbDst, sizeof(WAVEFORMATEX))
                                                             : sizeof(WAVEFORMATEX) + P->cbSize;
        if (Bytes > Size) continue;
        std::memcpy(Dst, Scratch, Bytes);
        return MMSYSERR_NOERROR;
    }
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT StreamOpen(HACMSTREAM* Stream, HACMDRIVER Driver, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst,
                    const WAVEFILTER* Filter, DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags) {
    (void)Instance;
    // Cleared before any check, so a failed open or a query leaves a null handle.
    if (Stream) *Stream = nullptr;
    if (Flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    if (Driver) return MMSYSERR_INVALHANDLE;
    if (!Src || !Dst) return MMSYSERR_INVALPARAM;
    if (!(Flags & ACM_STREAMOPENF_QUERY) && !Stream) return MMSYSERR_INVALPARAM;
    if (Filter || Callback || (Flags & ACM_STREAMOPENF_ASYNC)) return MMSYSERR_NOTSUPPORTED;
    const TAcmDriver* D = DriverFor(*Src, *Dst);
    if (!D) return ACMERR_NOTPOSSIBLE;
    // A query ends here, before anything is allocated, which is why it may pass a null Stream.
    if (Flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
    std::unique_ptr<TStream> S(new (std::nothrow) TStream);
    if (!S) return MMSYSERR_NOMEM;
    S->Codec = D->Open(*Src, *Dst, (Flags & ACM_STREAMOPENF_NONREALTIME) != 0);
    // The unique_ptr frees the stream on this path. On success, release hands ownership to the
    // handle, and StreamClose deletes it.
    if (!S->Codec) return MMSYSERR_NOMEM;
    *Stream = reinterpret_cast<HACMSTREAM>(S.release());
    return MMSYSERR_NOERROR;
}

MMRESULT StreamClose(HACMSTREAM Stream, DWORD Flags) {
    TStream* S = StreamOf(Stream);
    if (!S) return MMSYSERR_INVALHANDLE;
    if (Flags) return MMSYSERR_INVALFLAG;
    S->Magic = 0;
    delete S;
    return MMSYSERR_NOERROR;
}

MMRESULT StreamSize(HACMSTREAM Stream, DWORD Input, DWORD* Output, DWORD Flags) {
    TStream* S = StreamOf(Stream);
    if (!S) return MMSYSERR_INVALHANDLE;
    if (!Output) return MMSYSERR_INVALPARAM;
    if (Flags & ~ACM_STREAMSIZEF_QUERYMASK) return MMSYSERR_INVALFLAG;
    DWORD Bytes;
    switch (Flags & ACM_STREAMSIZEF_QUERYMASK) {
        case ACM_STREAMSIZEF_SOURCE:
            Bytes = S->Codec->DstBytesFor(Input);
            break;
        case ACM_STREAMSIZEF_DESTINATION:
            Bytes = S->Codec->SrcBytesFor(Input);
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    // Zero for a non-zero input means that the result exceeds 32 bits or that the destination
    // cannot hold even one block. Output stays untouched then; an input of 0 succeeds with 0.
    if (Bytes == 0 && Input > 0) return ACMERR_NOTPOSSIBLE;
    *Output = Bytes;
    return MMSYSERR_NOERROR;
}

MMRESULT StreamPrepareHeader(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags) {
    TStream* S = StreamOf(Stream);
    if (!S) return MMSYSERR_INVALHANDLE;
    if (Flags) return MMSYSERR_INVALFLAG;
    if (!ValidHeader(Header)) return MMSYSERR_INVALPARAM;
    // Preparing again on the same stream succeeds and keeps the lengths first recorded; a header
    // held by another stream is refused.
    if (Header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
        return OwnedBy(*Header, S) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    if ((!Header->pbSrc && Header->cbSrcLength) || (!Header->pbDst && Header->cbDstLength)) return MMSYSERR_INVALPARAM;
    // These lengths are the upper limits for StreamConvert and must be back in place for
    // StreamUnprepareHeader.
    Header->dwReservedDriver[0] = Header->cbSrcLength;
    Header->dwReservedDriver[1] = Header->cbDstLength;
    SetOwner(*Header, S);
    // Assigned rather than or-ed in, so stale bits such as DONE are dropped.
    Header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT StreamUnprepareHeader(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags) {
    TStream* S = StreamOf(Stream);
    if (!S) return MMSYSERR_INVALHANDLE;
    if (Flags) return MMSYSERR_INVALFLAG;
    if (!ValidHeader(Header)) return MMSYSERR_INVALPARAM;
    if (!(Header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (!OwnedBy(*Header, S)) return MMSYSERR_INVALHANDLE;
    // A caller that prepared 4096 source bytes and lowered cbSrcLength to 1000 for the last
    // convert must set it back to 4096 first.
    if (Header->cbSrcLength != Header->dwReservedDriver[0] || Header->cbDstLength != Header->dwReservedDriver[1])
        return MMSYSERR_INVALPARAM;
    Header->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    std::memset(Header->dwReservedDriver, 0, sizeof Header->dwReservedDriver);
    return MMSYSERR_NOERROR;
}

MMRESULT StreamConvert(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags) {
    TStream* S = StreamOf(Stream);
    if (!S) return MMSYSERR_INVALHANDLE;
    if (Flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!ValidHeader(Header)) return MMSYSERR_INVALPARAM;
    if (!(Header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    if (!OwnedBy(*Header, S)) return MMSYSERR_INVALHANDLE;
    if (Header->fdwStatus & ACMSTREAMHEADER_STATUSF_INQUEUE) return ACMERR_BUSY;
    // Shorter lengths than the prepared ones are allowed, longer ones are not.
    if (Header->cbSrcLength > Header->dwReservedDriver[0] || Header->cbDstLength > Header->dwReservedDriver[1])
        return MMSYSERR_INVALPARAM;
    Header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    // The reset comes before the conversion, so START combined with END converts this buffer as a
    // complete stream of its own.
    if (Flags & ACM_STREAMCONVERTF_START) S->Codec->Reset();
    DWORD Used = 0;
    DWORD Written = 0;
    // Of the flags only END reaches the codec; BLOCKALIGN changes nothing, as whole blocks are the
    // default.
    const MMRESULT R = S->Codec->Convert(Header->pbSrc, Header->cbSrcLength, Used, Header->pbDst, Header->cbDstLength,
                                         Written, (Flags & ACM_STREAMCONVERTF_END) != 0);
    Header->cbSrcLengthUsed = Used;
    Header->cbDstLengthUsed = Written;
    // Set even when the codec reports an error, so callers must look at the result and not at DONE
    // alone.
    Header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return R;
}

}  // namespace acmcore
