/*
 * Scales wave data in place by an integer gain as buffers pass through the stage. SetGain limits
 * and stores the gain; BufferLoad lets the base class handle the buffer first, then passes its
 * data to ScaleSamples, which picks the sample layout through KindOf once per call. Integer
 * samples go through Scale, which rounds and clamps, while float samples are multiplied directly.
 * Data in an unsupported format passes unchanged.
 */
#include "app/VolumeStage.h"

#include <cstdint>
#include <cstring>

namespace {

enum class TSampleKind { Unsupported, Unsigned8, Signed16, Signed24, Signed32, Float32 };

TSampleKind KindOf(const WAVEFORMATEX& F) {
    WORD tag = F.wFormatTag;
    // The 22 bytes are the extension that holds the SubFormat; a shorter one keeps the extensible
    // tag and ends as Unsupported.
    if (tag == WAVE_FORMAT_EXTENSIBLE && F.cbSize >= 22) {
        // The first two bytes of the SubFormat GUID are the plain format tag.
        const auto* extra = reinterpret_cast<const std::uint8_t*>(&F) + 18;
        // The GUID starts 6 bytes into the extension, after the 2-byte valid bits and the 4-byte
        // channel mask.
        tag = static_cast<WORD>(extra[6] | (extra[7] << 8));
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) return F.wBitsPerSample == 32 ? TSampleKind::Float32 : TSampleKind::Unsupported;
    if (tag != WAVE_FORMAT_PCM) return TSampleKind::Unsupported;
    // The container size decides the layout (24-bit valid bits in 32 are 32).
    const unsigned bytes = F.nChannels ? F.nBlockAlign / F.nChannels : 0;
    // Stereo with a block of 6 bytes gives 3, so Signed24. Zero channels give 0 and fall to
    // Unsupported instead of dividing by zero.
    switch (bytes) {
        case 1:
            return TSampleKind::Unsigned8;
        case 2:
            return TSampleKind::Signed16;
        case 3:
            return TSampleKind::Signed24;
        case 4:
            return TSampleKind::Signed32;
        default:
            return TSampleKind::Unsupported;
    }
}

// |V| < 2^31 and Gain <= 10^7: the product stays far below 2^63.
std::int64_t Scale(std::int64_t V, std::int64_t Gain, std::int64_t Low, std::int64_t High) {
    constexpr std::int64_t Unity = TVolumeStage::UnityGain;
    const std::int64_t p = V * Gain;
    // Division truncates toward zero, so half a unit is added away from zero first: at half gain 3
    // becomes 2 and -3 becomes -2, which keeps the rounding symmetric.
    const std::int64_t r = (p >= 0 ? p + Unity / 2 : p - Unity / 2) / Unity;
    return r < Low ? Low : r > High ? High : r;
}

}  // namespace

void ScaleSamples(const WAVEFORMATEX& Format, std::uint8_t* Data, std::size_t Bytes, std::int64_t Gain) {
    // At unity the data stays bit for bit the same, whatever the format.
    if (Gain == TVolumeStage::UnityGain) return;
    switch (KindOf(Format)) {
        case TSampleKind::Unsupported:
            return;
        case TSampleKind::Unsigned8:
            // Unsigned samples are centred on 128: at double gain 200 is 72 above the centre, 144
            // is clamped to 127, and 255 is stored.
            for (std::size_t i = 0; i < Bytes; ++i)
                Data[i] =
                    static_cast<std::uint8_t>(128 + Scale(static_cast<std::int64_t>(Data[i]) - 128, Gain, -128, 127));
            return;
        case TSampleKind::Signed16:
            // An incomplete sample at the end of the data is left as it is; the wider layouts do
            // the same.
            for (std::size_t i = 0; i + 2 <= Bytes; i += 2) {
                const auto v = static_cast<std::int16_t>(Data[i] | (Data[i + 1] << 8));
                const auto s = static_cast<std::uint16_t>(Scale(v, Gain, INT16_MIN, INT16_MAX));
                Data[i] = static_cast<std::uint8_t>(s);
                Data[i + 1] = static_cast<std::uint8_t>(s >> 8);
            }
            return;
        case TSampleKind::Signed24:
            for (std::size_t i = 0; i + 3 <= Bytes; i += 3) {
                std::int32_t v = Data[i] | (Data[i + 1] << 8) | (Data[i + 2] << 16);
                // Bit 23 is the sign: 0xFFFFFF less 0x1000000 gives -1.
                if (v & 0x800000) v -= 0x1000000;
                const auto s = static_cast<std::uint32_t>(Scale(v, Gain, -0x800000, 0x7FFFFF));
                Data[i] = static_cast<std::uint8_t>(s);
                Data[i + 1] = static_cast<std::uint8_t>(s >> 8);
                Data[i + 2] = static_cast<std::uint8_t>(s >> 16);
            }
            return;
        case TSampleKind::Signed32:
            for (std::size_t i = 0; i + 4 <= Bytes; i += 4) {
                std::int32_t v;
                std::memcpy(&v, Data + i, 4);  // little-endian host
                v = static_cast<std::int32_t>(Scale(v, Gain, INT32_MIN, INT32_MAX));
                std::memcpy(Data + i, &v, 4);
            }
            return;
        case TSampleKind::Float32: {
            const float gain = static_cast<float>(static_cast<double>(Gain) / TVolumeStage::UnityGain);
            // Full scale is 1.0; only a gain above unity can take a sample past it.
            const float limit = Gain > TVolumeStage::UnityGain ? 1.0f : 3.4e38f;
            for (std::size_t i = 0; i + 4 <= Bytes; i += 4) {
                float v;
                std::memcpy(&v, Data + i, 4);
                v *= gain;
                // Above unity, 0.8 at double gain is held at 1.0. At or below unity the limit is
                // near the largest float, so samples already past full scale are not clipped to
                // it.
                v = v < -limit ? -limit : v > limit ? limit : v;
                std::memcpy(Data + i, &v, 4);
            }
            return;
        }
    }
}

const TClassInfo& TVolumeStage::StaticClass() {
    static const TClassInfo info{"TVolumeStage",
                                 &TMMDSPComponent::StaticClass(),
                                 {
                                     ComponentProp("Input", &TMMDSPComponent::GetInput, &TMMDSPComponent::SetInput),
                                     ComponentProp("Output", &TMMDSPComponent::GetOutput, &TMMDSPComponent::SetOutput),
                                 },
                                 [](TComponent* Owner) -> TComponent* { return new TVolumeStage(Owner); }};
    return info;
}

TVolumeStage::TVolumeStage(TComponent* AOwner) : TMMDSPComponent(AOwner) {}

void TVolumeStage::SetGain(std::int64_t Millionths) {
    // The upper limit keeps the product in Scale within 64 bits; a negative gain becomes silence
    // rather than inverting the signal.
    FGain = Millionths < 0 ? 0 : Millionths > MaxGain ? MaxGain : Millionths;
}

void TVolumeStage::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // Must come before the scaling, which works on the data and byte count as this call leaves
    // them.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    // Without a format the layout is unknown and the data is left alone. The smaller of the two
    // byte counts keeps the scaling inside the buffer.
    if (FWaveFormat && lpWaveHdr->lpData)
        ScaleSamples(*FWaveFormat, reinterpret_cast<std::uint8_t*>(lpWaveHdr->lpData),
                     std::min<std::size_t>(lpWaveHdr->dwBytesRecorded, lpWaveHdr->dwBufferLength), FGain);
}
