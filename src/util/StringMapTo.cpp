#include "util/StringMapTo.h"

#include <cstdint>
#include <functional>

namespace partfam {

namespace {

bool IsAscii(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

size_t UpperCaseHash::operator()(const std::u16string& key) const {
    if (!IsAscii(key))
        return std::hash<std::u16string>()(ToUpper(key));
    // FNV-1a over the upper-cased code units.
    uint64_t hash = 14695981039346656037ull;
    for (char16_t c : key) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        hash = (hash ^ c) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

} // namespace partfam
