#include "util/StringMapTo.h"

#include <cstdint>
#include <cstring>

namespace partfam {

namespace {

// A multiply-and-fold hash over eight bytes at a time: keys here are short IDs, for which
// std::hash's general-purpose loop costs more than the rest of a lookup.
size_t HashUnits(const char16_t* units, size_t count) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t hash = count * kMultiplier;
    const auto mix = [&](uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32; // the product's high bits, which every input bit reaches, moved down
    };
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        mix(word);
    }
    if (i < count) {
        uint64_t word = 0;
        std::memcpy(&word, units + i, (count - i) * sizeof(char16_t));
        mix(word);
    }
    // The low bits pick the bucket: fold the high ones in.
    return static_cast<size_t>(hash ^ (hash >> 29));
}

} // namespace

size_t UpperCaseHash::operator()(const std::u16string& key) const {
    // The hash of the upper-case form, so that keys equal without case ("ſ" and "s") hash alike.
    // An ASCII key, nearly every key, is folded on the stack instead of copied.
    constexpr size_t kOnStack = 64;
    if (key.size() <= kOnStack) {
        char16_t folded[kOnStack];
        unsigned seen = 0; // every unit's bits: ASCII when none is above 0x7F
        for (size_t i = 0; i < key.size(); ++i) {
            const unsigned c = key[i];
            seen |= c;
            folded[i] = static_cast<char16_t>(c - (c - u'a' < 26u ? 32u : 0u)); // no branch
        }
        if (seen < 0x80)
            return HashUnits(folded, key.size());
    }
    const std::u16string upper = ToUpper(key);
    return HashUnits(upper.data(), upper.size());
}

} // namespace partfam
