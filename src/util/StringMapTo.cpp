#include "util/StringMapTo.h"

#include <functional>
#include <string_view>

namespace partfam {

size_t UpperCaseHash::operator()(const std::u16string& key) const {
    // The hash of the upper-case form, so that keys equal without case ("ſ" and "s") hash alike.
    // An ASCII key, nearly every key, is folded on the stack instead of copied.
    constexpr size_t kOnStack = 64;
    if (key.size() <= kOnStack) {
        char16_t folded[kOnStack];
        bool ascii = true;
        for (size_t i = 0; i < key.size(); ++i) {
            const char16_t c = key[i];
            ascii = ascii && c < 0x80;
            folded[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        }
        if (ascii)
            return std::hash<std::u16string_view>()(std::u16string_view(folded, key.size()));
    }
    return std::hash<std::u16string>()(ToUpper(key));
}

} // namespace partfam
