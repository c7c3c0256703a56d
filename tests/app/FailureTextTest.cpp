// The program's words for bad input and for formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/FailureText.h"

namespace {

// Builds small files byte by byte and checks the words that BadInputReason and InputFailure find
// for them. Le32, Chunk and Riff nest, each computing its size field from the content it wraps, so
// a file is consistent unless a test cuts or splices the string afterwards. The fixture gives each
// test its own directory, where Write stores the bytes and returns the path to hand to the
// function under test.
std::string Le32(std::uint32_t V) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(V >> (8 * i));
    return s;
}

// The size field holds the length without padding, but an odd body is followed by a zero byte to
// keep the next chunk on an even offset. "INFOabc" claims 7 bytes and takes 8 + 7 + 1 = 16.
std::string Chunk(const std::string& Id, const std::string& Body) {
    return Id + Le32(static_cast<std::uint32_t>(Body.size())) + Body + (Body.size() % 2 ? std::string(1, '\0') : "");
}

// The RIFF size counts the four bytes of the form name as well as the body, but not its own
// eight-byte header.
std::string Riff(const std::string& Form, const std::string& Body) {
    return "RIFF" + Le32(static_cast<std::uint32_t>(4 + Body.size())) + Form + Body;
}

// 16-bit stereo 44.1 kHz.
const std::string Fmt = std::string("\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00", 16);

class FailureText : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() /
              ("brisko-failure-text-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string Write(const std::string& Name, const std::string& Bytes) {
        const std::string path = (Dir / Name).string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << Bytes;
        return path;
    }
    std::filesystem::path Dir;
};

TEST_F(FailureText, EachClassOfBadInputHasItsOwnReason) {
    const std::string data = Chunk("data", std::string(400, '\x01'));
    // The cuts are counted from the layout: 12 bytes of RIFF header, 24 of 'fmt ' chunk and 8 of
    // 'data' header, then 100 of the 400 data bytes. An empty reason means that nothing wrong was
    // found.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {"an empty file", "", "an empty file"},
        {"text", "not a wave file at all", "not a RIFF file"},
        {"random bytes", std::string("\x13\x9a\x00\x7f\x55\x21\xe0\x01", 8), "not a RIFF file"},
        {"FLAC", "fLaC\x00\x00\x00\x22", "a FLAC file, not a RIFF/WAVE file"},
        {"Ogg", "OggS\x00\x02", "an Ogg file, not a RIFF/WAVE file"},
        {"MP3 with a tag", "ID3\x03\x00", "an MP3 file, not a RIFF/WAVE file"},
        {"MP3 frames", std::string("\xff\xfb\x90\x64", 4), "an MP3 file, not a RIFF/WAVE file"},
        {"RIFF of another form", Riff("AVI ", Chunk("LIST", "hdrl")), "a RIFF file of form 'AVI ', not WAVE"},
        {"a header cut short", std::string("RIFF\x10\x00", 6), "cut short: 6 bytes, less than a RIFF header"},
        {"no 'fmt '", Riff("WAVE", data), "a WAVE file without a 'fmt ' chunk"},
        {"no 'data'", Riff("WAVE", Chunk("fmt ", Fmt)), "a WAVE file without a 'data' chunk"},
        {"a 'fmt ' too short", Riff("WAVE", Chunk("fmt ", Fmt.substr(0, 10)) + data),
         "its 'fmt ' chunk is too short (10 bytes, at least 16 expected)"},
        {"'fmt ' cut short", Riff("WAVE", "").substr(0, 12) + "fmt " + Le32(16) + Fmt.substr(0, 6),
         "cut short: its 'fmt ' chunk claims 16 bytes, 6 bytes are there"},
        {"'data' cut short", Riff("WAVE", Chunk("fmt ", Fmt) + data).substr(0, 12 + 24 + 8 + 100),
         "cut short: its 'data' chunk claims 400 bytes, 100 bytes are there"},
        {"a good file", Riff("WAVE", Chunk("fmt ", Fmt) + data), ""},
        {"a chunk before 'fmt '", Riff("WAVE", Chunk("LIST", "INFOabc") + Chunk("fmt ", Fmt) + data), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Files are numbered because the row names contain blanks and quotes. All end in .wav, so
        // the reason has to come from the content.
        EXPECT_EQ(BadInputReason(Write("f" + std::to_string(n++) + ".wav", c.Bytes)), c.Reason);
    }
    EXPECT_EQ(BadInputReason((Dir / "missing.wav").string()), "no such file");
    std::filesystem::create_directories(Dir / "folder.wav");
    EXPECT_EQ(BadInputReason((Dir / "folder.wav").string()), "a directory, not a file");
    // A FIFO is not opened (an open would wait for a writer that never comes).
    const std::string fifo = (Dir / "pipe.wav").string();
    // Where mkfifo fails, the check is left out instead of failing the test.
    if (std::system(("mkfifo '" + fifo + "'").c_str()) == 0) {
        EXPECT_EQ(BadInputReason(fifo), "");
    }
    const std::string locked = Write("locked.wav", Riff("WAVE", Chunk("fmt ", Fmt) + data));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // The file is otherwise good, so only its permissions can be the reason. Removing them does
    // not stop a privileged user, hence the trial open.
    if (!std::ifstream(locked).good()) {  // (a user who may read anything reads it still)
        EXPECT_EQ(BadInputReason(locked), "permission denied");
    }
}

TEST_F(FailureText, TheComponentsTextIsKeptAfterTheReason) {
    EXPECT_EQ(InputFailure(Write("t.wav", "text"), "Invalid wave file..."), "not a RIFF file (Invalid wave file...)");
    EXPECT_EQ(InputFailure(Write("g.wav", Riff("WAVE", Chunk("fmt ", Fmt) + Chunk("data", "ab"))), "Error\n\rreading"),
              "Error reading")
        << "no reason found: the text alone, on one line";
}

}  // namespace
