#include "util/StringMapTo.h"

namespace partfam {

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
            return HashText(std::u16string_view(folded, key.size()));
    }
    const std::u16string upper = ToUpper(key);
    return HashText(upper);
}

} // namespace partfam
