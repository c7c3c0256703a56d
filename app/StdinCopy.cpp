#include "app/StdinCopy.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace {

struct TFileClose {
    void operator()(std::FILE* F) const { std::fclose(F); }
};
using TFile = std::unique_ptr<std::FILE, TFileClose>;

// A new file of a name nobody else holds ("x": fail when it exists).
TFile CreateTemporary(std::string& Path) {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    std::random_device random;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "brisko-stdin-%08x%08x.wav", random(), random());
        Path = (dir / name).string();
        if (std::FILE* f = std::fopen(Path.c_str(), "wbx")) return TFile(f);
    }
    Path.clear();
    return nullptr;
}

}  // namespace

TStdinCopy::~TStdinCopy() {
    if (!FPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(FPath, ec);
    }
}

bool TStdinCopy::Make(std::string& Error) {
    if (FMade) {
        Error = FError;
        return FGood;
    }
    FMade = true;
    TFile out = CreateTemporary(FPath);
    if (!out) {
        FError = Error = "cannot create a temporary file for it";
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, out.get()) != n) {
            FError = Error = "cannot store it in a temporary file (disk full?)";
            return false;
        }
        if (n < buffer.size()) break;
    }
    if (std::ferror(stdin)) {
        FError = Error = "cannot be read";
        return false;
    }
    if (std::fclose(out.release()) != 0) {
        FError = Error = "cannot store it in a temporary file (disk full?)";
        return false;
    }
    FGood = true;
    return true;
}
