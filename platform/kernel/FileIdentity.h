// Whether two paths name one object of the file system (a pipe, a device or
// a file), by device and inode; std::filesystem::equivalent refuses pipes.
#pragma once

#include <string>

// False when either cannot be looked up.
bool SameFileObject(const std::string& A, const std::string& B);
