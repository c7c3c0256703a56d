/*
 * Decodes a caller's WAVEFORMATEX into a TPcmLayout and reports which of the classic dwFormats
 * combinations a device can play. The two entry points are independent and keep no state: one
 * validates a single format, the other builds candidate layouts itself and asks a callback about
 * each.
 */
#include "platform/wavedev/WaveFormats.h"

#include <cstring>

namespace {

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

MMRESULT CheckWaveFormat(const WAVEFORMATEX* Format, TPcmLayout& Layout) {
    if (!Format) return MMSYSERR_INVALPARAM;
    TPcmLayout s;
    s.Bits = Format->wBitsPerSample;
    s.Channels = Format->nChannels;
    s.Rate = Format->nSamplesPerSec;
    switch (Format->wFormatTag) {
        case WAVE_FORMAT_PCM:
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            s.Float = true;
            break;
        case WAVE_FORMAT_EXTENSIBLE: {
            // cbSize counts the bytes that follow the WAVEFORMATEX part, so this check has to come
            // before the copy below reads a whole WAVEFORMATEXTENSIBLE.
            if (Format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return WAVERR_BADFORMAT;
            WAVEFORMATEXTENSIBLE x;
            std::memcpy(&x, Format, sizeof x);
            if (SameGuid(x.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
                s.Float = true;
            else if (!SameGuid(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
                return WAVERR_BADFORMAT;
            // Zero means the field was left unset and passes; 24 valid bits in a 32-bit container
            // do not.
            if (x.wValidBitsPerSample != 0 && x.wValidBitsPerSample != s.Bits) return WAVERR_BADFORMAT;
            break;
        }
        default:
            return WAVERR_BADFORMAT;
    }
    if (s.Float ? s.Bits != 32 : (s.Bits != 8 && s.Bits != 16 && s.Bits != 24 && s.Bits != 32)) return WAVERR_BADFORMAT;
    if (s.Channels < 1 || s.Channels > 8 || s.Rate == 0) return WAVERR_BADFORMAT;
    // The checks above make Bits a multiple of 8 and cap the result at 8 * 4 = 32 bytes, so the
    // cast loses nothing. Six channels of 24 bits give 6 * 3 = 18.
    s.BlockAlign = static_cast<WORD>(s.Channels * (s.Bits / 8));
    if (Format->nBlockAlign != s.BlockAlign) return WAVERR_BADFORMAT;
    // Written on success alone; a rejected format leaves the caller's Layout as it was.
    Layout = s;
    return MMSYSERR_NOERROR;
}

DWORD StandardFormats(const std::function<bool(const TPcmLayout&)>& Plays) {
    static constexpr DWORD Rates[3] = {11025, 22050, 44100};
    DWORD bits = 0;
    DWORD flag = WAVE_FORMAT_1M08;
    for (DWORD rate : Rates) {
        for (WORD size : {WORD(8), WORD(16)}) {
            for (WORD channels : {WORD(1), WORD(2)}) {
                TPcmLayout s;
                s.Bits = size;
                s.Channels = channels;
                s.Rate = rate;
                s.BlockAlign = static_cast<WORD>(channels * size / 8);
                // Flags run 1M08, 1S08, 1M16, 1S16, 2M08, ...
                DWORD index = (size == 16 ? 2u : 0u) + (channels == 2 ? 1u : 0u);
                // For 22050 Hz, 16 bits, stereo, flag has moved up 4 bits once and index is 3, so
                // bit 7 (0x80) is set.
                if (Plays(s)) bits |= flag << index;
            }
        }
        flag <<= 4;
    }
    return bits;
}
