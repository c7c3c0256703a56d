// How a run of the program ended, and the one function that turns it into
// the exit code.
#pragma once

enum class TRunEnd {
    Played,  // everything asked for was done (help, version, the device list, playback)
    Failed,  // a file or the device failed, or the output could not be written
    NoFile,  // no file given, or a usage error
};

// 0 (played), 1 (failed) or 2 (no file, usage).
int ExitCode(TRunEnd End);
