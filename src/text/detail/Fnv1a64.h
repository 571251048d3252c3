// FNV-1a, 64-bit: a small, well-known hash for hash tables and for telling files apart. Not
// for defending against anyone: colliding inputs are easy to make on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace partfam {

class Fnv1a64 {
public:
    static constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    static constexpr uint64_t kPrime = 1099511628211ull;

    // Feed it in pieces of any size: the result is that of the bytes in one piece.
    void Update(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            AddByte(bytes[i]);
    }
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Code units go in as two bytes each, low byte first, so the hash of a text is the same on
    // every machine.
    void Update(char16_t unit) {
        AddByte(static_cast<unsigned char>(unit & 0xFF));
        AddByte(static_cast<unsigned char>(unit >> 8));
    }
    void Update(std::u16string_view text) {
        for (const char16_t unit : text)
            Update(unit);
    }

    uint64_t Value() const { return m_state; }

private:
    void AddByte(unsigned char byte) { m_state = (m_state ^ byte) * kPrime; }

    uint64_t m_state = kOffsetBasis;
};

} // namespace partfam
