#include "app/CommandActions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/FailureText.h"
#include "chain/MMObj.h"
#include "platform/kernel/Terminal.h"
#include "platform/wavedev/WaveOut.h"

namespace {

bool SameText(const std::string& A, const std::string& B) {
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
    const UINT_PTR device = Id < 0 ? WAVE_MAPPER : static_cast<UINT_PTR>(Id);
    if (waveOutGetDevCapsA(device, &caps, sizeof caps) == MMSYSERR_NOERROR) description = caps.szPname;
    for (const TWaveOutDeviceName& d : WaveOutDeviceNames())
        if (!description.empty() && d.Description.rfind(description, 0) == 0) description = d.Description;
    std::string line = "output: " + Shown;
    if (!description.empty()) line += " (" + description + ")";
    return line + through;
}

bool SelectOutput(const TCommandLine& Line, TMMDeviceId& Id, std::string& Error) {
    Id = MapperId;
    WaveOutSetReconnectWindow(Line.ReconnectMs);
    if (!Line.Server.empty() && WaveOutUseServer(Line.Server) != MMSYSERR_NOERROR) {
        Error = "cannot use the server '" + Line.Server + "'";
        return false;
    }
    if (Line.Device.empty()) return true;
    UINT id = WAVE_MAPPER;
    if (const MMRESULT r = WaveOutSelectDevice(OutputNameOf(Line.Device), id); r != MMSYSERR_NOERROR) {
        const std::string detail = OneLineText(WaveOutLastErrorDetail());
        if (r == MMSYSERR_NOTENABLED)
            Error = "the ALSA PCM '" + Line.Device.substr(5) + "' did not open" +
                    (detail.empty() ? "" : " (" + detail + ")");
        else
            Error = "no output device named '" + Line.Device + "' (see brisko --list-devices" +
                    (detail.empty() ? "" : "; as an ALSA PCM: " + detail) + ")";
        return false;
    }
    Id = id == WAVE_MAPPER ? MapperId : static_cast<TMMDeviceId>(id);
    return true;
}

std::optional<TRunEnd> RunCommandLine(const TCommandLine& Line, TMMDeviceId& Output) {
    Output = MapperId;
    const auto written = [](std::FILE* Stream) { return std::fflush(Stream) == 0 ? TRunEnd::Played : TRunEnd::Failed; };
    if (Line.Plain && Line.Action != TCommandAction::NoFile) return std::nullopt;
    switch (Line.Action) {
        case TCommandAction::Help:
            std::fputs(UsageText().c_str(), stdout);
            return written(stdout);
        case TCommandAction::Version:
            std::fputs(VersionText().c_str(), stdout);
            return written(stdout);
        case TCommandAction::BadUsage:
            std::fprintf(stderr, "brisko: %s (see brisko --help)\n", Line.Error.c_str());
            return TRunEnd::NoFile;
        case TCommandAction::NoFile:
            // A person at a terminal is told how to use it; a script gets the exit code alone.
            if (Line.Verbose)
                std::fputs("brisko: no file given (see brisko --help)\n", stderr);
            else if (!Line.Quiet && StandardErrorIsTerminal())
                std::fputs("Usage: brisko [OPTION]... FILE...  (brisko --help lists the options)\n", stderr);
            return TRunEnd::NoFile;
        case TCommandAction::ListDevices: {
            TCommandLine serverOnly;
            serverOnly.Server = Line.Server;
            std::int32_t id = 0;
            std::string error;
            if (!SelectOutput(serverOnly, id, error)) {
                std::fprintf(stderr, "brisko: %s\n", error.c_str());
                return TRunEnd::Failed;
            }
            // A server named here that does not answer offers no devices.
            if (!Line.Server.empty() && waveOutGetNumDevs() == 0) {
                if (const std::string detail = WaveOutLastErrorDetail(); !detail.empty()) {
                    std::fprintf(stderr, "brisko: the server '%s' did not answer (%s)\n", Line.Server.c_str(),
                                 OneLineText(detail).c_str());
                    return TRunEnd::Failed;
                }
            }
            for (const TWaveOutDeviceName& d : WaveOutDeviceNames())
                std::printf("%s\t%s\n", d.Name.c_str(), d.Description.c_str());
            return written(stdout);
        }
        case TCommandAction::Play:
            break;
    }
    std::string error;
    if (!SelectOutput(Line, Output, error)) {
        if (Line.Verbose) std::fprintf(stderr, "brisko: %s\n", error.c_str());
        return TRunEnd::Failed;
    }
    return std::nullopt;
}
