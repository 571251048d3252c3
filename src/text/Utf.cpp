#include "text/Utf.h"

#include <unicode/ustring.h>

#include <climits>

namespace partfam {

namespace {
constexpr UChar32 kReplacement = 0xFFFD;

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
    // Attribute values and cell texts are nearly always ASCII: widen them without ICU. Short ones
    // (most cells) are checked and widened in one pass into a buffer on the stack, as a resize
    // would first fill what it adds.
    char16_t wide[64];
    if (utf8.size() <= sizeof wide / sizeof wide[0]) {
        size_t i = 0;
        while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) {
            wide[i] = static_cast<char16_t>(utf8[i]);
            ++i;
        }
        if (i == utf8.size()) {
            out.append(wide, utf8.size());
            return;
        }
    } else if (IsAscii(utf8.data(), utf8.size())) {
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
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(&out[start]), static_cast<int32_t>(utf8.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), kReplacement, nullptr, &status);
    out.resize(U_SUCCESS(status) ? start + static_cast<size_t>(length) : start);
}

// Encoding is a few shifts per character; done here because ICU's converter costs several times
// as much on the megabytes of a large family document. Lone surrogates become U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view utf16) {
    if (utf16.empty())
        return;
    size_t at = out.size();
    out.resize(at + utf16.size() * 3); // at most three bytes per code unit
    char* dst = &out[0];
    const size_t n = utf16.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = utf16[i];
        if (c < 0x80) {
            dst[at++] = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x800) {
            dst[at++] = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            dst[at++] = static_cast<char>(0xE0 | (c >> 12));
            dst[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            dst[at++] = static_cast<char>(0xF0 | (c >> 18));
            dst[at++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            dst[at++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        dst[at++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(at);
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
