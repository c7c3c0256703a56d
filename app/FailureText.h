// The program's words for a failure: one reason a person can act on, with
// the component's own text (and the platform's, when it gave any) kept
// after it in parentheses: "not a RIFF file (Invalid wave file...)".
#pragma once

#include <exception>
#include <string>

#include "platform/mmsys/MMSystem.h"

// Text as one line: line breaks and tabs become single blanks.
std::string OneLineText(const std::string& Text);

// Why the file at Path is no wave file the program can read, from what is
// there: no such file, a directory, permission denied, an empty file, a
// file of another kind (FLAC, Ogg, MP3), not RIFF, RIFF but not WAVE, no
// 'fmt ' or no 'data' chunk, a chunk cut short. "" when none of these holds.
std::string BadInputReason(const std::string& Path);

// The reason for a file whose wave could not be set up: BadInputReason,
// else Text alone; Text is kept after the reason.
std::string InputFailure(const std::string& Path, const std::string& Text);

// Where the failure happened, for the words around it.
struct TFailurePlace {
    std::string Output;                    // the output as a person names it: "'alsa:clock'", "the default output"
    const WAVEFORMATEX* Format = nullptr;  // the file's format, when known
    bool Playing = false;                  // raised while the file played (not while it started)
};

// The reason for E, raised while a file started or played at Place.
std::string PlayFailure(const std::exception& E, const TFailurePlace& Place);

// True when E, raised while playing, says the output was lost (and not that
// the file could not be read further).
bool IsOutputLost(const std::exception& E);
