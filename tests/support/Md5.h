// MD5 (RFC 1321), the digest the corpus manifest records for decoded data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MD5 of Bytes as lower-case hex.
std::string Md5Hex(const std::vector<std::uint8_t>& Bytes);
