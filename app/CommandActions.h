// What the program does with its command line before the main form exists:
// help, version, the device list, usage errors, and the choice of the
// output (which must be made before the player counts the devices).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "app/ExitCode.h"

// Line: the program's command line, parsed once. How the run ended when the
// program ends here; nothing when the main form is to play, with Output the
// device id the player opens (the output is chosen here, once; the bare
// one-file form goes on to the form untouched).
std::optional<TRunEnd> RunCommandLine(const TCommandLine& Line, std::int32_t& Output);

// Applies the line's server and device to the wave-out service; Id is the
// device id the player is to open. Error: one line, when it fails.
bool SelectOutput(const TCommandLine& Line, std::int32_t& Id, std::string& Error);

// The name of --list-devices that Given stands for: Given itself when it is
// such a name, the name of the line numbered Given (from 0), or the name of
// the line whose description is Given (in any case); else Given unchanged.
std::string OutputNameOf(const std::string& Given);

// The -v line for the output chosen: "output: 'pipe' (Pipe), through
// PulseAudio". Shown is the output as named in messages; Id the device id
// the player opens (-1: the back end's default).
std::string DescribeOutput(const std::string& Shown, std::int32_t Id);
