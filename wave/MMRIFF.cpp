/*
 * Reads, writes, copies and frees two kinds of descriptive RIFF data: the INFO list of texts and
 * the DISP chunks. Each is a linked list under a head record; an INFO list has one node per known
 * id and finds its texts by offset in one shared buffer, while each DISP node owns its data. A
 * node's Text takes the place of what was read. The writers and the size functions choose their
 * data through the same InfoValue and DispValue, so a size worked out beforehand matches what is
 * written. Results are RIFFERR codes, and running out of memory is turned into one.
 */
#include "wave/MMRIFF.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "chain/MMUtils.h"
#include "platform/framework/SysUtils.h"
#include "platform/mmio/Endian.h"

// A node's Row is an index into this table, so its order is also the order in which a new list is
// written. The null ends the loop in RiffInfoCreate.
const char* const RiffInfoIds[] = {
    "IARL", "IART", "ICMS", "ICMT", "ICOP", "ICRD", "ICRP", "IDIM", "IDPI", "IENG", "IGNR", "IKEY",
    "ILGT", "IMED", "INAM", "IPLT", "IPRD", "ISBJ", "ISFT", "ISHP", "ISRC", "ISRF", "ITCH", nullptr,
};

namespace {

// Runs Body, turning running out of memory into RIFFERR_NOMEM.
template <class F>
int NoThrow(F&& Body) {
    // Only the two out-of-memory exceptions are caught; others pass through to the caller.
    try {
        return Body();
    } catch (const EOutOfMemory&) {
        return RIFFERR_NOMEM;
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
}

// Bytes of a chunk after its 4-byte leading field, or <= 0 when there are none.
std::int64_t PayloadSize(const MMCKINFO* Chunk) { return static_cast<std::int64_t>(Chunk->cksize) - 4; }

// Length of the text at P, looking at no more than Max bytes.
std::int32_t BoundedLength(const char* P, std::int64_t Max) {
    // The result is Max when there is no zero byte within reach, so the text need not be
    // terminated.
    if (!P || Max <= 0) return 0;
    const void* z = std::memchr(P, 0, static_cast<std::size_t>(Max));
    return static_cast<std::int32_t>(z ? static_cast<const char*>(z) - P : Max);
}

void FreeDispNode(TDispNode*& Node) {
    // The buffers go first, since the node holds the only pointers to them used here.
    FreeAndClear(Node->Data);
    FreeAndClear(Node->Text);
    FreeAndClear(Node);
}

struct TPiece {
    const char* Bytes;
    std::int64_t Size;
};

// A chunk Id whose data are the pieces in order; its size is their sum.
int WriteChunk(HMMIO Handle, FOURCC Id, std::initializer_list<TPiece> Pieces) {
    std::int64_t total = 0;
    for (const TPiece& p : Pieces) total += p.Size;
    // Also guarantees that each piece fits the LONG that mmioWrite takes.
    if (total > INT32_MAX) return RIFFERR_FILEERROR;
    MMCKINFO ck{};
    ck.ckid = Id;
    ck.cksize = static_cast<DWORD>(total);
    if (mmioCreateChunk(Handle, &ck, 0) != 0) return RIFFERR_FILEERROR;
    for (const TPiece& p : Pieces) {
        if (p.Size > 0 && mmioWrite(Handle, p.Bytes, static_cast<LONG>(p.Size)) != p.Size) return RIFFERR_FILEERROR;
    }
    // Ascending completes the chunk and adds the pad byte when its size is odd, which is why no
    // caller writes one.
    if (mmioAscend(Handle, &ck, 0) != 0) return RIFFERR_FILEERROR;
    return RIFFERR_NOERROR;
}

}  // namespace

int RiffInfoCreate(PInfoList& List) {
    return NoThrow([&] {
        // Cleared first, so that the caller gets null when an allocation fails.
        List = nullptr;
        auto* list = static_cast<TInfoList*>(AllocZeroed(sizeof(TInfoList)));
        // Points at the link to fill next, so the first node needs no special case.
        TInfoNode** tail = &list->FirstNode;
        try {
            for (int row = 0; RiffInfoIds[row]; ++row) {
                auto* node = static_cast<TInfoNode*>(AllocZeroed(sizeof(TInfoNode)));
                node->Row = static_cast<std::int16_t>(row);
                *tail = node;
                tail = &node->Next;
            }
        } catch (...) {
            // Each node is linked as soon as it is set up, so this frees all nodes made so far.
            RiffInfoFree(list);
            throw;
        }
        List = list;
        return RIFFERR_NOERROR;
    });
}

int RiffInfoRead(HMMIO Handle, const MMCKINFO* Chunk, PInfoList List) {
    if (!Handle || !Chunk || !List) return RIFFERR_BADPARAM;
    // The 4 bytes left out are the list type, which must already have been read. Anything past
    // RiffInfoMaxBytes is ignored.
    const std::int64_t n = std::min(PayloadSize(Chunk), RiffInfoMaxBytes);
    if (n <= 0) return RIFFERR_NOERROR;
    return NoThrow([&] {
        // The extra zero byte ends a last text that has no terminator of its own.
        char* data = static_cast<char*>(AllocZeroed(static_cast<std::size_t>(n) + 1));
        // Reading into a new buffer first means that a failed read leaves the list's old data in
        // place.
        if (mmioRead(Handle, data, static_cast<LONG>(n)) != n) {
            FreeAndClear(data);
            return RIFFERR_FILEERROR;
        }
        FreeAndClear(List->Data);
        List->Data = data;
        List->DataSize = static_cast<std::int32_t>(n);
        // The old offsets belong to the buffer just freed. 0 can mean "no text" because a real
        // offset is at least 8, past the first sub-chunk header.
        for (TInfoNode* node = List->FirstNode; node; node = node->Next) node->Offset = 0;

        // Sub-chunks: 4-byte id, 32-bit size, size bytes of text, pad byte when odd.
        std::int64_t off = 0;
        while (off + 8 <= n) {
            const FOURCC id = GetLE32(data + off);
            const std::int64_t size = GetLE32(data + off + 4);
            // A sub-chunk that claims more than is left ends the scan; the ones found before it
            // are kept.
            if (off + 8 + size > n) break;
            for (TInfoNode* node = List->FirstNode; node; node = node->Next) {
                if (node->Row >= 0 && node->Row < RiffInfoRowCount &&
                    mmioStringToFOURCCA(RiffInfoIds[node->Row], 0) == id) {
                    // When an id occurs twice in the data, the later one replaces the earlier.
                    node->Offset = static_cast<std::int32_t>(off + 8);
                    break;
                }
            }
            // A sub-chunk at 0 with 5 bytes of text has its text at 8, and the next one starts at
            // 8 + 5 + 1 = 14.
            off += 8 + size + (size & 1);
        }
        return RIFFERR_NOERROR;
    });
}

namespace {

// The text an INFO node writes (Value, Len > 0), or false for none.
bool InfoValue(const TInfoList* List, const TInfoNode* Node, const char*& Value, std::int32_t& Len) {
    Value = nullptr;
    Len = 0;
    if (Node->Row < 0 || Node->Row >= RiffInfoRowCount) return false;
    // Any Text that is set hides the value read from the file, even an empty one, which makes the
    // node write nothing.
    if (Node->Text) {
        Value = Node->Text;
        Len = static_cast<std::int32_t>(std::strlen(Value));
    } else if (Node->Offset > 0 && List->Data && Node->Offset < List->DataSize) {
        Value = List->Data + Node->Offset;
        Len = BoundedLength(Value, List->DataSize - Node->Offset);
    }
    return Value && Len > 0;
}

// What a DISP node writes after its 4-byte clipboard format (Value, Size > 0), or false for none.
bool DispValue(const TDispNode* Node, const char*& Value, std::int64_t& Size) {
    Value = nullptr;
    Size = 0;
    // Nodes in other clipboard formats can be read and copied but are not written.
    if (Node->ClipFormat != CF_TEXT && Node->ClipFormat != CF_DIB) return false;
    std::int64_t held = 0;
    if (Node->Text) {
        Value = Node->Text;
        held = Node->TextSize;
    } else if (Node->State != 1) {
        Value = Node->Data;
        held = Node->DataSize;
    }
    // A first byte of zero means an empty text; in a bitmap it is the low byte of biSize, 40 for
    // the plain header.
    if (!Value || held <= 0 || Value[0] == 0) return false;
    if (Node->ClipFormat == CF_TEXT) {
        // The text and its terminating zero.
        Size = BoundedLength(Value, held) + 1;
        return true;
    }
    // Packed bitmap: BITMAPINFOHEADER (40 bytes; biSize at 0, biSizeImage at
    // 20, biClrUsed at 32), colour table, pixels.
    if (held < 40) return false;
    // Summed in 64 bits, since three 32-bit fields could wrap. A header of 40, 256 colours and
    // 1000 bytes of pixels give 40 + 1024 + 1000 = 2064.
    const std::uint64_t size =
        static_cast<std::uint64_t>(GetLE32(Value)) + GetLE32(Value + 20) + 4ull * GetLE32(Value + 32);
    // The caller writes Size bytes from Value, so a size beyond the held bytes must be refused.
    if (size == 0 || size > static_cast<std::uint64_t>(held)) return false;
    Size = static_cast<std::int64_t>(size);
    return true;
}

// A chunk of Body bytes with its header and pad byte.
std::int64_t ChunkBytes(std::int64_t Body) { return 8 + Body + (Body & 1); }

}  // namespace

int RiffInfoWrite(HMMIO Handle, PInfoList List) {
    if (!Handle || !List) return RIFFERR_BADPARAM;
    MMCKINFO list{};
    bool created = false;
    for (TInfoNode* node = List->FirstNode; node; node = node->Next) {
        const char* value;
        std::int32_t len;
        if (!InfoValue(List, node, value, len)) continue;
        // The LIST chunk is opened at the first node that has text, so a list without any leaves
        // nothing in the file.
        if (!created) {
            list.fccType = FOURCC_INFO;
            if (mmioCreateChunk(Handle, &list, MMIO_CREATELIST) != 0) return RIFFERR_FILEERROR;
            created = true;
        }
        const char zero = 0;
        // The terminating zero is a piece of its own, because the value may be bounded by the
        // buffer and have none.
        int r = WriteChunk(Handle, mmioStringToFOURCCA(RiffInfoIds[node->Row], 0), {{value, len}, {&zero, 1}});
        if (r != RIFFERR_NOERROR) return r;
    }
    if (created && mmioAscend(Handle, &list, 0) != 0) return RIFFERR_FILEERROR;
    return RIFFERR_NOERROR;
}

std::int64_t RiffInfoWriteSize(const TInfoList* List) {
    if (!List) return 0;
    std::int64_t items = 0;
    for (const TInfoNode* node = List->FirstNode; node; node = node->Next) {
        const char* value;
        std::int32_t len;
        if (InfoValue(List, node, value, len)) items += ChunkBytes(static_cast<std::int64_t>(len) + 1);
    }
    // The 4 is the INFO list type. One text of 5 characters takes 8 + 6 = 14 bytes, and the whole
    // list 8 + 4 + 14 = 26.
    return items > 0 ? ChunkBytes(4 + items) : 0;
}

int RiffInfoFree(PInfoList& List) {
    if (!List) return RIFFERR_BADPARAM;
    FreeAndClear(List->Data);
    TInfoNode* node = List->FirstNode;
    while (node) {
        // The link must be saved before its node is freed.
        TInfoNode* next = node->Next;
        FreeAndClear(node->Text);
        FreeAndClear(node);
        node = next;
    }
    FreeAndClear(List);
    return RIFFERR_NOERROR;
}

namespace {

// A copy of Size bytes at Bytes plus one zero byte; null for none.
char* CopyBytes(const char* Bytes, std::int64_t Size) {
    if (!Bytes) return nullptr;
    // A Size of 0 or less still gives a buffer holding one zero byte, so null in the copy means
    // null in the source.
    auto* copy = static_cast<char*>(AllocZeroed(static_cast<std::size_t>(std::max<std::int64_t>(Size, 0)) + 1));
    if (Size > 0) std::memcpy(copy, Bytes, static_cast<std::size_t>(Size));
    return copy;
}

}  // namespace

int RiffInfoCopy(PInfoList& Copy, const TInfoList* Source) {
    Copy = nullptr;
    if (!Source) return RIFFERR_BADPARAM;
    PInfoList list = nullptr;
    const int r = RiffInfoCreate(list);
    if (r != RIFFERR_NOERROR) return r;
    const int c = NoThrow([&] {
        // The whole buffer is copied, so the offsets taken over below point at the same texts in
        // the copy.
        list->Data = CopyBytes(Source->Data, Source->DataSize);
        list->DataSize = Source->DataSize;
        TInfoNode* to = list->FirstNode;
        // Both chains are walked in step; source nodes beyond the rows RiffInfoCreate makes are
        // not copied.
        for (const TInfoNode* from = Source->FirstNode; from && to; from = from->Next, to = to->Next) {
            to->Row = from->Row;
            to->State = from->State;
            to->Offset = from->Offset;
            if (from->Text) to->Text = CopyBytes(from->Text, static_cast<std::int64_t>(std::strlen(from->Text)));
        }
        return RIFFERR_NOERROR;
    });
    if (c != RIFFERR_NOERROR) {
        RiffInfoFree(list);
        return c;
    }
    Copy = list;
    return RIFFERR_NOERROR;
}

int RiffDispCopy(PDispList& Copy, const TDispList* Source) {
    Copy = nullptr;
    if (!Source) return RIFFERR_BADPARAM;
    PDispList list = nullptr;
    const int r = RiffDispCreate(list);
    if (r != RIFFERR_NOERROR) return r;
    const int c = NoThrow([&] {
        TDispNode** tail = &list->FirstNode;
        for (const TDispNode* from = Source->FirstNode; from; from = from->Next) {
            auto* node = static_cast<TDispNode*>(AllocZeroed(sizeof(TDispNode)));
            *tail = node;
            // The node joins the list before its buffers are allocated, so that RiffDispFree below
            // also frees a half-filled one.
            tail = &node->Next;
            node->ClipFormat = from->ClipFormat;
            node->State = from->State;
            node->Data = CopyBytes(from->Data, from->DataSize);
            node->DataSize = from->DataSize;
            node->Text = CopyBytes(from->Text, from->TextSize);
            node->TextSize = from->TextSize;
        }
        return RIFFERR_NOERROR;
    });
    if (c != RIFFERR_NOERROR) {
        RiffDispFree(list, true);
        return c;
    }
    Copy = list;
    return RIFFERR_NOERROR;
}

int RiffDispCreate(PDispList& List) {
    return NoThrow([&] {
        List = static_cast<TDispList*>(AllocZeroed(sizeof(TDispList)));
        return RIFFERR_NOERROR;
    });
}

int RiffDispRead(HMMIO Handle, const MMCKINFO* Chunk, PDispList& List) {
    if (!List || !Handle || !Chunk) return RIFFERR_BADPARAM;
    const std::int64_t n = PayloadSize(Chunk);
    if (n <= 0) return RIFFERR_NOERROR;
    std::int64_t kept = 0;
    for (const TDispNode* d = List->FirstNode; d; d = d->Next) kept += d->DataSize;
    // A chunk that would take the list's total past RiffDispMaxBytes is skipped without an error,
    // and the list stays as it was.
    if (n > RiffDispMaxBytes - kept) return RIFFERR_NOERROR;
    return NoThrow([&] {
        auto* node = static_cast<TDispNode*>(AllocZeroed(sizeof(TDispNode)));
        try {
            node->Data = static_cast<char*>(AllocZeroed(static_cast<std::size_t>(n) + 1));
        } catch (...) {
            FreeDispNode(node);
            throw;
        }
        node->DataSize = static_cast<std::int32_t>(n);
        char fmt[4];
        // The clipboard format comes before the data and is not counted in n. The node is not
        // linked yet, so a failed read leaves the list unchanged.
        if (mmioRead(Handle, fmt, 4) != 4 || mmioRead(Handle, node->Data, static_cast<LONG>(n)) != n) {
            FreeDispNode(node);
            return RIFFERR_FILEERROR;
        }
        node->ClipFormat = GetLE32(fmt);
        // Appending at the end keeps the nodes in the order they were read, which is also the
        // order they are written in.
        TDispNode** tail = &List->FirstNode;
        while (*tail) tail = &(*tail)->Next;
        *tail = node;
        return RIFFERR_NOERROR;
    });
}

int RiffDispWrite(HMMIO Handle, PDispList List) {
    if (!Handle || !List) return RIFFERR_BADPARAM;
    for (TDispNode* node = List->FirstNode; node; node = node->Next) {
        const char* value;
        std::int64_t size;
        if (!DispValue(node, value, size)) continue;
        char head[4];
        PutLE32(head, node->ClipFormat);
        const char zero = 0;
        int r;
        // For text, size counts the terminating zero, which the data may lack; size - 1 bytes are
        // taken from the value and the zero is written separately.
        if (node->ClipFormat == CF_TEXT)
            r = WriteChunk(Handle, FOURCC_DISP, {{head, 4}, {value, size - 1}, {&zero, 1}});
        else
            r = WriteChunk(Handle, FOURCC_DISP, {{head, 4}, {value, size}});
        if (r != RIFFERR_NOERROR) return r;
    }
    return RIFFERR_NOERROR;
}

std::int64_t RiffDispWriteSize(const TDispList* List) {
    if (!List) return 0;
    std::int64_t total = 0;
    for (const TDispNode* node = List->FirstNode; node; node = node->Next) {
        const char* value;
        std::int64_t size;
        // The 4 is the clipboard format. A text of 5 characters has size 6, so its chunk takes 8 +
        // 10 = 18 bytes.
        if (DispValue(node, value, size)) total += ChunkBytes(4 + size);
    }
    return total;
}

int RiffDispFree(PDispList& List, bool FreeHead) {
    if (!List) return RIFFERR_BADPARAM;
    TDispNode* node = List->FirstNode;
    while (node) {
        TDispNode* next = node->Next;
        FreeDispNode(node);
        node = next;
    }
    // With FreeHead false the head lives on as an empty list, ready for RiffDispRead, and must not
    // point at freed nodes.
    List->FirstNode = nullptr;
    if (FreeHead) FreeAndClear(List);
    return RIFFERR_NOERROR;
}
