// GSM 06.10 full-rate speech decoding, bit for bit as the standard's
// fixed-point arithmetic gives it, for the WAV49 layout: 65-byte blocks of
// two 260-bit frames, bits taken from the least significant end of each
// byte, 320 16-bit samples a block.
#pragma once

#include <cstdint>

class TGsm610Decoder {
public:
    static constexpr unsigned BlockBytes = 65;
    static constexpr unsigned BlockSamples = 320;

    // Decodes one block into Out; the state carries on to the next block.
    void DecodeBlock(const std::uint8_t* In, std::int16_t* Out);
    // Decodes a block's first frame (its first 33 bytes) into 160 samples.
    void DecodeFirstFrame(const std::uint8_t* In, std::int16_t* Out);
    // Back to the state of a new stream.
    void Reset() { *this = TGsm610Decoder{}; }

private:
    struct TFrame;
    void DecodeFrame(const TFrame& F, std::int16_t* Out);

    std::int16_t Dp[280] = {};      // reconstructed long-term residual, 120 past samples first
    std::int16_t LarPp[2][8] = {};  // decoded log-area ratios of this and the last frame
    unsigned J = 0;                 // which of LarPp is the last frame's
    std::int16_t Nrp = 40;          // last valid lag
    std::int16_t V[9] = {};         // short-term synthesis filter state
    std::int16_t Msr = 0;           // de-emphasis filter state
};
