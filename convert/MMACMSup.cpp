#include "convert/MMACMSup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "chain/MMUtils.h"
#include "convert/MMACM.h"
#include "wave/MMPCMSup.h"

namespace {

// The plain tag an extensible record's sub-format names (its first two
// bytes over the base GUID); F's own tag otherwise.
WORD SampleTag(const WAVEFORMATEX& F) {
    if (F.wFormatTag != WAVE_FORMAT_EXTENSIBLE || F.cbSize < 22) return F.wFormatTag;
    WAVEFORMATEXTENSIBLE x;
    std::memcpy(&x, &F, sizeof x);
    GUID base = KSDATAFORMAT_SUBTYPE_PCM;
    base.Data1 = x.SubFormat.Data1;
    if (x.SubFormat.Data1 <= 0xFFFF && std::memcmp(&base, &x.SubFormat, sizeof base) == 0)
        return static_cast<WORD>(x.SubFormat.Data1);
    return F.wFormatTag;
}

// The codec manager takes non-const format pointers; it only reads them.
LPWAVEFORMATEX Mut(const WAVEFORMATEX* F) { return const_cast<LPWAVEFORMATEX>(F); }

DWORD QueryFlags(TMMConvertQuality Quality) {
    return ACM_STREAMOPENF_QUERY | (Quality == cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0);
}

// True when one stream converts Src into Dst.
bool Query(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, DWORD Flags) {
    return acmStreamOpen(nullptr, nullptr, Mut(Src), Mut(Dst), nullptr, 0, 0, Flags) == MMSYSERR_NOERROR;
}

bool Suggest(const WAVEFORMATEX* Src, TACMFormatBuffer& I, DWORD Flags) {
    return acmFormatSuggest(nullptr, Mut(Src), I.Format(), ACMFormatBufferSize, Flags) == MMSYSERR_NOERROR;
}

// CanConvertFormat with the number of stages the path already has.
bool CanConvertFrom(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality, int Stages) {
    if (!ACMUsable()) return false;
    if (!Src || !Dst) return false;
    if (!WaveFormatsDiffer(Src, Dst)) return true;
    if (Stages >= ACMMaxStages) return false;
    const DWORD flags = QueryFlags(Quality);
    if (Query(Src, Dst, flags)) return true;
    TACMFormatBuffer I;
    if (!FindIntermediateFormat(Src, Dst, Quality, I)) return false;
    if (!Query(Src, I.Format(), flags)) return false;
    if (WaveFormatsDiffer(I.Format(), Dst)) return CanConvertFrom(I.Format(), Dst, Quality, Stages + 1);
    return true;
}

// Releases what a stage holds (its buffers and, when present, its stream).
void FreeStage(TACMStage*& Stage) {
    if (!Stage) return;
    if (Stage->Stream) {
        if ((Stage->Header.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) && acmStreamUnprepareHeader) {
            Stage->Header.cbSrcLength = static_cast<DWORD>(Stage->Header.dwSrcUser);
            Stage->Header.cbDstLength = static_cast<DWORD>(Stage->Header.dwDstUser);
            acmStreamUnprepareHeader(Stage->Stream, &Stage->Header, 0);
        }
        if (acmStreamClose) acmStreamClose(Stage->Stream, 0);
        Stage->Stream = nullptr;
    }
    if (Stage->OwnsSrcBuffer) FreeAndClear(Stage->SrcBuffer);
    FreeAndClear(Stage->DstBuffer);
    FreeAndClear(Stage);
}

// Opens, sizes and prepares Stage; false on a codec-manager failure (what
// was done stays in Stage for FreeStage).
bool SetUpStage(TACMChain& Chain, TACMStage& Stage, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst,
                TMMConvertQuality Quality) {
    const DWORD open = Quality == cqHigh ? ACM_STREAMOPENF_NONREALTIME : 0;
    if (acmStreamOpen(&Stage.Stream, nullptr, Mut(Src), Mut(Dst), nullptr, 0, 0, open) != MMSYSERR_NOERROR) {
        Stage.Stream = nullptr;
        return false;
    }
    if (Chain.DstBuffer) {
        Stage.SrcSize = Chain.DstSize;
        Stage.SrcBuffer = Chain.DstBuffer;
    } else if (!Chain.SrcBuffer) {
        Stage.SrcSize = 4 * Chain.SrcSize;
        Stage.SrcBuffer = static_cast<BYTE*>(AllocZeroed(static_cast<std::size_t>(Stage.SrcSize)));
        Stage.OwnsSrcBuffer = true;
    } else {
        Stage.SrcSize = Chain.SrcSize;
        Stage.SrcBuffer = Chain.SrcBuffer;
    }
    DWORD dstSize = 0;
    if (acmStreamSize(Stage.Stream, static_cast<DWORD>(Stage.SrcSize), &dstSize, ACM_STREAMSIZEF_SOURCE) !=
        MMSYSERR_NOERROR)
        return false;
    // A stream that reports no room, or more than a buffer size can say, is unusable.
    if (dstSize == 0 || dstSize > static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())) return false;
    Stage.DstSize = static_cast<std::int32_t>(dstSize);
    Stage.DstBuffer = static_cast<BYTE*>(AllocZeroed(dstSize));

    ACMSTREAMHEADER& h = Stage.Header;
    h.cbStruct = sizeof(ACMSTREAMHEADER);
    h.fdwStatus = 0;
    h.dwUser = 0;
    h.pbSrc = Stage.SrcBuffer;
    h.cbSrcLength = static_cast<DWORD>(Stage.SrcSize);
    h.cbSrcLengthUsed = 0;
    h.dwSrcUser = static_cast<DWORD_PTR>(Stage.SrcSize);
    h.pbDst = Stage.DstBuffer;
    h.cbDstLength = dstSize;
    h.cbDstLengthUsed = 0;
    h.dwDstUser = dstSize;
    Stage.CarryCount = 0;
    if (acmStreamPrepareHeader(Stage.Stream, &h, 0) != MMSYSERR_NOERROR) {
        h.fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
        return false;
    }
    return true;
}

// Puts a stage's CarryCount parked bytes (the last ones of its buffer) in
// front of the N new bytes at its start. Needs N + CarryCount <= SrcSize.
void JoinCarry(TACMStage& S, std::int32_t N) {
    BYTE* buf = S.SrcBuffer;
    const std::int32_t c = S.CarryCount;
    if (static_cast<std::int64_t>(N) + 2 * static_cast<std::int64_t>(c) <= S.SrcSize) {
        MoveBytes(buf, buf + c, N);
        MoveBytes(buf + S.SrcSize - c, buf, c);
    } else {
        // The new bytes, moved up, would run into the parked ones: bring the
        // parked bytes down behind the new ones, then rotate them to the front.
        MoveBytes(buf + S.SrcSize - c, buf + N, c);
        std::rotate(buf, buf + N, buf + N + c);
    }
}

std::int32_t StepChain(TACMChain* Chain, std::int32_t Count, bool Flush) {
    if (!Chain || Chain->StageCount <= 0) return -1;
    std::int32_t n = Min(Max(Count, 0), Chain->SrcSize);
    Chain->Carry = false;
    if (!Flush) Chain->Absorbed = false;
    const DWORD flags = Flush ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
    for (std::int32_t k = 0; k < Chain->StageCount; ++k) {
        TACMStage& s = *Chain->Stages[k];
        ACMSTREAMHEADER& h = s.Header;
        // The new bytes and the parked ones must both fit the buffer.
        if (static_cast<std::int64_t>(n) + s.CarryCount > s.SrcSize) {
            s.CarryCount = 0;
            return -1;
        }
        if (s.CarryCount > 0) {
            JoinCarry(s, n);
            h.cbSrcLength = static_cast<DWORD>(n + s.CarryCount);
        } else {
            h.cbSrcLength = static_cast<DWORD>(n);
        }
        s.CarryCount = 0;
        // The output must stop short of the bytes the next stage has parked at
        // the end of this stage's destination buffer.
        const std::int32_t parked = k + 1 < Chain->StageCount ? Chain->Stages[k + 1]->CarryCount : 0;
        h.cbDstLength = static_cast<DWORD>(s.DstSize - parked);
        h.cbSrcLengthUsed = 0;
        h.cbDstLengthUsed = 0;
        if (acmStreamConvert(s.Stream, &h, flags) != MMSYSERR_NOERROR) return -1;
        // The conversion is synchronous: the done bit is set once the call returns.
        if (!(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE)) return -1;
        if (h.cbSrcLengthUsed > h.cbSrcLength || h.cbDstLengthUsed > h.cbDstLength) return -1;
        n = static_cast<std::int32_t>(h.cbDstLengthUsed);
        const std::int32_t kept = static_cast<std::int32_t>(h.cbSrcLength - h.cbSrcLengthUsed);
        if (kept > 0) {
            MoveBytes(s.SrcBuffer + h.cbSrcLengthUsed, s.SrcBuffer + s.SrcSize - kept, kept);
            s.CarryCount = kept;
            Chain->Carry = true;
        } else if (!Flush && n == 0 && h.cbSrcLengthUsed > 0) {
            Chain->Absorbed = true;
        }
    }
    Chain->DstLength = n;
    Chain->DstPosition = 0;
    return n;
}

}  // namespace

// ---- format helpers -------------------------------------------------------------

bool WaveFormatsDiffer(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
    if (!A || !B) return false;
    return A->wFormatTag != B->wFormatTag || A->wBitsPerSample != B->wBitsPerSample || A->nChannels != B->nChannels ||
           A->nSamplesPerSec != B->nSamplesPerSec;
}

bool SameSampleBytes(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
    if (!A || !B || A->nChannels == 0 || A->nChannels != B->nChannels || A->nSamplesPerSec != B->nSamplesPerSec ||
        A->nBlockAlign != B->nBlockAlign || A->nBlockAlign % A->nChannels != 0)
        return false;
    const WORD tag = SampleTag(*A);
    if (tag != SampleTag(*B) || (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)) return false;
    // Integer samples fill their containers from the top, float ones whole.
    const unsigned bits = A->nBlockAlign / A->nChannels * 8u;
    const auto fits = [&](const WAVEFORMATEX& F) {
        return tag == WAVE_FORMAT_PCM ? F.wBitsPerSample >= 1 && F.wBitsPerSample <= bits : F.wBitsPerSample == bits;
    };
    return fits(*A) && fits(*B);
}

void SuggestPCMFormat(const WAVEFORMATEX* Src, WAVEFORMATEX& T) {
    if (Src && Src->wFormatTag == WAVE_FORMAT_PCM) {
        std::memcpy(&T, Src, sizeof(WAVEFORMATEX));
        // Samples of 12 or 20 bits become the whole bytes that hold them.
        if (Src->wBitsPerSample % 8 != 0 && Src->wBitsPerSample < 32)
            SetPcmFormat(T, (Src->wBitsPerSample + 7) / 8 * 8, Src->nChannels,
                         static_cast<std::int32_t>(Src->nSamplesPerSec));
        return;
    }
    T = WAVEFORMATEX{};
    if (!Src || !ACMUsable()) return;
    WAVEFORMATEX L{};
    L.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, Mut(Src), &L, sizeof(L), ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) return;
    if (Query(Src, &L, ACM_STREAMOPENF_QUERY)) T = L;
}

bool FindIntermediateFormat(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality,
                            TACMFormatBuffer& I) {
    std::memset(I.Bytes, 0, sizeof(I.Bytes));
    if (!Src || !Dst || !ACMUsable()) return false;
    WAVEFORMATEX* f = I.Format();
    if (Src->wFormatTag != WAVE_FORMAT_PCM) {
        // A compressed source is decoded to PCM first, at the destination's
        // layout when its codec offers that.
        f->wFormatTag = WAVE_FORMAT_PCM;
        f->nChannels = Dst->nChannels;
        f->nSamplesPerSec = Dst->nSamplesPerSec;
        if (Suggest(Src, I,
                    ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC))
            return true;
        return Suggest(Src, I, ACM_FORMATSUGGESTF_WFORMATTAG);
    }
    // A PCM source that already has the destination's channels and rate and
    // still cannot be converted directly has no path.
    if (Dst->nChannels == Src->nChannels && Dst->nSamplesPerSec == Src->nSamplesPerSec) return false;
    f->nChannels = Dst->nChannels;
    f->nSamplesPerSec = Dst->nSamplesPerSec;
    if (!Suggest(Src, I, ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC)) return false;
    if (Query(f, Dst, QueryFlags(Quality))) return true;
    f->wBitsPerSample = f->wBitsPerSample == 16 ? 8 : 16;
    return Suggest(
        Src, I, ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE);
}

bool CanConvertFormat(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality) {
    return CanConvertFrom(Src, Dst, Quality, 0);
}

std::string FormatDescription(const WAVEFORMATEX& F) {
    const WORD tag = SampleTag(F);
    WORD bits = F.wBitsPerSample;
    if (F.wFormatTag == WAVE_FORMAT_EXTENSIBLE && F.cbSize >= 22) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, &F, sizeof x);
        if (x.wValidBitsPerSample != 0 && x.wValidBitsPerSample < bits) bits = x.wValidBitsPerSample;
    }
    std::string sample;
    switch (tag) {
        case WAVE_FORMAT_PCM:
            sample = (bits <= 8 ? "u" : "s") + std::to_string(bits);
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            sample = bits == 64 ? "double" : "float";
            break;
        case WAVE_FORMAT_ALAW:
            sample = "A-law";
            break;
        case WAVE_FORMAT_MULAW:
            sample = "mu-law";
            break;
        case WAVE_FORMAT_ADPCM:
            sample = "MS ADPCM";
            break;
        case WAVE_FORMAT_IMA_ADPCM:
            sample = "IMA ADPCM";
            break;
        case WAVE_FORMAT_GSM610:
            sample = "GSM 6.10";
            break;
        case WAVE_FORMAT_MPEGLAYER3:
            sample = "MPEG Layer-3";
            break;
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "format 0x%04X", tag);
            sample = text;
        }
    }
    const std::string channels = F.nChannels == 1   ? "mono"
                                 : F.nChannels == 2 ? "stereo"
                                                    : std::to_string(F.nChannels) + " channels";
    return std::to_string(F.nSamplesPerSec) + " Hz " + sample + " " + channels;
}

// ---- conversion chain ---------------------------------------------------------

TACMChain* OpenACMChain(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, BYTE* Buffer, std::int32_t ChunkSize,
                        TMMConvertQuality Quality) {
    if (!ACMUsable() || !Src || !Dst) return nullptr;
    const std::int32_t block = Src->nBlockAlign;
    if (block <= 0 || ChunkSize <= 0) return nullptr;
    std::int32_t size = (ChunkSize / block) * block;
    if (size == 0) {
        // A block larger than the chunk: one block per step. A caller's buffer
        // is only known to hold the chunk, so it cannot take that.
        if (Buffer) return nullptr;
        size = block;
    }
    // Leaves room for the four-fold first buffer.
    if (size > std::numeric_limits<std::int32_t>::max() / 4) return nullptr;

    auto* chain = static_cast<TACMChain*>(AllocZeroed(sizeof(TACMChain)));
    chain->SrcBuffer = Buffer;
    chain->SrcSize = size;
    try {
        if (BuildACMChain(*chain, Src, Dst, Quality)) {
            if (chain->StageCount > 0) chain->SrcBuffer = chain->Stages[0]->SrcBuffer;
            return chain;
        }
    } catch (...) {
        CloseACMChain(chain);
        throw;
    }
    CloseACMChain(chain);
    return nullptr;
}

bool BuildACMChain(TACMChain& Chain, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality) {
    if (!ACMUsable() || !Src) return false;
    if (!WaveFormatsDiffer(Src, Dst)) return false;
    if (Chain.StageCount >= ACMMaxStages) return false;
    const DWORD flags = QueryFlags(Quality);
    if (Query(Src, Dst, flags)) return AddACMStage(Chain, Src, Dst, Quality);
    TACMFormatBuffer I;
    if (!FindIntermediateFormat(Src, Dst, Quality, I)) return false;
    if (!Query(Src, I.Format(), flags)) return false;
    if (!AddACMStage(Chain, Src, I.Format(), Quality)) return false;
    if (WaveFormatsDiffer(I.Format(), Dst)) return BuildACMChain(Chain, I.Format(), Dst, Quality);
    return true;
}

bool AddACMStage(TACMChain& Chain, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality) {
    if (!Src || !Dst || Chain.StageCount >= ACMMaxStages || !ACMUsable()) return false;
    auto* stage = static_cast<TACMStage*>(AllocZeroed(sizeof(TACMStage)));
    bool ok = false;
    try {
        ok = SetUpStage(Chain, *stage, Src, Dst, Quality);
    } catch (...) {
        FreeStage(stage);
        throw;
    }
    if (!ok) {
        FreeStage(stage);
        return false;
    }
    // A source buffer the stage allocated belongs to the chain from now on,
    // so that a later failing stage cannot leave it behind.
    if (stage->OwnsSrcBuffer) {
        Chain.SrcBuffer = stage->SrcBuffer;
        Chain.OwnsSrcBuffer = true;
        stage->OwnsSrcBuffer = false;
    }
    Chain.DstBuffer = stage->DstBuffer;
    Chain.DstSize = stage->DstSize;
    Chain.Stages[Chain.StageCount++] = stage;
    return true;
}

std::int32_t ConvertACMChain(TACMChain* Chain, std::int32_t Count) { return StepChain(Chain, Count, false); }

std::int32_t FlushACMChain(TACMChain* Chain, std::int32_t Count) { return StepChain(Chain, Count, true); }

bool RestartACMChain(TACMChain* Chain) {
    if (!Chain) return false;
    bool ok = true;
    for (std::int32_t k = 0; k < Chain->StageCount; ++k) {
        TACMStage& s = *Chain->Stages[k];
        s.CarryCount = 0;
        ACMSTREAMHEADER& h = s.Header;
        h.cbSrcLength = 0;
        h.cbDstLength = static_cast<DWORD>(s.DstSize);
        h.cbSrcLengthUsed = 0;
        h.cbDstLengthUsed = 0;
        if (acmStreamConvert(s.Stream, &h, ACM_STREAMCONVERTF_START) != MMSYSERR_NOERROR) ok = false;
    }
    Chain->DstLength = 0;
    Chain->DstPosition = 0;
    Chain->Carry = false;
    Chain->Absorbed = false;
    return ok;
}

void CloseACMChain(TACMChain*& Chain) {
    if (!Chain) return;
    for (std::int32_t k = Chain->StageCount - 1; k >= 0; --k) FreeStage(Chain->Stages[k]);
    Chain->StageCount = 0;
    if (Chain->OwnsSrcBuffer) FreeAndClear(Chain->SrcBuffer);
    FreeAndClear(Chain);
}
