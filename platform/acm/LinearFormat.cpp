/*
 * Reads wave format records into a plain sample layout, and converts sample bytes in such a layout
 * to and from double or float, with integers scaled to [-1, 1). The layout functions fill L only
 * when they return true. The converters then trust L: they branch on its type and container size
 * without checking them again. Their counts are in samples, not frames, and they keep no state
 * between calls.
 */
#include "platform/acm/LinearFormat.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

bool ZeroGuid(const GUID& A) {
    static constexpr GUID Zero{};
    return SameGuid(A, Zero);
}

inline std::int32_t ReadLe16(const BYTE* P) {
    // The cast to int16 carries the sign: bytes FF FF read as -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(P[0] | (P[1] << 8)));
}

inline std::int32_t ReadLe24(const BYTE* P) {
    // The bytes go to the top of the word so that the shift back copies the sign bit: 00 00 80
    // becomes -8388608.
    const std::uint32_t U = static_cast<std::uint32_t>(P[0]) << 8 | static_cast<std::uint32_t>(P[1]) << 16 |
                            static_cast<std::uint32_t>(P[2]) << 24;
    return static_cast<std::int32_t>(U) >> 8;
}

inline std::int32_t ReadLe32(const BYTE* P) {
    std::uint32_t U;
    std::memcpy(&U, P, 4);
    return static_cast<std::int32_t>(U);
}

inline void WriteLe16(BYTE* P, std::int32_t V) {
    P[0] = static_cast<BYTE>(V);
    P[1] = static_cast<BYTE>(V >> 8);
}

inline void WriteLe24(BYTE* P, std::int32_t V) {
    P[0] = static_cast<BYTE>(V);
    P[1] = static_cast<BYTE>(V >> 8);
    P[2] = static_cast<BYTE>(V >> 16);
}

inline void WriteLe32(BYTE* P, std::int32_t V) { std::memcpy(P, &V, 4); }

// Scales a sample in [-1, 1) to an integer of full scale Scale, rounding to
// nearest (ties to even), clamped; NaN becomes 0.
template <class F>
inline std::int32_t FloatToInt(F X, F Scale) {
    F V = X * Scale;
    const F Lo = -Scale;
    const F Hi = Scale - 1;
    // Positive full scale has no integer of its own: 1.0 to 16 bits gives 32768 and ends as 32767.
    // NaN fails both comparisons with Lo and so becomes 0 before lrint sees it.
    V = V >= Lo ? (V <= Hi ? V : Hi) : (V < Lo ? Lo : F(0));
    return static_cast<std::int32_t>(std::lrint(V));
}

}  // namespace

bool ValidRateAndChannels(const WAVEFORMATEX& F) {
    // Requiring at least one channel lets ExtensibleLayout divide by nChannels after this test.
    return F.nChannels >= 1 && F.nChannels <= AcmMaxChannels && F.nSamplesPerSec >= AcmMinRate &&
           F.nSamplesPerSec <= AcmMaxRate;
}

bool PcmLayout(const WAVEFORMATEX& F, TLinearFormat& L) {
    if (F.wFormatTag != WAVE_FORMAT_PCM || !ValidRateAndChannels(F)) return false;
    if (F.wBitsPerSample < 1 || F.wBitsPerSample > 32) return false;
    // 12 bits take 2 bytes, 20 bits take 3. L keeps no bit count, so such samples are later scaled
    // by the full container.
    const unsigned Container = (F.wBitsPerSample + 7u) / 8u;
    if (F.nBlockAlign != Container * F.nChannels) return false;
    L = {TSampleType::Int, Container, F.nChannels, F.nSamplesPerSec};
    return true;
}

bool FullPcmLayout(const WAVEFORMATEX& F, TLinearFormat& L) { return F.wBitsPerSample % 8 == 0 && PcmLayout(F, L); }

bool FloatLayout(const WAVEFORMATEX& F, TLinearFormat& L) {
    if (F.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || !ValidRateAndChannels(F)) return false;
    if (F.wBitsPerSample != 32 && F.wBitsPerSample != 64) return false;
    const unsigned Container = F.wBitsPerSample / 8u;
    if (F.nBlockAlign != Container * F.nChannels) return false;
    L = {TSampleType::Float, Container, F.nChannels, F.nSamplesPerSec};
    return true;
}

bool ReadExtensible(const WAVEFORMATEX& F, WAVEFORMATEXTENSIBLE& X) {
    if (F.wFormatTag != WAVE_FORMAT_EXTENSIBLE || F.cbSize < 22) return false;
    // This reads the 18 bytes of the base record and the 22 that cbSize promises, so F must be the
    // head of the full record, not a copy of its WAVEFORMATEX part.
    std::memcpy(&X, &F, sizeof X);
    return true;
}

bool SameGuid(const GUID& A, const GUID& B) { return std::memcmp(&A, &B, sizeof(GUID)) == 0; }

bool ExtensibleLayout(const WAVEFORMATEX& F, TLinearFormat& L) {
    if (F.wFormatTag != WAVE_FORMAT_EXTENSIBLE || !ValidRateAndChannels(F)) return false;
    if (F.nBlockAlign == 0 || F.nBlockAlign % F.nChannels != 0) return false;
    // Taken from the block size, as wBitsPerSample may be smaller than the container: stereo with
    // 24 bits and nBlockAlign 8 has 4-byte containers.
    const unsigned Container = F.nBlockAlign / F.nChannels;
    TSampleType Type = TSampleType::Int;
    // A record too short to hold a SubFormat is taken as integer PCM.
    if (WAVEFORMATEXTENSIBLE X; ReadExtensible(F, X)) {
        if (SameGuid(X.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            Type = TSampleType::Float;
        else if (!SameGuid(X.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) && !ZeroGuid(X.SubFormat))
            return false;
    }
    if (Type == TSampleType::Int) {
        if (Container < 1 || Container > 8) return false;
        if (F.wBitsPerSample < 1 || F.wBitsPerSample > Container * 8) return false;
    } else if (Container != 4 && Container != 8) {
        return false;
    }
    L = {Type, Container, F.nChannels, F.nSamplesPerSec};
    return true;
}

DWORD ChannelMaskOf(const WAVEFORMATEX& F) {
    WAVEFORMATEXTENSIBLE X;
    return ReadExtensible(F, X) ? X.dwChannelMask : 0;
}

WAVEFORMATEX LinearFormatRecord(const TLinearFormat& L) {
    WAVEFORMATEX F{};
    F.wFormatTag = L.Type == TSampleType::Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    F.nChannels = static_cast<WORD>(L.Channels);
    F.nSamplesPerSec = L.Rate;
    F.nBlockAlign = static_cast<WORD>(L.FrameBytes());
    F.nAvgBytesPerSec = F.nBlockAlign * L.Rate;
    // The container gives the bit count, so 24 valid bits in 4 bytes are described as 32.
    F.wBitsPerSample = static_cast<WORD>(L.Container * 8);
    F.cbSize = 0;
    return F;
}

namespace {

// One interleaved loop per integer container: samples scaled to [-1, 1)
// handed to Put, or taken from Get and scaled to the container.
template <class T, class Store>
void DecodeInts(const TLinearFormat& L, const BYTE* Src, std::size_t Count, Store Put) {
    // The factors are powers of two, so double holds each scaled value of up to 32 bits exactly
    // and EncodeInts gives the same integer back.
    switch (L.Container) {
        case 1:
            // 8-bit samples are unsigned around 128: 0 gives -1, 255 gives 0.9921875.
            for (std::size_t I = 0; I < Count; ++I) Put(I, T(static_cast<int>(Src[I]) - 128) * T(1.0 / 128));
            break;
        case 2:
            for (std::size_t I = 0; I < Count; ++I) Put(I, T(ReadLe16(Src + 2 * I)) * T(1.0 / 32768));
            break;
        case 3:
            for (std::size_t I = 0; I < Count; ++I) Put(I, T(ReadLe24(Src + 3 * I)) * T(1.0 / 8388608));
            break;
        default: {
            const unsigned C = L.Container;
            // Containers of 4 to 8 bytes: the last 4 bytes are the most significant and the others
            // are dropped, so a 6-byte sample is read from offset 2.
            for (std::size_t I = 0; I < Count; ++I) Put(I, T(ReadLe32(Src + C * I + (C - 4)) * (1.0 / 2147483648.0)));
            break;
        }
    }
}

template <class T, class Fetch>
void EncodeInts(const TLinearFormat& L, BYTE* Dst, std::size_t Count, Fetch Get) {
    switch (L.Container) {
        case 1:
            for (std::size_t I = 0; I < Count; ++I) Dst[I] = static_cast<BYTE>(FloatToInt<T>(Get(I), T(128)) + 128);
            break;
        case 2:
            for (std::size_t I = 0; I < Count; ++I) WriteLe16(Dst + 2 * I, FloatToInt<T>(Get(I), T(32768)));
            break;
        case 3:
            for (std::size_t I = 0; I < Count; ++I) WriteLe24(Dst + 3 * I, FloatToInt<T>(Get(I), T(8388608)));
            break;
        default:
            // Done in double for either T: float cannot hold 2147483647 and would round the upper
            // limit to 2147483648, one past what int32 takes.
            for (std::size_t I = 0; I < Count; ++I) WriteLe32(Dst + 4 * I, FloatToInt<double>(Get(I), 2147483648.0));
            break;
    }
}

}  // namespace

void DecodeToDouble(const TLinearFormat& L, const BYTE* Src, double* Dst, std::size_t Count) {
    if (L.Type == TSampleType::Float) {
        for (std::size_t I = 0; I < Count; ++I) {
            if (L.Container == 4) {
                float X;
                // Copied bytewise, as Src need not be aligned for a float.
                std::memcpy(&X, Src + 4 * I, 4);
                Dst[I] = X;
            } else {
                std::memcpy(Dst + I, Src + 8 * I, 8);
            }
        }
        return;
    }
    DecodeInts<double>(L, Src, Count, [Dst](std::size_t I, double V) { Dst[I] = V; });
}

// Only integer targets clamp; float targets pass samples beyond full scale on.
void EncodeFromDouble(const TLinearFormat& L, const double* Src, BYTE* Dst, std::size_t Count) {
    if (L.Type == TSampleType::Float) {
        for (std::size_t I = 0; I < Count; ++I) {
            if (L.Container == 4) {
                const float X = static_cast<float>(Src[I]);
                std::memcpy(Dst + 4 * I, &X, 4);
            } else {
                std::memcpy(Dst + 8 * I, Src + I, 8);
            }
        }
        return;
    }
    EncodeInts<double>(L, Dst, Count, [Src](std::size_t I) { return Src[I]; });
}

// Float keeps 24 significant bits, so 32-bit integers and doubles can lose their lowest ones; the
// direct route uses DecodeToDouble for that reason.
void DecodeToFloat(const TLinearFormat& L, const BYTE* Src, float* Dst, std::size_t Count) {
    if (L.Type == TSampleType::Float) {
        if (L.Container == 4) {
            std::memcpy(Dst, Src, Count * 4);
        } else {
            for (std::size_t I = 0; I < Count; ++I) {
                double X;
                std::memcpy(&X, Src + 8 * I, 8);
                Dst[I] = static_cast<float>(X);
            }
        }
        return;
    }
    DecodeInts<float>(L, Src, Count, [Dst](std::size_t I, float V) { Dst[I] = V; });
}

void EncodeFromFloat(const TLinearFormat& L, const float* Src, BYTE* Dst, std::size_t Count) {
    if (L.Type == TSampleType::Float) {
        if (L.Container == 4) {
            // The samples already have the target layout, so they go out unchanged, NaN and
            // overshoot included.
            std::memcpy(Dst, Src, Count * 4);
        } else {
            for (std::size_t I = 0; I < Count; ++I) {
                const double X = Src[I];
                std::memcpy(Dst + 8 * I, &X, 8);
            }
        }
        return;
    }
    EncodeInts<float>(L, Dst, Count, [Src](std::size_t I) { return Src[I]; });
}
