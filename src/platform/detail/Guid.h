// New globally unique identifiers from the system's random source (version 4 GUIDs).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace partfam::platform {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool IsNull() const;
};

// A new random GUID; the all-zero GUID when the random source fails.
Guid NewGuid();

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal, no braces.
std::string FormatGuid(const Guid& guid);

} // namespace partfam::platform
