/*
 * Makes random GUIDs from the kernel's random source and writes them as text. A failure shows only
 * as the null GUID, which IsNull detects.
 */
#include "platform/detail/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace partfam::platform {

bool Guid::IsNull() const {
    if (data1 || data2 || data3)
        return false;
    for (uint8_t b : data4)
        if (b)
            return false;
    return true;
}

Guid NewGuid() {
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // A call may deliver fewer bytes than asked, so the loop continues from what is filled.
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Guid{};
        }
        filled += static_cast<size_t>(n);
    }
    // The top four bits are replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    Guid guid;
    // The first byte goes highest, so bytes 12 34 56 78 print as "12345678".
    guid.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.data4.data(), bytes + 8, 8);
    return guid;
}

std::string FormatGuid(const Guid& g) {
    char text[40];
    // The text takes 36 characters and a terminator. Keep the digits upper case: IsOurTempName
    // accepts no lower-case ones when it looks for stale temporary files.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

} // namespace partfam::platform
