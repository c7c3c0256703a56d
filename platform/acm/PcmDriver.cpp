/*
 * Picks and opens conversions between linear formats, integer PCM or 32-bit float. Suggest builds
 * a destination from the source layout, CanConvert judges a pair of formats, and Open hands the
 * two layouts to TLinearCodec, which does the sample work.
 */
#include "platform/acm/PcmDriver.h"

#include "platform/acm/LinearCodec.h"
#include "platform/acm/LinearFormat.h"

namespace {

constexpr DWORD MaxRateRatio = 256;

bool InLayout(const WAVEFORMATEX& F, TLinearFormat& L) {
    return PcmLayout(F, L) || (F.wBitsPerSample == 32 && FloatLayout(F, L));
}

// Differs from InLayout for integers: a source has to pass PcmLayout, but a destination has to
// pass FullPcmLayout.
bool OutLayout(const WAVEFORMATEX& F, TLinearFormat& L) {
    return FullPcmLayout(F, L) || (F.wBitsPerSample == 32 && FloatLayout(F, L));
}

bool RatesOk(DWORD A, DWORD B) {
    // 64 bits keep the product below from overflowing at high rates. A rate of 8000 pairs with up
    // to 2048000, and 0 pairs only with 0.
    const std::uint64_t Lo = A < B ? A : B;
    const std::uint64_t Hi = A < B ? B : A;
    return Hi <= Lo * MaxRateRatio;
}

class TPcmDriver final : public TAcmDriver {
public:
    bool Suggest(const WAVEFORMATEX& Src, const WAVEFORMATEX& Want, DWORD Flags, WAVEFORMATEX* Out,
                 DWORD Size) const override {
        TLinearFormat In;
        if (!InLayout(Src, In) || Size < sizeof(PCMWAVEFORMAT)) return false;
        // Fields that no flag fixes keep the source's values.
        TLinearFormat L = In;
        if (Flags & ACM_FORMATSUGGESTF_WFORMATTAG) {
            if (Want.wFormatTag == WAVE_FORMAT_PCM)
                L.Type = TSampleType::Int;
            else if (Want.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
                L.Type = TSampleType::Float;
            else
                return false;
        }
        if (Flags & ACM_FORMATSUGGESTF_NCHANNELS) L.Channels = Want.nChannels;
        if (Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) L.Rate = Want.nSamplesPerSec;
        if (L.Type == TSampleType::Float)
            L.Container = 4;
        else if (In.Type == TSampleType::Float)
            L.Container = 4;  // float keeps its precision in 32-bit integers
        // Comes after the type defaults, so a requested width replaces them: 24 bits gives 3
        // bytes, and 0 bits is refused by the range check below.
        if (Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) {
            if (Want.wBitsPerSample % 8 != 0) return false;
            L.Container = Want.wBitsPerSample / 8u;
        }
        if (L.Channels < 1 || L.Channels > AcmMaxChannels || L.Container < 1 || L.Container > 4) return false;
        *Out = LinearFormatRecord(L);
        return true;
    }

    bool CanConvert(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) const override {
        TLinearFormat In, Out;
        return InLayout(Src, In) && OutLayout(Dst, Out) && TLinearCodec::CanMix(In.Channels, Out.Channels) &&
               RatesOk(In.Rate, Out.Rate);
    }

    // Tests the layouts alone; the channel and rate limits are tested in CanConvert.
    std::unique_ptr<TAcmCodec> Open(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool HighQuality) const override {
        TLinearFormat In, Out;
        if (!InLayout(Src, In) || !OutLayout(Dst, Out)) return nullptr;
        return TLinearCodec::Create(In, Out, HighQuality);
    }
};

}  // namespace

const TAcmDriver& PcmDriver() {
    static const TPcmDriver Driver;
    return Driver;
}
