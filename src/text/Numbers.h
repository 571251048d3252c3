// Number <-> text conversions that behave as in the "C" locale ("." as decimal point) without
// touching the process's locale, so families can be used from separate threads at once.
#pragma once

#include <string>
#include <string_view>

namespace partfam {

// Reads the longest leading number of the text as wcstod does in the "C" locale: leading white
// space is skipped, hexadecimal, "inf" and "nan" forms are accepted. Returns 0.0 and sets
// consumed to 0 when the text does not start with a number; consumed counts code units of the
// text, white space included.
double ParseLeadingDouble(std::u16string_view text, size_t* consumed = nullptr);
double ParseLeadingDouble(std::string_view text, size_t* consumed = nullptr);

// printf-style formatting in the "C" locale.
std::u16string FormatFixed(double value, int decimals);        // "%.Nf"
std::u16string FormatGeneral(double value, int precision = 6); // "%.Ng" ("%g" is precision 6)
std::string FormatGeneralUtf8(double value, int precision = 6);

} // namespace partfam
