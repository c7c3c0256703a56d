// Run-time library loading.
//
// LoadLibrary with a bare file name (no '/') looks first in the directory of
// the running program, then in ../lib/brisko from there (an installed
// prefix), then where the dynamic linker looks; a name with a
// '/' is used as it is. The current directory is never searched implicitly.
// A file named by a path is checked before the loader maps it: one that is
// not a complete ELF object (cut short, say) is refused as a failed load.
#pragma once

#include <string>
#include <utility>

struct HMODULE__;
using HMODULE = HMODULE__*;

// Null on failure (LibraryError tells why).
HMODULE LoadLibrary(const std::string& FileName);
// A system library by its soname, where the dynamic linker looks and never
// beside the program; null on failure (LibraryError tells why).
HMODULE LoadSystemLibrary(const std::string& Soname);
// The address of an exported symbol, or null.
void* GetProcAddress(HMODULE Module, const char* ProcName);
// True when the reference was released.
bool FreeLibrary(HMODULE Module);
// The loader's text for the calling thread's last failed LoadLibrary/GetProcAddress.
std::string LibraryError();
// The directory (no trailing '/') of the running program; empty when unknown.
std::string ProgramDirectory();

// Owns one reference to a loaded library.
class TLibrary {
public:
    TLibrary() = default;
    explicit TLibrary(const std::string& FileName) : FHandle(LoadLibrary(FileName)) {}
    ~TLibrary() { Reset(); }
    TLibrary(TLibrary&& Other) noexcept : FHandle(std::exchange(Other.FHandle, nullptr)) {}
    TLibrary& operator=(TLibrary&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FHandle = std::exchange(Other.FHandle, nullptr);
        }
        return *this;
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    bool Loaded() const { return FHandle != nullptr; }
    explicit operator bool() const { return Loaded(); }
    HMODULE Handle() const { return FHandle; }
    // The symbol cast to the function pointer type F, or null.
    template <class F>
    F Proc(const char* Name) const {
        return FHandle ? reinterpret_cast<F>(GetProcAddress(FHandle, Name)) : nullptr;
    }
    void Reset() {
        if (FHandle) FreeLibrary(std::exchange(FHandle, nullptr));
    }

private:
    HMODULE FHandle = nullptr;
};
