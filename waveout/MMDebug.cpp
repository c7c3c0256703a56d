/*
 * Filters diagnostic texts by level and hands those that pass to the viewer; the text, line and
 * hex forms all go through Trace, while a direct SendTrace call skips the level check.
 */
#include "waveout/MMDebug.h"

#include <cstdio>

#include "platform/trace/TraceChannel.h"

namespace {
constexpr bool GTraceEnabled = true;
constexpr std::int32_t GTraceThreshold = 0;
}  // namespace

bool TraceEnabled() { return GTraceEnabled; }
std::int32_t TraceThreshold() { return GTraceThreshold; }

void Trace(std::int32_t Level, const std::string& Text, bool EndsLine) {
    if (GTraceEnabled && Level <= GTraceThreshold) SendTrace(Text, EndsLine);
}

void TraceText(std::int32_t Level, const std::string& Text) { Trace(Level, Text, false); }

void TraceLine(std::int32_t Level, const std::string& Text) { Trace(Level, Text, true); }

void TraceHex(std::int32_t Level, std::uint32_t Value) {
    // Eight digits and the terminating zero; 0x1F becomes "0000001F".
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%.8X", static_cast<unsigned>(Value));
    Trace(Level, digits, false);
}

void SendTrace(const std::string& Text, bool EndsLine) { DeliverTraceFragment(Text, EndsLine ? "\r\n" : ""); }
