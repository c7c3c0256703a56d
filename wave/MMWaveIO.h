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
#include <memory>
#include <string>

#include "platform/mmio/MMIO.h"
#include "platform/mmsys/MMSystem.h"
#include "wave/MMRIFF.h"

constexpr int WIOERR_NOERROR = 0;
// Codes 2, 3 and 4 (RIFFERR_*) pass through from the INFO and DISP lists.
constexpr int WIOERR_NOFORMAT = 101;  // no 'fmt ' chunk; or no handle / negative size for a buffer
constexpr int WIOERR_BADPARAM = 104;  // no block, no name, no format
constexpr int WIOERR_FILEERROR =
    106;                           // cannot open, not RIFF 'WAVE', unusable format, chunk read/creation or seek failed
constexpr int WIOERR_NOMEM = 107;  // out of memory

// How a block was opened (TWaveIOBlock.Flags; 0 for a block made from a format).
constexpr DWORD WIOF_FILE = 1;
constexpr DWORD WIOF_MEMORY = 4;

constexpr FOURCC FOURCC_WAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FOURCC_FMT = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC FOURCC_DATA = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC FOURCC_FACT = mmioFOURCC('f', 'a', 'c', 't');

constexpr FOURCC FOURCC_RF64 = mmioFOURCC('R', 'F', '6', '4');
constexpr FOURCC FOURCC_BW64 = mmioFOURCC('B', 'W', '6', '4');
constexpr FOURCC FOURCC_DS64 = mmioFOURCC('d', 's', '6', '4');

// Sizes a header written to a pipe carries in 'RIFF' and 'data' (the writer
// could not seek back to patch them): the chunk runs to the end of the file.
constexpr DWORD WaveStreamedSize = 0xFFFFFFFF;
constexpr DWORD WaveStreamedSizeAlt = 0x7FFFF000;
// The 'RIFF' and 'data' sizes a recorder writes before it knows the length
// and leaves when it is stopped by a signal.
constexpr DWORD WaveUnfinishedRiffSize = 0x80000024;
constexpr DWORD WaveUnfinishedDataSize = 0x80000000;

// The length taken for a stream's sample data the header gives no size for
// (2^50 bytes: years of sound); the data end where the stream does.
constexpr std::int64_t WaveStreamDataBytes = std::int64_t{1} << 50;

// The largest file a recording may grow to: every chunk it writes, up to the
// last of its closing chunks, must start at an offset that fits 32 bits
// (and so its 'RIFF' size does too).
constexpr std::int64_t WaveIOMaxFileSize = UINT32_MAX;

// Positions and lengths in samples count sample frames; FirstSample/LastSample
// bound the range read (0 and DataSamples after a parse), Position counts
// from FirstSample. All positions and sizes are 64-bit.
//
// The sample data of a parsed wave are the 'data' chunk's declared size (for
// RF64/BW64 the 'ds64' data size; for a streamed header up to the end of the
// file), never its pad byte. For PCM they are whole sample frames. For other
// formats DataBytes may end with a partial block (fewer than nBlockAlign
// bytes): positions and seeks still fall on whole blocks, and a read that
// reaches the end delivers the partial block with the rest of the data, so a
// reader whose every request is whole blocks gets whole blocks and, last, the
// partial block in one piece at the end of its last read.
struct TWaveIOBlock {
    DWORD BlockSize;  // bytes allocated for the block, format area included
    DWORD Flags;      // WIOF_FILE, WIOF_MEMORY, or 0 (made from a format)
    // A read ended before the data the file declared (the file shrank, or an
    // I/O error); set by WaveIORead, cleared by WaveIOSeek.
    bool ReadFailed;
    // A write was cut short at MaxFileSize; set by WaveIOWrite.
    bool LimitReached;
    // The header's sizes were never finished (a recording stopped before it
    // wrote them, a copy cut short): a 'data' size of 0x80000000 in a RIFF
    // of 0x80000024, one that runs past the end of the file, 0 on the last
    // chunk with bytes after it, or a RIFF size of 0 or smaller than the
    // chunks it holds. The data then run to the end of the file, in whole
    // sample frames for PCM, float, EXTENSIBLE and G.711 (a codec's partial
    // last block is kept, as for declared data). Set by the parse.
    bool SizesUnfinished;
    // Parsed from a stream (a pipe, FIFO, socket or character device): the
    // handle stays open from the parse on and is read forward only; once it
    // is closed the block cannot be reopened. StreamToEnd: the header gave no
    // size for the data (a writer that could not seek back), so they run to
    // the end of the stream; StreamEnded: the stream's end was read (with
    // ReadFailed: before the data its header declared).
    bool Stream;
    bool StreamToEnd;
    bool StreamEnded;
    HMMIO Handle;        // open between WaveIOReopen/WaveIOCreateFile and WaveIOClose
    MMCKINFO RiffChunk;  // for RF64/BW64 the 32-bit size field (0xFFFFFFFF)
    MMCKINFO DataChunk;
    std::int64_t FileSize;    // whole file, measured at open (and when a created file is finished)
    std::int64_t DataBytes;   // sample data (see above)
    std::int64_t DataOffset;  // file offset of the first sample byte
    std::int64_t DataSamples;
    std::int64_t FirstSample;
    std::int64_t LastSample;  // exclusive
    std::int64_t BytesLeft;   // bytes to read from the position up to LastSample
    std::int64_t Position;
    char* Name;  // the path; for WIOF_MEMORY a copy of the MMIOINFO (plus one zero byte)
    PDispList DispList;
    PInfoList InfoList;
    // A created file grows to at most this size, closing chunks included
    // (WaveIOMaxFileSize unless lowered).
    std::int64_t MaxFileSize;
    // MPEG Layer-3 data whose frames were counted (nAvgBytesPerSec 0 in the
    // header, variable bit rate): where each of FrameCount frames of
    // FrameSamples sample frames starts in the data (the first at 0), so
    // that positions map to the frames exactly. Null otherwise.
    std::int64_t* FrameOffsets;
    std::int64_t FrameCount;
    std::int64_t FrameSamples;
    // The wave's format (8-byte aligned); its cbSize extra bytes follow it inside the block.
    // For a parsed block 18 + cbSize never exceeds the bytes the 'fmt '
    // chunk held (cbSize is clamped), and nBlockAlign, nSamplesPerSec and
    // nAvgBytesPerSec are non-zero. PCM formats are normalised: nBlockAlign =
    // wBitsPerSample * nChannels div 8, nAvgBytesPerSec = nBlockAlign * nSamplesPerSec.
    // Aligned as its widest field, so that its fields can be bound by reference
    // (the record itself is packed).
    alignas(4) WAVEFORMATEX Format;
};
using PWaveIOBlock = TWaveIOBlock*;
static_assert(offsetof(TWaveIOBlock, Format) % 8 == 0, "the format's 32-bit fields stay aligned");

// Positions in the data of a block: through its frame offsets when it has
// them, else by the format arithmetic (MMPCMSup.h). The byte offset of the
// block (frame) that holds sample frame Sample; the byte offset of Sample
// rounded up to a whole block; the sample frames of the blocks that start
// in the first Bytes bytes.
std::int64_t WaveIOBlockStart(const TWaveIOBlock* Block, std::int64_t Sample);
std::int64_t WaveIOSampleBytes(const TWaveIOBlock* Block, std::int64_t Sample);
std::int64_t WaveIOByteSamples(const TWaveIOBlock* Block, std::int64_t Bytes);

// Owns a block: closes it (finishing a file being written) and frees it.
struct TWaveIOBlockFree {
    void operator()(TWaveIOBlock* Block) const noexcept;
};
using TWaveIOBlockPtr = std::unique_ptr<TWaveIOBlock, TWaveIOBlockFree>;

// Parses a wave. Name is a zero-terminated path, or for Flags exactly
// WIOF_MEMORY a pointer to an MMIOINFO describing a memory image
// (fccIOProc FOURCC_MEM, pchBuffer, cchBuffer). Forms 'RIFF', 'RF64' and
// 'BW64' of type FormType are read. On success Block is a parsed block
// without a handle (a stream's keeps its handle, placed before the data:
// a stream is parsed up to its first 'data' chunk only, and a 'data' size of
// 0, 0x80000000, 0x7FFFF000 or 0xFFFFFFFF runs to the end of the stream);
// on failure Block is null. 101: no 'fmt '; 106: not a wave, no 'data'
// chunk, a chunk before the data claiming more than the file holds, or an
// unusable format (a zero or overflowing rate, an EXTENSIBLE format without
// its sub-format). Unfinished header sizes of a file (SizesUnfinished) are
// read as the file holds them. Of 'fmt ' only 18 + cbSize bytes are kept, of
// the INFO and DISP lists a bounded part (MMRIFF.h).
int WaveIOOpen(PWaveIOBlock& Block, const void* Name, FOURCC FormType, DWORD Flags);
// A copy of a block without a handle (a parsed one, or one made from a
// format): the same facts, its own name and lists. 104 without a source,
// 106 for a block with an open handle.
int WaveIOCopyBlock(PWaveIOBlock& Copy, const TWaveIOBlock* Source);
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
// Opens the block's file for reading when it has no handle (106 for a
// stream's block: a stream is not opened twice), then seeks to its
// Position. A file still being written is finished first (WaveIOClose),
// then opened for reading.
int WaveIOReopen(PWaveIOBlock Block);
// Sets the I/O buffer of the open handle to Size bytes (0 for a memory block).
int WaveIOSetBuffer(PWaveIOBlock Block, std::int32_t Size);
// Positions at Sample (relative to FirstSample), clamped to the range, on
// the start of the block that holds it; an empty range positions at the
// start of the data. 106 for a file being written (its open 'data' chunk stays as it is).
int WaveIOSeek(PWaveIOBlock Block, std::int64_t Sample);
// Reads up to Count bytes, never past BytesLeft: bytes read, or -1 (no
// handle, nothing left, a file being written, or a read error). A read that
// ends before the declared data sets ReadFailed and BytesLeft 0. From a
// stream it returns what has arrived (whole blocks, at least one block
// unless the data end); the end of a stream whose data run to its end sets
// StreamEnded and BytesLeft 0 instead, dropping a partial frame (a partial
// block of a block-coded format is kept, as from a file).
std::int32_t WaveIORead(PWaveIOBlock Block, void* Buffer, std::int32_t Count);
// Appends Count bytes to a created file: bytes written, or -1. DataBytes
// grows by the bytes written; DataSamples is that length in samples and
// Position moves on by the samples added. A write that would leave no room
// below MaxFileSize for the pad byte, 'fact' and the lists writes only the
// whole blocks that fit (possibly none: result 0) and sets LimitReached.
std::int32_t WaveIOWrite(PWaveIOBlock Block, const void* Buffer, std::int32_t Count);
// Finishes a created file and closes the handle; keeps the block. The
// 'RIFF' size is written even when an earlier closing step failed, so the
// file stays a readable wave; the result is 106 all the same.
int WaveIOClose(PWaveIOBlock Block);
// Closes the handle and releases the block with its name and lists; Block becomes null.
int WaveIOFree(PWaveIOBlock& Block);

// True when WaveIOOpen of FileName succeeds (the block is freed again).
// Flags WIOF_MEMORY make no sense for a name and give false.
bool WaveIOIsValidFile(const std::string& FileName, DWORD Flags);
bool WaveIOFileNameValid(const std::string& FileName);
bool WaveIOFileExists(const std::string& FileName);
bool WaveIODeleteFile(const std::string& FileName);
