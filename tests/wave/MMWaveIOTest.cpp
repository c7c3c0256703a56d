/*
 * Checks the wave block functions from both ends: images built in memory are parsed and compared
 * with expected sizes, and files written through a block are examined byte by byte and opened
 * again. An open fills a block with format, data position, sample counts and lists but leaves no
 * handle, so reading starts with WaveIOReopen, goes on with WaveIORead and WaveIOSeek, and ends
 * with WaveIOClose. Writing goes from WaveIOCreateBlock through WaveIOCreateFile and WaveIOWrite
 * to WaveIOClose, which adds the closing chunks and the sizes. The tests share the fixture
 * builders, the table of parse cases and a holder that frees the block when a test leaves early.
 */
#include "wave/MMWaveIO.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "chain/MMUtils.h"
#include "tests/wave/RiffFixtures.h"
#include "wave/MMPCMSup.h"

using namespace fixture;

namespace {

// Owns a block for the length of a test.
struct BlockHolder {
    // Null until an open or create succeeds; a failed open is expected to leave it null, and the
    // destructor then has nothing to free.
    PWaveIOBlock B = nullptr;
    BlockHolder() = default;
    BlockHolder(const BlockHolder&) = delete;
    BlockHolder& operator=(const BlockHolder&) = delete;
    // Runs also when an ASSERT macro returns from the middle of a test, so the tests need no
    // cleanup path of their own.
    ~BlockHolder() {
        if (B) WaveIOFree(B);
    }
    PWaveIOBlock operator->() const { return B; }
};

// Returns the open's result code and leaves the block in H. Use a fresh holder, because nothing
// here frees a block that H already has. Tests that later reopen the block keep Image in a
// variable declared before the holder, so that the bytes outlive the block.
int OpenImage(BlockHolder& H, const Bytes& Image) {
    return WaveIOOpenMemory(H.B, Image.data(), static_cast<std::int32_t>(Image.size()));
}

// Searches by the id that the node's row selects in RiffInfoIds. A node can exist without a text
// in the file: its Offset is then 0. The result is null when no node has that id.
const TInfoNode* InfoNode(const TWaveIOBlock* B, const char* Id) {
    for (const TInfoNode* n = B->InfoList->FirstNode; n; n = n->Next)
        if (std::strcmp(RiffInfoIds[n->Row], Id) == 0) return n;
    return nullptr;
}

// Offset counts from the first sub-chunk header in the list's data, so a text starts at 8 at the
// earliest and 0 can stand for "not found". The text ends at its first zero byte.
std::string InfoText(const TWaveIOBlock* B, const char* Id) {
    const TInfoNode* n = InfoNode(B, Id);
    if (!n || n->Offset == 0) return "";
    return std::string(B->InfoList->Data + n->Offset);
}

const Bytes Fmt8 = PcmFmt(1, 8000, 8);     // 8-bit mono: one byte per sample
const Bytes Fmt16s = PcmFmt(2, 8000, 16);  // 16-bit stereo: four bytes per sample
// 26 bytes in the file: 8 of 'LIST' header, 4 of 'INFO', 8 of 'INAM' header, 5 of text and a pad
// byte. The case where a streamed data size swallows it counts 6 + 26 = 32 data bytes.
const Bytes InfoName = List("INFO", Chunk("INAM", Text(std::string("Name\0", 5))));

// One row of the table below: an image and what opening it must give. A row with a non-zero Code
// also requires that no block is returned, so its remaining numbers are not looked at.
struct ParseCase {
    const char* Name;
    Bytes Image;
    int Code;
    // DataOffset counts from the start of the file. The usual 44 is 12 bytes of RIFF header and
    // form type, 24 of a 'fmt ' chunk with a 16-byte body, and 8 of 'data' header.
    std::int64_t DataOffset, DataBytes, DataSamples;  // checked when Code is 0
    // True where the declared sizes could not be believed and the data were measured by the file's
    // end. The streaming values 0xFFFFFFFF and 0x7FFFF000 and an empty 'ds64' also run to the end,
    // but are expected to leave it false; 0xFFFFFFFE sets it.
    bool Unfinished = false;                          // SizesUnfinished
};

// A 16-bit stereo recording as a recorder leaves it when it is stopped
// before it writes its sizes: RIFF and data sizes as given, 100 frames and
// Tail more bytes.
Bytes Recording(std::uint32_t RiffSize, std::uint32_t DataSize, std::size_t Tail = 0) {
    // With Tail 0 the file has 12 + 24 + 8 + 400 = 444 bytes, so sizes that agree with it would be
    // 436 for RIFF and 400 for data. A Tail of 3 adds less than one 4-byte frame, and the expected
    // data stay at 400 bytes.
    return Riff("WAVE", Cat({PcmFmt(2, 44100, 16), Chunk("data", Ramp(400 + Tail), DataSize, false)}), RiffSize);
}

// An RF64-style file (Form 'RF64' or 'BW64'): 32-bit sizes 0xFFFFFFFF and a
// 'ds64' chunk first with the RIFF and data sizes (both 0 when Empty).
Bytes Rf64(const char* Form, const Bytes& Body, std::uint64_t DataSize, bool Empty = false) {
    // Counts what follows the first 8 bytes of the file: 4 for 'WAVE', 36 for the 'ds64' chunk (8
    // of header and 28 of body), then Body. That chunk also moves the data from offset 44 to 80.
    const std::uint64_t riff = Empty ? 0 : 4 + 36 + Body.size();
    const std::uint64_t data = Empty ? 0 : DataSize;
    // Each 64-bit size is stored as its low half and then its high half. The last three words are
    // the sample count and the length of the size table, left at 0.
    const Bytes ds64 =
        Chunk("ds64", Cat({Le32(static_cast<std::uint32_t>(riff)), Le32(static_cast<std::uint32_t>(riff >> 32)),
                           Le32(static_cast<std::uint32_t>(data)), Le32(static_cast<std::uint32_t>(data >> 32)),
                           Le32(0), Le32(0), Le32(0)}));
    Bytes b = Riff("WAVE", Cat({ds64, Body}), 0xFFFFFFFFu);
    // Riff writes the id 'RIFF', so the form id is replaced in the finished bytes; the length
    // stays the same.
    std::copy(Form, Form + 4, b.begin());
    return b;
}

// The first two rows are also used by index, and the second 'fmt ' row by its name, so add new
// rows further down. In the second row 14 bytes are cut with the stored nBlockAlign of 3 to 12,
// which the computed value of 4 then counts as 3 samples. Where nAvgBytesPerSec is kept, it gives
// the count: 834 bytes * 44100 / 8000 = 4597, rounded down.
const ParseCase ParseCases[] = {
    {"a 16-byte 'fmt ' chunk opens", Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(10))})), 0, 44, 10, 10},
    {"a wrong PCM nBlockAlign measures the data and is then replaced",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 2, 8000, 12345, 3, 16)), Chunk("data", Ramp(14))})), 0, 44, 12, 3},
    {"an odd-sized data chunk followed by a chunk: its pad byte is no sample",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(5)), Chunk("junk", Zeros(4))})), 0, 44, 5, 5},
    {"data that are the last chunk end at their declared size",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(7), 4u, false)})), 0, 44, 4, 4},
    {"PCM data are whole sample frames",
     Riff("WAVE", Cat({PcmFmt(1, 8000, 16), Chunk("data", Ramp(7)), Chunk("junk", Zeros(2))})), 0, 44, 6, 3},
    {"data claiming more bytes than the file holds run to its end",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4), 100u)})), 0, 44, 4, 4, true},
    {"a file cut in half plays what it holds", Recording(836u, 800u), 0, 44, 400, 100, true},
    {"a recording stopped by a signal (sizes 0x80000024, 0x80000000) plays what it holds",
     Recording(0x80000024u, 0x80000000u), 0, 44, 400, 100, true},
    {"unfinished data end on a whole frame", Recording(0x80000024u, 0x80000000u, 3), 0, 44, 400, 100, true},
    {"a RIFF size of 0 is read to the end of the file", Recording(0u, 400u), 0, 44, 400, 100, true},
    {"a RIFF size that ends inside the data chunk is read to the end of the file", Recording(100u, 400u), 0, 44, 400, 100,
     true},
    {"a RIFF size that ends before 'fmt ' is read to the end of the file", Recording(4u, 400u), 0, 44, 400, 100, true},
    {"a 'data' size of 0 on the last chunk with samples after it (RIFF size 36)", Recording(36u, 0u), 0, 44, 400, 100,
     true},
    {"a 'data' size of 0 on the last chunk with samples after it (RIFF size of the file)", Recording(436u, 0u), 0, 44, 400,
     100, true},
    {"a 'data' size of 0 with nothing after it is empty", Riff("WAVE", Cat({Fmt16s, Chunk("data", {})})), 0, 44, 0, 0},
    {"a RIFF size smaller than the chunks after the data leaves the data as declared",
     Riff("WAVE", Cat({Fmt16s, Chunk("data", Ramp(8)), InfoName}), 36u + 8u), 0, 44, 8, 2},
    {"a 'data' size past the end of the file, after an empty one",
     Riff("WAVE", Cat({Fmt8, Chunk("data", {}), Chunk("data", Ramp(6), 600u, false)})), 0, 52, 6, 6, true},
    {"a 'fmt ' chunk past the end of the file is no wave", Riff("WAVE", Chunk("fmt ", Fmt16(1, 1, 8000, 8000, 1, 8), 40u, false), 0u),
     106, 0, 0, 0},
    {"a PCM nBlockAlign of 0 is computed", Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 2, 8000, 0, 0, 16)), Chunk("data", Ramp(8))})),
     0, 44, 8, 2},
    {"an A-law nAvgBytesPerSec of 0 is computed",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(6, 2, 8000, 0, 2, 8), Le16(0)})), Chunk("data", Ramp(8))})), 0, 46, 8, 4},
    {"an IMA ADPCM nAvgBytesPerSec of 0 is computed",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0x11, 1, 8000, 0, 256, 4), Le16(2), Le16(505)})), Chunk("data", Ramp(512))})),
     0, 48, 512, 1010},
    {"a 24-bit rate of 1,431,655,766 Hz (a byte rate past 32 bits) fails",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 1, 1431655766u, 0, 3, 24)), Chunk("data", Ramp(30))})), 106, 0, 0, 0},
    {"a 16-bit stereo rate whose byte rate passes 2^31 fails",
     Riff("WAVE", Cat({PcmFmt(2, 0x20000000u, 16), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    {"an EXTENSIBLE 'fmt ' without its sub-format fails",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0xFFFE, 1, 44100, 176400, 4, 32), Le16(6), Le16(32), Le32(4), Zeros(2)})),
                       Chunk("data", Ramp(8))})),
     106, 0, 0, 0},
    {"an oversized chunk after the data ends the walk; the data keep their size",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4)), Chunk("data", Ramp(2), 1000u)})), 0, 44, 4, 4},
    {"a streamed header (0xFFFFFFFF, as written to a pipe) runs to the end of the file",
     Riff("WAVE", Cat({Fmt8, List("INFO", Chunk("ISFT", Text(std::string("x\0", 2)))), Chunk("data", Ramp(9), 0xFFFFFFFFu, false)}),
          0xFFFFFFFFu),
     0, 66, 9, 9},
    {"a streamed 'data' size 0x7FFFF000 runs to the end of the file",
     Riff("WAVE", Cat({PcmFmt(1, 8000, 16), Chunk("data", Ramp(11), 0x7FFFF000u, false)}), 0x7FFFF000u), 0, 44, 10, 5},
    {"a streamed 'data' size in a sized RIFF runs to the end of the file",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(6), 0xFFFFFFFFu, false)})), 0, 44, 6, 6},
    {"a streamed 'data' size takes in what follows: nothing after it can be found",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(6), 0xFFFFFFFFu, false), InfoName})), 0, 44, 32, 32},
    {"a data size one short of a sentinel runs to the end of the file",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(6), 0xFFFFFFFEu, false)})), 0, 44, 6, 6, true},
    // 505 samples per 256-byte block; a short block holds 1 + 8 per 4 bytes after its 4-byte header.
    {"an IMA ADPCM file keeps its partial last block (505 + 193 samples)",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0x11, 1, 8000, 4055, 256, 4), Le16(2), Le16(505)})), Chunk("data", Ramp(256 + 100))})),
     0, 48, 356, 698},
    {"an IMA ADPCM copy cut short keeps its partial last block",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0x11, 1, 8000, 4055, 256, 4), Le16(2), Le16(505)})),
                       Chunk("data", Ramp(256 + 100), 4096u, false)})),
     0, 48, 356, 698, true},
    {"a file of one short block keeps it (73 samples)",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0x11, 1, 8000, 4055, 256, 4), Le16(2), Le16(505)})), Chunk("data", Ramp(40))})),
     0, 48, 40, 73},
    {"an RF64 file takes the data size from 'ds64' and finds the chunks after the data",
     Rf64("RF64", Cat({Fmt8, Chunk("data", Ramp(7), 0xFFFFFFFFu), InfoName}), 7), 0, 80, 7, 7},
    {"a BW64 file is read as RF64", Rf64("BW64", Cat({Fmt8, Chunk("data", Ramp(6), 0xFFFFFFFFu)}), 6), 0, 80, 6, 6},
    {"an RF64 'ds64' data size beyond the file runs to its end",
     Rf64("RF64", Cat({Fmt8, Chunk("data", Ramp(6), 0xFFFFFFFFu)}), 1u << 20), 0, 80, 6, 6, true},
    {"an RF64 file with an empty 'ds64' (written to a pipe) runs to the end of the file",
     Rf64("RF64", Cat({Fmt8, Chunk("data", Ramp(9), 0xFFFFFFFFu, false)}), 0, true), 0, 80, 9, 9},
    {"a 'ds64' chunk in a 'RIFF' form is passed over",
     Riff("WAVE", Cat({Chunk("ds64", Zeros(16)), Fmt8, Chunk("data", Ramp(4))}), 0xFFFFFFFFu), 0, 68, 4, 4},
    {"an RF64 'ds64' too short for its sizes fails",
     [] {
         // The same 16-byte 'ds64' is passed over in the 'RIFF' row before this one; here the form
         // id makes the chunk count, and its length is then an error.
         Bytes b = Riff("WAVE", Cat({Chunk("ds64", Zeros(16)), Fmt8, Chunk("data", Ramp(4), 0xFFFFFFFFu)}), 0xFFFFFFFFu);
         std::copy_n("RF64", 4, b.begin());
         return b;
     }(),
     106, 0, 0, 0},
    {"'fmt ' without 'data' is no wave", Riff("WAVE", Cat({Fmt8, Chunk("junk", Zeros(4))})), 106, 0, 0, 0},
    {"'fmt ' with a chunk header cut short is no wave", Riff("WAVE", Cat({Fmt8, Text("data")})), 106, 0, 0, 0},
    {"a second 'fmt ' ends the scan", Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4)), PcmFmt(2, 44100, 16), InfoName})), 0, 44, 4, 4},
    {"a second 'fact' ends the scan",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4)), Chunk("fact", Le32(4)), Chunk("fact", Le32(4)), InfoName})), 0, 44, 4, 4},
    {"a second 'data' after a non-empty one ends the scan",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4)), Chunk("data", Ramp(6))})), 0, 44, 4, 4},
    {"an empty 'data' chunk gives way to a later one",
     Riff("WAVE", Cat({Fmt8, Chunk("data", {}), Chunk("data", Ramp(6))})), 0, 52, 6, 6},
    {"a 'fact' chunk never changes the sample count",
     Riff("WAVE", Cat({Fmt8, Chunk("fact", Le32(999)), Chunk("data", Ramp(4))})), 0, 56, 4, 4},
    {"a RIFF size beyond the file is lowered to the file's end",
     Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4))}), 100000u), 0, 44, 4, 4},
    {"a file without 'fmt ' gives 101", Riff("WAVE", Chunk("data", Ramp(4))), 101, 0, 0, 0},
    {"an empty RIFF form gives 101", Riff("WAVE", {}), 101, 0, 0, 0},
    {"a 'fmt ' claiming more than the RIFF holds fails",
     Riff("WAVE", Chunk("fmt ", Fmt16(1, 1, 8000, 8000, 1, 8), 40u, false)), 106, 0, 0, 0},
    {"a 'RIFX' file fails",
     [] {
         Bytes b = Riff("WAVE", Cat({Fmt8, Chunk("data", Ramp(4))}));
         // Turns 'RIFF' into 'RIFX', the form whose numbers are big-endian. The rest of the image
         // stays a valid little-endian wave, so the id alone must cause the failure.
         b[3] = 'X';
         return b;
     }(),
     106, 0, 0, 0},
    {"a RIFF form other than 'WAVE' fails", Riff("AVI ", Cat({Fmt8, Chunk("data", Ramp(4))})), 106, 0, 0, 0},
    {"a file shorter than a chunk header fails", Text("RIFF"), 106, 0, 0, 0},
    {"a RIFF header without a complete form type fails", Cat({Text("RIFF"), Le32(4), Text("WA")}), 106, 0, 0, 0},
    {"a 'fmt ' without nBlockAlign fails",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(3, 1, 8000, 32000, 0, 32), Le16(0)})), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    {"a 'fmt ' without nSamplesPerSec fails", Riff("WAVE", Cat({PcmFmt(1, 0, 8), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    {"a non-PCM 'fmt ' without nAvgBytesPerSec fails",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(3, 1, 8000, 0, 4, 32), Le16(0)})), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    // 128 and 64 kbit/s MPEG-1 Layer III frames of 417 and 208 bytes, 1152 samples each.
    {"MPEG Layer-3 without nAvgBytesPerSec counts its frames",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1152), Chunk("data", MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 2))})), 0, 58,
     834, 2304},
    {"MPEG Layer-3 of variable bit rate counts its frames, not one frame's rate",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1), Chunk("data", Cat({MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 1),
                                                                  MpegFrames({0xFF, 0xFB, 0x50, 0x00}, 208, 9)}))})),
     0, 58, 417 + 9 * 208, 10 * 1152},
    {"MPEG Layer-3 with nAvgBytesPerSec keeps it",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 8000, 1152), Chunk("data", MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 2))})), 0, 58,
     834, 4597},
    {"MPEG Layer-3 without nAvgBytesPerSec and no frame header fails",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1152), Chunk("data", Ramp(834))})), 106, 0, 0, 0},
    {"MPEG Layer-3 without nAvgBytesPerSec whose frames disagree with the format fails",
     Riff("WAVE", Cat({Mp3Fmt(1, 44100, 0, 1152), Chunk("data", MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 2))})), 106, 0, 0,
     0},
    {"MPEG Layer-3 without nAvgBytesPerSec whose only sync is unconfirmed, near the end of the first 8 KiB, fails",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1152), Chunk("data", Cat({Zeros(8188), Bytes{0xFF, 0xFB, 0x90, 0x00}, Zeros(1000)}))})),
     106, 0, 0, 0},
    {"MPEG-1 Layer 1/2 without nAvgBytesPerSec fails",
     Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1152, 0x0050), Chunk("data", MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 2))})),
     106, 0, 0, 0},
    {"a PCM 'fmt ' with no channels fails after normalisation",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 0, 8000, 16000, 2, 16)), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    {"a 4-bit PCM mono 'fmt ' is read in 1-byte samples",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 1, 8000, 4000, 1, 4)), Chunk("data", Ramp(8))})), 0, 44, 8, 8},
    {"12-bit PCM mono is read in 2-byte samples",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 1, 8000, 16000, 2, 12)), Chunk("data", Ramp(8))})), 0, 44, 8, 4},
    {"20-bit PCM stereo is read in 6-byte frames",
     Riff("WAVE", Cat({Chunk("fmt ", Fmt16(1, 2, 8000, 48000, 6, 20)), Chunk("data", Ramp(18))})), 0, 44, 18, 3},
    {"a byte rate far below the sample rate counts its samples past 32 bits",
     Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(3, 1, 2000000000, 1, 1, 8), Le16(0)})), Chunk("data", Ramp(8))})), 0, 46, 8,
     16000000000LL},
    {"a sample rate past 2^31 fails", Riff("WAVE", Cat({PcmFmt(1, 0x80000000u, 8), Chunk("data", Ramp(8))})), 106, 0, 0, 0},
    {"a 'LIST' 'INFO' of only its type is passed over",
     Riff("WAVE", Cat({Fmt8, List("INFO", {}), Chunk("data", Ramp(4))})), 0, 56, 4, 4},
};

}  // namespace

// Opens every row twice, from a file and from memory, and expects the same numbers from both ways.
// The trace names the row and the source, since one loop body serves the whole table.
TEST(WaveIOOpen, ParsesEachFixtureFromMemoryAndFromAFile) {
    for (const ParseCase& c : ParseCases) {
        for (int fromFile = 0; fromFile < 2; ++fromFile) {
            SCOPED_TRACE(std::string(c.Name) + (fromFile ? " (file)" : " (memory)"));
            BlockHolder h;
            TempFile file(c.Image);
            int r = fromFile ? WaveIOOpen(h.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE) : OpenImage(h, c.Image);
            ASSERT_EQ(r, c.Code);
            if (c.Code != 0) {
                // An error must not hand out a half-filled block: the caller gets a code and a
                // null pointer, with nothing to free.
                EXPECT_EQ(h.B, nullptr);
                continue;
            }
            ASSERT_NE(h.B, nullptr);
            EXPECT_EQ(h->DataOffset, c.DataOffset);
            EXPECT_EQ(h->DataBytes, c.DataBytes);
            EXPECT_EQ(h->DataSamples, c.DataSamples);
            // The size is that of the bytes present, also in rows whose RIFF size claims more or
            // less.
            EXPECT_EQ(h->FileSize, static_cast<std::int64_t>(c.Image.size()));
            EXPECT_EQ(h->FirstSample, 0);
            // LastSample is exclusive: a wave of 10 samples has the range 0 to 10, and the number
            // to play is LastSample - FirstSample.
            EXPECT_EQ(h->LastSample, c.DataSamples);
            EXPECT_EQ(h->Position, 0);
            EXPECT_EQ(h->BytesLeft, 0);
            // Opening reads the headers and lets go of the source; the block needs WaveIOReopen
            // before any data can be read.
            EXPECT_EQ(h->Handle, nullptr);
            EXPECT_EQ(h->Flags, fromFile ? WIOF_FILE : WIOF_MEMORY);
            EXPECT_EQ(h->SizesUnfinished, c.Unfinished);
            // The format sits in the block with its cbSize extra bytes behind it, so the
            // allocation has to reach past the fixed structure. BlockSize must cover the format's
            // offset, its fixed part and those bytes.
            EXPECT_GE(h->BlockSize, offsetof(TWaveIOBlock, Format) + sizeof(WAVEFORMATEX) + h->Format.cbSize);
        }
    }
}

// Compares the whole name, so renaming a row without its users ends the test with the exception
// below instead of testing another image. The reference points into the static table and stays
// valid.
const ParseCase& NamedCase(const std::string& Name) {
    for (const ParseCase& c : ParseCases)
        if (Name == c.Name) return c;
    throw std::runtime_error("no parse case " + Name);
}

// The image holds 8000 Hz mono first and 44100 Hz stereo after the data. The values of the first
// must survive, and the later chunk must stop the walk rather than be skipped.
TEST(WaveIOOpen, KeepsTheFormatOfTheFirstFmtChunk) {
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, NamedCase("a second 'fmt ' ends the scan").Image), 0);
    EXPECT_EQ(h->Format.nSamplesPerSec, 8000u);
    EXPECT_EQ(h->Format.nChannels, 1);
    // The scan ended before the INFO list.
    EXPECT_EQ(InfoText(h.B, "INAM"), "");
    // No list data are held at all, which tells a list that was not reached from one that was read
    // without a title.
    EXPECT_EQ(h->InfoList->Data, nullptr);
}

// A 16-byte 'fmt ' chunk ends before the cbSize field, so the block has to supply the zero itself.
TEST(WaveIOOpen, StoresA16ByteFmtWithCbSizeZeroAndNormalisesPcm) {
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, ParseCases[0].Image), 0);
    EXPECT_EQ(h->Format.cbSize, 0);
    EXPECT_EQ(h->Format.wFormatTag, WAVE_FORMAT_PCM);

    BlockHolder wrong;
    ASSERT_EQ(OpenImage(wrong, ParseCases[1].Image), 0);
    // The file says 3 and 12345. For PCM both follow from the other fields: 2 channels * 2 bytes =
    // 4, and 8000 * 4 = 32000.
    EXPECT_EQ(wrong->Format.nBlockAlign, 4);
    EXPECT_EQ(wrong->Format.nAvgBytesPerSec, 32000u);
}

TEST(WaveIOOpen, ClampsANonPcmCbSizeToTheBytesTheChunkHolds) {
    // IMA ADPCM, 20-byte chunk: cbSize claims 40 extra bytes, 2 are held.
    Bytes image = Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(0x11, 1, 8000, 4055, 256, 4), Le16(40), Le16(505)})),
                                    Chunk("data", Ramp(256))}));
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    // The chunk has 20 bytes and the fixed part with cbSize takes 18, so 2 remain whatever the
    // field claims. Keeping 40 would let later users of the format read past its bytes.
    EXPECT_EQ(h->Format.cbSize, 2);
    std::uint16_t samplesPerBlock;
    // The extra bytes start right after the 18 bytes of WAVEFORMATEX. They are copied out because
    // that place need not suit the alignment of a larger structure.
    std::memcpy(&samplesPerBlock, reinterpret_cast<const char*>(&h->Format) + 18, 2);
    EXPECT_EQ(samplesPerBlock, 505);
    EXPECT_EQ(WaveFormatSize(&h->Format), 20u);

    // A 17-byte chunk holds no whole cbSize field.
    Bytes odd =
        Riff("WAVE", Cat({Chunk("fmt ", Cat({Fmt16(3, 1, 8000, 32000, 4, 32), Bytes{0x7F}})), Chunk("data", Ramp(8))}));
    BlockHolder o;
    ASSERT_EQ(OpenImage(o, odd), 0);
    // The single byte 0x7F is half of the field and must not be taken for a size of 127.
    EXPECT_EQ(o->Format.cbSize, 0);
    // 12 + 8 + 17 bytes, a pad byte for the odd chunk and 8 for the 'data' header make 46.
    EXPECT_EQ(o->DataOffset, 46);
    EXPECT_EQ(o->DataSamples, 2);
}

// Sub-chunks in the list are padded to even length like top-level chunks. A parse that forgets the
// pad after a 5-byte text looks for the next header one byte too early and loses the items that
// follow.
TEST(WaveIOOpen, ReadsInfoItemsAcrossOddSubChunks) {
    Bytes info = List("INFO", Cat({Chunk("INAM", Text(std::string("Song\0", 5))), Chunk("IXYZ", Text("odd")),
                                   Chunk("ICRD", Text(std::string("2024\0", 5)))}));
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, Riff("WAVE", Cat({Fmt8, info, Chunk("data", Ramp(4))}))), 0);
    ASSERT_NE(h->InfoList, nullptr);
    // INAM header at 0, text at 8 (5 bytes + pad), IXYZ at 14, ICRD at 26.
    EXPECT_EQ(InfoNode(h.B, "INAM")->Offset, 8);
    EXPECT_EQ(InfoNode(h.B, "ICRD")->Offset, 34);
    EXPECT_EQ(InfoText(h.B, "INAM"), "Song");
    EXPECT_EQ(InfoText(h.B, "ICRD"), "2024");
    int withOffset = 0;
    for (const TInfoNode* n = h->InfoList->FirstNode; n; n = n->Next) withOffset += n->Offset != 0;
    // INAM and ICRD. The item IXYZ gets no offset in any node, but its length still has to be
    // stepped over to reach ICRD.
    EXPECT_EQ(withOffset, 2);
}

// ICRD claims 1000 bytes with 11 left in the list. The damaged item gets no offset, and neither
// does IART behind it, since its header can no longer be located.
TEST(WaveIOOpen, EndsTheInfoParseAtASubChunkThatClaimsMoreThanIsHeld) {
    Bytes info = List("INFO", Cat({Chunk("INAM", Text(std::string("Song\0", 5))), Chunk("ICRD", {}, 1000u),
                                   Chunk("IART", Text(std::string("Me\0", 3)))}));
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, Riff("WAVE", Cat({Fmt8, info, Chunk("data", Ramp(4))}))), 0);
    EXPECT_EQ(InfoText(h.B, "INAM"), "Song");
    EXPECT_EQ(InfoNode(h.B, "ICRD")->Offset, 0);
    EXPECT_EQ(InfoNode(h.B, "IART")->Offset, 0);
    // The outer walk goes by the size of the 'LIST' chunk, so damage inside the list does not hide
    // the data chunk.
    EXPECT_EQ(h->DataBytes, 4);
}

// A 'DISP' body is a 4-byte clipboard format followed by the data. The second chunk has the format
// and nothing else, so the list is expected to go from format 1 straight to format 3.
TEST(WaveIOOpen, KeepsDispChunksInFileOrderAndDropsEmptyOnes) {
    Bytes image =
        Riff("WAVE", Cat({Fmt8, Chunk("DISP", Cat({Le32(1), Text(std::string("hello\0", 6))})), Chunk("DISP", Le32(8)),
                          Chunk("DISP", Cat({Le32(3), Ramp(5)})), Chunk("data", Ramp(4))}));
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    const TDispNode* n = h->DispList->FirstNode;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ClipFormat, 1u);
    // Without the 4 bytes of the format; the zero that ends the text is part of the 6.
    EXPECT_EQ(n->DataSize, 6);
    EXPECT_STREQ(n->Data, "hello");
    n = n->Next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ClipFormat, 3u);
    EXPECT_EQ(n->DataSize, 5);
    EXPECT_EQ(n->Next, nullptr);
}

// A sparse file: Head, then a chunk Id claiming 2 GiB whose body starts
// with Body, then fmt + data after it.
Bytes SparseHead(const char* Id, const Bytes& Body) {
    // The headers take 12 + 8 = 20 bytes, so Body starts at offset 20. The claimed size 0x7FFFFFF0
    // is even, and the next chunk follows it without a pad byte.
    return Cat({Text("RIFF"), Le32(0xFFFFFFF0u), Text("WAVE"), Text(Id), Le32(0x7FFFFFF0u), Body});
}

// Writes the two ends and leaves a hole between them, which reads as zeros and takes hardly any
// disk space where the file system supports holes. O_TRUNC removes what the preceding part of the
// test left in the same file. An ASSERT that fails in here returns from this helper, not from the
// test that called it.
void WriteSparse(const std::string& Path, const Bytes& Head, const Bytes& Tail) {
    const int fd = ::open(Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, Head.data(), Head.size(), 0), static_cast<ssize_t>(Head.size()));
    // This is offset 2,147,483,652, just beyond what a signed 32-bit number can hold. Finding the
    // tail therefore also shows that the walk does not use such offsets.
    ASSERT_EQ(::pwrite(fd, Tail.data(), Tail.size(), 20 + 0x7FFFFFF0LL), static_cast<ssize_t>(Tail.size()));
    ASSERT_EQ(::close(fd), 0);
}

// A chunk's claimed size must not decide how much memory is taken. Each part puts one kind of huge
// chunk in front and checks both what is kept and that the walk still arrives at the data behind
// it.
TEST(WaveIOOpen, KeepsOnlyWhatTheFormatAndTheListsNeedOfHugeChunks) {
    TempFile file;
    // A 2 GiB 'fmt ' chunk: 18 + cbSize (2) bytes are kept.
    WriteSparse(file.Path(), SparseHead("fmt ", Cat({Fmt16(0x11, 1, 8000, 4055, 256, 4), Le16(2), Le16(505)})),
                Chunk("data", Ramp(256)));
    {
        BlockHolder h;
        ASSERT_EQ(WaveIOOpen(h.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
        EXPECT_EQ(h->Format.cbSize, 2);
        EXPECT_LE(h->BlockSize, sizeof(TWaveIOBlock) + 64) << "the block holds the format, not the chunk";
        // The 256 data bytes are one whole block, and the count of 505 agrees with the extra bytes
        // taken from the start of the huge chunk.
        EXPECT_EQ(h->DataSamples, 505);
    }
    // A 2 GiB 'LIST' 'INFO' chunk: its first RiffInfoMaxBytes are kept.
    WriteSparse(file.Path(), SparseHead("LIST", Cat({Text("INFO"), Chunk("INAM", Text(std::string("Big\0", 4)))})),
                Cat({Fmt8, Chunk("data", Ramp(4))}));
    {
        BlockHolder h;
        ASSERT_EQ(WaveIOOpen(h.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
        EXPECT_LE(h->InfoList->DataSize, RiffInfoMaxBytes);
        EXPECT_EQ(InfoText(h.B, "INAM"), "Big");
        EXPECT_EQ(h->DataBytes, 4);
    }
    // A 2 GiB 'DISP' chunk is not kept.
    WriteSparse(file.Path(), SparseHead("DISP", Le32(CF_TEXT)), Cat({Fmt8, Chunk("data", Ramp(4))}));
    {
        BlockHolder h;
        ASSERT_EQ(WaveIOOpen(h.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
        // An oversized 'DISP' is dropped whole, unlike the 'INFO' list, whose beginning is still
        // of use.
        EXPECT_EQ(h->DispList->FirstNode, nullptr);
        EXPECT_EQ(h->DataBytes, 4);
    }
}

TEST(WaveIOOpen, RejectsMissingArguments) {
    // A pointer that is neither null nor a block: the failed open has to overwrite it without
    // looking at what it points to. It must be null by the time of WaveIOFree below, which then
    // reports 104 for a missing block.
    PWaveIOBlock b = reinterpret_cast<PWaveIOBlock>(1);
    EXPECT_EQ(WaveIOOpen(b, nullptr, FOURCC_WAVE, WIOF_FILE), 104);
    EXPECT_EQ(b, nullptr);
    Bytes image = ParseCases[0].Image;
    EXPECT_EQ(WaveIOOpenMemory(b, nullptr, 10), 106);
    EXPECT_EQ(WaveIOOpenMemory(b, image.data(), 0), 106);
    EXPECT_EQ(WaveIOOpenMemory(b, image.data(), -5), 106);
    EXPECT_EQ(WaveIOOpen(b, "/nonexistent/brisko.wav", FOURCC_WAVE, WIOF_FILE), 106);
    // A directory can be opened on POSIX systems but holds no wave data, so it has to fail like a
    // missing file.
    EXPECT_EQ(WaveIOOpen(b, "/tmp", FOURCC_WAVE, WIOF_FILE), 106);
    EXPECT_EQ(WaveIOFree(b), 104);
}

// ---- reading ----------------------------------------------------------------

namespace {

// 16-bit stereo, 40 data bytes (10 samples), followed by an INFO list.
Bytes ReadImage() { return Riff("WAVE", Cat({Fmt16s, Chunk("data", Ramp(40)), InfoName})); }

// Reads from the current position to the end of the block's range. Step need not be a multiple of
// the sample size, and the last read may give less. WaveIORead answers -1 when nothing is left, so
// the loop cannot tell the end from an error; the callers compare the bytes instead.
Bytes ReadAll(PWaveIOBlock B, std::int32_t Step) {
    Bytes out;
    std::vector<char> buf(static_cast<std::size_t>(Step));
    for (;;) {
        std::int32_t n = WaveIORead(B, buf.data(), Step);
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// From is included and To is not, so the length is To - From. Both must lie within B.
Bytes Slice(const Bytes& B, std::size_t From, std::size_t To) { return Bytes(B.begin() + From, B.begin() + To); }

}  // namespace

TEST(WaveIORead, ReadsTheWholeDataOfAMemoryWaveAfterReopen) {
    Bytes image = ReadImage();
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    EXPECT_EQ(WaveIORead(h.B, nullptr, 4), -1) << "no handle before reopen";
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    EXPECT_EQ(h->BytesLeft, 40);
    EXPECT_EQ(h->DataChunk.ckid, FOURCC_DATA);
    // Steps of 7 bytes cut through the 4-byte frames: five full reads and a last one of 5 bytes.
    // Position must still come out at 10 whole samples, and the 26 bytes of the list after the
    // data must not be returned.
    EXPECT_EQ(ReadAll(h.B, 7), Ramp(40));
    EXPECT_EQ(h->Position, 10);
    EXPECT_EQ(h->BytesLeft, 0);
    char c;
    // At the end of the range a read gives -1, not 0.
    EXPECT_EQ(WaveIORead(h.B, &c, 1), -1);
    EXPECT_EQ(WaveIOClose(h.B), 0);
    EXPECT_EQ(h->Handle, nullptr);
    // Closing rewinds the block, which is why the reopen below delivers the data from the first
    // byte again.
    EXPECT_EQ(h->Position, 0);
    // A closed block reopens.
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    EXPECT_EQ(ReadAll(h.B, 40), Ramp(40));
}

TEST(WaveIORead, ReadsAFileWaveThroughASmallBuffer) {
    TempFile file(ReadImage());
    BlockHolder h;
    ASSERT_EQ(WaveIOOpen(h.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    EXPECT_EQ(WaveIOSetBuffer(h.B, 16), 101) << "no handle yet";
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    EXPECT_EQ(WaveIOSetBuffer(h.B, -1), 101);
    // Smaller than the data and no multiple of the 3-byte reads: the sixth read takes bytes 15 to
    // 17 and so crosses the edge of the first 16 bytes.
    ASSERT_EQ(WaveIOSetBuffer(h.B, 16), 0);
    EXPECT_EQ(ReadAll(h.B, 3), Ramp(40));
    ASSERT_EQ(WaveIOSetBuffer(h.B, 0), 0);
    // Sample 8 is at byte 32. The seek comes after the data were read to their end and without a
    // buffer, and must make the last 8 bytes readable again.
    ASSERT_EQ(WaveIOSeek(h.B, 8), 0);
    EXPECT_EQ(ReadAll(h.B, 100), Slice(Ramp(40), 32, 40));
    EXPECT_EQ(WaveIOSetBuffer(nullptr, 16), 104);
}

// Position counts samples and BytesLeft counts bytes to the end of the range. A seek has to set
// both, or later reads would stop too early or run into the next chunk.
TEST(WaveIOSeek, PositionsClampsAndResetsBytesLeft) {
    Bytes image = ReadImage();
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    EXPECT_EQ(WaveIOSetBuffer(h.B, 16), 0) << "memory blocks ignore the buffer size";
    ASSERT_EQ(WaveIOReopen(h.B), 0);

    ASSERT_EQ(WaveIOSeek(h.B, 3), 0);
    EXPECT_EQ(h->Position, 3);
    // 10 - 3 = 7 samples of 4 bytes.
    EXPECT_EQ(h->BytesLeft, 28);
    char buf[4];
    ASSERT_EQ(WaveIORead(h.B, buf, 4), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), Slice(Ramp(40), 12, 16));
    EXPECT_EQ(h->Position, 4);

    // Too large a target ends on sample 9, so one frame remains readable, while a negative target
    // below is refused.
    ASSERT_EQ(WaveIOSeek(h.B, 1000), 0);
    EXPECT_EQ(h->Position, 9) << "clamped to the last sample";
    EXPECT_EQ(h->BytesLeft, 4);

    ASSERT_EQ(WaveIOSeek(h.B, 0), 0);
    EXPECT_EQ(h->BytesLeft, h->DataBytes);

    EXPECT_EQ(WaveIOSeek(h.B, -1), 106);
    EXPECT_EQ(WaveIOSeek(nullptr, 0), 106);
}

TEST(WaveIOSeek, VariableBitRateMpegDataSeekToTheFrameThatHoldsTheSample) {
    // One 417-byte frame, then nine of 208 bytes, 1152 samples each; 7 junk bytes first.
    const Bytes data = Cat({Zeros(7), MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 1),
                            MpegFrames({0xFF, 0xFB, 0x50, 0x00}, 208, 9)});
    // The format gives no byte rate, so the frames have to be counted. Their lengths differ, and
    // no fixed ratio of bytes to samples could lead to the right place.
    const Bytes image = Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1), Chunk("data", data)}));
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    ASSERT_EQ(h->FrameCount, 10);
    EXPECT_EQ(h->DataSamples, 10 * 1152);
    const std::int64_t dataBytes = static_cast<std::int64_t>(data.size());
    // Sample is what the caller asks for, Frame the frame expected to hold it, Offset that frame's
    // start within the data. Sample 3 * 1152 + 5 falls in frame 3, behind the junk, the long frame
    // and two short ones: 7 + 417 + 416 = 840. The first frame counts from 0, so the junk bytes
    // are played with it.
    struct {
        std::int64_t Sample, Frame, Offset;
    } cases[] = {{0, 0, 0},
                 {1151, 0, 0},
                 {1152, 1, 7 + 417},
                 {3 * 1152 + 5, 3, 7 + 417 + 2 * 208},
                 {10 * 1152 + 99, 9, 7 + 417 + 8 * 208}};
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE("sample " + std::to_string(c.Sample));
        // The two functions differ past the end: WaveIOBlockStart gives the length of the data,
        // while WaveIOSeek below stays on the last frame.
        EXPECT_EQ(WaveIOBlockStart(h.B, c.Sample), c.Sample < h->DataSamples ? c.Offset : dataBytes);
        ASSERT_EQ(WaveIOSeek(h.B, c.Sample), 0) << "a seek past the end stands on the last frame";
        // Decoding can start at a frame and not inside one, so Position is the frame's first
        // sample, 3456 for a request of 3461.
        EXPECT_EQ(h->Position, c.Frame * 1152);
        EXPECT_EQ(h->BytesLeft, dataBytes - c.Offset);
    }
    EXPECT_EQ(WaveIOSampleBytes(h.B, 1153), 7 + 417 + 208) << "rounded up to the next frame";
    // The inverse direction: the junk and the long frame together hold one frame's samples.
    EXPECT_EQ(WaveIOByteSamples(h.B, 7 + 417), 1152);
    BlockHolder copy;
    ASSERT_EQ(WaveIOClose(h.B), 0);
    ASSERT_EQ(WaveIOCopyBlock(copy.B, h.B), 0);
    // Both blocks are freed on their own by their holders, so the pointers to the index have to
    // differ.
    ASSERT_NE(copy->FrameOffsets, h->FrameOffsets);
    EXPECT_EQ(WaveIOBlockStart(copy.B, 3 * 1152), 7 + 417 + 2 * 208) << "the copy has its own index";
}

TEST(WaveIOSeek, ReadsOnlyTheRangeBetweenFirstAndLastSample) {
    Bytes image = ReadImage();
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    // The range is set on the closed block, before the reopen that has to respect it.
    h->FirstSample = 2;
    h->LastSample = 5;
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    // Samples 2, 3 and 4, 4 bytes each; they are data bytes 8 to 19.
    EXPECT_EQ(h->BytesLeft, 12);
    EXPECT_EQ(ReadAll(h.B, 5), Slice(Ramp(40), 8, 20));
    // Position counts from FirstSample and not from the start of the data, so it ends at 3, not 5.
    EXPECT_EQ(h->Position, 3);
}

// With no last sample to clamp to, Position must become 0 rather than -1, and BytesLeft 0 rather
// than a negative number.
TEST(WaveIOSeek, AnEmptyRangePositionsAtTheDataStart) {
    Bytes image = ReadImage();
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    h->FirstSample = 4;
    h->LastSample = 4;
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    EXPECT_EQ(h->Position, 0);
    EXPECT_EQ(h->BytesLeft, 0);
    // The handle stands where the empty range begins: 4 samples * 4 bytes after the start of the
    // data.
    EXPECT_EQ(mmioSeek(h->Handle, 0, SEEK_CUR), h->DataOffset + 16);
    char c;
    EXPECT_EQ(WaveIORead(h.B, &c, 1), -1);

    // A wave whose data chunk is empty.
    Bytes empty = Riff("WAVE", Cat({Fmt16s, Chunk("data", {})}));
    BlockHolder e;
    ASSERT_EQ(OpenImage(e, empty), 0);
    EXPECT_EQ(e->DataSamples, 0);
    ASSERT_EQ(WaveIOReopen(e.B), 0);
    EXPECT_EQ(e->Position, 0);
    EXPECT_EQ(e->BytesLeft, 0);
    EXPECT_EQ(mmioSeek(e->Handle, 0, SEEK_CUR), e->DataOffset);
}

TEST(WaveIOSeek, WithoutAHandleOnlyMovesThePosition) {
    Bytes image = ReadImage();
    BlockHolder h;
    ASSERT_EQ(OpenImage(h, image), 0);
    ASSERT_EQ(WaveIOSeek(h.B, 6), 0);
    EXPECT_EQ(h->Position, 6);
    // The bytes that remain are worked out when a handle exists; until then the value stays at 0.
    EXPECT_EQ(h->BytesLeft, 0);
    // The next reopen starts there.
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    // 10 - 6 = 4 samples, so the reopen kept the position and did not start at the beginning.
    EXPECT_EQ(h->BytesLeft, 16);
    EXPECT_EQ(ReadAll(h.B, 64), Slice(Ramp(40), 24, 40));
}

// ---- writing ----------------------------------------------------------------

namespace {

// A chunk as found on disk. Size is the declared one and leaves out the pad byte.
struct ChunkSeen {
    std::string Id;
    std::uint32_t Size;
    std::size_t Offset;  // of the data
};

// The chunks inside a RIFF form, walked with their pad bytes.
std::vector<ChunkSeen> WalkChunks(const Bytes& File) {
    std::vector<ChunkSeen> out;
    // Skips the 'RIFF' id, the size and the form type.
    std::size_t off = 12;
    while (off + 8 <= File.size()) {
        std::uint32_t size;
        std::memcpy(&size, File.data() + off + 4, 4);
        out.push_back({std::string(reinterpret_cast<const char*>(File.data() + off), 4), size, off + 8});
        // Chunks start at even offsets, so an odd size is followed by one byte that the size does
        // not count. A size that reaches past the end is still listed and then ends the loop.
        off += 8 + size + (size & 1);
    }
    return out;
}

// The extra zeroed byte ends the string. The result is given to a list node, and the tests do not
// free it themselves, so it comes from the library's own allocator.
char* HeapText(const std::string& S) {
    char* p = static_cast<char*>(AllocZeroed(S.size() + 1));
    std::memcpy(p, S.data(), S.size());
    return p;
}

// Appends at the tail, since the order of the list is the order in which the chunks are expected
// in the file. Data gets a zero byte behind it that DataSize does not count. The node and its data
// belong to the list afterwards.
void AddDisp(PDispList List, DWORD Format, const Bytes& Data) {
    auto* node = static_cast<TDispNode*>(AllocZeroed(sizeof(TDispNode)));
    node->ClipFormat = Format;
    node->Data = static_cast<char*>(AllocZeroed(Data.size() + 1));
    std::memcpy(node->Data, Data.data(), Data.size());
    node->DataSize = static_cast<std::int32_t>(Data.size());
    // Walks the links and not the nodes, so an empty list needs no special case: the first link to
    // fill is then FirstNode itself.
    TDispNode** tail = &List->FirstNode;
    while (*tail) tail = &(*tail)->Next;
    *tail = node;
}

// The remaining fields follow from these three; Pcm(16, 2, 8000) gives a block of 4 bytes and
// 32000 bytes per second. Note that the bits come first.
WAVEFORMATEX Pcm(int Bits, int Channels, int Rate) {
    WAVEFORMATEX f{};
    SetPcmFormat(f, Bits, Channels, Rate);
    return f;
}

}  // namespace

// Follows one file through the whole cycle: a block from a format, list values, two writes, the
// close, a look at the raw chunks, then a new open and read.
TEST(WaveIOWrite, AWrittenFileHasFmtDataFactDispInfoAndReadsBack) {
    TempFile file;
    WAVEFORMATEX fmt = Pcm(16, 2, 8000);
    fmt.cbSize = 7;  // ignored for PCM
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &fmt), 0);
    EXPECT_EQ(h->Format.cbSize, 0);
    EXPECT_EQ(h->Flags, 0u);
    // Values to write back: a title, a text DISP, a bitmap DISP, and two that are not written.
    ASSERT_NE(InfoNode(h.B, "INAM"), nullptr);
    // Text is the value to write, while Offset belongs to texts that were read from a file. The
    // cast is needed because the lookup returns a const node.
    const_cast<TInfoNode*>(InfoNode(h.B, "INAM"))->Text = HeapText("Title");
    AddDisp(h->DispList, CF_TEXT, Text("caption"));
    // A 40-byte bitmap header with biSizeImage 4 and biClrUsed 2, then 8 bytes of palette and 4 of
    // pixels. The 6 bytes of 0xEE lie beyond what the header accounts for and must not reach the
    // file.
    Bytes dib = Cat({Le32(40), Le32(1), Le32(1), Le16(1), Le16(8), Le32(0), Le32(4), Le32(0), Le32(0), Le32(2), Le32(0),
                     Ramp(8), Ramp(4), Zeros(6, 0xEE)});
    AddDisp(h->DispList, CF_DIB, dib);
    AddDisp(h->DispList, 3, Text("metafile"));
    // The 1000 lands in biSizeImage, so the header asks for 1040 bytes where 40 are held. The
    // entry has to be left out, because writing it would read past its data.
    AddDisp(h->DispList, CF_DIB, Cat({Le32(40), Zeros(16), Le32(1000), Zeros(16)}));  // claims more than it holds

    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    // The 'fmt ' chunk is written with its cbSize field, 18 bytes and not 16, which makes 12 + 26
    // + 8.
    EXPECT_EQ(h->DataOffset, 46);
    EXPECT_EQ(WaveIOWrite(h.B, Ramp(10).data(), 10), 10);
    EXPECT_EQ(WaveIOWrite(h.B, Ramp(6).data(), 6), 6);
    EXPECT_EQ(h->DataBytes, 16);
    // 2.5 + 1.5 samples: counted from the whole length, not rounded per write.
    EXPECT_EQ(h->DataSamples, 4);
    EXPECT_EQ(h->Position, 4);
    // An empty write gives -1, and not 0, which a later test expects from a block at its size
    // limit.
    EXPECT_EQ(WaveIOWrite(h.B, Ramp(6).data(), 0), -1);
    ASSERT_EQ(WaveIOClose(h.B), 0);
    // The range is brought up to the written length at the close, so the block can be played
    // without a new open.
    EXPECT_EQ(h->LastSample, 4);

    const Bytes disk = file.Read();
    EXPECT_EQ(h->FileSize, static_cast<std::int32_t>(disk.size()));
    ASSERT_GE(disk.size(), 12u);
    EXPECT_EQ(Slice(disk, 0, 4), Text("RIFF"));
    // The RIFF size leaves out the id and the size field itself, 8 bytes.
    EXPECT_EQ(Slice(disk, 4, 8), Le32(static_cast<std::uint32_t>(disk.size() - 8)));
    EXPECT_EQ(Slice(disk, 8, 12), Text("WAVE"));
    const auto chunks = WalkChunks(disk);
    std::vector<std::string> ids;
    for (const auto& c : chunks) ids.push_back(c.Id);
    // The data come directly after the format because their length is not known beforehand; what
    // depends on it or can wait follows. The metafile and the faulty bitmap are missing.
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "data", "fact", "DISP", "DISP", "LIST"}));
    ASSERT_EQ(chunks.size(), 6u);
    EXPECT_EQ(chunks[0].Size, 18u);
    EXPECT_EQ(Slice(disk, chunks[0].Offset, chunks[0].Offset + 18), Cat({Fmt16(1, 2, 8000, 32000, 4, 16), Le16(0)}));
    EXPECT_EQ(chunks[1].Size, 16u);
    EXPECT_EQ(Slice(disk, chunks[1].Offset, chunks[1].Offset + 16), Cat({Ramp(10), Ramp(6)}));
    EXPECT_EQ(Slice(disk, chunks[2].Offset, chunks[2].Offset + 4), Le32(4));
    // The node held 7 bytes without an ending zero. The written text has one, so the chunk is 4 +
    // 8 bytes long.
    EXPECT_EQ(Slice(disk, chunks[3].Offset, chunks[3].Offset + chunks[3].Size),
              Cat({Le32(1), Text(std::string("caption\0", 8))}));
    EXPECT_EQ(chunks[4].Size, 4u + 40u + 4u + 8u) << "biSize + biSizeImage + 4 * biClrUsed";
    EXPECT_EQ(Slice(disk, chunks[5].Offset, chunks[5].Offset + chunks[5].Size),
              Cat({Text("INFO"), Chunk("INAM", Text(std::string("Title\0", 6)))}));

    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    EXPECT_EQ(back->DataOffset, 46);
    EXPECT_EQ(back->DataBytes, 16);
    EXPECT_EQ(back->DataSamples, 4);
    // Compares the 18 bytes of the structure, including cbSize, which was corrected from 7 to 0
    // before the file was written.
    EXPECT_EQ(std::memcmp(&back->Format, &h->Format, sizeof(WAVEFORMATEX)), 0);
    EXPECT_EQ(InfoText(back.B, "INAM"), "Title");
    ASSERT_EQ(WaveIOReopen(back.B), 0);
    EXPECT_EQ(ReadAll(back.B, 5), Cat({Ramp(10), Ramp(6)}));
}

TEST(WaveIOWrite, EmptyListsWriteNeitherListNorDispAndOddDataArePadded) {
    TempFile file;
    WAVEFORMATEX fmt = Pcm(8, 1, 11025);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &fmt), 0);
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    ASSERT_EQ(WaveIOWrite(h.B, Ramp(3).data(), 3), 3);
    ASSERT_EQ(WaveIOClose(h.B), 0);
    EXPECT_EQ(WaveIOClose(h.B), 0) << "closing twice does nothing";
    const Bytes disk = file.Read();
    const auto chunks = WalkChunks(disk);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Id, "fmt ");
    EXPECT_EQ(chunks[1].Id, "data");
    EXPECT_EQ(chunks[1].Size, 3u);
    // The size stays at 3 while the file holds 4 bytes, which keeps the 'fact' header at an even
    // offset.
    EXPECT_EQ(disk[chunks[1].Offset + 3], 0) << "pad byte";
    EXPECT_EQ(chunks[2].Id, "fact");
    // RIFF header, 'fmt ' of 8 + 18, 'data' of 8 + 3 + 1, 'fact' of 8 + 4: 62 bytes, with nothing
    // for the empty lists.
    EXPECT_EQ(disk.size(), 12u + 26u + 12u + 12u);
}

TEST(WaveIOWrite, KeepsTheExtraBytesOfANonPcmFormat) {
    TempFile file;
    // Room for the 18 fixed bytes and the 2 that cbSize announces.
    unsigned char raw[20] = {};
    auto* fmt = reinterpret_cast<WAVEFORMATEX*>(raw);
    fmt->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    fmt->nChannels = 1;
    fmt->nSamplesPerSec = 8000;
    fmt->nAvgBytesPerSec = 4055;
    fmt->nBlockAlign = 256;
    fmt->wBitsPerSample = 4;
    fmt->cbSize = 2;
    // 0x01F9 in little-endian order, the 505 samples of a block.
    raw[18] = 0xF9;
    raw[19] = 0x01;
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, fmt), 0);
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    ASSERT_EQ(WaveIOWrite(h.B, Ramp(256).data(), 256), 256);
    ASSERT_EQ(WaveIOClose(h.B), 0);
    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    EXPECT_EQ(back->Format.cbSize, 2);
    // Takes in the 2 extra bytes; without them a decoder would not know the samples per block.
    EXPECT_EQ(std::memcmp(&back->Format, raw, 20), 0);
    EXPECT_EQ(back->DataBytes, 256);
}

TEST(WaveIOWrite, RejectsBadArgumentsAndCleansUpAFailedCreate) {
    WAVEFORMATEX fmt = Pcm(16, 1, 8000);
    PWaveIOBlock none = nullptr;
    EXPECT_EQ(WaveIOCreateBlock(none, nullptr), 104);
    EXPECT_EQ(WaveIOCreateFile(nullptr, "/tmp/x.wav"), 104);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &fmt), 0);
    EXPECT_EQ(WaveIOCreateFile(h.B, nullptr), 104);
    EXPECT_EQ(WaveIOCreateFile(h.B, ""), 104);
    EXPECT_EQ(WaveIOCreateFile(h.B, "/nonexistent-dir/x.wav"), 106);
    // A failed create leaves the block as it was before, so it can be closed, freed or used for
    // another attempt.
    EXPECT_EQ(h->Handle, nullptr);
    EXPECT_EQ(WaveIOWrite(h.B, "ab", 2), -1) << "no file";
    EXPECT_EQ(WaveIOWrite(nullptr, "ab", 2), -1);
    EXPECT_EQ(WaveIOReopen(h.B), 106) << "a block from a format has no file";
    EXPECT_EQ(WaveIOReopen(nullptr), 104);
    // Closing without a handle, or without a block, succeeds, so callers can close on any path
    // without asking first.
    EXPECT_EQ(WaveIOClose(h.B), 0);
    EXPECT_EQ(WaveIOClose(nullptr), 0);
}

TEST(WaveIOWrite, AFileBeingWrittenIsNotSoughtAndIsFinishedBeforeItIsReread) {
    TempFile file;
    WAVEFORMATEX f{};
    SetPcmFormat(f, 8, 1, 8000);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &f), 0);
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    const Bytes data = Ramp(301);
    // An odd length, so the pad byte must be written by the reopen below, which finishes the file
    // before it reads.
    ASSERT_EQ(WaveIOWrite(h.B, data.data(), 301), 301);
    EXPECT_EQ(WaveIOSeek(h.B, 0), 106) << "a seek would lose the open 'data' chunk";
    char c;
    EXPECT_EQ(WaveIORead(h.B, &c, 1), -1);
    // Reopening a block that is being written has to close the file first. Otherwise the sizes on
    // disk would not be final and the read would miss data.
    ASSERT_EQ(WaveIOReopen(h.B), 0);
    EXPECT_EQ(h->DataBytes, 301);
    EXPECT_EQ(ReadAll(h.B, 64), data);
    EXPECT_EQ(WaveIOClose(h.B), 0);
    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    EXPECT_EQ(back->DataBytes, 301);
    // 360 bytes. The later close of the block, then open for reading, must not append a second set
    // of closing chunks.
    EXPECT_EQ(back->FileSize, 46 + 302 + 12) << "data, pad byte, 'fact'";
}

TEST(WaveIOWrite, AWriteAtTheSizeLimitKeepsWholeBlocksAndRoomToClose) {
    TempFile file;
    WAVEFORMATEX f{};
    SetPcmFormat(f, 16, 2, 8000);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &f), 0);
    EXPECT_EQ(h->MaxFileSize, WaveIOMaxFileSize);
    // Lists to write at the end: 'LIST' 'INFO' with 'INAM' "ab" (12 + 12
    // bytes) and a text 'DISP' "caption" (8 + 4 + 8 bytes).
    const_cast<TInfoNode*>(InfoNode(h.B, "INAM"))->Text = HeapText("ab");
    AddDisp(h->DispList, CF_TEXT, Text("caption"));
    EXPECT_EQ(RiffInfoWriteSize(h->InfoList), 24);
    EXPECT_EQ(RiffDispWriteSize(h->DispList), 20);
    // What must still fit after the data: a possible pad byte, 'fact' with 8 + 4 bytes, the list
    // and the 'DISP', 57 bytes in all.
    const std::int64_t closing = 1 + 12 + 24 + 20;
    // Leaves 1001 bytes for data, one more than 250 whole frames, so a write that filled the space
    // exactly would split a frame. It is set before the file is created.
    h->MaxFileSize = 46 + closing + 1001;
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    const Bytes data = Ramp(2000);
    EXPECT_EQ(WaveIOWrite(h.B, data.data(), 600), 600);
    EXPECT_FALSE(h->LimitReached);
    // 600 of the 1001 bytes are used. Of the 401 left, 400 make whole frames, and the result tells
    // the caller how much was taken.
    EXPECT_EQ(WaveIOWrite(h.B, data.data() + 600, 600), 400) << "whole 4-byte frames up to the limit";
    EXPECT_TRUE(h->LimitReached);
    // A full file gives 0 and not the -1 of an error, so a recorder can tell the two apart.
    EXPECT_EQ(WaveIOWrite(h.B, data.data(), 4), 0);
    EXPECT_EQ(WaveIOClose(h.B), 0);
    const Bytes disk = file.Read();
    EXPECT_LE(static_cast<std::int64_t>(disk.size()), h->MaxFileSize);
    // 1102 bytes, under the limit of 1104: the odd byte and the reserved pad byte were not needed.
    EXPECT_EQ(static_cast<std::int64_t>(disk.size()), 46 + 1000 + 12 + 24 + 20);
    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    EXPECT_EQ(back->DataBytes, 1000);
    EXPECT_EQ(InfoText(back.B, "INAM"), "ab");
}

TEST(WaveIOWrite, ARecordingThatReachesTheDefaultLimitIsFinishedWithItsFact) {
    // A sparse recording: the data run up to 1 KiB below 4 GiB, then a write
    // meets the default limit.
    TempFile file;
    WAVEFORMATEX f{};
    SetPcmFormat(f, 16, 2, 48000);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &f), 0);
    const_cast<TInfoNode*>(InfoNode(h.B, "INAM"))->Text = HeapText("ab");
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    // Dividing and multiplying by 4 rounds down to a whole frame, so the real write below starts
    // on a frame boundary.
    const std::int64_t before = (WaveIOMaxFileSize - 1024 - h->DataOffset) / 4 * 4;
    // Moves over a hole instead of writing almost 4 GiB. The counters below are set by hand, since
    // no write went through the block to advance them.
    ASSERT_EQ(mmioSeek64(h->Handle, h->DataOffset + before, SEEK_SET), h->DataOffset + before);
    h->DataBytes = before;
    h->DataSamples = before / 4;
    const Bytes data = Ramp(4096);
    const std::int32_t written = WaveIOWrite(h.B, data.data(), 4096);
    EXPECT_GT(written, 0);
    // Fewer than the 1024 bytes up to the limit, because the closing chunks keep their share.
    EXPECT_LT(written, 1024);
    EXPECT_TRUE(h->LimitReached);
    EXPECT_EQ(WaveIOClose(h.B), 0) << "the closing chunks fit";
    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0);
    // The length is far above 2^31, so it has to pass through the written header and the parse as
    // an unsigned or 64-bit value.
    EXPECT_EQ(back->DataBytes, before + written);
    EXPECT_FALSE(back->SizesUnfinished);
    EXPECT_LE(back->FileSize, WaveIOMaxFileSize);
    EXPECT_EQ(InfoText(back.B, "INAM"), "ab") << "the lists after 'fact' were written";
}

TEST(WaveIOWrite, AFileWhoseClosingChunksCannotBeWrittenStillGetsItsRiffSize) {
    // The volume takes no byte past the data (a file size limit): 'fact' and
    // the lists fail, the close reports it, and the file still reads back.
    TempFile file;
    WAVEFORMATEX f{};
    SetPcmFormat(f, 16, 1, 8000);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &f), 0);
    const_cast<TInfoNode*>(InfoNode(h.B, "INAM"))->Text = HeapText("lost");
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    const Bytes data = Ramp(1000);
    ASSERT_EQ(WaveIOWrite(h.B, data.data(), 1000), 1000);
    ASSERT_EQ(WaveIOSetBuffer(h.B, 0), 0) << "unbuffered: each closing step meets the limit itself";

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    // Exactly the header and the data, so the file cannot grow by one byte while bytes already in
    // it can still be overwritten.
    limit.rlim_cur = 46 + 1000;
    // The signal sent at the limit ends the process by default. When it is ignored, the write
    // fails with an error that the close can report.
    void (*old)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is stored and checked after the limit and the handler are restored; they hold for
    // the whole process, and the steps and tests that follow need them back.
    const int closed = WaveIOClose(h.B);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(closed, 106) << "the failed steps are reported";

    const Bytes disk = file.Read();
    ASSERT_EQ(disk.size(), 46u + 1000);
    // The size may claim more than the file holds, because the failed chunks can be counted in it,
    // but it must not be less. An open lowers such a size to the end of the file.
    EXPECT_GE(Le32At(disk, 4) + 8u, disk.size()) << "the 'RIFF' size is written last, whatever failed before";
    // The 'data' size field is the 4 bytes before the data at offset 46.
    EXPECT_EQ(Le32At(disk, 42), 1000u) << "the 'data' size";
    BlockHolder back;
    ASSERT_EQ(WaveIOOpen(back.B, file.Path().c_str(), FOURCC_WAVE, WIOF_FILE), 0) << "still a wave";
    EXPECT_EQ(back->DataBytes, 1000);
}

TEST(WaveIOWrite, ReplacesAnExistingFile) {
    TempFile file(Zeros(5000, 0x55));
    WAVEFORMATEX fmt = Pcm(8, 1, 8000);
    BlockHolder h;
    ASSERT_EQ(WaveIOCreateBlock(h.B, &fmt), 0);
    ASSERT_EQ(WaveIOCreateFile(h.B, file.Path().c_str()), 0);
    ASSERT_EQ(WaveIOClose(h.B), 0);
    // 58 bytes: nothing of the old 5000 remains, and a recording without samples still gets its
    // empty 'data' chunk and its 'fact'.
    EXPECT_EQ(file.Read().size(), 12u + 26u + 8u + 12u);
}

// ---- names ------------------------------------------------------------------

TEST(WaveIONames, ValidFileExistsAndDelete) {
    TempFile good(ReadImage());
    // Long enough to hold a chunk header, so it is refused for its content and not for its length.
    TempFile bad(Text("not a wave file at all"));
    EXPECT_TRUE(WaveIOIsValidFile(good.Path(), WIOF_FILE));
    EXPECT_FALSE(WaveIOIsValidFile(bad.Path(), WIOF_FILE));
    EXPECT_FALSE(WaveIOIsValidFile("", WIOF_FILE));
    EXPECT_FALSE(WaveIOIsValidFile(good.Path(), WIOF_MEMORY)) << "a name is no memory image";

    EXPECT_TRUE(WaveIOFileNameValid(good.Path()));
    // A name counts as valid when a file could be created under it; the file need not exist.
    EXPECT_TRUE(WaveIOFileNameValid("/tmp/does-not-exist-yet.wav"));
    EXPECT_FALSE(WaveIOFileNameValid(""));
    // A single component of 300 characters, more than the 255 bytes that common file systems
    // allow.
    EXPECT_FALSE(WaveIOFileNameValid("/tmp/" + std::string(300, 'x')));

    EXPECT_TRUE(WaveIOFileExists(good.Path()));
    EXPECT_FALSE(WaveIOFileExists("/tmp/brisko-surely-missing.wav"));
    // The path exists but is a directory, which does not count as a file.
    EXPECT_FALSE(WaveIOFileExists("/tmp"));

    EXPECT_TRUE(WaveIODeleteFile(bad.Path()));
    EXPECT_FALSE(WaveIOFileExists(bad.Path()));
    // The file is gone after the first call, so deleting it again has to report failure.
    EXPECT_FALSE(WaveIODeleteFile(bad.Path()));
}
