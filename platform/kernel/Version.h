// The operating system's version information.
//
// On Linux the platform id is VER_PLATFORM_LINUX and the version is the
// kernel's release (major.minor). Tests may put other values in place to
// exercise code that depends on the platform id.
#pragma once

#include <optional>

#include "platform/mmsys/MMSystem.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr DWORD VER_PLATFORM_LINUX = 0x100;

struct TOSVersionInfo {
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = VER_PLATFORM_LINUX;
};

TOSVersionInfo GetVersionInfo();
// Replaces what GetVersionInfo reports (std::nullopt restores the real values).
void SetVersionInfoForTesting(std::optional<TOSVersionInfo> Info);
