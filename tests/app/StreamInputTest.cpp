/*
 * Checks that an input which can be read only once is told from a regular file and refused when it
 * would have to play again. TInputs supplies one real input of each kind on disk. The rule is
 * tested first on StreamUsageError itself, then through ParseCommandLine, which has to turn it
 * into a usage error.
 */
#include "app/StreamInput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/CommandLine.h"

namespace {

// A folder with a FIFO and a regular file, removed with the object.
class TInputs {
public:
    // mkdtemp writes the chosen name over the X's, so name has to be a writable array.
    TInputs() {
        char name[] = "/tmp/brisko-streaminput-XXXXXX";
        Dir = ::mkdtemp(name) ? name : "";
        Fifo = Dir + "/in.fifo";
        File = Dir + "/in.wav";
        if (::mkfifo(Fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
        std::ofstream(File) << "RIFF";
    }
    ~TInputs() {
        // With an error code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string Dir, Fifo, File;
};

struct TUsageCase {
    const char* Name;
    std::vector<std::string> Files;
    // Counts the plays after the first: 0 plays once, so 1 is already too many for a FIFO.
    unsigned Repeat;
    const char* Error;  // a part of the usage error; empty: none
};

TEST(StreamInput, AStreamPlaysOnceAFileAsOftenAsAsked) {
    TInputs in;
    // Nothing ever opens the writing end, so a check that did a plain blocking open of the FIFO
    // would hang here.
    EXPECT_TRUE(IsStreamInput(in.Fifo));
    EXPECT_FALSE(IsStreamInput(in.File));
    EXPECT_EQ(InputPath("-"), "/dev/stdin");
    EXPECT_EQ(InputPath(in.File), in.File);
    const TUsageCase cases[] = {
        {"a FIFO once", {in.Fifo}, 0, ""},
        {"a file repeated", {in.File, in.File}, 3, ""},
        {"a FIFO repeated", {in.File, in.Fifo}, 1, "--repeat cannot play"},
        {"a FIFO named twice", {in.Fifo, in.File, in.Fifo}, 0, "is named twice"},
        {"one FIFO by two names", {in.Fifo, in.Dir + "/./in.fifo"}, 0, "is named twice"},
    };
    for (const TUsageCase& c : cases) {
        const std::string error = StreamUsageError(c.Files, c.Repeat);
        // An empty text is found in any string, so rows without an error need the exact
        // comparison.
        if (!*c.Error)
            EXPECT_EQ(error, "") << c.Name;
        else
            EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
    }
}

TEST(StreamInput, TheCommandLineRefusesAStreamItCannotPlayAsAsked) {
    TInputs in;
    const TCommandLine line = ParseCommandLine({"--repeat=2", in.Fifo});
    EXPECT_EQ(line.Action, TCommandAction::BadUsage);
    EXPECT_NE(line.Error.find("--repeat"), std::string::npos) << line.Error;
    // The same option with a regular file is accepted, which shows that the refusal above comes
    // from the kind of input.
    EXPECT_EQ(ParseCommandLine({"--repeat=2", in.File}).Action, TCommandAction::Play);
}

}  // namespace
