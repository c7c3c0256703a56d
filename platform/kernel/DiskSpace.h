// Free space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <string>

// Bytes available to this process on the file system holding Path. A path
// that does not exist yet (a file about to be created) is answered for its
// nearest existing parent directory. False when nothing can be determined
// (empty path, no existing ancestor, query refused).
bool GetDiskFreeSpace(const std::string& Path, std::uint64_t& FreeBytes);
