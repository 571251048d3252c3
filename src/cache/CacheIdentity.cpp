#include "cache/detail/CacheIdentity.h"

#include "cache/detail/ArchiveStream.h"
#include "text/detail/Fnv1a64.h"
#include "text/Utf.h"

namespace partfam {

namespace {

std::u16string HashOf(std::u16string_view text) {
    Fnv1a64 hash;
    hash.Update(text);
    return ToUtf16(FormatHex64(hash.Value()));
}

} // namespace

std::u16string FamilyCacheIdentity(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator) {
    std::u16string identity = u"family " + HashOf(familyXml);
    for (const std::u16string& strings : stringXmls)
        identity += u" strings " + HashOf(strings);
    identity += localizeDecimalSeparator ? u" localized " : u" plain ";
    identity += decimalSeparator ? decimalSeparator : u'-';
    return identity;
}

} // namespace partfam
