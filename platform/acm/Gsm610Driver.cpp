#include "platform/acm/Gsm610Driver.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/acm/CodecDriver.h"
#include "platform/acm/Gsm610Decoder.h"
#include "platform/acm/LazyLib.h"
#include "platform/acm/LinearFormat.h"

namespace {

static_assert(std::endian::native == std::endian::little, "16-bit samples are copied as they lie in memory");

constexpr unsigned BlockBytes = 65;
constexpr unsigned BlockSamples = 320;
constexpr unsigned FrameSamples = 160;
static_assert(TGsm610Decoder::BlockBytes == BlockBytes && TGsm610Decoder::BlockSamples == BlockSamples);
// WAV49 packs a block's two 260-bit frames into 65 bytes: the first takes
// bytes 0..31 and the low half of byte 32.
constexpr unsigned FirstFrameBytes = 33;

struct TGsmDelete {
    void operator()(gsm_state* G) const { GsmLib()->gsm_destroy(G); }
};
using TGsm = std::unique_ptr<gsm_state, TGsmDelete>;

// A libgsm state in WAV49 mode that prints nothing.
TGsm NewGsm() {
    const TGsmLib* L = GsmLib();
    if (!L) return nullptr;
    TGsm G(L->gsm_create());
    if (!G) return G;
    int One = 1;
    int Zero = 0;
    L->gsm_option(G.get(), GSM_OPT_WAV49, &One);
    L->gsm_option(G.get(), GSM_OPT_VERBOSE, &Zero);
    return G;
}

class TGsmCodec : public TBlockCodec {
public:
    TGsmCodec(DWORD In, DWORD Out) : TBlockCodec(In, Out) {}
    bool Allocate() {
        State = NewGsm();
        return State != nullptr;
    }
    // libgsm has no reset of its own: a fresh state (the only allocation
    // outside the open, made on an explicit stream start).
    void Reset() override {
        if (TGsm G = NewGsm()) State = std::move(G);
    }

protected:
    const TGsmLib* Gsm = GsmLib();  // not null once a state exists
    TGsm State;
};

// Decoding needs no library: the decoder is ours, bit for bit as libgsm's.
class TGsmDecoder final : public TBlockCodec {
public:
    TGsmDecoder() : TBlockCodec(BlockBytes, 2 * BlockSamples) {}
    bool Allocate() { return true; }
    void Reset() override { Decoder.Reset(); }

protected:
    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) override {
        std::int16_t Samples[BlockSamples];
        for (std::size_t B = 0; B < Count; ++B) {
            Decoder.DecodeBlock(In + B * BlockBytes, Samples);
            std::memcpy(Out + B * OutBlock, Samples, sizeof Samples);
        }
    }
    // A short last block holds its first frame whole from 33 bytes on (the
    // second frame needs all 65).
    DWORD ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) override {
        if (Bytes < FirstFrameBytes) return 0;
        std::int16_t Samples[FrameSamples];
        Decoder.DecodeFirstFrame(In, Samples);
        std::memcpy(Out, Samples, sizeof Samples);
        return sizeof Samples;
    }

private:
    TGsm610Decoder Decoder;
};

class TGsmEncoder final : public TGsmCodec {
public:
    TGsmEncoder() : TGsmCodec(2 * BlockSamples, BlockBytes) {}

protected:
    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) override {
        for (std::size_t B = 0; B < Count; ++B) Encode(In + B * InBlock, InBlock, Out + B * OutBlock);
    }
    DWORD ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) override {
        Encode(In, Bytes, Out);
        return OutBlock;
    }

private:
    // Encodes Bytes bytes of samples, padded with silence to a block.
    void Encode(const BYTE* In, DWORD Bytes, BYTE* Out) {
        gsm_signal Samples[BlockSamples] = {};
        std::memcpy(Samples, In, Bytes);
        // The first frame writes 32 bytes and a half byte that the second completes.
        Gsm->gsm_encode(State.get(), Samples, Out);
        Gsm->gsm_encode(State.get(), Samples + FrameSamples, Out + 32);
    }
};

template <class T>
std::unique_ptr<TAcmCodec> OpenCodec() {
    std::unique_ptr<T> C(new (std::nothrow) T);
    if (!C || !C->Allocate()) return nullptr;
    return C;
}

class TGsmDriver final : public TCodecDriver {
protected:
    WORD Tag() const override { return WAVE_FORMAT_GSM610; }
    bool Decodes(const WAVEFORMATEX& F) const override {
        const BYTE* X = ExtraBytes(F, 2);
        return F.wFormatTag == WAVE_FORMAT_GSM610 && F.nChannels == 1 && ValidRateAndChannels(F) &&
               F.nBlockAlign == BlockBytes && (!X || (X[0] | (X[1] << 8)) == BlockSamples);
    }
    bool Encodes(const WAVEFORMATEX& F) const override { return Decodes(F); }
    bool EncodedFormat(const WAVEFORMATEX& Pcm, WAVEFORMATEX* Out, DWORD Size) const override {
        if (Size < sizeof(GSM610WAVEFORMAT) || Pcm.nChannels != 1) return false;
        GSM610WAVEFORMAT G{};
        G.wfx = {WAVE_FORMAT_GSM610,
                 1,
                 Pcm.nSamplesPerSec,
                 static_cast<DWORD>(static_cast<std::uint64_t>(Pcm.nSamplesPerSec) * BlockBytes / BlockSamples),
                 BlockBytes,
                 0,
                 2};
        G.wSamplesPerBlock = BlockSamples;
        std::memcpy(Out, &G, sizeof G);
        return true;
    }
    std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX&) const override { return OpenCodec<TGsmDecoder>(); }
    std::unique_ptr<TAcmCodec> OpenEncoder(const WAVEFORMATEX&) const override { return OpenCodec<TGsmEncoder>(); }
};

}  // namespace

const TAcmDriver& Gsm610Driver() {
    static const TGsmDriver Driver;
    return Driver;
}
