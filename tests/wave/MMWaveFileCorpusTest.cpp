// Every file of the third-party corpus through a wave file source at the head
// of a chain: the bytes delivered (count, and md5 for PCM) or the refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wave/MMWaveTestHarness.h"
#include "wave/MMWave.h"

using namespace wavetest;

namespace {

// MD5 (RFC 1321) over a byte vector, as a lower-case hex string.
std::string Md5Hex(const Bytes& Message) {
    // floor(abs(sin(i + 1)) * 2^32)
    static constexpr std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                                  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    auto rotl = [](std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); };

    Bytes m = Message;
    const std::uint64_t bits = static_cast<std::uint64_t>(Message.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t off = 0; off < m.size(); off += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = m[off + 4 * i] | (m[off + 4 * i + 1] << 8) | (m[off + 4 * i + 2] << 16) |
                   (static_cast<std::uint32_t>(m[off + 4 * i + 3]) << 24);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const std::uint32_t tmp = d;
            d = c;
            c = b;
            b = b + rotl(a + f + K[i] + w[g], R[i]);
            a = tmp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    char buf[3];
    for (std::uint32_t v : h)
        for (int i = 0; i < 4; ++i) {
            std::snprintf(buf, sizeof buf, "%02x", (v >> (8 * i)) & 0xFF);
            hex += buf;
        }
    return hex;
}

TEST(MMWaveFileCorpusMd5, MatchesKnownDigests) {
    EXPECT_EQ(Md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Md5Hex(Bytes(fox.begin(), fox.end())), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(Md5Hex(Bytes(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

using TRow = std::map<std::string, std::string>;

std::vector<TRow> ReadManifest() {
    std::ifstream f(std::string(BRISKO_CORPUS_DIR) + "/manifest.tsv");
    std::vector<TRow> rows;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& L) {
        std::vector<std::string> out;
        std::stringstream s(L);
        std::string cell;
        while (std::getline(s, cell, '\t')) out.push_back(cell);
        if (!L.empty() && L.back() == '\t') out.push_back("");
        return out;
    };
    if (!std::getline(f, line)) return rows;
    header = split(line);
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> cells = split(line);
        TRow row;
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

bool OpensOk(const TRow& R) { return R.at("open_result").rfind("0", 0) == 0; }

// What one file gives through a source at the head of a chain.
struct TOutcome {
    bool SetFileNameRefused = false;
    bool OpenRefused = false;
    Bytes Delivered;
    bool LastLoadWithoutMore = false;
    std::string Error;
};

TOutcome PlayThroughSource(const std::string& Path) {
    TOutcome out;
    TComponent owner(nullptr);
    auto* source = new TMMWaveFile(&owner);
    auto* sink = new TTestSink(&owner);
    sink->SetInput(source);
    try {
        source->GetWave()->SetFileName(Path);
    } catch (const EMMWaveError& e) {
        out.SetFileNameRefused = true;
        out.Error = e.what();
        return out;
    }
    try {
        sink->NotifyOpen();
    } catch (const EMMWaveError& e) {
        out.OpenRefused = true;
        out.Error = e.what();
        sink->NotifyClose();
        return out;
    }
    sink->NotifyStart();
    std::vector<TLoad> loads;
    out.Delivered = sink->PullAll(4096, &loads);
    out.LastLoadWithoutMore = !loads.empty() && !loads.back().MoreBuffers;
    sink->NotifyStop();
    sink->NotifyClose();
    return out;
}

TEST(MMWaveFileCorpusTest, EveryFileDeliversItsDataOrIsRefused) {
    const std::vector<TRow> rows = ReadManifest();
    ASSERT_GT(rows.size(), 200u) << "manifest not found under " << BRISKO_CORPUS_DIR;
    int played = 0, refused = 0, md5s = 0;
    for (const TRow& row : rows) {
        const std::string& name = row.at("file");
        const std::string path = std::string(BRISKO_CORPUS_DIR) + "/files/" + name;
        SCOPED_TRACE(name);
        const TOutcome got = PlayThroughSource(path);

        if (!OpensOk(row)) {
            EXPECT_TRUE(got.SetFileNameRefused) << "open_result " << row.at("open_result") << ": SetFileName should raise";
            ++refused;
            continue;
        }
        ASSERT_FALSE(got.SetFileNameRefused) << "open_result 0, but SetFileName raised: " << got.Error;
        if (row.at("expected") == "rejected") {
            EXPECT_TRUE(got.OpenRefused) << "the reopen should fail: " << row.at("condition");
            EXPECT_EQ(got.Error, "Unable to open wave file");
            ++refused;
            continue;
        }
        ASSERT_FALSE(got.OpenRefused) << "opening raised: " << got.Error;
        ++played;
        EXPECT_EQ(std::to_string(got.Delivered.size()), row.at("delivered_bytes"));
        EXPECT_TRUE(got.LastLoadWithoutMore);
        const std::string& md5 = row.at("pcm_md5");
        if (row.at("format_tag") == "0x0001" && !md5.empty()) {
            const std::string actual = Md5Hex(got.Delivered);
            const std::string& alt = row.at("alt_pcm_md5");
            EXPECT_TRUE(actual == md5 || (!alt.empty() && actual == alt))
                << "md5 " << actual << ", expected " << md5 << (alt.empty() ? "" : " or " + alt);
            ++md5s;
        }
    }
    RecordProperty("played", played);
    RecordProperty("refused", refused);
    RecordProperty("md5_compared", md5s);
    EXPECT_GT(md5s, 50);
}

}  // namespace
