// The library's exported entry points, with the platform's names and C
// linkage. The eight stream and suggestion operations go to the codec
// manager; the others answer MMSYSERR_NOTSUPPORTED.
#include <type_traits>

#include "platform/acm/CodecManager.h"
#include "platform/acm/MSAcm.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the build hides symbols by default.
#define ACM_EXPORT extern "C" __attribute__((visibility("default")))

ACM_EXPORT DWORD acmGetVersion() { return acmcore::GetVersion(); }

// The unsupported entries ignore their arguments: output buffers stay as the caller left them, so
// the result must be checked before reading any.
ACM_EXPORT MMRESULT acmMetrics(HACMOBJ, UINT, void*) { return MMSYSERR_NOTSUPPORTED; }
// The callback is never called. The enumerations report an error rather than success with an empty
// list.
ACM_EXPORT MMRESULT acmDriverEnum(ACMDRIVERENUMCB, DWORD_PTR, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmDriverDetailsA(HACMDRIVERID, ACMDRIVERDETAILSA*, DWORD) { return MMSYSERR_NOTSUPPORTED; }
// Callers cannot register drivers of their own, so the table from AcmDrivers is the whole set.
ACM_EXPORT MMRESULT acmDriverAddA(LPHACMDRIVERID, void*, LPARAM, DWORD, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmDriverRemove(HACMDRIVERID, DWORD) { return MMSYSERR_NOTSUPPORTED; }
// No driver handle is ever handed out, which matches FormatSuggest and StreamOpen refusing a
// non-null driver.
ACM_EXPORT MMRESULT acmDriverOpen(LPHACMDRIVER, HACMDRIVERID, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmDriverClose(HACMDRIVER, DWORD) { return MMSYSERR_NOTSUPPORTED; }
// Returns LRESULT rather than MMRESULT, so the error code is converted to that type.
ACM_EXPORT LRESULT acmDriverMessage(HACMDRIVER, UINT, LPARAM, LPARAM) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmDriverID(HACMOBJ, LPHACMDRIVERID, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmDriverPriority(HACMDRIVERID, DWORD, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFormatTagDetailsA(HACMDRIVER, ACMFORMATTAGDETAILSA*, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFormatTagEnumA(HACMDRIVER, ACMFORMATTAGDETAILSA*, ACMFORMATTAGENUMCBA, DWORD_PTR, DWORD) {
    return MMSYSERR_NOTSUPPORTED;
}
ACM_EXPORT MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA*) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFormatDetailsA(HACMDRIVER, ACMFORMATDETAILSA*, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFormatEnumA(HACMDRIVER, ACMFORMATDETAILSA*, ACMFORMATENUMCBA, DWORD_PTR, DWORD) {
    return MMSYSERR_NOTSUPPORTED;
}

// pwfxDst is read as well as written: the fields named by fdwSuggest must be filled in before the
// call, and cbwfxDst must cover at least a PCMWAVEFORMAT.
ACM_EXPORT MMRESULT acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst,
                                     DWORD fdwSuggest) {
    return acmcore::FormatSuggest(had, pwfxSrc, pwfxDst, cbwfxDst, fdwSuggest);
}

ACM_EXPORT MMRESULT acmFilterTagDetailsA(HACMDRIVER, ACMFILTERTAGDETAILSA*, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFilterTagEnumA(HACMDRIVER, ACMFILTERTAGDETAILSA*, ACMFILTERTAGENUMCBA, DWORD_PTR, DWORD) {
    return MMSYSERR_NOTSUPPORTED;
}
ACM_EXPORT MMRESULT acmFilterChooseA(ACMFILTERCHOOSEA*) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFilterDetailsA(HACMDRIVER, ACMFILTERDETAILSA*, DWORD) { return MMSYSERR_NOTSUPPORTED; }
ACM_EXPORT MMRESULT acmFilterEnumA(HACMDRIVER, ACMFILTERDETAILSA*, ACMFILTERENUMCBA, DWORD_PTR, DWORD) {
    return MMSYSERR_NOTSUPPORTED;
}

// A filter, a callback or the async flag gives MMSYSERR_NOTSUPPORTED, and dwInstance is ignored.
// With the query flag phas may be null.
ACM_EXPORT MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                  WAVEFILTER* pwfltr, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return acmcore::StreamOpen(phas, had, pwfxSrc, pwfxDst, pwfltr, dwCallback, dwInstance, fdwOpen);
}
// Frees the stream and its codec, so the handle must not be used afterwards. Headers should be
// unprepared first, since that needs a live stream.
ACM_EXPORT MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) { return acmcore::StreamClose(has, fdwClose); }
// fdwSize decides the direction: cbInput counts source bytes or destination bytes, and the answer
// is in the other unit.
ACM_EXPORT MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes, DWORD fdwSize) {
    return acmcore::StreamSize(has, cbInput, pdwOutputBytes, fdwSize);
}
// The conversion is finished when this returns, so there is no completion to wait for. The caller
// reads the used lengths from the header and offers unused source bytes again.
ACM_EXPORT MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
    return acmcore::StreamConvert(has, pash, fdwConvert);
}
// To drop held data, pass ACM_STREAMCONVERTF_START with the next convert instead.
ACM_EXPORT MMRESULT acmStreamReset(HACMSTREAM, DWORD) { return MMSYSERR_NOTSUPPORTED; }
// Needed before the first convert with a header; the buffer lengths at this point become its
// limits.
ACM_EXPORT MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare) {
    return acmcore::StreamPrepareHeader(has, pash, fdwPrepare);
}
// Takes the same stream that prepared the header, with the original lengths restored.
ACM_EXPORT MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwUnprepare) {
    return acmcore::StreamUnprepareHeader(has, pash, fdwUnprepare);
}

// Every export has the type the binding stores it as.
static_assert(std::is_same_v<decltype(&acmGetVersion), TacmGetVersion>);
// A call through a function pointer of a different type is undefined behaviour, so a changed
// parameter or return type has to stop the build here. The unsupported entries are checked like
// the working ones.
static_assert(std::is_same_v<decltype(&acmMetrics), TacmMetrics>);
static_assert(std::is_same_v<decltype(&acmDriverEnum), TacmDriverEnum>);
static_assert(std::is_same_v<decltype(&acmDriverDetailsA), TacmDriverDetailsA>);
static_assert(std::is_same_v<decltype(&acmDriverAddA), TacmDriverAddA>);
static_assert(std::is_same_v<decltype(&acmDriverRemove), TacmDriverRemove>);
static_assert(std::is_same_v<decltype(&acmDriverOpen), TacmDriverOpen>);
static_assert(std::is_same_v<decltype(&acmDriverClose), TacmDriverClose>);
// Holds only with the LRESULT return type; MMRESULT as in the neighbours would not match.
static_assert(std::is_same_v<decltype(&acmDriverMessage), TacmDriverMessage>);
static_assert(std::is_same_v<decltype(&acmDriverID), TacmDriverID>);
static_assert(std::is_same_v<decltype(&acmDriverPriority), TacmDriverPriority>);
static_assert(std::is_same_v<decltype(&acmFormatTagDetailsA), TacmFormatTagDetailsA>);
static_assert(std::is_same_v<decltype(&acmFormatTagEnumA), TacmFormatTagEnumA>);
static_assert(std::is_same_v<decltype(&acmFormatChooseA), TacmFormatChooseA>);
static_assert(std::is_same_v<decltype(&acmFormatDetailsA), TacmFormatDetailsA>);
static_assert(std::is_same_v<decltype(&acmFormatEnumA), TacmFormatEnumA>);
// The formats stay pointers to non-const here although acmcore::FormatSuggest takes a const
// source; adding const to the export would break the match.
static_assert(std::is_same_v<decltype(&acmFormatSuggest), TacmFormatSuggest>);
static_assert(std::is_same_v<decltype(&acmFilterTagDetailsA), TacmFilterTagDetailsA>);
static_assert(std::is_same_v<decltype(&acmFilterTagEnumA), TacmFilterTagEnumA>);
static_assert(std::is_same_v<decltype(&acmFilterChooseA), TacmFilterChooseA>);
static_assert(std::is_same_v<decltype(&acmFilterDetailsA), TacmFilterDetailsA>);
static_assert(std::is_same_v<decltype(&acmFilterEnumA), TacmFilterEnumA>);
static_assert(std::is_same_v<decltype(&acmStreamOpen), TacmStreamOpen>);
static_assert(std::is_same_v<decltype(&acmStreamClose), TacmStreamClose>);
static_assert(std::is_same_v<decltype(&acmStreamSize), TacmStreamSize>);
static_assert(std::is_same_v<decltype(&acmStreamConvert), TacmStreamConvert>);
static_assert(std::is_same_v<decltype(&acmStreamReset), TacmStreamReset>);
static_assert(std::is_same_v<decltype(&acmStreamPrepareHeader), TacmStreamPrepareHeader>);
// A new export needs its own line in this list, as nothing else here compares it with the
// binding's type.
static_assert(std::is_same_v<decltype(&acmStreamUnprepareHeader), TacmStreamUnprepareHeader>);
