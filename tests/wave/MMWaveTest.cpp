// The wave object: file names, format queries, time formats, positions, the
// play list with cuts, reading, notifications, Assign, writing and memory images.
#include "wave/MMWave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/framework/Forms.h"
#include "platform/framework/Streams.h"
#include "tests/wave/MMWaveTestHarness.h"

using namespace wavetest;

namespace {

// The wave uses this one text for a missing file, a file that shrinks under a read and a memory
// image that does not parse. A named file that exists but is no wave gets kInvalidFile instead.
const std::string kReadError = "Error reading wave file";
const std::string kInvalidFile = "Invalid wave file...";

// Runs Op and returns the EMMWaveError message it raised ("" when none).
template <class F>
std::string WaveErrorOf(F&& Op) {
    // Just EMMWaveError is turned into text. An exception of another class passes through and
    // fails the test, so a wrong class is not mistaken for a wrong message.
    try {
        Op();
    } catch (const EMMWaveError& e) {
        return e.what();
    }
    return "";
}

// Counts the wave's change notifications, through OnChange and an observer.
struct TChangeCounter {
    // Both lambdas hold this and the wave is given the observer's address, so a counter must stay
    // where it was built and outlast the changes it counts. It replaces an OnChange set earlier.
    // Changes made before it is built are not counted, which is why several tests build it after
    // loading a first file.
    explicit TChangeCounter(TMMWave& W) {
        W.OnChange = [this](TObject*) { ++OnChange; };
        Observer.OnNotify = [this, &W](TObject*, TObject* Data) {
            ++Notified;
            EXPECT_EQ(Data, &W) << "observers get the wave as the argument";
        };
        W.AddObserver(&Observer);
    }
    int OnChange = 0;
    int Notified = 0;
    TMMObserver Observer;
};

// Reads everything the wave delivers in Chunk-byte reads.
Bytes ReadAll(TMMWave& W, std::int32_t Chunk) {
    Bytes out;
    Bytes buf(static_cast<std::size_t>(Chunk));
    // The end is a negative result; a read of 0 bytes adds nothing and the loop goes on. The guard
    // ends the test after a million reads should the wave never report its end.
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::int32_t n = W.ReadData(buf.data(), Chunk);
        if (n < 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// Joins byte pairs low byte first, so DC 05 becomes 0x05DC = 1500. An odd byte left at the end is
// dropped.
std::vector<std::uint16_t> Samples16(const Bytes& B) {
    std::vector<std::uint16_t> s;
    for (std::size_t i = 0; i + 1 < B.size(); i += 2) s.push_back(static_cast<std::uint16_t>(B[i] | (B[i + 1] << 8)));
    return s;
}

// To is not included: Range16(1000, 3000) gives the 2000 values 1000 to 2999. That is what a
// Numbered16 wave delivers from sample 1000 on, so a wrong seek shows as a wrong first value.
std::vector<std::uint16_t> Range16(std::uint16_t From, std::uint16_t To) {
    std::vector<std::uint16_t> s;
    for (std::uint32_t i = From; i < To; ++i) s.push_back(static_cast<std::uint16_t>(i));
    return s;
}

// A wave that keeps its file image in memory.
class TMemoryWave : public TMMWave {
public:
    TMemoryWave() { MakeMemoryWave(); }
};

// Google Test builds a new fixture object for each test, so each has its own Dir. Within one test,
// using a name again overwrites the earlier file.
class MMWaveTest : public ::testing::Test {
protected:
    std::string MakePcm(const std::string& Name, const WAVEFORMATEX& F, const Bytes& Data) {
        const std::string path = Dir.File(Name);
        WriteFile(path, PcmWave(F, Data));
        return path;
    }
    TempDir Dir;
};

// ---- construction and queries without a file ------------------------------------------

TEST_F(MMWaveTest, AWaveWithoutAFileAnswersItsDefaults) {
    TMMWave w;
    // A wave with nothing loaded answers -1, while a loaded one that has not moved answers 0, so
    // the two states can be told apart by position alone.
    EXPECT_EQ(w.GetPosition(), -1);
    EXPECT_EQ(w.GetDataSize(), 0);
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(w.PWaveFormat(), nullptr);
    EXPECT_EQ(w.GetBitLength(), 0);
    EXPECT_EQ(w.GetMode(), mMono);
    EXPECT_EQ(w.GetFormatTag(), 0);
    EXPECT_EQ(w.GetFormatString(), "Unknown");
    EXPECT_EQ(w.GetSampleRate(), 11025);
    EXPECT_EQ(w.GetFileSize(), 0);
    EXPECT_EQ(w.GetTimeFormat(), tfSample);
    EXPECT_TRUE(w.GetFileMustExist());
    EXPECT_EQ(w.GetIOBufferSize(), 32768);
    EXPECT_EQ(w.GetPlayLength(), 0);
    // The null buffer is harmless here because the call returns -1 before there is anything to
    // copy.
    EXPECT_EQ(w.ReadData(nullptr, 10), -1);
    EXPECT_EQ(w.WriteData("x", 1), -1);
    w.SetPosition(5);  // nothing to position
    EXPECT_EQ(w.GetPosition(), -1);
    w.OpenFile();  // nothing to open
    EXPECT_FALSE(w.GetOpened());
}

TEST_F(MMWaveTest, PublishesItsPropertiesInOrder) {
    // Whole lists are compared, so both the order and the completeness count: a property newly
    // published must be added here at its place.
    const std::vector<std::string> expected{"TimeFormat", "FileMustExist", "FileName",     "BitLength",
                                            "Mode",       "FormatTag",     "FormatString", "SampleRate",
                                            "FileSize",   "DataSize",      "IOBufferSize"};
    std::vector<std::string> names;
    for (const TPropInfo& p : TMMWave::StaticClass().Props) names.push_back(p.Name);
    EXPECT_EQ(names, expected);
    // Display properties accept a value and keep describing the wave.
    TMMWave w;
    GetPropInfo(w, "SampleRate")->Set(w, TPropValue(std::int64_t{44100}));
    EXPECT_EQ(w.GetSampleRate(), 11025);
}

// ---- SetFileName ----------------------------------------------------------------------------

TEST_F(MMWaveTest, ParsesAPcmFileAndDescribesIt) {
    const WAVEFORMATEX f = PcmFormat(2, 22050, 16);
    const std::string path = MakePcm("a.wav", f, Pattern(400));  // 100 samples
    TMMWave w;
    TChangeCounter changes(w);
    w.SetFileName(path);
    EXPECT_EQ(w.GetFileName(), path);
    EXPECT_EQ(changes.OnChange, 1);
    EXPECT_EQ(changes.Notified, 1);
    ASSERT_NE(w.PWaveFormat(), nullptr);
    EXPECT_EQ(w.GetBitLength(), 16);
    EXPECT_EQ(w.GetMode(), mStereo);
    EXPECT_EQ(w.GetFormatTag(), 1);
    EXPECT_EQ(w.GetFormatString(), "PCM");
    EXPECT_EQ(w.GetSampleRate(), 22050);
    // PcmWave puts 44 bytes of headers before the samples. The 400 data bytes divide by 4 (two
    // channels of 2 bytes) into the 100 samples expected below.
    EXPECT_EQ(w.GetFileSize(), 44 + 400);
    EXPECT_EQ(w.GetDataSize(), 100);
    EXPECT_EQ(w.GetPosition(), 0);
    EXPECT_FALSE(w.IsEmpty());
    EXPECT_FALSE(w.GetOpened());
    EXPECT_EQ(w.GetStartSample(), 0);
    // The end sample is one past the last: samples 0 to 99 give an end of 100.
    EXPECT_EQ(w.GetEndSample(), 100);
    w.SetTimeFormat(tfByte);
    EXPECT_EQ(w.GetDataSize(), 4 * 100) << "16-bit stereo counts 4 bytes per sample";
    w.SetTimeFormat(tfMillisecond);
    // 100 * 1000 / 22050 is 4.54, which rounds to 5; cutting off the fraction would give 4.
    EXPECT_EQ(w.GetDataSize(), 5) << "100 samples at 22050 Hz";
    EXPECT_EQ(changes.OnChange, 1) << "time formats do not notify";
}

TEST_F(MMWaveTest, ARelativeNameIsStoredAsAFullPath) {
    const std::string path = MakePcm("rel.wav", PcmFormat(1, 8000, 8), Pattern(10));
    const std::string rel = std::filesystem::relative(path, std::filesystem::current_path()).string();
    // Guards the test itself: a name that was already absolute would pass the checks below without
    // any conversion having happened.
    ASSERT_NE(rel.front(), '/');
    TMMWave w;
    w.SetFileName(rel);
    ASSERT_FALSE(w.GetFileName().empty());
    EXPECT_EQ(w.GetFileName().front(), '/') << w.GetFileName();
    // The same file can be spelled in more than one way, through links for example, so the files
    // are compared and not the strings.
    EXPECT_TRUE(std::filesystem::equivalent(w.GetFileName(), path)) << w.GetFileName();
}

TEST_F(MMWaveTest, TheSameNameAndSizeAgainDoesNothingAChangedSizeReloads) {
    const WAVEFORMATEX f = PcmFormat(1, 8000, 8);
    const std::string path = MakePcm("same.wav", f, Pattern(100));
    TMMWave w;
    TChangeCounter changes(w);
    w.SetFileName(path);
    ASSERT_EQ(changes.Notified, 1);
    w.SetFileName(path);
    EXPECT_EQ(changes.Notified, 1) << "same name, same size: nothing happens";
    EXPECT_EQ(w.GetDataSize(), 100);

    // The file grows from 144 to 344 bytes under the same name, so the name alone cannot tell the
    // wave to load again.
    WriteFile(path, PcmWave(f, Pattern(300)));
    w.SetFileName(path);
    EXPECT_EQ(changes.Notified, 2) << "a changed size reloads the file";
    EXPECT_EQ(changes.OnChange, 2);
    EXPECT_EQ(w.GetDataSize(), 300);
}

TEST_F(MMWaveTest, AMissingFileIsRefusedWhileItMustExist) {
    const std::string good = MakePcm("good.wav", PcmFormat(1, 8000, 8), Pattern(50));
    TMMWave w;
    w.SetFileName(good);
    TChangeCounter changes(w);
    EXPECT_EQ(WaveErrorOf([&] { w.SetFileName(Dir.File("missing.wav")); }), kReadError);
    EXPECT_EQ(w.GetFileName(), good) << "a failed SetFileName leaves the wave as it was";
    EXPECT_EQ(w.GetDataSize(), 50);
    EXPECT_EQ(changes.Notified, 0);
}

TEST_F(MMWaveTest, AMissingFileIsAcceptedWhenItNeedNotExist) {
    TMMWave w;
    w.SetFileMustExist(false);
    TChangeCounter changes(w);
    const std::string name = Dir.File("later.wav");
    w.SetFileName(name);
    EXPECT_EQ(w.GetFileName(), name);
    // The name is kept although nothing was parsed, so the wave has a file name and still answers
    // as an empty one. Taking the name counts as a change and notifies once.
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(w.GetPosition(), -1);
    EXPECT_EQ(changes.Notified, 1);
    EXPECT_EQ(changes.OnChange, 1);
}

TEST_F(MMWaveTest, AFileThatIsNoWaveIsInvalid) {
    TMMWave w;
    struct Case {
        const char* Name;
        Bytes Content;
    };
    Bytes avi = PcmWave(PcmFormat(1, 8000, 8), Pattern(8));
    // Bytes 8 to 11 hold the form type of a RIFF file. The rest of the image stays a valid wave,
    // so the refusal can come from this type alone.
    std::memcpy(avi.data() + 8, "AVI ", 4);
    // The cases fail at different points. The text has 12 bytes, as many as a RIFF header, but the
    // wrong tag; the second has the right tag but the wrong form type; the last has no header at
    // all.
    const std::vector<Case> cases{
        {"text.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"avi.wav", avi},
        {"empty.wav", Bytes{}},
    };
    for (const Case& c : cases) {
        const std::string path = Dir.File(c.Name);
        WriteFile(path, c.Content);
        EXPECT_EQ(WaveErrorOf([&] { w.SetFileName(path); }), kInvalidFile) << c.Name;
        EXPECT_TRUE(w.GetFileName().empty()) << c.Name;
    }
}

TEST_F(MMWaveTest, AnEmptyNameFreesTheWave) {
    TMMWave w;
    w.SetFileName(MakePcm("f.wav", PcmFormat(1, 8000, 8), Pattern(10)));
    // Built after the load, so the single notification expected below belongs to the empty name.
    TChangeCounter changes(w);
    w.SetFileName("");
    EXPECT_TRUE(w.GetFileName().empty());
    EXPECT_EQ(w.PWaveFormat(), nullptr);
    EXPECT_EQ(changes.Notified, 1);
    w.FreeWave();
    EXPECT_EQ(changes.Notified, 1) << "freeing an empty wave notifies nobody";
}

// ---- time formats and buffer size -----------------------------------------------------------------

TEST_F(MMWaveTest, TimeFormatConversionsFollowTheWaveFormat) {
    TMMWave w;
    w.SetFileName(MakePcm("tf.wav", PcmFormat(2, 44100, 16), Pattern(4 * 44100)));
    struct Case {
        TMMTimeFormats Format;
        std::int32_t Samples, Units;
    };
    // Each row is converted both ways, so it holds pairs that divide evenly: 441 samples are 441 *
    // 4 = 1764 bytes and 441 / 44100 s = 10 ms. Values that need rounding would not come back the
    // same and are checked apart, after the loop.
    const Case cases[] = {
        {tfSample, 441, 441},         {tfByte, 441, 1764}, {tfMillisecond, 441, 10},
        {tfMillisecond, 44100, 1000}, {tfByte, 0, 0},
    };
    for (const Case& c : cases) {
        w.SetTimeFormat(c.Format);
        EXPECT_EQ(w.SamplesToTimeFormat(c.Samples), c.Units)
            << "format " << c.Format << ", " << c.Samples << " samples";
        EXPECT_EQ(w.TimeFormatToSamples(c.Units), c.Samples) << "format " << c.Format << ", " << c.Units << " units";
    }
    w.SetTimeFormat(tfByte);
    EXPECT_EQ(w.SamplesToTimeFormat(1), 4);
    // 5 bytes are 1.25 samples of 4 bytes.
    EXPECT_EQ(w.TimeFormatToSamples(5), 1) << "bytes to samples rounds to nearest";
}

TEST_F(MMWaveTest, AWaveShorterThanHalfAMillisecondIsEmptyInMilliseconds) {
    TMMWave w;
    w.SetFileName(MakePcm("short.wav", PcmFormat(1, 8000, 16), Pattern(6)));  // 3 samples: 0.375 ms
    EXPECT_FALSE(w.IsEmpty());
    w.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(w.GetDataSize(), 0);
    // IsEmpty follows the current time format, as GetDataSize does: the same three samples were
    // not empty in tfSample. Code that asks whether there are samples at all must not ask in
    // milliseconds.
    EXPECT_TRUE(w.IsEmpty());
}

TEST_F(MMWaveTest, TheIOBufferIsNeverSmallerThan8192) {
    TMMWave w;
    w.SetIOBufferSize(100);
    EXPECT_EQ(w.GetIOBufferSize(), 8192);
    w.SetIOBufferSize(65536);
    EXPECT_EQ(w.GetIOBufferSize(), 65536);
    w.SetFileName(MakePcm("buf.wav", PcmFormat(1, 8000, 8), Pattern(100)));
    w.OpenFile();
    // The lower limit holds for negative sizes too. The full read that follows shows that changing
    // the buffer of an open file neither loses nor repeats data.
    w.SetIOBufferSize(-5);  // applied to the open file
    EXPECT_EQ(w.GetIOBufferSize(), 8192);
    EXPECT_EQ(ReadAll(w, 64), Pattern(100));
}

// ---- positions and reading --------------------------------------------------------------------------

TEST_F(MMWaveTest, SetFileNameFromTakesAnUnchangedFileFromTheWaveThatParsedIt) {
    const WAVEFORMATEX f = PcmFormat(1, 8000, 8);
    const Bytes data = Pattern(300);
    const std::string path = Dir.File("named.wav");
    Bytes image = PcmWave(f, data);
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The 24 bytes are the tag and size of the list (8) and its 16 bytes of content: INFO, then
    // INAM, its size 4 and the text with its closing zero.
    const std::string info("LIST\x10\0\0\0INFOINAM\x04\0\0\0Hum\0", 24);
    image.insert(image.end(), info.begin(), info.end());
    // Patching the low byte of the RIFF size is enough for these lengths. The size was 44 + 300 -
    // 8 = 336 (0x150) and becomes 360 (0x168), so the second byte stays 1. Other data lengths may
    // need more bytes patched.
    image[4] = static_cast<std::uint8_t>(image.size() - 8);
    WriteFile(path, image);

    auto parsed = std::make_unique<TMMWave>();
    parsed->SetFileName(path);
    TMMWave w;
    TChangeCounter changes(w);
    w.SetFileNameFrom(*parsed);
    EXPECT_EQ(changes.Notified, 1);
    ASSERT_NE(w.GetIOBlock(), nullptr);
    EXPECT_NE(w.GetIOBlock(), parsed->GetIOBlock()) << "a copy of the block";
    EXPECT_EQ(w.GetIOBlock()->InfoList->DataSize, parsed->GetIOBlock()->InfoList->DataSize);
    // The info data must be copied as well as the block; a shared pointer would be left dangling
    // by the reset below.
    EXPECT_NE(w.GetIOBlock()->InfoList->Data, parsed->GetIOBlock()->InfoList->Data);
    EXPECT_EQ(w.GetFileName(), parsed->GetFileName());
    EXPECT_EQ(w.GetDataSize(), 300);
    // The source goes before the first read, so anything the copy still borrowed from it would
    // show up in the read.
    parsed.reset();
    w.OpenFile();
    EXPECT_EQ(ReadAll(w, 64), data) << "the copy outlives the wave it came from";
    w.CloseFile();

    // A file that changed since it was parsed is parsed again.
    TMMWave stale;
    stale.SetFileName(path);
    WriteFile(path, PcmWave(f, Pattern(500)));
    TMMWave fresh;
    // The file had 368 bytes when stale parsed it and has 544 now. Taking over the old block would
    // answer 300 samples here.
    fresh.SetFileNameFrom(stale);
    EXPECT_EQ(fresh.GetDataSize(), 500);
}

TEST_F(MMWaveTest, ReadsTheWholeDataInPlayListOrder) {
    // 1002 is no multiple of the 100 bytes read at a time, so the last read is a short one of 2
    // bytes and must still be delivered.
    const Bytes data = Pattern(1002);
    TMMWave w;
    w.SetFileName(MakePcm("whole.wav", PcmFormat(1, 8000, 8), data));
    w.OpenFile();
    EXPECT_TRUE(w.GetOpened());
    EXPECT_EQ(w.BytesLeft(), 1002);
    EXPECT_EQ(ReadAll(w, 100), data);
    EXPECT_EQ(w.BytesLeft(), 0);
    EXPECT_EQ(w.GetPosition(), 1002);
    EXPECT_EQ(w.ReadData(nullptr, 1), -1) << "reading past the end is not an error";
    w.CloseFile();
    EXPECT_FALSE(w.GetOpened());
    EXPECT_EQ(w.GetPosition(), 0) << "closing resets the position";
    // BytesLeft counts for an open wave; after closing it is 0 although the position is back at
    // the start of the data.
    EXPECT_EQ(w.BytesLeft(), 0);
}

TEST_F(MMWaveTest, APositionSetWhileClosedIsSoughtByOpenFile) {
    TMMWave w;
    w.SetFileName(MakePcm("pos.wav", PcmFormat(1, 8000, 16), Numbered16(3000)));
    w.SetTimeFormat(tfByte);
    w.SetPosition(2000);  // sample 1000
    EXPECT_EQ(w.GetPosition(), 2000);
    EXPECT_EQ(w.BytesLeft(), 0) << "not opened: only stored";
    w.OpenFile();
    // The 3000 samples are 6000 bytes, and the stored position skips the first 2000. Without the
    // seek in OpenFile, all 6000 would be left.
    EXPECT_EQ(w.BytesLeft(), 4000);
    EXPECT_EQ(Samples16(ReadAll(w, 512)), Range16(1000, 3000));
}

TEST_F(MMWaveTest, SeekingPastTheEndLeavesNothingToRead) {
    TMMWave w;
    w.SetFileName(MakePcm("end.wav", PcmFormat(1, 8000, 8), Pattern(100)));
    w.OpenFile();
    w.SetPosition(500);
    EXPECT_EQ(w.BytesLeft(), 0);
    // The position is clamped and not stored as asked, so 500 reads back as 100.
    EXPECT_EQ(w.GetPositionSamples(), 100) << "the position is where the wave stands: the end of its data";
    char b[4];
    EXPECT_EQ(w.ReadData(b, 4), -1);
    w.SetPosition(-20);
    EXPECT_EQ(w.BytesLeft(), 100) << "a negative position reads from the start";
    EXPECT_EQ(ReadAll(w, 30), Pattern(100));
}

TEST_F(MMWaveTest, AFileThatShrinksWhileOpenEndsWithAReadError) {
    // 200 data bytes read 64 at a time; the file loses its end after parsing.
    struct Case {
        const char* Name;
        std::uintmax_t DataLeft;
        std::size_t Delivered;  // whole reads before the one that fails
    } cases[] = {
        {"cut inside a read", 150, 128},
        {"cut where a read starts", 128, 128},
        {"cut to nothing", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = MakePcm("trunc.wav", PcmFormat(1, 8000, 8), Pattern(200));
        TMMWave w;
        w.SetFileName(path);
        // The headers stay whole and the wave still believes in the 200 bytes it parsed, so
        // opening succeeds and the shortage shows in ReadData. With 150 bytes left, two reads give
        // 128; the third wants the bytes up to 192, finds 22 and fails, and those 22 are not
        // delivered.
        std::filesystem::resize_file(path, 44 + c.DataLeft);
        w.OpenFile();
        Bytes buf(64);
        Bytes got;
        std::string error;
        // Four reads would cover the 200 bytes, so ten are plenty; the limit ends the loop if no
        // error comes.
        for (int i = 0; i < 10 && error.empty(); ++i) {
            error = WaveErrorOf([&] {
                const std::int32_t n = w.ReadData(buf.data(), 64);
                // A failed ASSERT leaves the lambda and not the test, so the loop goes on until an
                // error comes or its limit is reached.
                ASSERT_GT(n, 0) << "the data must not end quietly";
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            });
        }
        EXPECT_EQ(error, "Error reading wave file");
        const Bytes data = Pattern(200);
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.Delivered)));
        // The error also clears what is left, so a caller that loops on BytesLeft comes to an end.
        EXPECT_EQ(w.BytesLeft(), 0);
        EXPECT_EQ(w.ReadData(buf.data(), 64), -1) << "after the error nothing remains";
        w.CloseFile();
    }
}

TEST_F(MMWaveTest, OpeningAFileThatVanishedFails) {
    const std::string path = MakePcm("gone.wav", PcmFormat(1, 8000, 8), Pattern(20));
    TMMWave w;
    w.SetFileName(path);
    std::filesystem::remove(path);
    // OpenFile looks the file up again by its name; what SetFileName parsed does not stand in for
    // it. The failed wave stays closed, and closing it once more is allowed.
    EXPECT_EQ(WaveErrorOf([&] { w.OpenFile(); }), "Unable to open wave file");
    EXPECT_FALSE(w.GetOpened());
    w.CloseFile();
}

TEST_F(MMWaveTest, ASeekThatFailsTwiceRaises) {
    const std::string path = MakePcm("seek.wav", PcmFormat(1, 8000, 8), Pattern(100000));
    TMMWave w;
    // The buffer is far smaller than the 100000 data bytes, so after the read to the end the start
    // is no longer in memory and the seek back has to go to the file.
    w.SetIOBufferSize(8192);
    w.SetFileName(path);
    w.OpenFile();
    ASSERT_EQ(ReadAll(w, 4096).size(), 100000u);
    std::filesystem::resize_file(path, 20);  // the data chunk's header is gone
    EXPECT_EQ(WaveErrorOf([&] { w.SetPosition(0); }), "Error seeking file position");
    w.CloseFile();
}

TEST_F(MMWaveTest, AZeroCountReadDeliversNothing) {
    TMMWave w;
    w.SetFileName(MakePcm("zero.wav", PcmFormat(1, 8000, 8), Pattern(20)));
    w.OpenFile();
    char b = 'x';
    // 0 means nothing was asked for and -1 means nothing is left; a caller must not take the 0 for
    // the end of the data.
    EXPECT_EQ(w.ReadData(&b, 0), 0);
    EXPECT_EQ(b, 'x');
    EXPECT_EQ(w.BytesLeft(), 20);
}

// ---- cut list and play list ---------------------------------------------------------------------------

TEST_F(MMWaveTest, ACutIsLeftOutOfThePlayList) {
    TMMWave w;
    w.SetFileName(MakePcm("cut.wav", PcmFormat(1, 8000, 16), Numbered16(3000)));
    TMMCutList cuts;
    // Start and length are given in samples, 1000 to 1499. The byte fields stay 0 in the cut; the
    // wave works out StartBytes and LengthBytes for its own play list.
    cuts.AddCut(TCutEntry{1000, 0, 500, 0, 0});
    w.SetCutList(&cuts);
    const TMMCutList& play = w.GetPlayList();
    ASSERT_EQ(play.GetCount(), 2);
    EXPECT_EQ(play.Get(0).Start, 0);
    EXPECT_EQ(play.Get(0).Length, 1000);
    EXPECT_EQ(play.Get(0).StartBytes, 0);
    EXPECT_EQ(play.Get(0).LengthBytes, 2000);
    EXPECT_EQ(play.Get(1).Start, 1500);
    EXPECT_EQ(play.Get(1).Length, 1500);
    // StartBytes counts from the start of the file's data and not along the play list: sample 1500
    // * 2 bytes = 3000, although just 2000 bytes are played before it.
    EXPECT_EQ(play.Get(1).StartBytes, 3000);
    EXPECT_EQ(play.Get(1).LengthBytes, 3000);
    EXPECT_EQ(w.GetPlayLength(), 2500);
    EXPECT_EQ(w.GetPlayBytes(), 5000);
    EXPECT_EQ(w.GetDataSize(), 3000) << "the data size ignores cuts";

    w.OpenFile();
    std::vector<std::uint16_t> expected = Range16(0, 1000);
    const auto tail = Range16(1500, 3000);
    expected.insert(expected.end(), tail.begin(), tail.end());
    // 777 divides neither into 2-byte samples nor into the 2000 bytes of the first run, so samples
    // must stay whole across reads and across the jump over the cut.
    EXPECT_EQ(Samples16(ReadAll(w, 777)), expected);

    // Positions count along the play list: 1200 lies 200 samples into the second run.
    w.SetPosition(1200);
    EXPECT_EQ(w.GetPlayIndex(), 1);
    EXPECT_EQ(w.BytesLeft(), 2600);
    EXPECT_EQ(Samples16(ReadAll(w, 1000)), Range16(1700, 3000));
    w.SetPosition(1000);  // the boundary: the first run is done
    EXPECT_EQ(Samples16(ReadAll(w, 1000)), Range16(1500, 3000));
}

TEST_F(MMWaveTest, PlayListsForCutsAtTheEdges) {
    TMMWave w;
    w.SetFileName(MakePcm("edges.wav", PcmFormat(1, 8000, 8), Pattern(3000)));
    struct Run {
        std::int64_t Start, Length;
        bool operator==(const Run&) const = default;
    };
    struct Case {
        const char* Name;
        std::vector<Run> Cuts;
        std::vector<Run> Play;
    };
    // Cuts reaching past the data are clipped to its 3000 samples. A cut of everything leaves one
    // run of length 0 at the end, not an empty list. In the 2^63 cases start plus length does not
    // fit 64 bits: 10 + (2^63 - 6) is 2^63 + 4. A wrapped, negative end would bring samples back
    // that were cut.
    const std::vector<Case> cases{
        {"cut at the start", {{0, 100}}, {{100, 2900}}},
        {"cut at the end", {{2900, 100}}, {{0, 2900}}},
        {"cut past the end", {{2900, 500}}, {{0, 2900}}},
        {"two cuts", {{100, 100}, {1000, 1000}}, {{0, 100}, {200, 800}, {2000, 1000}}},
        {"cut covering everything", {{0, 3000}}, {{3000, 0}}},
        {"cut beyond the data", {{5000, 10}}, {{0, 3000}}},
        {"huge cut", {{10, 0x7FFFFFFF}}, {{0, 10}}},
        {"a cut whose end passes 2^63", {{10, INT64_MAX - 5}}, {{0, 10}}},
        {"a second cut whose end passes 2^63", {{0, 5}, {100, INT64_MAX}}, {{5, 95}}},
    };
    for (const Case& c : cases) {
        TMMCutList cuts;
        for (const Run& r : c.Cuts) cuts.Add(TCutEntry{r.Start, 0, r.Length, 0, 0});
        w.SetCutList(&cuts);
        std::vector<Run> play;
        for (std::int32_t i = 0; i < w.GetPlayList().GetCount(); ++i)
            play.push_back({w.GetPlayList().Get(i).Start, w.GetPlayList().Get(i).Length});
        // Checked apart from the contents because the comparison below prints no values when it
        // fails.
        EXPECT_EQ(play.size(), c.Play.size()) << c.Name;
        EXPECT_TRUE(play == c.Play) << c.Name;
        // The wave keeps the address of the list and not a copy, so it must let go before cuts is
        // destroyed at the end of this pass.
        w.SetCutList(nullptr);
    }
}

TEST_F(MMWaveTest, ACutListCoveringEverythingReadsNothing) {
    TMMWave w;
    w.SetFileName(MakePcm("all.wav", PcmFormat(1, 8000, 8), Pattern(300)));
    TMMCutList cuts;
    cuts.AddCut(TCutEntry{0, 0, 300, 0, 0});
    w.SetCutList(&cuts);
    ASSERT_EQ(w.GetPlayList().GetCount(), 1);
    EXPECT_EQ(w.GetPlayList().Get(0).Length, 0);
    EXPECT_EQ(w.GetPlayLength(), 0);
    w.OpenFile();
    char b[8];
    EXPECT_EQ(w.ReadData(b, 8), -1);
    // IsEmpty looks at the data and not at the play list; GetPlayLength is what tells that nothing
    // will play.
    EXPECT_FALSE(w.IsEmpty()) << "the data is still there";
}

// ---- notifications and Assign -----------------------------------------------------------------------------

TEST_F(MMWaveTest, AssignCopiesFileSettingsAndCutListWithOneNotification) {
    const std::string path = MakePcm("src.wav", PcmFormat(1, 8000, 16), Numbered16(3000));
    TMMWave src;
    src.SetFileName(path);
    src.SetTimeFormat(tfByte);
    src.SetIOBufferSize(16384);
    // The time format was set before, so 100 means bytes, which is sample 50. Set in the other
    // order it would be sample 100 and read back as 200.
    src.SetPosition(100);
    TMMCutList cuts;
    cuts.AddCut(TCutEntry{1000, 0, 500, 0, 0});
    src.SetCutList(&cuts);

    TMMWave dst;
    // The target starts with a file of its own, so Assign has to drop one wave and take on another
    // and still notify just once.
    dst.SetFileName(MakePcm("old.wav", PcmFormat(1, 8000, 8), Pattern(10)));
    TChangeCounter changes(dst);
    dst.Assign(&src);
    EXPECT_EQ(changes.Notified, 1);
    EXPECT_EQ(changes.OnChange, 1);
    EXPECT_EQ(dst.GetFileName(), path);
    EXPECT_EQ(dst.GetTimeFormat(), tfByte);
    EXPECT_EQ(dst.GetIOBufferSize(), 16384);
    EXPECT_EQ(dst.GetPosition(), 100);
    EXPECT_EQ(dst.GetCutList(), &cuts) << "the cut list is shared";
    EXPECT_EQ(dst.GetPlayLength(), 2500);

    dst.Assign(&dst);
    EXPECT_EQ(dst.GetFileName(), path) << "assigning a wave to itself keeps it";

    dst.Assign(nullptr);
    EXPECT_TRUE(dst.GetFileName().empty());
    EXPECT_EQ(dst.GetCutList(), nullptr);
    // The count went from 1 to 2 over two calls: assigning the wave to itself notified nobody,
    // assigning null notified once.
    EXPECT_EQ(changes.Notified, 2);

    TMMCutList notAWave;
    EXPECT_THROW(dst.Assign(&notAWave), EConvertError);
}

TEST_F(MMWaveTest, AssignOfAFormatOnlyWaveMakesAnEmptyWaveOfThatFormat) {
    TMMWave src;
    const WAVEFORMATEX f = PcmFormat(2, 11025, 8);
    // A format without a file: src has no name to hand on, so Assign must carry the format itself.
    src.SetFormat(&f);
    ASSERT_NE(src.PWaveFormat(), nullptr);
    TMMWave dst;
    TChangeCounter changes(dst);
    dst.Assign(&src);
    ASSERT_NE(dst.PWaveFormat(), nullptr);
    EXPECT_EQ(dst.PWaveFormat()->nSamplesPerSec, 11025u);
    EXPECT_EQ(dst.GetMode(), mStereo);
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_EQ(changes.Notified, 1);
}

TEST_F(MMWaveTest, AFailedAssignRaisesAndLeavesTheTargetCleared) {
    const std::string path = MakePcm("vanish.wav", PcmFormat(1, 8000, 8), Pattern(10));
    TMMWave src;
    src.SetFileName(path);
    // src stays loaded, but Assign makes dst load the named file itself, so the missing file is
    // noticed there.
    std::filesystem::remove(path);
    TMMWave dst;
    dst.SetFileName(MakePcm("mine.wav", PcmFormat(1, 8000, 8), Pattern(10)));
    TChangeCounter changes(dst);
    EXPECT_EQ(WaveErrorOf([&] { dst.Assign(&src); }), kReadError);
    EXPECT_EQ(changes.Notified, 0) << "clearing the target does not notify; nothing else changed";
    // Here Assign differs from SetFileName: a failed SetFileName keeps the old wave, a failed
    // Assign has already dropped it.
    EXPECT_TRUE(dst.GetFileName().empty());
}

// ---- writing ------------------------------------------------------------------------------------------------

TEST_F(MMWaveTest, AWrittenFileReadsBackWithTheSameBytes) {
    const WAVEFORMATEX f = PcmFormat(2, 8000, 16);
    const std::string path = Dir.File("out.wav");
    WriteFile(path, Bytes{'o', 'l', 'd'});  // replaced
    TMMWave w;
    TChangeCounter changes(w);
    w.CreateWaveFile(path, &f);
    EXPECT_EQ(changes.Notified, 1);
    EXPECT_EQ(w.GetFileName(), path);
    const Bytes data = Pattern(4000);
    EXPECT_EQ(w.WriteData(data.data(), 1500), 1500);
    EXPECT_EQ(w.WriteData(data.data() + 1500, 2500), 2500);
    // The size is current while the file is still being written: 1500 + 2500 bytes at 4 bytes per
    // sample make 1000.
    EXPECT_EQ(w.GetDataSize(), 1000);
    w.CloseFile();

    // A second wave reads the file from disk, so the check does not depend on what the writing
    // wave remembers.
    TMMWave r;
    r.SetFileName(path);
    ASSERT_NE(r.PWaveFormat(), nullptr);
    EXPECT_EQ(r.PWaveFormat()->nChannels, 2);
    EXPECT_EQ(r.PWaveFormat()->wBitsPerSample, 16);
    EXPECT_EQ(r.GetDataSize(), 1000);
    r.OpenFile();
    EXPECT_EQ(ReadAll(r, 333), data);

    // The recording wave itself is a loaded wave afterwards.
    EXPECT_EQ(w.GetPlayLength(), 1000);
    w.OpenFile();
    EXPECT_EQ(ReadAll(w, 4096), data);
}

TEST_F(MMWaveTest, OpeningAWaveStillBeingWrittenFinishesItFirst) {
    // Opening for reading, or seeking first, must not lose the open 'data'
    // chunk: the file ends as a valid wave holding every byte written.
    struct Case {
        const char* Name;
        bool SeekFirst;
    } cases[] = {{"opened while writing", false}, {"sought, then opened while writing", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const WAVEFORMATEX f = PcmFormat(1, 8000, 16);
        const std::string path = Dir.File("busy.wav");
        TMMWave w;
        w.CreateWaveFile(path, &f);
        const Bytes data = Pattern(3000);
        ASSERT_EQ(w.WriteData(data.data(), 3000), 3000);
        if (c.SeekFirst) w.SetPosition(100);
        w.OpenFile();
        EXPECT_TRUE(w.GetOpened());
        EXPECT_EQ(w.GetDataSize(), 1500);
        // Undoes the seek of the second case, so that both cases read all 3000 bytes.
        w.SetPosition(0);
        EXPECT_EQ(ReadAll(w, 1000), data);
        w.CloseFile();

        TMMWave r;
        r.SetFileName(path);
        EXPECT_EQ(r.GetDataSize(), 1500);
        r.OpenFile();
        EXPECT_EQ(ReadAll(r, 512), data);
        const Bytes file = ReadFile(path);
        // The 46 bytes before the samples are the RIFF header (12), the format chunk with its head
        // (8 + 18) and the head of 'data' (8), whose size field therefore lies at 42. The 12 bytes
        // behind the samples are the 'fact' tag, its size and the count.
        ASSERT_EQ(file.size(), 46u + 3000 + 12);
        // Sizes are stored low byte first: B8 0B is 0x0BB8 = 3000 bytes, and DC 05 below is 0x05DC
        // = 1500 samples of 2 bytes.
        EXPECT_EQ(Bytes(file.begin() + 42, file.begin() + 46), (Bytes{0xB8, 0x0B, 0, 0})) << "the 'data' size";
        EXPECT_EQ(Bytes(file.end() - 12, file.end() - 8), (Bytes{'f', 'a', 'c', 't'}));
        EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0xDC, 0x05, 0, 0})) << "the 'fact' sample count";
    }
}

TEST_F(MMWaveTest, CreatingInAMissingFolderFails) {
    const WAVEFORMATEX f = PcmFormat(1, 8000, 8);
    TMMWave w;
    EXPECT_EQ(WaveErrorOf([&] { w.CreateWaveFile(Dir.File("no/such/dir/x.wav"), &f); }), "Unable to create wave file");
    // A failed create must not leave the format behind, or the wave would look like one set up by
    // SetFormat.
    EXPECT_EQ(w.PWaveFormat(), nullptr);
    EXPECT_EQ(WaveErrorOf([&] { w.CreateWaveFile("", &f); }), "") << "no name: nothing happens";
    EXPECT_EQ(WaveErrorOf([&] { w.CreateWaveFile(Dir.File("y.wav"), nullptr); }), "") << "no format: nothing happens";
    EXPECT_FALSE(std::filesystem::exists(Dir.File("y.wav")));
}

TEST_F(MMWaveTest, SetFormatMakesAnEmptyWaveWithoutAFile) {
    const WAVEFORMATEX f = PcmFormat(1, 16000, 16);
    TMMWave w;
    TChangeCounter changes(w);
    w.SetFormat(&f);
    EXPECT_EQ(changes.Notified, 1);
    ASSERT_NE(w.PWaveFormat(), nullptr);
    EXPECT_EQ(w.GetSampleRate(), 16000);
    EXPECT_TRUE(w.GetFileName().empty());
    EXPECT_TRUE(w.IsEmpty());
    w.SetFormat(nullptr);
    EXPECT_EQ(changes.Notified, 1);
}

// ---- memory waves -------------------------------------------------------------------------------------------

TEST_F(MMWaveTest, AMemoryWaveLoadsReadsAndSavesItsImage) {
    const Bytes image = PcmWave(PcmFormat(1, 8000, 8), Pattern(776));
    TMemoryStream in;
    in.WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
    in.SetPosition(100);  // loading takes the whole stream from its start

    TMemoryWave w;
    EXPECT_TRUE(w.IsMemoryWave());
    TChangeCounter changes(w);
    w.LoadFromStream(&in);
    EXPECT_EQ(changes.Notified, 1);
    EXPECT_EQ(w.GetDataSize(), 776);
    EXPECT_TRUE(w.GetFileName().empty());
    w.OpenFile();
    EXPECT_EQ(ReadAll(w, 100), Pattern(776));
    w.CloseFile();

    TMemoryStream out;
    w.SaveToStream(&out);
    ASSERT_EQ(out.Size(), static_cast<std::int64_t>(image.size()));
    // The image comes back byte for byte, headers included, and is not rebuilt from the parsed
    // format and samples.
    EXPECT_EQ(Bytes(out.Memory(), out.Memory() + out.Size()), image);

    // Memory waves cannot be written, and keep FileMustExist.
    const WAVEFORMATEX f = PcmFormat(1, 8000, 8);
    EXPECT_EQ(WaveErrorOf([&] { w.WriteData("x", 1); }), "Can't write to MemoryWave");
    EXPECT_EQ(WaveErrorOf([&] { w.CreateWaveFile(Dir.File("m.wav"), &f); }), "Can't write to MemoryWave");
    PWaveIOBlock block = nullptr;
    ASSERT_EQ(WaveIOCreateBlock(block, &f), 0);
    // The wave takes the block over even when it refuses it, so the test must not free it again.
    EXPECT_EQ(WaveErrorOf([&] { w.AttachIOBlock(block); }), "Can't write to MemoryWave");  // the block is freed
    w.SetFileMustExist(false);
    EXPECT_TRUE(w.GetFileMustExist());
}

TEST_F(MMWaveTest, AMemoryWaveRefusesAnImageThatIsNoWave) {
    TMemoryWave w;
    TMemoryStream junk;
    junk.WriteBuffer("not a wave at all", 17);
    // A bad image from a stream is a read error, while a bad named file is an invalid file, also
    // for a memory wave, as the next test shows.
    EXPECT_EQ(WaveErrorOf([&] { w.LoadFromStream(&junk); }), kReadError);
    TMemoryStream empty;
    EXPECT_EQ(WaveErrorOf([&] { w.LoadFromStream(&empty); }), kReadError);
    EXPECT_TRUE(w.IsEmpty());
}

TEST_F(MMWaveTest, AMemoryWaveLoadsANamedFileButKeepsNoName) {
    const std::string path = MakePcm("mem.wav", PcmFormat(1, 8000, 8), Pattern(64));
    TMemoryWave w;
    w.SetFileName(path);
    EXPECT_TRUE(w.GetFileName().empty());
    EXPECT_EQ(w.GetDataSize(), 64);
    const std::string bad = Dir.File("bad.wav");
    WriteFile(bad, Bytes(64, 'z'));
    EXPECT_EQ(WaveErrorOf([&] { w.SetFileName(bad); }), kInvalidFile);
    EXPECT_EQ(w.GetDataSize(), 64) << "a failed load keeps the image";
}

TEST_F(MMWaveTest, AFileWaveIgnoresMemoryImages) {
    const Bytes image = PcmWave(PcmFormat(1, 8000, 8), Pattern(10));
    TMemoryStream in;
    in.WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
    TMMWave w;
    w.LoadFromStream(&in);
    // The load is skipped without an error, so a caller cannot learn from an exception that a file
    // wave took nothing.
    EXPECT_TRUE(w.IsEmpty());
    TMemoryStream out;
    w.SaveToStream(&out);
    EXPECT_EQ(out.Size(), 0);
}

// Records what DefineProperties declares.
class TRecordingFiler : public TFiler {
public:
    void DefineBinaryProperty(const std::string& Name, std::function<void(TStream&)> Read,
                              std::function<void(TStream&)> Write, bool AHasData) override {
        Names.push_back(Name);
        ReadData = std::move(Read);
        WriteData = std::move(Write);
        HasData = AHasData;
    }
    std::vector<std::string> Names;
    std::function<void(TStream&)> ReadData, WriteData;
    bool HasData = false;
};

TEST_F(MMWaveTest, TheDataPropertyCarriesTheMemoryImage) {
    const Bytes image = PcmWave(PcmFormat(1, 8000, 8), Pattern(98));
    TMemoryWave w;
    TRecordingFiler before;
    w.DefineProperties(before);
    ASSERT_EQ(before.Names, std::vector<std::string>{"Data"});
    EXPECT_FALSE(before.HasData) << "an empty memory wave stores nothing";

    TMemoryStream in;
    in.WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
    before.ReadData(in);
    EXPECT_EQ(w.GetDataSize(), 98);

    // HasData is fixed when DefineProperties runs, so the first filer still says false after the
    // load and a new one is needed.
    TRecordingFiler after;
    w.DefineProperties(after);
    EXPECT_TRUE(after.HasData);
    TMemoryStream out;
    after.WriteData(out);
    EXPECT_EQ(Bytes(out.Memory(), out.Memory() + out.Size()), image);

    TMMWave fileWave;
    TRecordingFiler none;
    fileWave.DefineProperties(none);
    // HasData starts as false, so this holds whether a file wave declares the property without
    // data or does not declare it.
    EXPECT_FALSE(none.HasData);
}

TEST_F(MMWaveTest, LoadingALargeImageRestoresTheCursor) {
    const Bytes image = PcmWave(PcmFormat(1, 8000, 8), Pattern(600000));
    TMemoryStream in;
    in.WriteBuffer(image.data(), static_cast<std::int64_t>(image.size()));
    ASSERT_NE(Screen, nullptr);
    // A cursor other than the default, so that putting back the old one can be told from a plain
    // reset to crDefault. Screen is shared by the whole program, hence the reset at the end.
    Screen->SetCursor(crArrow);
    TMemoryWave w;
    w.LoadFromStream(&in);
    EXPECT_EQ(Screen->Cursor(), crArrow);
    Screen->SetCursor(crDefault);
}

TEST_F(MMWaveTest, ProgressIsRaisedOnlyWhenAssigned) {
    TMMWave w;
    bool cancel = false;
    w.DoProgress(1, 2, cancel);  // nothing assigned
    int calls = 0;
    w.OnProgress = [&](TObject* Sender, std::int32_t Cur, std::int32_t Num, bool& Cancel) {
        ++calls;
        EXPECT_EQ(Sender, &w);
        EXPECT_EQ(Cur, 5);
        EXPECT_EQ(Num, 10);
        // Cancel is a reference passed through DoProgress, so setting it here changes the caller's
        // own variable, checked at the end.
        Cancel = true;
    };
    w.DoProgress(5, 10, cancel);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cancel);
}

}  // namespace
