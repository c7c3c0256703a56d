// Diagnostic text for an external trace viewer (platform/trace).
//
// Text goes out in fragments of at most 255 characters; a fragment that ends
// a line carries a carriage return and a line feed, appended before the cut.
// Without a viewer a trace costs one look-up and shows nothing. Safe on any
// thread: the unit's settings are fixed and the delivery shares nothing.
#pragma once

#include <cstdint>
#include <string>

// Tracing is on and the threshold is 0: a text is sent when its level is at most 0.
bool TraceEnabled();
std::int32_t TraceThreshold();

void Trace(std::int32_t Level, const std::string& Text, bool EndsLine);
void TraceText(std::int32_t Level, const std::string& Text);
void TraceLine(std::int32_t Level, const std::string& Text);
// Value as eight upper-case hexadecimal digits ("%.8X"), not ending a line.
void TraceHex(std::int32_t Level, std::uint32_t Value);

// Delivers one fragment to the viewer, when there is one.
void SendTrace(const std::string& Text, bool EndsLine);
