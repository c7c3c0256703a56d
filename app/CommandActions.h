// What the program does with its command line before the main form exists:
// help, version, the device list, usage errors, and the choice of the
// output (which must be made before the player counts the devices).
#pragma once

#include <string>
#include <vector>

// Args: the arguments after the program name. The exit code when the
// program ends here; -1 when the main form is to play (the bare one-file
// form always goes on to the form untouched).
int RunCommandLine(const std::vector<std::string>& Args);
