// Little-endian loads and stores of unaligned 16- and 32-bit values, as RIFF
// files hold them, independent of the host's byte order.
#pragma once

#include <cstdint>

inline std::uint16_t GetLE16(const void* P) {
    const auto* b = static_cast<const std::uint8_t*>(P);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t GetLE32(const void* P) {
    const auto* b = static_cast<const std::uint8_t*>(P);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline void PutLE16(void* P, std::uint16_t V) {
    auto* b = static_cast<std::uint8_t*>(P);
    b[0] = static_cast<std::uint8_t>(V);
    b[1] = static_cast<std::uint8_t>(V >> 8);
}

inline void PutLE32(void* P, std::uint32_t V) {
    auto* b = static_cast<std::uint8_t*>(P);
    b[0] = static_cast<std::uint8_t>(V);
    b[1] = static_cast<std::uint8_t>(V >> 8);
    b[2] = static_cast<std::uint8_t>(V >> 16);
    b[3] = static_cast<std::uint8_t>(V >> 24);
}
