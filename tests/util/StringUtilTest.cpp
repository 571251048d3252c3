/*
 * Checks the static helpers of CStringUtil, mostly by running small tables of inputs through one
 * helper and comparing the results with the rows' expected values. The rows pin the edge cases
 * callers meet: empty input, null pointers, blanks at either end, and text that is almost a
 * number. The plain tests depend on their arguments alone. The decimal separator tests set
 * process-wide overrides of the locale and the separator, which their fixture puts back after each
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Locale.h"
#include "text/Utf.h"
#include "util/StringUtil.h"

namespace {

using List = std::vector<std::u16string>;

struct SplitCase {
    std::u16string source, separator;
    List expected;
};

TEST(StringUtil, SplitKeepsEveryPieceAndReplacesEmptyOnes) {
    // An empty piece becomes the filler X, also after a trailing separator: "a,,b," gives a, X, b,
    // X. An empty source or an empty separator adds nothing, not even a filler, and blanks around
    // pieces stay.
    const SplitCase cases[] = {
        {u"a,,b,", u",", {u"a", u"X", u"b", u"X"}},
        {u",a", u",", {u"X", u"a"}},
        {u"abc", u",", {u"abc"}},
        {u"", u",", {}},
        {u"abc", u"", {}},
        {u"a::b", u"::", {u"a", u"b"}},
        {u"a:b", u"::", {u"a:b"}},
        {u" a , b ", u",", {u" a ", u" b "}},
    };
    for (const SplitCase& c : cases) {
        // The list starts with an entry so that the comparison also shows that Split appends and
        // does not clear.
        List list{u"kept"};
        CStringUtil::Split(c.source, c.separator, list, u"X");
        List expected{u"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected);
    }
}

TEST(StringUtil, ExtractByBracket) {
    List list;
    // A token counts if it holds the bracket. "Length (mm)" is cut before the bracket and trimmed
    // to "Length", while "Name" has no bracket and is dropped.
    EXPECT_TRUE(CStringUtil::ExtractByBracket(u"Length (mm); Width (mm); Name", u";", u"(", &list));
    EXPECT_EQ(list, (List{u"Length", u"Width"}));

    list.clear();
    EXPECT_TRUE(CStringUtil::ExtractByBracket(u";;(x);; a(b", u";", u"(", &list));
    EXPECT_EQ(list, (List{u"a"})) << "a token starting with the bracket contributes nothing";

    EXPECT_FALSE(CStringUtil::ExtractByBracket(u"a(b", u";", u"", &list));
    EXPECT_FALSE(CStringUtil::ExtractByBracket(u"a(b", u"", u"(", &list));
    EXPECT_FALSE(CStringUtil::ExtractByBracket(u"a(b", u";", u"(", nullptr));
    // The three refused calls left the list alone, so it still holds the "a" from before.
    EXPECT_EQ(list.size(), 1u);
}

TEST(StringUtil, TranslateStringSymbol) {
    // The text is split at the ampersand, blanks around the parts go, and a pair of quotes around
    // a part is removed. The split does not respect quotes: "a&b" in quotes falls into two halves
    // with one quote each, and those quotes stay.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"\"ab\" & \"cd\"", u"abcd"},
        {u"\"a \" & \"b\"", u"a b"},
        {u"x", u"x"},
        {u"\"", u""},
        {u"\"a&b\"", u"\"ab\""},
        {u"", u""},
        {u" 12 & \"mm\" ", u"12mm"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CStringUtil::TranslateStringSymbol(text), expected);
}

TEST(StringUtil, NumberRecognisers) {
    // Empty text passes, and blanks may lead but not trail. Blanks alone fail.
    EXPECT_TRUE(CStringUtil::IsNumberStr(u""));
    EXPECT_TRUE(CStringUtil::IsNumberStr(u" 1.5"));
    EXPECT_FALSE(CStringUtil::IsNumberStr(u"1.5 "));
    EXPECT_FALSE(CStringUtil::IsNumberStr(u"1,5"));
    EXPECT_FALSE(CStringUtil::IsNumberStr(u"   "));
    EXPECT_TRUE(CStringUtil::IsNumberStr(u"-2e3"));

    // Unlike IsNumberStr, this one takes a comma as decimal mark and refuses a leading blank; an
    // exponent without digits still passes.
    for (const char16_t* numeric : {u"", u"1,5", u"-.5", u"1.5e-3", u"2E+10", u"1e", u"007"})
        EXPECT_TRUE(CStringUtil::IsNumericValue(numeric)) << partfam::platform::UserLocaleName();
    EXPECT_TRUE(CStringUtil::IsNumericValue(nullptr));
    for (const char16_t* text : {u"1.e5", u"e5", u"1-2", u"1.2.3", u"1,000.5", u"+", u" 1", u"1 ", u"1e5e"})
        EXPECT_FALSE(CStringUtil::IsNumericValue(text)) << std::string(text, text + 1);

    // Reads the number at the start and ignores the rest: "1,5" stops at the comma and gives 1,
    // and text without a number gives 0.
    EXPECT_DOUBLE_EQ(CStringUtil::ToDouble(u"  2.5mm"), 2.5);
    EXPECT_DOUBLE_EQ(CStringUtil::ToDouble(u"1,5"), 1.0);
    EXPECT_DOUBLE_EQ(CStringUtil::ToDouble(u"abc"), 0.0);
}

TEST(StringUtil, IsIntegerValueMeasuresDistanceToTheTruncation) {
    EXPECT_TRUE(CStringUtil::IsIntegerValue(2.0000001, 0.00001));
    EXPECT_TRUE(CStringUtil::IsIntegerValue(4.000001, 0.00001));
    EXPECT_TRUE(CStringUtil::IsIntegerValue(-4.000001, 0.00001));
    // Truncation gives 1, so the distance is 0.9999999 and not the tiny gap to 2.
    EXPECT_FALSE(CStringUtil::IsIntegerValue(1.9999999, 0.00001));
    EXPECT_FALSE(CStringUtil::IsIntegerValue(3.0e9, 0.00001));
    // The value must also fit a 32-bit int: -2147483648 is the lowest that does, 2147483648 is one
    // too many.
    EXPECT_TRUE(CStringUtil::IsIntegerValue(-2147483648.0, 0.00001));
    EXPECT_FALSE(CStringUtil::IsIntegerValue(2147483648.0, 0.00001));
    EXPECT_FALSE(CStringUtil::IsIntegerValue(std::nan(""), 0.00001));
}

TEST(StringUtil, IsLogicalValue) {
    for (const char16_t* yes : {u" yes ", u"true", u"T", u"f", u"N", u"1", u"0", u"FALSE"})
        EXPECT_TRUE(CStringUtil::IsLogicalValue(yes));
    for (const char16_t* no : {u"on", u"2", u"", u"yes please"})
        EXPECT_FALSE(CStringUtil::IsLogicalValue(no));
    EXPECT_FALSE(CStringUtil::IsLogicalValue(nullptr));
    const std::pair<const char16_t*, bool> truths[] = {{u" yes ", true}, {u"T", true},   {u"1", true},
                                                       {u"f", false},    {u"No", false}, {u"0", false}};
    for (const auto& [word, truth] : truths) {
        // Starts as the opposite of the expected value, so the check fails if the call does not
        // write it.
        bool value = !truth;
        EXPECT_TRUE(CStringUtil::ReadLogicalValue(word, value));
        EXPECT_EQ(value, truth) << partfam::ToUtf8(word);
    }
    bool untouched = true;
    EXPECT_FALSE(CStringUtil::ReadLogicalValue(u"on", untouched));
    EXPECT_TRUE(untouched);
}

TEST(StringUtil, TrimAndLegalize) {
    // Zeros go only behind a decimal point, so "100" stays; "12.000" loses its point too.
    const std::pair<std::u16string, std::u16string> trims[] = {
        {u"12.50", u"12.5"}, {u"12.000", u"12"},    {u"0", u"0"},        {u"100", u"100"},
        {u"0.0", u"0"},      {u"2.500000", u"2.5"}, {u"0.000000", u"0"},
    };
    for (const auto& [text, expected] : trims) {
        std::u16string t = text;
        EXPECT_TRUE(CStringUtil::TrimDoubleString(t));
        EXPECT_EQ(t, expected);
    }
    // Outer blanks are trimmed, then each forbidden character becomes one underscore, with no
    // merging of neighbours.
    std::u16string name = u"  a/b:c?  ";
    EXPECT_TRUE(CStringUtil::LegalizeForFileName(name));
    EXPECT_EQ(name, u"a_b_c_");
    name = u"<\"x\\y|z*>";
    CStringUtil::LegalizeForFileName(name);
    EXPECT_EQ(name, u"__x_y_z__");
}

TEST(StringUtil, NewGuidHasTheStoredForm) {
    const std::u16string a = CStringUtil::NewGuid(), b = CStringUtil::NewGuid();
    // 32 lowercase hex digits and four hyphens, without braces. The loop below relies on this
    // length.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], u'-');
        else
            EXPECT_TRUE((a[i] >= u'0' && a[i] <= u'9') || (a[i] >= u'a' && a[i] <= u'f'));
    }
}

class DecimalSeparator : public ::testing::Test {
protected:
    // The overrides outlive a test, so they are reset here, which also happens when an assertion
    // ended the test early.
    void TearDown() override {
        partfam::platform::SetDecimalSeparatorOverride(0);
        partfam::platform::SetUserLocaleOverride("");
    }
};

TEST_F(DecimalSeparator, ComesFromTheLocaleOrTheOverride) {
    partfam::platform::SetUserLocaleOverride("de_DE.UTF-8");
    EXPECT_EQ(CStringUtil::GetDecimalSeparator(), u',');
    EXPECT_EQ(partfam::platform::UserLocaleId(), 1031);
    partfam::platform::SetUserLocaleOverride("en_US.UTF-8");
    EXPECT_EQ(CStringUtil::GetDecimalSeparator(), u'.');
    EXPECT_EQ(partfam::platform::UserLocaleId(), 1033);
    // The en_US locale is still set; the separator override wins over it.
    partfam::platform::SetDecimalSeparatorOverride(u',');
    EXPECT_EQ(CStringUtil::GetDecimalSeparator(), u',');
}

TEST_F(DecimalSeparator, ReplaceDecimalPoints) {
    std::u16string cell = u"1,5";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfCell(cell), u"1.5");
    // "a,b" is no number, so its comma stays.
    cell = u"a,b";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfCell(cell), u"a,b");

    // Text in braces is left alone: the comma in {Width,1} stays while 1,5 becomes 1.5. The
    // argument is changed in place as well as returned.
    std::u16string formula = u"{Width,1}*1,5";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfColumnExpression(formula, true), u"{Width,1}*1.5");
    EXPECT_EQ(formula, u"{Width,1}*1.5");
    formula = u"max(a, b)";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfColumnExpression(formula, true), u"max(a. b)");

    // With false the change runs the other way, from points to the current separator, and braces
    // protect their content here too.
    partfam::platform::SetDecimalSeparatorOverride(u',');
    formula = u"{Width,1}*1,5";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfColumnExpression(formula, false), u"{Width,1}*1,5");
    formula = u"2.5+{a.b}";
    EXPECT_EQ(CStringUtil::ReplaceDecimalPointOfColumnExpression(formula, false), u"2,5+{a.b}");
}

} // namespace
