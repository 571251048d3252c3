/*
 * Turns a family's documents and decimal settings into one identity text, and makes the path and
 * text of the companion that ties a cache file to it. Both entry points run the same template,
 * where overload choice picks the hash for the encoding. UTF-8 input is widened first, so either
 * form of a document is hashed as UTF-16.
 */
#include "cache/detail/CacheIdentity.h"

#include "cache/detail/ArchiveStream.h"
#include "text/Utf.h"
#include "text/detail/Fnv1a64.h"

#include <algorithm>

namespace partfam {

namespace {

std::u16string HashOf(std::u16string_view text) {
    Fnv1a64 hash;
    hash.Update(text);
    return ToUtf16(FormatHex64(hash.Value()));
}

// The hash of the text's UTF-16 form, widened a piece at a time so the document is never held
// twice. Pieces end before a lead byte, so no sequence is split between two of them.
std::u16string HashOf(std::string_view utf8) {
    constexpr size_t kPiece = 64 * 1024;
    Fnv1a64 hash;
    std::u16string wide;
    while (!utf8.empty()) {
        size_t end = std::min(kPiece, utf8.size());
        // A three-byte character that starts at offset 65535 has its second byte at 65536, so end
        // steps back once and the piece is 65535 bytes long. The limit of four steps keeps end
        // above zero in malformed text, where a long run of continuation bytes would otherwise
        // leave an endless loop.
        for (int back = 0; back < 4 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80;
             ++back)
            --end;
        wide.clear();
        AppendUtf16(wide, utf8.substr(0, end));
        hash.Update(std::u16string_view(wide));
        utf8.remove_prefix(end);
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
