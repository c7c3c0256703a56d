// A chain node that scales the amplitude of the PCM passing through it, so
// that what reaches the device (and any capture of it) carries the change,
// whichever back end plays it. Sits between the converter and the wave-out,
// where the data is the device's PCM: 8-bit unsigned, 16/24/32-bit signed
// integer or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. Other formats
// pass unchanged. Gains above unity clip at the format's limits: a sample
// never wraps around.
#pragma once

#include <cstdint>

#include "chain/MMDSPObj.h"

class TVolumeStage : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TVolumeStage(TComponent* AOwner);

    // The gain in millionths of the amplitude (UnityGain leaves it), 0 to MaxGain.
    static constexpr std::int64_t UnityGain = 1000000;
    static constexpr std::int64_t MaxGain = 10 * UnityGain;
    std::int64_t GetGain() const { return FGain; }
    void SetGain(std::int64_t Millionths);

    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    std::int64_t FGain = UnityGain;
};

// Scales Bytes of samples of Format in place by Gain millionths (whole
// samples only; a trailing part sample is left as it is). The rounding is
// to the nearest value, halves away from zero; a result beyond the format's
// range is clipped to it; UnityGain leaves every byte as it was.
void ScaleSamples(const WAVEFORMATEX& Format, std::uint8_t* Data, std::size_t Bytes, std::int64_t Gain);
