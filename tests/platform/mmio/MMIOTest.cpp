/*
 * Exercises the mmio calls on real temporary files and on memory images: opening, seeking,
 * buffered reading and writing, and walking or creating RIFF chunks. Small byte builders assemble
 * the images and the expected files, and most of the reading tests start from one shared Sample.
 * Chunk tests follow the order the calls need: descend into or create the RIFF chunk, handle its
 * children one at a time with an ascent after each, then close. Files are compared only after
 * mmioClose, when buffered bytes have been written out.
 */
#include "platform/mmio/MMIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/MemoryMmio.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, as RIFF stores its sizes: 0x01020304 becomes 04 03 02 01. The casts drop the
// higher bits that each shift leaves.
Bytes Le32(std::uint32_t V) {
    return {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V >> 16),
            static_cast<std::uint8_t>(V >> 24)};
}
Bytes Str(const std::string& S) { return Bytes(S.begin(), S.end()); }
Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Owns one file under /tmp for the length of a test. It cannot be copied, because each copy's
// destructor would remove the same file.
class TempPath {
public:
    TempPath() {
        // A writable array, not a literal, since mkstemp replaces the X characters in place. It
        // also creates the file, so the path exists and is empty until Write is called.
        char name[] = "/tmp/brisko-mmio-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        FPath = name;
    }
    ~TempPath() { std::remove(FPath.c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const char* c_str() const { return FPath.c_str(); }
    void Write(const Bytes& B) const {
        // Truncation makes each Write replace the whole content. The stream closes at the end of
        // the function, so the bytes are in the file before a test opens it.
        std::ofstream f(FPath, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
    }
    Bytes Read() const {
        std::ifstream f(FPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string FPath;
};

// RIFF 'WAVE' with 'fmt ' (3 bytes, padded), 'LIST' 'INFO' and 'data' (4 bytes).
const Bytes Sample = Cat({Str("RIFF"), Le32(4 + 12 + 12 + 12), Str("WAVE"), Str("fmt "), Le32(3), Str("abc"), Bytes{0},
                          Str("LIST"), Le32(4), Str("INFO"), Str("data"), Le32(4), Str("wxyz")});

// Reads the code's bytes in memory order, which gives the text back on a little-endian machine
// because the first character sits in the lowest byte.
std::string IdOf(FOURCC F) { return std::string(reinterpret_cast<const char*>(&F), 4); }

}  // namespace

TEST(mmioOpen, OpensFilesAndReportsWhyOneCannotBeOpened) {
    TempPath p;
    p.Write(Sample);
    HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    char buf[4];
    EXPECT_EQ(mmioRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "RIFF");
    EXPECT_EQ(mmioWrite(h, "x", 1), -1) << "read-only";
    EXPECT_EQ(mmioClose(h, 0), 0u);

    MMIOINFO info{};
    EXPECT_EQ(mmioOpenA("/nonexistent/x.wav", &info, MMIO_READ), nullptr);
    EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
    EXPECT_EQ(mmioOpenA("/tmp", &info, MMIO_READ), nullptr) << "a directory is no file";
    EXPECT_EQ(mmioOpenA(nullptr, nullptr, MMIO_READ), nullptr);
    // Cleared so that nothing from the failed opens above, such as wErrorRet, is carried into the
    // next case.
    info = MMIOINFO{};
    info.fccIOProc = mmioFOURCC('Z', 'I', 'P', ' ');
    EXPECT_EQ(mmioOpenA(p.c_str(), &info, MMIO_READ), nullptr) << "unknown I/O procedure";
    EXPECT_EQ(mmioClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

TEST(mmioOpen, CreateReplacesAnExistingFile) {
    TempPath p;
    p.Write(Bytes(1000, 7));
    HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    // An end position of 0 shows that the 1000 old bytes went at the open, not at the first write.
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 0);
    EXPECT_EQ(mmioWrite(h, "abc", 3), 3);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(h, &info, 0), 0u);
    EXPECT_TRUE(info.dwFlags & MMIO_CREATE);
    EXPECT_EQ(info.fccIOProc, FOURCC_DOS);
    EXPECT_EQ(info.lDiskOffset, 3);
    EXPECT_EQ(mmioClose(h, 0), 0u);
    EXPECT_EQ(p.Read(), Str("abc"));
}

TEST(mmioOpen, AMemoryImageIsReadInPlaceAndNeverGrows) {
    Bytes image = Sample;
    MMIOINFO info = MemoryMmioInfo(image);
    HMMIO h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    MMIOINFO got{};
    ASSERT_EQ(mmioGetInfo(h, &got, 0), 0u);
    EXPECT_EQ(got.fccIOProc, FOURCC_MEM);
    EXPECT_FALSE(got.dwFlags & MMIO_CREATE);
    EXPECT_EQ(mmioSetBuffer(h, nullptr, 64, 0), 0u) << "no separate buffer to change";
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(image.size()));
    EXPECT_EQ(mmioSeek(h, -2, SEEK_END), static_cast<LONG>(image.size() - 2));
    // The position is two bytes before the end, so only "12" fits and the image's last byte
    // becomes '2'. Once at the end, a further write fails with -1, while a read there returns 0.
    EXPECT_EQ(mmioWrite(h, "1234", 4), 2) << "stops at the end of the image";
    EXPECT_EQ(mmioWrite(h, "5", 1), -1);
    EXPECT_EQ(image[image.size() - 1], '2');
    char c;
    EXPECT_EQ(mmioRead(h, &c, 1), 0);
    EXPECT_EQ(mmioClose(h, 0), 0u);

    info = MemoryMmioInfo(image);
    h = mmioOpenA(nullptr, &info, MMIO_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmioWrite(h, "x", 1), -1) << "opened for reading";
    mmioClose(h, 0);

    info = MemoryMmioInfo(image);
    info.cchBuffer = 0;
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
    info = MemoryMmioInfo(image);
    info.adwInfo[0] = 1024;
    EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr) << "growable images are not supported";
}

TEST(mmioSeek, MovesFromStartCurrentAndEndAndRefusesToLeaveTheRange) {
    Bytes image = Sample;
    MMIOINFO info = MemoryMmioInfo(image);
    HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(mmioSeek(h, 10, SEEK_SET), 10);
    EXPECT_EQ(mmioSeek(h, 5, SEEK_CUR), 15);
    EXPECT_EQ(mmioSeek(h, -3, SEEK_CUR), 12);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(image.size()));
    // The position is 48, the image's size, so this would lead to -52. A refused seek must leave
    // the position alone, which the next line checks.
    EXPECT_EQ(mmioSeek(h, -100, SEEK_CUR), -1);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), static_cast<LONG>(image.size())) << "unchanged after a failed seek";
    // 48 + INT32_MAX does not fit a LONG, so the sum must be refused and not wrap to a negative
    // position.
    EXPECT_EQ(mmioSeek(h, INT32_MAX, SEEK_CUR), -1);
    EXPECT_EQ(mmioSeek(h, 0, 7), -1);
    EXPECT_EQ(mmioSeek(h, 1000, SEEK_SET), 1000) << "past the end is allowed";
    char c;
    EXPECT_EQ(mmioRead(h, &c, 1), 0);
    EXPECT_EQ(mmioRead(h, &c, -1), -1);
    EXPECT_EQ(mmioSeek(nullptr, 0, SEEK_SET), -1);
    mmioClose(h, 0);
}

// Random reads, writes and seeks through buffers of several sizes match a
// plain byte vector.
TEST(mmioBuffer, BufferedIoMatchesAModelFile) {
    // Transfers run up to 39 bytes, so the sizes 1, 3 and 16 split many of them over several
    // buffer fills, while 8192 exceeds any single transfer.
    for (LONG bufSize : {0, 1, 3, 16, 8192}) {
        SCOPED_TRACE("buffer " + std::to_string(bufSize));
        TempPath p;
        Bytes model(100);
        for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<std::uint8_t>(i);
        p.Write(model);
        HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_READWRITE | MMIO_ALLOCBUF);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(mmioSetBuffer(h, nullptr, bufSize, 0), 0u);
        // A fixed seed for each size makes a failing step come up again on the next run.
        std::mt19937 rng(static_cast<unsigned>(bufSize) + 1);
        std::size_t pos = 0;
        for (int step = 0; step < 2000; ++step) {
            const int op = static_cast<int>(rng() % 3);
            const std::size_t n = rng() % 40;
            if (op == 0) {
                // Reaches up to 9 bytes past the end, so that reads and writes starting beyond the
                // file are covered too.
                pos = rng() % (model.size() + 10);
                ASSERT_EQ(mmioSeek(h, static_cast<LONG>(pos), SEEK_SET), static_cast<LONG>(pos));
            } else if (op == 1) {
                // One byte more than needed, so that data() points at real storage even when n is
                // 0.
                std::vector<char> got(n + 1);
                // A read is cut at the end of the file: with 100 bytes, position 95 and n 10, 5
                // are expected. Testing pos first keeps the unsigned subtraction from wrapping
                // when pos lies past the end.
                const std::size_t want = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                ASSERT_EQ(mmioRead(h, got.data(), static_cast<LONG>(n)), static_cast<LONG>(want)) << "step " << step;
                for (std::size_t i = 0; i < want; ++i)
                    ASSERT_EQ(static_cast<std::uint8_t>(got[i]), model[pos + i]) << "step " << step;
                pos += want;
            } else {
                Bytes data(n);
                for (auto& b : data) b = static_cast<std::uint8_t>(rng());
                ASSERT_EQ(mmioWrite(h, reinterpret_cast<const char*>(data.data()), static_cast<LONG>(n)),
                          static_cast<LONG>(n));
                // A write that starts past the end leaves a gap that reads as zeros: with 100
                // bytes, position 105 and n 10, the size becomes 115 and bytes 100 to 104 are 0.
                if (pos + n > model.size()) model.resize(pos + n, 0);
                std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
                pos += n;
            }
            // Asking for the position after every step catches a drift at the step that caused it,
            // not at some later read.
            ASSERT_EQ(mmioSeek(h, 0, SEEK_CUR), static_cast<LONG>(pos));
        }
        ASSERT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(model.size()));
        // Closing comes before the file is read back, since written bytes may still sit in the
        // buffer until then.
        ASSERT_EQ(mmioClose(h, 0), 0u);
        EXPECT_EQ(p.Read(), model);
    }
}

TEST(mmioBuffer, SetBufferTakesTheCallersBufferOrRefusesANegativeSize) {
    TempPath p;
    p.Write(Sample);
    HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_READ);
    ASSERT_NE(h, nullptr);
    char mine[5];
    ASSERT_EQ(mmioSetBuffer(h, mine, sizeof mine, 0), 0u);
    MMIOINFO info{};
    mmioGetInfo(h, &info, 0);
    EXPECT_EQ(info.pchBuffer, mine);
    EXPECT_EQ(info.cchBuffer, 5);
    char buf[8];
    ASSERT_EQ(mmioRead(h, buf, 3), 3);
    // Only three bytes were asked for, yet the fourth is there as well: the read filled the buffer
    // ahead of the request. The handle goes on using mine, so the array has to last until
    // mmioClose.
    EXPECT_EQ(std::string(mine, 4), "RIFF") << "filled through the caller's buffer";
    EXPECT_EQ(mmioSetBuffer(h, nullptr, -1, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mmioSetBuffer(nullptr, nullptr, 10, 0), MMSYSERR_INVALHANDLE);
    mmioClose(h, 0);
}

TEST(mmioDescend, ReadsHeadersWithAndWithoutAParent) {
    Bytes image = Sample;
    MMIOINFO info = MemoryMmioInfo(image);
    HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(riff.cksize, 40u);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12) << "after the form type";

    std::vector<std::string> seen;
    std::vector<DWORD> offsets;
    MMCKINFO ck{};
    // Ends when the position reaches the parent's end, 8 + 40 = 48, where the descent fails.
    while (mmioDescend(h, &ck, &riff, 0) == 0) {
        seen.push_back(IdOf(ck.ckid));
        offsets.push_back(ck.dwDataOffset);
        // Moves past the chunk's data and pad byte to the next header. Without it the descent
        // after 'fmt ' would start at offset 20 and take "abc", the pad byte and 'LIST' for a
        // header.
        ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"fmt ", "LIST", "data"}));
    EXPECT_EQ(offsets, (std::vector<DWORD>{20, 32, 44})) << "the odd 'fmt ' is followed by its pad byte";
    mmioClose(h, 0);
}

TEST(mmioDescend, StopsAtTheParentsEndAndFindsChunksByIdOrType) {
    // A RIFF size that ends after 'fmt ': 'LIST' and 'data' lie outside the parent.
    Bytes image = Sample;
    // Changes the low byte of the little-endian size; the other three are already 0. The parent
    // now ends at 8 + 16 = 24, exactly where the padded 'fmt ' ends.
    image[4] = 4 + 12;
    MMIOINFO info = MemoryMmioInfo(image);
    HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), 0u);
    MMCKINFO ck{};
    ASSERT_EQ(mmioDescend(h, &ck, &riff, 0), 0u);
    ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
    EXPECT_EQ(mmioDescend(h, &ck, &riff, 0), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h, 0);

    image = Sample;
    info = MemoryMmioInfo(image);
    h = mmioOpenA(nullptr, &info, MMIO_READ);
    // For a search, the fields of the chunk record are input: fccType names the wanted form or
    // list type, and ckid the wanted chunk.
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
    ck = MMCKINFO{};
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), 0u);
    EXPECT_EQ(ck.dwDataOffset, 44u);
    EXPECT_EQ(ck.cksize, 4u);
    char buf[4];
    ASSERT_EQ(mmioRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "wxyz");

    // Offset 12 is the first child's header. The search runs forward from the current position,
    // which is past 'LIST' after the read of "wxyz", so it has to be moved back first.
    mmioSeek(h, 12, SEEK_SET);
    ck = MMCKINFO{};
    ck.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDLIST), 0u);
    EXPECT_EQ(ck.dwDataOffset, 32u);
    ck.ckid = mmioFOURCC('n', 'o', 'n', 'e');
    mmioSeek(h, 12, SEEK_SET);
    EXPECT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);

    mmioSeek(h, 0, SEEK_SET);
    riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
    EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h, 0);
}

TEST(mmioDescend, FailsOnATruncatedHeaderAndEndsOnHugeSizes) {
    struct Case {
        const char* What;
        Bytes Image;
    } cases[] = {
        {"half a header", Cat({Str("RIFF"), Bytes{1, 0}})},
        {"'LIST' without its type", Cat({Str("LIST"), Le32(4), Str("IN")})},
    };
    // The images hold 6 bytes where a header needs 8, and 10 where a list header with its type
    // needs 12. Both count as no chunk found.
    for (auto& c : cases) {
        MMIOINFO info = MemoryMmioInfo(c.Image);
        HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
        ASSERT_NE(h, nullptr);
        MMCKINFO ck{};
        EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMIOERR_CHUNKNOTFOUND) << c.What;
        mmioClose(h, 0);
    }
    // Searching past chunks of size 0xFFFFFFFF ends instead of wrapping.
    Bytes image = Cat({Str("junk"), Le32(0xFFFFFFFFu), Str("more")});
    MMIOINFO info = MemoryMmioInfo(image);
    HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
    MMCKINFO ck{};
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    EXPECT_EQ(mmioDescend(h, &ck, nullptr, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    // The end of such a chunk lies past 4 GiB: the ascent moves there, without wrapping.
    ck.cksize = 0xFFFFFFFFu;
    // The search found nothing, so the chunk's place is set by hand: its data begins after the 8
    // header bytes.
    ck.dwDataOffset = 8;
    EXPECT_EQ(mmioAscend(h, &ck, 0), 0u);
    // The last 1 is the pad byte of an odd size. The sum is 4294967304, which in 32 bits would
    // wrap to 8, back to the start of the data.
    EXPECT_EQ(mmioSeek64(h, 0, SEEK_CUR), 8 + 0xFFFFFFFFLL + 1);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), -1) << "beyond what a LONG position holds";
    mmioClose(h, 0);
}

TEST(mmioSeek64, ReadsAndWritesPastTwoAndFourGiBOfASparseFile) {
    TempPath p;
    HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
    ASSERT_NE(h, nullptr);
    // The first write straddles 2 GiB, with two bytes on either side; the second lies at 3 GiB,
    // beyond a signed 32-bit position; the third starts beyond 4 GiB.
    const std::int64_t offsets[] = {(1LL << 31) - 2, 3LL << 30, (1LL << 32) + 5};
    for (std::int64_t at : offsets) {
        SCOPED_TRACE(at);
        EXPECT_EQ(mmioSeek64(h, at, SEEK_SET), at);
        EXPECT_EQ(mmioWrite(h, "ABCD", 4), 4);
        EXPECT_EQ(mmioSeek64(h, 0, SEEK_CUR), at + 4);
    }
    EXPECT_EQ(mmioSeek64(h, 0, SEEK_END), (1LL << 32) + 9);
    for (std::int64_t at : offsets) {
        SCOPED_TRACE(at);
        char b[6] = {};
        EXPECT_EQ(mmioSeek64(h, at - 1, SEEK_SET), at - 1);
        // The read starts one byte early and asks for one byte after "ABCD". After the last block
        // the file ends at 2^32 + 9, so only 5 bytes come back there.
        EXPECT_EQ(mmioRead(h, b, 6), at + 5 <= (1LL << 32) + 9 ? 6 : 5);
        EXPECT_EQ(std::string(b + 1, 4), "ABCD") << "the bytes written there, across the 2 GiB line too";
    }
    EXPECT_EQ(mmioSeek64(h, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek64(h, 1LL << 62, SEEK_SET), 1LL << 62);
    EXPECT_EQ(mmioSeek64(h, 1, SEEK_CUR), -1) << "past the largest position";
    EXPECT_EQ(mmioSeek64(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(mmioClose(h, 0), 0u);
}

TEST(mmioCreateChunk, AscentPatchesSizesAndPadBytesLittleEndian) {
    TempPath p;
    HMMIO h = mmioOpenA(p.c_str(), nullptr, MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    // The dirty flag marks a size that still has to be written into the header; the ascent does
    // that and clears the flag.
    EXPECT_TRUE(riff.dwFlags & MMIO_DIRTY);

    MMCKINFO odd{};
    odd.ckid = mmioFOURCC('o', 'd', 'd', ' ');
    ASSERT_EQ(mmioCreateChunk(h, &odd, 0), 0u);
    EXPECT_EQ(odd.dwDataOffset, 20u);
    ASSERT_EQ(mmioWrite(h, "12345", 5), 5);
    ASSERT_EQ(mmioAscend(h, &odd, 0), 0u);
    EXPECT_EQ(odd.cksize, 5u);
    EXPECT_FALSE(odd.dwFlags & MMIO_DIRTY);
    // The data runs from 20 to 25 and the ascent adds a pad byte, so the next chunk starts at 26.
    // The pad is not counted in cksize, which stays 5.
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 26);

    MMCKINFO list{};
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    ASSERT_EQ(mmioCreateChunk(h, &list, MMIO_CREATELIST), 0u);
    MMCKINFO sized{};
    sized.ckid = mmioFOURCC('f', 'i', 'x', 'd');
    // The size is given in advance and matches the two bytes written.
    sized.cksize = 2;
    ASSERT_EQ(mmioCreateChunk(h, &sized, 0), 0u);
    ASSERT_EQ(mmioWrite(h, "ab", 2), 2);
    ASSERT_EQ(mmioAscend(h, &sized, 0), 0u);
    // Chunks are closed from the inside out, because a parent's size runs up to the position its
    // last child leaves. Here that is 4 for 'INFO', 8 for the header of 'fixd' and 2 for its data:
    // 14.
    ASSERT_EQ(mmioAscend(h, &list, 0), 0u);
    EXPECT_EQ(list.cksize, 14u);
    ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
    ASSERT_EQ(mmioClose(h, 0), 0u);

    // The form type takes 4 bytes, 'odd ' 8 + 5 + 1 = 14 and 'LIST' 8 + 14 = 22, so the RIFF size
    // is 40.
    Bytes want = Cat({Str("RIFF"), Le32(4 + 14 + 22), Str("WAVE"), Str("odd "), Le32(5), Str("12345"), Bytes{0},
                      Str("LIST"), Le32(14), Str("INFO"), Str("fixd"), Le32(2), Str("ab")});
    EXPECT_EQ(p.Read(), want);
}

TEST(mmioStringToFOURCC, PadsWithSpacesAndUpperCasesOnRequest) {
    EXPECT_EQ(mmioStringToFOURCCA("fmt", 0), mmioFOURCC('f', 'm', 't', ' '));
    // Characters after the fourth are dropped, and shorter texts are filled up with spaces.
    EXPECT_EQ(mmioStringToFOURCCA("INAMX", 0), mmioFOURCC('I', 'N', 'A', 'M'));
    EXPECT_EQ(mmioStringToFOURCCA("wave", MMIO_TOUPPER), mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(mmioStringToFOURCCA("", 0), mmioFOURCC(' ', ' ', ' ', ' '));
    EXPECT_EQ(mmioFOURCC('R', 'I', 'F', 'F'), 0x46464952u) << "first character in the lowest byte";
}

TEST(mmioOpen, ParseExistAndDeleteAnswerWithoutAHandle) {
    TempPath p;
    p.Write(Sample);
    EXPECT_NE(mmioOpenA(p.c_str(), nullptr, MMIO_EXIST), nullptr);
    EXPECT_EQ(mmioOpenA("/tmp/brisko-missing-file", nullptr, MMIO_EXIST), nullptr);
    EXPECT_NE(mmioOpenA("relative/name.wav", nullptr, MMIO_PARSE), nullptr);
    EXPECT_EQ(mmioOpenA("", nullptr, MMIO_PARSE), nullptr);
    // For these flags a non-null result only means yes. It must not be passed on as a handle:
    // closing it is refused and reading from it returns -1.
    HMMIO token = mmioOpenA(p.c_str(), nullptr, MMIO_DELETE);
    EXPECT_NE(token, nullptr);
    EXPECT_EQ(mmioClose(token, 0), MMSYSERR_INVALHANDLE) << "the answer is no handle";
    EXPECT_EQ(mmioRead(token, nullptr, 0), -1);
    EXPECT_EQ(mmioOpenA(p.c_str(), nullptr, MMIO_EXIST), nullptr);
    EXPECT_EQ(mmioOpenA(p.c_str(), nullptr, MMIO_DELETE), nullptr);
}
