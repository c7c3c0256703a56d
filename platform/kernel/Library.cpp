#include "platform/kernel/Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {
thread_local std::string LastError;

void NoteError() {
    const char* e = dlerror();
    LastError = e ? e : "unknown error";
}
}  // namespace

std::string ProgramDirectory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

HMODULE LoadLibrary(const std::string& FileName) {
    if (FileName.empty()) {
        LastError = "empty library name";
        return nullptr;
    }
    void* h = nullptr;
    if (FileName.find('/') == std::string::npos) {
        std::string dir = ProgramDirectory();
        // Beside the program (a build tree), then in an installed prefix's
        // private folder (bin/../lib/brisko).
        if (!dir.empty()) h = dlopen((dir + "/" + FileName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h && !dir.empty()) h = dlopen((dir + "/../lib/brisko/" + FileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!h) h = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) NoteError();
    return static_cast<HMODULE>(h);
}

void* GetProcAddress(HMODULE Module, const char* ProcName) {
    if (!Module || !ProcName) return nullptr;
    dlerror();
    void* p = dlsym(Module, ProcName);
    if (!p) NoteError();
    return p;
}

bool FreeLibrary(HMODULE Module) { return Module && dlclose(Module) == 0; }

std::string LibraryError() { return LastError; }
