// The codec manager's operations, behind the exported entry points of the
// library (Exports.cpp). Results are MMSYSERR_* / ACMERR_* codes; nothing
// here throws.
#pragma once

#include "platform/acm/MSAcm.h"

namespace acmcore {

// 2.00, build 0.
constexpr DWORD Version = 0x02000000;

DWORD GetVersion();

// Writes into Dst (cbDst bytes) a complete format that a stream can convert Src
// into and that keeps each field Flags names (ACM_FORMATSUGGESTF_WFORMATTAG,
// _NCHANNELS, _NSAMPLESPERSEC, _WBITSPERSAMPLE) as Dst holds it on entry.
// ACMERR_NOTPOSSIBLE when no driver can.
MMRESULT FormatSuggest(HACMDRIVER Driver, const WAVEFORMATEX* Src, WAVEFORMATEX* Dst, DWORD cbDst, DWORD Flags);

// Query form (ACM_STREAMOPENF_QUERY): 0 when one stream converts Src into Dst.
// Real form: opens the stream into *Stream. ACM_STREAMOPENF_NONREALTIME asks
// for high-quality rate conversion. Driver, filter and callback must be 0.
MMRESULT StreamOpen(HACMSTREAM* Stream, HACMDRIVER Driver, const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst,
                    const WAVEFILTER* Filter, DWORD_PTR Callback, DWORD_PTR Instance, DWORD Flags);
MMRESULT StreamClose(HACMSTREAM Stream, DWORD Flags);

// ACM_STREAMSIZEF_SOURCE: the destination bytes Input source bytes can yield;
// ACM_STREAMSIZEF_DESTINATION: the source bytes that fill at most Input
// destination bytes.
MMRESULT StreamSize(HACMSTREAM Stream, DWORD Input, DWORD* Output, DWORD Flags);

// Prepare marks the header ACMSTREAMHEADER_STATUSF_PREPARED and records its
// lengths and stream; unprepare wants those lengths back.
MMRESULT StreamPrepareHeader(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags);
MMRESULT StreamUnprepareHeader(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags);

// Synchronous: converts cbSrcLength bytes at pbSrc into pbDst, sets
// cbSrcLengthUsed / cbDstLengthUsed and ACMSTREAMHEADER_STATUSF_DONE.
// ACM_STREAMCONVERTF_BLOCKALIGN (or no flag): whole source blocks only.
// ACM_STREAMCONVERTF_END: partial blocks too, and the stream's held data.
// ACM_STREAMCONVERTF_START: forget held data first.
MMRESULT StreamConvert(HACMSTREAM Stream, ACMSTREAMHEADER* Header, DWORD Flags);

}  // namespace acmcore
