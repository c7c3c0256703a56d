// Whether the process's standard error is a terminal (for status lines
// that are redrawn in place).
#pragma once

bool StandardErrorIsTerminal();
// Whether standard input is a terminal; whether the process has a
// controlling terminal it can open (/dev/tty).
bool StandardInputIsTerminal();
bool ControllingTerminalExists();
