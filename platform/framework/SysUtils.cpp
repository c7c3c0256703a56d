/*
 * Supplies path handling, directory search and command-line access on top of POSIX calls. A
 * wildcard search lives in a TSearchHandle held by the caller's record: FindFirst opens the
 * directory and calls FindNext for the first match, and Describe fills the record or rejects an
 * entry. The argument list is loaded on first use or set by SetCommandLine, and ArgsLock guards it
 * in both cases.
 */
#include "platform/framework/SysUtils.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

void Abort() { throw EAbort(); }

std::string ExpandFileName(const std::string& Name) {
    if (Name.empty()) return {};
    std::string path = Name;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return Name;
        path = std::string(cwd) + "/" + path;
    }
    bool trailingSlash = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Splits at slashes and keeps a stack of parts: /a/./b//../c/ collects a and b, drops b at the
    // two dots, adds c and yields /a/c/. Two dots at the root have nothing to remove and are
    // ignored.
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) return "/";
    if (trailingSlash) out += "/";
    return out;
}

bool FileExists(const std::string& Name) {
    struct stat st {};
    return !Name.empty() && stat(Name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& Name) { return !Name.empty() && unlink(Name.c_str()) == 0; }

std::string ExtractFileName(const std::string& Name) {
    auto slash = Name.find_last_of('/');
    return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

// Copies of a TSearchRec share this object, so advancing one advances the other; the directory
// closes with the last of them.
struct TSearchHandle {
    std::unique_ptr<DIR, int (*)(DIR*)> Dir{nullptr, closedir};
    std::string Directory;
    std::string Pattern;
    int Attr = 0;
};

namespace {

bool HasWildcards(const std::string& S) { return S.find_first_of("*?") != std::string::npos; }

// Fills F from the entry at Path; false when it is not to be reported.
bool Describe(const std::string& Path, const std::string& Name, int Attr, TSearchRec& F) {
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0) return false;
    bool dir = S_ISDIR(st.st_mode);
    if (dir && !(Attr & faDirectory)) return false;
    F.Name = Name;
    F.Size = dir ? 0 : static_cast<std::int64_t>(st.st_size);
    F.Attr = (dir ? faDirectory : faArchive) | (access(Path.c_str(), W_OK) != 0 ? faReadOnly : 0) |
             (!Name.empty() && Name[0] == '.' ? faHidden : 0);
    return true;
}

}  // namespace

int FindFirst(const std::string& Path, int Attr, TSearchRec& F) {
    // Ends any search left in F, so a record can be used again.
    FindClose(F);
    if (Path.empty()) return ENOENT;
    auto slash = Path.find_last_of('/');
    // For docs/a*.txt this gives docs and a*.txt; /x* gives the root directory and a bare x* the
    // current one.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
    std::string pattern = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // Without wildcards there is a single candidate and no handle is kept, so a following FindNext
    // answers ENOENT.
    if (!HasWildcards(pattern)) return Describe(Path, pattern, Attr, F) ? 0 : ENOENT;
    auto h = std::make_shared<TSearchHandle>();
    h->Dir.reset(opendir(dir.c_str()));
    if (!h->Dir) return errno ? errno : ENOENT;
    h->Directory = dir;
    h->Pattern = pattern;
    h->Attr = Attr;
    F.FindHandle = h;
    int r = FindNext(F);
    if (r != 0) FindClose(F);
    return r;
}

int FindNext(TSearchRec& F) {
    TSearchHandle* h = F.FindHandle.get();
    if (!h || !h->Dir) return ENOENT;
    while (dirent* e = readdir(h->Dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // FNM_PERIOD keeps * and ? from matching a leading dot: * skips .profile, while .* finds
        // it.
        if (fnmatch(h->Pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
        if (Describe(h->Directory + "/" + name, name, h->Attr, F)) return 0;
    }
    return ENOENT;
}

void FindClose(TSearchRec& F) { F.FindHandle.reset(); }

namespace {
std::mutex ArgsLock;
// An unset value means not loaded yet, which differs from an empty list given to SetCommandLine.
std::optional<std::vector<std::string>> Args;

// The caller must hold ArgsLock and go on holding it while it uses the returned reference.
const std::vector<std::string>& Arguments() {
    if (!Args) {
        // /proc/self/cmdline holds the arguments, each ended by a NUL byte.
        std::vector<std::string> a;
        std::string all;
        if (std::FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) all.append(chunk, n);
            std::fclose(f);
        }
        std::size_t i = 0;
        while (i < all.size()) {
            std::size_t j = all.find('\0', i);
            if (j == std::string::npos) j = all.size();
            a.push_back(all.substr(i, j - i));
            i = j + 1;
        }
        Args = std::move(a);
    }
    return *Args;
}
}  // namespace

int ParamCount() {
    std::lock_guard<std::mutex> g(ArgsLock);
    const auto& a = Arguments();
    return a.empty() ? 0 : static_cast<int>(a.size()) - 1;
}

std::string ParamStr(int Index) {
    std::lock_guard<std::mutex> g(ArgsLock);
    const auto& a = Arguments();
    if (Index < 0 || static_cast<std::size_t>(Index) >= a.size()) return {};
    // Index 0 comes from the system even after SetCommandLine; the stored first argument serves
    // when the link cannot be read.
    if (Index == 0) {
        // The program's path as the system knows it, like the first argument of a started program.
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    }
    return a[static_cast<std::size_t>(Index)];
}

void SetCommandLine(int Argc, const char* const* Argv) {
    std::lock_guard<std::mutex> g(ArgsLock);
    std::vector<std::string> a;
    for (int i = 0; i < Argc; ++i) a.emplace_back(Argv[i] ? Argv[i] : "");
    Args = std::move(a);
}
