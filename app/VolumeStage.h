// A chain node that scales the amplitude of the PCM passing through it, so
// that what reaches the device (and any capture of it) carries the change,
// whichever back end plays it. Sits between the converter and the wave-out,
// where the data is the device's PCM: 8-bit unsigned, 16/24/32-bit signed
// integer or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. Other formats
// pass unchanged.
#pragma once

#include <cstdint>

#include "chain/MMDSPObj.h"

class TVolumeStage : public TMMDSPComponent {
    BRISKO_CLASS_INFO
public:
    explicit TVolumeStage(TComponent* AOwner);

    // Percent of the amplitude, 0..100 (values above are taken as 100).
    unsigned GetVolume() const { return FVolume; }
    void SetVolume(unsigned Percent);

    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    unsigned FVolume = 100;
};

// Scales Bytes of samples of Format in place to Percent (whole samples only;
// a trailing part sample is left as it is). The rounding is to the nearest
// value, halves away from zero, and 100 leaves every byte as it was.
void ScaleSamples(const WAVEFORMATEX& Format, std::uint8_t* Data, std::size_t Bytes, unsigned Percent);
