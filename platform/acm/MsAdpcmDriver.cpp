/*
 * Converts blocks of 4-bit adaptive codes to 16-bit samples and back, one predictor state per
 * channel. The driver checks a format record and opens a decoder or an encoder, each of which
 * loads its coefficient pairs from that record. Both directions step their state through Expand,
 * so the encoder follows exactly what a decoder will rebuild. A decoded block depends on nothing
 * but its own header, while the encoder carries each channel's delta from one block to the next
 * until Reset.
 */
#include "platform/acm/MsAdpcmDriver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/acm/CodecDriver.h"
#include "platform/acm/LinearFormat.h"

namespace {

constexpr unsigned MaxChannels = 2;
// A block names its pair in one byte, so 256 entries cover every index it can hold.
constexpr unsigned MaxCoefs = 256;
constexpr unsigned StandardCount = 7;
constexpr ADPCMCOEFSET StandardCoefs[StandardCount] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                       {240, 0}, {460, -208}, {392, -232}};
// Indexed by the raw code, so entries 8 to 15 serve the negative codes -8 to -1. Factors are in
// 1/256 units: 768 triples the delta, 230 shrinks it by about a tenth.
constexpr int Adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Keeps code x delta and the adaptation product within 32 bits.
constexpr int MaxDelta = INT_MAX / 768;

// Samp1 is the newest sample and Samp2 the one before it.
struct TChannel {
    int Coef1 = 256;
    int Coef2 = 0;
    int Delta = 16;
    int Samp1 = 0;
    int Samp2 = 0;
};

inline int Clamp16(std::int64_t V) { return V < -32768 ? -32768 : V > 32767 ? 32767 : static_cast<int>(V); }

// The sum is taken in 64 bits because two products of -32768 x -32768 add up to 2^31, one more
// than an int holds. The shift rounds down, also for negative sums.
inline int Predict(const TChannel& C) {
    return static_cast<int>(
        (static_cast<std::int64_t>(C.Samp1) * C.Coef1 + static_cast<std::int64_t>(C.Samp2) * C.Coef2) >> 8);
}

// Applies a 4-bit code; answers the new sample.
inline int Expand(TChannel& C, int Code) {
    // Sign-extends the nibble: 7 stays 7, while 15 becomes 15 - 16 = -1.
    const int Signed = Code - ((Code & 8) << 1);
    const int Sample = Clamp16(static_cast<std::int64_t>(Predict(C)) + static_cast<std::int64_t>(Signed) * C.Delta);
    C.Samp2 = C.Samp1;
    C.Samp1 = Sample;
    // The sample above must use the old delta, so adapting comes last. From delta 16, code 7 gives
    // 614 x 16 >> 8 = 38, and code 0 gives 14, which is raised to 16.
    C.Delta = std::clamp((Adaptation[Code] * C.Delta) >> 8, 16, MaxDelta);
    return Sample;
}

// Picks the code whose step lands nearest to Sample, then runs Expand so that the next prediction
// starts from the rebuilt sample and not the original; otherwise errors would build up in the
// decoder. Needs a positive delta.
inline int Quantize(TChannel& C, int Sample) {
    const int Err = Sample - Predict(C);
    const int Bias = C.Delta / 2;
    // Division truncates toward zero, so the bias takes the sign of the error. With delta 16, an
    // error of 40 gives 48 / 16 = 3 and -40 gives -3, stored as 13.
    int Code = (Err >= 0 ? Err + Bias : Err - Bias) / C.Delta;
    Code = std::clamp(Code, -8, 7) & 0x0F;
    Expand(C, Code);
    return Code;
}

struct TCoefTable {
    unsigned Count = StandardCount;
    ADPCMCOEFSET Pairs[MaxCoefs];

    // The table in F's extra bytes, or the standard one.
    void Load(const WAVEFORMATEX& F) {
        Count = StandardCount;
        // Copied first, so that each early return below leaves a usable table.
        std::copy(std::begin(StandardCoefs), std::end(StandardCoefs), Pairs);
        const BYTE* X = ExtraBytes(F, 4);
        if (!X) return;
        const unsigned N = X[2] | (X[3] << 8);
        // Bounds N before anything is stored, as Pairs has room for MaxCoefs entries.
        if (N < 1 || N > MaxCoefs || !ExtraBytes(F, 4 + 4 * N)) return;
        Count = N;
        for (unsigned I = 0; I < N; ++I) {
            Pairs[I].iCoef1 = static_cast<std::int16_t>(Get16(X + 4 + 4 * I));
            Pairs[I].iCoef2 = static_cast<std::int16_t>(Get16(X + 6 + 4 * I));
        }
    }
};

// Honours the record's own count when it lies between 2 and what the block can hold. The lower
// bound matters: DecodeBlock subtracts 2 from the count in unsigned arithmetic.
unsigned DecodedSamplesPerBlock(const WAVEFORMATEX& F) {
    const unsigned Max = MsAdpcmSamplesPerBlock(F.nBlockAlign, F.nChannels);
    const unsigned Claimed = ClaimedSamplesPerBlock(F);
    return Claimed >= 2 && Claimed <= Max ? Claimed : Max;
}

class TMsDecoder final : public TBlockDecoder {
public:
    TMsDecoder(const WAVEFORMATEX& F, unsigned ASamples) : TBlockDecoder(F.nChannels, F.nBlockAlign, ASamples) {
        Coefs.Load(F);
    }

private:
    // Accepts a short block as long as its header is whole, and answers the samples per channel
    // written. Header fields are grouped by field: in stereo the indexes are at bytes 0-1, deltas
    // at 2-5, Samp1 at 6-9, Samp2 at 10-13 and codes from 14.
    unsigned DecodeBlock(const BYTE* In, unsigned Bytes, BYTE* Out) const override {
        const unsigned C = Channels;
        if (Bytes < 7 * C) return 0;
        TChannel State[MaxChannels];
        for (unsigned Ch = 0; Ch < C; ++Ch) {
            unsigned P = In[Ch];
            if (P >= Coefs.Count) P = 0;  // out-of-range index: first pair
            State[Ch].Coef1 = Coefs.Pairs[P].iCoef1;
            State[Ch].Coef2 = Coefs.Pairs[P].iCoef2;
            State[Ch].Delta = std::clamp(Get16(In + C + 2 * Ch), -MaxDelta, MaxDelta);
            State[Ch].Samp1 = Get16(In + 3 * C + 2 * Ch);
            State[Ch].Samp2 = Get16(In + 5 * C + 2 * Ch);
            // Samp2 is the older sample, so it goes out first.
            Put16(Out + 2 * Ch, State[Ch].Samp2);
            Put16(Out + 2 * (C + Ch), State[Ch].Samp1);
        }
        // Limited both by the bytes present and by the samples per block, so the output never
        // exceeds Samples per channel.
        const unsigned Codes = std::min((Bytes - 7 * C) * 2, (Samples - 2) * C);
        const BYTE* P = In + 7 * C;
        BYTE* O = Out + 4 * C;
        if (C == 1) {
            for (unsigned I = 0; I + 1 < Codes; I += 2, ++P, O += 4) {
                Put16(O, Expand(State[0], *P >> 4));
                Put16(O + 2, Expand(State[0], *P & 0x0F));
            }
            // An odd count, possible when the record claims an odd number of samples, ends on a
            // high nibble. In stereo the count is always even.
            if (Codes & 1) Put16(O, Expand(State[0], *P >> 4));
        } else {
            for (unsigned I = 0; I + 1 < Codes; I += 2, ++P, O += 4) {
                Put16(O, Expand(State[0], *P >> 4));
                Put16(O + 2, Expand(State[1], *P & 0x0F));
            }
        }
        return 2 + Codes / C;
    }

    TCoefTable Coefs;
};

class TMsEncoder final : public TBlockEncoder {
public:
    TMsEncoder(const WAVEFORMATEX& F, unsigned ASamples) : TBlockEncoder(F.nChannels, F.nBlockAlign, ASamples) {
        Coefs.Load(F);
    }

    // Must succeed before EncodeBlock runs: the buffer is split into two halves of Samples codes
    // each.
    bool Allocate() override {
        Codes.reset(new (std::nothrow) BYTE[2 * static_cast<std::size_t>(Samples)]);
        return Codes && TBlockEncoder::Allocate();
    }
    void Reset() override {
        for (int& D : Delta) D = 16;
    }

private:
    // Encodes channel Ch of a block with coefficient pair P into Code (one
    // code per sample after the first two); answers the squared error.
    std::uint64_t Trial(const BYTE* In, unsigned Ch, unsigned P, BYTE* Code) const {
        // Works on a local state and leaves Delta alone, so every pair is tried from the same
        // start.
        const unsigned C = Channels;
        TChannel S;
        S.Coef1 = Coefs.Pairs[P].iCoef1;
        S.Coef2 = Coefs.Pairs[P].iCoef2;
        S.Delta = Delta[Ch];
        S.Samp2 = Get16(In + 2 * Ch);
        S.Samp1 = Get16(In + 2 * (C + Ch));
        std::uint64_t Error = 0;
        for (unsigned I = 2; I < Samples; ++I) {
            const int X = Get16(In + 2 * (static_cast<std::size_t>(I) * C + Ch));
            Code[I - 2] = static_cast<BYTE>(Quantize(S, X));
            // Quantize has already moved Samp1 on to the rebuilt sample.
            const std::int64_t E = X - S.Samp1;
            Error += static_cast<std::uint64_t>(E * E);
        }
        return Error;
    }

    void EncodeBlock(const BYTE* In, BYTE* Out) override {
        const unsigned C = Channels;
        // At most the first seven pairs are tried, even when the table is longer.
        const unsigned Tries = std::min(Coefs.Count, StandardCount);
        BYTE* Best = Codes.get();
        BYTE* Try = Best + Samples;
        BYTE* Data = Out + 7 * C;
        for (unsigned Ch = 0; Ch < C; ++Ch) {
            unsigned BestP = 0;
            std::uint64_t BestError = Trial(In, Ch, 0, Best);
            // Stops early on an exact match; on a tie the lower index stays.
            for (unsigned P = 1; P < Tries && BestError > 0; ++P) {
                const std::uint64_t E = Trial(In, Ch, P, Try);
                if (E < BestError) {
                    BestError = E;
                    BestP = P;
                    // Swapping the pointers keeps the winning codes without copying them.
                    std::swap(Best, Try);
                }
            }
            Out[Ch] = static_cast<BYTE>(BestP);
            Put16(Out + C + 2 * Ch, Delta[Ch]);
            Put16(Out + 3 * C + 2 * Ch, Get16(In + 2 * (C + Ch)));
            Put16(Out + 5 * C + 2 * Ch, Get16(In + 2 * Ch));
            // Carry the final delta into the next block.
            TChannel S;
            S.Coef1 = Coefs.Pairs[BestP].iCoef1;
            S.Coef2 = Coefs.Pairs[BestP].iCoef2;
            S.Delta = Delta[Ch];
            S.Samp2 = Get16(In + 2 * Ch);
            S.Samp1 = Get16(In + 2 * (C + Ch));
            // Trial discards its state, so the winning codes are replayed to find the final delta
            // and are packed on the way.
            for (unsigned I = 0; I + 2 < Samples; ++I) {
                Expand(S, Best[I]);
                const unsigned Nibble = I * C + Ch;  // position among the block's codes
                BYTE& B = Data[Nibble / 2];
                // Channels are packed in separate passes, so each write must keep the other nibble
                // of the byte. In stereo, I = 3 of channel 1 is nibble 7, the low half of byte 3.
                if (Nibble % 2 == 0)
                    B = static_cast<BYTE>((B & 0x0F) | (Best[I] << 4));
                else
                    B = static_cast<BYTE>((B & 0xF0) | Best[I]);
            }
            // Capping the carried value itself keeps the encoder's starting delta equal to the one
            // the decoder reads.
            Delta[Ch] = std::min(S.Delta, 32767);  // the next block's header field is 16-bit
        }
    }

    TCoefTable Coefs;
    int Delta[MaxChannels] = {16, 16};
    std::unique_ptr<BYTE[]> Codes;  // best and trial codes of one channel
};

class TMsDriver final : public TCodecDriver {
protected:
    WORD Tag() const override { return WAVE_FORMAT_ADPCM; }
    bool Decodes(const WAVEFORMATEX& F) const override {
        return F.wFormatTag == WAVE_FORMAT_ADPCM && ValidRateAndChannels(F) && F.nChannels <= MaxChannels &&
               F.wBitsPerSample == 4 && MsAdpcmSamplesPerBlock(F.nBlockAlign, F.nChannels) > 2;
    }
    // Stricter than decoding: the record must carry its own coefficient table and claim exactly
    // the full block, since the encoder fills every code position.
    bool Encodes(const WAVEFORMATEX& F) const override {
        const BYTE* X = ExtraBytes(F, 4);
        if (!Decodes(F) || !X) return false;
        const unsigned N = X[2] | (X[3] << 8);
        return N >= 1 && N <= MaxCoefs && ExtraBytes(F, 4 + 4 * N) &&
               ClaimedSamplesPerBlock(F) == MsAdpcmSamplesPerBlock(F.nBlockAlign, F.nChannels);
    }
    bool EncodedFormat(const WAVEFORMATEX& Pcm, WAVEFORMATEX* Out, DWORD Size) const override {
        constexpr unsigned Extra = 4 + 4 * StandardCount;
        if (Size < sizeof(WAVEFORMATEX) + Extra || Pcm.nChannels > MaxChannels) return false;
        // Blocks grow with the rate: 44100 Hz gives scale 4, so 1024 bytes in mono, 2036 samples
        // and 22179 bytes per second. Rates below 11025 are raised to scale 1.
        const unsigned Scale = std::clamp<unsigned>(Pcm.nSamplesPerSec / 11025, 1, 8);
        const unsigned BlockAlign = 256 * Pcm.nChannels * Scale;
        const unsigned Samples = MsAdpcmSamplesPerBlock(BlockAlign, Pcm.nChannels);
        *Out = {WAVE_FORMAT_ADPCM,
                Pcm.nChannels,
                Pcm.nSamplesPerSec,
                static_cast<DWORD>(static_cast<std::uint64_t>(Pcm.nSamplesPerSec) * BlockAlign / Samples),
                static_cast<WORD>(BlockAlign),
                4,
                Extra};
        BYTE* X = reinterpret_cast<BYTE*>(Out) + sizeof(WAVEFORMATEX);
        Put16(X, static_cast<int>(Samples));
        Put16(X + 2, StandardCount);
        for (unsigned I = 0; I < StandardCount; ++I) {
            Put16(X + 4 + 4 * I, StandardCoefs[I].iCoef1);
            Put16(X + 6 + 4 * I, StandardCoefs[I].iCoef2);
        }
        return true;
    }
    std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX& F) const override {
        return std::unique_ptr<TAcmCodec>(new (std::nothrow) TMsDecoder(F, DecodedSamplesPerBlock(F)));
    }
    std::unique_ptr<TAcmCodec> OpenEncoder(const WAVEFORMATEX& F) const override {
        std::unique_ptr<TMsEncoder> E(new (std::nothrow) TMsEncoder(F, ClaimedSamplesPerBlock(F)));
        if (!E || !E->Allocate()) return nullptr;
        return E;
    }
};

}  // namespace

// Mono blocks of 256 bytes hold 2 + 2 x 249 = 500 samples. The guard prevents a division by zero
// and an unsigned wrap when the header does not fit.
unsigned MsAdpcmSamplesPerBlock(unsigned BlockAlign, unsigned Channels) {
    if (Channels == 0 || BlockAlign < 7 * Channels) return 0;
    return 2 + 2 * (BlockAlign - 7 * Channels) / Channels;
}

const TAcmDriver& MsAdpcmDriver() {
    static const TMsDriver Driver;
    return Driver;
}
