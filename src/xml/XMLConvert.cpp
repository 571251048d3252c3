/*
 * Turns attribute text into integers or a zero/non-zero answer. A quick parser handles plain
 * decimal integers; what it cannot judge is split into digits using the user's separators, then
 * rounded and checked against the range. Output values are written only on success.
 */
#include "xml/detail/XMLConvert.h"

#include <string>

#include "platform/Locale.h"
#include "text/Text.h"
#include "text/Utf.h"

namespace partfam::xmlimpl {

namespace {

// The digits of a number without its separators: what the rounding and the range check need.
struct Digits {
    bool negative = false;
    std::u16string integer;     // without leading zeros
    char16_t firstFraction = 0; // '0'..'9', or 0 when there is no fraction
    // Tells an exact half from more than a half: 2.50 leaves it false and 2.501 sets it.
    bool restOfFractionNonZero = false;
    bool anyNonZero = false;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool Split(std::u16string_view text, Digits& digits) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    size_t i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        digits.negative = text[i] == u'-';
        ++i;
    }
    const char16_t decimal = platform::UserDecimalSeparator();
    const char16_t group = platform::UserGroupSeparator();
    bool sawDigit = false;
    for (; i < end; ++i) {
        const char16_t c = text[i];
        if (IsDigit(c)) {
            sawDigit = true;
            if (c != u'0' || !digits.integer.empty())
                digits.integer += c;
        } else if (c == group && group != decimal && sawDigit) {
            continue;
        } else {
            break;
        }
    }
    if (i < end && text[i] == decimal) {
        ++i;
        for (; i < end && IsDigit(text[i]); ++i) {
            sawDigit = true;
            // The test is for the null character, not for '0', so a leading fraction zero is kept:
            // 2.05 gives '0' here and sets the rest flag.
            if (!digits.firstFraction)
                digits.firstFraction = text[i];
            else if (text[i] != u'0')
                digits.restOfFractionNonZero = true;
            if (text[i] != u'0')
                digits.anyNonZero = true;
        }
    }
    if (!digits.integer.empty())
        digits.anyNonZero = true;
    // At least one digit is needed and nothing may be left over: ".5" and "5." pass, while "-",
    // "." and "12 mm" fail.
    return sawDigit && i == end;
}

bool SplitUtf8(std::string_view utf8, Digits& digits) {
    return Split(ToUtf16(utf8), digits);
}

// Plain decimal integers (the form the library writes) need no locale at all.
bool ParsePlain(std::string_view text, long long minimum, long long maximum, long long& value, bool& plain) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    size_t i = begin;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // Eighteen digits always fit a long long. Longer text is passed on rather than refused, since
    // it may be mostly leading zeros, which Split drops.
    if (i == end || end - i > 18) {
        plain = false;
        return false;
    }
    long long magnitude = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            plain = false;
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    // From here the text is fully understood, so a value out of range is a final no and
    // ParseLocaleInteger does not try the locale route.
    plain = true;
    const long long result = negative ? -magnitude : magnitude;
    if (result < minimum || result > maximum)
        return false;
    value = result;
    return true;
}

} // namespace

bool ParseLocaleInteger(std::string_view utf8, long long minimum, long long maximum, long long& value) {
    bool plain = false;
    const bool parsed = ParsePlain(utf8, minimum, maximum, value, plain);
    if (plain)
        return parsed;
    Digits digits;
    if (!SplitUtf8(utf8, digits))
        return false;
    if (digits.integer.size() > 18)
        return false; // beyond every range asked for
    unsigned long long magnitude = 0;
    for (char16_t c : digits.integer)
        magnitude = magnitude * 10 + static_cast<unsigned>(c - u'0');
    // Half to even, as the platform's conversion rounds.
    const int first = digits.firstFraction ? digits.firstFraction - u'0' : 0;
    // Examples: 2.5 stays 2 because 2 is even, 3.5 becomes 4, and 2.51 becomes 3. The magnitude is
    // rounded before the sign is applied, so -3.5 becomes -4. The range check comes afterwards
    // because rounding can push a value past the limit.
    if (first > 5 || (first == 5 && (digits.restOfFractionNonZero || (magnitude & 1u))))
        ++magnitude;
    const long long result = digits.negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (result < minimum || result > maximum)
        return false;
    value = result;
    return true;
}

bool ParseLocaleNumberIsNonZero(std::string_view utf8, bool& nonZero) {
    Digits digits;
    if (!SplitUtf8(utf8, digits))
        return false;
    // Answered from the digits without rounding, so 0.2 is non-zero here although
    // ParseLocaleInteger makes it 0.
    nonZero = digits.anyNonZero;
    return true;
}

} // namespace partfam::xmlimpl
