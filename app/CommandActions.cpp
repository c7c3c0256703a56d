/*
 * Ends the program for requests that need no playback; for playback it only checks that the chosen
 * output can be had. The result is an exit code, or -1, on which the caller goes on to create the
 * form. The parser itself prints nothing, so its messages are written here.
 */
#include "app/CommandActions.h"

#include <cstdio>

#include "app/CommandLine.h"
#include "app/PlaySession.h"
#include "app/main.h"
#include "platform/wavedev/WaveOut.h"

int RunCommandLine(const std::vector<std::string>& Args) {
    const TCommandLine line = ParseCommandLine(Args);
    // Tested before the action: a single empty argument carries the action NoFile, yet it still
    // goes to the form.
    if (line.Plain) return -1;
    switch (line.Action) {
        case TCommandAction::Help:
            std::fputs(UsageText().c_str(), stdout);
            // Buffered text may fail only when it is flushed, for instance on a full disk, so the
            // flush decides the exit code.
            return std::fflush(stdout) == 0 ? 0 : ExitFailed;
        case TCommandAction::Version:
            std::fputs(VersionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : ExitFailed;
        case TCommandAction::BadUsage:
            std::fprintf(stderr, "brisko: %s (see brisko --help)\n", line.Error.c_str());
            return ExitNoFile;
        case TCommandAction::NoFile:
            if (line.Verbose) std::fputs("brisko: no file given (see brisko --help)\n", stderr);
            return ExitNoFile;
        case TCommandAction::ListDevices: {
            // Only the server is carried over, so a --device given along with the list option is
            // not looked up.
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
    // The id is dropped here; TPlaySession::Start selects again and hands its id to the player.
    std::int32_t id = 0;
    std::string error;
    if (!SelectOutput(line, id, error)) {
        if (line.Verbose) std::fprintf(stderr, "brisko: %s\n", error.c_str());
        return ExitFailed;
    }
    return -1;
}
