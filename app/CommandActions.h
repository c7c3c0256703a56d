// What the program does with its command line before the main form exists:
// help, version, the device list, usage errors, and the choice of the
// output (which must be made before the player counts the devices).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Args: the arguments after the program name. The exit code when the
// program ends here; -1 when the main form is to play (the bare one-file
// form always goes on to the form untouched).
int RunCommandLine(const std::vector<std::string>& Args);

// The name of --list-devices that Given stands for: Given itself when it is
// such a name, the name of the line numbered Given (from 0), or the name of
// the line whose description is Given (in any case); else Given unchanged.
std::string OutputNameOf(const std::string& Given);

// The -v line for the output chosen: "output: 'pipe' (Pipe), through
// PulseAudio". Shown is the output as named in messages; Id the device id
// the player opens (-1: the back end's default).
std::string DescribeOutput(const std::string& Shown, std::int32_t Id);
