#include "text/Numbers.h"

#include "text/Text.h"
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace partfam {

namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Copies the leading part of the text that can belong to a number into an ASCII buffer: numbers
// are made of ASCII characters only, so the first other character ends the candidate.
template <typename Char> double ParseLeading(const Char* p, size_t n, size_t* consumed) {
    size_t skip = 0;
    while (skip < n && IsWhiteSpace(static_cast<char16_t>(p[skip])))
        ++skip;
    char buffer[128];
    std::string heap;
    size_t len = 0;
    while (skip + len < n) {
        const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Char>>(p[skip + len]));
        if (c == 0 || c >= 0x80 || IsWhiteSpace(static_cast<char16_t>(c)))
            break;
        ++len;
    }
    const char* text = buffer;
    if (len < sizeof buffer) {
        for (size_t i = 0; i < len; ++i)
            buffer[i] = static_cast<char>(p[skip + i]);
        buffer[len] = '\0';
    } else {
        heap.assign(p + skip, p + skip + len);
        text = heap.c_str();
    }
    char* end = nullptr;
    const double value = strtod_l(text, &end, CLocale());
    const size_t used = static_cast<size_t>(end - text);
    if (consumed)
        *consumed = used == 0 ? 0 : skip + used;
    return used == 0 ? 0.0 : value;
}

template <typename Out> void FormatInto(Out& out, double value, std::chars_format format, int precision) {
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) {
        out.clear();
        return;
    }
    out.assign(buffer, result.ptr);
}

} // namespace

double ParseLeadingDouble(std::u16string_view text, size_t* consumed) {
    return ParseLeading(text.data(), text.size(), consumed);
}

double ParseLeadingDouble(std::string_view text, size_t* consumed) {
    return ParseLeading(text.data(), text.size(), consumed);
}

std::u16string FormatFixed(double value, int decimals) {
    std::u16string out;
    FormatInto(out, value, std::chars_format::fixed, decimals);
    return out;
}

std::u16string FormatGeneral(double value, int precision) {
    std::u16string out;
    FormatInto(out, value, std::chars_format::general, precision);
    return out;
}

std::string FormatGeneralUtf8(double value, int precision) {
    std::string out;
    FormatInto(out, value, std::chars_format::general, precision);
    return out;
}

} // namespace partfam
