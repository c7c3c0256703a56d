#include "platform/kernel/Terminal.h"

#include <fcntl.h>
#include <unistd.h>

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ControllingTerminalExists() {
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool tty = isatty(fd) == 1;
    ::close(fd);
    return tty;
}
