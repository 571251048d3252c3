// Reading and writing the little-endian integers of the binary formats we handle (icon and
// bitmap files, program modules, the value cache), byte by byte so that neither the machine's
// byte order nor the alignment of the data matters. Callers check the bounds.
#pragma once

#include <cstdint>

namespace partfam::platform {

inline uint16_t LoadLittleEndian16(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLittleEndian32(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t LoadLittleEndian64(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return uint64_t(LoadLittleEndian32(p)) | (uint64_t(LoadLittleEndian32(p + 4)) << 32);
}

// PNG keeps its numbers the other way round.
inline uint32_t LoadBigEndian32(const void* at) {
    const auto* p = static_cast<const unsigned char*>(at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreLittleEndian16(void* at, uint16_t value) {
    auto* p = static_cast<unsigned char*>(at);
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void StoreLittleEndian32(void* at, uint32_t value) {
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace partfam::platform
