// Handles over a pipe: read forward only, through the stream window.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/mmio/ByteSource.h"
#include "platform/mmio/MMIO.h"

namespace {

// A pipe whose read end is opened as a handle through /proc/self/fd/N, as
// /dev/stdin and /dev/fd/N are; the writer is Writer().
class TPipe {
public:
    TPipe() {
        int fds[2];
        if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
        FRead = fds[0];
        FWrite = fds[1];
    }
    ~TPipe() {
        CloseWriter();
        if (FRead >= 0) ::close(FRead);
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(FRead); }
    void Write(const std::vector<char>& Bytes) {
        std::size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t r = ::write(FWrite, Bytes.data() + done, Bytes.size() - done);
            if (r <= 0) return;
            done += static_cast<std::size_t>(r);
        }
    }
    void CloseWriter() {
        if (FWrite >= 0) ::close(FWrite);
        FWrite = -1;
    }

private:
    int FRead = -1;
    int FWrite = -1;
};

std::vector<char> Counting(std::size_t N, std::size_t From = 0) {
    std::vector<char> v(N);
    for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<char>((From + i) * 7 + (From + i) / 251);
    return v;
}

TEST(MMIOStream, APipeReadsForwardAndSeeksAheadByDropping) {
    TPipe pipe;
    const std::vector<char> all = Counting(3 * StreamWindowBytes);
    std::thread writer([&] {
        pipe.Write(all);
        pipe.CloseWriter();
    });
    HMMIO h = mmioOpenA(pipe.Path().c_str(), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(mmioIsStream(h));
    EXPECT_EQ(mmioSeek64(h, 0, SEEK_END), -1) << "a stream has no known end";
    char b[16];
    ASSERT_EQ(mmioRead(h, b, 16), 16);
    EXPECT_EQ(std::vector<char>(b, b + 16), std::vector<char>(all.begin(), all.begin() + 16));
    // Back within the window: the bytes are still held.
    ASSERT_EQ(mmioSeek64(h, 4, SEEK_SET), 4);
    ASSERT_EQ(mmioRead(h, b, 4), 4);
    EXPECT_EQ(std::vector<char>(b, b + 4), std::vector<char>(all.begin() + 4, all.begin() + 8));
    // Ahead by more than the window: read and dropped on the way.
    const std::int64_t far = 2 * StreamWindowBytes + 100;
    ASSERT_EQ(mmioSeek64(h, far, SEEK_SET), far);
    ASSERT_EQ(mmioRead(h, b, 16), 16);
    EXPECT_EQ(std::vector<char>(b, b + 16), std::vector<char>(all.begin() + far, all.begin() + far + 16));
    // Back behind what is held: refused at once, the position kept.
    EXPECT_EQ(mmioSeek64(h, 0, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek64(h, 0, SEEK_CUR), far + 16);
    // The rest, then the end.
    std::vector<char> rest(all.size() - (far + 16));
    ASSERT_EQ(mmioRead(h, rest.data(), static_cast<LONG>(rest.size())), static_cast<LONG>(rest.size()));
    EXPECT_EQ(rest, std::vector<char>(all.begin() + far + 16, all.end()));
    EXPECT_EQ(mmioRead(h, b, 1), 0);
    EXPECT_TRUE(mmioStreamEnded(h));
    mmioClose(h, 0);
    writer.join();
}

TEST(MMIOStream, ReadSomeGivesWhatArrivedInWholeUnitsAndTheLastWithTheEnd) {
    TPipe pipe;
    HMMIO h = mmioOpenA(pipe.Path().c_str(), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    ASSERT_NE(h, nullptr);
    pipe.Write(Counting(1002));
    std::vector<char> b(4096);
    // 1002 bytes held: 1000 in units of 4, one unit kept back until more comes.
    EXPECT_EQ(mmioReadSome(h, b.data(), 4096, 8, 4), 996);
    EXPECT_FALSE(mmioStreamEnded(h));
    pipe.Write(Counting(10, 1002));
    pipe.CloseWriter();
    // The end is known: everything left, the partial unit too.
    EXPECT_EQ(mmioReadSome(h, b.data(), 4096, 8, 4), 16);
    EXPECT_EQ(std::vector<char>(b.begin(), b.begin() + 16), Counting(16, 996));
    EXPECT_TRUE(mmioStreamEnded(h));
    mmioClose(h, 0);
}

TEST(MMIOStream, AStreamIsNeverOpenedForWriting) {
    TPipe pipe;
    EXPECT_EQ(mmioOpenA(pipe.Path().c_str(), nullptr, MMIO_ALLOCBUF | MMIO_READWRITE), nullptr);
    EXPECT_EQ(mmioOpenA(pipe.Path().c_str(), nullptr, MMIO_ALLOCBUF | MMIO_CREATE | MMIO_READWRITE), nullptr);
}

}  // namespace
