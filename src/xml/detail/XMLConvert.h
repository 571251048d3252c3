// Private to src/xml: attribute text to number as the platform's variant conversion reads it in the
// user's locale (blanks around it, a sign, group separators, a decimal separator, a fraction
// rounded half to even). Exponents, hexadecimal, currency and parenthesised forms are not numbers.
#pragma once

#include <string_view>

namespace partfam::xmlimpl {

// The text as an integer within [minimum, maximum]; false when it is no number or out of range.
bool ParseLocaleInteger(std::string_view utf8, long long minimum, long long maximum, long long& value);

// Whether the text reads as a number at all, and if so whether that number differs from zero.
bool ParseLocaleNumberIsNonZero(std::string_view utf8, bool& nonZero);

} // namespace partfam::xmlimpl
