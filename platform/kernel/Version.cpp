/*
 * Reports the kernel release parsed from uname unless an override is set; the mutex guards only
 * the override.
 */
#include "platform/kernel/Version.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>

namespace {
std::mutex Lock;
std::optional<TOSVersionInfo> Override;

TOSVersionInfo RealVersion() {
    TOSVersionInfo v;
    struct utsname u {};
    if (uname(&u) == 0) {
        // "6.1.0-18-amd64": major, minor, patch as the build number.
        char* p = u.release;
        // strtoul leaves p at the first character it did not take, so "6.1.0-18" gives 6, 1, 0 and
        // stops at '-'. A missing part keeps 0.
        v.dwMajorVersion = static_cast<DWORD>(std::strtoul(p, &p, 10));
        if (*p == '.') v.dwMinorVersion = static_cast<DWORD>(std::strtoul(p + 1, &p, 10));
        if (*p == '.') v.dwBuildNumber = static_cast<DWORD>(std::strtoul(p + 1, &p, 10));
    }
    return v;
}
}  // namespace

TOSVersionInfo GetVersionInfo() {
    {
        std::lock_guard<std::mutex> g(Lock);
        if (Override) return *Override;
    }
    return RealVersion();
}

void SetVersionInfoForTesting(std::optional<TOSVersionInfo> Info) {
    std::lock_guard<std::mutex> g(Lock);
    Override = Info;
}
