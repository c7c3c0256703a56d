// Chunk navigation over an mmio handle: descend, ascend, create chunk.
//
// Chunk header on disk (little-endian):
//   0  ckid    4 bytes
//   4  cksize  32-bit, bytes of data after the header (without the pad byte)
//   8  fccType 4 bytes, only for 'RIFF' and 'LIST' (counted in cksize)
// Chunk data is followed by one pad byte when cksize is odd.
#include <cstdint>

#include "platform/mmio/Endian.h"
#include "platform/mmio/MMIO.h"

namespace {

// Chunk offsets are 32-bit unsigned (MMCKINFO.dwDataOffset).
constexpr std::int64_t MaxOffset = UINT32_MAX;

// A failed mmioSeek64 returns -1, so without the Pos >= 0 test a target of -1 would pass for a
// success.
bool SeekTo(HMMIO H, std::int64_t Pos) { return Pos >= 0 && mmioSeek64(H, Pos, SEEK_SET) == Pos; }

// The flags are tested in the order RIFF, LIST, id, and the first one set decides alone. With none
// of them set every chunk matches, so mmioDescend takes the chunk at the current position.
bool Matches(UINT Flags, FOURCC Id, FOURCC Type, FOURCC WantId, FOURCC WantType) {
    if (Flags & MMIO_FINDRIFF) return Id == FOURCC_RIFF && (WantType == 0 || Type == WantType);
    if (Flags & MMIO_FINDLIST) return Id == FOURCC_LIST && (WantType == 0 || Type == WantType);
    if (Flags & MMIO_FINDCHUNK) return Id == WantId;
    return true;
}

}  // namespace

MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags) {
    if (!hmmio || !lpck) return MMSYSERR_INVALPARAM;
    // The sum is 64-bit because offset plus size can pass 32 bits: 0xFFFFFFF0 + 0x20 would wrap to
    // 0x10 and end the search at once. INT64_MAX stands for no limit.
    const std::int64_t parentEnd =
        lpckParent ? static_cast<std::int64_t>(lpckParent->dwDataOffset) + lpckParent->cksize : INT64_MAX;
    // lpck carries the search key in and the result out. It is written only on a match, so a
    // failed search leaves it as the caller filled it, though the file position may have moved.
    const FOURCC wantId = lpck->ckid;
    const FOURCC wantType = lpck->fccType;
    // Each round moves at least one header forward and positions are bounded,
    // so the search ends.
    for (;;) {
        const std::int64_t pos = mmioSeek64(hmmio, 0, SEEK_CUR);
        // The data offset pos + 8 must fit a DWORD, so the last header position accepted is
        // 0xFFFFFFF7.
        if (pos < 0 || pos >= parentEnd || pos + 8 > MaxOffset) return MMIOERR_CHUNKNOTFOUND;
        unsigned char hdr[12];
        if (mmioRead(hmmio, reinterpret_cast<char*>(hdr), 8) != 8) return MMIOERR_CHUNKNOTFOUND;
        const FOURCC id = GetLE32(hdr);
        const DWORD size = GetLE32(hdr + 4);
        FOURCC type = 0;
        if (id == FOURCC_RIFF || id == FOURCC_LIST) {
            // The type is read even when no type is asked for, so that a match leaves the position
            // after it.
            if (mmioRead(hmmio, reinterpret_cast<char*>(hdr + 8), 4) != 4) return MMIOERR_CHUNKNOTFOUND;
            type = GetLE32(hdr + 8);
        }
        const std::int64_t dataOffset = pos + 8;
        if (Matches(wFlags, id, type, wantId, wantType)) {
            lpck->ckid = id;
            lpck->cksize = size;
            lpck->fccType = type;
            lpck->dwDataOffset = static_cast<DWORD>(dataOffset);
            lpck->dwFlags = 0;
            return MMSYSERR_NOERROR;
        }
        // The target counts from dataOffset, so type bytes already read are not skipped twice. A
        // header at 12 with size 5 has its data at 20 and the next header at 20 + 5 + 1 = 26.
        // Chunks nested in a skipped 'RIFF' or 'LIST' are passed over with it.
        if (!SeekTo(hmmio, dataOffset + size + (size & 1))) return MMIOERR_CHUNKNOTFOUND;
    }
}

MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT) {
    if (!hmmio || !lpck) return MMSYSERR_INVALPARAM;
    if (lpck->dwFlags & MMIO_DIRTY) {
        const std::int64_t cur = mmioSeek64(hmmio, 0, SEEK_CUR);
        // The size field lies 4 bytes before the data, so an offset below 4 cannot belong to a
        // chunk with a header.
        if (cur < 0 || cur < lpck->dwDataOffset || lpck->dwDataOffset < 4 ||
            cur - static_cast<std::int64_t>(lpck->dwDataOffset) > UINT32_MAX)
            return MMIOERR_CANNOTSEEK;
        const auto size = static_cast<DWORD>(cur - static_cast<std::int64_t>(lpck->dwDataOffset));
        if (size != lpck->cksize) {
            unsigned char b[4];
            PutLE32(b, size);
            if (!SeekTo(hmmio, static_cast<std::int64_t>(lpck->dwDataOffset) - 4)) return MMIOERR_CANNOTSEEK;
            if (mmioWrite(hmmio, reinterpret_cast<const char*>(b), 4) != 4) return MMIOERR_CANNOTWRITE;
            lpck->cksize = size;
        }
        if (size & 1) {
            const char pad = 0;
            // Patching the size moved the position into the header, so the pad byte needs its own
            // seek to the end of the data.
            if (!SeekTo(hmmio, static_cast<std::int64_t>(lpck->dwDataOffset) + size)) return MMIOERR_CANNOTSEEK;
            if (mmioWrite(hmmio, &pad, 1) != 1) return MMIOERR_CANNOTWRITE;
        }
        // The flag goes only after all writes succeeded; a later ascent of the same chunk then
        // just seeks.
        lpck->dwFlags &= ~MMIO_DIRTY;
    }
    const std::int64_t end = static_cast<std::int64_t>(lpck->dwDataOffset) + lpck->cksize + (lpck->cksize & 1);
    return SeekTo(hmmio, end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}

MMRESULT mmioCreateChunk(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags) {
    if (!hmmio || !lpck) return MMSYSERR_INVALPARAM;
    const std::int64_t pos = mmioSeek64(hmmio, 0, SEEK_CUR);
    if (pos < 0 || pos + 8 > MaxOffset) return MMIOERR_CANNOTSEEK;
    if (wFlags & MMIO_CREATERIFF)
        lpck->ckid = FOURCC_RIFF;
    else if (wFlags & MMIO_CREATELIST)
        lpck->ckid = FOURCC_LIST;
    const bool typed = (wFlags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
    unsigned char hdr[12];
    PutLE32(hdr, lpck->ckid);
    PutLE32(hdr + 4, lpck->cksize);
    PutLE32(hdr + 8, lpck->fccType);
    const LONG len = typed ? 12 : 8;
    if (mmioWrite(hmmio, reinterpret_cast<const char*>(hdr), len) != len) return MMIOERR_CANNOTWRITE;
    // For typed chunks this is the offset of the type, so the size computed on ascent includes
    // those 4 bytes. A 'RIFF' made at 0 has its data at 8, and ascending from 44 stores 36.
    lpck->dwDataOffset = static_cast<DWORD>(pos) + 8;
    lpck->dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}
