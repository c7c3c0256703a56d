#include "platform/acm/Mp3Driver.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/acm/CodecDriver.h"
#include "platform/acm/LazyLib.h"
#include "platform/acm/LinearFormat.h"

namespace {

constexpr long MpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

bool MpegRate(DWORD Rate) { return std::find(std::begin(MpegRates), std::end(MpegRates), Rate) != std::end(MpegRates); }

struct TMpgDelete {
    void operator()(mpg123_handle* H) const { Mpg123Lib()->mpg123_delete(H); }
};

class TMp3Decoder final : public TAcmCodec {
public:
    TMp3Decoder(const WAVEFORMATEX& F) : Channels(F.nChannels), Rate(F.nSamplesPerSec) {
        // Frames: 1152 samples (MPEG-1) or 576; the smallest frame that a
        // standard bit rate gives (32 kbit/s MPEG-1, 8 kbit/s otherwise).
        const bool Mpeg1 = Rate >= 32000;
        FrameSamples = Mpeg1 ? 1152 : 576;
        FrameBytes = std::max<DWORD>(1, (Mpeg1 ? 144 * 32000 : 72 * 8000) / Rate);
        // Half the nominal frame size when the header gives a plausible rate.
        if (F.nAvgBytesPerSec >= 1000) {
            const std::uint64_t Nominal = static_cast<std::uint64_t>(F.nAvgBytesPerSec) * FrameSamples / Rate / 2;
            FrameBytes = static_cast<DWORD>(std::clamp<std::uint64_t>(Nominal, FrameBytes, 1441));
        }
    }

    bool Open() {
        L = Mpg123Lib();
        if (!L) return false;
        if (L->mpg123_init() != MPG123_OK) return false;
        int Error = 0;
        H.reset(L->mpg123_new(nullptr, &Error));
        if (!H) return false;
        L->mpg123_param(H.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        L->mpg123_param(H.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        L->mpg123_param(H.get(), MPG123_RESYNC_LIMIT, -1, 0);
        // A pool of feed buffers, so that feeding reuses them.
        L->mpg123_param(H.get(), MPG123_FEEDPOOL, 16, 0);
        L->mpg123_param(H.get(), MPG123_FEEDBUFFER, 65536, 0);
        if (L->mpg123_format_none(H.get()) != MPG123_OK ||
            L->mpg123_format(H.get(), Rate, Channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
                MPG123_OK)
            return false;
        return L->mpg123_open_feed(H.get()) == MPG123_OK;
    }

    DWORD DstBytesFor(DWORD SrcBytes) const override {
        const std::uint64_t Frames = SrcBytes / FrameBytes + 2;
        const std::uint64_t Bytes = Frames * FrameSamples * Channels * 2;
        return Bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(Bytes);
    }

    DWORD SrcBytesFor(DWORD DstBytes) const override {
        const std::uint64_t Bytes = static_cast<std::uint64_t>(DstBytes / (FrameSamples * Channels * 2)) * FrameBytes;
        return Bytes > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(Bytes);
    }

    // Every byte is fed; the frames complete so far come out. With End the
    // stream has ended: the decoder no longer waits for a next frame header
    // to confirm the stream (which holds back a stream's only frame), so
    // every whole frame it holds comes out, as much as fits; the rest comes
    // with the next end step. A cut last frame is not decoded.
    MMRESULT Convert(const BYTE* Src, DWORD SrcLength, DWORD& SrcUsed, BYTE* Dst, DWORD DstLength, DWORD& DstUsed,
                     bool End) override {
        SrcUsed = 0;
        DstUsed = 0;
        if (SrcLength > 0 && L->mpg123_feed(H.get(), Src, SrcLength) != MPG123_OK) return MMSYSERR_NOMEM;
        SrcUsed = SrcLength;
        if (End && !Ended) {
            L->mpg123_param(H.get(), MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0);
            Ended = true;
        }
        const DWORD Room = DstLength / (2 * Channels) * (2 * Channels);
        while (DstUsed < Room) {
            std::size_t Done = 0;
            const int R = L->mpg123_read(H.get(), Dst + DstUsed, Room - DstUsed, &Done);
            DstUsed += static_cast<DWORD>(Done);
            if (R == MPG123_NEW_FORMAT || (R == MPG123_OK && Done > 0)) continue;
            break;  // needs more data, done, or a damaged stream that yields nothing more now
        }
        return MMSYSERR_NOERROR;
    }

    void Reset() override {
        L->mpg123_close(H.get());
        L->mpg123_param(H.get(), MPG123_REMOVE_FLAGS, MPG123_NO_READAHEAD, 0);
        Ended = false;
        L->mpg123_open_feed(H.get());
    }

private:
    const TMpg123Lib* L = nullptr;
    unsigned Channels;
    DWORD Rate;
    DWORD FrameSamples;
    DWORD FrameBytes;
    bool Ended = false;  // an end step has been taken since the open or the last reset
    std::unique_ptr<mpg123_handle, TMpgDelete> H;
};

class TMp3Driver final : public TCodecDriver {
protected:
    WORD Tag() const override { return WAVE_FORMAT_MPEGLAYER3; }
    bool Decodes(const WAVEFORMATEX& F) const override {
        return F.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && (F.nChannels == 1 || F.nChannels == 2) &&
               MpegRate(F.nSamplesPerSec) && F.nBlockAlign >= 1;
    }
    std::unique_ptr<TAcmCodec> OpenDecoder(const WAVEFORMATEX& F) const override {
        std::unique_ptr<TMp3Decoder> D(new (std::nothrow) TMp3Decoder(F));
        if (!D || !D->Open()) return nullptr;
        return D;
    }
};

}  // namespace

const TAcmDriver& Mp3Driver() {
    static const TMp3Driver Driver;
    return Driver;
}
