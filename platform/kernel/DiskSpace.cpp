#include "platform/kernel/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

bool GetDiskFreeSpace(const std::string& Path, std::uint64_t& FreeBytes) {
    FreeBytes = 0;
    if (Path.empty()) return false;
    std::string p = Path;
    for (;;) {
        struct statvfs st {};
        if (statvfs(p.c_str(), &st) == 0) {
            // f_bavail * f_frsize cannot overflow 64 bits for any real volume.
            FreeBytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Climb to the parent: drop trailing slashes, then the last component.
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            if (p == ".") return false;
            p.assign(1, '.');
        } else if (slash == 0) {
            if (p == "/") return false;
            p.assign(1, '/');
        } else {
            p.resize(slash);
        }
    }
}
