// The RIFF INFO list ('LIST' 'INFO': one sub-chunk per item) and the DISP
// list ('DISP' chunks: a 32-bit clipboard format and its data) of a wave
// file, read while the file is parsed and written back when a created file
// is finished.
//
// The functions never raise; they return RIFFERR_* codes.
#pragma once

#include <cstdint>

#include "platform/mmio/MMIO.h"

constexpr int RIFFERR_NOERROR = 0;
constexpr int RIFFERR_BADPARAM = 2;   // no list or no handle
constexpr int RIFFERR_FILEERROR = 3;  // a chunk read, chunk creation, write or ascent failed
constexpr int RIFFERR_NOMEM = 4;      // out of memory

constexpr FOURCC FOURCC_INFO = mmioFOURCC('I', 'N', 'F', 'O');
constexpr FOURCC FOURCC_DISP = mmioFOURCC('D', 'I', 'S', 'P');

// The item ids the INFO list knows, one per row, ended by a null row.
extern const char* const RiffInfoIds[];
constexpr int RiffInfoRowCount = 23;

// One INFO item. Offset is where the item's text starts inside the list's
// Data (0: the file has no such item); Text, when set, replaces it (a
// zero-terminated heap string from AllocZeroed, owned by the node).
struct TInfoNode {
    std::int16_t Row;
    std::uint16_t State;
    std::int32_t Offset;
    char* Text;
    TInfoNode* Next;
};

// Data holds the sub-chunks after the 'INFO' type as found in the file:
// DataSize bytes, followed by one zero byte that is not counted, so every
// item text is zero-terminated within the block.
struct TInfoList {
    char* Data;
    std::int32_t DataSize;
    TInfoNode* FirstNode;  // one node per table row, in table order
};
using PInfoList = TInfoList*;

// Clipboard formats of DISP chunks that are written back.
constexpr DWORD CF_TEXT = 1;
constexpr DWORD CF_DIB = 8;

// One DISP chunk: ClipFormat and the DataSize bytes after it (followed by one
// uncounted zero byte). Text, when set, replaces Data (TextSize bytes, owned).
struct TDispNode {
    DWORD ClipFormat;
    std::uint16_t State;
    char* Data;
    std::int32_t DataSize;
    char* Text;
    std::int32_t TextSize;
    TDispNode* Next;
};

struct TDispList {
    TDispNode* FirstNode;  // in file order
};
using PDispList = TDispList*;

// What a parse keeps of a file's lists, however large its chunks claim to
// be: the first RiffInfoMaxBytes of an INFO list (items beyond are dropped),
// DISP chunks of at most RiffDispMaxBytes, and RiffDispMaxBytes of them in all.
constexpr std::int64_t RiffInfoMaxBytes = 65536;
constexpr std::int64_t RiffDispMaxBytes = 1 << 20;

// A new list with one empty node per table row.
int RiffInfoCreate(PInfoList& List);
// Reads the 'LIST' 'INFO' chunk just descended into (position after the
// type), at most RiffInfoMaxBytes of it. A chunk holding only the type reads nothing. A second list replaces
// what an earlier one gave. Sub-chunks with unknown ids are passed over; an
// id seen twice keeps the later one; a sub-chunk whose header or text would
// reach past the data ends the parse.
int RiffInfoRead(HMMIO Handle, const MMCKINFO* Chunk, PInfoList List);
// Writes a 'LIST' 'INFO' chunk with every item that has a non-empty value;
// writes nothing when none has.
int RiffInfoWrite(HMMIO Handle, PInfoList List);
// The bytes RiffInfoWrite would write now (0 when it would write nothing).
std::int64_t RiffInfoWriteSize(const TInfoList* List);
// Frees the list with its data, texts and nodes; List becomes null.
int RiffInfoFree(PInfoList& List);

// Copies of Source with their own data, nodes and texts (2 without a source).
int RiffInfoCopy(PInfoList& Copy, const TInfoList* Source);
int RiffDispCopy(PDispList& Copy, const TDispList* Source);

// A new DISP list without nodes.
int RiffDispCreate(PDispList& List);
// Appends the 'DISP' chunk just descended into; a chunk of 4 bytes or
// fewer, or one that would take the list past RiffDispMaxBytes, is ignored
// (and not read).
int RiffDispRead(HMMIO Handle, const MMCKINFO* Chunk, PDispList& List);
// Writes one 'DISP' chunk per node of format CF_TEXT or CF_DIB whose value is
// non-empty: text with its terminating zero (only up to the bytes held), or
// a packed bitmap of biSize + biSizeImage + 4 * biClrUsed bytes. A bitmap
// whose header is incomplete or claims more bytes than are held is skipped.
int RiffDispWrite(HMMIO Handle, PDispList List);
// The bytes RiffDispWrite would write now.
std::int64_t RiffDispWriteSize(const TDispList* List);
// Frees every node; with FreeHead also the head, and List becomes null.
int RiffDispFree(PDispList& List, bool FreeHead);
