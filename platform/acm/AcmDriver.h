// The codec manager's driver interface. A driver knows a family of formats:
// it proposes format suggestions, says whether it converts one format into
// another in a single step, and opens such a conversion. Drivers are
// stateless; all conversion state lives in the TAcmCodec an open returns.
#pragma once

#include <memory>

#include "platform/acm/MSAcm.h"

// One open conversion. Everything it needs is allocated when it is created;
// Convert allocates nothing.
class TAcmCodec {
public:
    virtual ~TAcmCodec() = default;

    // Upper bound of the destination bytes that SrcBytes source bytes yield
    // (0 when that would not fit 32 bits). Codecs that keep output back
    // internally (resampler, MPEG decoder) may exceed it within one call only
    // by what they hold; it is what a destination buffer is sized by.
    virtual DWORD DstBytesFor(DWORD SrcBytes) const = 0;
    // Source bytes whose conversion fills at most DstBytes destination bytes.
    virtual DWORD SrcBytesFor(DWORD DstBytes) const = 0;

    // Converts from Src (SrcLength bytes) into Dst (room for DstLength bytes).
    // Without End only whole source blocks are taken; with End the stream
    // ends: partial blocks are converted as far as they go (what cannot be
    // converted is dropped and counted as used) and whatever the codec holds
    // is flushed, as much as fits. Never reads or writes outside the buffers;
    // malformed data yields silence or clamped values.
    virtual MMRESULT Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength,
                             DWORD& DstUsed, bool End) = 0;

    // Forgets everything held, as at open.
    virtual void Reset() = 0;
};

class TAcmDriver {
public:
    virtual ~TAcmDriver() = default;

    // The format this driver proposes for Src, given the fields of Want that
    // Flags (ACM_FORMATSUGGESTF_*) name. Writes at most Size bytes to Out and
    // answers false when it has no proposal. The codec manager checks the
    // proposal against Want and with CanConvert before handing it out.
    virtual bool Suggest(const WAVEFORMATEX& Src, const WAVEFORMATEX& Want, DWORD Flags, WAVEFORMATEX* Out,
                         DWORD Size) const = 0;

    // True when this driver converts Src into Dst in one step.
    virtual bool CanConvert(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) const = 0;

    // Opens the conversion Src -> Dst (CanConvert holds). HighQuality is the
    // non-realtime flag. Null when the codec could not be set up.
    virtual std::unique_ptr<TAcmCodec> Open(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst,
                                            bool HighQuality) const = 0;
};

// The installed drivers, in the order they are asked (null-terminated).
const TAcmDriver* const* AcmDrivers();
