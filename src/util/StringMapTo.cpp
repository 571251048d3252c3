#include "util/StringMapTo.h"

#include <functional>

#include "text/detail/Fnv1a64.h"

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
    // Upper-cased on the fly, so an ASCII key needs no copy.
    Fnv1a64 hash;
    for (char16_t c : key) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        hash.Update(c);
    }
    return static_cast<size_t>(hash.Value());
}

} // namespace partfam
