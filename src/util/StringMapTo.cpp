#include "util/StringMapTo.h"

#include <functional>

#include "text/detail/Fnv1a64.h"

namespace partfam {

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
