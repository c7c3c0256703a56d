// The wave object over a pipe: parsed once as it arrives, read forward only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/framework/SysUtils.h"
#include "tests/wave/RiffFixtures.h"
#include "wave/MMWave.h"

namespace {

using namespace fixture;

// A wave written into a pipe by a thread; the wave object opens its read end
// by path (as /dev/stdin is opened).
class TPipedWave {
public:
    explicit TPipedWave(Bytes Image) : FImage(std::move(Image)) {
        int fds[2];
        if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
        FRead = fds[0];
        FWriter = std::thread([this, w = fds[1]] {
            std::size_t done = 0;
            while (done < FImage.size()) {
                const ssize_t r = ::write(w, FImage.data() + done, FImage.size() - done);
                if (r <= 0) break;
                done += static_cast<std::size_t>(r);
            }
            ::close(w);
            FDone = true;
        });
    }
    ~TPipedWave() {
        // What the test left unread, so that the writer ends.
        char sink[4096];
        while (::read(FRead, sink, sizeof sink) > 0) {
        }
        ::close(FRead);
        FWriter.join();
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(FRead); }
    bool WriterDone() const { return FDone; }

private:
    Bytes FImage;
    std::atomic<bool> FDone{false};
    int FRead = -1;
    std::thread FWriter;
};

// Reads the whole play list as the wave file source does.
Bytes ReadAll(TMMWave& W) {
    Bytes out;
    std::vector<char> buf(4096);
    for (;;) {
        const std::int32_t n = W.ReadData(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

struct TStreamCase {
    const char* Name;
    std::uint32_t DataSize;  // the 'data' size field
};

class MMWaveStream : public ::testing::TestWithParam<TStreamCase> {};

// 0xFFFFFFFF (ffmpeg), 0x7FFFF000 (sox), 0x80000000 (arecord) and 0: no size, to the end.
TEST_P(MMWaveStream, DataWithoutASizePlayToTheEndOfTheStreamInWholeFrames) {
    const Bytes samples = Ramp(4 * 30001);
    TPipedWave pipe(Riff(
        "WAVE", Cat({PcmFmt(2, 44100, 16), Chunk("data", Cat({samples, Zeros(3, 9)}), GetParam().DataSize, false)}),
        0xFFFFFFFF));
    TMMWave w;
    w.SetFileName(pipe.Path());
    ASSERT_TRUE(w.IsStream());
    w.OpenFile();
    EXPECT_EQ(ReadAll(w), samples) << "the partial frame at the end is dropped";
    EXPECT_EQ(w.BytesLeft(), 0);
}

INSTANTIATE_TEST_SUITE_P(SizeFields, MMWaveStream,
                         ::testing::Values(TStreamCase{"Unknown", 0xFFFFFFFF}, TStreamCase{"Sox", 0x7FFFF000},
                                           TStreamCase{"Arecord", 0x80000000}, TStreamCase{"Zero", 0}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(MMWaveStreamReads, TheLoadWithTheLastBytesKnowsItIsTheLast) {
    const Bytes samples = Ramp(4 * 10000);
    TPipedWave pipe(Riff("WAVE", Cat({PcmFmt(2, 44100, 16), Chunk("data", samples, 0xFFFFFFFF, false)}), 0xFFFFFFFF));
    TMMWave w;
    w.SetFileName(pipe.Path());
    w.OpenFile();
    // The writer has closed the pipe, which holds all 40 KB: one read gives
    // them all, and the wave knows at once that nothing follows (the
    // source's MoreBuffers is false with the last data, not one load later).
    for (int i = 0; i < 200 && !pipe.WriterDone(); ++i) ::usleep(5000);
    std::vector<char> buf(64 * 1024);
    EXPECT_EQ(w.ReadData(buf.data(), static_cast<std::int32_t>(buf.size())), static_cast<std::int32_t>(samples.size()));
    EXPECT_EQ(w.BytesLeft(), 0);
}

TEST(MMWaveStreamFaults, AStreamEndingBeforeItsDeclaredDataRaisesAndSaysWhy) {
    const Bytes samples = Ramp(4 * 1000);
    TPipedWave pipe(Riff("WAVE", Cat({PcmFmt(2, 44100, 16), Chunk("data", samples, 4 * 5000, false)})));
    TMMWave w;
    w.SetFileName(pipe.Path());
    w.OpenFile();
    std::vector<char> buf(64 * 1024);
    try {
        for (int i = 0; i < 10 && w.ReadData(buf.data(), static_cast<std::int32_t>(buf.size())) > 0; ++i) {
        }
        ADD_FAILURE() << "no error";
    } catch (const EMMWaveError& E) {
        EXPECT_STREQ(E.what(), "The stream ended before the end of its data");
    }
}

TEST(MMWaveStreamFaults, ASeekBackAndAReopenAreRefusedNotWaitedFor) {
    const Bytes samples = Ramp(4 * 200000);  // more than the stream window
    TPipedWave pipe(Riff("WAVE", Cat({PcmFmt(2, 44100, 16), Chunk("data", samples)})));
    TMMWave w;
    w.SetFileName(pipe.Path());
    w.SetPosition(150000);  // forward: read and dropped
    w.OpenFile();
    std::vector<char> buf(4000);
    ASSERT_GT(w.ReadData(buf.data(), 4000), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16),
              Bytes(samples.begin() + 4 * 150000, samples.begin() + 4 * 150000 + 16));
    try {
        w.SetPosition(0);
        ADD_FAILURE() << "a seek back behind the window was taken";
    } catch (const EMMWaveError& E) {
        EXPECT_STREQ(E.what(), "Error seeking file position");
    }
    w.CloseFile();
    try {
        w.OpenFile();
        ADD_FAILURE() << "a closed stream opened again";
    } catch (const EMMWaveError& E) {
        EXPECT_STREQ(E.what(), "Unable to open wave file");
    }
}

}  // namespace

// MPEG Layer-3 without a byte rate (variable bit rate): a stream is not read
// ahead to count its frames; the average of its first frames stands for the
// rate, and the data still play whole. Its sizes are a stream's, not an
// unfinished file's.
TEST(MMWaveStreamFormats, VariableBitRateMpegTakesTheRateOfItsFirstFrames) {
    // Frames of 417 and 208 bytes in turn, 1152 samples each, at 44.1 kHz.
    Bytes frames;
    for (int i = 0; i < 40; ++i)
        frames = Cat({frames, i % 2 ? MpegFrames({0xFF, 0xFB, 0x50, 0x00}, 208, 1)
                                    : MpegFrames({0xFF, 0xFB, 0x90, 0x00}, 417, 1)});
    TPipedWave pipe(Riff("WAVE", Cat({Mp3Fmt(2, 44100, 0, 1), Chunk("data", frames, 0u, false)}), 0u));
    TMMWave w;
    w.SetFileName(pipe.Path());
    ASSERT_TRUE(w.IsStream());
    EXPECT_FALSE(w.GetSizesUnfinished());
    const DWORD avg = w.PWaveFormat()->nAvgBytesPerSec;
    EXPECT_NEAR(avg, (417 + 208) * 44100 / 2304, 600) << "the average of the first frames";
    w.OpenFile();
    EXPECT_EQ(ReadAll(w), frames);
}
