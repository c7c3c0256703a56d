// Conversion between uncompressed layouts: sample type and size, channels
// (equal, mono to stereo, or any count down to stereo or mono) and rate
// (through the resampler).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/acm/AcmDriver.h"
#include "platform/acm/LinearFormat.h"
#include "platform/acm/Resampler.h"

class TLinearCodec final : public TAcmCodec {
public:
    // The channel counts this codec converts between.
    static bool CanMix(unsigned InChannels, unsigned OutChannels);
    // Out must be a layout the codec writes (integer containers of 1..4 bytes
    // or float). ChannelMask names In's speakers (dwChannelMask: channel n is
    // the n-th set bit); 0 takes them in the default speaker order. Null when
    // the resampler cannot be set up.
    static std::unique_ptr<TLinearCodec> Create(const TLinearFormat& In, const TLinearFormat& Out, bool HighQuality,
                                                DWORD ChannelMask = 0);

    DWORD DstBytesFor(DWORD SrcBytes) const override;
    DWORD SrcBytesFor(DWORD DstBytes) const override;
    MMRESULT Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength, DWORD& DstUsed,
                     bool End) override;
    void Reset() override;

private:
    TLinearCodec(const TLinearFormat& In, const TLinearFormat& Out);
    std::size_t ConvertDirect(const BYTE* Src, std::size_t Frames, BYTE* Dst);
    std::size_t ConvertMixed(const BYTE* Src, std::size_t Frames, BYTE* Dst, std::size_t DstFrames,
                             std::size_t& FramesUsed, bool End);
    void Mix(const float* In, float* Out, std::size_t Frames) const;

    static constexpr std::size_t BlockFrames = 256;

    TLinearFormat In;
    TLinearFormat Out;
    bool Resample = false;
    // Direct: same channels or mono to stereo, no rate change; exact.
    bool Direct = false;
    std::unique_ptr<double[]> Exact;    // BlockFrames x In.Channels
    std::unique_ptr<float[]> InBlock;   // BlockFrames x In.Channels
    std::unique_ptr<float[]> MixBlock;  // BlockFrames x Out.Channels
    std::unique_ptr<float[]> OutBlock;  // BlockFrames x Out.Channels (resampler output)
    std::unique_ptr<float[]> Weights;   // Out.Channels x In.Channels
    TResampler Resampler;
};
