// Shared parts of the codec drivers: each converts between its compressed
// format and 16-bit PCM at the same rate and channel count (decoding, and
// encoding where the driver offers it), and most work in whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/acm/AcmDriver.h"

// 16-bit PCM with a consistent block alignment and usable rate and channels.
bool IsPcm16(const WAVEFORMATEX& F);
// 16-bit PCM with the rate and channel count of F.
WAVEFORMATEX Pcm16Like(const WAVEFORMATEX& F);
// The extra bytes of F when it has at least Bytes of them, else null.
const BYTE* ExtraBytes(const WAVEFORMATEX& F, std::size_t Bytes);
// The format tag F stands for: its own, or for WAVE_FORMAT_EXTENSIBLE the
// tag its sub-format GUID carries ({tag-0000-0010-8000-00AA00389B71}).
WORD CodedTag(const WAVEFORMATEX& F);
// The samples per block the ADPCM formats name in their first two extra
// bytes, or 0 when they are missing.
unsigned ClaimedSamplesPerBlock(const WAVEFORMATEX& F);

// Little-endian 16-bit samples.
inline int Get16(const BYTE* P) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(P[0] | (P[1] << 8))); }
inline void Put16(BYTE* P, int V) {
    const auto U = static_cast<std::uint16_t>(V);
    P[0] = static_cast<BYTE>(U);
    P[1] = static_cast<BYTE>(U >> 8);
}

class TCodecDriver : public TAcmDriver {
public:
    // Compressed source: 16-bit PCM of its rate and channels. 16-bit PCM
    // source with this driver's tag named: the encoder's format.
    bool Suggest(const WAVEFORMATEX& Src, const WAVEFORMATEX& Want, DWORD Flags, WAVEFORMATEX* Out,
                 DWORD Size) const override;
    bool CanConvert(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst) const override;
    std::unique_ptr<TAcmCodec> Open(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool HighQuality) const override;

protected:
    virtual WORD Tag() const = 0;
    // A compressed format this driver decodes.
    virtual bool Decodes(const WAVEFORMATEX& F) const = 0;
    // A compressed format this driver encodes into (none by default).
    virtual bool Encodes(const WAVEFORMATEX&) const { return false; }
    // The encoder's format for 16-bit PCM source Pcm, within Size bytes.
    virtual bool EncodedFormat(const WAVEFORMATEX&, WAVEFORMATEX*, DWORD) const { return false; }
    virtual std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX& Coded) const = 0;
    virtual std::unique_ptr<TAcmCodec> OpenEncoder(const WAVEFORMATEX&) const { return nullptr; }
};

// A codec that maps each whole InBlock-byte source block onto one
// OutBlock-byte destination block.
class TBlockCodec : public TAcmCodec {
public:
    TBlockCodec(DWORD AInBlock, DWORD AOutBlock) : InBlock(AInBlock), OutBlock(AOutBlock) {}

    DWORD DstBytesFor(DWORD SrcBytes) const final;
    DWORD SrcBytesFor(DWORD DstBytes) const final;
    MMRESULT Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength, DWORD& DstUsed,
                     bool End) final;
    void Reset() override {}

protected:
    virtual void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) = 0;
    // The last, partial source block (0 < Bytes < InBlock) at the end of the
    // stream; answers the bytes written (at most OutBlock).
    virtual DWORD ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) = 0;

    const DWORD InBlock;
    const DWORD OutBlock;
};

// A decoder of blocks that each start from their own header (the ADPCM
// formats): Channels x Samples 16-bit samples per block, and a short last
// block decodes as far as its bytes go.
class TBlockDecoder : public TBlockCodec {
public:
    TBlockDecoder(unsigned AChannels, DWORD ABlockAlign, unsigned ASamples)
        : TBlockCodec(ABlockAlign, ASamples * AChannels * 2), Channels(AChannels), Samples(ASamples) {}

protected:
    // Decodes a block, or its first Bytes bytes; answers samples per channel.
    virtual unsigned DecodeBlock(const BYTE* In, unsigned Bytes, BYTE* Out) const = 0;

    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) final;
    DWORD ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) final;

    const unsigned Channels;
    const unsigned Samples;
};

// An encoder of Channels x Samples 16-bit samples into each ABlockAlign-byte
// block; the last, short run of samples is padded with silence to a block.
class TBlockEncoder : public TBlockCodec {
public:
    TBlockEncoder(unsigned AChannels, DWORD ABlockAlign, unsigned ASamples)
        : TBlockCodec(ASamples * AChannels * 2, ABlockAlign), Channels(AChannels), Samples(ASamples) {}

    // The padding block; false when memory runs out.
    virtual bool Allocate();

protected:
    virtual void EncodeBlock(const BYTE* In, BYTE* Out) = 0;

    void ConvertBlocks(const BYTE* In, std::size_t Count, BYTE* Out) final;
    DWORD ConvertPartial(const BYTE* In, DWORD Bytes, BYTE* Out) final;

    const unsigned Channels;
    const unsigned Samples;

private:
    std::unique_ptr<BYTE[]> Pad;
};
