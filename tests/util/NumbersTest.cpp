/*
 * Holds the library's number and text functions to outside references. Formatting is compared with
 * snprintf and parsing with strtod, both called in the test itself, so few expected results are
 * written out; the text functions are compared with fixed strings. Besides chosen edge cases,
 * large sets of generated decimals are tried, with fixed seeds, so that a failure comes back on
 * the next run. The references follow the process's C locale, and the comparisons need the one
 * with a decimal point.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"

namespace {

// The longest result here is -1e300 with twelve decimals: a sign, 301 digits, the point and 12
// more, 315 characters, which fits the buffer. A longer one would be cut short without an error.
// The format must take exactly one double.
std::u16string Printf(const char* format, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return partfam::ToUtf16(buffer);
}

TEST(Numbers, FormattingMatchesPrintfInTheCLocale) {
    // Among them are a negative zero, which keeps its sign, the smallest number above zero, and
    // values on both sides of the switch to an exponent: with six digits 123456 prints in full,
    // 1234567 as 1.23457e+06.
    const double values[] = {0.0,  -0.0,      0.1,     -3.0,    2.5,    1e-5,        123456.0,   1234567.0,
                             1e21, 0.1 + 0.2, 1 / 3.0, 2.54e-7, -1e300, 123456789.0, 99.9999999, 5e-324};
    for (double v : values) {
        // Without a precision the function must use six digits, as %g does.
        EXPECT_EQ(partfam::FormatGeneral(v), Printf("%g", v)) << v;
        EXPECT_EQ(partfam::FormatGeneral(v, 8), Printf("%.8g", v)) << v;
        EXPECT_EQ(partfam::FormatFixed(v, 12), Printf("%.12f", v)) << v;
    }
}

// Table values are mostly short decimals, which take a shorter road than other numbers: every
// precision the code uses, on both sides of each limit of that road.
TEST(Numbers, ShortDecimalsFormatAsPrintfDoes) {
    // Pairs around the limits: %g turns to an exponent below 1e-4 and from 1e6 on with six digits,
    // and the eight and fifteen digit limits have their neighbours here too. Numbers such as 2.675
    // and 1.005 have no exact binary form, so rounding must go by the stored value, not by the
    // decimal as written.
    std::vector<double> values = {1e-4,       9.9999e-5,
                                  0.00123,    0.30000000000000004,
                                  999999.0,   1e6,
                                  99999999.0, 123456.5,
                                  1e15,       999999999999999.0,
                                  4.35,       2.675,
                                  1.005,      0.1,
                                  7.0e-4,     -12.75};
    std::uint64_t seed = 42;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps around by definition, so the sequence is the same on every
        // platform.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int digits = static_cast<int>(seed >> 60);                    // 0..15 decimals
        const double whole = static_cast<double>((seed >> 20) % 100000000); // up to 8 integer digits
        // Every second value is negative. A whole of 12345678 with 3 decimals gives 12345.678.
        values.push_back((i % 2 ? -1 : 1) * whole / std::pow(10.0, digits));
        // The next double towards zero looks almost the same but is not the short decimal, and
        // with 17 digits it must not print as one. For zero the neighbour is zero again.
        values.push_back(std::nextafter(values.back(), 0.0));
    }
    // 40016 values with five precisions each. ASSERT stops at the first difference, which keeps a
    // broken formatter from flooding the log.
    for (double v : values)
        for (int precision : {1, 6, 8, 15, 17}) {
            char format[8];
            // The doubled percent sign prints one: precision 8 gives the format %.8g. The longest,
            // %.17g, takes six bytes with its end.
            std::snprintf(format, sizeof format, "%%.%dg", precision);
            ASSERT_EQ(partfam::FormatGeneral(v, precision), Printf(format, v)) << format << " of " << v;
        }
}

TEST(Numbers, ParsingReadsTheLeadingNumberOnly) {
    size_t used = 0;
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"  1.5x"), &used), 1.5);
    // The count includes the blanks skipped in front: two of them and the three characters of 1.5.
    // The x is left unread.
    EXPECT_EQ(used, 5u);
    // A comma ends the number; it is never a decimal point.
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"1,5"), &used), 1.0);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"abc"), &used), 0.0);
    // A count of 0 is what tells text without a number from a real 0, as both return 0.0.
    EXPECT_EQ(used, 0u);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"-2e3"), &used), -2000.0);
    // A no-break space in front is skipped like an ordinary blank.
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"\u00a07"), &used), 7.0);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::string_view("3.25 mm"), &used), 3.25);
}

TEST(Numbers, ParsingReadsWhatStrtodReads) {
    // Cases where it is easy to stop at the wrong place: "1e" and "1e+" are read as 1 with one
    // character used, since an exponent without digits does not belong to the number, and "+-5" is
    // no number at all. Others lie beyond the range: 1e999 becomes infinity, 1e-400 becomes zero.
    const char* texts[] = {"1.5",
                           "+2.5",
                           "-.5",
                           ".5e2",
                           "5.",
                           "1e",
                           "1e+",
                           "1e-3x",
                           "0x1p4",
                           "-0x10",
                           "+-5",
                           "--5",
                           "+.",
                           ".",
                           "inf",
                           "-nan",
                           "1e999",
                           "-1e999",
                           "1e-400",
                           "4.9e-324",
                           "2.2250738585072011e-308",
                           "007",
                           "0.30000000000000004",
                           "123456789012345678901234567890",
                           "1.7976931348623157e308",
                           "+x"};
    for (const char* text : texts) {
        char* end = nullptr;
        const double expected = std::strtod(text, &end);
        const size_t expectedUsed = static_cast<size_t>(end - text);
        // Starts at a value no text here can give, so a parser that leaves the count unset is
        // noticed.
        size_t used = 99;
        const double parsed = partfam::ParseLeadingDouble(std::string_view(text), &used);
        EXPECT_EQ(used, expectedUsed) << text;
        // Where nothing was read the count has said all there is, and the bits of a NaN are not
        // fixed, so neither value is compared.
        if (expectedUsed == 0 || std::isnan(expected))
            continue;
        // Compared by bits, because == takes -0.0 for 0.0 and an approximate comparison would pass
        // a result that is off in the last place.
        EXPECT_EQ(std::memcmp(&parsed, &expected, sizeof parsed), 0)
            << text << ": " << parsed << " against " << expected;
        // The same text in UTF-16 must give the same value, and the caller may pass no count.
        EXPECT_EQ(partfam::ParseLeadingDouble(partfam::ToUtf16(text), nullptr), parsed) << text;
    }
}

// Table values are mostly short decimals, which are read without strtod: every one must come out
// as strtod's to the bit, and what is not one (too many digits, an exponent, hexadecimal) too.
TEST(Numbers, ShortDecimalsReadAsStrtodReadsThem) {
    std::vector<std::string> texts = {
        "4.73", "-0",     "-0.0", "0.1", "123456789012345",    "1234567890123456", "1e-15",
        "7,5",  "3.25e2", "0x10", "12x", "0.0000000000000001", "12.5 mm",          "5..5",
        "-.25", "+8"};
    // This engine's sequence is fixed by the standard, and taking remainders instead of using a
    // distribution keeps the texts the same with every library.
    std::mt19937_64 random(29);
    for (int i = 0; i < 200000; ++i) {
        // Up to 15 digits on each side, so 30 together: many of the texts have more digits than a
        // double can hold.
        const int whole = static_cast<int>(random() % 16), fraction = static_cast<int>(random() % 16);
        std::string text = random() % 4 == 0 ? "-" : "";
        for (int d = 0; d < whole; ++d)
            text += static_cast<char>('0' + random() % 10);
        if (fraction > 0 || whole == 0)
            text += '.';
        // A text without a whole part gets at least one digit behind the point, so none is a bare
        // point or sign: 0 and 0 give ".5", say, while 3 and 0 give "123" without a point.
        for (int d = 0; d < fraction || (whole == 0 && d == 0); ++d)
            text += static_cast<char>('0' + random() % 10);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        char* end = nullptr;
        const double expected = std::strtod(text.c_str(), &end);
        size_t used = 0;
        const double parsed = partfam::ParseLeadingDouble(partfam::ToUtf16(text), &used);
        // Characters and bytes count alike here because the texts are plain ASCII, so strtod's
        // count holds for the UTF-16 copy.
        ASSERT_EQ(used, static_cast<size_t>(end - text.c_str())) << text;
        ASSERT_EQ(std::memcmp(&parsed, &expected, sizeof parsed), 0)
            << text << ": " << parsed << " against " << expected;
    }
}

TEST(Text, UnicodeCaseAndSpace) {
    EXPECT_EQ(partfam::ToUpper(u"Länge"), u"LÄNGE");
    // One letter becomes two, so the result can be longer than the input and cannot be mapped in
    // place unit by unit.
    EXPECT_EQ(partfam::ToUpper(u"straße"), u"STRASSE");
    EXPECT_EQ(partfam::ToLower(u"ÖL"), u"öl");
    EXPECT_TRUE(partfam::EqualsNoCase(u"Länge", u"LÄNGE"));
    EXPECT_FALSE(partfam::EqualsNoCase(u"Lange", u"LÄNGE"));
    EXPECT_TRUE(partfam::EqualsNoCase(u"L\u00e4nge-x", u"L\u00e4NGE-X")) << "equal units outside ASCII";
    EXPECT_FALSE(partfam::EqualsNoCase(u"L\u00e4nge-x", u"L\u00e4NGE-Y"));
    // The long s has S as its capital, so a letter outside ASCII can equal one inside it.
    EXPECT_TRUE(partfam::EqualsNoCase(u"Po\u017F", u"POS"));
    EXPECT_TRUE(partfam::EqualsNoCase(u"stra\u00dfe", u"STRASSE")) << "lengths differ after mapping";
    // By code unit B comes before a; without regard to case the order is the other way round.
    EXPECT_EQ(partfam::CompareNoCase(u"a", u"B"), -1);
    EXPECT_EQ(partfam::Trim(u"\u00a0 x \t"), u"x");
    // This character takes two units in UTF-16 and four bytes in UTF-8, so the round trip fails if
    // the pair is converted one half at a time.
    const std::u16string astral = u"\U0001F529 bolt";
    EXPECT_EQ(partfam::ToUtf16(partfam::ToUtf8(astral)), astral);
    EXPECT_EQ(partfam::ToUtf16("\xff\xfe"), u"\uFFFD\uFFFD") << "broken UTF-8 is replaced, not dropped";

    // Appended after what the string holds, short and long, ASCII to the end or not.
    const std::string longAscii(100, 'x');
    const std::u16string longWide(100, u'x');
    for (const auto& [utf8, utf16] :
         std::vector<std::pair<std::string, std::u16string>>{{"12.5", u"12.5"},
                                                             {"L\xC3\xA4nge", u"L\u00e4nge"},
                                                             {"abc\xC3\xA4", u"abc\u00e4"},
                                                             {longAscii, longWide},
                                                             {longAscii + "\xC3\xA4", longWide + u"\u00e4"},
                                                             {"7\xff", u"7\uFFFD"}}) {
        // Starts with text in it, so a function that overwrites instead of appending fails: "7"
        // and a broken byte must give ab7 and one replacement character.
        std::u16string out = u"ab";
        partfam::AppendUtf16(out, utf8);
        EXPECT_EQ(out, u"ab" + utf16) << utf8;
    }
}

} // namespace
