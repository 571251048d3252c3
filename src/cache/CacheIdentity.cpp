#include "cache/detail/CacheIdentity.h"

#include "cache/detail/ArchiveStream.h"
#include "text/Utf.h"
#include "text/detail/Fnv1a64.h"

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

std::string CacheCompanionPath(const std::string& cachePath) {
    return cachePath + ".id";
}

std::string CacheCompanionText(const std::u16string& identity, uint64_t dataHash) {
    Fnv1a64 identityHash;
    identityHash.Update(identity);
    return "partfam table cache 1\nidentity " + FormatHex64(identityHash.Value()) + "\ndata " + FormatHex64(dataHash) +
           "\n";
}

} // namespace partfam
