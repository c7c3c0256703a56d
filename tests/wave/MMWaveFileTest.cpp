// The wave file source at the head of a chain and as a recorder in the middle of one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/wave/MMWaveTestHarness.h"
#include "wave/MMWave.h"

using namespace wavetest;

namespace {

// Source -> sink, with the source's events counted.
class MMWaveFileSourceTest : public ::testing::Test {
protected:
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

    std::string MakePcm(const std::string& Name, const WAVEFORMATEX& F, const Bytes& Data) {
        const std::string path = Dir.File(Name);
        WriteFile(path, PcmWave(F, Data));
        return path;
    }
    void Play() {
        Sink->NotifyOpen();
        Sink->NotifyStart();
    }
    void Close() {
        Sink->NotifyStop();
        Sink->NotifyClose();
    }

    TempDir Dir;
    TComponent Owner{nullptr};
    TMMWaveFile* Source;
    TTestSink* Sink;
    int Opens = 0, Closes = 0, Loops = 0;
};

TEST_F(MMWaveFileSourceTest, PublishesItsPortsEnabledAndEvents) {
    for (const char* name : {"OnOpen", "OnClose", "OnChange", "OnChanged", "OnLooping", "Input", "Output", "Enabled"})
        EXPECT_NE(GetPropInfo(*Source, name), nullptr) << name;
    EXPECT_EQ(GetPropInfo(*Source, "BufferSize"), nullptr);
    EXPECT_EQ(GetComponentProp(*Source, "Output"), Sink);
    EXPECT_TRUE(Source->GetEnabled());
    EXPECT_EQ(Source->GetFillByte(), 128);
}

TEST_F(MMWaveFileSourceTest, DeliversExactlyTheFilesDataAndEndsWithoutMoreBuffers) {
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
    for (std::size_t i = 0; i + 1 < loads.size(); ++i) {
        EXPECT_TRUE(loads[i].MoreBuffers) << "load " << i;
        EXPECT_EQ(loads[i].Data.size(), 1000u) << "load " << i;
    }
    EXPECT_FALSE(loads.back().MoreBuffers);
    EXPECT_EQ(loads.back().Data.size(), 4u);

    // After the end every load is empty.
    TLoad after = Sink->Pull(1000);
    EXPECT_TRUE(after.Data.empty());
    EXPECT_FALSE(after.MoreBuffers);

    Close();
    EXPECT_FALSE(Source->GetFileOpened());
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(Source->GetWave()->GetPosition(), 0);
}

TEST_F(MMWaveFileSourceTest, DeliversTheCutListsRuns) {
    Source->GetWave()->SetFileName(MakePcm("cut.wav", PcmFormat(1, 8000, 16), Numbered16(3000)));
    TMMCutList cuts;
    cuts.AddCut(TCutEntry{1000, 0, 500, 0, 0});
    Source->GetWave()->SetCutList(&cuts);
    Play();
    const Bytes got = Sink->PullAll(512);
    Bytes expected = Numbered16(1000);
    const Bytes all = Numbered16(3000);
    expected.insert(expected.end(), all.begin() + 3000, all.end());
    EXPECT_EQ(got.size(), 5000u);
    EXPECT_TRUE(got == expected) << "samples 0-999 and 1500-2999 expected";
    Close();
    Source->GetWave()->SetCutList(nullptr);
}

TEST_F(MMWaveFileSourceTest, LoopCountTwoDeliversTheDataThreeTimes) {
    const Bytes data = Pattern(2500);
    Source->GetWave()->SetFileName(MakePcm("loop.wav", PcmFormat(1, 8000, 8), data));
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
        Source->GetWave()->SetFileName(MakePcm(std::string(c.Name) + ".wav", PcmFormat(1, 8000, c.Bits), Pattern(4000)));
        EXPECT_EQ(Source->GetFillByte(), c.Silence) << c.Name;

        TLoad closed = Sink->Pull(256);
        EXPECT_EQ(closed.Data, Bytes(256, c.Silence)) << c.Name << ": closed";
        EXPECT_TRUE(closed.MoreBuffers) << c.Name;

        Sink->NotifyOpen();  // open, not started
        TLoad open = Sink->Pull(256);
        EXPECT_EQ(open.Data, Bytes(256, c.Silence)) << c.Name << ": open";

        Sink->NotifyStart();
        Source->SetEnabled(false);
        for (int i = 0; i < 30; ++i) {  // more than the file holds: silence does not end
            TLoad l = Sink->Pull(256);
            ASSERT_EQ(l.Data, Bytes(256, c.Silence)) << c.Name << ": disabled, load " << i;
            ASSERT_TRUE(l.MoreBuffers);
        }
        Source->SetEnabled(true);
        EXPECT_EQ(Sink->Pull(256).Data, Bytes(Pattern(256))) << c.Name << ": data flows again from where it stood";
        Close();
    }
}

TEST_F(MMWaveFileSourceTest, StopAndStartResumeFromTheStartPosition) {
    Source->GetWave()->SetFileName(MakePcm("resume.wav", PcmFormat(1, 8000, 16), Numbered16(2000)));
    Source->GetWave()->SetPosition(100);
    Sink->NotifyOpen();
    EXPECT_EQ(Source->GetStartPosition(), 100);
    Sink->NotifyStart();
    const Bytes all = Numbered16(2000);
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 200, all.begin() + 600));
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 600, all.begin() + 1000));
    Sink->NotifyStop();
    EXPECT_FALSE(Source->GetFileStarted());
    EXPECT_TRUE(Source->GetFileOpened());
    Sink->NotifyStart();
    EXPECT_EQ(Sink->Pull(400).Data, Bytes(all.begin() + 200, all.begin() + 600)) << "a start seeks to StartPosition again";
    Close();
}

TEST_F(MMWaveFileSourceTest, AnEmptyWaveOpensNothingAndDeliversNothing) {
    Play();
    EXPECT_FALSE(Source->GetFileOpened());
    EXPECT_EQ(Opens, 0);
    TLoad l = Sink->Pull(512);
    EXPECT_TRUE(l.Data.empty());
    EXPECT_FALSE(l.MoreBuffers);
    Close();
    EXPECT_EQ(Closes, 0);
}

TEST_F(MMWaveFileSourceTest, AFileThatCannotBeReopenedFailsTheOpen) {
    const std::string path = MakePcm("gone.wav", PcmFormat(1, 8000, 8), Pattern(100));
    Source->GetWave()->SetFileName(path);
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
    Source->OnClose = [this](TObject*) {
        ++Closes;
        throw std::runtime_error("close handler failed");
    };
    delete Source;
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(Sink->GetInput(), nullptr);
}

// A DSP worker thread that runs one call.
class TCallThread : public TMMDSPThread {
public:
    TCallThread(TMMDSPComponent* Target, std::function<void()> Call) : TMMDSPThread(Target), FCall(std::move(Call)) {}
    ~TCallThread() override { WaitFor(); }

protected:
    void Execute() override { FCall(); }

private:
    std::function<void()> FCall;
};

TEST_F(MMWaveFileSourceTest, OpenAndCloseEventsReachTheMainThreadWhenTheChainRunsOnAWorker) {
    Source->GetWave()->SetFileName(MakePcm("t.wav", PcmFormat(1, 8000, 8), Pattern(100)));
    const std::thread::id mainThread = std::this_thread::get_id();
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
        EXPECT_EQ(worker.FatalException(), nullptr);
    }
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(openThread, mainThread);
    EXPECT_EQ(closeThread, mainThread);
}

// Generator -> recorder -> sink.
class MMWaveFileRecorderTest : public ::testing::Test {
protected:
    MMWaveFileRecorderTest()
        : Generator(new TTestGenerator(&Owner)), Recorder(new TMMWaveFile(&Owner)), Sink(new TTestSink(&Owner)) {
        Generator->SetWaveFormat(&Format);
        Recorder->SetInput(Generator);
        Sink->SetInput(Recorder);
        Recorder->OnOpen = [this](TObject*) { ++Opens; };
        Recorder->OnClose = [this](TObject*) { ++Closes; };
        Recorder->GetWave()->SetFileMustExist(false);
        Recorder->GetWave()->SetFileName(Path);
    }

    Bytes ReadBack() {
        TMMWave w;
        w.SetFileName(Path);
        EXPECT_NE(w.PWaveFormat(), nullptr);
        if (!w.PWaveFormat()) return {};
        EXPECT_EQ(w.PWaveFormat()->nChannels, Format.nChannels);
        EXPECT_EQ(w.PWaveFormat()->nSamplesPerSec, Format.nSamplesPerSec);
        EXPECT_EQ(w.PWaveFormat()->wBitsPerSample, Format.wBitsPerSample);
        w.OpenFile();
        Bytes out, buf(4096);
        std::int32_t n;
        while ((n = w.ReadData(buf.data(), 4096)) >= 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
        return out;
    }

    TempDir Dir;
    const std::string Path = Dir.File("rec.wav");
    WAVEFORMATEX Format = PcmFormat(2, 16000, 16);
    TComponent Owner{nullptr};
    TTestGenerator* Generator;
    TMMWaveFile* Recorder;
    TTestSink* Sink;
    int Opens = 0, Closes = 0;
};

TEST_F(MMWaveFileRecorderTest, ARecordingReadsBackAsAWaveWithTheSameBytes) {
    Generator->Data = Pattern(12000);
    Sink->NotifyOpen();
    EXPECT_TRUE(Recorder->GetFileOpened());
    EXPECT_EQ(Opens, 1);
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
    EXPECT_EQ(ReadBack(), Bytes(4, 0));
}

TEST_F(MMWaveFileRecorderTest, AFailingWriteEndsTheRecordingQuietly) {
    Generator->Data = Pattern(8000);
    Sink->NotifyOpen();
    Sink->NotifyStart();
    ASSERT_EQ(Sink->Pull(1000).Data.size(), 1000u);
    Recorder->GetWave()->CloseFile();  // the file is gone from under the recorder: writes fail
    TLoad l = Sink->Pull(1000);
    EXPECT_EQ(l.Data.size(), 1000u) << "the buffer still passes";
    EXPECT_FALSE(Recorder->GetFileOpened());
    EXPECT_FALSE(Recorder->GetFileStarted());
    EXPECT_EQ(Closes, 1);
    Sink->PullAll(1000);
    Sink->NotifyStop();
    Sink->NotifyClose();
    EXPECT_EQ(Closes, 1);
    EXPECT_EQ(ReadBack(), Bytes(Generator->Data.begin(), Generator->Data.begin() + 1000)) << "what was written stays";
}

TEST_F(MMWaveFileRecorderTest, WithoutAFileNameNothingIsCreated) {
    Recorder->GetWave()->SetFileName("");
    Generator->Data = Pattern(100);
    Sink->NotifyOpen();
    EXPECT_FALSE(Recorder->GetFileOpened());
    EXPECT_EQ(Opens, 0);
    Sink->NotifyStart();
    EXPECT_EQ(Sink->PullAll(64).size(), 100u);
    Sink->NotifyClose();
    EXPECT_FALSE(std::filesystem::exists(Path));
}

}  // namespace
