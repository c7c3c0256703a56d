// The program's command line: GNU-style options (short options may be
// bundled, long options may be abbreviated while unambiguous and take their
// value as "--opt=V" or "--opt V", options and files may be mixed, "--" ends
// the options, "-" is standard input) and the files to play.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommandAction {
    Play,         // play Files
    Help,         // print UsageText on stdout, exit 0
    Version,      // print VersionText on stdout, exit 0
    ListDevices,  // list the output devices, exit 0
    NoFile,       // no file given (or an empty first argument): exit 2
    BadUsage,     // unknown option or bad value: Error on stderr, exit 2
};

struct TCommandLine {
    TCommandAction Action = TCommandAction::Play;
    std::vector<std::string> Files;  // in order; "-" is standard input
    std::string Device;              // empty: the system default
    std::string Server;              // empty: the sound server's own rules
    unsigned ReconnectMs = 3000;     // how long a lost sound server is waited for
    // Excerpt bounds in nanoseconds from the start of each file.
    std::optional<std::int64_t> StartNs;
    std::optional<std::int64_t> EndNs;
    unsigned Repeat = 0;  // extra plays of each file
    // The amplitude in millionths (1000000 leaves it), 0 to 10 times.
    std::int64_t VolumeGain = 1000000;
    bool Verbose = false;
    bool Quiet = false;  // not even the line for an output lost while playing
    bool Mpris = false;  // serve MPRIS on the session bus
    // The program's original form: exactly one argument, which is not an
    // option. Nothing but that file is played, as by the bare player.
    bool Plain = false;
    std::string Error;  // for BadUsage: one line, without the program name
};

// Args are the arguments after the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

// TIME: seconds ("90", "1.25") or [h:]m:s[.frac] ("1:30", "0:01:30.5").
// Nanoseconds from 0; false for anything else (a negative value included).
bool ParseTime(const std::string& Text, std::int64_t& Nanoseconds);

// VOLUME: percent ("50", "150", "37.5%"), a factor ("1.5x") or decibels
// ("-6dB", "+3dB"); at most 10 times the amplitude (1000 %, 10x, +20 dB).
// Gain in millionths of the amplitude; false for anything else.
bool ParseVolume(const std::string& Text, std::int64_t& Gain);

// The sample frame at Nanoseconds for Rate frames per second, rounded to
// the nearest frame.
std::int64_t TimeToFrames(std::int64_t Nanoseconds, std::uint32_t Rate);

// Usage text for --help (several lines, ending with a line feed).
std::string UsageText();
// One line, ending with a line feed.
std::string VersionText();
