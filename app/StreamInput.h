// Inputs that are streams: standard input ("-"), a FIFO, /dev/stdin, a
// process substitution (/dev/fd/N), a socket or a character device. The
// wave object reads them forward only as they arrive (nothing is staged), so
// each can be played once.
#pragma once

#include <string>
#include <vector>

// The player's ring for a stream: few buffers, so that the sound starts after
// a few loads of what has arrived (a load takes what is there), each large
// enough to hold what a fast producer gives.
constexpr int StreamNumBuffers = 4;
constexpr int StreamBufferSize = 32768;

// The path the wave object opens for a FILE argument: /dev/stdin for "-".
std::string InputPath(const std::string& File);
// True when File ("-" included) names a stream rather than a regular file.
bool IsStreamInput(const std::string& File);
// Why these files cannot be played Repeat more times each, as a usage error:
// a stream repeated, or one stream named twice ("-" and /dev/stdin are the
// same). Empty when they can.
std::string StreamUsageError(const std::vector<std::string>& Files, unsigned Repeat);
