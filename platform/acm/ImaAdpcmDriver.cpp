/*
 * Packs 16-bit PCM into IMA ADPCM blocks and unpacks them again, one block at a time. The driver
 * class checks and builds the format records, then opens a decoder or an encoder for them. Both
 * directions share Expand: the encoder runs it on each nibble it picks, so its predictor follows
 * the one a decoder will rebuild. The decoder takes its whole state from each block's header,
 * while the encoder carries its step index from block to block.
 */
#include "platform/acm/ImaAdpcmDriver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/acm/CodecDriver.h"
#include "platform/acm/LinearFormat.h"

namespace {

// Sizes the State arrays. The block loops index them unchecked, so Decodes must keep refusing
// formats with more channels.
constexpr unsigned MaxChannels = 8;
constexpr int MaxStepIndex = 88;

constexpr int IndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int StepTable[MaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct TChannel {
    int Predictor = 0;
    int Index = 0;
};

inline int Clamp16(int V) { return V < -32768 ? -32768 : V > 32767 ? 32767 : V; }

// Per step index: the difference each 3-bit magnitude gives, and the next
// index for each nibble. The tables spare the decoder a branch on every bit.
struct TImaTables {
    int Diff[MaxStepIndex + 1][8];
    unsigned char Next[MaxStepIndex + 1][16];
};

constexpr TImaTables MakeImaTables() {
    TImaTables T{};
    for (int I = 0; I <= MaxStepIndex; ++I) {
        const int Step = StepTable[I];
        for (int M = 0; M < 8; ++M) {
            // Starting from an eighth of the step lets magnitude 0 still move the predictor once
            // the step is 8 or more. Step 16 with M = 5 gives 2 + 16 + 4 = 22.
            int Diff = Step >> 3;
            if (M & 4) Diff += Step;
            if (M & 2) Diff += Step >> 1;
            if (M & 1) Diff += Step >> 2;
            T.Diff[I][M] = Diff;
        }
        // Clamping here spares Expand a range check: index 0 with nibble 0 stays 0, index 88 with
        // nibble 7 stays 88.
        for (int N = 0; N < 16; ++N)
            T.Next[I][N] = static_cast<unsigned char>(std::clamp(I + IndexTable[N], 0, MaxStepIndex));
    }
    return T;
}

constexpr TImaTables ImaTables = MakeImaTables();

// The difference belongs to the old step, so it is looked up before Index moves on. Nibble must be
// 0..15, as it indexes Next unmasked.
inline int Expand(TChannel& C, int Nibble) {
    const int Diff = ImaTables.Diff[C.Index][Nibble & 7];
    C.Predictor = Clamp16((Nibble & 8) ? C.Predictor - Diff : C.Predictor + Diff);
    C.Index = ImaTables.Next[C.Index][Nibble];
    return C.Predictor;
}

// Compares the difference with the step, its half and its quarter, then lets Expand bring the
// state to where the decoder will be. From predictor 0 and index 0 (step 7), sample 10 sets 4 (3
// left), then 2 (0 left): nibble 6, which moves the predictor to 10 and the index to 6.
inline int Quantize(TChannel& C, int Sample) {
    int Diff = Sample - C.Predictor;
    int Nibble = 0;
    if (Diff < 0) {
        Nibble = 8;
        Diff = -Diff;
    }
    int Step = StepTable[C.Index];
    if (Diff >= Step) {
        Nibble |= 4;
        Diff -= Step;
    }
    Step >>= 1;
    if (Diff >= Step) {
        Nibble |= 2;
        Diff -= Step;
    }
    Step >>= 1;
    if (Diff >= Step) Nibble |= 1;
    Expand(C, Nibble);
    return Nibble;
}

// Samples per channel the decoder produces per block: the header's count when
// it is within what the block holds, else what the block holds.
unsigned DecodedSamplesPerBlock(const WAVEFORMATEX& F) {
    // A mono block of 256 bytes holds 505 samples: a claim of 500 gives 500, a claim of 0 or 600
    // gives 505. For a format that Decodes accepts the result is at least 1, which DecodeBlock
    // needs for Samples - 1.
    const unsigned Max = ImaSamplesPerBlock(F.nBlockAlign, F.nChannels);
    const unsigned Claimed = ClaimedSamplesPerBlock(F);
    return Claimed >= 1 && Claimed <= Max ? Claimed : Max;
}

class TImaDecoder final : public TBlockDecoder {
public:
    using TBlockDecoder::TBlockDecoder;

private:
    unsigned DecodeBlock(const BYTE* In, unsigned Bytes, BYTE* Out) const override {
        const unsigned C = Channels;
        if (Bytes < 4 * C) return 0;
        TChannel State[MaxChannels];
        for (unsigned Ch = 0; Ch < C; ++Ch) {
            State[Ch].Predictor = Get16(In + 4 * Ch);
            // A damaged header can hold an index above 88, which would read past the tables.
            State[Ch].Index = std::min<int>(In[4 * Ch + 2], MaxStepIndex);
            Put16(Out + 2 * Ch, State[Ch].Predictor);
        }
        // Rounded up, so that a count ending inside a group still gets that group: 500 samples
        // need 63 groups, the last giving only 3. A short block limits this to the groups it holds
        // in full.
        const unsigned Groups = std::min((Bytes - 4 * C) / (4 * C), (Samples - 1 + 7) / 8);
        const BYTE* P = In + 4 * C;
        for (unsigned G = 0; G < Groups; ++G) {
            const unsigned First = 1 + 8 * G;
            const unsigned Count = std::min(8u, Samples - First);
            for (unsigned Ch = 0; Ch < C; ++Ch, P += 4) {
                TChannel& S = State[Ch];
                BYTE* O = Out + 2 * (static_cast<std::size_t>(First) * C + Ch);
                const std::size_t Stride = 2 * C;
                if (Count == 8) {
                    for (unsigned K = 0; K < 4; ++K) {
                        Put16(O + (2 * K) * Stride, Expand(S, P[K] & 0x0F));
                        Put16(O + (2 * K + 1) * Stride, Expand(S, P[K] >> 4));
                    }
                } else {
                    for (unsigned K = 0; K < Count; ++K)
                        Put16(O + K * Stride, Expand(S, (K & 1) ? P[K / 2] >> 4 : P[K / 2] & 0x0F));
                }
            }
        }
        return std::min(Samples, 1 + 8 * Groups);
    }
};

class TImaEncoder final : public TBlockEncoder {
public:
    using TBlockEncoder::TBlockEncoder;

    void Reset() override {
        for (TChannel& S : State) S = TChannel{};
    }

private:
    void EncodeBlock(const BYTE* In, BYTE* Out) override {
        const unsigned C = Channels;
        // Each block restarts from an exact sample, but the step index carries over from the block
        // before.
        for (unsigned Ch = 0; Ch < C; ++Ch) {
            State[Ch].Predictor = Get16(In + 2 * Ch);
            Put16(Out + 4 * Ch, State[Ch].Predictor);
            Out[4 * Ch + 2] = static_cast<BYTE>(State[Ch].Index);
            Out[4 * Ch + 3] = 0;
        }
        BYTE* P = Out + 4 * C;
        const unsigned Groups = (Samples - 1) / 8;
        for (unsigned G = 0; G < Groups; ++G)
            for (unsigned Ch = 0; Ch < C; ++Ch, P += 4) {
                const BYTE* I = In + 2 * ((1 + 8 * static_cast<std::size_t>(G)) * C + Ch);
                for (unsigned K = 0; K < 4; ++K) {
                    // Lo has to be quantized before Hi: each call moves the channel state on, and
                    // the decoder expands the low nibble first.
                    const int Lo = Quantize(State[Ch], Get16(I + (2 * K) * 2 * C));
                    const int Hi = Quantize(State[Ch], Get16(I + (2 * K + 1) * 2 * C));
                    P[K] = static_cast<BYTE>(Lo | (Hi << 4));
                }
            }
    }

    TChannel State[MaxChannels];
};

class TImaDriver final : public TCodecDriver {
protected:
    WORD Tag() const override { return WAVE_FORMAT_IMA_ADPCM; }
    bool Decodes(const WAVEFORMATEX& F) const override {
        return F.wFormatTag == WAVE_FORMAT_IMA_ADPCM && ValidRateAndChannels(F) && F.nChannels <= MaxChannels &&
               F.wBitsPerSample == 4 && ImaSamplesPerBlock(F.nBlockAlign, F.nChannels) > 0;
    }
    bool Encodes(const WAVEFORMATEX& F) const override {
        const unsigned C = F.nChannels;
        // Decodes runs first and ensures that the block holds its header, so the subtraction
        // cannot wrap. The samples must fill the block exactly, as EncodeBlock writes whole groups
        // only.
        return Decodes(F) && (F.nBlockAlign - 4 * C) % (4 * C) == 0 && F.nBlockAlign > 4 * C &&
               ClaimedSamplesPerBlock(F) == ImaSamplesPerBlock(F.nBlockAlign, C);
    }
    bool EncodedFormat(const WAVEFORMATEX& Pcm, WAVEFORMATEX* Out, DWORD Size) const override {
        if (Size < sizeof(IMAADPCMWAVEFORMAT) || Pcm.nChannels > MaxChannels) return false;
        // Blocks grow with the rate: 44100 Hz gives scale 4, so mono gets 1024 bytes, 2041 samples
        // and 22125 bytes per second. Rates below 11025 Hz divide to 0 and are raised to 1.
        const unsigned Scale = std::clamp<unsigned>(Pcm.nSamplesPerSec / 11025, 1, 8);
        const unsigned BlockAlign = 256 * Pcm.nChannels * Scale;
        const unsigned Samples = ImaSamplesPerBlock(BlockAlign, Pcm.nChannels);
        IMAADPCMWAVEFORMAT Ima{};
        Ima.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
        Ima.wfx.nChannels = Pcm.nChannels;
        Ima.wfx.nSamplesPerSec = Pcm.nSamplesPerSec;
        Ima.wfx.nBlockAlign = static_cast<WORD>(BlockAlign);
        Ima.wfx.nAvgBytesPerSec =
            static_cast<DWORD>(static_cast<std::uint64_t>(Pcm.nSamplesPerSec) * BlockAlign / Samples);
        Ima.wfx.wBitsPerSample = 4;
        Ima.wfx.cbSize = 2;
        Ima.wSamplesPerBlock = static_cast<WORD>(Samples);
        std::memcpy(Out, &Ima, sizeof Ima);
        return true;
    }
    std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX& F) const override {
        return std::unique_ptr<TAcmCodec>(new (std::nothrow)
                                              TImaDecoder(F.nChannels, F.nBlockAlign, DecodedSamplesPerBlock(F)));
    }
    std::unique_ptr<TAcmCodec> OpenEncoder(const WAVEFORMATEX& F) const override {
        std::unique_ptr<TImaEncoder> E(new (std::nothrow)
                                           TImaEncoder(F.nChannels, F.nBlockAlign, ClaimedSamplesPerBlock(F)));
        if (!E || !E->Allocate()) return nullptr;
        return E;
    }
};

}  // namespace

unsigned ImaSamplesPerBlock(unsigned BlockAlign, unsigned Channels) {
    // Guards both the division and the unsigned subtraction below. Trailing bytes too few for a
    // group of every channel add nothing, so 259 mono bytes still hold 505 samples.
    if (Channels == 0 || BlockAlign < 4 * Channels) return 0;
    return 1 + 8 * ((BlockAlign - 4 * Channels) / (4 * Channels));
}

const TAcmDriver& ImaAdpcmDriver() {
    static const TImaDriver Driver;
    return Driver;
}
