#include "text/Numbers.h"

#include "text/Text.h"
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace partfam {

namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The common number, an optional sign and decimal digits with an optional exponent, read with
// std::from_chars, which rounds as strtod does and is several times faster. Returns the
// characters it read, or 0 for anything else (hexadecimal, "inf", "nan", a value out of range):
// the caller then asks strtod_l.
size_t ParseDecimal(const char* text, size_t n, double& value) {
    // from_chars takes no "+"; a second sign after the first is refused by the digit test.
    const size_t start = n > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (start >= n || !(isDigit(text[start]) || (text[start] == '.' && start + 1 < n && isDigit(text[start + 1]))))
        return 0;
    if (text[start] == '0' && start + 1 < n && (text[start + 1] == 'x' || text[start + 1] == 'X'))
        return 0;
    const char* first = text + (text[0] == '+' ? 1 : 0);
    double parsed = 0.0;
    const auto result = std::from_chars(first, text + n, parsed, std::chars_format::general);
    if (result.ec != std::errc())
        return 0;
    value = parsed;
    return static_cast<size_t>(result.ptr - text);
}

// Most numbers in a family are short plain decimals ("4.73", "-12", "0.5"): an optional sign,
// digits, and a fraction, at most 15 significant digits in all. Such a number is its digits as an
// integer, exact in a double, divided by a power of ten that is exact too, and one division
// rounds correctly, so the result is strtod's to the bit at a fraction of the cost. Returns the
// characters read, or 0 for any other text (an exponent, more digits, hexadecimal, no digits),
// which the caller reads in full.
template <typename Char> size_t ParseShortDecimal(const Char* p, size_t n, double& value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const auto digit = [&](size_t i) { return static_cast<uint32_t>(p[i]) - '0'; };
    size_t i = 0;
    const bool negative = n > 0 && p[0] == '-';
    if (n > 0 && (p[0] == '-' || p[0] == '+'))
        ++i;
    uint64_t digits = 0;
    int count = 0, fraction = 0;
    for (; i < n && digit(i) <= 9; ++i, ++count)
        digits = digits * 10 + digit(i);
    if (i < n && p[i] == '.')
        for (++i; i < n && digit(i) <= 9; ++i, ++count, ++fraction)
            digits = digits * 10 + digit(i);
    // Only an exponent, or the x of a hexadecimal number after its 0, could go on from here.
    const bool more = i < n && (p[i] == 'e' || p[i] == 'E' || p[i] == 'x' || p[i] == 'X');
    if (count == 0 || count > 15 || more)
        return 0;
    const double magnitude = static_cast<double>(digits) / kPowers[fraction];
    value = negative ? -magnitude : magnitude;
    return i;
}

// Copies the leading part of the text that can belong to a number into an ASCII buffer: numbers
// are made of ASCII characters only, so the first other character ends the candidate.
template <typename Char> double ParseLeading(const Char* p, size_t n, size_t* consumed) {
    size_t skip = 0;
    const auto isDigit = [](Char c) { return c >= '0' && c <= '9'; };
    while (skip < n && !isDigit(p[skip]) && IsWhiteSpace(static_cast<char16_t>(p[skip])))
        ++skip;
    double quick = 0.0;
    if (const size_t used = ParseShortDecimal(p + skip, n - skip, quick)) {
        if (consumed)
            *consumed = skip + used;
        return quick;
    }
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
    if (const size_t used = ParseDecimal(text, len, quick)) {
        if (consumed)
            *consumed = skip + used;
        return quick;
    }
    char* end = nullptr;
    const double value = strtod_l(text, &end, CLocale());
    const size_t used = static_cast<size_t>(end - text);
    if (consumed)
        *consumed = used == 0 ? 0 : skip + used;
    return used == 0 ? 0.0 : value;
}

// The characters of a number, which are ASCII, into either kind of string; the generic range
// assign widens one character at a time through an iterator and showed in reads.
void AssignAscii(std::string& out, const char* first, const char* last) {
    out.assign(first, last);
}
void AssignAscii(std::u16string& out, const char* first, const char* last) {
    out.resize(static_cast<size_t>(last - first));
    for (size_t i = 0; first + i != last; ++i)
        out[i] = static_cast<char16_t>(first[i]);
}

// "%.Pg" of a value that some decimal of at most P significant digits, none of them before the
// fourth place after the point, reads back as: that decimal's digits, which are then exactly
// what printf gives (for P up to 15 no other P-digit decimal is as near). Table values are
// mostly such numbers, and std::to_chars with a precision costs several times more. Returns
// false for any other value.
template <typename Out> bool FormatShortDecimal(Out& out, double value, int precision) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (precision < 1 || precision > 15 || !(value != 0.0))
        return false;
    const double magnitude = std::fabs(value);
    const double limit = kPowers[precision];
    if (!(magnitude >= 1e-4) || !(magnitude < limit))
        return false;
    for (int decimals = 0; decimals <= 15; ++decimals) {
        const double scaled = magnitude * kPowers[decimals];
        if (scaled >= limit)
            return false; // more than P significant digits
        const double digits = std::nearbyint(scaled);
        // A cheap test first: most values are not short, and a division at every step showed.
        if (std::fabs(scaled - digits) > scaled * 1e-15 || digits / kPowers[decimals] != magnitude)
            continue;
        char buffer[40];
        char* end = buffer + sizeof buffer;
        char* p = end;
        auto n = static_cast<unsigned long long>(digits);
        for (int i = 0; i < decimals; ++i, n /= 10)
            *--p = static_cast<char>('0' + n % 10);
        if (decimals > 0)
            *--p = '.';
        do {
            *--p = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n);
        if (value < 0)
            *--p = '-';
        AssignAscii(out, p, end);
        return true;
    }
    return false;
}

template <typename Out> void FormatInto(Out& out, double value, std::chars_format format, int precision) {
    if (format == std::chars_format::general && FormatShortDecimal(out, value, precision))
        return;
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) {
        out.clear();
        return;
    }
    AssignAscii(out, buffer, result.ptr);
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
