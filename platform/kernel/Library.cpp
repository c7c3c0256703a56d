#include "platform/kernel/Library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
thread_local std::string LastError;

void NoteError() {
    const char* e = dlerror();
    LastError = e ? e : "unknown error";
}

// Reads Size bytes at Offset; false when the file is shorter.
bool ReadAt(int Fd, std::uint64_t Offset, void* Buffer, std::size_t Size) {
    auto* p = static_cast<char*>(Buffer);
    while (Size > 0) {
        const ssize_t n = pread(Fd, p, Size, static_cast<off_t>(Offset));
        if (n <= 0) return false;
        p += n;
        Offset += static_cast<std::uint64_t>(n);
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

template <class Ehdr, class Phdr>
bool SegmentsWithin(int Fd, std::uint64_t FileSize) {
    Ehdr eh;
    if (!ReadAt(Fd, 0, &eh, sizeof eh)) return false;
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr)) return false;
    const std::uint64_t tableEnd = std::uint64_t{eh.e_phoff} + std::uint64_t{eh.e_phnum} * sizeof(Phdr);
    if (eh.e_phoff == 0 || tableEnd > FileSize) return false;
    std::vector<Phdr> ph(eh.e_phnum);
    if (!ReadAt(Fd, eh.e_phoff, ph.data(), ph.size() * sizeof(Phdr))) return false;
    for (const Phdr& p : ph) {
        const std::uint64_t offset = p.p_offset, size = p.p_filesz;
        if (offset > FileSize || size > FileSize - offset) return false;
    }
    return true;
}

// Why the loader must not be given Path, or empty: a FIFO or device would
// block the loader's open (and is no object), and the loader maps segments
// past the end of a cut-short file, where the first touch ends the process
// (SIGBUS). An object must be a regular ELF file of this machine's class
// whose program-header table and every segment lie within the file. A file
// that cannot be opened is left to the loader (and its error text).
std::string RefusedObject(const std::string& Path) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    unsigned char ident[EI_NIDENT] = {};
    bool ok = ReadAt(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0;
    if (ok) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            ok = SegmentsWithin<Elf64_Ehdr, Elf64_Phdr>(fd, size);
        else if (ident[EI_CLASS] == ELFCLASS32)
            ok = SegmentsWithin<Elf32_Ehdr, Elf32_Phdr>(fd, size);
        else
            ok = false;
    }
    close(fd);
    return ok ? std::string() : "damaged or incomplete shared object";
}

// dlopen, after the file check when the name is a path.
void* OpenObject(const std::string& Name) {
    if (Name.find('/') != std::string::npos) {
        if (const std::string why = RefusedObject(Name); !why.empty()) {
            LastError = Name + ": " + why;
            return nullptr;
        }
    }
    void* h = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) NoteError();
    return h;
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
        if (!dir.empty()) h = OpenObject(dir + "/" + FileName);
        if (!h && !dir.empty()) h = OpenObject(dir + "/../lib/brisko/" + FileName);
    }
    if (!h) h = OpenObject(FileName);
    return static_cast<HMODULE>(h);
}

HMODULE LoadSystemLibrary(const std::string& Soname) {
    if (Soname.empty() || Soname.find('/') != std::string::npos) {
        LastError = "not a library name: " + Soname;
        return nullptr;
    }
    return static_cast<HMODULE>(OpenObject(Soname));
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
