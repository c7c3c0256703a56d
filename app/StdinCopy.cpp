/*
 * Drains standard input into the anonymous file in 64 KiB blocks, with FMade set first so that a
 * failed attempt is not repeated either.
 */
#include "app/StdinCopy.h"

#include <cstdio>
#include <vector>

bool TStdinCopy::Make(std::string& Error) {
    if (!FMade) {
        FMade = true;
        FGood = FFile.Create(FError);
        std::vector<char> buffer(std::size_t{1} << 16);
        while (FGood) {
            const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
            if (n > 0 && !FFile.Append(buffer.data(), n, FError)) FGood = false;
            if (n < buffer.size()) break;
        }
        // A short read means end or error; only ferror tells them apart.
        if (FGood && std::ferror(stdin)) {
            FError = "cannot be read";
            FGood = false;
        }
    }
    Error = FError;
    return FGood;
}
