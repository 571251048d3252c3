/*
 * Converts between UTF-8 and UTF-16 through ICU, with a shortcut for widening ASCII. The Append
 * functions do the work on the end of an existing string, and the To functions call them with an
 * empty one. Each buffer is sized for the worst case and then cut to the length written. Malformed
 * input becomes U+FFFD, while input too long for ICU's 32-bit lengths appends nothing.
 */
#include "util/Utf.h"

#include <unicode/ustring.h>

#include <climits>

namespace partfam {

namespace {
constexpr UChar32 kReplacement = 0xFFFD;

// Where char is signed, bytes from 0x80 up are negative, so they are compared as unsigned.
bool IsAscii(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}
} // namespace

void AppendUtf16(std::u16string& out, std::string_view utf8) {
    if (utf8.empty())
        return;
    const size_t start = out.size();
    // Attribute values and cell texts are nearly always ASCII: widen them without ICU.
    if (IsAscii(utf8.data(), utf8.size())) {
        out.resize(start + utf8.size());
        for (size_t i = 0; i < utf8.size(); ++i)
            out[start + i] = static_cast<char16_t>(utf8[i]);
        return;
    }
    if (utf8.size() > static_cast<size_t>(INT32_MAX))
        return;
    // A UTF-16 text never has more code units than its UTF-8 form has bytes.
    out.resize(start + utf8.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(&out[start]), static_cast<int32_t>(utf8.size()), &length,
                         utf8.data(), static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
    // A result that fills the buffer exactly only raises ICU's missing-terminator warning, which
    // counts as success. On failure the string returns to its earlier length.
    out.resize(U_SUCCESS(status) ? start + static_cast<size_t>(length) : start);
}

void AppendUtf8(std::string& out, std::u16string_view utf16) {
    if (utf16.empty())
        return;
    // The limit is a third of the 32-bit maximum because the capacity passed below is three times
    // the input size.
    if (utf16.size() > static_cast<size_t>(INT32_MAX / 3))
        return;
    const size_t start = out.size();
    // One unit such as "€" needs three bytes; a surrogate pair needs four for its two units,
    // within the six reserved.
    out.resize(start + utf16.size() * 3); // at most three bytes per code unit
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(&out[start], static_cast<int32_t>(utf16.size() * 3), &length,
                       reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), kReplacement,
                       nullptr, &status);
    out.resize(U_SUCCESS(status) ? start + static_cast<size_t>(length) : start);
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    AppendUtf16(out, utf8);
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    AppendUtf8(out, utf16);
    return out;
}

} // namespace partfam
