/*
 * Keeps a nameless temporary file alive through its open descriptor alone: Create opens it, Append
 * writes to it, and the destructor's close lets the system reclaim the space. Create must succeed
 * before Append is called.
 */
#include "platform/kernel/AnonymousFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

TAnonymousFile::~TAnonymousFile() {
    if (FFd >= 0) close(FFd);
}

bool TAnonymousFile::Create(std::string& Error) {
    // A repeated call keeps the present file and its contents.
    if (FFd >= 0) return true;
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        std::string name = dir + "/brisko-XXXXXX";
        // mkostemp replaces the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        fd = mkostemp(buf.data(), O_CLOEXEC);
        if (fd >= 0) unlink(buf.data());
    }
    if (fd < 0) {
        Error = std::string("cannot create a temporary file in ") + dir + ": " + std::strerror(errno);
        return false;
    }
    FFd = fd;
    FPath = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

bool TAnonymousFile::Append(const void* Data, std::size_t Bytes, std::string& Error) {
    const char* p = static_cast<const char*>(Data);
    while (Bytes > 0) {
        const ssize_t n = write(FFd, p, Bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            Error = std::string("cannot store it in a temporary file: ") + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        // write may take fewer bytes than asked: after 4 of 10, the loop goes on with the other 6.
        p += n;
        Bytes -= static_cast<std::size_t>(n);
    }
    return true;
}
