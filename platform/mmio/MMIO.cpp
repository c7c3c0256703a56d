// mmio handles: open/close, buffered read/write/seek, info and buffer control,
// and the name operations (parse, exist, delete).
#include "platform/mmio/MMIO.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/mmio/ByteSource.h"

// One open file or memory image. The I/O buffer, when there is one, holds the
// bytes [BufStart, BufStart + BufLen) exactly as the file reads through the
// handle; Dirty means they still have to be written to the source.
struct HMMIO__ {
    std::unique_ptr<TMMByteSource> Source;
    DWORD OpenFlags = 0;
    FOURCC IOProc = FOURCC_DOS;
    bool IsMemory = false;
    HPSTR Image = nullptr;  // FOURCC_MEM: the caller's image
    LONG ImageSize = 0;
    // Kept here and passed to the source with each transfer. It may lie past the end of the file
    // after a seek.
    std::int64_t Pos = 0;
    char* Buf = nullptr;
    // 0 means unbuffered: reads and writes then go directly to Source, as they do for memory
    // images.
    LONG BufSize = 0;
    // True for memory allocated here; a buffer supplied by the caller is never freed.
    bool OwnsBuf = false;
    std::int64_t BufStart = 0;
    std::int64_t BufLen = 0;
    bool Dirty = false;

    ~HMMIO__() { ReleaseBuffer(); }

    // Discards the contents, pending bytes included, so FlushBuffer has to come first where they
    // matter. BufStart may stay as it is, since no position lies in a buffer of length 0.
    void ReleaseBuffer() {
        if (OwnsBuf) std::free(Buf);
        Buf = nullptr;
        BufSize = 0;
        OwnsBuf = false;
        BufLen = 0;
        Dirty = false;
    }

    bool Readable() const { return (OpenFlags & MMIO_RWMODE) != MMIO_WRITE; }
    // MMIO_CREATE makes a handle writable even in read mode, in step with OpenFileSource, which
    // opens such a file read-write.
    bool Writable() const { return (OpenFlags & MMIO_RWMODE) != MMIO_READ || (OpenFlags & MMIO_CREATE); }
};

namespace {

// mmioSeek's LONG results; mmioSeek64 and transfers go up to MaxPos64.
constexpr std::int64_t MaxPos = INT32_MAX;
// Positions stop at 2^62, which leaves ample room to add a LONG count without overflowing 64 bits.
constexpr std::int64_t MaxPos64 = std::int64_t{1} << 62;

// Clips large values instead of letting them turn negative: 3000000000 becomes 2147483647.
LONG SaturatedLong(std::int64_t V) { return static_cast<LONG>(V > MaxPos ? MaxPos : V); }

// The answer of the name operations: a non-null value that is no handle.
HMMIO__& NameToken() {
    // Only its address matters. It has no Source and is not heap memory, so Valid rejects it
    // before a caller's mmioClose could delete it.
    static HMMIO__ token;
    return token;
}

bool Valid(HMMIO H) { return H && H != &NameToken(); }

// Writes the buffer's pending bytes to the source.
bool FlushBuffer(HMMIO H) {
    if (!H->Dirty) return true;
    // Cleared before the write, so a failed write is reported once and not tried again. The buffer
    // keeps its bytes for reading.
    H->Dirty = false;
    if (H->BufLen <= 0) return true;
    return H->Source->WriteAt(H->BufStart, H->Buf, H->BufLen) == H->BufLen;
}

std::int64_t LogicalSize(HMMIO H) {
    std::int64_t s = H->Source->Size();
    if (s < 0) return -1;
    // Pending bytes past the source's end count as part of the file: a size of 100 with 30 dirty
    // bytes from 90 on gives 120.
    if (H->Dirty && H->BufStart + H->BufLen > s) s = H->BufStart + H->BufLen;
    return s;
}

// Checks the form of the name only, not whether anything exists there.
bool ValidPath(const char* Name) {
    if (!Name || !*Name) return false;
    std::size_t len = std::strlen(Name);
    // PATH_MAX includes the terminating zero, so a name of exactly that length is already too
    // long.
    if (len >= PATH_MAX) return false;
    std::size_t part = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (Name[i] == '/') {
            // Each slash starts a new component, and NAME_MAX applies to the components one by
            // one.
            part = 0;
        } else if (++part > NAME_MAX) {
            return false;
        }
    }
    return true;
}

// Returns null so that a failing open can store its code and leave in one statement; without an
// info structure the code is dropped.
HMMIO Fail(LPMMIOINFO Info, MMRESULT Code) {
    if (Info) Info->wErrorRet = Code;
    return nullptr;
}

}  // namespace

HMMIO mmioOpenA(const char* szFilename, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags) {
    // The name operations come before anything is opened, and the first flag found decides:
    // delete, then exist, then parse. On success they leave wErrorRet untouched.
    if (dwOpenFlags & MMIO_DELETE) {
        if (!ValidPath(szFilename)) return Fail(lpmmioinfo, MMIOERR_FILENOTFOUND);
        return ::unlink(szFilename) == 0 ? &NameToken() : Fail(lpmmioinfo, MMIOERR_ACCESSDENIED);
    }
    if (dwOpenFlags & MMIO_EXIST) {
        struct stat st {};
        if (!ValidPath(szFilename) || ::stat(szFilename, &st) != 0 || S_ISDIR(st.st_mode))
            return Fail(lpmmioinfo, MMIOERR_FILENOTFOUND);
        return &NameToken();
    }
    if (dwOpenFlags & MMIO_PARSE) return ValidPath(szFilename) ? &NameToken() : Fail(lpmmioinfo, MMIOERR_PATHNOTFOUND);

    if (lpmmioinfo) lpmmioinfo->wErrorRet = MMSYSERR_NOERROR;
    const FOURCC proc = lpmmioinfo ? lpmmioinfo->fccIOProc : 0;
    // Custom I/O procedures are refused; the kinds accepted are files and memory images.
    if (lpmmioinfo && lpmmioinfo->pIOProc) return Fail(lpmmioinfo, MMSYSERR_INVALPARAM);
    if (proc != 0 && proc != FOURCC_DOS && proc != FOURCC_MEM) return Fail(lpmmioinfo, MMSYSERR_INVALPARAM);

    // Held by a unique_ptr until release, so the early returns below free the handle.
    std::unique_ptr<HMMIO__> h(new (std::nothrow) HMMIO__);
    if (!h) return Fail(lpmmioinfo, MMIOERR_OUTOFMEMORY);
    h->OpenFlags = dwOpenFlags;

    if (proc == FOURCC_MEM) {
        // An image needs a non-empty buffer from the caller, and because it has a fixed size it
        // cannot be combined with MMIO_CREATE.
        if (!lpmmioinfo->pchBuffer || lpmmioinfo->cchBuffer <= 0 || lpmmioinfo->adwInfo[0] != 0 ||
            (dwOpenFlags & MMIO_CREATE))
            return Fail(lpmmioinfo, MMSYSERR_INVALPARAM);
        h->IOProc = FOURCC_MEM;
        h->IsMemory = true;
        h->Image = lpmmioinfo->pchBuffer;
        h->ImageSize = lpmmioinfo->cchBuffer;
        h->Source = MakeMemorySource(h->Image, h->ImageSize, (dwOpenFlags & MMIO_RWMODE) != MMIO_READ);
        if (!h->Source) return Fail(lpmmioinfo, MMIOERR_OUTOFMEMORY);
        // No I/O buffer is set up for an image: it would only add a second copy between two pieces
        // of memory.
        return h.release();
    }

    MMRESULT err = MMSYSERR_NOERROR;
    h->Source = OpenFileSource(szFilename, dwOpenFlags & MMIO_RWMODE, (dwOpenFlags & MMIO_CREATE) != 0, err);
    if (!h->Source) return Fail(lpmmioinfo, err);
    // A caller's buffer takes precedence over MMIO_ALLOCBUF and must stay alive until the handle
    // is closed or given another one. With neither, the handle is unbuffered.
    if (lpmmioinfo && lpmmioinfo->pchBuffer && lpmmioinfo->cchBuffer > 0) {
        h->Buf = lpmmioinfo->pchBuffer;
        h->BufSize = lpmmioinfo->cchBuffer;
    } else if (dwOpenFlags & MMIO_ALLOCBUF) {
        // A cchBuffer without a pchBuffer is taken as the wanted size of the allocated buffer.
        LONG size =
            lpmmioinfo && lpmmioinfo->cchBuffer > 0 ? lpmmioinfo->cchBuffer : static_cast<LONG>(MMIO_DEFAULTBUFFER);
        h->Buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
        if (!h->Buf) {
            h->Source->Close();
            return Fail(lpmmioinfo, MMIOERR_OUTOFMEMORY);
        }
        h->BufSize = size;
        h->OwnsBuf = true;
    }
    return h.release();
}

MMRESULT mmioClose(HMMIO hmmio, UINT) {
    if (!Valid(hmmio)) return MMSYSERR_INVALHANDLE;
    // Ownership is taken back first, so the handle is gone even when an error is returned.
    std::unique_ptr<HMMIO__> h(hmmio);
    bool ok = FlushBuffer(h.get());
    // Close stands before ok in the condition so that the source is closed even after a failed
    // flush.
    ok = h->Source->Close() && ok;
    return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
    if (!Valid(hmmio) || cch < 0 || (!pch && cch > 0) || !hmmio->Readable()) return -1;
    HMMIO h = hmmio;
    std::int64_t n = cch;
    if (h->Pos >= MaxPos64) return 0;
    if (n > MaxPos64 - h->Pos) n = MaxPos64 - h->Pos;
    if (h->BufSize <= 0) {
        std::int64_t done = 0;
        // One pass is enough for a file or image, where a short read means the end. A stream may
        // return less than asked, so it is read until n bytes or its end.
        while (done < n) {
            const std::int64_t r = h->Source->ReadAt(h->Pos, pch + done, n - done);
            if (r < 0) return done > 0 ? static_cast<LONG>(done) : -1;
            done += r;
            h->Pos += r;
            if (r == 0 || !h->Source->IsStream()) break;
        }
        return static_cast<LONG>(done);
    }
    std::int64_t done = 0;
    while (done < n) {
        // Bytes in the buffer are served first, dirty ones included, so a read sees earlier writes
        // that have not reached the source.
        if (h->Pos >= h->BufStart && h->Pos < h->BufStart + h->BufLen) {
            std::int64_t k = h->BufStart + h->BufLen - h->Pos;
            if (k > n - done) k = n - done;
            std::memcpy(pch + done, h->Buf + (h->Pos - h->BufStart), static_cast<std::size_t>(k));
            done += k;
            h->Pos += k;
            continue;
        }
        // Pending bytes go out before the source is read: a refill would overwrite them, and a
        // direct read would miss them.
        if (!FlushBuffer(h)) return done > 0 ? static_cast<LONG>(done) : -1;
        // A remainder at least as large as the buffer skips it. With 8192 bytes of buffer, 100 of
        // them still unread, a read of 10000 copies 100 and gets 9900 directly.
        if (n - done >= h->BufSize) {
            std::int64_t r = h->Source->ReadAt(h->Pos, pch + done, n - done);
            if (r < 0) return done > 0 ? static_cast<LONG>(done) : -1;
            done += r;
            h->Pos += r;
            // A stream returns what has arrived: read on for the rest.
            if (r == 0 || !h->Source->IsStream()) break;
            continue;
        }
        std::int64_t r = h->Source->ReadAt(h->Pos, h->Buf, h->BufSize);
        // Updated even when the read failed, because the buffer may no longer hold what BufStart
        // and BufLen described.
        h->BufStart = h->Pos;
        h->BufLen = r > 0 ? r : 0;
        if (r < 0) return done > 0 ? static_cast<LONG>(done) : -1;
        if (r == 0) break;
    }
    return static_cast<LONG>(done);
}

bool mmioIsStream(HMMIO hmmio) { return Valid(hmmio) && hmmio->Source && hmmio->Source->IsStream(); }

LONG mmioReadSome(HMMIO hmmio, HPSTR pch, LONG cch, LONG cchMin, LONG cchUnit) {
    if (!mmioIsStream(hmmio) || cch <= 0) return mmioRead(hmmio, pch, cch);
    HMMIO h = hmmio;
    const std::int64_t unit = cchUnit > 0 ? cchUnit : 1;
    const std::int64_t least = std::clamp<std::int64_t>(cchMin, 0, cch);
    // Waits for one unit beyond the minimum, so that the minimum can be returned with a unit still
    // kept back.
    const std::int64_t held = h->Source->Available(h->Pos, least + unit);
    std::int64_t want = std::min<std::int64_t>(held, cch);
    // Once the stream has ended and the rest fits into cch, all of it is returned, a partial last
    // unit included.
    if (!h->Source->Ended() || held > cch) {
        // More is to come: whole units, the last one kept back.
        want = std::min<std::int64_t>(held - unit, cch);
        // With 1003 bytes held, units of 4 and no minimum, 999 remain after keeping one unit back,
        // and 996 are read.
        want -= want % unit;
        // Also lifts a negative amount, which arises when less than one unit is held, to at least
        // 0.
        want = std::max(want, least);
    }
    return mmioRead(hmmio, pch, static_cast<LONG>(want));
}

// A minimum of 0 does not wait, unless the position lies past the bytes the stream has read so
// far.
std::int64_t mmioStreamHeld(HMMIO hmmio) { return mmioIsStream(hmmio) ? hmmio->Source->Available(hmmio->Pos, 0) : 0; }

bool mmioStreamEnded(HMMIO hmmio) {
    // An ended stream may still hold unread bytes, so both tests are needed. While Ended is false
    // nothing is read here: another call has to meet the end first.
    return mmioIsStream(hmmio) && hmmio->Source->Ended() && hmmio->Source->Available(hmmio->Pos, 0) == 0;
}

LONG mmioWrite(HMMIO hmmio, const char* pch, LONG cch) {
    if (!Valid(hmmio) || cch < 0 || (!pch && cch > 0) || !hmmio->Writable()) return -1;
    HMMIO h = hmmio;
    std::int64_t n = cch;
    if (n > MaxPos64 - h->Pos) n = MaxPos64 - h->Pos;
    // At the position limit nothing fits any more: an empty write still gives 0, any other -1.
    if (n <= 0) return cch == 0 ? 0 : -1;
    if (h->BufSize <= 0) {
        std::int64_t r = h->Source->WriteAt(h->Pos, pch, n);
        // A full memory image takes 0 bytes, which is reported as an error here.
        if (r <= 0) return -1;
        h->Pos += r;
        return static_cast<LONG>(r);
    }
    std::int64_t done = 0;
    while (done < n) {
        // Into the buffer when the position lies in it or just after its bytes.
        if (h->Pos >= h->BufStart && h->Pos <= h->BufStart + h->BufLen && h->Pos < h->BufStart + h->BufSize) {
            std::int64_t k = h->BufStart + h->BufSize - h->Pos;
            if (k > n - done) k = n - done;
            std::memcpy(h->Buf + (h->Pos - h->BufStart), pch + done, static_cast<std::size_t>(k));
            done += k;
            h->Pos += k;
            // Grows only when the write went past the bytes held; overwriting in the middle must
            // not cut off those behind it.
            if (h->Pos - h->BufStart > h->BufLen) h->BufLen = h->Pos - h->BufStart;
            h->Dirty = true;
            continue;
        }
        if (!FlushBuffer(h)) return done > 0 ? static_cast<LONG>(done) : -1;
        // The buffer restarts empty at Pos and grows without gaps, so a flush never writes bytes
        // that were neither read nor written. For a direct write this also drops contents that
        // could become outdated.
        h->BufStart = h->Pos;
        h->BufLen = 0;
        // Smaller remainders go round the loop again and now fit the restarted buffer.
        if (n - done >= h->BufSize) {
            std::int64_t r = h->Source->WriteAt(h->Pos, pch + done, n - done);
            if (r <= 0) return done > 0 ? static_cast<LONG>(done) : -1;
            done += r;
            h->Pos += r;
            break;
        }
    }
    return static_cast<LONG>(done);
}

namespace {

// The position Offset from Origin, or -1 when there is none within 0 .. Limit.
std::int64_t SeekTarget(HMMIO H, std::int64_t Offset, int Origin, std::int64_t Limit) {
    if (!Valid(H)) return -1;
    std::int64_t base;
    switch (Origin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = H->Pos;
            break;
        case SEEK_END:
            // Gives -1 for a stream, whose size is unknown, so seeking from its end fails below.
            base = LogicalSize(H);
            break;
        default:
            return -1;
    }
    if (base < 0 || Offset > MaxPos64 || Offset < -MaxPos64) return -1;
    const std::int64_t p = base + Offset;
    // The end of the data is no limit: a position past it is accepted, and a file or image read
    // there gets 0 bytes.
    if (p < 0 || p > Limit) return -1;
    // A stream goes back only as far as it still holds bytes.
    if (H->Source->IsStream() && p < H->Source->HeldFrom() &&
        !(H->BufSize > 0 && p >= H->BufStart && p < H->BufStart + H->BufLen))
        return -1;
    return p;
}

}  // namespace

LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
    const std::int64_t p = SeekTarget(hmmio, lOffset, iOrigin, MaxPos);
    if (p < 0) return -1;
    // Only the position moves. The buffer and its pending bytes stay until a read or write falls
    // outside them.
    hmmio->Pos = p;
    return static_cast<LONG>(p);
}

std::int64_t mmioSeek64(HMMIO hmmio, std::int64_t lOffset, int iOrigin) {
    const std::int64_t p = SeekTarget(hmmio, lOffset, iOrigin, MaxPos64);
    if (p < 0) return -1;
    hmmio->Pos = p;
    return p;
}

MMRESULT mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT) {
    if (!Valid(hmmio)) return MMSYSERR_INVALHANDLE;
    if (!lpmmioinfo) return MMSYSERR_INVALPARAM;
    std::memset(lpmmioinfo, 0, sizeof(MMIOINFO));
    lpmmioinfo->dwFlags = hmmio->OpenFlags;
    lpmmioinfo->fccIOProc = hmmio->IOProc;
    if (hmmio->IsMemory) {
        // An image is shown as the handle's buffer, with lBufOffset left at 0 by the memset.
        lpmmioinfo->pchBuffer = hmmio->Image;
        lpmmioinfo->cchBuffer = hmmio->ImageSize;
    } else {
        lpmmioinfo->pchBuffer = hmmio->Buf;
        lpmmioinfo->cchBuffer = hmmio->BufSize;
        lpmmioinfo->lBufOffset = SaturatedLong(hmmio->BufStart);
    }
    lpmmioinfo->lDiskOffset = SaturatedLong(hmmio->Pos);
    lpmmioinfo->hmmio = hmmio;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioSetBuffer(HMMIO hmmio, HPSTR pchBuffer, LONG cchBuffer, UINT) {
    if (!Valid(hmmio)) return MMSYSERR_INVALHANDLE;
    if (cchBuffer < 0) return MMSYSERR_INVALPARAM;
    // Accepted without effect, since an image is read and written in place.
    if (hmmio->IsMemory) return MMSYSERR_NOERROR;
    // The old buffer is given up below, so its pending bytes have to be written first.
    if (!FlushBuffer(hmmio)) return MMIOERR_CANNOTWRITE;
    char* fresh = nullptr;
    if (cchBuffer > 0 && !pchBuffer) {
        fresh = static_cast<char*>(std::malloc(static_cast<std::size_t>(cchBuffer)));
        // The old buffer is still in place here, so the handle stays usable when memory runs out.
        if (!fresh) return MMIOERR_OUTOFMEMORY;
    }
    hmmio->ReleaseBuffer();
    if (cchBuffer > 0) {
        hmmio->Buf = pchBuffer ? pchBuffer : fresh;
        hmmio->BufSize = cchBuffer;
        hmmio->OwnsBuf = fresh != nullptr;
    }
    // With BufLen 0 and the start at Pos, the next small write goes straight into the new buffer.
    hmmio->BufStart = hmmio->Pos;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioFlush(HMMIO hmmio, UINT) {
    if (!Valid(hmmio)) return MMSYSERR_INVALHANDLE;
    return FlushBuffer(hmmio) ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

FOURCC mmioStringToFOURCCA(const char* sz, UINT uFlags) {
    // Short names are padded with blanks and long ones cut: "abc" gives "abc " and "abcdef" gives
    // "abcd". A null sz gives four blanks.
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; sz && i < 4 && sz[i]; ++i) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char above 127 may become.
        c[i] = (uFlags & MMIO_TOUPPER) ? static_cast<char>(std::toupper(static_cast<unsigned char>(sz[i]))) : sz[i];
    }
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}
