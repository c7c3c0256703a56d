// The command line's parsing: options, values, files and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

using TArgs = std::vector<std::string>;

// Feeds argument lists and single values straight to the command line's parsers and compares the
// results as exact integers: times in nanoseconds, gains in millionths, the reconnect window in
// milliseconds. The larger tests walk a local table and attach the row's text to each failure, and
// since they use EXPECT, one bad row does not hide the next. Argument lists leave out the
// program's name. The tests create no files, so the file names in them are only text.
struct TParseCase {
    const char* Name;
    TArgs Args;
    TCommandAction Action;
    // Compared only when the action is neither BadUsage nor NoFile; an empty list in such a row
    // claims nothing about what the parser collected.
    TArgs Files;
    const char* Error;  // a part of the error text, for BadUsage
};

TEST(CommandLine, ArgumentsParseAsGnuToolsParseThem) {
    // Some rows sit just past a boundary. 18446744074 s is 18446744074000000000 ns, which modulo
    // 2^64 leaves 290448384, so a wrapped product would pass for a valid 0.29 s. "--s" fits both
    // --start and --server, while "--vers" fits --version but no longer --verbose. In "-vx" the v
    // is a known flag, so the error must name only the x. A start of 1:00 is 60 s, just after the
    // end of 59.9.
    const TParseCase cases[] = {
        {"one file is the bare form", {"a.wav"}, TCommandAction::Play, {"a.wav"}, ""},
        {"no argument is no file", {}, TCommandAction::NoFile, {}, ""},
        {"an empty argument is no file", {""}, TCommandAction::NoFile, {}, ""},
        {"an empty first argument before others is no file", {"", "a.wav"}, TCommandAction::NoFile, {}, ""},
        {"several files keep their order",
         {"b.wav", "a.wav", "b.wav"},
         TCommandAction::Play,
         {"b.wav", "a.wav", "b.wav"},
         ""},
        {"a lone dash is standard input", {"-"}, TCommandAction::Play, {"-"}, ""},
        {"-- ends the options", {"--", "-odd.wav", "--help"}, TCommandAction::Play, {"-odd.wav", "--help"}, ""},
        {"options may follow files", {"a.wav", "-v", "b.wav"}, TCommandAction::Play, {"a.wav", "b.wav"}, ""},
        {"--help wins over files", {"a.wav", "--help"}, TCommandAction::Help, {"a.wav"}, ""},
        {"-h", {"-h"}, TCommandAction::Help, {}, ""},
        {"-V", {"-V"}, TCommandAction::Version, {}, ""},
        {"an abbreviated long option", {"--vers"}, TCommandAction::Version, {}, ""},
        {"-l", {"-l"}, TCommandAction::ListDevices, {}, ""},
        {"options but no file", {"-v"}, TCommandAction::NoFile, {}, ""},
        {"an unknown long option", {"--bogus", "a.wav"}, TCommandAction::BadUsage, {}, "unknown option '--bogus'"},
        {"an unknown short option", {"-vx", "a.wav"}, TCommandAction::BadUsage, {}, "unknown option '-x'"},
        {"an ambiguous abbreviation", {"--s=1", "a.wav"}, TCommandAction::BadUsage, {}, "ambiguous option '--s'"},
        {"a value for a flag", {"--verbose=yes", "a.wav"}, TCommandAction::BadUsage, {}, "--verbose takes no value"},
        {"a missing value", {"a.wav", "--device"}, TCommandAction::BadUsage, {}, "--device needs a value"},
        {"an empty device", {"--device=", "a.wav"}, TCommandAction::BadUsage, {}, "needs a device name"},
        {"a volume above ten times", {"--volume=1001", "a.wav"}, TCommandAction::BadUsage, {}, "invalid volume '1001'"},
        {"a signed percent", {"--volume=+5", "a.wav"}, TCommandAction::BadUsage, {}, "invalid volume"},
        {"-q is quiet", {"-q", "a.wav", "b.wav"}, TCommandAction::Play, {"a.wav", "b.wav"}, ""},
        {"a time beyond the limit",
         {"--start=1000001", "a.wav"},
         TCommandAction::BadUsage,
         {},
         "invalid time '1000001'"},
        {"a time of 11 digits (whose nanoseconds would wrap)",
         {"--start=18446744074", "a.wav"},
         TCommandAction::BadUsage,
         {},
         "at most 1000000 seconds"},
        {"one argument like an option is an option, even when it names a file",
         {"-x.wav"},
         TCommandAction::BadUsage,
         {},
         "unknown option '-x' (a file named '-x.wav' goes after --, or as ./-x.wav)"},
        {"a negative repeat", {"--repeat=-1", "a.wav"}, TCommandAction::BadUsage, {}, "invalid count '-1'"},
        {"a bad time", {"--end=1:2:3:4", "a.wav"}, TCommandAction::BadUsage, {}, "invalid time '1:2:3:4'"},
        {"a reconnect window past an hour",
         {"--reconnect=3601", "a.wav"},
         TCommandAction::BadUsage,
         {},
         "invalid time '3601' for --reconnect"},
        {"an end before the start",
         {"--start=1:00", "--end=59.9", "a.wav"},
         TCommandAction::BadUsage,
         {},
         "--end must lie after --start"},
        {"an empty later file name", {"a.wav", ""}, TCommandAction::BadUsage, {}, "an empty file name"},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCommandLine l = ParseCommandLine(c.Args);
        // Cast to int so that a mismatch prints as plain numbers; the parser's error is added
        // because an unexpected BadUsage explains itself there.
        EXPECT_EQ(static_cast<int>(l.Action), static_cast<int>(c.Action)) << l.Error;
        if (c.Action == TCommandAction::BadUsage) {
            // An empty expected text would be found in any error, so a BadUsage row has to give a
            // real fragment to check anything.
            EXPECT_NE(l.Error.find(c.Error), std::string::npos) << "error: " << l.Error;
            // The message has to stay on one line, whatever argument it quotes.
            EXPECT_EQ(l.Error.find('\n'), std::string::npos);
        } else if (c.Action != TCommandAction::NoFile) {
            // This covers Help and Version too: with "a.wav --help" the file is still collected
            // although help wins.
            EXPECT_EQ(l.Files, c.Files);
        }
    }
}

// Plain describes the shape of the arguments, not whether something will play: a single empty
// argument counts although its action is NoFile, while "-" does not count although its action is
// Play.
TEST(CommandLine, OnlyASingleNonOptionArgumentIsTheBareForm) {
    EXPECT_TRUE(ParseCommandLine({"a.wav"}).Plain);
    EXPECT_TRUE(ParseCommandLine({""}).Plain);
    EXPECT_FALSE(ParseCommandLine({"a.wav", "b.wav"}).Plain);
    EXPECT_FALSE(ParseCommandLine({"-"}).Plain);
    EXPECT_FALSE(ParseCommandLine({"--", "a.wav"}).Plain);
    EXPECT_FALSE(ParseCommandLine({"-v", "a.wav"}).Plain);
}

TEST(CommandLine, OptionValuesAreTakenInEveryForm) {
    // One list mixes the ways to give a value: joined to a short option (-dnull), as the next
    // argument (-s, --start, --volume), and after an equals sign (--end=, --repeat=).
    const TCommandLine l = ParseCommandLine(
        {"-dnull", "-s", "unix:/x", "--start", "1.5", "--end=0:02", "--repeat=3", "--volume", "50", "-v", "a.wav"});
    EXPECT_EQ(l.Action, TCommandAction::Play);
    EXPECT_EQ(l.Device, "null");
    EXPECT_EQ(l.Server, "unix:/x");
    // ASSERT, not EXPECT, because the next lines dereference both values and must not run when one
    // is unset.
    ASSERT_TRUE(l.StartNs && l.EndNs);
    EXPECT_EQ(*l.StartNs, 1500000000);
    EXPECT_EQ(*l.EndNs, 2000000000);
    EXPECT_EQ(l.Repeat, 3u);
    // A bare number is a percentage: 50 gives half of 1000000, the gain that leaves the sound as
    // it is.
    EXPECT_EQ(l.VolumeGain, 500000);
    EXPECT_TRUE(l.Verbose);
    // Short options may share a dash if the one taking a value comes last: v is set, then d takes
    // the next argument, so "second" must not appear among the files.
    const TCommandLine b = ParseCommandLine({"-vd", "second", "a.wav"});
    EXPECT_TRUE(b.Verbose);
    EXPECT_EQ(b.Device, "second");
    EXPECT_EQ(b.Files, TArgs{"a.wav"});
    // With no options given, this result shows the defaults; it is used again further down.
    const TCommandLine d = ParseCommandLine({"a.wav"});
    EXPECT_EQ(d.VolumeGain, 1000000);
    EXPECT_FALSE(d.Quiet || d.Verbose);
    // The later of -v and -q wins.
    EXPECT_TRUE(ParseCommandLine({"-v", "-q", "a.wav", "b.wav"}).Quiet);
    // Each pair checks that the later flag also clears the earlier one, so Quiet and Verbose do
    // not end up set together.
    EXPECT_FALSE(ParseCommandLine({"-v", "-q", "a.wav", "b.wav"}).Verbose);
    EXPECT_TRUE(ParseCommandLine({"--quiet", "-v", "a.wav", "b.wav"}).Verbose);
    EXPECT_EQ(d.Repeat, 0u);
    // A time that was not given stays unset instead of becoming 0.
    EXPECT_FALSE(d.StartNs || d.EndNs);
}

TEST(CommandLine, TimesAreSecondsOrHoursMinutesSeconds) {
    // Only the leading field may exceed 59: "90" and "1:30" are both 90 s, but "1:60" is refused.
    // Nine decimals reach one nanosecond, and a tenth is refused, not rounded. The limit of
    // 1000000 s is inclusive and applies to the sum of the fields: 277:46:40 is 997200 + 2760 + 40
    // = 1000000 s, and one second more fails.
    struct {
        const char* Text;
        bool Ok;
        std::int64_t Ns;
    } cases[] = {
        {"0", true, 0},
        {"12", true, 12000000000},
        {"1.5", true, 1500000000},
        {"0.000000001", true, 1},
        {"90", true, 90000000000},
        {"1:30", true, 90000000000},
        {"0:01:02.25", true, 62250000000},
        {"2:00:00", true, 7200000000000},
        {"01:05", true, 65000000000},
        {"", false, 0},
        {"-1", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"1.0000000001", false, 0},
        {"1:60", false, 0},
        {"1:60:00", false, 0},
        {"1::2", false, 0},
        {"1:2:3:4", false, 0},
        {"1e3", false, 0},
        {" 1", false, 0},
        {"99999999999999", false, 0},
        {"1000000", true, 1000000000000000},
        {"1000000.5", false, 0},
        {"1000001", false, 0},
        {"18446744074", false, 0},
        {"18446744074.5", false, 0},
        {"999999999999", false, 0},
        {"277:46:40", true, 1000000000000000},
        {"277:46:41", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // No row expects -7, so a parser that reports success without storing a result is caught.
        std::int64_t ns = -7;
        EXPECT_EQ(ParseTime(c.Text, ns), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(ns, c.Ns);
        }
    }
}

TEST(CommandLine, VolumesArePercentFactorsOrDecibels) {
    // Decibels become a factor of 10^(dB/20): -6 dB gives 0.501187, and -120 dB gives one
    // millionth, the smallest gain above silence that the unit can hold. The ceiling is a factor
    // of ten in each notation: 1000 percent, 10x or 20dB. A sign is accepted only with decibels,
    // and the suffixes x and dB in either case.
    struct {
        const char* Text;
        bool Ok;
        std::int64_t Gain;  // millionths
    } cases[] = {
        {"100", true, 1000000},  {"50", true, 500000},     {"0", true, 0},           {"37.5", true, 375000},
        {"150", true, 1500000},  {"150%", true, 1500000},  {"1000", true, 10000000}, {"1.5x", true, 1500000},
        {"0.25X", true, 250000}, {"10x", true, 10000000},  {"-6dB", true, 501187},   {"+6dB", true, 1995262},
        {"0dB", true, 1000000},  {"20dB", true, 10000000}, {"-120db", true, 1},      {"1000.5", false, 0},
        {"10.5x", false, 0},     {"21dB", false, 0},       {"-5", false, 0},         {"-5%", false, 0},
        {"loud", false, 0},      {"", false, 0},           {"%", false, 0},          {"dB", false, 0},
        {"1.2.3", false, 0},     {"5 dB", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Starts at a value no row expects; 0 would not do, since a volume of "0" gives exactly
        // that.
        std::int64_t gain = -7;
        EXPECT_EQ(ParseVolume(c.Text, gain), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(gain, c.Gain);
        }
    }
}

TEST(CommandLine, TimesBecomeTheNearestFrame) {
    // A quarter of a second is 44100 / 4 = 11025 frames, with nothing to round.
    EXPECT_EQ(TimeToFrames(250000000, 44100), 11025);
    EXPECT_EQ(TimeToFrames(100000000, 44100), 4410);
    EXPECT_EQ(TimeToFrames(1000000, 44100), 44);          // 44.1
    EXPECT_EQ(TimeToFrames(1000000 * 15 / 10, 1000), 2);  // 1.5 frames: up
    // The LL is needed because 3600 * 1000000000 does not fit a 32-bit int. The nanoseconds times
    // the rate come to about 6.9e17 here, still within 64 bits.
    EXPECT_EQ(TimeToFrames(3600LL * 1000000000, 192000), 3600LL * 192000);
}

TEST(CommandLine, TheReconnectWindowIsATimeInMillisecondsThreeSecondsUnlessGiven) {
    // Zero is a valid window, not a request for the default. 3600 s is the largest one accepted;
    // the parsing table above refuses 3601.
    const struct {
        TArgs Args;
        unsigned Ms;
    } cases[] = {
        {{"a.wav"}, 3000},
        {{"--reconnect=0", "a.wav"}, 0},
        {{"--reconnect=1.5", "a.wav"}, 1500},
        {{"--reconnect", "0:10", "a.wav"}, 10000},
        {{"--reconnect=3600", "a.wav"}, 3600000},
    };
    for (const auto& c : cases) {
        const TCommandLine l = ParseCommandLine(c.Args);
        EXPECT_EQ(l.Action, TCommandAction::Play) << c.Args.front() << ": " << l.Error;
        EXPECT_EQ(l.ReconnectMs, c.Ms) << c.Args.front();
    }
}

TEST(CommandLine, TheHelpNamesEveryOption) {
    const std::string help = UsageText();
    // This list is kept by hand: a new option is checked only once it is added here. The test
    // looks for the spelling alone, not for the text that explains it.
    for (const char* o :
         {"--device=NAME", "--list-devices", "--server=SERVER", "--reconnect=TIME", "--start=TIME", "--end=TIME",
          "--repeat=N", "--volume=VOLUME", "--verbose", "--quiet", "--help", "--version", "alsa:", "null"})
        EXPECT_NE(help.find(o), std::string::npos) << o;
    // rfind with position 0 tries only the very start, so the result is 0 exactly when the text
    // begins with "brisko ".
    EXPECT_EQ(VersionText().rfind("brisko ", 0), 0u);
}

}  // namespace
