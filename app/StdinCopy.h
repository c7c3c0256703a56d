// Standard input (a pipe, a redirected file) copied whole into a temporary
// file, so that the wave object can read it like any other file. The file
// is removed when the copy is destroyed.
#pragma once

#include <string>

class TStdinCopy {
public:
    TStdinCopy() = default;
    ~TStdinCopy();
    TStdinCopy(const TStdinCopy&) = delete;
    TStdinCopy& operator=(const TStdinCopy&) = delete;

    // Reads standard input to its end, once; later calls return the first
    // result. False (with Error) when it cannot be read or stored.
    bool Make(std::string& Error);
    const std::string& Path() const { return FPath; }

private:
    bool FMade = false;
    bool FGood = false;
    std::string FError;
    std::string FPath;
};
