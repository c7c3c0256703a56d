#include "wave/MMWaveIO.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "chain/MMMulDiv.h"
#include "chain/MMUtils.h"
#include "platform/framework/SysUtils.h"
#include "platform/mmio/Endian.h"
#include "wave/MMMpegFrame.h"
#include "wave/MMPCMSup.h"

namespace {

constexpr DWORD ReadFlags = MMIO_ALLOCBUF | MMIO_READ;
constexpr DWORD CreateFlags = MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE;

// Runs Body, turning running out of memory into WIOERR_NOMEM.
template <class F>
int NoThrow(F&& Body) {
    try {
        return Body();
    } catch (const EOutOfMemory&) {
        return WIOERR_NOMEM;
    } catch (const std::bad_alloc&) {
        return WIOERR_NOMEM;
    }
}

// A zero-filled block whose format area holds FormatArea bytes.
PWaveIOBlock AllocBlock(std::size_t FormatArea) {
    std::size_t size = std::max(sizeof(TWaveIOBlock), offsetof(TWaveIOBlock, Format) + FormatArea);
    auto* block = static_cast<PWaveIOBlock>(AllocZeroed(size));
    block->BlockSize = static_cast<DWORD>(size);
    return block;
}

bool IsRiffForm(FOURCC Id) { return Id == FOURCC_RIFF || Id == FOURCC_RF64 || Id == FOURCC_BW64; }

// Opens Name for buffered reading and checks for a 'RIFF' (or 'RF64', 'BW64')
// chunk of FormType at the start; null (nothing left open) otherwise. The
// position is left after the form type.
HMMIO OpenRiff(const void* Name, DWORD Flags, FOURCC FormType, MMCKINFO& Riff) {
    if (!Name) return nullptr;
    HMMIO h;
    if (Flags == WIOF_MEMORY) {
        MMIOINFO info;
        std::memcpy(&info, Name, sizeof(MMIOINFO));
        info.wErrorRet = 0;
        h = mmioOpenA(nullptr, &info, ReadFlags);
    } else {
        h = mmioOpenA(static_cast<const char*>(Name), nullptr, ReadFlags);
    }
    if (!h) return nullptr;
    unsigned char hdr[12];
    if (mmioRead(h, reinterpret_cast<char*>(hdr), 12) != 12 || !IsRiffForm(GetLE32(hdr)) ||
        GetLE32(hdr + 8) != FormType) {
        mmioClose(h, 0);
        return nullptr;
    }
    Riff = MMCKINFO{};
    Riff.ckid = GetLE32(hdr);
    Riff.cksize = GetLE32(hdr + 4);
    Riff.fccType = GetLE32(hdr + 8);
    Riff.dwDataOffset = 8;
    return h;
}

bool IsWriting(const TWaveIOBlock* Block) {
    MMIOINFO info{};
    return Block->Handle && mmioGetInfo(Block->Handle, &info, 0) == 0 && (info.dwFlags & MMIO_CREATE);
}

bool IsStreamedSize(DWORD Size) { return Size == WaveStreamedSize || Size == WaveStreamedSizeAlt; }

// Turns the little-endian bytes of a format record into host order, in place.
void FormatFromDisk(WAVEFORMATEX& F) {
    unsigned char b[sizeof(WAVEFORMATEX)];
    std::memcpy(b, &F, sizeof b);
    F.wFormatTag = GetLE16(b + 0);
    F.nChannels = GetLE16(b + 2);
    F.nSamplesPerSec = GetLE32(b + 4);
    F.nAvgBytesPerSec = GetLE32(b + 8);
    F.nBlockAlign = GetLE16(b + 12);
    F.wBitsPerSample = GetLE16(b + 14);
    F.cbSize = GetLE16(b + 16);
}

void FormatToDisk(const WAVEFORMATEX& F, unsigned char* B) {
    PutLE16(B + 0, F.wFormatTag);
    PutLE16(B + 2, F.nChannels);
    PutLE32(B + 4, F.nSamplesPerSec);
    PutLE32(B + 8, F.nAvgBytesPerSec);
    PutLE16(B + 12, F.nBlockAlign);
    PutLE16(B + 14, F.wBitsPerSample);
    PutLE16(B + 16, F.wFormatTag == WAVE_FORMAT_PCM ? 0 : F.cbSize);
}

// One chunk of the RIFF form: where its header and data start, the size of
// its data, where the next chunk starts (after the pad byte of an odd size).
struct TChunkRange {
    FOURCC Id = 0;
    DWORD SizeField = 0;  // the 32-bit size on disk
    std::int64_t Header = 0;
    std::int64_t Start = 0;  // Header + 8
    std::int64_t Size = 0;   // SizeField, or what a 'ds64' chunk or a streamed header says
    std::int64_t End() const { return Start + Size; }
    std::int64_t Next() const { return End() + (Size & 1); }
    // For the RIFF list readers, which use only the size.
    MMCKINFO Info() const {
        MMCKINFO ck{};
        ck.ckid = Id;
        ck.cksize = static_cast<DWORD>(std::min<std::int64_t>(Size, UINT32_MAX));
        ck.dwDataOffset = static_cast<DWORD>(std::min<std::int64_t>(Start, UINT32_MAX));
        return ck;
    }
};

// What the walk over the chunks has seen.
struct TSeen {
    bool Ds64 = false;
    bool Unfinished = false;  // the header's sizes were never finished (SizesUnfinished)
    bool Fact = false;
    bool Data = false;  // any 'data' chunk
    std::int64_t DataOffset = 0;
    std::int64_t DataSize = 0;   // non-zero: a 'data' chunk with a non-zero size was taken
    std::uint64_t Ds64Riff = 0;  // the 64-bit sizes of an RF64/BW64 file (0: not known)
    std::uint64_t Ds64Data = 0;
};

enum class TStep { Next, Stop };

// The state of one parse: the file, the chunk walk, and everything a
// successful parse hands over to the block; released unless handed over.
struct TParse {
    HMMIO Handle = nullptr;
    char* Name = nullptr;
    PInfoList Info = nullptr;
    PDispList Disp = nullptr;
    PWaveIOBlock Block = nullptr;
    MMCKINFO Riff{};
    std::int64_t FileSize = 0;
    std::int64_t RiffEnd = 0;  // end of the form's chunks, never beyond the file
    bool Stream = false;       // read forward only, up to the first 'data' chunk
    TSeen Seen;

    TParse() = default;
    TParse(const TParse&) = delete;
    TParse& operator=(const TParse&) = delete;
    ~TParse() {
        if (Handle) mmioClose(Handle, 0);
        FreeAndClear(Name);
        if (Info) RiffInfoFree(Info);
        if (Disp) RiffDispFree(Disp, true);
        if (Block) FreeAndClear(Block->FrameOffsets);
        FreeAndClear(Block);
    }

    bool SeekTo(std::int64_t Pos) const { return mmioSeek64(Handle, Pos, SEEK_SET) == Pos; }
};

// Reads the 'fmt ' chunk into a new block, keeping what the format needs:
// its 18 bytes and cbSize extra bytes, at most what the chunk holds (a
// larger cbSize is clamped; the rest of a larger chunk is not read). The
// format area is zero-filled, so a 16-byte chunk gives cbSize 0.
int ReadFormat(TParse& P, const TChunkRange& Ck) {
    unsigned char head[sizeof(WAVEFORMATEX)] = {};
    const auto headBytes = static_cast<LONG>(std::min<std::int64_t>(Ck.Size, sizeof head));
    if (mmioRead(P.Handle, reinterpret_cast<char*>(head), headBytes) != headBytes) return WIOERR_FILEERROR;
    const std::int64_t held = std::max<std::int64_t>(Ck.Size - static_cast<std::int64_t>(sizeof head), 0);
    const auto extra = static_cast<LONG>(std::min<std::int64_t>(GetLE16(head + 16), held));
    P.Block = AllocBlock(sizeof(WAVEFORMATEX) + static_cast<std::size_t>(extra) + 1);
    auto* bytes = reinterpret_cast<char*>(&P.Block->Format);
    std::memcpy(bytes, head, sizeof head);
    if (extra > 0 && mmioRead(P.Handle, bytes + sizeof head, extra) != extra) return WIOERR_FILEERROR;
    WAVEFORMATEX& f = P.Block->Format;
    FormatFromDisk(f);
    f.cbSize = static_cast<WORD>(extra);
    return WIOERR_NOERROR;
}

// ---- one handler per chunk id; each starts with the position at the chunk's data ----

int OnFmt(TParse& P, const TChunkRange& Ck, TStep& Step) {
    if (P.Block) {
        Step = TStep::Stop;
        return WIOERR_NOERROR;
    }
    return ReadFormat(P, Ck);
}

// 'ds64' (first chunk of an RF64/BW64 form): 64-bit RIFF size, data size and
// sample count, then a table for other oversized chunks (not used).
int OnDs64(TParse& P, const TChunkRange& Ck, TStep&) {
    if (P.Riff.ckid == FOURCC_RIFF || P.Seen.Ds64) return WIOERR_NOERROR;
    unsigned char b[24];
    if (Ck.Size < 24 || mmioRead(P.Handle, reinterpret_cast<char*>(b), 24) != 24) return WIOERR_FILEERROR;
    P.Seen.Ds64 = true;
    P.Seen.Ds64Riff = GetLE32(b) | static_cast<std::uint64_t>(GetLE32(b + 4)) << 32;
    P.Seen.Ds64Data = GetLE32(b + 8) | static_cast<std::uint64_t>(GetLE32(b + 12)) << 32;
    if (P.Riff.cksize == WaveStreamedSize && P.Seen.Ds64Riff > 0 &&
        P.Seen.Ds64Riff < static_cast<std::uint64_t>(P.FileSize))
        P.RiffEnd = std::min<std::int64_t>(P.RiffEnd, 8 + static_cast<std::int64_t>(P.Seen.Ds64Riff));
    return WIOERR_NOERROR;
}

int OnData(TParse& P, const TChunkRange& Ck, TStep& Step) {
    if (P.Seen.DataSize != 0) {
        Step = TStep::Stop;
        return WIOERR_NOERROR;
    }
    P.Seen.Data = true;
    P.Seen.DataOffset = Ck.Start;
    P.Seen.DataSize = Ck.Size;
    return WIOERR_NOERROR;
}

int OnFact(TParse& P, const TChunkRange&, TStep& Step) {
    // The sample count is always computed; a 'fact' chunk is not used.
    if (P.Seen.Fact) Step = TStep::Stop;
    P.Seen.Fact = true;
    return WIOERR_NOERROR;
}

int OnList(TParse& P, const TChunkRange& Ck, TStep&) {
    unsigned char type[4];
    if (Ck.Size < 4 || mmioRead(P.Handle, reinterpret_cast<char*>(type), 4) != 4 || GetLE32(type) != FOURCC_INFO)
        return WIOERR_NOERROR;
    const MMCKINFO ck = Ck.Info();
    return RiffInfoRead(P.Handle, &ck, P.Info);
}

int OnDisp(TParse& P, const TChunkRange& Ck, TStep&) {
    const MMCKINFO ck = Ck.Info();
    return RiffDispRead(P.Handle, &ck, P.Disp);
}

int HandleChunk(TParse& P, const TChunkRange& Ck, TStep& Step) {
    switch (Ck.Id) {
        case FOURCC_FMT:
            return OnFmt(P, Ck, Step);
        case FOURCC_DS64:
            return OnDs64(P, Ck, Step);
        case FOURCC_DATA:
            return OnData(P, Ck, Step);
        case FOURCC_FACT:
            return OnFact(P, Ck, Step);
        case FOURCC_LIST:
            return OnList(P, Ck, Step);
        case FOURCC_DISP:
            return OnDisp(P, Ck, Step);
        default:
            return WIOERR_NOERROR;
    }
}

// True when a chunk header starts at Pos: four printable characters and a
// size that the file holds (any size for a 'data' chunk, which may be
// unfinished itself).
bool ChunkFollows(const TParse& P, std::int64_t Pos) {
    unsigned char hdr[8];
    if (Pos + 8 > P.FileSize || !P.SeekTo(Pos) || mmioRead(P.Handle, reinterpret_cast<char*>(hdr), 8) != 8)
        return false;
    for (int i = 0; i < 4; ++i)
        if (hdr[i] < 0x20 || hdr[i] > 0x7E) return false;
    return GetLE32(hdr) == FOURCC_DATA || Pos + 8 + static_cast<std::int64_t>(GetLE32(hdr + 4)) <= P.FileSize;
}

// The size of a 'data' chunk: its own, the 'ds64' one, or what the file
// holds after its header for a streamed header and for unfinished sizes (a
// recorder's 0x80000000 placeholder, a size past the end of the file, 0 on
// the last chunk with bytes after it).
std::int64_t DataChunkSize(TParse& P, const TChunkRange& Ck, bool& ToEnd) {
    ToEnd = false;
    const std::int64_t rest = std::max<std::int64_t>(P.FileSize - Ck.Start, 0);
    std::int64_t size = Ck.SizeField;
    if (Ck.SizeField == WaveStreamedSize && P.Seen.Ds64 && P.Seen.Ds64Data > 0)
        size = static_cast<std::int64_t>(std::min<std::uint64_t>(P.Seen.Ds64Data, INT64_MAX / 2));
    // A stream's writer could not patch the size: these mean "to the end".
    else if (IsStreamedSize(Ck.SizeField) || (P.Stream && (Ck.SizeField == 0 || Ck.SizeField == 0x80000000)))
        ToEnd = true;
    // Only the first 'data' chunk with samples counts; a later one ends the
    // walk as it stands. A stream's sizes are taken as they are.
    if (ToEnd || P.Seen.DataSize != 0 || P.Stream) return ToEnd ? rest : size;
    const bool placeholder =
        P.Riff.ckid == FOURCC_RIFF && P.Riff.cksize == WaveUnfinishedRiffSize && Ck.SizeField == WaveUnfinishedDataSize;
    const bool pastEnd = Ck.Start + size > P.FileSize;
    const bool emptyLast = size == 0 && rest > 0 && (Ck.Start >= P.RiffEnd || !ChunkFollows(P, Ck.Start));
    P.SeekTo(Ck.Start);
    if (placeholder || pastEnd || emptyLast) {
        ToEnd = true;
        P.Seen.Unfinished = true;
        return rest;
    }
    return size;
}

// Walks the chunks of the form from the first one after the form type. Every
// step moves forward by at least a header, so the walk ends.
int WalkChunks(TParse& P) {
    std::int64_t pos = 12;
    for (;;) {
        // A RIFF size that ends before the form's 'fmt ' and 'data' chunks
        // was never finished: the rest of the file is read.
        if (pos >= P.RiffEnd && P.RiffEnd < P.FileSize && P.Riff.ckid == FOURCC_RIFF && !P.Stream &&
            !(P.Block && P.Seen.Data)) {
            P.RiffEnd = P.FileSize;
            P.Seen.Unfinished = true;
        }
        if (pos >= P.RiffEnd) break;
        unsigned char hdr[8];
        if (!P.SeekTo(pos) || mmioRead(P.Handle, reinterpret_cast<char*>(hdr), 8) != 8) break;
        TChunkRange ck;
        ck.Id = GetLE32(hdr);
        ck.SizeField = GetLE32(hdr + 4);
        ck.Header = pos;
        ck.Start = pos + 8;
        ck.Size = ck.SizeField;
        bool toEnd = false;
        if (ck.Id == FOURCC_DATA) ck.Size = DataChunkSize(P, ck, toEnd);
        // A chunk that claims more than the form holds: the end of the walk
        // after the data; before them, a RIFF size that was never finished
        // when the file holds the chunk, else no wave.
        if (!toEnd && ck.End() > P.RiffEnd) {
            if (P.Block && P.Seen.Data && (P.Seen.DataSize != 0 || ck.Id != FOURCC_DATA)) break;
            if (ck.End() > P.FileSize || P.Riff.ckid != FOURCC_RIFF || P.Stream) return WIOERR_FILEERROR;
            P.RiffEnd = P.FileSize;
            P.Seen.Unfinished = true;
        }
        TStep step = TStep::Next;
        const int r = HandleChunk(P, ck, step);
        if (r != WIOERR_NOERROR) return r;
        // Nothing can be found after data that run to the end of the file;
        // nor in a stream after its data, without reading past them.
        if (step == TStep::Stop || toEnd || (P.Stream && ck.Id == FOURCC_DATA)) break;
        pos = ck.Next();
    }
    return WIOERR_NOERROR;
}

// How much of a stream's MPEG data is read ahead for its byte rate.
constexpr std::int64_t MpegStreamScanBytes = 8192;

// MPEG Layer-3 writers leave nAvgBytesPerSec 0 for data of variable bit
// rate: the frames are counted instead. The sample frames of the data, 0
// when they hold no frame of the format; the frames' offsets are kept in
// the block (the first at 0: leading bytes go with the first frame). A
// stream is not read beyond its first frames: StreamRate is their average
// byte rate (0 without two of them), and the result 0.
std::int64_t MpegSamples(TParse& P, std::int64_t DataBytes, std::uint64_t& StreamRate) {
    StreamRate = 0;
    PWaveIOBlock b = P.Block;
    const TMpegRead read = [&P](std::int64_t Offset, unsigned char* Buffer, std::int64_t Count) -> std::int64_t {
        if (!P.SeekTo(P.Seen.DataOffset + Offset)) return -1;
        return mmioRead(P.Handle, reinterpret_cast<char*>(Buffer), static_cast<LONG>(Count));
    };
    std::vector<std::int64_t> offsets;
    const std::int64_t scanned = P.Stream ? std::min(DataBytes, MpegStreamScanBytes) : DataBytes;
    const std::int64_t samples =
        MpegLayer3Samples(read, scanned, b->Format.nSamplesPerSec, b->Format.nChannels, &offsets);
    if (samples <= 0 || offsets.empty()) return 0;
    if (P.Stream) {
        P.SeekTo(P.Seen.DataOffset);
        const auto frames = static_cast<std::int64_t>(offsets.size());
        if (frames < 2) return 0;
        const std::int64_t perFrame = samples / frames;
        StreamRate = static_cast<std::uint64_t>(
            MulDivRound64(offsets.back() - offsets.front(), b->Format.nSamplesPerSec, perFrame * (frames - 1)));
        return 0;
    }
    offsets[0] = 0;
    b->FrameOffsets = static_cast<std::int64_t*>(AllocZeroed(offsets.size() * sizeof(std::int64_t)));
    std::copy(offsets.begin(), offsets.end(), b->FrameOffsets);
    b->FrameCount = static_cast<std::int64_t>(offsets.size());
    b->FrameSamples = samples / b->FrameCount;
    return samples;
}

// Formats whose block is one sample frame of every channel.
bool IsFrameFormat(const WAVEFORMATEX& F) {
    switch (F.wFormatTag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_EXTENSIBLE:
            return true;
        default:
            return false;
    }
}

// The byte rate a format with nAvgBytesPerSec 0 has by its other fields
// (PCM, A-law and mu-law: nBlockAlign per sample frame; IMA and Microsoft
// ADPCM, GSM 6.10: nBlockAlign per block of samples), 0 for other formats.
std::uint64_t ComputedByteRate(const WAVEFORMATEX& F) {
    switch (F.wFormatTag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_ALAW:
        case WAVE_FORMAT_MULAW:
            return static_cast<std::uint64_t>(F.nBlockAlign) * F.nSamplesPerSec;
        default:
            break;
    }
    if (const std::int64_t perBlock = WaveSamplesPerBlock(&F)) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(F.nBlockAlign) * F.nSamplesPerSec;
        return std::max<std::uint64_t>((bytes + static_cast<std::uint64_t>(perBlock) / 2) / perBlock, 1);
    }
    return 0;
}

// The checks after the walk: a format and sample data, a usable format, and
// the data length (whole frames for PCM, a partial last block kept otherwise).
int FinishParse(TParse& P, std::int64_t& DataBytes, std::int64_t& DataSamples) {
    if (!P.Block) return WIOERR_NOFORMAT;
    if (!P.Seen.Data) return WIOERR_FILEERROR;
    WAVEFORMATEX& f = P.Block->Format;
    // Without its sub-format GUID an EXTENSIBLE format cannot say what its samples are.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize < 22) return WIOERR_FILEERROR;
    std::uint64_t avg = f.nAvgBytesPerSec;
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        // Samples of 12 or 20 bits are held in whole bytes (2 and 3), as for every other size.
        f.nBlockAlign = static_cast<WORD>(((static_cast<std::uint32_t>(f.wBitsPerSample) + 7) / 8) * f.nChannels);
        avg = ComputedByteRate(f);
    } else if (avg == 0) {
        avg = ComputedByteRate(f);
    }
    // The conversions divide by these; the 32-bit ones take them as signed
    // values, so a rate whose byte rate does not fit is refused.
    if (f.nBlockAlign == 0 || f.nSamplesPerSec == 0 || f.nSamplesPerSec > INT32_MAX || avg > INT32_MAX)
        return WIOERR_FILEERROR;
    DataBytes = P.Seen.DataSize;
    // PCM data are whole frames of the format the chain is given; so are the
    // data of other formats whose block is one sample frame when they were
    // read to the end of a file whose sizes were never finished. A codec's
    // partial last block is kept, as for declared data: its decoder makes
    // what the block holds.
    if (f.wFormatTag == WAVE_FORMAT_PCM || (P.Seen.Unfinished && IsFrameFormat(f)))
        DataBytes -= DataBytes % f.nBlockAlign;
    DataSamples = -1;
    if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && avg == 0) {
        // The byte rate stands for the average of the frames counted.
        std::uint64_t streamRate = 0;
        const std::int64_t counted = MpegSamples(P, DataBytes, streamRate);
        if (P.Stream) {
            avg = streamRate;
        } else if (counted > 0) {
            DataSamples = counted;
            avg = std::max<std::uint64_t>(
                static_cast<std::uint64_t>(MulDivRound64(DataBytes, f.nSamplesPerSec, DataSamples)), 1);
        }
    }
    if (avg == 0 || avg > INT32_MAX) return WIOERR_FILEERROR;
    f.nAvgBytesPerSec = static_cast<DWORD>(avg);
    if (DataSamples < 0) DataSamples = WaveBytesToSamplesLong(&f, DataBytes);
    return WIOERR_NOERROR;
}

int ParseWave(PWaveIOBlock& Block, const void* Name, FOURCC FormType, DWORD Flags) {
    TParse p;
    p.Handle = OpenRiff(Name, Flags, FormType, p.Riff);
    if (!p.Handle) return WIOERR_FILEERROR;

    if (Flags == WIOF_MEMORY) {
        p.Name = static_cast<char*>(AllocZeroed(sizeof(MMIOINFO) + 1));
        std::memcpy(p.Name, Name, sizeof(MMIOINFO));
    } else {
        const std::size_t len = std::strlen(static_cast<const char*>(Name));
        p.Name = static_cast<char*>(AllocZeroed(len + 1));
        std::memcpy(p.Name, Name, len);
    }

    // A stream's size is not known, and its 'RIFF' size not checked: it is
    // walked up to its first 'data' chunk.
    p.Stream = mmioIsStream(p.Handle);
    p.FileSize = p.Stream ? WaveStreamDataBytes : mmioSeek64(p.Handle, 0, SEEK_END);
    if (p.FileSize < 0) return WIOERR_FILEERROR;
    // A truncated file is walked only up to its real end; a streamed header
    // (or an RF64/BW64 one until its 'ds64' chunk) up to the end of the file.
    p.RiffEnd = IsStreamedSize(p.Riff.cksize) || p.Stream
                    ? p.FileSize
                    : std::min<std::int64_t>(8 + static_cast<std::int64_t>(p.Riff.cksize), p.FileSize);
    // A RIFF size of 0: a recorder that never wrote its sizes.
    if (p.Riff.ckid == FOURCC_RIFF && p.Riff.cksize == 0 && !p.Stream) {
        p.RiffEnd = p.FileSize;
        p.Seen.Unfinished = true;
    }

    int r = RiffInfoCreate(p.Info);
    if (r != RIFFERR_NOERROR) return r;
    r = RiffDispCreate(p.Disp);
    if (r != RIFFERR_NOERROR) return r;

    r = WalkChunks(p);
    if (r != WIOERR_NOERROR) return r;
    std::int64_t dataBytes = 0;
    std::int64_t dataSamples = 0;
    r = FinishParse(p, dataBytes, dataSamples);
    if (r != WIOERR_NOERROR) return r;

    PWaveIOBlock b = p.Block;
    b->Flags = Flags;
    // A stream cannot be opened again: its handle stays with the block.
    b->Handle = p.Stream ? p.Handle : nullptr;
    if (p.Stream) p.Handle = nullptr;
    b->Stream = p.Stream;
    b->StreamToEnd = p.Stream && p.Seen.DataSize >= p.FileSize - p.Seen.DataOffset;
    b->RiffChunk = p.Riff;
    b->FileSize = p.Stream ? 0 : p.FileSize;
    b->DataBytes = dataBytes;
    b->DataOffset = p.Seen.DataOffset;
    b->DataSamples = dataSamples;
    b->SizesUnfinished = p.Seen.Unfinished;
    b->FirstSample = 0;
    b->LastSample = b->DataSamples;
    b->BytesLeft = 0;
    b->Position = 0;
    b->MaxFileSize = WaveIOMaxFileSize;
    b->Name = p.Name;
    b->DispList = p.Disp;
    b->InfoList = p.Info;
    p.Name = nullptr;
    p.Disp = nullptr;
    p.Info = nullptr;
    p.Block = nullptr;
    Block = b;
    return WIOERR_NOERROR;
}

// The end of the bytes read for the range end Sample: the whole data for
// the end of the data (a partial last block included), else whole blocks.
std::int64_t RangeEndBytes(const TWaveIOBlock* Block, std::int64_t Sample) {
    if (Sample >= Block->DataSamples) return Block->DataBytes;
    return std::clamp<std::int64_t>(WaveIOSampleBytes(Block, Sample), 0, Block->DataBytes);
}

// The offset of frame K of an indexed block (the end of the data for K = FrameCount).
std::int64_t FrameOffset(const TWaveIOBlock* Block, std::int64_t K) {
    K = std::clamp<std::int64_t>(K, 0, Block->FrameCount);
    return K < Block->FrameCount ? Block->FrameOffsets[K] : Block->DataBytes;
}

// Room a recording still has for sample data: below MaxFileSize there must
// stay the pad byte, 'fact' and the lists; the 'data' size must fit 32 bits.
std::int64_t RecordingRoom(const TWaveIOBlock* Block) {
    const std::int64_t closing = 1 + 12 + RiffDispWriteSize(Block->DispList) + RiffInfoWriteSize(Block->InfoList);
    const std::int64_t limit = Block->MaxFileSize > 0 ? Block->MaxFileSize : WaveIOMaxFileSize;
    const std::int64_t room = limit - (Block->DataOffset + Block->DataBytes) - closing;
    return std::min(room, static_cast<std::int64_t>(UINT32_MAX) - Block->DataBytes);
}

// Ascends out of 'data' (patching its size, adding the pad byte), appends
// 'fact', the DISP and INFO lists, ascends out of 'RIFF' and measures the
// file. The steps after 'data' stop at the first that fails, but the 'RIFF'
// size is written in every case, so that the file stays a readable wave.
bool FinishCreatedFile(PWaveIOBlock Block) {
    HMMIO h = Block->Handle;
    bool ok = mmioAscend(h, &Block->DataChunk, 0) == 0;
    if (ok) {
        MMCKINFO fact{};
        fact.ckid = FOURCC_FACT;
        fact.cksize = 4;
        unsigned char samples[4];
        PutLE32(samples, static_cast<std::uint32_t>(std::min<std::int64_t>(Block->DataSamples, UINT32_MAX)));
        ok = mmioCreateChunk(h, &fact, 0) == 0 && mmioWrite(h, reinterpret_cast<const char*>(samples), 4) == 4 &&
             mmioAscend(h, &fact, 0) == 0;
    }
    if (ok && Block->DispList) ok = RiffDispWrite(h, Block->DispList) == RIFFERR_NOERROR;
    if (ok && Block->InfoList) ok = RiffInfoWrite(h, Block->InfoList) == RIFFERR_NOERROR;
    if (mmioAscend(h, &Block->RiffChunk, 0) != 0) ok = false;
    const std::int64_t size = mmioSeek64(h, 0, SEEK_END);
    if (size < 0) return false;
    Block->FileSize = size;
    Block->LastSample = Block->DataSamples;
    return ok;
}

// Writes the 'RIFF' 'WAVE' header, 'fmt ' and the open 'data' chunk.
bool WriteHeader(PWaveIOBlock Block, HMMIO H, MMCKINFO& Riff, MMCKINFO& Data) {
    Riff = MMCKINFO{};
    Riff.fccType = FOURCC_WAVE;
    if (mmioCreateChunk(H, &Riff, MMIO_CREATERIFF) != 0) return false;

    const std::size_t size = WaveFormatSize(&Block->Format);
    auto* bytes = static_cast<unsigned char*>(AllocZeroed(size));
    std::memcpy(bytes, &Block->Format, size);
    FormatToDisk(Block->Format, bytes);
    MMCKINFO fmt{};
    fmt.ckid = FOURCC_FMT;
    fmt.cksize = static_cast<DWORD>(size);
    bool ok = mmioCreateChunk(H, &fmt, 0) == 0 &&
              mmioWrite(H, reinterpret_cast<const char*>(bytes), static_cast<LONG>(size)) == static_cast<LONG>(size) &&
              mmioAscend(H, &fmt, 0) == 0;
    FreeAndClear(bytes);
    if (!ok) return false;

    Data = MMCKINFO{};
    Data.ckid = FOURCC_DATA;
    return mmioCreateChunk(H, &Data, 0) == 0;
}

// Bytes a read from a stream waits for at least, so that a slow producer
// does not make the chain move a few bytes at a time.
constexpr LONG StreamReadMin = 1024;

// WaveIORead from a stream: what has arrived, in whole blocks; it waits
// only for the first StreamReadMin bytes.
std::int32_t ReadStream(PWaveIOBlock Block, HPSTR Buffer, LONG Want) {
    const LONG align = std::max<LONG>(Block->Format.nBlockAlign, 1);
    const LONG least = std::min(Want, std::max(align, StreamReadMin / align * align));
    LONG got = 0;
    bool failed = false;
    for (;;) {
        const LONG r = mmioReadSome(Block->Handle, Buffer + got, Want - got, got == 0 ? least : align, align);
        if (r < 0) {
            failed = true;
            break;
        }
        got += r;
        // More without waiting: a fast producer fills the whole buffer.
        if (r == 0 || got >= Want || mmioStreamEnded(Block->Handle) ||
            mmioStreamHeld(Block->Handle) < 2 * static_cast<std::int64_t>(align))
            break;
    }
    if (failed || mmioStreamEnded(Block->Handle)) {
        // Data without a size end with the stream; data of a declared size
        // that end before it: the producer died mid-file, or a read failed.
        if (Block->StreamToEnd && !failed) {
            Block->StreamEnded = true;
            // A partial frame is dropped; a partial coded block goes to the decoder.
            if (WaveSamplesPerBlock(&Block->Format) == 0) got -= got % align;
        } else if (failed || got < Block->BytesLeft) {
            Block->ReadFailed = true;
            Block->StreamEnded = !failed;
        }
        Block->BytesLeft = got;
    }
    if (got <= 0) return -1;
    Block->BytesLeft = std::max<std::int64_t>(Block->BytesLeft - got, 0);
    Block->Position =
        (Block->LastSample - Block->FirstSample) - WaveBytesToSamplesLong(&Block->Format, Block->BytesLeft);
    return got;
}

bool NameOperation(const std::string& FileName, DWORD Flag) {
    if (FileName.empty()) return false;
    return mmioOpenA(FileName.c_str(), nullptr, Flag) != nullptr;
}

}  // namespace

int WaveIOOpen(PWaveIOBlock& Block, const void* Name, FOURCC FormType, DWORD Flags) {
    Block = nullptr;
    if (!Name) return WIOERR_BADPARAM;
    return NoThrow([&] { return ParseWave(Block, Name, FormType, Flags); });
}

int WaveIOOpenMemory(PWaveIOBlock& Block, const void* Data, std::int32_t Size) {
    Block = nullptr;
    if (!Data || Size <= 0) return WIOERR_FILEERROR;
    MMIOINFO info{};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<HPSTR>(const_cast<void*>(Data));
    info.cchBuffer = Size;
    info.adwInfo[0] = 0;
    return WaveIOOpen(Block, &info, FOURCC_WAVE, WIOF_MEMORY);
}

int WaveIOCopyBlock(PWaveIOBlock& Copy, const TWaveIOBlock* Source) {
    Copy = nullptr;
    if (!Source) return WIOERR_BADPARAM;
    if (Source->Handle) return WIOERR_FILEERROR;
    return NoThrow([&] {
        TWaveIOBlockPtr b(static_cast<PWaveIOBlock>(AllocZeroed(Source->BlockSize)));
        std::memcpy(static_cast<void*>(b.get()), Source, Source->BlockSize);
        b->Name = nullptr;
        b->InfoList = nullptr;
        b->DispList = nullptr;
        b->FrameOffsets = nullptr;
        if (Source->FrameOffsets) {
            const std::size_t size = static_cast<std::size_t>(Source->FrameCount) * sizeof(std::int64_t);
            b->FrameOffsets = static_cast<std::int64_t*>(AllocZeroed(size));
            std::memcpy(b->FrameOffsets, Source->FrameOffsets, size);
        }
        if (Source->Name) {
            const std::size_t len = Source->Flags == WIOF_MEMORY ? sizeof(MMIOINFO) + 1 : std::strlen(Source->Name) + 1;
            b->Name = static_cast<char*>(AllocZeroed(len));
            std::memcpy(b->Name, Source->Name, len);
        }
        int r = Source->InfoList ? RiffInfoCopy(b->InfoList, Source->InfoList) : RIFFERR_NOERROR;
        if (r == RIFFERR_NOERROR && Source->DispList) r = RiffDispCopy(b->DispList, Source->DispList);
        if (r != RIFFERR_NOERROR) return r;
        Copy = b.release();
        return WIOERR_NOERROR;
    });
}

int WaveIOCreateBlock(PWaveIOBlock& Block, const WAVEFORMATEX* Format) {
    Block = nullptr;
    if (!Format) return WIOERR_BADPARAM;
    return NoThrow([&] {
        const std::size_t extra = Format->wFormatTag == WAVE_FORMAT_PCM ? 0 : Format->cbSize;
        PWaveIOBlock b = AllocBlock(sizeof(WAVEFORMATEX) + extra + 1);
        b->MaxFileSize = WaveIOMaxFileSize;
        std::memcpy(&b->Format, Format, sizeof(WAVEFORMATEX) + extra);
        if (b->Format.wFormatTag == WAVE_FORMAT_PCM) b->Format.cbSize = 0;
        int r = RiffInfoCreate(b->InfoList);
        if (r == RIFFERR_NOERROR) r = RiffDispCreate(b->DispList);
        if (r != RIFFERR_NOERROR) {
            WaveIOFree(b);
            return r;
        }
        Block = b;
        return WIOERR_NOERROR;
    });
}

int WaveIOCreateFile(PWaveIOBlock Block, const char* FileName) {
    if (!Block || !FileName || !*FileName || Block->Handle) return WIOERR_BADPARAM;
    HMMIO h = mmioOpenA(FileName, nullptr, CreateFlags);
    if (!h) return WIOERR_FILEERROR;
    int r = NoThrow([&] {
        MMCKINFO riff{};
        MMCKINFO data{};
        if (!WriteHeader(Block, h, riff, data)) return WIOERR_FILEERROR;
        const std::size_t len = std::strlen(FileName);
        char* name = static_cast<char*>(AllocZeroed(len + 1));
        std::memcpy(name, FileName, len);
        FreeAndClear(Block->Name);
        Block->Name = name;
        Block->Handle = h;
        Block->RiffChunk = riff;
        Block->DataChunk = data;
        Block->DataOffset = data.dwDataOffset;
        Block->DataSamples = WaveBytesToSamplesLong(&Block->Format, Block->DataBytes);
        Block->LimitReached = false;
        Block->FirstSample = 0;
        Block->LastSample = Block->DataSamples;
        return WIOERR_NOERROR;
    });
    if (r != WIOERR_NOERROR) {
        mmioClose(h, 0);
        WaveIODeleteFile(FileName);
        return WIOERR_FILEERROR;
    }
    return WIOERR_NOERROR;
}

int WaveIOReopen(PWaveIOBlock Block) {
    if (!Block) return WIOERR_BADPARAM;
    // Seeking a file being written would lose its open 'data' chunk: finish it first.
    if (IsWriting(Block) && WaveIOClose(Block) != WIOERR_NOERROR) return WIOERR_FILEERROR;
    if (!Block->Handle && !Block->Stream) {
        MMCKINFO riff{};
        Block->Handle = OpenRiff(Block->Name, Block->Flags, FOURCC_WAVE, riff);
        if (Block->Handle) Block->RiffChunk = riff;
    }
    if (!Block->Handle) return WIOERR_FILEERROR;
    return WaveIOSeek(Block, Block->Position) == WIOERR_NOERROR ? WIOERR_NOERROR : WIOERR_FILEERROR;
}

int WaveIOSetBuffer(PWaveIOBlock Block, std::int32_t Size) {
    if (!Block) return WIOERR_BADPARAM;
    if (Block->Flags == WIOF_MEMORY) return WIOERR_NOERROR;
    if (Block->Handle && Size >= 0) return static_cast<int>(mmioSetBuffer(Block->Handle, nullptr, Size, 0));
    return WIOERR_NOFORMAT;
}

int WaveIOSeek(PWaveIOBlock Block, std::int64_t Sample) {
    if (!Block || Sample < 0 || IsWriting(Block)) return WIOERR_FILEERROR;
    const WAVEFORMATEX* f = &Block->Format;
    // Clamp to the last sample of the range; an empty range gives its start.
    const std::int64_t last = Block->LastSample - Block->FirstSample - 1;
    Sample = std::clamp<std::int64_t>(Sample, 0, std::max<std::int64_t>(last, 0));
    std::int64_t b = WaveIOBlockStart(Block, Block->FirstSample + Sample);
    if (Block->Handle) {
        // A stream's 'data' header lies behind: only its data are sought (forward).
        const std::int64_t header = Block->DataOffset - 8;
        unsigned char hdr[8];
        if (!Block->Stream &&
            (header < 0 || mmioSeek64(Block->Handle, header, SEEK_SET) != header ||
             mmioRead(Block->Handle, reinterpret_cast<char*>(hdr), 8) != 8 || GetLE32(hdr) != FOURCC_DATA))
            return WIOERR_FILEERROR;
        Block->DataChunk = MMCKINFO{};
        Block->DataChunk.ckid = FOURCC_DATA;
        Block->DataChunk.cksize = Block->Stream ? 0 : GetLE32(hdr + 4);
        Block->DataChunk.dwDataOffset = static_cast<DWORD>(std::min<std::int64_t>(Block->DataOffset, UINT32_MAX));
        // Never beyond the start of the last block, whole or partial.
        const std::int64_t lastBlock = Block->FrameOffsets    ? FrameOffset(Block, Block->FrameCount - 1)
                                       : Block->DataBytes > 0 ? (Block->DataBytes - 1) / f->nBlockAlign * f->nBlockAlign
                                                              : 0;
        b = std::clamp<std::int64_t>(b, 0, lastBlock);
        if (mmioSeek64(Block->Handle, Block->DataOffset + b, SEEK_SET) < 0) return WIOERR_FILEERROR;
        Block->BytesLeft = std::max<std::int64_t>(RangeEndBytes(Block, Block->LastSample) - b, 0);
        Block->ReadFailed = false;
    }
    Block->Position = WaveIOByteSamples(Block, b) - Block->FirstSample;
    return WIOERR_NOERROR;
}

std::int32_t WaveIORead(PWaveIOBlock Block, void* Buffer, std::int32_t Count) {
    if (!Block || !Block->Handle || Block->BytesLeft <= 0 || Count <= 0 || IsWriting(Block)) return -1;
    const auto want = static_cast<LONG>(std::min<std::int64_t>(Count, Block->BytesLeft));
    if (Block->Stream) return ReadStream(Block, static_cast<HPSTR>(Buffer), want);
    const LONG r = mmioRead(Block->Handle, static_cast<HPSTR>(Buffer), want);
    // The file holds less than it declared: it shrank, or could not be read.
    if (r < want) {
        Block->ReadFailed = true;
        Block->BytesLeft = 0;
    }
    if (r <= 0) return -1;
    Block->BytesLeft = std::max<std::int64_t>(Block->BytesLeft - r, 0);
    if (Block->FrameOffsets)
        Block->Position =
            WaveIOByteSamples(Block, RangeEndBytes(Block, Block->LastSample) - Block->BytesLeft) - Block->FirstSample;
    else
        Block->Position =
            (Block->LastSample - Block->FirstSample) - WaveBytesToSamplesLong(&Block->Format, Block->BytesLeft);
    return r;
}

std::int32_t WaveIOWrite(PWaveIOBlock Block, const void* Buffer, std::int32_t Count) {
    if (!Block || !Block->Handle || Count <= 0) return -1;
    std::int64_t n = Count;
    const std::int64_t room = RecordingRoom(Block);
    if (n > room) {
        // Only whole blocks: the data end where a block ends.
        const WORD align = std::max<WORD>(Block->Format.nBlockAlign, 1);
        const std::int64_t end = std::max<std::int64_t>(Block->DataBytes + room, 0) / align * align;
        n = std::max<std::int64_t>(end - Block->DataBytes, 0);
        Block->LimitReached = true;
        if (n == 0) return 0;
    }
    const LONG r = mmioWrite(Block->Handle, static_cast<const char*>(Buffer), static_cast<LONG>(n));
    if (r > 0) {
        // Counted from the whole length, so that writes of part blocks do not
        // add up rounding errors.
        Block->DataBytes += r;
        const std::int64_t samples = WaveBytesToSamplesLong(&Block->Format, Block->DataBytes);
        Block->Position += samples - Block->DataSamples;
        Block->DataSamples = samples;
    }
    return r;
}

int WaveIOClose(PWaveIOBlock Block) {
    if (!Block || !Block->Handle) return WIOERR_NOERROR;
    int result = WIOERR_NOERROR;
    MMIOINFO info{};
    if (mmioGetInfo(Block->Handle, &info, 0) == 0 && (info.dwFlags & MMIO_CREATE)) {
        if (NoThrow([&] { return FinishCreatedFile(Block) ? WIOERR_NOERROR : WIOERR_FILEERROR; }) != WIOERR_NOERROR)
            result = WIOERR_FILEERROR;
        if (mmioClose(Block->Handle, 0) != 0) result = WIOERR_FILEERROR;
    } else {
        mmioClose(Block->Handle, 0);
    }
    Block->Handle = nullptr;
    Block->BytesLeft = 0;
    Block->Position = 0;
    return result;
}

std::int64_t WaveIOBlockStart(const TWaveIOBlock* Block, std::int64_t Sample) {
    if (!Block) return 0;
    if (!Block->FrameOffsets) return WaveBlockStartBytes(&Block->Format, Sample);
    return FrameOffset(Block, Sample / Block->FrameSamples);
}

std::int64_t WaveIOSampleBytes(const TWaveIOBlock* Block, std::int64_t Sample) {
    if (!Block) return 0;
    if (!Block->FrameOffsets) return WaveSamplesToBytesLong(&Block->Format, Sample);
    if (Sample <= 0) return 0;
    return FrameOffset(Block, (Sample - 1) / Block->FrameSamples + 1);
}

std::int64_t WaveIOByteSamples(const TWaveIOBlock* Block, std::int64_t Bytes) {
    if (!Block) return 0;
    if (!Block->FrameOffsets) return WaveBytesToSamplesLong(&Block->Format, Bytes);
    if (Bytes >= Block->DataBytes) return Block->DataSamples;
    const std::int64_t* first = Block->FrameOffsets;
    return (std::lower_bound(first, first + Block->FrameCount, Bytes) - first) * Block->FrameSamples;
}

void TWaveIOBlockFree::operator()(TWaveIOBlock* Block) const noexcept {
    PWaveIOBlock b = Block;
    WaveIOClose(b);
    WaveIOFree(b);
}

int WaveIOFree(PWaveIOBlock& Block) {
    if (!Block) return WIOERR_BADPARAM;
    if (Block->Handle) mmioClose(Block->Handle, 0);
    FreeAndClear(Block->Name);
    FreeAndClear(Block->FrameOffsets);
    if (Block->InfoList) RiffInfoFree(Block->InfoList);
    if (Block->DispList) RiffDispFree(Block->DispList, true);
    FreeAndClear(Block);
    return WIOERR_NOERROR;
}

bool WaveIOIsValidFile(const std::string& FileName, DWORD Flags) {
    if (FileName.empty() || Flags == WIOF_MEMORY) return false;
    PWaveIOBlock block = nullptr;
    const int r = WaveIOOpen(block, FileName.c_str(), FOURCC_WAVE, Flags);
    if (block) WaveIOFree(block);
    return r == WIOERR_NOERROR;
}

bool WaveIOFileNameValid(const std::string& FileName) { return NameOperation(FileName, MMIO_PARSE); }
bool WaveIOFileExists(const std::string& FileName) { return NameOperation(FileName, MMIO_EXIST); }
bool WaveIODeleteFile(const std::string& FileName) { return NameOperation(FileName, MMIO_DELETE); }
