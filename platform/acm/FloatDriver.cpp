/*
 * Offers and opens conversions from float and extensible sources to integer PCM; the sample work
 * itself is left to TLinearCodec. Each method first parses the source header through InLayout into
 * a TLinearFormat and gives up if that fails. Suggest then edits that layout into the destination
 * and writes it out, while CanConvert and Open parse both headers.
 */
#include "platform/acm/FloatDriver.h"

#include "platform/acm/LinearCodec.h"
#include "platform/acm/LinearFormat.h"

namespace {

// The most channels an output device is expected to take.
constexpr unsigned MaxDeviceChannels = 8;

bool InLayout(const WAVEFORMATEX& F, TLinearFormat& L) { return FloatLayout(F, L) || ExtensibleLayout(F, L); }

class TFloatDriver final : public TAcmDriver {
public:
    bool Suggest(const WAVEFORMATEX& Src, const WAVEFORMATEX& Want, DWORD Flags, WAVEFORMATEX* Out,
                 DWORD Size) const override {
        TLinearFormat L;
        if (!InLayout(Src, L) || Size < sizeof(PCMWAVEFORMAT)) return false;
        if ((Flags & ACM_FORMATSUGGESTF_WFORMATTAG) && Want.wFormatTag != WAVE_FORMAT_PCM) return false;
        // Must run while Type still holds the source's type, since the next line overwrites it.
        // Integer containers of up to 4 bytes keep their size.
        if (L.Type == TSampleType::Float || L.Container > 4) L.Container = 4;
        L.Type = TSampleType::Int;
        // The decode mixes down to mono or stereo on request; more channels
        // than an output device takes suggest the stereo mix.
        if (Flags & ACM_FORMATSUGGESTF_NCHANNELS) {
            if (!TLinearCodec::CanMix(L.Channels, Want.nChannels)) return false;
            L.Channels = Want.nChannels;
        } else if (L.Channels > MaxDeviceChannels) {
            L.Channels = 2;
        }
        // A requested width replaces the container chosen above: 16 bits gives 2 bytes, while 12
        // or 64 is refused.
        if (Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) {
            if (Want.wBitsPerSample % 8 != 0 || Want.wBitsPerSample < 8 || Want.wBitsPerSample > 32) return false;
            L.Container = Want.wBitsPerSample / 8u;
        }
        *Out = LinearFormatRecord(L);
        return true;
    }

    bool CanConvert(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) const override {
        TLinearFormat In, Out;
        return InLayout(Src, In) && FullPcmLayout(Dst, Out) && TLinearCodec::CanMix(In.Channels, Out.Channels) &&
               In.Rate == Out.Rate;
    }

    // Does not itself compare rates, as CanConvert does.
    std::unique_ptr<TAcmCodec> Open(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool) const override {
        TLinearFormat In, Out;
        if (!InLayout(Src, In) || !FullPcmLayout(Dst, Out)) return nullptr;
        return TLinearCodec::Create(In, Out, false, ChannelMaskOf(Src));
    }
};

}  // namespace

const TAcmDriver& FloatDriver() {
    static const TFloatDriver Driver;
    return Driver;
}
