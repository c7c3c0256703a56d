#include "platform/acm/Gsm610Decoder.h"

#include <algorithm>

namespace {

using W = std::int16_t;
using L = std::int32_t;

constexpr L MinWord = -32768;
constexpr L MaxWord = 32767;

// Saturating 16-bit sum and difference. Speech seldom saturates: a branch
// the predictor learns is cheaper here than a clamp on every step.
inline W Add(W A, W B) {
    W R;
    if (__builtin_expect(__builtin_add_overflow(A, B, &R), 0)) return static_cast<W>(A < 0 ? MinWord : MaxWord);
    return R;
}
inline W Sub(W A, W B) {
    W R;
    if (__builtin_expect(__builtin_sub_overflow(A, B, &R), 0)) return static_cast<W>(A < 0 ? MinWord : MaxWord);
    return R;
}
// Rounded Q15 product. Where it is used one operand is never -32768 (the
// reflection coefficients are within +-32767), so it cannot overflow.
inline W MultR(L A, L B) { return static_cast<W>((A * B + 16384) >> 15); }
inline W Asr(L A, int N) {
    if (N >= 16) return static_cast<W>(-(A < 0));
    if (N <= -16) return 0;
    if (N < 0) return static_cast<W>(A << -N);
    return static_cast<W>(A >> N);
}
inline W Asl(L A, int N) {
    if (N >= 16) return 0;
    if (N <= -16) return static_cast<W>(-(A < 0));
    if (N < 0) return Asr(A, -N);
    return static_cast<W>(A << N);
}

// Reads bit fields from the least significant end of each byte on.
class TBits {
public:
    explicit TBits(const std::uint8_t* P) : P(P) {}
    unsigned Get(unsigned N) {
        while (Count < N) {
            Acc |= static_cast<std::uint32_t>(*P++) << Count;
            Count += 8;
        }
        const unsigned V = Acc & ((1u << N) - 1);
        Acc >>= N;
        Count -= N;
        return V;
    }

private:
    const std::uint8_t* P;
    std::uint32_t Acc = 0;
    unsigned Count = 0;
};

constexpr W Fac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
constexpr W Qlb[4] = {3277, 11469, 21299, 32767};
constexpr unsigned LarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};
constexpr W LarB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr W LarMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr W LarInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};

// Log-area ratios to reflection coefficients, in place.
void LarToRp(W* Larp) {
    for (int I = 0; I < 8; ++I) {
        const W X = Larp[I];
        L T = X < 0 ? (X == MinWord ? MaxWord : -X) : X;
        if (T < 11059)
            T <<= 1;
        else if (T < 20070)
            T += 11059;
        else
            T = Add(static_cast<W>(T >> 2), 26112);
        Larp[I] = static_cast<W>(X < 0 ? -T : T);
    }
}

}  // namespace

struct TGsm610Decoder::TFrame {
    W LarC[8];
    W Nc[4], Bc[4], Mc[4], Xmaxc[4];
    W XMc[4][13];

    void Read(TBits& B) {
        for (int I = 0; I < 8; ++I) LarC[I] = static_cast<W>(B.Get(LarBits[I]));
        for (int S = 0; S < 4; ++S) {
            Nc[S] = static_cast<W>(B.Get(7));
            Bc[S] = static_cast<W>(B.Get(2));
            Mc[S] = static_cast<W>(B.Get(2));
            Xmaxc[S] = static_cast<W>(B.Get(6));
            for (int I = 0; I < 13; ++I) XMc[S][I] = static_cast<W>(B.Get(3));
        }
    }
};

void TGsm610Decoder::DecodeBlock(const std::uint8_t* In, std::int16_t* Out) {
    TBits Bits(In);
    TFrame F;
    F.Read(Bits);
    DecodeFrame(F, Out);
    F.Read(Bits);
    DecodeFrame(F, Out + BlockSamples / 2);
}

void TGsm610Decoder::DecodeFirstFrame(const std::uint8_t* In, std::int16_t* Out) {
    TBits Bits(In);  // reads no further than the 260 bits it is asked for
    TFrame F;
    F.Read(Bits);
    DecodeFrame(F, Out);
}

void TGsm610Decoder::DecodeFrame(const TFrame& F, std::int16_t* Out) {
    W Wt[160];
    W* const Drp = Dp + 120;
    for (int S = 0; S < 4; ++S) {
        // Residual pulses: the block maximum's exponent and mantissa, the
        // pulses scaled by them, on the grid Mc picks.
        W Exp = 0;
        const W Xmaxc = F.Xmaxc[S];
        if (Xmaxc > 15) Exp = static_cast<W>((Xmaxc >> 3) - 1);
        W Mant = static_cast<W>(Xmaxc - (Exp << 3));
        if (Mant == 0) {
            Exp = -4;
            Mant = 7;
        } else {
            while (Mant <= 7) {
                Mant = static_cast<W>(Mant << 1 | 1);
                --Exp;
            }
            Mant = static_cast<W>(Mant - 8);
        }
        const W T1 = Fac[Mant];
        const W T2 = Sub(6, Exp);
        const W T3 = Asl(1, Sub(T2, 1));
        W Erp[40] = {};
        for (int I = 0; I < 13; ++I) {
            const W T = static_cast<W>(((F.XMc[S][I] << 1) - 7) << 12);
            Erp[F.Mc[S] + 3 * I] = Asr(Add(MultR(T1, T), T3), T2);
        }
        // Long-term synthesis: a lag outside 40..120 keeps the last one.
        const W Nc = F.Nc[S];
        const W Nr = (Nc < 40 || Nc > 120) ? Nrp : Nc;
        Nrp = Nr;
        const W Brp = Qlb[F.Bc[S]];
        for (int K = 0; K < 40; ++K) Drp[K] = Add(Erp[K], MultR(Brp, Drp[K - Nr]));
        std::copy(Drp - 80, Drp + 40, Drp - 120);
        std::copy(Drp, Drp + 40, Wt + 40 * S);
    }

    // Short-term synthesis over coefficients interpolated from the last
    // frame's log-area ratios to this frame's.
    W* const Now = LarPp[J];
    J ^= 1;
    const W* const Last = LarPp[J];
    for (int I = 0; I < 8; ++I) {
        // (LarC + MIC) << 10 fits in 16 bits for every coefficient's range.
        const W T = Sub(static_cast<W>(Add(F.LarC[I], LarMic[I]) * 1024), static_cast<W>(LarB[I] * 2));
        const W M = MultR(LarInvA[I], T);
        Now[I] = Add(M, M);
    }
    struct TSpan {
        int Start, Count;
    };
    constexpr TSpan Spans[4] = {{0, 13}, {13, 14}, {27, 13}, {40, 120}};
    for (int Part = 0; Part < 4; ++Part) {
        W Rrp[8];
        for (int I = 0; I < 8; ++I) {
            switch (Part) {
                case 0:
                    Rrp[I] = Add(Add(Last[I] >> 2, Now[I] >> 2), Last[I] >> 1);
                    break;
                case 1:
                    Rrp[I] = Add(Last[I] >> 1, Now[I] >> 1);
                    break;
                case 2:
                    Rrp[I] = Add(Add(Last[I] >> 2, Now[I] >> 2), Now[I] >> 1);
                    break;
                default:
                    Rrp[I] = Now[I];
                    break;
            }
        }
        LarToRp(Rrp);
        const W* In = Wt + Spans[Part].Start;
        W* O = Out + Spans[Part].Start;
        W Vl[9];  // local: the compiler keeps it in registers
        std::copy(V, V + 9, Vl);
        for (int K = 0; K < Spans[Part].Count; ++K) {
            W Sri = In[K];
            for (int I = 7; I >= 0; --I) {
                Sri = Sub(Sri, MultR(Rrp[I], Vl[I]));
                Vl[I + 1] = Add(Vl[I], MultR(Rrp[I], Sri));
            }
            Vl[0] = Sri;
            O[K] = Sri;
        }
        std::copy(Vl, Vl + 9, V);
    }

    // De-emphasis, then upscaling with the three low bits cleared.
    for (int K = 0; K < 160; ++K) {
        Msr = Add(Out[K], MultR(Msr, 28180));
        Out[K] = static_cast<W>(Add(Msr, Msr) & 0xFFF8);
    }
}
