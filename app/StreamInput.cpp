/*
 * Tells streams from regular files by the type of the object the path leads to, and rejects
 * argument lists that would need to read a stream twice. "-" is mapped to its device path before
 * each lookup.
 */
#include "app/StreamInput.h"

#include <filesystem>
#include <system_error>

#include "platform/kernel/FileIdentity.h"

namespace {

std::string Shown(const std::string& File) { return File == "-" ? "standard input" : "'" + File + "'"; }

}  // namespace

std::string InputPath(const std::string& File) { return File == "-" ? "/dev/stdin" : File; }

bool IsStreamInput(const std::string& File) {
    std::error_code ec;
    const auto type = std::filesystem::status(InputPath(File), ec).type();
    // When the lookup fails, only "-" still counts as a stream; an unreadable path is left to be
    // treated as a file.
    if (ec) return File == "-";
    using std::filesystem::file_type;
    return type == file_type::fifo || type == file_type::socket || type == file_type::character;
}

std::string StreamUsageError(const std::vector<std::string>& Files, unsigned Repeat) {
    std::vector<std::string> streams;
    for (const std::string& f : Files) {
        if (!IsStreamInput(f)) continue;
        if (Repeat > 0) return "--repeat cannot play " + Shown(f) + " again: it is a stream, read once as it arrives";
        for (const std::string& s : streams) {
            // Equal names match without a lookup; different names, such as "-" and "/dev/stdin",
            // are compared by the object they open.
            if (s == f || SameFileObject(InputPath(s), InputPath(f)))
                return Shown(f) + " is named twice: it is a stream and can be read only once";
        }
        streams.push_back(f);
    }
    return "";
}
