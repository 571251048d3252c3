#include "cache/detail/CacheIdentity.h"

#include "cache/detail/ArchiveStream.h"
#include "cache/detail/ContentHash.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Utf.h"

#include <algorithm>

namespace partfam {

namespace {

// The identity hashes a text's UTF-8 form, so that a family opened from UTF-8 (as the tool opens
// one) hashes the bytes as read, and one given in UTF-16 finds the same cache.
std::u16string HashOf(std::string_view utf8) {
    return ToUtf16(FormatHex64(ContentHash::Of(utf8)));
}

// Narrowed a piece at a time so the document is never held twice. Pieces end before a low
// surrogate, so no pair is split between two of them.
std::u16string HashOf(std::u16string_view text) {
    constexpr size_t kPiece = 32 * 1024;
    ContentHash hash;
    std::string narrow;
    while (!text.empty()) {
        size_t end = std::min(kPiece, text.size());
        if (end < text.size() && text[end] >= 0xDC00 && text[end] <= 0xDFFF)
            --end;
        narrow.clear();
        AppendUtf8(narrow, text.substr(0, end));
        hash.Update(narrow);
        text.remove_prefix(end);
    }
    return ToUtf16(FormatHex64(hash.Value()));
}

template <class Text>
std::u16string IdentityOf(const Text& familyXml, const std::vector<Text>& stringXmls, bool localizeDecimalSeparator,
                          char16_t decimalSeparator) {
    std::u16string identity = u"family " + HashOf(familyXml);
    // The hashes follow list order, so the same string files in another order give another
    // identity.
    for (const Text& strings : stringXmls)
        identity += u" strings " + HashOf(strings);
    identity += localizeDecimalSeparator ? u" localized " : u" plain ";
    // Zero is written as '-', which keeps a null character out of the text.
    identity += decimalSeparator ? decimalSeparator : u'-';
    return identity;
}

} // namespace

std::u16string FamilyCacheIdentity(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator) {
    return IdentityOf(familyXml, stringXmls, localizeDecimalSeparator, decimalSeparator);
}

std::u16string FamilyCacheIdentity(const std::string& familyXml, const std::vector<std::string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator) {
    return IdentityOf(familyXml, stringXmls, localizeDecimalSeparator, decimalSeparator);
}

std::u16string TableCacheIdentity(const std::u16string& familyIdentity, const std::u16string& evaluator) {
    return familyIdentity + u" evaluator " + evaluator;
}

std::string CacheFilePath(const std::string& folder) {
    return platform::JoinPath(folder, "TableCache_" + std::to_string(platform::UserLocaleId()) + ".dat");
}

std::string CacheCompanionPath(const std::string& cachePath) {
    return cachePath + ".id";
}

std::string CacheCompanionPrefix(const std::u16string& identity, uint64_t dataSize) {
    return "partfam table cache 3\nidentity " + FormatHex64(ContentHash::Of(ToUtf8(identity))) + "\nsize " +
           std::to_string(dataSize) + "\ndata ";
}

std::string CacheCompanionText(const std::u16string& identity, std::string_view data) {
    return CacheCompanionPrefix(identity, data.size()) + FormatHex64(CacheDataHash(data)) + "\n";
}

uint64_t CacheDataHash(std::string_view bytes) {
    return ContentHash::Of(bytes);
}

} // namespace partfam
