/*
 * Carries out what the parsed command line asks for before any form exists. RunCommandLine either
 * finishes the job, printing help, the version, the device list or an error and handing back an
 * exit code, or settles the output and hands back -1 so that its caller goes on to play. The exit
 * code of a listing or text depends on the flush of standard output, not only on reaching the end.
 * OutputNameOf and DescribeOutput both work from the list of device names: one turns what the user
 * typed into a name, the other turns a chosen device into a line for people.
 */
#include "app/CommandActions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/PlaySession.h"
#include "app/main.h"
#include "platform/kernel/Terminal.h"
#include "platform/wavedev/WaveOut.h"

namespace {

bool SameText(const std::string& A, const std::string& B) {
    // The sizes are compared first, so std::equal never reads past the end of B. The casts are
    // needed because tolower is undefined for a negative char.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

}  // namespace

std::string OutputNameOf(const std::string& Given) {
    if (Given.empty() || Given == "null" || Given.rfind("alsa:", 0) == 0) return Given;
    const std::vector<TWaveOutDeviceName> names = WaveOutDeviceNames();
    for (const TWaveOutDeviceName& d : names)
        if (d.Name == Given) return Given;
    // At most five digits, so stoul cannot overflow and throw. A number past the end of the list
    // falls through to the descriptions.
    if (std::all_of(Given.begin(), Given.end(), [](char C) { return C >= '0' && C <= '9'; }) && Given.size() < 6) {
        const std::size_t i = std::stoul(Given);
        if (i < names.size()) return names[i].Name;
    }
    for (const TWaveOutDeviceName& d : names)
        if (!d.Description.empty() && SameText(d.Description, Given)) return d.Name;
    return Given;
}

std::string DescribeOutput(const std::string& Shown, std::int32_t Id) {
    const char* through = "";
    switch (WaveOutCurrentBackend()) {
        case TWaveOutBackend::PulseAudio:
            through = ", through the sound server";
            break;
        case TWaveOutBackend::Alsa:
            through = ", through ALSA";
            break;
        default:
            break;
    }
    // The description in full from the list; the capabilities cut it to fit.
    std::string description;
    WAVEOUTCAPSA caps{};
    // A negative Id stands for the default device, which the call knows as WAVE_MAPPER.
    const UINT_PTR device = Id < 0 ? WAVE_MAPPER : static_cast<UINT_PTR>(Id);
    if (waveOutGetDevCapsA(device, &caps, sizeof caps) == MMSYSERR_NOERROR) description = caps.szPname;
    // The capabilities' name may be only the start of the listed description, so a prefix match is
    // enough to take the longer text.
    for (const TWaveOutDeviceName& d : WaveOutDeviceNames())
        if (!description.empty() && d.Description.rfind(description, 0) == 0) description = d.Description;
    std::string line = "output: " + Shown;
    if (!description.empty()) line += " (" + description + ")";
    return line + through;
}

int RunCommandLine(const std::vector<std::string>& Args) {
    const TCommandLine line = ParseCommandLine(Args);
    // A plain line without a file still goes through the switch, to end with the no-file code.
    if (line.Plain && line.Action != TCommandAction::NoFile) return -1;
    switch (line.Action) {
        case TCommandAction::Help:
            std::fputs(UsageText().c_str(), stdout);
            // Output waits in stdio's buffer, so a full disk may show only at the flush; without
            // this check it would count as success.
            return std::fflush(stdout) == 0 ? 0 : ExitFailed;
        case TCommandAction::Version:
            std::fputs(VersionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : ExitFailed;
        case TCommandAction::BadUsage:
            std::fprintf(stderr, "brisko: %s (see brisko --help)\n", line.Error.c_str());
            return ExitNoFile;
        case TCommandAction::NoFile:
            // A person at a terminal is told how to use it; a script gets the exit code alone.
            if (line.Verbose)
                std::fputs("brisko: no file given (see brisko --help)\n", stderr);
            else if (!line.Quiet && StandardErrorIsTerminal())
                std::fputs("Usage: brisko [OPTION]... FILE...  (brisko --help lists the options)\n", stderr);
            return ExitNoFile;
        case TCommandAction::ListDevices: {
            // Only the server is copied, so a --device on the same line has no part in the
            // listing.
            TCommandLine serverOnly;
            serverOnly.Server = line.Server;
            std::int32_t id = 0;
            std::string error;
            if (!SelectOutput(serverOnly, id, error)) {
                std::fprintf(stderr, "brisko: %s\n", error.c_str());
                return ExitFailed;
            }
            // A server named here that does not answer offers no devices.
            if (!line.Server.empty() && waveOutGetNumDevs() == 0) {
                // An empty list alone is no error: without a detail text the listing goes on and
                // exits with 0.
                if (const std::string detail = WaveOutLastErrorDetail(); !detail.empty()) {
                    std::fprintf(stderr, "brisko: the server '%s' did not answer (%s)\n", line.Server.c_str(),
                                 OneLineMessage(detail).c_str());
                    return ExitFailed;
                }
            }
            for (const TWaveOutDeviceName& d : WaveOutDeviceNames())
                std::printf("%s\t%s\n", d.Name.c_str(), d.Description.c_str());
            return std::fflush(stdout) == 0 ? 0 : ExitFailed;
        }
        case TCommandAction::Play:
            break;
    }
    std::int32_t id = 0;
    std::string error;
    if (!SelectOutput(line, id, error)) {
        // Without -v the exit code alone tells of the failure.
        if (line.Verbose) std::fprintf(stderr, "brisko: %s\n", error.c_str());
        return ExitFailed;
    }
    return -1;
}
