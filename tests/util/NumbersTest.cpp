#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"

namespace {

std::u16string Printf(const char* format, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return partfam::ToUtf16(buffer);
}

TEST(Numbers, FormattingMatchesPrintfInTheCLocale) {
    const double values[] = {0.0,  -0.0,      0.1,     -3.0,    2.5,    1e-5,        123456.0,   1234567.0,
                             1e21, 0.1 + 0.2, 1 / 3.0, 2.54e-7, -1e300, 123456789.0, 99.9999999, 5e-324};
    for (double v : values) {
        EXPECT_EQ(partfam::FormatGeneral(v), Printf("%g", v)) << v;
        EXPECT_EQ(partfam::FormatGeneral(v, 8), Printf("%.8g", v)) << v;
        EXPECT_EQ(partfam::FormatFixed(v, 12), Printf("%.12f", v)) << v;
    }
}

TEST(Numbers, ParsingReadsTheLeadingNumberOnly) {
    size_t used = 0;
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"  1.5x"), &used), 1.5);
    EXPECT_EQ(used, 5u);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"1,5"), &used), 1.0);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"abc"), &used), 0.0);
    EXPECT_EQ(used, 0u);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"-2e3"), &used), -2000.0);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::u16string_view(u"\u00a07"), &used), 7.0);
    EXPECT_DOUBLE_EQ(partfam::ParseLeadingDouble(std::string_view("3.25 mm"), &used), 3.25);
}

TEST(Text, UnicodeCaseAndSpace) {
    EXPECT_EQ(partfam::ToUpper(u"Länge"), u"LÄNGE");
    EXPECT_EQ(partfam::ToUpper(u"straße"), u"STRASSE");
    EXPECT_EQ(partfam::ToLower(u"ÖL"), u"öl");
    EXPECT_TRUE(partfam::EqualsNoCase(u"Länge", u"LÄNGE"));
    EXPECT_FALSE(partfam::EqualsNoCase(u"Lange", u"LÄNGE"));
    EXPECT_TRUE(partfam::EqualsNoCase(u"L\u00e4nge-x", u"L\u00e4NGE-X")) << "equal units outside ASCII";
    EXPECT_FALSE(partfam::EqualsNoCase(u"L\u00e4nge-x", u"L\u00e4NGE-Y"));
    EXPECT_TRUE(partfam::EqualsNoCase(u"Po\u017F", u"POS"));
    EXPECT_TRUE(partfam::EqualsNoCase(u"stra\u00dfe", u"STRASSE")) << "lengths differ after mapping";
    EXPECT_EQ(partfam::CompareNoCase(u"a", u"B"), -1);
    EXPECT_EQ(partfam::Trim(u"\u00a0 x \t"), u"x");
    const std::u16string astral = u"\U0001F529 bolt";
    EXPECT_EQ(partfam::ToUtf16(partfam::ToUtf8(astral)), astral);
    EXPECT_EQ(partfam::ToUtf16("\xff\xfe"), u"\uFFFD\uFFFD") << "broken UTF-8 is replaced, not dropped";
}

} // namespace
