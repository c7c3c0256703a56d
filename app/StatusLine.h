// A status line on a terminal's standard error, redrawn in place and
// cleared at the end: "FILE  m:ss.d / m:ss.d".
#pragma once

#include <cstdint>
#include <string>

class TStatusLine {
public:
    // Shows nothing unless standard error is a terminal.
    TStatusLine();
    ~TStatusLine();
    TStatusLine(const TStatusLine&) = delete;
    TStatusLine& operator=(const TStatusLine&) = delete;

    bool Active() const { return FActive; }
    // Redraws the line, at most every 100 ms unless Force; Note follows the times.
    void Show(const std::string& File, double Position, double Duration, bool Force = false, const char* Note = "");
    // "FILE  reading…" while the file's data is awaited (at once).
    void ShowReading(const std::string& File);
    void Clear();

private:
    bool FActive = false;
    bool FShown = false;
    std::uint64_t FLastTick = 0;
};

// "m:ss.d" (or "h:mm:ss.d" from an hour on).
std::string FormatSeconds(double Seconds);
