#include "wave/MMWaveIO.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "chain/MMUtils.h"
#include "platform/framework/SysUtils.h"
#include "platform/mmio/Endian.h"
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

// Opens Name for buffered reading and checks for a 'RIFF' chunk of FormType at
// the start; null (nothing left open) otherwise.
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
    Riff = MMCKINFO{};
    if (mmioDescend(h, &Riff, nullptr, 0) != 0 || Riff.ckid != FOURCC_RIFF || Riff.fccType != FormType) {
        mmioClose(h, 0);
        return nullptr;
    }
    return h;
}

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

// Everything a parse holds until it succeeds; released unless handed over.
struct TParse {
    HMMIO Handle = nullptr;
    char* Name = nullptr;
    PInfoList Info = nullptr;
    PDispList Disp = nullptr;
    PWaveIOBlock Block = nullptr;

    TParse() = default;
    TParse(const TParse&) = delete;
    TParse& operator=(const TParse&) = delete;
    ~TParse() {
        if (Handle) mmioClose(Handle, 0);
        FreeAndClear(Name);
        if (Info) RiffInfoFree(Info);
        if (Disp) RiffDispFree(Disp, true);
        FreeAndClear(Block);
    }
};

// The scan of the RIFF form's chunks (see ParseWave).
struct TScan {
    bool DataSeen = false;         // any 'data' chunk
    bool DataNonZero = false;      // a 'data' chunk with a non-zero size
    bool AfterData = false;        // the chunk just handled was the 'data' chunk
    bool FactSeen = false;
    std::int64_t DataEnd = -1;     // header offset of the chunk after 'data'; -1 for none
    std::int64_t DataOffset = 0;
};

// Reads the 'fmt ' chunk just descended into into a new block. The format
// area holds max(cksize, 18) + 1 zero-filled bytes, so a 16-byte chunk gives
// cbSize 0; a cbSize claiming more than the chunk holds is clamped.
int ReadFormat(TParse& P, const MMCKINFO& Ck) {
    const std::size_t area = std::max<std::size_t>(Ck.cksize, sizeof(WAVEFORMATEX)) + 1;
    P.Block = AllocBlock(area);
    auto* bytes = reinterpret_cast<char*>(&P.Block->Format);
    if (Ck.cksize > static_cast<DWORD>(INT32_MAX) ||
        mmioRead(P.Handle, bytes, static_cast<LONG>(Ck.cksize)) != static_cast<LONG>(Ck.cksize))
        return WIOERR_FILEERROR;
    WAVEFORMATEX& f = P.Block->Format;
    FormatFromDisk(f);
    const std::int64_t held = static_cast<std::int64_t>(Ck.cksize) - static_cast<std::int64_t>(sizeof(WAVEFORMATEX));
    if (held <= 0)
        f.cbSize = 0;
    else if (f.cbSize > held)
        f.cbSize = static_cast<WORD>(held);
    return WIOERR_NOERROR;
}

int ParseWave(PWaveIOBlock& Block, const void* Name, FOURCC FormType, DWORD Flags) {
    TParse p;
    MMCKINFO riff{};
    p.Handle = OpenRiff(Name, Flags, FormType, riff);
    if (!p.Handle) return WIOERR_FILEERROR;

    if (Flags == WIOF_MEMORY) {
        p.Name = static_cast<char*>(AllocZeroed(sizeof(MMIOINFO) + 1));
        std::memcpy(p.Name, Name, sizeof(MMIOINFO));
    } else {
        const std::size_t len = std::strlen(static_cast<const char*>(Name));
        p.Name = static_cast<char*>(AllocZeroed(len + 1));
        std::memcpy(p.Name, Name, len);
    }

    const LONG fileSize = mmioSeek(p.Handle, 0, SEEK_END);
    if (fileSize < 0) return WIOERR_FILEERROR;
    if (mmioSeek(p.Handle, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET) < 0) return WIOERR_FILEERROR;
    // A truncated file is scanned only up to its real end.
    if (static_cast<std::int64_t>(riff.dwDataOffset) + riff.cksize > fileSize)
        riff.cksize = static_cast<DWORD>(fileSize - static_cast<LONG>(riff.dwDataOffset));
    const std::int64_t riffEnd = static_cast<std::int64_t>(riff.dwDataOffset) + riff.cksize;

    int r = RiffInfoCreate(p.Info);
    if (r != RIFFERR_NOERROR) return r;
    r = RiffDispCreate(p.Disp);
    if (r != RIFFERR_NOERROR) return r;

    // Every descent moves forward by at least a header and positions are
    // bounded, so the scan ends.
    TScan s;
    for (;;) {
        MMCKINFO ck{};
        if (mmioDescend(p.Handle, &ck, &riff, 0) != 0) break;
        if (static_cast<std::int64_t>(ck.dwDataOffset) + ck.cksize > riffEnd) {
            if (p.Block && s.DataSeen) break;
            return WIOERR_FILEERROR;
        }
        if (s.AfterData) {
            s.DataEnd = static_cast<std::int64_t>(ck.dwDataOffset) - 8;
            s.AfterData = false;
        }
        bool stop = false;
        switch (ck.ckid) {
            case FOURCC_LIST:
                if (ck.fccType == FOURCC_INFO) {
                    r = RiffInfoRead(p.Handle, &ck, p.Info);
                    if (r != RIFFERR_NOERROR) return r;
                }
                break;
            case FOURCC_DISP:
                r = RiffDispRead(p.Handle, &ck, p.Disp);
                if (r != RIFFERR_NOERROR) return r;
                break;
            case FOURCC_FMT:
                if (p.Block) {
                    stop = true;
                } else {
                    r = ReadFormat(p, ck);
                    if (r != WIOERR_NOERROR) return r;
                }
                break;
            case FOURCC_DATA:
                if (s.DataNonZero) {
                    stop = true;
                } else {
                    s.DataSeen = true;
                    s.DataNonZero = ck.cksize != 0;
                    s.DataOffset = ck.dwDataOffset;
                    s.AfterData = true;
                    s.DataEnd = -1;
                }
                break;
            case FOURCC_FACT:
                // The sample count is always computed; a 'fact' chunk is not used.
                if (s.FactSeen) stop = true;
                s.FactSeen = true;
                break;
            default:
                break;
        }
        if (stop) break;
        if (mmioAscend(p.Handle, &ck, 0) != 0) {
            if (s.DataNonZero) break;
            return WIOERR_FILEERROR;
        }
    }
    if (!p.Block) return WIOERR_NOFORMAT;

    // The data run to the next chunk's header, or to the end of the file;
    // the 'data' size field serves only the checks above.
    WAVEFORMATEX& f = p.Block->Format;
    if (f.nBlockAlign == 0) return WIOERR_FILEERROR;
    const std::int64_t end = s.DataEnd >= 0 ? s.DataEnd : fileSize;
    const std::int64_t span = std::max<std::int64_t>(end - s.DataOffset, 0);
    const std::int64_t dataBytes = f.nBlockAlign * (span / f.nBlockAlign);

    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        f.nBlockAlign = static_cast<WORD>((static_cast<std::uint32_t>(f.wBitsPerSample) * f.nChannels) / 8);
        f.nAvgBytesPerSec = static_cast<DWORD>(static_cast<std::uint64_t>(f.nBlockAlign) * f.nSamplesPerSec);
    }
    // The conversions divide by these and take them as 32-bit signed values.
    if (f.nBlockAlign == 0 || f.nSamplesPerSec == 0 || f.nAvgBytesPerSec == 0 || f.nSamplesPerSec > INT32_MAX ||
        f.nAvgBytesPerSec > INT32_MAX)
        return WIOERR_FILEERROR;
    // A sample count that does not fit 32 bits (a byte rate far below the sample rate).
    if (dataBytes * static_cast<std::int64_t>(f.nSamplesPerSec) / f.nAvgBytesPerSec >= INT32_MAX)
        return WIOERR_FILEERROR;

    PWaveIOBlock b = p.Block;
    b->Flags = Flags;
    b->Handle = nullptr;
    b->RiffChunk = riff;
    b->FileSize = fileSize;
    b->DataBytes = static_cast<std::int32_t>(dataBytes);
    b->DataOffset = static_cast<std::int32_t>(s.DataOffset);
    b->DataSamples = WaveBytesToSamples(&f, b->DataBytes);
    b->FirstSample = 0;
    b->LastSample = b->DataSamples;
    b->BytesLeft = 0;
    b->Position = 0;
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

// Ascends out of 'data', appends 'fact', the DISP and INFO lists, ascends out
// of 'RIFF' and measures the file. False at the first step that fails.
bool FinishCreatedFile(PWaveIOBlock Block) {
    HMMIO h = Block->Handle;
    if (mmioAscend(h, &Block->DataChunk, 0) != 0) return false;
    MMCKINFO fact{};
    fact.ckid = FOURCC_FACT;
    fact.cksize = 4;
    unsigned char samples[4];
    PutLE32(samples, static_cast<std::uint32_t>(Block->DataSamples));
    if (mmioCreateChunk(h, &fact, 0) != 0) return false;
    if (mmioWrite(h, reinterpret_cast<const char*>(samples), 4) != 4) return false;
    if (mmioAscend(h, &fact, 0) != 0) return false;
    if (Block->DispList && RiffDispWrite(h, Block->DispList) != RIFFERR_NOERROR) return false;
    if (Block->InfoList && RiffInfoWrite(h, Block->InfoList) != RIFFERR_NOERROR) return false;
    if (mmioAscend(h, &Block->RiffChunk, 0) != 0) return false;
    const LONG size = mmioSeek(h, 0, SEEK_END);
    if (size < 0) return false;
    Block->FileSize = size;
    Block->LastSample = Block->DataSamples;
    return true;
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

int WaveIOCreateBlock(PWaveIOBlock& Block, const WAVEFORMATEX* Format) {
    Block = nullptr;
    if (!Format) return WIOERR_BADPARAM;
    return NoThrow([&] {
        const std::size_t extra = Format->wFormatTag == WAVE_FORMAT_PCM ? 0 : Format->cbSize;
        PWaveIOBlock b = AllocBlock(sizeof(WAVEFORMATEX) + extra + 1);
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
        Block->DataOffset = static_cast<std::int32_t>(data.dwDataOffset);
        Block->DataSamples = WaveBytesToSamples(&Block->Format, Block->DataBytes);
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
    if (!Block->Handle) {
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

int WaveIOSeek(PWaveIOBlock Block, std::int32_t Sample) {
    if (!Block || Sample < 0) return WIOERR_FILEERROR;
    const WAVEFORMATEX* f = &Block->Format;
    // Clamp to the last sample of the range; an empty range gives its start.
    const std::int64_t last = static_cast<std::int64_t>(Block->LastSample) - Block->FirstSample - 1;
    Sample = static_cast<std::int32_t>(std::clamp<std::int64_t>(Sample, 0, std::max<std::int64_t>(last, 0)));
    std::int32_t b;
    if (Block->Handle) {
        const std::int64_t header = static_cast<std::int64_t>(Block->DataOffset) - 8;
        if (header < 0 || mmioSeek(Block->Handle, static_cast<LONG>(header), SEEK_SET) != header)
            return WIOERR_FILEERROR;
        if (mmioDescend(Block->Handle, &Block->DataChunk, nullptr, 0) != 0) return WIOERR_FILEERROR;
        b = std::clamp(WaveSamplesToBytes(f, Block->FirstSample + Sample), 0, std::max(Block->DataBytes, 0));
        if (mmioSeek(Block->Handle, b, SEEK_CUR) < 0) return WIOERR_FILEERROR;
        Block->BytesLeft = WaveSamplesToBytes(f, Block->LastSample) - b;
    } else {
        b = WaveSamplesToBytes(f, Block->FirstSample + Sample);
    }
    Block->Position = WaveBytesToSamples(f, b) - Block->FirstSample;
    return WIOERR_NOERROR;
}

std::int32_t WaveIORead(PWaveIOBlock Block, void* Buffer, std::int32_t Count) {
    if (!Block || !Block->Handle || Block->BytesLeft <= 0) return -1;
    const LONG r = mmioRead(Block->Handle, static_cast<HPSTR>(Buffer), std::min(Count, Block->BytesLeft));
    if (r < Count) Block->BytesLeft = 0;
    if (r > 0) {
        Block->BytesLeft = std::max(Block->BytesLeft - r, 0);
        Block->Position = (Block->LastSample - Block->FirstSample) - WaveBytesToSamples(&Block->Format, Block->BytesLeft);
    }
    return r;
}

std::int32_t WaveIOWrite(PWaveIOBlock Block, const void* Buffer, std::int32_t Count) {
    if (!Block || !Block->Handle || Count <= 0) return -1;
    const LONG r = mmioWrite(Block->Handle, static_cast<const char*>(Buffer), Count);
    if (r > 0) {
        // Counted from the whole length, so that writes of part blocks do not
        // add up rounding errors.
        Block->DataBytes += r;
        const std::int32_t samples = WaveBytesToSamples(&Block->Format, Block->DataBytes);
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

int WaveIOFree(PWaveIOBlock& Block) {
    if (!Block) return WIOERR_BADPARAM;
    if (Block->Handle) mmioClose(Block->Handle, 0);
    FreeAndClear(Block->Name);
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
