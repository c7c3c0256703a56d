// A temporary file without a name in any folder: it goes away with the
// process however the process ends (a signal included). Path() names it
// for the process itself (/proc/self/fd/N), so that code which opens files
// by path can read it.
#pragma once

#include <cstddef>
#include <string>

class TAnonymousFile {
public:
    TAnonymousFile() = default;
    ~TAnonymousFile();
    TAnonymousFile(const TAnonymousFile&) = delete;
    TAnonymousFile& operator=(const TAnonymousFile&) = delete;

    // Creates the file in the temporary folder ($TMPDIR, else /tmp).
    // False, with the system's text in Error, when it cannot.
    bool Create(std::string& Error);
    // Appends Bytes; false (with Error) when they cannot all be written.
    bool Append(const void* Data, std::size_t Bytes, std::string& Error);
    // Empty until Create succeeded.
    const std::string& Path() const { return FPath; }

private:
    int FFd = -1;
    std::string FPath;
};
