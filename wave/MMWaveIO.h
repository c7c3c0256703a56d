// The wave IO block: everything known about one RIFF/WAVE file or memory
// image (format, where the sample data lie, the read range and position, the
// INFO and DISP lists), with the operations that parse, read, seek, create
// and write it.
//
// Lifecycle: WaveIOOpen/WaveIOOpenMemory parse a wave into a block without a
// handle; WaveIOReopen opens it for reading (WaveIOSeek, WaveIORead) until
// WaveIOClose, after which it can be reopened. WaveIOCreateBlock makes a
// block from a format; WaveIOCreateFile creates its file, WaveIOWrite
// appends sample bytes and WaveIOClose finishes the file (chunk order 'fmt ',
// 'data', 'fact', DISP chunks, 'LIST' 'INFO'). WaveIOFree ends every block.
//
// The functions never raise. They return the WIOERR_* codes (or a byte count
// or -1) and leave the block in a state WaveIOFree can release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mmio/MMIO.h"
#include "platform/mmsys/MMSystem.h"
#include "wave/MMRIFF.h"

constexpr int WIOERR_NOERROR = 0;
// Codes 2, 3 and 4 (RIFFERR_*) pass through from the INFO and DISP lists.
constexpr int WIOERR_NOFORMAT = 101;   // no 'fmt ' chunk; or no handle / negative size for a buffer
constexpr int WIOERR_BADPARAM = 104;   // no block, no name, no format
constexpr int WIOERR_FILEERROR = 106;  // cannot open, not RIFF 'WAVE', unusable format, chunk read/creation or seek failed
constexpr int WIOERR_NOMEM = 107;      // out of memory

// How a block was opened (TWaveIOBlock.Flags; 0 for a block made from a format).
constexpr DWORD WIOF_FILE = 1;
constexpr DWORD WIOF_MEMORY = 4;

constexpr FOURCC FOURCC_WAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FOURCC_FMT = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC FOURCC_DATA = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC FOURCC_FACT = mmioFOURCC('f', 'a', 'c', 't');

// Positions and lengths in samples count sample frames; FirstSample/LastSample
// bound the range read (0 and DataSamples after a parse), Position counts
// from FirstSample.
struct TWaveIOBlock {
    DWORD BlockSize;          // bytes allocated for the block, format area included
    DWORD Flags;              // WIOF_FILE, WIOF_MEMORY, or 0 (made from a format)
    HMMIO Handle;             // open between WaveIOReopen/WaveIOCreateFile and WaveIOClose
    MMCKINFO RiffChunk;
    MMCKINFO DataChunk;
    std::int32_t FileSize;    // whole file, measured at open (and when a created file is finished)
    std::int32_t DataBytes;   // sample data in whole blocks
    std::int32_t DataOffset;  // file offset of the first sample byte
    std::int32_t DataSamples;
    std::int32_t FirstSample;
    std::int32_t LastSample;  // exclusive
    std::int32_t BytesLeft;   // bytes to read from the position up to LastSample
    std::int32_t Position;
    char* Name;               // the path; for WIOF_MEMORY a copy of the MMIOINFO (plus one zero byte)
    PDispList DispList;
    PInfoList InfoList;
    // The wave's format; its cbSize extra bytes follow it inside the block.
    // For a parsed block 18 + cbSize never exceeds the bytes the 'fmt '
    // chunk held (cbSize is clamped), and nBlockAlign, nSamplesPerSec and
    // nAvgBytesPerSec are non-zero. PCM formats are normalised: nBlockAlign =
    // wBitsPerSample * nChannels div 8, nAvgBytesPerSec = nBlockAlign * nSamplesPerSec.
    WAVEFORMATEX Format;
};
using PWaveIOBlock = TWaveIOBlock*;

// Parses a wave. Name is a zero-terminated path, or for Flags exactly
// WIOF_MEMORY a pointer to an MMIOINFO describing a memory image
// (fccIOProc FOURCC_MEM, pchBuffer, cchBuffer). On success Block is a parsed
// block without a handle; on failure Block is null.
int WaveIOOpen(PWaveIOBlock& Block, const void* Name, FOURCC FormType, DWORD Flags);
// Parses the memory image Data of Size bytes (106 for none or Size <= 0). The
// image must stay valid and unchanged while the block is used.
int WaveIOOpenMemory(PWaveIOBlock& Block, const void* Data, std::int32_t Size);
// A block holding a copy of Format (cbSize 0 for PCM), empty lists, no file.
int WaveIOCreateBlock(PWaveIOBlock& Block, const WAVEFORMATEX* Format);
// Creates FileName (replacing an existing file) with the 'RIFF' 'WAVE'
// header, the 'fmt ' chunk and an open 'data' chunk. 104 without a block or
// name, or when the block already has a handle; 106 when creating fails (a
// partly written file is deleted).
int WaveIOCreateFile(PWaveIOBlock Block, const char* FileName);
// Opens the block's file for reading when it has no handle, then seeks to its Position.
int WaveIOReopen(PWaveIOBlock Block);
// Sets the I/O buffer of the open handle to Size bytes (0 for a memory block).
int WaveIOSetBuffer(PWaveIOBlock Block, std::int32_t Size);
// Positions at Sample (relative to FirstSample), clamped to the range; an
// empty range positions at the start of the data.
int WaveIOSeek(PWaveIOBlock Block, std::int32_t Sample);
// Reads up to Count bytes, never past BytesLeft: bytes read, or -1 (no
// handle, nothing left, or a read error).
std::int32_t WaveIORead(PWaveIOBlock Block, void* Buffer, std::int32_t Count);
// Appends Count bytes to a created file: bytes written, or -1. DataBytes
// grows by the bytes written; DataSamples is that length in samples and
// Position moves on by the samples added.
std::int32_t WaveIOWrite(PWaveIOBlock Block, const void* Buffer, std::int32_t Count);
// Finishes a created file and closes the handle; keeps the block.
int WaveIOClose(PWaveIOBlock Block);
// Closes the handle and releases the block with its name and lists; Block becomes null.
int WaveIOFree(PWaveIOBlock& Block);

// True when WaveIOOpen of FileName succeeds (the block is freed again).
// Flags WIOF_MEMORY make no sense for a name and give false.
bool WaveIOIsValidFile(const std::string& FileName, DWORD Flags);
bool WaveIOFileNameValid(const std::string& FileName);
bool WaveIOFileExists(const std::string& FileName);
bool WaveIODeleteFile(const std::string& FileName);
