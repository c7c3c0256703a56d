// Buffered RIFF chunk I/O on files and memory images (the mmio* services).
//
// Every handle reads and writes through a byte source (ByteSource.h): a
// regular file or a caller's memory image. All multi-byte values in chunk
// headers are little-endian on disk, whatever the host. A handle's position
// is 64-bit: reads and writes go on past 2 GiB, mmioSeek64 reaches every
// position, while mmioSeek (LONG) fails for a result beyond 2^31 - 1. Chunk
// offsets in MMCKINFO are 32-bit unsigned: chunks up to 4 GiB into a file.
//
// None of these functions raises; each returns a handle, a byte count, a
// position or an MMRESULT as documented.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/mmsys/MMSystem.h"

struct HMMIO__;
using HMMIO = HMMIO__*;

using LPMMIOPROC = LRESULT (*)(char* lpmmioinfo, UINT uMsg, LPARAM lParam1, LPARAM lParam2);

// The open description of a file or memory image; also what mmioGetInfo reports.
struct MMIOINFO {
    DWORD dwFlags;       // open flags (MMIO_READ ... MMIO_ALLOCBUF)
    FOURCC fccIOProc;    // FOURCC_DOS for files, FOURCC_MEM for memory images
    LPMMIOPROC pIOProc;  // custom I/O procedures are not supported: must be null
    UINT wErrorRet;      // set by mmioOpenA when it fails
    void* htask;
    LONG cchBuffer;   // I/O buffer size (files) or image size (FOURCC_MEM)
    HPSTR pchBuffer;  // caller's I/O buffer (files) or the image (FOURCC_MEM)
    HPSTR pchNext;
    HPSTR pchEndRead;
    HPSTR pchEndWrite;
    LONG lBufOffset;   // file offset of the buffer's first byte
    LONG lDiskOffset;  // current file position
    DWORD adwInfo[3];  // FOURCC_MEM: adwInfo[0] is the growth step; must be 0 (images don't grow)
    DWORD dwReserved1;
    DWORD dwReserved2;
    HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

// One chunk: id, size of its data, form/list type for 'RIFF' and 'LIST',
// file offset of its data (for 'RIFF'/'LIST' the offset of the type), flags.
struct MMCKINFO {
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;
    DWORD dwDataOffset;
    DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;
static_assert(sizeof(MMCKINFO) == 20);

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_DOS = mmioFOURCC('D', 'O', 'S', ' ');
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

// mmioOpenA flags
constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_RWMODE = 0x00000003;
constexpr DWORD MMIO_CREATE = 0x00001000;    // create, replacing an existing file
constexpr DWORD MMIO_PARSE = 0x00000100;     // only check that the name is a valid path
constexpr DWORD MMIO_DELETE = 0x00000200;    // delete the file
constexpr DWORD MMIO_EXIST = 0x00004000;     // only check that the file exists
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;  // buffer the I/O
constexpr DWORD MMIO_DEFAULTBUFFER = 8192;

// mmioDescend flags
constexpr UINT MMIO_FINDCHUNK = 0x0010;  // a chunk with id lpck->ckid
constexpr UINT MMIO_FINDRIFF = 0x0020;   // a 'RIFF' chunk with form type lpck->fccType
constexpr UINT MMIO_FINDLIST = 0x0040;   // a 'LIST' chunk with list type lpck->fccType
// mmioCreateChunk flags
constexpr UINT MMIO_CREATERIFF = 0x0020;
constexpr UINT MMIO_CREATELIST = 0x0040;
// MMCKINFO.dwFlags: the chunk was made by mmioCreateChunk and its size is patched on ascent
constexpr DWORD MMIO_DIRTY = 0x10000000;
// mmioStringToFOURCCA flag
constexpr UINT MMIO_TOUPPER = 0x0010;

// Result codes
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4;
constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
constexpr MMRESULT MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6;
constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
constexpr MMRESULT MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
constexpr MMRESULT MMIOERR_UNBUFFERED = MMIOERR_BASE + 10;
constexpr MMRESULT MMIOERR_PATHNOTFOUND = MMIOERR_BASE + 11;
constexpr MMRESULT MMIOERR_ACCESSDENIED = MMIOERR_BASE + 12;
constexpr MMRESULT MMIOERR_SHARINGVIOLATION = MMIOERR_BASE + 13;
constexpr MMRESULT MMIOERR_NETWORKERROR = MMIOERR_BASE + 14;
constexpr MMRESULT MMIOERR_TOOMANYOPENFILES = MMIOERR_BASE + 15;
constexpr MMRESULT MMIOERR_INVALIDFILE = MMIOERR_BASE + 16;

// Opens a file or memory image; null on failure (then lpmmioinfo->wErrorRet,
// when given, holds the reason).
// - File: szFilename is the path; lpmmioinfo null, or with fccIOProc 0 or
//   FOURCC_DOS (its cchBuffer, when > 0, sizes the MMIO_ALLOCBUF buffer; its
//   pchBuffer, when set, is used as that buffer and must outlive the handle).
//   Only regular files open. MMIO_CREATE creates the file or truncates an
//   existing one.
// - Memory image: szFilename null, lpmmioinfo->fccIOProc FOURCC_MEM,
//   pchBuffer the image, cchBuffer its size (> 0), adwInfo[0] 0. The image is
//   neither copied nor grown and must outlive the handle; writes (with
//   MMIO_WRITE/MMIO_READWRITE) stop at its end.
// - MMIO_PARSE, MMIO_EXIST, MMIO_DELETE: no handle is made; the result is a
//   non-null token (not to be closed) when the name is a valid path, the file
//   exists, or the file was deleted; szFilename is not rewritten.
HMMIO mmioOpenA(const char* szFilename, LPMMIOINFO lpmmioinfo, DWORD dwOpenFlags);
// Flushes and closes; 0, or MMIOERR_CANNOTWRITE when buffered data could not be written.
MMRESULT mmioClose(HMMIO hmmio, UINT wFlags);
// Bytes transferred (fewer at the end of the data; 0 at or past it), or -1.
LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);
LONG mmioWrite(HMMIO hmmio, const char* pch, LONG cch);
// For a handle over a stream (a pipe, FIFO, socket or character device; see
// ByteSource.h): what has arrived, in whole units of cchUnit bytes, at least
// cchMin and at most cch bytes. It waits for cchMin bytes and one unit more,
// and keeps that unit back until more arrive, so that the read that takes the
// last bytes of the stream knows it (mmioStreamEnded); that read returns
// all that is left, a partial unit included. For any other handle the same
// as mmioRead of cch bytes.
LONG mmioReadSome(HMMIO hmmio, HPSTR pch, LONG cch, LONG cchMin, LONG cchUnit);
// True when the handle is over a stream that has ended (or failed) and
// nothing is left from the position on.
bool mmioStreamEnded(HMMIO hmmio);
// Bytes a stream holds from the position on, after taking in what has
// arrived without waiting (0 for any other handle).
std::int64_t mmioStreamHeld(HMMIO hmmio);
// True for a handle over a stream: it is read forward only. Seeking ahead
// reads and drops the bytes passed over; seeking behind what the stream still
// holds fails, as does seeking from its end (its size is not known).
bool mmioIsStream(HMMIO hmmio);
// Origin SEEK_SET (0) start, SEEK_CUR (1) current position, SEEK_END (2) end. The new position, or -1 (and
// the position unchanged) when it would be negative or pass 2^31 - 1.
// Seeking past the end is allowed; reads there return 0.
LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);
// The same over 64-bit offsets and positions (up to 2^62).
std::int64_t mmioSeek64(HMMIO hmmio, std::int64_t lOffset, int iOrigin);
// A snapshot of the handle: dwFlags (the open flags), fccIOProc, cchBuffer,
// pchBuffer, lBufOffset, lDiskOffset (the position; both saturate at
// 2^31 - 1), adwInfo, hmmio.
MMRESULT mmioGetInfo(HMMIO hmmio, LPMMIOINFO lpmmioinfo, UINT wFlags);
// Replaces the I/O buffer of a file handle by pchBuffer (the caller's, cchBuffer
// bytes) or, for pchBuffer null, by one of cchBuffer bytes allocated here;
// cchBuffer 0 makes the handle unbuffered. Buffered data is written first.
// A memory handle has no separate buffer: the call succeeds and changes nothing.
MMRESULT mmioSetBuffer(HMMIO hmmio, HPSTR pchBuffer, LONG cchBuffer, UINT wFlags);
// Writes buffered data to the byte source.
MMRESULT mmioFlush(HMMIO hmmio, UINT wFlags);

// Reads the chunk header at the current position into lpck (with the type of
// 'RIFF'/'LIST' chunks) and leaves the position after it. With a parent, fails
// once the position reaches the end of the parent's data; fails for a chunk
// whose data would start beyond 4 GiB (dwDataOffset is 32-bit). With MMIO_FINDCHUNK,
// MMIO_FINDRIFF or MMIO_FINDLIST, skips chunks until one matches (a type of 0
// matches any). 0, or MMIOERR_CHUNKNOTFOUND.
MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO lpck, const MMCKINFO* lpckParent, UINT wFlags);
// Moves to the end of the chunk (and its pad byte when its size is odd). For a
// chunk made by mmioCreateChunk, first writes the real size (current position -
// dwDataOffset) into its header and a zero pad byte when that size is odd.
// 0, MMIOERR_CANNOTWRITE or MMIOERR_CANNOTSEEK.
MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags);
// Writes a chunk header at the current position: ckid (or 'RIFF'/'LIST' with
// MMIO_CREATERIFF/MMIO_CREATELIST, followed by fccType) and cksize; sets
// dwDataOffset and MMIO_DIRTY and leaves the position after the header.
// 0, MMIOERR_CANNOTWRITE or MMIOERR_CANNOTSEEK.
MMRESULT mmioCreateChunk(HMMIO hmmio, LPMMCKINFO lpck, UINT wFlags);

// The first four characters of sz (padded with spaces), upper-cased with MMIO_TOUPPER.
FOURCC mmioStringToFOURCCA(const char* sz, UINT uFlags);
