#include "util/StringMapTo.h"

#include <cstdint>
#include <string_view>

#include "text/detail/Fnv1a64.h"

namespace partfam {

namespace {

uint64_t HashUpperAscii(std::u16string_view key, bool& ascii) {
    uint64_t hash = Fnv1a64::kOffsetBasis;
    for (char16_t c : key) {
        if (c >= 0x80) {
            ascii = false;
            return 0;
        }
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        hash = (hash ^ c) * Fnv1a64::kPrime;
    }
    ascii = true;
    return hash;
}

} // namespace

size_t UpperCaseHash::operator()(const std::u16string& key) const {
    // Upper-cased on the fly, a code unit at a time, so an ASCII key needs no copy. A key outside
    // ASCII is hashed the same way after the full mapping, so that keys equal without case
    // ("ſ" and "s") hash alike.
    bool ascii = false;
    uint64_t hash = HashUpperAscii(key, ascii);
    if (!ascii) {
        hash = Fnv1a64::kOffsetBasis;
        for (char16_t c : ToUpper(key))
            hash = (hash ^ c) * Fnv1a64::kPrime;
    }
    return static_cast<size_t>(hash);
}

} // namespace partfam
