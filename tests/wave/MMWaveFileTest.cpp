// The wave file source at the head of a chain and as a recorder in the middle of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/framework/Reader.h"
#include "tests/support/TestSource.h"
#include "tests/wave/MMWaveTestHarness.h"
#include "wave/MMWave.h"

using namespace wavetest;

namespace {

// Source -> sink, with the source's events counted.
class MMWaveFileSourceTest : public ::testing::Test {
protected:
    // Both components get Owner as their owner, so a test that deletes Source itself is the
    // exception. The link is made from the sink's side. The handlers check that the sender is the
    // source and count, which lets a test assert how often an event fired as well as that it
    // fired.
    MMWaveFileSourceTest() : Source(new TMMWaveFile(&Owner)), Sink(new TTestSink(&Owner)) {
        Sink->SetInput(Source);
        Source->OnOpen = [this](TObject* S) {
            EXPECT_EQ(S, Source);
            ++Opens;
        };
        Source->OnClose = [this](TObject* S) {
            EXPECT_EQ(S, Source);
            ++Closes;
        };
        Source->OnLooping = [this](TObject* S) {
            EXPECT_EQ(S, Source);
            ++Loops;
        };
    }

    // Returns the path so that the call can be nested directly in SetFileName.
    std::string MakePcm(const std::string& Name, const WAVEFORMATEX& F, const Bytes& Data) {
        const std::string path = Dir.File(Name);
        WriteFile(path, PcmWave(F, Data));
        return path;
    }
    // The notices enter at the sink and travel up to the source. Open has to come before start:
    // the open takes the wave's position as the start position, and the start seeks to it.
    void Play() {
        Sink->NotifyOpen();
        Sink->NotifyStart();
    }
    // Undoes Play in reverse order, stop first and then close.
    void Close() {
        Sink->NotifyStop();
        Sink->NotifyClose();
    }

    // Members are destroyed in reverse order, so the directory with the wave files outlives Owner.
    TempDir Dir;
    TComponent Owner{nullptr};
    TMMWaveFile* Source;
    TTestSink* Sink;
    // These run on through a whole test. One that plays several times sees the sum.
    int Opens = 0, Closes = 0, Loops = 0;
};

// The published table as a stored description and the events use it:
// Enabled read into the source, the ports read through the table, and each
// event stored through the table fires on what it names.
TEST_F(MMWaveFileSourceTest, PublishesItsPortsEnabledAndEvents) {
    // No wave is set yet, so the fill byte is the default of 128, the silence of 8-bit samples.
    EXPECT_TRUE(Source->GetEnabled());
    EXPECT_EQ(Source->GetFillByte(), 128);
    ReadComponentText(*Source, "object Source: TMMWaveFile\n  Enabled = False\nend");
    EXPECT_FALSE(Source->GetEnabled());
    ReadComponentText(*Source, "object Source: TMMWaveFile\n  Enabled = True\nend");
    EXPECT_TRUE(Source->GetEnabled());
    // A property that is not published is looked up as null, and no error is raised.
    EXPECT_EQ(GetPropInfo(*Source, "BufferSize"), nullptr);
    // Output was never set on the source. It follows from the sink taking the source as its input.
    EXPECT_EQ(GetComponentProp(*Source, "Output"), Sink);
    EXPECT_EQ(GetComponentProp(*Source, "Input"), nullptr);

    std::vector<std::string> fired;
    // Storing through the table replaces the fixture's OnOpen and OnClose handlers, so Opens and
    // Closes stay at 0 here. The name is captured by value because the loop variable changes; the
    // list is captured by reference.
    for (const char* name : {"OnOpen", "OnClose", "OnChange", "OnChanged"})
        GetPropInfo(*Source, name)->Set(*Source, TPropValue(TNotifyEvent([&fired, name](TObject*) {
            fired.push_back(name);
        })));
    auto count = [&](const std::string& Name) { return std::count(fired.begin(), fired.end(), Name); };
    Source->GetWave()->SetFileName(MakePcm("events.wav", PcmFormat(2, 11025, 16), Pattern(400)));
    // At least one is asked for, not an exact number, since this test is about the table and not
    // about how many changes a new file name causes.
    EXPECT_GE(count("OnChange"), 1);
    EXPECT_GE(count("OnChanged"), 1);
    // Dropping the change events leaves a list in which the exact order of open and close can be
    // compared.
    fired.clear();
    Play();
    Close();
    EXPECT_EQ(fired, (std::vector<std::string>{"OnOpen", "OnClose"}));
}

TEST_F(MMWaveFileSourceTest, DeliversExactlyTheFilesDataAndEndsWithoutMoreBuffers) {
    // With 4-byte blocks this is 2501 whole blocks. Loads of 1000 bytes give ten full ones and a
    // rest of 4, so the end falls inside a load.
    const Bytes expected = Pattern(10004);
    Source->GetWave()->SetFileName(MakePcm("whole.wav", PcmFormat(2, 11025, 16), expected));
    ASSERT_NE(Source->GetWaveFormat(), nullptr) << "the wave's format is announced downstream";
    EXPECT_EQ(Sink->GetWaveFormat()->nChannels, 2);
    EXPECT_EQ(Source->GetFillByte(), 0) << "16-bit silence is 0";

    Play();
    EXPECT_TRUE(Source->GetFileOpened());
    EXPECT_TRUE(Source->GetFileStarted());
    EXPECT_EQ(Opens, 1);
    std::vector<TLoad> loads;
    const Bytes got = Sink->PullAll(1000, &loads);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the delivered bytes differ from the file's data";
    ASSERT_FALSE(loads.empty());
    // Writing i + 1 < size() leaves out the last load, which is checked apart, and avoids the
    // unsigned wrap that size() - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < loads.size(); ++i) {
        EXPECT_TRUE(loads[i].MoreBuffers) << "load " << i;
        EXPECT_EQ(loads[i].Data.size(), 1000u) << "load " << i;
    }
    // The end is announced together with the last 4 bytes, not by an extra empty load after them.
    EXPECT_FALSE(loads.back().MoreBuffers);
    EXPECT_EQ(loads.back().Data.size(), 4u);

    // After the end every load is empty.
    TLoad after = Sink->Pull(1000);
    EXPECT_TRUE(after.Data.empty());
    EXPECT_FALSE(after.MoreBuffers);

    Close();
    EXPECT_FALSE(Source->GetFileOpened());
    EXPECT_EQ(Closes, 1);
    // Closing rewinds the wave, although it had been read to its end.
    EXPECT_EQ(Source->GetWave()->GetPosition(), 0);
}

namespace {

// 'RIFF' 'WAVE' of IMA ADPCM mono (256-byte blocks of 505 samples) holding Data.
Bytes ImaWave(const Bytes& Data) {
    Bytes body;
    PutId(body, "WAVE");
    PutId(body, "fmt ");
    // The 'fmt ' chunk has 20 bytes: 16 of basic fields, the 2-byte size of the extension, and the
    // 2-byte extension itself, the samples per block.
    Put32(body, 20);
    Put16(body, 0x11);
    Put16(body, 1);
    Put32(body, 8000);
    // Average bytes per second: 8000 samples at 256 bytes per 505 samples is 4055.4, cut to 4055.
    Put32(body, 4055);
    Put16(body, 256);
    Put16(body, 4);
    Put16(body, 2);
    // A mono block opens with a 4-byte header that holds one sample. The other 252 bytes hold two
    // 4-bit samples apiece: 252 * 2 + 1 = 505.
    Put16(body, 505);
    PutId(body, "data");
    Put32(body, static_cast<std::uint32_t>(Data.size()));
    body.insert(body.end(), Data.begin(), Data.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the 'data' size written
    // above, so a reader must not deliver it: 869 bytes of data are followed by one pad byte.
    if (Data.size() % 2) body.push_back(0);
    // A chunk behind the data makes reading too far visible: a source that rounded the last block
    // up to 256 bytes would deliver the pad byte and parts of this chunk.
    PutId(body, "junk");
    Put32(body, 4);
    Put32(body, 0xDEADBEEF);
    Bytes out;
    PutId(out, "RIFF");
    // The RIFF size covers 'WAVE' and the chunks, but not the 8 bytes of 'RIFF' and the size field
    // itself.
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST_F(MMWaveFileSourceTest, APartialLastBlockComesWholeAtTheEndOfTheLastLoad) {
    // Three whole blocks and a last one of 101 bytes.
    const Bytes data = Pattern(3 * 256 + 101);
    const std::string path = Dir.File("ima.wav");
    WriteFile(path, ImaWave(data));
    struct Case {
        // The data is 869 bytes. Loads of 256 end with the 101-byte block alone, loads of 512 put
        // it behind the third whole block (256 + 101 = 357), and a load of 4096 takes everything
        // at once.
        std::uint32_t Load;
        std::vector<std::size_t> Sizes;
    } cases[] = {
        {256, {256, 256, 256, 101}},
        {512, {512, 357}},
        {4096, {869}},
    };
    // The name is set once for the three cases, so they also show that a played and closed wave
    // starts again from its beginning.
    Source->GetWave()->SetFileName(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Load);
        Play();
        std::vector<TLoad> loads;
        const Bytes got = Sink->PullAll(c.Load, &loads);
        EXPECT_TRUE(got == data) << got.size() << " bytes delivered of " << data.size();
        std::vector<std::size_t> sizes;
        for (const TLoad& l : loads) sizes.push_back(l.Data.size());
        EXPECT_EQ(sizes, c.Sizes);
        EXPECT_FALSE(loads.back().MoreBuffers);
        Close();
    }
    // A seek into the last block moves to its start: the next load is that block, whole.
    Play();
    // The seek comes after Play because a start seeks to the start position and would undo an
    // earlier one.
    TMMWave* w = Source->GetWave();
    // The position is in samples here. The last sample lies in the fourth block, so the read
    // position drops to byte 3 * 256 = 768.
    w->SetPosition(w->GetDataSize() - 1);
    TLoad last = Sink->Pull(256);
    EXPECT_TRUE(last.Data == Bytes(data.begin() + 768, data.end()));
    EXPECT_FALSE(last.MoreBuffers);
    Close();
}

TEST_F(MMWaveFileSourceTest, AFileOfThreeGiBSeeksAcrossTwoGiBAndReadsToItsEnd) {
    // A sparse 3 GiB 16-bit stereo file at 48 kHz (3 h 6 min): zeros but for
    // marks at the 2 GiB line and in the last sample frames.
    const std::int64_t dataBytes = 3LL << 30;
    const std::string path = Dir.File("big.wav");
    const WAVEFORMATEX f = PcmFormat(2, 48000, 16);
    // A 44-byte header for empty data, whose two size fields are then patched for the real length.
    // This avoids building 3 GiB in memory.
    Bytes header = PcmWave(f, {});
    // The RIFF size is the file size less 8, that is 36 + dataBytes = 0xC0000024, stored low byte
    // first. It fits 32 bits only as an unsigned number.
    header[4] = static_cast<std::uint8_t>((36 + dataBytes) & 0xFF);
    header[5] = static_cast<std::uint8_t>(((36 + dataBytes) >> 8) & 0xFF);
    header[6] = static_cast<std::uint8_t>(((36 + dataBytes) >> 16) & 0xFF);
    header[7] = static_cast<std::uint8_t>(((36 + dataBytes) >> 24) & 0xFF);
    // The 'data' size, 0xC0000000, low byte first.
    header[40] = 0;
    header[41] = 0;
    header[42] = 0;
    header[43] = 0xC0;
    const Bytes mark = Pattern(16);
    // The first mark has 8 bytes on either side of data offset 2^31, so a single load must cross
    // the line. The second is the last 16 bytes. Both offsets are multiples of the 4-byte block,
    // so dividing by 4 gives an exact sample position.
    const std::int64_t marks[] = {(1LL << 31) - 8, dataBytes - 16};
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
        // Data starts at file offset 44. Writing the second mark also gives the file its full
        // length, and what lies between the writes reads as zeros.
        for (std::int64_t m : marks) ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), 44 + m), 16);
        ASSERT_EQ(::close(fd), 0);
    }
    ASSERT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(44 + dataBytes));

    TMMWave* w = Source->GetWave();
    w->SetFileName(path);
    // 3221225472 / 4 = 805306368 sample frames, which fits a signed 32-bit number although the
    // byte count does not.
    EXPECT_EQ(w->GetDataSize(), dataBytes / 4) << "samples";
    EXPECT_EQ(w->GetFileSize(), INT32_MAX) << "the 32-bit file size saturates";
    // The parsed block keeps the full length in a wider field, so saturation touches only the
    // value handed out.
    EXPECT_EQ(w->GetIOBlock()->FileSize, 44 + dataBytes);
    const TWaveIOBlock* parsed = w->GetIOBlock();
    w->SetFileName(path);
    EXPECT_EQ(w->GetIOBlock(), parsed) << "the same name and size again is not parsed again";
    w->SetTimeFormat(tfByte);
    EXPECT_EQ(w->GetDataSize(), INT32_MAX) << "a 32-bit byte length saturates";
    w->SetTimeFormat(tfMillisecond);
    // 805306368 frames at 48 per millisecond is exactly 16777216.
    EXPECT_EQ(w->GetDataSize(), 16777216) << "milliseconds";
    // The seeks below pass sample positions, so the unit has to be set back first.
    w->SetTimeFormat(tfSample);

    Play();
    // Seeks across the 2 GiB line and near the end land exactly.
    for (std::int64_t m : marks) {
        SCOPED_TRACE(m);
        w->SetPosition(static_cast<std::int32_t>(m / 4));
        EXPECT_EQ(w->GetPosition(), m / 4);
        // The bytes left are 1073741832 at the first mark and 16 at the second.
        EXPECT_EQ(w->BytesLeft(), dataBytes - m);
        TLoad l = Sink->Pull(16);
        EXPECT_TRUE(l.Data == mark);
    }
    EXPECT_FALSE(Sink->Pull(16).MoreBuffers) << "the marks end the data";
    Close();

    // The last 64 MiB through the source to the end, in 4 MiB loads into one
    // buffer (the whole file is read through the program by the e2e tests).
    Play();
    // 64 MiB in 4 MiB loads makes 16 loads, and the start falls on a block boundary.
    const std::int64_t from = dataBytes - (64 << 20);
    w->SetPosition(static_cast<std::int32_t>(from / 4));
    Bytes buffer(4 << 20);
    // One header serves the whole loop, so its length and recorded count are set afresh before
    // each call. A stale count would be added to the total twice if a load delivered nothing.
    TMMWaveHdrEx hdr{};
    hdr.lpData = reinterpret_cast<char*>(buffer.data());
    std::int64_t total = 0;
    bool more = true;
    // The cap keeps a source that never reports its end from hanging the test.
    for (int i = 0; i < 1000 && more; ++i) {
        hdr.dwBufferLength = static_cast<DWORD>(buffer.size());
        hdr.dwBytesRecorded = 0;
        // Cleared first, so the loop goes on only if the call itself reports more data.
        more = false;
        Source->BufferLoad(&hdr, more);
        total += hdr.dwBytesRecorded;
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(total, dataBytes - from);
    // This holds only if the load that reported the end also carried data, and it keeps the
    // subtraction below from running before the buffer's start.
    ASSERT_GE(hdr.dwBytesRecorded, 16u);
    EXPECT_TRUE(Bytes(buffer.begin() + hdr.dwBytesRecorded - 16, buffer.begin() + hdr.dwBytesRecorded) == mark);
    EXPECT_EQ(w->GetPosition(), dataBytes / 4);
    Close();
}

TEST_F(MMWaveFileSourceTest, DeliversTheCutListsRuns) {
    Source->GetWave()->SetFileName(MakePcm("cut.wav", PcmFormat(1, 8000, 16), Numbered16(3000)));
    TMMCutList cuts;
    // Takes out 500 samples from sample 1000 on, leaving 2500 samples or 5000 bytes.
    cuts.AddCut(TCutEntry{1000, 0, 500, 0, 0});
    Source->GetWave()->SetCutList(&cuts);
    Play();
    // The first run is 2000 bytes, no multiple of 512, so one load has to join the end of the
    // first run to the start of the second.
    const Bytes got = Sink->PullAll(512);
    Bytes expected = Numbered16(1000);
    const Bytes all = Numbered16(3000);
    // Byte 3000 is sample 1500, the first one after the cut.
    expected.insert(expected.end(), all.begin() + 3000, all.end());
    EXPECT_EQ(got.size(), 5000u);
    EXPECT_TRUE(got == expected) << "samples 0-999 and 1500-2999 expected";
    Close();
    // Taken off while the local list still exists, since the wave lives on in the fixture.
    Source->GetWave()->SetCutList(nullptr);
}

TEST_F(MMWaveFileSourceTest, LoopCountTwoDeliversTheDataThreeTimes) {
    const Bytes data = Pattern(2500);
    Source->GetWave()->SetFileName(MakePcm("loop.wav", PcmFormat(1, 8000, 8), data));
    // The count is of repeats, not of passes: 2 gives three passes of 2500 bytes, two loop events,
    // and a counter that ends at -1.
    Sink->SetLooping(true, 2);
    Play();
    std::vector<TLoad> loads;
    const Bytes got = Sink->PullAll(1000, &loads);
    Bytes expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(Loops, 2);
    EXPECT_EQ(Sink->FHdr.LoopsLeft, -1);
    // 1000, 1000, 500 (wrap), 1000, 1000, 500 (wrap), 1000, 1000, 500 (end)
    ASSERT_EQ(loads.size(), 9u);
    // A load is not filled up across a wrap: the third and the sixth stop at 500 bytes and carry
    // the loop mark. The ninth is as short but has no mark, because it ends the data for good.
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const bool wrap = i == 2 || i == 5;
        EXPECT_EQ(loads[i].LoopPoint, wrap ? -1 : 0) << "load " << i;
        EXPECT_EQ(loads[i].MoreBuffers, i != 8) << "load " << i;
    }
}

TEST_F(MMWaveFileSourceTest, LoopCountZeroWrapsWithoutEnd) {
    Source->GetWave()->SetFileName(MakePcm("endless.wav", PcmFormat(1, 8000, 8), Pattern(300)));
    Sink->SetLooping(true, 0);
    Play();
    std::vector<TLoad> loads;
    // The third argument limits the number of loads, without which this pull would not end. A load
    // is as long as the data, so each of the 50 ends in a wrap.
    const Bytes got = Sink->PullAll(300, &loads, 50);
    EXPECT_EQ(loads.size(), 50u);
    EXPECT_TRUE(loads.back().MoreBuffers);
    EXPECT_EQ(Loops, 50);
    EXPECT_EQ(got.size(), 50u * 300u);
}

TEST_F(MMWaveFileSourceTest, SilenceWhileDisabledOrNotStarted) {
    struct Case {
        const char* Name;
        std::uint16_t Bits;
        std::uint8_t Silence;
    };
    for (const Case& c : {Case{"8-bit", 8, 128}, Case{"16-bit", 16, 0}}) {
        Source->GetWave()->SetFileName(
            MakePcm(std::string(c.Name) + ".wav", PcmFormat(1, 8000, c.Bits), Pattern(4000)));
        EXPECT_EQ(Source->GetFillByte(), c.Silence) << c.Name;

        // With a format known, a closed source still fills the whole buffer and promises more,
        // unlike a wave without a file.
        TLoad closed = Sink->Pull(256);
        EXPECT_EQ(closed.Data, Bytes(256, c.Silence)) << c.Name << ": closed";
        EXPECT_TRUE(closed.MoreBuffers) << c.Name;

        Sink->NotifyOpen();  // open, not started
        TLoad open = Sink->Pull(256);
        EXPECT_EQ(open.Data, Bytes(256, c.Silence)) << c.Name << ": open";

        Sink->NotifyStart();
        Source->SetEnabled(false);
        // 30 loads of 256 bytes are 7680, against 4000 in the file.
        for (int i = 0; i < 30; ++i) {  // more than the file holds: silence does not end
            TLoad l = Sink->Pull(256);
            ASSERT_EQ(l.Data, Bytes(256, c.Silence)) << c.Name << ": disabled, load " << i;
            ASSERT_TRUE(l.MoreBuffers);
        }
        Source->SetEnabled(true);
        // The first data byte comes out here, so the silent loads did not move the read position.
        EXPECT_EQ(Sink->Pull(256).Data, Bytes(Pattern(256))) << c.Name << ": data flows again from where it stood";
        Close();
    }
}

TEST_F(MMWaveFileSourceTest, StopAndStartResumeFromTheStartPosition) {
    Source->GetWave()->SetFileName(MakePcm("resume.wav", PcmFormat(1, 8000, 16), Numbered16(2000)));
    // Sample 100 of 16-bit mono is byte 200. Opening takes this position over as StartPosition.
    Source->GetWave()->SetPosition(100);
    Sink->NotifyOpen();
    EXPECT_EQ(Source->GetStartPosition(), 100);
    Sink->NotifyStart();
    const Bytes all = Numbered16(2000);
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 200, all.begin() + 600));
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 600, all.begin() + 1000));
    // A stop leaves the file open, so the next start needs no new open.
    Sink->NotifyStop();
    EXPECT_FALSE(Source->GetFileStarted());
    EXPECT_TRUE(Source->GetFileOpened());
    Sink->NotifyStart();
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 200, all.begin() + 600))
        << "a start seeks to StartPosition again";
    Close();
}

TEST_F(MMWaveFileSourceTest, AnEmptyWaveOpensNothingAndDeliversNothing) {
    Play();
    EXPECT_FALSE(Source->GetFileOpened());
    EXPECT_EQ(Opens, 0);
    // Without a wave there is no format to make silence in, and the load comes back empty with no
    // more to follow.
    TLoad l = Sink->Pull(512);
    EXPECT_TRUE(l.Data.empty());
    EXPECT_FALSE(l.MoreBuffers);
    Close();
    EXPECT_EQ(Closes, 0);
}

TEST_F(MMWaveFileSourceTest, AFileThatCannotBeReopenedFailsTheOpen) {
    const std::string path = MakePcm("gone.wav", PcmFormat(1, 8000, 8), Pattern(100));
    Source->GetWave()->SetFileName(path);
    // Setting the name has already read the header, so the missing file shows up at the open. The
    // error passes through the chain to the caller, and neither the opened state nor the event is
    // left behind.
    std::filesystem::remove(path);
    EXPECT_THROW(Sink->NotifyOpen(), EMMWaveError);
    EXPECT_FALSE(Source->GetFileOpened());
    EXPECT_EQ(Opens, 0);
}

TEST_F(MMWaveFileSourceTest, WaveChangesReachTheChain) {
    std::vector<std::string> events;
    Source->OnChange = [&](TObject* S) {
        EXPECT_EQ(S, Source);
        events.push_back("change");
    };
    // The handler looks at the sink, not the source, to show that the format has already travelled
    // down when OnChanged fires.
    Source->OnChanged = [&](TObject* S) {
        EXPECT_EQ(S, Source);
        events.push_back(Sink->GetWaveFormat() ? "changed with format" : "changed without format");
    };
    const WAVEFORMATEX f8 = PcmFormat(1, 8000, 8);
    const std::string path = MakePcm("c.wav", f8, Pattern(100));
    Source->GetWave()->SetFileName(path);
    EXPECT_EQ(events, (std::vector<std::string>{"change", "changed with format"}));
    EXPECT_EQ(Sink->GetWaveFormat()->nSamplesPerSec, 8000u);

    // A file of the same name whose size changed is read again; its new format travels down.
    WriteFile(path, PcmWave(PcmFormat(2, 22050, 16), Pattern(400)));
    // The name is the same, so the different size is what makes the wave parse the file again. It
    // adds one change and one changed event, four in total.
    Source->GetWave()->SetFileName(path);
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(Sink->GetWaveFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(Source->GetFillByte(), 0);

    // A wave that must exist but has none clears the chain's format.
    Source->GetWave()->SetFileName("");
    EXPECT_EQ(Sink->GetWaveFormat(), nullptr);
    EXPECT_EQ(events.back(), "changed without format");

    // A wave whose file may be missing leaves the chain's format as it was.
    Source->GetWave()->SetFileName(path);
    // The real file is set first, while it must still exist, so that the chain has a format again
    // that the missing file could wrongly clear.
    Source->GetWave()->SetFileMustExist(false);
    Source->GetWave()->SetFileName(Dir.File("not-yet.wav"));
    ASSERT_NE(Sink->GetWaveFormat(), nullptr);
    EXPECT_EQ(Sink->GetWaveFormat()->nSamplesPerSec, 22050u);
    EXPECT_EQ(events.back(), "changed with format");
}

TEST_F(MMWaveFileSourceTest, SetWaveCopiesTheGivenWaveIntoTheOwnedOne) {
    TMMWave other;
    other.SetFileName(MakePcm("other.wav", PcmFormat(1, 8000, 8), Pattern(50)));
    TMMWave* owned = Source->GetWave();
    // The source keeps its own wave object and takes over the content, so pointers got from
    // GetWave stay valid and the local wave may go away.
    Source->SetWave(&other);
    EXPECT_EQ(Source->GetWave(), owned);
    EXPECT_EQ(owned->GetFileName(), other.GetFileName());
    EXPECT_NE(Sink->GetWaveFormat(), nullptr);
    Source->SetWave(owned);  // itself: nothing
    EXPECT_EQ(owned->GetFileName(), other.GetFileName());
}

TEST_F(MMWaveFileSourceTest, DestroyingAnOpenSourceClosesItsFile) {
    Source->GetWave()->SetFileName(MakePcm("d.wav", PcmFormat(1, 8000, 8), Pattern(50)));
    Play();
    ASSERT_TRUE(Source->GetWave()->GetOpened());
    // No stop or close notice is sent before this: the destructor has to close the file, fire
    // OnClose and unlink itself from the sink.
    delete Source;
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(Sink->GetInput(), nullptr);
}

// An OnClose handler that raises while the source is being destroyed: the
// error stays inside the destructor and the file is closed all the same.
TEST_F(MMWaveFileSourceTest, AnOnCloseThatRaisesDoesNotLeaveTheDestructor) {
    Source->GetWave()->SetFileName(MakePcm("r.wav", PcmFormat(1, 8000, 8), Pattern(50)));
    Play();
    ASSERT_TRUE(Source->GetWave()->GetOpened());
    // Replaces the fixture's handler and counts before it throws, so Closes still tells that it
    // ran.
    Source->OnClose = [this](TObject*) {
        ++Closes;
        throw std::runtime_error("close handler failed");
    };
    // An exception that left the destructor would end the whole process, so reaching the next line
    // is part of the proof.
    delete Source;
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(Sink->GetInput(), nullptr);
}

// A DSP worker thread that runs one call.
class TCallThread : public TMMDSPThread {
public:
    TCallThread(TMMDSPComponent* Target, std::function<void()> Call) : TMMDSPThread(Target), FCall(std::move(Call)) {}
    // Waits here and not in the base class: once this destructor is done FCall is destroyed, and a
    // thread still running Execute would use it.
    ~TCallThread() override { WaitFor(); }

protected:
    void Execute() override { FCall(); }

private:
    std::function<void()> FCall;
};

TEST_F(MMWaveFileSourceTest, OpenAndCloseEventsReachTheMainThreadWhenTheChainRunsOnAWorker) {
    Source->GetWave()->SetFileName(MakePcm("t.wav", PcmFormat(1, 8000, 8), Pattern(100)));
    const std::thread::id mainThread = std::this_thread::get_id();
    // A default id stands for no thread, so a handler that did not run fails the comparison with
    // the main thread.
    std::thread::id workerThread, openThread, closeThread;
    Source->OnOpen = [&](TObject*) { openThread = std::this_thread::get_id(); };
    Source->OnClose = [&](TObject*) { closeThread = std::this_thread::get_id(); };
    {
        TCallThread worker(Sink, [&] {
            workerThread = std::this_thread::get_id();
            Sink->NotifyOpen();
            Sink->NotifyClose();
        });
        worker.Start();
        worker.WaitFor();  // serves the worker's calls on this thread
        // An error on the worker does not reach this thread by itself, so it is asked for here.
        EXPECT_EQ(worker.FatalException(), nullptr);
    }
    // Guards the two checks below, which would mean nothing if the call had run on the main
    // thread.
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(openThread, mainThread);
    EXPECT_EQ(closeThread, mainThread);
}

// Generator -> recorder -> sink.
class MMWaveFileRecorderTest : public ::testing::Test {
protected:
    MMWaveFileRecorderTest()
        : Generator(new TTestSource(&Owner)), Recorder(new TMMWaveFile(&Owner)), Sink(new TTestSink(&Owner)) {
        Generator->SetWaveFormat(&Format);
        Recorder->SetInput(Generator);
        Sink->SetInput(Recorder);
        Recorder->OnOpen = [this](TObject*) { ++Opens; };
        Recorder->OnClose = [this](TObject*) { ++Closes; };
        // Set before the name, because the file does not exist until the first open creates it.
        Recorder->GetWave()->SetFileMustExist(false);
        Recorder->GetWave()->SetFileName(Path);
    }

    // Reads through a separate wave object, so the result is what stands in the file and not what
    // the recorder remembers. It also compares the format with the fixture's, so a test that
    // changes the generator's format must change Format too.
    Bytes ReadBack() {
        TMMWave w;
        w.SetFileName(Path);
        EXPECT_NE(w.PWaveFormat(), nullptr);
        // ASSERT macros cannot be used in a function that returns a value, hence the return by
        // hand.
        if (!w.PWaveFormat()) return {};
        EXPECT_EQ(w.PWaveFormat()->nChannels, Format.nChannels);
        EXPECT_EQ(w.PWaveFormat()->nSamplesPerSec, Format.nSamplesPerSec);
        EXPECT_EQ(w.PWaveFormat()->wBitsPerSample, Format.wBitsPerSample);
        w.OpenFile();
        Bytes out, buf(4096);
        // The loop below ends on a negative result. A result of 0 would not end it.
        std::int32_t n;
        while ((n = w.ReadData(buf.data(), 4096)) >= 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
        return out;
    }

    TempDir Dir;
    // Built from Dir, which must therefore be declared before it.
    const std::string Path = Dir.File("rec.wav");
    WAVEFORMATEX Format = PcmFormat(2, 16000, 16);
    TComponent Owner{nullptr};
    TTestSource* Generator;
    TMMWaveFile* Recorder;
    TTestSink* Sink;
    int Opens = 0, Closes = 0;
};

TEST_F(MMWaveFileRecorderTest, ARecordingReadsBackAsAWaveWithTheSameBytes) {
    Generator->Data = Pattern(12000);
    Sink->NotifyOpen();
    EXPECT_TRUE(Recorder->GetFileOpened());
    EXPECT_EQ(Opens, 1);
    // The file is created by the open, before any data has flowed.
    EXPECT_TRUE(std::filesystem::exists(Path));
    Sink->NotifyStart();
    const Bytes passed = Sink->PullAll(1024);
    EXPECT_TRUE(passed == Generator->Data) << "the recorder passes its input on";
    Sink->NotifyStop();
    Sink->NotifyClose();
    EXPECT_EQ(Closes, 1);
    const Bytes back = ReadBack();
    EXPECT_EQ(back.size(), Generator->Data.size());
    EXPECT_TRUE(back == Generator->Data) << "the recorded bytes differ";
}

TEST_F(MMWaveFileRecorderTest, BuffersPushedFromAboveAreRecordedToo) {
    Sink->NotifyOpen();
    Sink->NotifyStart();
    Bytes data = Pattern(3000);
    TMMWaveHdrEx hdr{};
    hdr.lpData = reinterpret_cast<char*>(data.data());
    hdr.dwBufferLength = 3000;
    hdr.dwBytesRecorded = 3000;
    // Calls the recorder directly, so the data comes down from above instead of being pulled by
    // the sink. dwBytesRecorded is what tells how much of the buffer holds data.
    Recorder->BufferReady(&hdr);
    Sink->NotifyStop();
    Sink->NotifyClose();
    EXPECT_TRUE(ReadBack() == data);
}

TEST_F(MMWaveFileRecorderTest, NothingIsRecordedWhileDisabledAndAnEmptyRecordingHoldsOneSilentBlock) {
    Generator->Data = Pattern(800);
    Recorder->SetEnabled(false);
    Sink->NotifyOpen();
    Sink->NotifyStart();
    EXPECT_EQ(Sink->PullAll(256).size(), 800u) << "data still passes";
    Sink->NotifyStop();
    Sink->NotifyClose();
    // One block of 16-bit stereo is 4 bytes, and 16-bit silence is 0.
    EXPECT_EQ(ReadBack(), Bytes(4, 0));
}

TEST_F(MMWaveFileRecorderTest, AFailingWriteEndsTheRecordingQuietly) {
    Generator->Data = Pattern(8000);
    Sink->NotifyOpen();
    Sink->NotifyStart();
    ASSERT_EQ(Sink->Pull(1000).Data.size(), 1000u);
    Recorder->GetWave()->CloseFile();  // the file is gone from under the recorder: writes fail
    // The failed write closes the recording within this pull and fires OnClose, but raises
    // nothing. Reaching the size limit, in contrast, does raise an error.
    TLoad l = Sink->Pull(1000);
    EXPECT_EQ(l.Data.size(), 1000u) << "the buffer still passes";
    EXPECT_FALSE(Recorder->GetFileOpened());
    EXPECT_FALSE(Recorder->GetFileStarted());
    EXPECT_EQ(Closes, 1);
    Sink->PullAll(1000);
    Sink->NotifyStop();
    Sink->NotifyClose();
    // The later stop and close notices find nothing open, so the event does not fire a second
    // time.
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(ReadBack(), Bytes(Generator->Data.begin(), Generator->Data.begin() + 1000)) << "what was written stays";
}

TEST_F(MMWaveFileRecorderTest, ARecordingStopsAtTheSizeLimitAsAValidFileAndSaysSo) {
    // The header takes 46 bytes ('fmt ' of 18), the closing 13 (pad byte and 'fact').
    struct Case {
        // The 46 bytes are 12 for 'RIFF' and 'WAVE', 26 for the 'fmt ' chunk and 8 for the 'data'
        // header. The 13 are one pad byte and a 12-byte 'fact' chunk. A limit of 1062 leaves 1003
        // bytes for data, or 250 blocks of 4. The second leaves 501 one-byte blocks, and the third
        // 3 bytes, less than a block.
        const char* Name;
        WAVEFORMATEX Format;
        std::int64_t Limit;
        std::size_t Kept;
    } cases[] = {
        {"16-bit stereo: whole blocks only", PcmFormat(2, 16000, 16), 46 + 13 + 1003, 1000},
        {"8-bit mono: an odd length keeps room for the pad byte", PcmFormat(1, 8000, 8), 46 + 13 + 501, 501},
        {"no room for a single block", PcmFormat(2, 16000, 16), 46 + 13 + 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // ReadBack compares with this field, so it has to follow the case.
        Format = c.Format;
        Generator->SetWaveFormat(&Format);
        Generator->Data = Pattern(8000);
        Recorder->GetWave()->SetFileMustExist(false);
        Recorder->GetWave()->SetFileName(Path);
        Recorder->GetWave()->SetMaxFileSize(c.Limit);
        // The cases share the fixture, so the count starts again for each.
        Closes = 0;
        Sink->NotifyOpen();
        Sink->NotifyStart();
        std::string error;
        // 20 loads of 256 bytes go well past the limits. In the first case three loads make 768
        // bytes and the fourth goes over, yet 1000 are kept: the blocks of it that still fit are
        // written before the error is raised.
        for (int i = 0; i < 20 && error.empty(); ++i) {
            try {
                Sink->Pull(256);
            } catch (const EMMWaveError& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, "Wave file size limit reached");
        EXPECT_FALSE(Recorder->GetFileOpened()) << "the recording ended";
        EXPECT_EQ(Closes, 1);
        Sink->NotifyStop();
        Sink->NotifyClose();
        EXPECT_EQ(Closes, 1);

        const Bytes file = ReadFile(Path);
        EXPECT_LE(static_cast<std::int64_t>(file.size()), c.Limit);
        ASSERT_GE(file.size(), 12u);
        // The top byte is widened to unsigned first, because shifting it by 24 as an int could run
        // into the sign bit.
        const std::uint32_t riff = file[4] | file[5] << 8 | file[6] << 16 | static_cast<std::uint32_t>(file[7]) << 24;
        EXPECT_EQ(riff + 8u, file.size()) << "the 'RIFF' size is written";
        const Bytes back = ReadBack();
        // An empty recording still gets one silent block, if it fits.
        const Bytes want =
            c.Kept ? Bytes(Generator->Data.begin(), Generator->Data.begin() + static_cast<std::ptrdiff_t>(c.Kept))
                   : Bytes{};
        // In the third case the silent block of 4 bytes does not fit into the 3 that are left, so
        // the file reads back empty.
        EXPECT_TRUE(back == want) << back.size() << " bytes read back, " << c.Kept << " kept";
    }
}

TEST_F(MMWaveFileRecorderTest, TheDefaultLimitIsTheLargestFileWhoseChunksAllHave32BitOffsets) {
    EXPECT_EQ(Recorder->GetWave()->GetMaxFileSize(), 0xFFFFFFFFLL);
    Recorder->GetWave()->SetMaxFileSize(1LL << 40);
    // A larger request is cut to the ceiling without an error.
    EXPECT_EQ(Recorder->GetWave()->GetMaxFileSize(), 0xFFFFFFFFLL) << "never above what 32-bit chunk offsets hold";
}

TEST_F(MMWaveFileRecorderTest, WithoutAFileNameNothingIsCreated) {
    Recorder->GetWave()->SetFileName("");
    Generator->Data = Pattern(100);
    Sink->NotifyOpen();
    EXPECT_FALSE(Recorder->GetFileOpened());
    EXPECT_EQ(Opens, 0);
    Sink->NotifyStart();
    // The recorder still passes its input on, here as 64 and 36 bytes.
    EXPECT_EQ(Sink->PullAll(64).size(), 100u);
    Sink->NotifyClose();
    EXPECT_FALSE(std::filesystem::exists(Path));
}

}  // namespace
