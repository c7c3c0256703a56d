/*
 * Converts uncompressed audio between sample types, channel counts and rates. Create picks the
 * route and allocates its buffers: a direct one through double when rate and channels stay the
 * same or mono becomes stereo, and a mixed one through float for downmixes and rate changes.
 * Convert then works in blocks of up to 256 frames, decoding, mixing or resampling as needed, and
 * encoding. The scratch buffers belong to the object, so two conversions must not use one object
 * at the same time.
 */
#include "platform/acm/LinearCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Where a channel of the default WAVE speaker order goes in a stereo downmix:
// left, right, both (centre) or nowhere (low-frequency effects).
enum TSide : std::uint8_t { sLeft, sRight, sCentre, sNone };
constexpr TSide SpeakerSides[18] = {sLeft, sRight, sCentre, sNone, sLeft,   sRight, sLeft, sRight,  sCentre,
                                    sLeft, sRight, sCentre, sLeft, sCentre, sRight, sLeft, sCentre, sRight};

// The side of channel Channel: by its speaker in Mask, or, with Mask 0 (or
// for a channel the mask names no speaker for), by the default order.
TSide SideOf(unsigned Channel, DWORD Mask) {
    unsigned Speaker = Channel;
    // Channel n belongs to the n-th set bit. With mask 0x33 channel 2 lands on bit 4, a left
    // speaker, where mask 0 would make it the centre. A channel past the last set bit keeps 32,
    // outside the table, and goes left if even, right if odd.
    if (Mask != 0) {
        Speaker = 32;
        for (unsigned Bit = 0, Seen = 0; Bit < 32; ++Bit) {
            if (!(Mask & (DWORD{1} << Bit))) continue;
            if (Seen++ == Channel) {
                Speaker = Bit;
                break;
            }
        }
    }
    if (Speaker < 18) return SpeakerSides[Speaker];
    return Channel % 2 == 0 ? sLeft : sRight;
}

// 1 / sqrt(2), so that the centre reaches each side at half power.
constexpr float Centre = 0.70710678f;

std::uint64_t CeilDiv(std::uint64_t A, std::uint64_t B) { return (A + B - 1) / B; }

// A size past 32 bits is reported as 0 instead of being cut to a smaller, wrong number.
DWORD ToDword(std::uint64_t V) { return V > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(V); }

}  // namespace

bool TLinearCodec::CanMix(unsigned InChannels, unsigned OutChannels) {
    return OutChannels == InChannels || OutChannels == 1 || OutChannels == 2;
}

TLinearCodec::TLinearCodec(const TLinearFormat& AIn, const TLinearFormat& AOut) : In(AIn), Out(AOut) {}

std::unique_ptr<TLinearCodec> TLinearCodec::Create(const TLinearFormat& In, const TLinearFormat& Out, bool HighQuality,
                                                   DWORD ChannelMask) {
    if (!CanMix(In.Channels, Out.Channels) || In.Rate == 0 || Out.Rate == 0) return nullptr;
    // EncodeInts writes 4 bytes for an integer container it has no case for, so wider ones are
    // refused here.
    const bool OutOk = Out.Type == TSampleType::Float ? (Out.Container == 4 || Out.Container == 8)
                                                      : (Out.Container >= 1 && Out.Container <= 4);
    if (!OutOk) return nullptr;
    std::unique_ptr<TLinearCodec> C(new (std::nothrow) TLinearCodec(In, Out));
    if (!C) return nullptr;
    C->Resample = In.Rate != Out.Rate;
    C->Direct = !C->Resample && (In.Channels == Out.Channels || (In.Channels == 1 && Out.Channels == 2));
    // Mono to stereo is expanded in place, so the block needs room for the wider side.
    const std::size_t Wide = std::max(In.Channels, Out.Channels);
    if (C->Direct) {
        C->Exact.reset(new (std::nothrow) double[BlockFrames * Wide]);
        if (!C->Exact) return nullptr;
        return C;
    }
    C->InBlock.reset(new (std::nothrow) float[BlockFrames * In.Channels]);
    C->MixBlock.reset(new (std::nothrow) float[BlockFrames * Out.Channels]);
    C->OutBlock.reset(new (std::nothrow) float[BlockFrames * Wide]);
    C->Weights.reset(new (std::nothrow) float[static_cast<std::size_t>(In.Channels) * Out.Channels]());
    if (!C->InBlock || !C->MixBlock || !C->OutBlock || !C->Weights) return nullptr;

    float* W = C->Weights.get();
    const unsigned N = In.Channels;
    if (Out.Channels == N) {
        for (unsigned I = 0; I < N; ++I) W[I * N + I] = 1;
    } else if (N == 1) {
        for (unsigned O = 0; O < Out.Channels; ++O) W[O] = 1;
    } else if (Out.Channels == 1) {
        // From four channels up the low-frequency channel is left out and the others share the
        // weight: 6 channels in default order give Used = 5 and 0.2 each. Used cannot end at 0,
        // since a single speaker in the table has side sNone.
        unsigned Used = 0;
        for (unsigned I = 0; I < N; ++I) Used += SideOf(I, ChannelMask) != sNone || N < 4;
        for (unsigned I = 0; I < N; ++I)
            if (SideOf(I, ChannelMask) != sNone || N < 4) W[I] = 1.0f / static_cast<float>(Used);
    } else {
        // Stereo downmix, each side normalised so that full-scale input stays in range.
        for (unsigned I = 0; I < N; ++I) {
            const TSide S = SideOf(I, ChannelMask);
            W[I] = S == sLeft ? 1.0f : S == sCentre ? Centre : 0.0f;
            W[N + I] = S == sRight ? 1.0f : S == sCentre ? Centre : 0.0f;
        }
        // With 6 channels in default order the left side sums to 1 + 0.7071 + 1 = 2.7071, so its
        // weights become 0.369, 0.261 and 0.369. A side that no channel feeds stays silent, as
        // dividing by its sum would give NaN.
        for (unsigned O = 0; O < 2; ++O) {
            float Sum = 0;
            for (unsigned I = 0; I < N; ++I) Sum += W[O * N + I];
            if (Sum > 0)
                for (unsigned I = 0; I < N; ++I) W[O * N + I] /= Sum;
        }
    }
    if (C->Resample && !C->Resampler.Open(In.Rate, Out.Rate, std::min(In.Channels, Out.Channels), HighQuality))
        return nullptr;
    return C;
}

DWORD TLinearCodec::DstBytesFor(DWORD SrcBytes) const {
    std::uint64_t Frames = SrcBytes / In.FrameBytes();
    // Rounded up with two frames to spare: 441 frames from 44100 to 48000 Hz come to 480 and are
    // reported as 482.
    if (Resample) Frames = CeilDiv(Frames * Out.Rate, In.Rate) + 2;
    return ToDword(Frames * Out.FrameBytes());
}

DWORD TLinearCodec::SrcBytesFor(DWORD DstBytes) const {
    std::uint64_t Frames = DstBytes / Out.FrameBytes();
    if (Resample) Frames = Frames * In.Rate / Out.Rate;
    return ToDword(Frames * In.FrameBytes());
}

void TLinearCodec::Mix(const float* Src, float* Dst, std::size_t Frames) const {
    const unsigned N = In.Channels;
    const unsigned M = Out.Channels;
    const float* W = Weights.get();
    if (N == 1) {
        for (std::size_t F = 0; F < Frames; ++F)
            for (unsigned O = 0; O < M; ++O) Dst[F * M + O] = Src[F];
        return;
    }
    for (std::size_t F = 0; F < Frames; ++F) {
        const float* S = Src + F * N;
        for (unsigned O = 0; O < M; ++O) {
            const float* Row = W + O * N;
            float Acc = 0;
            for (unsigned I = 0; I < N; ++I) Acc += Row[I] * S[I];
            Dst[F * M + O] = Acc;
        }
    }
}

std::size_t TLinearCodec::ConvertDirect(const BYTE* Src, std::size_t Frames, BYTE* Dst) {
    const unsigned IF = In.FrameBytes();
    // The same layout under another tag (extensible to plain PCM): the
    // samples as they are, which is what the round trip below gives.
    if (In == Out) {
        std::memcpy(Dst, Src, Frames * IF);
        return Frames;
    }
    const unsigned OF = Out.FrameBytes();
    double* X = Exact.get();
    for (std::size_t Done = 0; Done < Frames;) {
        const std::size_t N = std::min(BlockFrames, Frames - Done);
        DecodeToDouble(In, Src + Done * IF, X, N * In.Channels);
        // Going forwards, frame 0 would overwrite X[1] before frame 1 had read it.
        if (Out.Channels != In.Channels)  // mono to stereo, in place from the end
            for (std::size_t F = N; F-- > 0;) X[2 * F] = X[2 * F + 1] = X[F];
        EncodeFromDouble(Out, X, Dst + Done * OF, N * Out.Channels);
        Done += N;
    }
    return Frames;
}

std::size_t TLinearCodec::ConvertMixed(const BYTE* Src, std::size_t Frames, BYTE* Dst, std::size_t DstFrames,
                                       std::size_t& FramesUsed, bool End) {
    const unsigned IF = In.FrameBytes();
    const unsigned OF = Out.FrameBytes();
    // Downmixing comes before the resampler and mono to stereo after it, so the resampler sees the
    // smaller channel count, the one Create opened it with.
    const bool MixFirst = In.Channels >= Out.Channels;
    std::size_t InPos = 0;
    std::size_t OutPos = 0;
    if (!Resample) {
        const std::size_t Total = std::min(Frames, DstFrames);
        while (InPos < Total) {
            const std::size_t N = std::min(BlockFrames, Total - InPos);
            DecodeToFloat(In, Src + InPos * IF, InBlock.get(), N * In.Channels);
            Mix(InBlock.get(), MixBlock.get(), N);
            EncodeFromFloat(Out, MixBlock.get(), Dst + InPos * OF, N * Out.Channels);
            InPos += N;
        }
        FramesUsed = Total;
        return Total;
    }
    while (OutPos < DstFrames) {
        const std::size_t Room = std::min(BlockFrames, DstFrames - OutPos);
        std::size_t Got = 0;
        if (InPos < Frames) {
            // Decode no more than the room can take, so that little is decoded twice.
            const std::size_t Fit = static_cast<std::size_t>(static_cast<std::uint64_t>(Room) * In.Rate / Out.Rate) + 1;
            // With room for 256 frames from 44100 to 48000 Hz, Fit is 235 + 1 = 236.
            const std::size_t N = std::min({BlockFrames, Frames - InPos, Fit});
            DecodeToFloat(In, Src + InPos * IF, InBlock.get(), N * In.Channels);
            const float* R = InBlock.get();
            if (MixFirst && In.Channels != Out.Channels) {
                Mix(InBlock.get(), MixBlock.get(), N);
                R = MixBlock.get();
            }
            std::size_t Used = 0;
            Got = Resampler.Process(R, N, Used, OutBlock.get(), Room);
            // Without progress on either side the loop would never end.
            if (Used == 0 && Got == 0) break;
            // Only what the resampler took counts; the rest is decoded again on the next pass.
            InPos += Used;
        } else if (End) {
            // Runs only once the input is used up, and repeats until the resampler has nothing
            // more to give or Dst is full.
            Got = Resampler.Flush(OutBlock.get(), Room);
            if (Got == 0) break;
        } else {
            break;
        }
        const float* W = OutBlock.get();
        if (!MixFirst) {
            Mix(OutBlock.get(), MixBlock.get(), Got);
            W = MixBlock.get();
        }
        EncodeFromFloat(Out, W, Dst + OutPos * OF, Got * Out.Channels);
        OutPos += Got;
    }
    FramesUsed = InPos;
    return OutPos;
}

MMRESULT TLinearCodec::Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength,
                               DWORD& DstUsed, bool End) {
    const unsigned IF = In.FrameBytes();
    const unsigned OF = Out.FrameBytes();
    // Only whole frames are converted. With 4-byte frames, 10 source bytes and enough room in Dst,
    // 2 frames are converted and 8 bytes reported as used; with End the last 2 bytes count as used
    // too, so the caller is not left holding bytes that can never form a frame.
    const std::size_t Frames = SrcLength / IF;
    const std::size_t DstFrames = DstLength / OF;
    std::size_t Used = 0;
    std::size_t Written = 0;
    if (Direct) {
        Used = Written = ConvertDirect(Src, std::min(Frames, DstFrames), Dst);
    } else {
        Written = ConvertMixed(Src, Frames, Dst, DstFrames, Used, End);
    }
    SrcUsed = static_cast<DWORD>(Used * IF);
    if (End && Used == Frames) SrcUsed = SrcLength;  // a partial last frame is dropped
    DstUsed = static_cast<DWORD>(Written * OF);
    return MMSYSERR_NOERROR;
}

// The rest of the object is either fixed by Create or refilled before it is read.
void TLinearCodec::Reset() { Resampler.Clear(); }
