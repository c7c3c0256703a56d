#include "wave/MMMpegFrame.h"

#include <cstdint>

namespace {

// An MPEG audio frame header, 32 bits, most significant bit first:
//
//   AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//
//   A  sync, all 11 bits set
//   B  version: 00 MPEG-2.5, 01 reserved, 10 MPEG-2, 11 MPEG-1
//   C  layer: 00 reserved, 01 Layer III, 10 Layer II, 11 Layer I
//   D  protection (0: a 16-bit CRC follows the header)
//   E  bit rate index (0 free format, 15 invalid)
//   F  sample rate index (3 reserved)
//   G  padding (one more byte in this frame)
//   H  private
//   I  channel mode (11 single channel)
//   J..M  mode extension, copyright, original, emphasis

// Layer III bit rates in kbit/s by bit rate index (0 and 15 are not usable).
constexpr std::uint16_t Mpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint16_t Mpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Sample rates by version (B) and sample rate index (F).
constexpr DWORD Rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

struct THeader {
    DWORD Rate = 0;
    DWORD Kbps = 0;
    DWORD FrameBytes = 0;
    bool Mono = false;
    unsigned Version = 0;
};

// The Layer III header at P (four bytes), or false.
bool ParseHeader(const unsigned char* P, THeader& H) {
    if (P[0] != 0xFF || (P[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (P[1] >> 3) & 3;
    const unsigned layer = (P[1] >> 1) & 3;
    const unsigned rateIndex = (P[2] >> 2) & 3;
    if (version == 1 || layer != 1 || rateIndex == 3) return false;
    const bool mpeg1 = version == 3;
    H.Kbps = (mpeg1 ? Mpeg1Kbps : Mpeg2Kbps)[P[2] >> 4];
    if (H.Kbps == 0) return false;
    H.Version = version;
    H.Rate = Rates[version][rateIndex];
    H.Mono = (P[3] >> 6) == 3;
    // Layer III: 1152 samples a frame for MPEG-1, 576 otherwise.
    H.FrameBytes = (mpeg1 ? 144000 : 72000) * H.Kbps / H.Rate + ((P[2] >> 1) & 1);
    return true;
}

}  // namespace

DWORD MpegLayer3ByteRate(const unsigned char* Data, std::size_t Size, DWORD Rate, WORD Channels) {
    if (!Data || Size < 4) return 0;
    for (std::size_t i = 0; i + 4 <= Size; ++i) {
        THeader h;
        if (!ParseHeader(Data + i, h) || h.Rate != Rate || h.Mono != (Channels == 1)) continue;
        // A false sync in the data is unlikely to be followed by a header of
        // the same stream where its frame ends.
        const std::size_t next = i + h.FrameBytes;
        if (next + 4 <= Size) {
            THeader n;
            if (!ParseHeader(Data + next, n) || n.Rate != h.Rate || n.Version != h.Version || n.Mono != h.Mono)
                continue;
        }
        return h.Kbps * 125;
    }
    return 0;
}
