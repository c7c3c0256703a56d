// Records, constants and entry-point types of the codec manager, the shared
// library loaded at run time by the binding (convert/MMACM). Header only: the
// binding and the library both include it; no prototypes are declared here, so
// that the binding may hold procedure variables named like the operations.
#pragma once

#include <cstdint>

#include "platform/mmsys/MMSystem.h"

// ---- handles -----------------------------------------------------------------

struct HACMOBJ__;
struct HACMDRIVERID__;
struct HACMDRIVER__;
struct HACMSTREAM__;
using HACMOBJ = HACMOBJ__*;
using HACMDRIVERID = HACMDRIVERID__*;
using HACMDRIVER = HACMDRIVER__*;
using HACMSTREAM = HACMSTREAM__*;
using LPHACMDRIVERID = HACMDRIVERID*;
using LPHACMDRIVER = HACMDRIVER*;
using LPHACMSTREAM = HACMSTREAM*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPDWORD = DWORD*;

// The library's file name; the binding loads it by this name.
inline constexpr const char* ACMLibraryName = "libbriskoacm.so";

// ---- stream header --------------------------------------------------------------

// 84 bytes. The driver-reserved tail fills the record up to 84 bytes whatever
// the pointer size (10 DWORDs with 4-byte pointers, 5 with 8-byte ones).
//   cbStruct        size of this record (at least 84)
//   fdwStatus       ACMSTREAMHEADER_STATUSF_* bits
//   dwUser          caller's
//   pbSrc           source bytes; cbSrcLength of them to convert
//   cbSrcLengthUsed source bytes the conversion took (from pbSrc)
//   dwSrcUser       caller's
//   pbDst           destination buffer of cbDstLength bytes
//   cbDstLengthUsed destination bytes written (from pbDst)
//   dwDstUser       caller's
//   dwReservedDriver the prepared lengths and the owning stream
#pragma pack(push, 4)
struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    BYTE* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    BYTE* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[(84 - 6 * sizeof(DWORD) - 5 * sizeof(void*)) / sizeof(DWORD)];
};
#pragma pack(pop)
static_assert(sizeof(ACMSTREAMHEADER) == 84);
using LPACMSTREAMHEADER = ACMSTREAMHEADER*;

constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// ---- flags -------------------------------------------------------------------------

constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMSIZEF_QUERYMASK = 0x0000000F;

constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;

// ---- records of the operations that answer "not supported" ----------------------------

struct ACMDRIVERDETAILSA;
struct ACMFORMATTAGDETAILSA;
struct ACMFORMATDETAILSA;
struct ACMFORMATCHOOSEA;
struct ACMFILTERTAGDETAILSA;
struct ACMFILTERDETAILSA;
struct ACMFILTERCHOOSEA;
struct WAVEFILTER;

using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);
using ACMFORMATTAGENUMCBA = BOOL (*)(HACMDRIVERID hadid, ACMFORMATTAGDETAILSA* paftd, DWORD_PTR dwInstance,
                                     DWORD fdwSupport);
using ACMFORMATENUMCBA = BOOL (*)(HACMDRIVERID hadid, ACMFORMATDETAILSA* pafd, DWORD_PTR dwInstance, DWORD fdwSupport);
using ACMFILTERTAGENUMCBA = BOOL (*)(HACMDRIVERID hadid, ACMFILTERTAGDETAILSA* paftd, DWORD_PTR dwInstance,
                                     DWORD fdwSupport);
using ACMFILTERENUMCBA = BOOL (*)(HACMDRIVERID hadid, ACMFILTERDETAILSA* pafd, DWORD_PTR dwInstance, DWORD fdwSupport);

// ---- entry-point types, in the order the binding looks them up --------------------------

using TacmGetVersion = DWORD (*)();
using TacmMetrics = MMRESULT (*)(HACMOBJ hao, UINT uMetric, void* pMetric);
using TacmDriverEnum = MMRESULT (*)(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);
using TacmDriverDetailsA = MMRESULT (*)(HACMDRIVERID hadid, ACMDRIVERDETAILSA* padd, DWORD fdwDetails);
// hinstModule: a module handle.
using TacmDriverAddA = MMRESULT (*)(LPHACMDRIVERID phadid, void* hinstModule, LPARAM lParam, DWORD dwPriority,
                                    DWORD fdwAdd);
using TacmDriverRemove = MMRESULT (*)(HACMDRIVERID hadid, DWORD fdwRemove);
using TacmDriverOpen = MMRESULT (*)(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen);
using TacmDriverClose = MMRESULT (*)(HACMDRIVER had, DWORD fdwClose);
using TacmDriverMessage = LRESULT (*)(HACMDRIVER had, UINT uMsg, LPARAM lParam1, LPARAM lParam2);
using TacmDriverID = MMRESULT (*)(HACMOBJ hao, LPHACMDRIVERID phadid, DWORD fdwDriverID);
using TacmDriverPriority = MMRESULT (*)(HACMDRIVERID hadid, DWORD dwPriority, DWORD fdwPriority);
using TacmFormatTagDetailsA = MMRESULT (*)(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails);
using TacmFormatTagEnumA = MMRESULT (*)(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, ACMFORMATTAGENUMCBA fnCallback,
                                        DWORD_PTR dwInstance, DWORD fdwEnum);
using TacmFormatChooseA = MMRESULT (*)(ACMFORMATCHOOSEA* pafmtc);
using TacmFormatDetailsA = MMRESULT (*)(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails);
using TacmFormatEnumA = MMRESULT (*)(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback,
                                     DWORD_PTR dwInstance, DWORD fdwEnum);
using TacmFormatSuggest = MMRESULT (*)(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst,
                                       DWORD fdwSuggest);
using TacmFilterTagDetailsA = MMRESULT (*)(HACMDRIVER had, ACMFILTERTAGDETAILSA* paftd, DWORD fdwDetails);
using TacmFilterTagEnumA = MMRESULT (*)(HACMDRIVER had, ACMFILTERTAGDETAILSA* paftd, ACMFILTERTAGENUMCBA fnCallback,
                                        DWORD_PTR dwInstance, DWORD fdwEnum);
using TacmFilterChooseA = MMRESULT (*)(ACMFILTERCHOOSEA* pafltrc);
using TacmFilterDetailsA = MMRESULT (*)(HACMDRIVER had, ACMFILTERDETAILSA* pafd, DWORD fdwDetails);
using TacmFilterEnumA = MMRESULT (*)(HACMDRIVER had, ACMFILTERDETAILSA* pafd, ACMFILTERENUMCBA fnCallback,
                                     DWORD_PTR dwInstance, DWORD fdwEnum);
using TacmStreamOpen = MMRESULT (*)(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                    WAVEFILTER* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
using TacmStreamClose = MMRESULT (*)(HACMSTREAM has, DWORD fdwClose);
using TacmStreamSize = MMRESULT (*)(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize);
using TacmStreamConvert = MMRESULT (*)(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);
using TacmStreamReset = MMRESULT (*)(HACMSTREAM has, DWORD fdwReset);
using TacmStreamPrepareHeader = MMRESULT (*)(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare);
using TacmStreamUnprepareHeader = MMRESULT (*)(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare);

// The 29 exported names, in look-up order (acmGetVersion first).
inline constexpr const char* ACMEntryNames[29] = {
    "acmGetVersion",           "acmMetrics",           "acmDriverEnum",     "acmDriverDetailsA",
    "acmDriverAddA",           "acmDriverRemove",      "acmDriverOpen",     "acmDriverClose",
    "acmDriverMessage",        "acmDriverID",          "acmDriverPriority", "acmFormatTagDetailsA",
    "acmFormatTagEnumA",       "acmFormatChooseA",     "acmFormatDetailsA", "acmFormatEnumA",
    "acmFormatSuggest",        "acmFilterTagDetailsA", "acmFilterTagEnumA", "acmFilterChooseA",
    "acmFilterDetailsA",       "acmFilterEnumA",       "acmStreamOpen",     "acmStreamClose",
    "acmStreamSize",           "acmStreamConvert",     "acmStreamReset",    "acmStreamPrepareHeader",
    "acmStreamUnprepareHeader"};
