#include "util/StringMapTo.h"

namespace partfam {

size_t UpperCaseHash::operator()(const std::u16string& key) const {
    // The hash of the upper-case form, so that keys equal without case ("ſ" and "s") hash alike.
    // An ASCII key, nearly every key, is upper-cased as it is hashed instead of copied.
    size_t hash = 0;
    if (HashUpperCaseAscii(key, hash))
        return hash;
    return HashText(ToUpper(key));
}

} // namespace partfam
