/*
 * Draws one line on standard error and overwrites it in place as playback moves on. Whether
 * standard error is a terminal is asked once, in the constructor; otherwise the show calls return
 * at once. Both show calls record the time and mark the line as drawn, which Show uses to limit
 * redraws and Clear to erase only what was drawn.
 */
#include "app/StatusLine.h"

#include <cmath>
#include <cstdio>

#include "platform/kernel/Terminal.h"
#include "platform/kernel/Ticks.h"

std::string FormatSeconds(double Seconds) {
    // The negated test also turns NaN into 0, which a plain "< 0" would let through to the integer
    // cast.
    if (!(Seconds >= 0)) Seconds = 0;
    // Tenths are cut, not rounded: 3725.67 gives 37256 tenths, so 3725 s, shown as "1:02:05.6".
    const auto tenths = static_cast<std::uint64_t>(std::floor(Seconds * 10));
    const std::uint64_t s = tenths / 10, h = s / 3600, m = s / 60 % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s % 60),
                      static_cast<unsigned long long>(tenths % 10));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60), static_cast<unsigned long long>(tenths % 10));
    return text;
}

TStatusLine::TStatusLine() : FActive(StandardErrorIsTerminal()) {}

TStatusLine::~TStatusLine() { Clear(); }

void TStatusLine::Show(const std::string& File, double Position, double Duration, bool Force, const char* Note) {
    if (!FActive) return;
    const std::uint64_t now = GetTickCount64();
    // The first line after construction or Clear is drawn without waiting.
    if (!Force && FShown && now - FLastTick < 100) return;
    FLastTick = now;
    FShown = true;
    // The erase after the text removes the tail of a longer previous line.
    std::fprintf(stderr, "\r%s  %s / %s%s\x1b[K", File.c_str(), FormatSeconds(Position).c_str(),
                 FormatSeconds(Duration).c_str(), Note);
    std::fflush(stderr);
}

void TStatusLine::ShowReading(const std::string& File) {
    if (!FActive) return;
    FLastTick = GetTickCount64();
    FShown = true;
    std::fprintf(stderr, "\r%s  reading\u2026\x1b[K", File.c_str());
    std::fflush(stderr);
}

void TStatusLine::Clear() {
    if (!FShown) return;
    FShown = false;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
}
