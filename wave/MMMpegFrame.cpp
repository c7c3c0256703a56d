#include "wave/MMMpegFrame.h"

#include <algorithm>
#include <cstring>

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
//
// After the header (and the CRC) comes the side information: 17 bytes for
// MPEG-1 single channel, 32 for MPEG-1 otherwise, 9 and 17 for MPEG-2/2.5.
// An Xing/Info frame carries its tag right after it.

// Layer III bit rates in kbit/s by bit rate index (0 and 15 are not usable).
constexpr std::uint16_t Mpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint16_t Mpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Sample rates by version (B) and sample rate index (F).
constexpr DWORD Rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

struct THeader {
    DWORD Rate = 0;
    DWORD FrameBytes = 0;
    DWORD Samples = 0;
    unsigned TagOffset = 0;  // where an Xing/Info tag would start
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
    const DWORD kbps = (mpeg1 ? Mpeg1Kbps : Mpeg2Kbps)[P[2] >> 4];
    if (kbps == 0) return false;
    H.Version = version;
    H.Rate = Rates[version][rateIndex];
    H.Mono = (P[3] >> 6) == 3;
    H.Samples = mpeg1 ? 1152 : 576;
    H.FrameBytes = (mpeg1 ? 144000 : 72000) * kbps / H.Rate + ((P[2] >> 1) & 1);
    H.TagOffset = 4 + ((P[1] & 1) ? 0 : 2) + (mpeg1 ? (H.Mono ? 17 : 32) : (H.Mono ? 9 : 17));
    return true;
}

bool SameStream(const THeader& A, const THeader& B) {
    return A.Rate == B.Rate && A.Version == B.Version && A.Mono == B.Mono;
}

// A read-ahead window over the data.
class TWindow {
public:
    TWindow(const TMpegRead& Read, std::int64_t Size) : FRead(Read), FSize(Size) {}

    // The N bytes at Offset (N <= Behind), or null beyond the data. A refill
    // keeps Behind bytes before Offset, so that a header and the one a frame
    // later are in the window together whichever is asked for first.
    const unsigned char* At(std::int64_t Offset, std::int64_t N) {
        if (Offset < 0 || N > Behind || Offset + N > FSize) return nullptr;
        if (Offset < FStart || Offset + N > FStart + FLength) {
            FStart = std::max<std::int64_t>(Offset - Behind, 0);
            FLength = std::max<std::int64_t>(FRead(FStart, FBuffer, std::min(MpegScanWindow, FSize - FStart)), 0);
            if (Offset + N > FStart + FLength) return nullptr;
        }
        return FBuffer + (Offset - FStart);
    }

    // More than the longest frame (1441 bytes).
    static constexpr std::int64_t Behind = 2048;

private:
    const TMpegRead& FRead;
    std::int64_t FSize;
    std::int64_t FStart = 0;
    std::int64_t FLength = 0;
    unsigned char FBuffer[MpegScanWindow];
};

// A header at Offset that fits the format and is confirmed (see the header).
bool ConfirmedAt(TWindow& W, std::int64_t Offset, std::int64_t Size, DWORD Rate, bool Mono, THeader& H) {
    const unsigned char* p = W.At(Offset, 4);
    if (!p || !ParseHeader(p, H) || H.Rate != Rate || H.Mono != Mono) return false;
    const std::int64_t next = Offset + H.FrameBytes;
    if (next == Size) return true;
    THeader n;
    const unsigned char* q = W.At(next, 4);
    return q && ParseHeader(q, n) && SameStream(H, n);
}

// The next confirmed header at or after From, or -1.
std::int64_t FindConfirmed(TWindow& W, std::int64_t From, std::int64_t Size, DWORD Rate, bool Mono, THeader& H) {
    for (std::int64_t i = From; i + 4 <= Size; ++i) {
        const unsigned char* p = W.At(i, 1);
        if (!p) return -1;
        if (*p == 0xFF && ConfirmedAt(W, i, Size, Rate, Mono, H)) return i;
    }
    return -1;
}

bool IsInfoFrame(TWindow& W, std::int64_t Offset, const THeader& H) {
    if (H.TagOffset + 4 > H.FrameBytes) return false;
    const unsigned char* t = W.At(Offset + H.TagOffset, 4);
    return t && (std::memcmp(t, "Xing", 4) == 0 || std::memcmp(t, "Info", 4) == 0);
}

}  // namespace

std::int64_t MpegLayer3Samples(const TMpegRead& Read, std::int64_t Size, DWORD Rate, WORD Channels,
                               std::vector<std::int64_t>* Offsets) {
    if (!Read || Size < 4) return 0;
    TWindow w(Read, Size);
    const bool mono = Channels == 1;
    THeader first;
    std::int64_t pos = FindConfirmed(w, 0, Size, Rate, mono, first);
    if (pos < 0) return 0;
    std::int64_t samples = 0;
    if (IsInfoFrame(w, pos, first)) pos += first.FrameBytes;
    while (pos >= 0 && pos + 4 <= Size) {
        THeader h;
        const unsigned char* p = w.At(pos, 4);
        if (p && ParseHeader(p, h) && SameStream(h, first) && pos + h.FrameBytes <= Size) {
            samples += h.Samples;
            if (Offsets) Offsets->push_back(pos);
            pos += h.FrameBytes;
            continue;
        }
        // Sync lost: the next confirmed frame of the stream, if any.
        pos = FindConfirmed(w, pos + 1, Size, Rate, mono, h);
        if (pos >= 0 && !SameStream(h, first)) break;
    }
    return samples;
}
