/*
 * Turns the argument strings into one TCommandLine. ParseCommandLine sorts out the bare one-file
 * form, then walks the arguments, and TParser looks each option up in the Options table and stores
 * its value through the parsers for times, counts and volumes. The first failure stops the walk
 * and makes the whole line a usage error, whatever was stored before it. Checks that need the
 * complete line, such as the order of start and end or the list of files, run after the walk.
 * Times are held as whole nanoseconds and become frames only in TimeToFrames, once a rate is
 * known.
 */
#include "app/CommandLine.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "app/StreamInput.h"

#ifndef BRISKO_VERSION
// Joined to a std::string in VersionText, so a build that sets it must give a quoted string.
#define BRISKO_VERSION "0"
#endif

namespace {

enum class TOption {
    Help,
    Version,
    Device,
    ListDevices,
    Server,
    Reconnect,
    Start,
    End,
    Repeat,
    Volume,
    Verbose,
    Quiet,
    Mpris
};

// One row of the option table. TakesValue decides whether the argument after the option may be
// consumed.
struct TOptionSpec {
    TOption Id;
    char Short;  // 0: none
    const char* Long;
    bool TakesValue;
};

// Long names may be shortened, so a new row can make a working abbreviation ambiguous: "--vol" is
// volume, but "--ver" fits both version and verbose. The array size must grow with the rows.
constexpr std::array<TOptionSpec, 13> Options{{
    {TOption::Help, 'h', "help", false},
    {TOption::Version, 'V', "version", false},
    {TOption::Device, 'd', "device", true},
    {TOption::ListDevices, 'l', "list-devices", false},
    {TOption::Server, 's', "server", true},
    {TOption::Reconnect, 0, "reconnect", true},
    {TOption::Start, 0, "start", true},
    {TOption::End, 0, "end", true},
    {TOption::Repeat, 0, "repeat", true},
    {TOption::Volume, 0, "volume", true},
    {TOption::Verbose, 'v', "verbose", false},
    {TOption::Quiet, 'q', "quiet", false},
    {TOption::Mpris, 0, "mpris", false},
}};

constexpr std::int64_t NsPerSecond = 1000000000;
// Longest TIME accepted: far beyond any wave file (2^31 frames at 8 kHz).
constexpr std::int64_t MaxTimeNs = std::int64_t{1000000} * NsPerSecond;
// One hour, which is 3600000 ms and so fits the unsigned ReconnectMs.
constexpr std::int64_t MaxReconnectNs = 3600 * NsPerSecond;

// from_chars takes no leading blank or plus sign, and the end check refuses trailing text, so "3x"
// fails. Value is written only on success, which lets a caller pass the field itself.
bool ParseUnsigned(const std::string& Text, unsigned Max, unsigned& Value) {
    if (Text.empty()) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (ec != std::errc() || end != Text.data() + Text.size() || v > Max) return false;
    Value = v;
    return true;
}

// Digits only, at least one; at most 12 of them.
bool ParseDigits(const std::string& Text, std::int64_t& Value) {
    // Twelve digits stay below 10^12, so the sum cannot overflow. Unlike ParseUnsigned, a failure
    // can leave Value changed.
    if (Text.empty() || Text.size() > 12) return false;
    Value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        Value = Value * 10 + (c - '0');
    }
    return true;
}

// "S" or "S.frac" as nanoseconds; frac has at most 9 digits. S is at most
// MaxTimeNs in seconds (a longer one would not fit in the nanoseconds).
bool ParseSeconds(const std::string& Text, std::int64_t& Ns) {
    // Without a point, substr takes the whole text. ".5" is refused because the part before the
    // point is empty.
    const auto dot = Text.find('.');
    std::int64_t whole = 0;
    // The limit is tested before the multiplication below: twelve digits times 10^9 would overflow
    // 64 bits.
    if (!ParseDigits(Text.substr(0, dot), whole) || whole > MaxTimeNs / NsPerSecond) return false;
    std::int64_t frac = 0;
    if (dot != std::string::npos) {
        std::string f = Text.substr(dot + 1);
        if (f.empty() || f.size() > 9 || !ParseDigits(f, frac)) return false;
        // Scales the fraction to nine digits: "1.25" gives 25, then seven more zeros make
        // 250000000, and the result is 1250000000 ns.
        for (std::size_t i = f.size(); i < 9; ++i) frac *= 10;
    }
    Ns = whole * NsPerSecond + frac;
    return true;
}

// The state of one walk over the arguments. Long and Short return the index to go on from, so the
// caller must not step on by itself.
struct TParser {
    TCommandLine Line;
    bool Failed = false;

    // The first error is kept, because later ones may only follow from it.
    void Fail(std::string Text) {
        if (Failed) return;
        Failed = true;
        Line.Error = std::move(Text);
    }

    void Apply(const TOptionSpec& O, const std::string& Name, const std::string& Value) {
        switch (O.Id) {
            case TOption::Help:
                // The first of help, version and list-devices wins, since the later ones no longer
                // find Play. Parsing still goes on, so a bad option after --help is a usage error.
                if (Line.Action == TCommandAction::Play) Line.Action = TCommandAction::Help;
                break;
            case TOption::Version:
                if (Line.Action == TCommandAction::Play) Line.Action = TCommandAction::Version;
                break;
            case TOption::ListDevices:
                if (Line.Action == TCommandAction::Play) Line.Action = TCommandAction::ListDevices;
                break;
            case TOption::Verbose:
                Line.Verbose = true;
                // Each of the two clears the other, so the last one given decides.
                Line.Quiet = false;
                break;
            case TOption::Quiet:
                Line.Quiet = true;
                Line.Verbose = false;
                break;
            case TOption::Mpris:
                Line.Mpris = true;
                break;
            case TOption::Device:
                if (Value.empty()) return Fail("option " + Name + " needs a device name");
                Line.Device = Value;
                break;
            case TOption::Server:
                if (Value.empty()) return Fail("option " + Name + " needs a server");
                Line.Server = Value;
                break;
            case TOption::Reconnect: {
                // Parsed into a local and cut to whole milliseconds: "0.0005" is 500000 ns and
                // ends as 0.
                std::int64_t ns = 0;
                if (!ParseTime(Value, ns) || ns > MaxReconnectNs)
                    return Fail("invalid time '" + Value + "' for " + Name + " (seconds, 0 to 3600)");
                Line.ReconnectMs = static_cast<unsigned>(ns / 1000000);
                break;
            }
            case TOption::Start:
            case TOption::End: {
                std::int64_t ns = 0;
                if (!ParseTime(Value, ns))
                    return Fail("invalid time '" + Value + "' for " + Name +
                                " (seconds, or [h:]m:s[.frac]; at most 1000000 seconds)");
                (O.Id == TOption::Start ? Line.StartNs : Line.EndNs) = ns;
                break;
            }
            case TOption::Repeat:
                if (!ParseUnsigned(Value, 1000000, Line.Repeat))
                    return Fail("invalid count '" + Value + "' for " + Name + " (a whole number, 0 or more)");
                break;
            case TOption::Volume:
                if (!ParseVolume(Value, Line.VolumeGain))
                    return Fail("invalid volume '" + Value + "' for " + Name +
                                " (percent 0 to 1000, a factor like 1.5x, or decibels like -6dB; at most +20 dB)");
                break;
        }
    }

    // An option's value: Rest (what followed it in its own argument), else the next argument;
    // fails when there is neither. Index of the argument after the ones taken.
    std::size_t TakeValue(const std::vector<std::string>& Args, std::size_t I, const TOptionSpec& O,
                          const std::string& Shown, const std::optional<std::string>& Rest) {
        // An empty Rest still counts as a value: "--device=" fails for want of a name and does not
        // take the next argument.
        if (Rest) {
            Apply(O, Shown, *Rest);
            return I + 1;
        }
        if (I + 1 >= Args.size()) {
            Fail("option " + Shown + " needs a value");
            return I + 1;
        }
        // The next argument is taken as it stands, even when it starts with '-': "-d -v" names a
        // device "-v".
        Apply(O, Shown, Args[I + 1]);
        return I + 2;
    }

    // Index of the argument after the ones taken.
    std::size_t Long(const std::vector<std::string>& Args, std::size_t I) {
        const std::string& a = Args[I];
        const auto eq = a.find('=');
        // For "--start=5" the '=' is at index 7, so five characters from index 2 give "start".
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const TOptionSpec* found = nullptr;
        bool ambiguous = false;
        for (const TOptionSpec& o : Options) {
            const std::string full = o.Long;
            // An exact name ends the search and clears any ambiguity found so far, so a full name
            // works even when it begins another one.
            if (full == name) {
                found = &o;
                ambiguous = false;
                break;
            }
            // The empty name of "--=x" would be a prefix of every option; skipping it makes that
            // an unknown option. A second prefix match marks the name as ambiguous.
            if (!name.empty() && full.compare(0, name.size(), name) == 0) {
                ambiguous = found != nullptr;
                found = &o;
            }
        }
        if (!found || ambiguous) {
            Fail((ambiguous ? "ambiguous option '--" : "unknown option '--") + name + "'");
            return I + 1;
        }
        const std::string shown = std::string("--") + found->Long;
        if (!found->TakesValue) {
            // The option is still applied after the failure, which does no harm: a failed line
            // ends as bad usage.
            if (eq != std::string::npos) Fail("option " + shown + " takes no value");
            Apply(*found, shown, "");
            return I + 1;
        }
        return TakeValue(Args, I, *found, shown,
                         eq != std::string::npos ? std::optional<std::string>(a.substr(eq + 1)) : std::nullopt);
    }

    // Walks a bundle letter by letter until one takes a value; the rest of the argument is then
    // that value. "-vdpipe" sets verbose and the device "pipe", and "-vd pipe" does the same with
    // the next argument. An '=' is not a separator here: "-d=pipe" names "=pipe".
    std::size_t Short(const std::vector<std::string>& Args, std::size_t I) {
        const std::string& a = Args[I];
        for (std::size_t k = 1; k < a.size(); ++k) {
            const TOptionSpec* found = nullptr;
            // Rows whose Short is 0 have no letter and are passed over.
            for (const TOptionSpec& o : Options)
                if (o.Short && o.Short == a[k]) found = &o;
            if (!found) {
                // "-x.wav" is the option -x, even when such a file exists.
                const bool named = a.find_first_of("./") != std::string::npos;
                Fail(std::string("unknown option '-") + a[k] + "'" +
                     (named ? " (a file named '" + a + "' goes after --, or as ./" + a + ")" : ""));
                return I + 1;
            }
            const std::string shown = std::string("-") + a[k];
            if (!found->TakesValue) {
                Apply(*found, shown, "");
                continue;
            }
            return TakeValue(Args, I, *found, shown,
                             k + 1 < a.size() ? std::optional<std::string>(a.substr(k + 1)) : std::nullopt);
        }
        return I + 1;
    }
};

}  // namespace

// Splits at the colons and reads from the right, since only the last part may have a fraction.
// "0:01:02.25" gives 2250000000 ns for the seconds plus one minute, 62250000000 in all.
// Nanoseconds is written only on success.
bool ParseTime(const std::string& Text, std::int64_t& Nanoseconds) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const auto colon = Text.find(':', from);
        // An empty part, as in "1::2" or "5:", is kept here and refused later for having no
        // digits.
        parts.push_back(Text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return false;
    std::int64_t seconds = 0;
    if (!ParseSeconds(parts.back(), seconds)) return false;
    std::int64_t ns = seconds;
    // A lone number of seconds may exceed 59; only with minutes before it is it held below 60.
    if (parts.size() > 1) {
        // m:s and h:m:s: seconds (and minutes after hours) below 60.
        if (seconds >= 60 * NsPerSecond) return false;
        std::int64_t minutes = 0, hours = 0;
        if (!ParseDigits(parts[parts.size() - 2], minutes)) return false;
        // Minutes are held below 60 only after hours, so "90:00" is a valid hour and a half.
        if (parts.size() == 3) {
            if (!ParseDigits(parts[0], hours) || minutes >= 60) return false;
        }
        // Bounds each part before the multiplication: 3600000000 s is 3.6 * 10^18 ns, which still
        // fits 64 bits. The real limit is tested on the sum below.
        if (hours > 1000000 || minutes > 60000000) return false;
        ns += (hours * 3600 + minutes * 60) * NsPerSecond;
    }
    if (ns > MaxTimeNs) return false;
    Nanoseconds = ns;
    return true;
}

// Strips the unit, checks the remaining characters, then converts to a factor. "50" gives 500000,
// "1.5x" gives 1500000 and "-6dB" gives 10^(-0.3), stored as 501187. Gain is written only on
// success.
bool ParseVolume(const std::string& Text, std::int64_t& Gain) {
    constexpr double Unity = 1000000.0, MaxFactor = 10.0;
    std::string number = Text;
    // A number without a unit is a percentage, which is why the "%" branch has no unit to set.
    enum { Percent, Factor, Decibels } unit = Percent;
    auto cut = [&number](std::size_t N) { number.resize(number.size() - N); };
    const auto ends = [&number](const char* Suffix) {
        const std::string s = Suffix;
        // A suffix must leave something in front of it, so "dB" alone keeps its letters and fails
        // the digit check.
        if (number.size() <= s.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = number[number.size() - s.size() + i];
            if (c != s[i] && c != s[i] - 'a' + 'A') return false;
        }
        return true;
    };
    if (ends("db")) {
        unit = Decibels;
        cut(2);
    } else if (ends("x")) {
        unit = Factor;
        cut(1);
    } else if (ends("%")) {
        cut(1);
    }
    // Digits with at most one point; a sign only before decibels.
    std::size_t from = 0;
    // Only decibels may be negative; "-50" keeps its sign as an ordinary character and is refused.
    if (unit == Decibels && !number.empty() && (number[0] == '-' || number[0] == '+')) from = 1;
    bool digit = false, point = false;
    for (std::size_t i = from; i < number.size(); ++i) {
        if (number[i] >= '0' && number[i] <= '9')
            digit = true;
        else if (number[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    // A lone point or sign has no digit. The length limit keeps strtod's result finite.
    if (!digit || number.size() - from > 16) return false;
    const double v = std::strtod(number.c_str(), nullptr);
    double factor = unit == Percent ? v / 100 : unit == Factor ? v : std::pow(10.0, v / 20);
    // Tested on the decibels themselves, because the rounding margin below would let a value just
    // above 20 through.
    if (unit == Decibels && v > 20) return false;
    // The margin allows for pow or the division landing a hair above 10, and the next line brings
    // that back to exactly 10. The negated test would also refuse a NaN.
    if (!(factor >= 0) || factor > MaxFactor * (1 + 1e-12)) return false;
    if (factor > MaxFactor) factor = MaxFactor;
    Gain = static_cast<std::int64_t>(std::llround(factor * Unity));
    return true;
}

std::int64_t TimeToFrames(std::int64_t Nanoseconds, std::uint32_t Rate) {
    // Split so that the product never overflows: Nanoseconds < 2^60, Rate < 2^32.
    const std::int64_t s = Nanoseconds / NsPerSecond, rest = Nanoseconds % NsPerSecond;
    // Whole seconds are exact, so only the rest is rounded, by adding half a second's worth before
    // dividing. 1.5 s at 44100 gives 44100 + 22050 = 66150. The rounding is meant for times from 0
    // up.
    return s * Rate + (rest * Rate + NsPerSecond / 2) / NsPerSecond;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
    TParser p;
    // The bare player's form: one argument that does not start with '-' (an
    // existing file named "-x.wav" is still the option -x, as with other
    // programs: "--" or "./-x.wav" names it), or an empty one.
    if (Args.size() == 1 && (Args[0].empty() || Args[0][0] != '-')) {
        // A lone "-" starts with '-', so standard input is never plain and goes through the loop
        // below.
        p.Line.Plain = true;
        if (Args[0].empty())
            p.Line.Action = TCommandAction::NoFile;
        else
            p.Line.Files = Args;
        return p.Line;
    }
    bool options = true;
    // The index is moved in the body, because an option may take one argument or two.
    for (std::size_t i = 0; i < Args.size() && !p.Failed;) {
        const std::string& a = Args[i];
        // Only the first "--" ends the options; a second one is taken as a file name.
        if (options && a == "--") {
            options = false;
            ++i;
        } else if (options && a.size() > 2 && a[0] == '-' && a[1] == '-') {
            i = p.Long(Args, i);
        } else if (options && a.size() > 1 && a[0] == '-') {
            i = p.Short(Args, i);
        } else {
            // Reached by ordinary names, by everything after "--", and by "-" and empty arguments,
            // which are too short to be options.
            p.Line.Files.push_back(a);
            ++i;
        }
    }
    TCommandLine& l = p.Line;
    if (p.Failed) {
        l.Action = TCommandAction::BadUsage;
        return l;
    }
    // Equal bounds are refused too, as the excerpt would be empty. This comes before the actions
    // are told apart, so it holds even beside --help.
    if (l.StartNs && l.EndNs && *l.EndNs <= *l.StartNs) {
        l.Action = TCommandAction::BadUsage;
        l.Error = "--end must lie after --start";
        return l;
    }
    // Help, version and the device list need no files, so the checks below do not concern them.
    if (l.Action != TCommandAction::Play) return l;
    // As with a bare empty argument, an empty first argument means no file.
    if (l.Files.empty() || (!Args.empty() && Args[0].empty())) {
        // Only an empty first argument means no file: "" before a.wav ends here, while "" after it
        // is the usage error below.
        l.Action = TCommandAction::NoFile;
        return l;
    }
    for (const std::string& f : l.Files) {
        if (f.empty()) {
            l.Action = TCommandAction::BadUsage;
            l.Error = "an empty file name";
            return l;
        }
    }
    // Runs last, when the repeat count is final and the list is known to hold at least one file
    // and no empty name.
    if (std::string e = StreamUsageError(l.Files, l.Repeat); !e.empty()) {
        l.Action = TCommandAction::BadUsage;
        l.Error = std::move(e);
    }
    return l;
}

// The limits and defaults in this text are written by hand: a change to MaxTimeNs, the volume
// limit, the default ReconnectMs or an option row must be repeated here.
std::string UsageText() {
    return "Usage: brisko [OPTION]... FILE...\n"
           "Play RIFF/WAVE files, one after another, through the default sound output.\n"
           "A FILE of - is read from standard input; an argument that starts with - is an\n"
           "option (put files named so after --). Without -v the program prints nothing\n"
           "but a usage error or an output lost while playing.\n"
           "Standard input, a FIFO or a pipe plays as it arrives, once: --repeat does not take it.\n"
           "\n"
           "  -d, --device=NAME     play on NAME: a name, a description or a line number\n"
           "                        (from 0) of --list-devices, alsa:PCM for an ALSA PCM,\n"
           "                        or null (plays nothing, in real time); a NAME that is\n"
           "                        none of these is tried as an ALSA PCM name\n"
           "  -l, --list-devices    list the output devices (name, tab, description) and exit\n"
           "  -s, --server=SERVER   the PulseAudio server to use (unix:PATH, tcp:HOST:PORT, ...)\n"
           "      --reconnect=TIME  when the sound server goes away, wait up to TIME for it to\n"
           "                        come back and play on (default 3; 0: fail at once)\n"
           "      --start=TIME      start each file at TIME\n"
           "      --end=TIME        stop each file at TIME\n"
           "      --repeat=N        play each file N more times\n"
           "      --volume=VOLUME   scale the amplitude: percent (50 halves it, 150), a factor\n"
           "                        (1.5x) or decibels (-6dB); at most 10 times (+20 dB),\n"
           "                        loud samples clip\n"
           "      --mpris           answer the desktop's media controls (MPRIS on the session bus)\n"
           "  -v, --verbose         say why a file failed, each file's format and the output;\n"
           "                        on a terminal, show the position\n"
           "  -q, --quiet           print nothing at all but usage errors\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n"
           "\n"
           "TIME is seconds (12, 1.5) or [h:]m:s[.frac] (1:30, 0:01:02.25), at most 1000000 s.\n"
           "Exit status: 0 all files played, 1 a file or the device failed, 2 no file or bad usage.\n";
}

std::string VersionText() { return std::string("brisko ") + BRISKO_VERSION + "\n"; }
