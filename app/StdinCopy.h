// Standard input (a pipe, a redirected file) copied whole into a temporary
// file without a name, so that the wave object can read it like any other
// file, and nothing is left behind however the program ends.
#pragma once

#include <string>

#include "platform/kernel/AnonymousFile.h"

class TStdinCopy {
public:
    // Reads standard input to its end, once; later calls return the first
    // result. False (with Error) when it cannot be read or stored.
    bool Make(std::string& Error);
    // The copy's path for this process.
    const std::string& Path() const { return FFile.Path(); }

private:
    bool FMade = false;
    bool FGood = false;
    std::string FError;
    TAnonymousFile FFile;
};
