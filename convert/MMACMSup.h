// Format logic of the converters and the staged codec-manager conversion chain.
//
// Format helpers: a comparison that decides whether a conversion is needed,
// the PCM form of any format, and the search for a conversion path through
// PCM intermediate formats. None of them raises; with the codec manager
// unusable (convert/MMACM, ACMUsable) they answer "no".
//
// Conversion chain: one codec-manager stream per step of the path the search
// finds, all buffers allocated once by OpenACMChain. A step runs the caller's
// new source bytes through every stage; each stage writes straight into the
// next stage's source buffer. Bytes a stage cannot convert yet (an incomplete
// block) are parked at the very end of that stage's source buffer and put in
// front of the next step's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/acm/MSAcm.h"
#include "platform/mmsys/MMSystem.h"

enum TMMConvertQuality : std::uint8_t { cqHigh = 0, cqLow = 1 };

// ---- format helpers -------------------------------------------------------------

// Size of the scratch record an intermediate format is suggested into.
constexpr std::size_t ACMFormatBufferSize = 1025;

// A scratch format record with room for any extra bytes a codec suggests.
struct TACMFormatBuffer {
    alignas(WAVEFORMATEX) BYTE Bytes[ACMFormatBufferSize];
    WAVEFORMATEX* Format() { return reinterpret_cast<WAVEFORMATEX*>(Bytes); }
    const WAVEFORMATEX* Format() const { return reinterpret_cast<const WAVEFORMATEX*>(Bytes); }
};

// The most stages a conversion path may have. Every intermediate format is
// asked for with the destination's channels and rate, so real paths need at
// most three or four; the bound stops the search against a codec manager
// whose suggestions never converge.
constexpr int ACMMaxStages = 6;

// False when either is null; otherwise true exactly when the format tag, bits
// per sample, channel count or sample rate differ.
bool WaveFormatsDiffer(const WAVEFORMATEX* A, const WAVEFORMATEX* B);

// True when A and B are uncompressed layouts (PCM, IEEE float or extensible)
// with the same samples in the same bytes: only the tag differs, and
// converting one into the other is a copy.
bool SameSampleBytes(const WAVEFORMATEX* A, const WAVEFORMATEX* B);

// T := the PCM format Src decodes to: Src's own 18 bytes when it is PCM
// (no codec-manager call), else the PCM format the codec manager suggests
// with only the tag fixed and accepts in one stream, else all zero. A null Src
// gives all zero.
void SuggestPCMFormat(const WAVEFORMATEX* Src, WAVEFORMATEX& T);

// The first step of a path the codec manager cannot take directly: a
// compressed Src decodes to PCM (at Dst's channels and rate when offered),
// a PCM Src changes to Dst's channels and rate. True when I holds the step's
// format.
bool FindIntermediateFormat(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality,
                            TACMFormatBuffer& I);

// True when Src can be turned into Dst in at most ACMMaxStages streams (true
// without any stream when they do not differ). False when either is null or
// the codec manager is unusable.
bool CanConvertFormat(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality);

// Rate, sample format and channels in words, as "48000 Hz float stereo",
// "8000 Hz mu-law mono", "96000 Hz s24 6 channels".
std::string FormatDescription(const WAVEFORMATEX& F);

// ---- conversion chain ---------------------------------------------------------

struct TACMStage {
    BYTE* SrcBuffer;          // first stage: the chain's SrcBuffer; later: the previous stage's DstBuffer
    BYTE* DstBuffer;          // owned
    std::int32_t SrcSize;     // size of SrcBuffer
    std::int32_t DstSize;     // size of DstBuffer (the stream's output for SrcSize input bytes)
    std::int32_t CarryCount;  // kept-back source bytes, parked in the last CarryCount bytes of SrcBuffer
    HACMSTREAM Stream;
    ACMSTREAMHEADER Header;  // prepared once; dwSrcUser/dwDstUser keep the prepared lengths
    bool OwnsSrcBuffer;      // this stage allocated SrcBuffer (only until the chain takes it over)
};

struct TACMChain {
    BYTE* SrcBuffer;           // the caller puts new source bytes at its start
    BYTE* DstBuffer;           // the last stage's output of the latest step, from its start
    std::int32_t SrcSize;      // the most new source bytes one step takes: whole source blocks
    std::int32_t DstSize;      // size of DstBuffer
    std::int32_t DstLength;    // converted bytes in DstBuffer after the latest step
    std::int32_t DstPosition;  // converted bytes the caller has taken; each step sets it to 0
    bool Carry;                // after the latest step some stage keeps bytes back
    bool Absorbed;             // in the latest convert step some stage took bytes, kept none, produced none
    bool OwnsSrcBuffer;        // the chain frees SrcBuffer at close
    std::int32_t StageCount;
    TACMStage* Stages[ACMMaxStages];  // first reads SrcBuffer, last writes DstBuffer
};

// A new chain converting Src into Dst, or null when the codec manager is
// unusable, a format is null or has nBlockAlign 0, the formats do not differ,
// no path exists, or a stream open, size query or header preparation fails.
// Buffer, when given, is the first stage's source buffer (ChunkSize rounded
// down to whole source blocks, at least one block) and is never freed here;
// without it the chain allocates four times that. Raises EOutOfMemory when
// memory runs out.
TACMChain* OpenACMChain(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, BYTE* Buffer, std::int32_t ChunkSize,
                        TMMConvertQuality Quality);

// Adds the stages of the path from Src to Dst to Chain (used by OpenACMChain).
bool BuildACMChain(TACMChain& Chain, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality);
// Opens, sizes and prepares one stage from Src to Dst and appends it.
bool AddACMStage(TACMChain& Chain, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, TMMConvertQuality Quality);

// One block-aligned step over the Count (at most SrcSize) new bytes the caller
// put at the start of Chain->SrcBuffer. Answers the converted bytes now in
// DstBuffer (DstLength; DstPosition := 0), or -1 when Chain is null or a stage
// fails. A stage fails when the codec manager does, and also when its kept-back
// and new bytes would not fit its source buffer or the codec reports more than
// it was given: the step then stops without touching memory outside the buffers,
// and the failing stage drops the bytes it had kept back.
std::int32_t ConvertACMChain(TACMChain* Chain, std::int32_t Count);
// The same with the end-of-stream flag: converts what the stages keep back
// (and Count new bytes); leaves Absorbed as it was.
std::int32_t FlushACMChain(TACMChain* Chain, std::int32_t Count);

// Starts every stage's stream afresh, as at open, for a new stream of data:
// bytes kept back are dropped and each codec forgets what it holds
// (ACM_STREAMCONVERTF_START on a step of no bytes). False when Chain is null
// or a stage fails.
bool RestartACMChain(TACMChain* Chain);

// Unprepares and closes every stream and frees every buffer; Chain is null
// afterwards. Nothing for null.
void CloseACMChain(TACMChain*& Chain);

// Owns a chain; closes it when released.
struct TACMChainCloser {
    void operator()(TACMChain* Chain) const { CloseACMChain(Chain); }
};
using TACMChainHolder = std::unique_ptr<TACMChain, TACMChainCloser>;
