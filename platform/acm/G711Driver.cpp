/*
 * Converts between one-byte logarithmic samples and 16-bit PCM through four tables filled at
 * compile time, so each sample costs one lookup. One driver class serves both laws, told apart by
 * the tag given to its constructor, which picks the decoder's table or the encoder's flag. Both
 * codecs treat one sample per channel as a block. The encode tables and the LinearTo functions
 * share the same shifts and offsets, so these must change together.
 */
#include "platform/acm/G711Driver.h"

#include <array>
#include <cstddef>
#include <new>

#include "platform/acm/CodecDriver.h"
#include "platform/acm/LinearFormat.h"

namespace {

constexpr int SignBit = 0x80;
constexpr int QuantMask = 0x0F;
constexpr int SegShift = 4;
constexpr int SegMask = 0x70;
constexpr int MuBias = 0x84;
constexpr int MuClip = 8159;

// A set sign bit means positive here. 0xD5 becomes 0x80 after the XOR, segment 0, giving +8; 0x2A
// becomes 0x7F, segment 7, giving -((240 + 264) << 6) = -32256.
constexpr int ALawDecode(int A) {
    A ^= 0x55;
    int T = (A & QuantMask) << 4;
    const int Seg = (A & SegMask) >> SegShift;
    if (Seg == 0)
        T += 8;
    else if (Seg == 1)
        T += 0x108;
    else
        T = (T + 0x108) << (Seg - 1);
    return (A & SignBit) ? T : -T;
}

// The bias goes in before the segment shift and comes off after it, so 0xFF gives exactly 0 and
// 0x00 gives 132 - (252 << 7) = -32124. After the inversion a set sign bit means negative.
constexpr int MuLawDecode(int U) {
    U = ~U & 0xFF;
    int T = ((U & QuantMask) << 3) + MuBias;
    T <<= (U & SegMask) >> SegShift;
    return (U & SignBit) ? (MuBias - T) : (T - MuBias);
}

// Segment ends of the scaled magnitudes.
constexpr int ALawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int MuLawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

// Answers the first segment whose end is not below V, or 8 when V is past the last end, which both
// encoders turn into their largest magnitude code.
constexpr int Segment(int V, const int (&Ends)[8]) {
    for (int I = 0; I < 8; ++I)
        if (V <= Ends[I]) return I;
    return 8;
}

// X: a 16-bit sample shifted right by 3 (13 bits).
constexpr std::uint8_t ALawEncode13(int X) {
    int Mask;
    if (X >= 0) {
        Mask = 0xD5;
    } else {
        Mask = 0x55;
        // The extra 1 keeps -4096 in range: it becomes 4095, the end of segment 7.
        X = -X - 1;
    }
    const int Seg = Segment(X, ALawSegEnd);
    if (Seg >= 8) return static_cast<std::uint8_t>(0x7F ^ Mask);
    int A = Seg << SegShift;
    // Segments 0 and 1 have the same step size, hence the same shift. Sample 1000 gives X = 125,
    // segment 2, A = 0x2F and code 0xFA, which decodes to 1008.
    A |= (Seg < 2 ? (X >> 1) : (X >> Seg)) & QuantMask;
    return static_cast<std::uint8_t>(A ^ Mask);
}

// X: a 16-bit sample shifted right by 2 (14 bits).
constexpr std::uint8_t MuLawEncode14(int X) {
    int Mask;
    if (X < 0) {
        X = -X;
        Mask = 0x7F;
    } else {
        Mask = 0xFF;
    }
    if (X > MuClip) X = MuClip;
    X += MuBias >> 2;
    const int Seg = Segment(X, MuLawSegEnd);
    // Reached at the clip level: 8159 + 33 = 8192 is past 0x1FFF, giving 0x80 for positive and
    // 0x00 for negative input.
    if (Seg >= 8) return static_cast<std::uint8_t>(0x7F ^ Mask);
    // Sample 1000 gives X = 250 + 33 = 283, segment 3, U = 0x31 and code 0xCE, which decodes to
    // 988.
    const int U = (Seg << 4) | ((X >> (Seg + 1)) & 0xF);
    return static_cast<std::uint8_t>(U ^ Mask);
}

template <int (*Decode)(int)>
constexpr std::array<std::int16_t, 256> DecodeTable() {
    std::array<std::int16_t, 256> T{};
    for (int I = 0; I < 256; ++I) T[I] = static_cast<std::int16_t>(Decode(I));
    return T;
}

constexpr auto ALawTable = DecodeTable<ALawDecode>();
constexpr auto MuLawTable = DecodeTable<MuLawDecode>();

// Encoders indexed by the scaled sample offset to be non-negative.
constexpr std::array<std::uint8_t, 8192> ALawEncodeTable = [] {
    std::array<std::uint8_t, 8192> T{};
    for (int I = 0; I < 8192; ++I) T[I] = ALawEncode13(I - 4096);
    return T;
}();

constexpr std::array<std::uint8_t, 16384> MuLawEncodeTable = [] {
    std::array<std::uint8_t, 16384> T{};
    for (int I = 0; I < 16384; ++I) T[I] = MuLawEncode14(I - 8192);
    return T;
}();

class TG711Decoder final : public TBlockCodec {
public:
    TG711Decoder(const std::array<std::int16_t, 256>& ATable, unsigned Channels)
        : TBlockCodec(Channels, 2 * Channels), Table(ATable) {}

protected:
    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) override {
        const std::size_t N = Count * InBlock;
        for (std::size_t I = 0; I < N; ++I) {
            const auto V = static_cast<std::uint16_t>(Table[In[I]]);
            Out[2 * I] = static_cast<BYTE>(V);
            Out[2 * I + 1] = static_cast<BYTE>(V >> 8);
        }
    }
    // A leftover with less than one byte per channel yields no output.
    DWORD ConvertPartial(const BYTE*, DWORD, BYTE*) override { return 0; }

private:
    // Not owned: the table must outlive the codec, as the constexpr ones the driver passes do.
    const std::array<std::int16_t, 256>& Table;
};

class TG711Encoder final : public TBlockCodec {
public:
    TG711Encoder(bool AALaw, unsigned Channels) : TBlockCodec(2 * Channels, Channels), ALaw(AALaw) {}

protected:
    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) override {
        const std::size_t N = Count * OutBlock;
        for (std::size_t I = 0; I < N; ++I) {
            const auto X = static_cast<std::int16_t>(In[2 * I] | (In[2 * I + 1] << 8));
            Out[I] = ALaw ? LinearToALaw(X) : LinearToMuLaw(X);
        }
    }
    DWORD ConvertPartial(const BYTE*, DWORD, BYTE*) override { return 0; }

private:
    bool ALaw;
};

class TG711Driver final : public TCodecDriver {
public:
    explicit TG711Driver(WORD ATag) : FTag(ATag) {}

protected:
    WORD Tag() const override { return FTag; }
    // Also under WAVE_FORMAT_EXTENSIBLE (written for more than two channels
    // or high rates), with 8 valid bits or none named.
    bool Decodes(const WAVEFORMATEX& F) const override {
        if (CodedTag(F) != FTag || !ValidRateAndChannels(F) || F.nBlockAlign != F.nChannels) return false;
        if (WAVEFORMATEXTENSIBLE X; ReadExtensible(F, X))
            return F.wBitsPerSample == 8 && (X.wValidBitsPerSample == 8 || X.wValidBitsPerSample == 0);
        return F.wBitsPerSample == 8 || F.wBitsPerSample == 0;
    }
    bool Encodes(const WAVEFORMATEX& F) const override {
        // Narrower than Decodes: the extensible form and an unnamed sample width are refused as
        // encoder targets.
        return F.wFormatTag == FTag && Decodes(F) && F.wBitsPerSample == 8;
    }
    bool EncodedFormat(const WAVEFORMATEX& Pcm, WAVEFORMATEX* Out, DWORD Size) const override {
        if (Size < sizeof(WAVEFORMATEX)) return false;
        *Out = {FTag, Pcm.nChannels, Pcm.nSamplesPerSec, Pcm.nSamplesPerSec * Pcm.nChannels, Pcm.nChannels, 8, 0};
        return true;
    }
    std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX& F) const override {
        return std::unique_ptr<TAcmCodec>(
            new (std::nothrow) TG711Decoder(FTag == WAVE_FORMAT_ALAW ? ALawTable : MuLawTable, F.nChannels));
    }
    std::unique_ptr<TAcmCodec> OpenEncoder(const WAVEFORMATEX& F) const override {
        return std::unique_ptr<TAcmCodec>(new (std::nothrow) TG711Encoder(FTag == WAVE_FORMAT_ALAW, F.nChannels));
    }

private:
    WORD FTag;
};

}  // namespace

std::int16_t ALawToLinear(std::uint8_t A) { return ALawTable[A]; }
std::int16_t MuLawToLinear(std::uint8_t U) { return MuLawTable[U]; }
// The shift gives -4096 to 4095, so the offset lands on 0 to 8191, exactly the table's range.
std::uint8_t LinearToALaw(std::int16_t X) { return ALawEncodeTable[(X >> 3) + 4096]; }
std::uint8_t LinearToMuLaw(std::int16_t X) { return MuLawEncodeTable[(X >> 2) + 8192]; }

const TAcmDriver& ALawDriver() {
    static const TG711Driver Driver(WAVE_FORMAT_ALAW);
    return Driver;
}

const TAcmDriver& MuLawDriver() {
    static const TG711Driver Driver(WAVE_FORMAT_MULAW);
    return Driver;
}
