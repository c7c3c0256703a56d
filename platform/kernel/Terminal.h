// Whether the process's standard error is a terminal (for status lines
// that are redrawn in place).
#pragma once

bool StandardErrorIsTerminal();
