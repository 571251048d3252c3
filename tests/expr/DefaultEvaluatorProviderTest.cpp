/*
 * Checks an evaluator that turns formula texts with units into numbers in base units (cm, rad, kg,
 * s), converts number texts between units, locates syntax errors and maps material keys to names
 * and back. The evaluation tables run through ExpectCases, which compares code and value and also
 * requires that a failed call leaves its out value alone. Other tests call the provider in the
 * order a table would, since converting a result depends on the evaluation just before it. Tests
 * build their own providers, so cached answers and materials do not pass from one to another. The
 * decimal separator override and a temporary materials file reach outside a provider, and the
 * tests that use them clean up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "expr/DefaultEvaluatorProvider.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Numbers.h"
#include "text/Utf.h"

namespace {

using P = CDefaultEvaluatorProvider;

constexpr double kPi = 3.14159265358979323846;
// One degree in radians, the base unit of angles, so an expected 30 deg is written 30 * kDeg.
constexpr double kDeg = kPi / 180.0;

// One row of an evaluation table. Rows that expect a fault carry 0 as their value, which is only a
// filler.
struct Case {
    const char16_t* expression;
    const char16_t* unit;
    double value; // in the base unit of the unit; ignored unless code is 0
    int code;
};

// Names the failing row, because the rows of a table share the same assertion lines. The UTF-16
// texts are turned into UTF-8 for the narrow message stream.
std::string Show(const Case& c) {
    return partfam::ToUtf8(c.expression) + "  in [" + partfam::ToUtf8(c.unit) + "]";
}

// Runs all rows on the caller's provider, one after the other, so an answer or state carried over
// wrongly from an earlier row would show as a failure. The checks are EXPECT, not ASSERT, so one
// bad row does not hide the rest.
void ExpectCases(P& provider, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A marker that no row expects as its value, so a write to the out value can be told from
        // none.
        double value = -12345.0;
        const int code = provider.EvaluateExpression(c.expression, c.unit, value);
        EXPECT_EQ(code, c.code) << Show(c);
        // The value is compared only when success was both expected and returned; a wrong code is
        // already reported above.
        if (c.code == 0 && code == 0) {
            // The tolerance is relative above 1 and absolute below: 1962.0 may be off by about
            // 2e-9, while anything up to 1 may be off by 1e-12. That lets cos(90 deg) pass as 0
            // although pi/2 is not exact in a double.
            EXPECT_NEAR(value, c.value, 1e-12 * std::max(1.0, std::fabs(c.value))) << Show(c);
        }
        // Depends on the expected code alone, so a row that should fail but succeeds is reported
        // here as well.
        if (c.code != 0) {
            EXPECT_EQ(value, -12345.0) << "out value touched on failure: " << Show(c);
        }
    }
}

// Results come in the base unit, not in the unit asked for: 12.5mm*2+3mm is 28 mm and is returned
// as 2.8 cm. The requested unit still matters, because it gives bare numbers their meaning and
// must fit the dimension of the result.
TEST(DefaultEvaluatorProvider, ValuesInTheBaseUnitOfTheRequestedUnit) {
    P provider;
    // In mm, "10 + 1 in" is 10 mm + 25.4 mm = 3.54 cm, but the 2 in "2 * 10 mm" stays a plain
    // factor. In "1.1 / cos(60 deg)" nothing else brings a length, so 1.1 becomes 1.1 mm and the
    // result 2.2 mm, or 0.22 cm. Powers bind tighter than signs (-2^2 is -4) and group from the
    // right (2^3^2 is 2^9 = 512). Halves round away from zero, so round(-2.5) is -3; 12.5 mm
    // rounds to 13 mm, where rounding 1.25 cm would give 1 cm.
    ExpectCases(provider, {
                              // The cell shapes the table assembles, and the size of each unit.
                              {u"12.5mm*2+3mm", u"mm", 2.8, 0},
                              {u"12.5 mm * 2 + 3 mm", u"mm", 2.8, 0},
                              {u"1.0", u"mm", 0.1, 0},
                              {u"1.0", u"cm", 1.0, 0},
                              {u"1.0", u"m", 100.0, 0},
                              {u"1.0", u"km", 1e5, 0},
                              {u"1.0", u"um", 1e-4, 0},
                              {u"1.0", u"in", 2.54, 0},
                              {u"1.0", u"ft", 30.48, 0},
                              {u"1.0", u"yd", 91.44, 0},
                              {u"1.0", u"mil", 0.00254, 0},
                              {u"1.0", u"deg", kDeg, 0},
                              {u"1.0", u"grad", kPi / 200.0, 0},
                              {u"1.0", u"rad", 1.0, 0},
                              {u"1.0", u"g", 1e-3, 0},
                              {u"1.0", u"lbmass", 0.45359237, 0},
                              {u"1.0", u"min", 60.0, 0},
                              {u"1.0", u"hr", 3600.0, 0},
                              {u"1.0", u"ul", 1.0, 0},
                              {u"1.0", u"", 1.0, 0},
                              {u"1.0", u"mm^2", 0.01, 0},
                              {u"1.0", u"kg/m^3", 1e-6, 0},
                              // Bare numbers take the requested unit where a dimension is needed.
                              {u"10", u"mm", 1.0, 0},
                              {u"10 + 1 in", u"mm", 3.54, 0},
                              {u"2 * 10 mm", u"mm", 2.0, 0},
                              {u"10 mm / 2", u"mm", 0.5, 0},
                              {u"(2 + 3) in", u"mm", 12.7, 0},
                              {u"10mm", u"in", 1.0, 0},
                              {u"12.5 mm / 1 in", u"ul", 12.5 / 25.4, 0},
                              {u"2 mm * 3 mm", u"mm^2", 0.06, 0},
                              {u"4 mm*mm", u"mm^2", 0.04, 0},
                              {u"4 mm\u00b2", u"mm^2", 0.04, 0},
                              {u"1000 kg/m^3", u"kg/m^3", 1e-3, 0},
                              {u"10 mm / 2 s", u"mm/s", 0.5, 0},
                              {u"9.81 m/s^2 * 2 s", u"m/s", 1962.0, 0},
                              {u"500 g + 1 lbmass", u"kg", 0.95359237, 0},
                              {u"1 hr - 30 min", u"min", 1800.0, 0},
                              {u"min(1; 2) min", u"s", 60.0, 0}, // function, then the unit
                              {u"30 \u00b0", u"deg", 30 * kDeg, 0},
                              // Numbers, precedence and associativity.
                              {u".5 + 5. + 1.5e1 + 2E-1", u"ul", 20.7, 0},
                              {u"-2^2", u"ul", -4.0, 0},
                              {u"(-2)^2", u"ul", 4.0, 0},
                              {u"2^3^2", u"ul", 512.0, 0},
                              {u"2^-1", u"ul", 0.5, 0},
                              {u"2 * -3 - -4", u"ul", -2.0, 0},
                              {u"1 - 2 - 3", u"ul", -4.0, 0},
                              {u"12 / 3 / 2", u"ul", 2.0, 0},
                              {u"+-+5", u"ul", -5.0, 0},
                              {u"(10 mm)^2", u"mm^2", 1.0, 0},
                              {u"max(1,2)", u"ul", 2.0, 0}, // "," separates arguments with "."
                              {u"max(1.5;2;0.5)", u"ul", 2.0, 0},
                              // Functions, with angles and bare radians.
                              {u"sin(30 deg)", u"ul", 0.5, 0},
                              {u"sin(PI / 6)", u"ul", 0.5, 0},
                              {u"cos(90 deg)", u"ul", 0.0, 0},
                              {u"sin(180 deg)", u"ul", 0.0, 0},
                              {u"tan(45 deg)", u"ul", 1.0, 0},
                              {u"20 mm * cos(60 deg)", u"mm", 1.0, 0},
                              {u"1.1 / cos(60 deg)", u"mm", 0.22, 0},
                              {u"2 * cos(60 deg)", u"in", 2.54, 0},
                              {u"asin(0.5)", u"deg", 30 * kDeg, 0},
                              {u"acos(0)", u"rad", kPi / 2, 0},
                              {u"atan(1)", u"deg", 45 * kDeg, 0},
                              {u"atan2(3 mm; 3 mm)", u"deg", 45 * kDeg, 0},
                              {u"sqrt(16)", u"ul", 4.0, 0},
                              {u"sqrt(4 mm*mm)", u"mm", 0.2, 0},
                              {u"abs(-3 mm)", u"mm", 0.3, 0},
                              {u"floor(12.7 mm)", u"mm", 1.2, 0},
                              {u"ceil(12.1 mm)", u"mm", 1.3, 0},
                              {u"round(12.5 mm)", u"mm", 1.3, 0}, // in the requested unit, not in cm
                              {u"round(0.5 in)", u"in", 2.54, 0},
                              {u"round(-2.5)", u"ul", -3.0, 0},
                              {u"floor(30 mm / 1 cm)", u"ul", 3.0, 0},
                              {u"min(3 mm; 1 in)", u"mm", 0.3, 0},
                              {u"max(1 in; 30)", u"mm", 3.0, 0}, // the bare 30 is 30 mm
                              {u"pow(2; 10)", u"ul", 1024.0, 0},
                              {u"pow(3 mm; 2)", u"mm^2", 0.09, 0},
                              {u"exp(0) + ln(E) + log(1000)", u"ul", 5.0, 0},
                              {u"sign(-5) + sign(0) + SIGN(2)", u"ul", 0.0, 0},
                              {u"10 mm * sign(-1 mm)", u"mm", -1.0, 0},
                              {u"Pi", u"rad", kPi, 0},
                          });
}

// Keeps the codes apart: kDimensionMismatch is for operands that cannot be combined, kUnitMismatch
// for a sound result that does not fit the requested unit, and kArgumentDimension for a function
// or power given a dimension it cannot take.
TEST(DefaultEvaluatorProvider, EachFaultHasItsCode) {
    P provider;
    // In "2 PI" the name stands where a unit may follow a number, so it is an unknown unit; "PI
    // mm" is a syntax error, as a unit may follow a number or a closing bracket but not a
    // constant. "cos(60 deg) / 2" in mm fails because a bare divisor does not take the unit.
    // "12mm^2" could be 12 square millimetres (0.12 cm^2) or 12 mm squared (1.44 cm^2), so it is
    // refused; "4 mm*mm" and "(10 mm)^2" say which is meant.
    ExpectCases(provider, {
                              {u"1 mm + 1 deg", u"mm", 0, P::kDimensionMismatch},
                              {u"10 + 1 in", u"deg", 0, P::kDimensionMismatch}, // 10 deg + 1 in
                              {u"10 + 1 in", u"ul", 0, P::kDimensionMismatch},
                              {u"max(1 mm; 1 s)", u"mm", 0, P::kDimensionMismatch},
                              {u"(2 mm) in", u"mm", 0, P::kDimensionMismatch},
                              {u"1 mm", u"deg", 0, P::kUnitMismatch},
                              {u"2 mm * 3 mm", u"mm", 0, P::kUnitMismatch},
                              {u"sin(30 deg)", u"mm", 0, P::kUnitMismatch},
                              {u"cos(60 deg) / 2", u"mm", 0, P::kUnitMismatch},
                              {u"asin(0.5)", u"ul", 0, P::kUnitMismatch},
                              {u"exp(1 mm)", u"ul", 0, P::kArgumentDimension},
                              {u"sin(1 mm)", u"ul", 0, P::kArgumentDimension},
                              {u"exp(30 deg)", u"ul", 0, P::kArgumentDimension},
                              {u"sqrt(4 mm)", u"mm", 0, P::kArgumentDimension},
                              {u"2^(1 mm)", u"ul", 0, P::kArgumentDimension},
                              {u"(1 mm)^0.5", u"mm", 0, P::kArgumentDimension},
                              {u"round(12.5 mm)", u"mm^2", 0, P::kArgumentDimension},
                              {u"1 mm*mm^99", u"mm^2", 0, P::kArgumentDimension},
                              {u"10 furlong", u"mm", 0, P::kUnknownUnit},
                              {u"10 MM", u"mm", 0, P::kUnknownUnit},
                              {u"2 PI", u"ul", 0, P::kUnknownUnit},
                              {u"1", u"furlong", 0, P::kUnknownUnit},
                              {u"1", u"mm^", 0, P::kUnknownUnit},
                              {u"1", u"mm^2.5", 0, P::kUnknownUnit},
                              {u"foo(1)", u"ul", 0, P::kUnknownName},
                              {u"foo", u"ul", 0, P::kUnknownName},
                              {u"mm", u"mm", 0, P::kUnknownName},
                              {u"1/0", u"ul", 0, P::kMathError},
                              {u"1 mm / (1 mm - 1 mm)", u"ul", 0, P::kMathError},
                              {u"sqrt(-1)", u"ul", 0, P::kMathError},
                              {u"ln(0)", u"ul", 0, P::kMathError},
                              {u"log(-1)", u"ul", 0, P::kMathError},
                              {u"asin(2)", u"deg", 0, P::kMathError},
                              {u"tan(90 deg)", u"ul", 0, P::kMathError},
                              {u"1e308 * 10", u"ul", 0, P::kMathError},
                              {u"1e999", u"ul", 0, P::kMathError},
                              {u"(-8)^(1/3)", u"ul", 0, P::kMathError},
                              {u"sin(1; 2)", u"ul", 0, P::kArgumentCount},
                              {u"max(1)", u"ul", 0, P::kArgumentCount},
                              {u"atan2(1)", u"deg", 0, P::kArgumentCount},
                              {u"pow()", u"ul", 0, P::kArgumentCount},
                              {u"", u"mm", 0, P::kSyntaxError},
                              {u"   ", u"mm", 0, P::kSyntaxError},
                              {u"1 +", u"mm", 0, P::kSyntaxError},
                              {u"(1", u"mm", 0, P::kSyntaxError},
                              {u"1)", u"mm", 0, P::kSyntaxError},
                              {u"2(3)", u"ul", 0, P::kSyntaxError},
                              {u"10 10", u"mm", 0, P::kSyntaxError},
                              {u"10 sin(1)", u"ul", 0, P::kSyntaxError},
                              {u"PI mm", u"mm", 0, P::kSyntaxError},
                              {u"max(1;)", u"ul", 0, P::kSyntaxError},
                              {u"1 # 2", u"ul", 0, P::kSyntaxError},
                              {u"2,5", u"mm", 0, P::kSyntaxError}, // "," is no decimal point here
                              {u"1.2.3", u"ul", 0, P::kSyntaxError},
                              {u"10 mm^x", u"mm", 0, P::kSyntaxError},
                              // A power on a number's unit could mean either of two areas.
                              {u"12mm^2", u"mm^2", 0, P::kAmbiguousPower},
                              {u"(2 + 3) in^2", u"in^2", 0, P::kAmbiguousPower},
                          });
}

// A fault of meaning cannot be returned as soon as it is met: the rest of the text has to be read
// first, in case a syntax error follows.
TEST(DefaultEvaluatorProvider, SyntaxErrorsOutrankOtherFaults) {
    P provider;
    double value = 0;
    // The sum of mm and deg is already faulty when the dangling "+" at the end is reached, and the
    // syntax error still wins.
    EXPECT_EQ(provider.EvaluateExpression(u"1 mm + 1 deg +", u"mm", value), P::kSyntaxError);
    EXPECT_EQ(provider.EvaluateExpression(u"1/0 + (", u"ul", value), P::kSyntaxError);
    // Otherwise the leftmost fault decides.
    EXPECT_EQ(provider.EvaluateExpression(u"1 furlong + 1 mm + 1 deg", u"mm", value), P::kUnknownUnit);
    // The same two faults as in the line before, in the other order, so the other code is
    // returned.
    EXPECT_EQ(provider.EvaluateExpression(u"1 mm + 1 deg + 1 furlong", u"mm", value), P::kDimensionMismatch);
}

// A person fixing a formula needs the place and the fault; references count as operands, and
// faults of meaning (unknown names, units, dimensions) are not syntax.
TEST(DefaultEvaluatorProvider, SyntaxErrorsAreLocated) {
    // One formula with the expected finding. The position is a zero-based index into the UTF-16
    // text; for formulas without an error, position and text are fillers that are not compared.
    struct Located {
        const char16_t* formula;
        bool error;
        size_t position;
        const char* what;
    };
    // An error at the end has the length of the text as its position: "{d}*(2" has six characters,
    // so 6. An offending reference is quoted whole, as '{c}' at 13. In "{d} * (2 + {e" the
    // unclosed brace at 11 is reported, not the bracket opened before it at 6. The last three rows
    // hold references, unknown names or units whose dimension or meaning cannot be judged from
    // syntax.
    const Located cases[] = {
        {u"{d}*(2", true, 6, "')' is missing at the end"},
        {u"{d}*", true, 4, "an operand is missing at the end"},
        {u"{d} + * 2", true, 6, "an operand is missing before '*'"},
        {u"({d} 2)", true, 5, "')' expected, not '2'"},
        {u"{d})", true, 3, "')' has no '(' to close"},
        {u"2 # 3", true, 2, "unexpected '#'"},
        {u"min({a}; {b} {c})", true, 13, "';' or ')' expected, not '{c}'"},
        {u"{d} * (2 + {e", true, 11, "'{' is not closed"},
        {u"3 mm^x", true, 5, "a whole number must follow the unit's '^'"},
        {u"{d}/cos(30 deg) + 0.1 mm", false, 0, ""},
        {u"furlong({d}) + 1 parsec", false, 0, ""},
        {u"{D}^2 * pi / 4", false, 0, ""},
    };
    P provider;
    for (const Located& c : cases) {
        // Lies beyond the end of every formula in the table, so a position left unset fails the
        // comparison.
        size_t position = 99;
        std::string what;
        EXPECT_EQ(provider.FindSyntaxError(c.formula, position, what), c.error) << partfam::ToUtf8(c.formula);
        // On a clean formula only the return value is checked; what the call does with the two out
        // values is left open.
        if (c.error) {
            EXPECT_EQ(position, c.position) << partfam::ToUtf8(c.formula);
            EXPECT_EQ(what, c.what) << partfam::ToUtf8(c.formula);
        }
    }
}

// With a decimal comma the argument separator has to be ";", or max(1,5) could be read as one
// argument or as two.
TEST(DefaultEvaluatorProvider, DecimalCommaProvider) {
    P provider(u',');
    EXPECT_EQ(provider.GetDecimalSeparator(), u',');
    EXPECT_EQ(provider.GetArgumentSeparator(), u';');
    // The point is read as well, even beside a comma: "12,5mm*2.5" is 31.25 mm, or 3.125 cm. There
    // is no digit grouping, so the second comma in "1,000,5" cannot continue the number and is a
    // syntax error.
    ExpectCases(provider, {
                              {u"2,5", u"mm", 0.25, 0},
                              {u"12,5mm*2+3mm", u"mm", 2.8, 0},
                              {u"1,5e1 mm", u"mm", 1.5, 0},
                              {u",5", u"ul", 0.5, 0},
                              {u"2.5", u"mm", 0.25, 0}, // stored formulas keep "."
                              {u"12,5mm*2.5", u"mm", 3.125, 0},
                              {u"max(1,5; 2)", u"ul", 2.0, 0},
                              {u"max(2,5;1)", u"ul", 2.5, 0},
                              {u"max(1,5)", u"ul", 0, P::kArgumentCount}, // one argument, 1.5
                              {u"1,000,5", u"ul", 0, P::kSyntaxError},
                          });
}

TEST(DefaultEvaluatorProvider, SeparatorFromTheUserLocaleAndUnusableSeparators) {
    // The override is set just around the factory call and put back to 0 before ASSERT_TRUE. That
    // macro leaves the test on failure, and a comma left behind would reach tests run later in the
    // same process.
    partfam::platform::SetDecimalSeparatorOverride(u',');
    const auto localized = P::CreateForUserLocale();
    partfam::platform::SetDecimalSeparatorOverride(0);
    ASSERT_TRUE(localized);
    // The override is already back at 0 here, so the comma must have been taken over when the
    // provider was created.
    EXPECT_EQ(localized->GetDecimalSeparator(), u',');
    double value = 0;
    EXPECT_EQ(localized->EvaluateExpression(u"2,5", u"cm", value), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);

    // These characters already mean something in a formula, as name, digit, blank, sign, bracket
    // or argument separator, or are no character at all. The constructor does not fail on them but
    // falls back to the point, and with it to "," between arguments.
    for (char16_t unusable : {u'x', u'1', u' ', u'-', u'(', u';', u'\0'}) {
        P provider(unusable);
        // The separator is printed as a number because blanks and the null character would not be
        // visible in a message.
        EXPECT_EQ(provider.GetDecimalSeparator(), u'.') << static_cast<int>(unusable);
        EXPECT_EQ(provider.GetArgumentSeparator(), u',');
    }
}

// Input that nests must end in kTooDeep and not in an exhausted stack, while input that is merely
// long has to work.
TEST(DefaultEvaluatorProvider, NestingIsBoundedAndLongInputsWork) {
    P provider;
    double value = 0;
    // Wraps a 1 in the given number of bracket pairs: nested(2) gives "((1))".
    const auto nested = [](int depth) {
        return std::u16string(static_cast<size_t>(depth), u'(') + u"1" +
               std::u16string(static_cast<size_t>(depth), u')');
    };
    // 50 levels must work and 100000 must be refused; the exact limit between them is not fixed by
    // this test.
    EXPECT_EQ(provider.EvaluateExpression(nested(50), u"ul", value), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(provider.EvaluateExpression(nested(100000), u"ul", value), P::kTooDeep);

    // Calls nest just as brackets do, so they must count towards the limit too.
    std::u16string calls;
    for (int i = 0; i < 100000; ++i)
        calls += u"sin(";
    EXPECT_EQ(provider.EvaluateExpression(calls + u"1" + std::u16string(100000, u')'), u"ul", value), P::kTooDeep);

    // No bracket appears here, but since powers group from the right, 1^1^1 is 1^(1^1) and every
    // "^" opens a further level.
    std::u16string powers;
    for (int i = 0; i < 100000; ++i)
        powers += u"1^";
    EXPECT_EQ(provider.EvaluateExpression(powers + u"1", u"ul", value), P::kTooDeep);

    // Signs and sums are read in loops, however many there are.
    EXPECT_EQ(provider.EvaluateExpression(std::u16string(200000, u'-') + u"7", u"ul", value), 0);
    // An even number of minus signs cancels out, which leaves +7.
    EXPECT_EQ(value, 7.0);
    std::u16string sum = u"0";
    for (int i = 0; i < 100000; ++i)
        sum += u"+1mm";
    EXPECT_EQ(provider.EvaluateExpression(sum, u"mm", value), 0);
    // 100000 times 1 mm is 10000 cm. The tolerance is wider than in ExpectCases because 0.1 is not
    // exact in a double and the rounding adds up over 100000 additions.
    EXPECT_NEAR(value, 10000.0, 1e-6);
}

// The base unit comes back as text in one fixed spelling, whatever spelling went in, so "mm^2" and
// "mm*mm" both give "cm^2".
TEST(DefaultEvaluatorProvider, BaseUnits) {
    P provider;
    // Equal factors are merged, so mm/mm cancels to "ul", and s^-1 is written "1/s". The order of
    // the factors need not be that of the input: kg * m / s ^ 2 becomes "cm*kg/s^2".
    const struct {
        const char16_t* unit;
        const char16_t* base;
    } cases[] = {
        {u"mm", u"cm"},
        {u"in", u"cm"},
        {u"cm", u"cm"},
        {u"deg", u"rad"},
        {u"grad", u"rad"},
        {u"g", u"kg"},
        {u"lbmass", u"kg"},
        {u"min", u"s"},
        {u"hr", u"s"},
        {u"ul", u"ul"},
        {u"", u"ul"},
        {u"mm^2", u"cm^2"},
        {u"mm*mm", u"cm^2"},
        {u"mm\u00b3", u"cm^3"},
        {u"kg/m^3", u"kg/cm^3"},
        {u"m/s^2", u"cm/s^2"},
        {u"mm/mm", u"ul"},
        {u"1/s", u"1/s"},
        {u"s^-1", u"1/s"},
        {u" kg * m / s ^ 2 ", u"cm*kg/s^2"},
        {u"deg/s", u"rad/s"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a call which reports success without writing the text is
        // noticed.
        std::u16string base = u"unchanged";
        EXPECT_EQ(provider.GetBaseUnit(c.unit, base), 0) << partfam::ToUtf8(c.unit);
        EXPECT_EQ(base, c.base) << partfam::ToUtf8(c.unit);
        // The base unit is a unit the provider reads, of size 1 in itself.
        double one = 0;
        // Feeds the returned text back in as a unit. A result of 1 shows that the spelling can be
        // read again and that the unit has no factor left to convert.
        EXPECT_EQ(provider.EvaluateExpression(u"1.0", base, one), 0) << partfam::ToUtf8(base);
        EXPECT_DOUBLE_EQ(one, 1.0) << partfam::ToUtf8(base);
    }
    // A lone "1" is no unit although "1/s" is, brackets are not accepted in unit texts, and an
    // exponent of 65 is refused.
    for (const char16_t* bad : {u"furlong", u"mm^", u"mm*", u"*mm", u"1", u"mm mm", u"kg/(m^3)", u"mm^65"}) {
        std::u16string base = u"unchanged";
        EXPECT_EQ(provider.GetBaseUnit(bad, base), P::kUnknownUnit) << partfam::ToUtf8(bad);
        // A refused unit leaves the caller's text as it was.
        EXPECT_EQ(base, u"unchanged");
    }
}

// Unlike EvaluateExpression, the value here has to be a plain number: signs, exponents and blanks
// around it are accepted, while "nan", "inf", hexadecimal and trailing letters are not.
TEST(DefaultEvaluatorProvider, ConvertUnit) {
    P provider;
    P comma(u',');
    const struct {
        // Chooses the provider for the row, so that both decimal separators share one table. It
        // points to the locals above.
        P* provider;
        const char16_t* value;
        const char16_t* from;
        const char16_t* to;
        double result;
        int code;
    } cases[] = {
        {&provider, u"25.4", u"mm", u"in", 1.0, 0},
        {&provider, u"1", u"in", u"mm", 25.4, 0},
        {&provider, u"2.8", u"cm", u"mm", 28.0, 0},
        {&provider, u"90", u"deg", u"rad", kPi / 2, 0},
        {&provider, u"1e+06", u"mm", u"km", 1.0, 0},
        {&provider, u" -3 ", u"ft", u"in", -36.0, 0},
        {&provider, u"1", u"lbmass", u"g", 453.59237, 0},
        {&provider, u"1", u"cm^2", u"mm^2", 100.0, 0},
        {&provider, u"1", u"ul", u"", 1.0, 0},
        {&comma, u"2,5", u"cm", u"mm", 25.0, 0},
        {&comma, u"2.5", u"cm", u"mm", 25.0, 0},
        {&provider, u"2,5", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"abc", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"1x", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"nan", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"inf", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"0x10", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"1e999", u"cm", u"mm", 0, P::kInvalidNumber},
        {&provider, u"1", u"mm", u"deg", 0, P::kUnitMismatch},
        {&provider, u"1", u"mm", u"mm^2", 0, P::kUnitMismatch},
        {&provider, u"1", u"mm", u"furlong", 0, P::kUnknownUnit},
        {&provider, u"1", u"furlong", u"mm", 0, P::kUnknownUnit},
        {&provider, u"1e300", u"km", u"nm", 0, P::kMathError},
    };
    // Areas scale with the square of the length, so 1 cm^2 is 100 mm^2. From km to nm the factor
    // is 1e12, which takes 1e300 to 1e312, beyond the range of a double, hence kMathError.
    for (const auto& c : cases) {
        double result = -12345.0;
        const std::string what =
            partfam::ToUtf8(c.value) + " " + partfam::ToUtf8(c.from) + " -> " + partfam::ToUtf8(c.to);
        EXPECT_EQ(c.provider->ConvertUnit(c.value, c.from, c.to, result), c.code) << what;
        if (c.code == 0) {
            // Purely relative, unlike in ExpectCases. A row that expects 0 would get a tolerance
            // of 0 and would have to match exactly.
            EXPECT_NEAR(result, c.result, 1e-12 * std::fabs(c.result)) << what;
        } else {
            EXPECT_EQ(result, -12345.0) << what;
        }
    }
}

// The table evaluates, then converts the "%g" text of the result from the base unit to the
// column's unit; that text alone would cut the value to six digits.
TEST(DefaultEvaluatorProvider, ConvertingTheLatestResultKeepsItsDigits) {
    P provider;
    double base = 0;
    // 123.4567 mm is 12.34567 cm, which has seven digits, one more than the default format keeps.
    ASSERT_EQ(provider.EvaluateExpression(u"123.4567 mm", u"mm", base), 0);
    const std::u16string text = partfam::FormatGeneral(base);
    // Makes sure that the text really has lost a digit; otherwise the checks below would prove
    // nothing.
    ASSERT_EQ(text, u"12.3457");
    double result = 0;
    ASSERT_EQ(provider.ConvertUnit(text, u"cm", u"mm", result), 0);
    // The provider recognises the text and its base unit as its latest result and converts the
    // full value. The text alone would give 123.457, and eight digits are enough to show the
    // difference.
    EXPECT_EQ(partfam::FormatGeneral(result, 8), u"123.4567");

    // Other texts, and the same text from another unit, are converted as written.
    ASSERT_EQ(provider.ConvertUnit(u"12.3457", u"in", u"in", result), 0);
    // The latest result was in cm, so this text from inches is taken at face value. An exact
    // comparison is used because the remembered 12.34567 differs only in the fifth decimal.
    EXPECT_EQ(result, 12.3457);
    ASSERT_EQ(provider.ConvertUnit(u"12.3456", u"cm", u"mm", result), 0);
    // One digit differs from the latest result, so the text no longer stands for it.
    EXPECT_DOUBLE_EQ(result, 123.456);
    // A failed evaluation forgets the latest result.
    EXPECT_NE(provider.EvaluateExpression(u"1 +", u"mm", base), 0);
    ASSERT_EQ(provider.ConvertUnit(text, u"cm", u"mm", result), 0);
    // The same text and units as in the first conversion now give the rounded 123.457, since there
    // is no remembered value left to stand in for it.
    EXPECT_DOUBLE_EQ(result, 123.457);
}

// What the table sends: unit expressions, unitless fallbacks and syntax probes.
TEST(DefaultEvaluatorProvider, TheTableEvaluatorsConversation) {
    P provider;
    // Plays one cell: get the base unit, evaluate in the column's unit, then convert from base to
    // column unit if the two differ. Any fault yields "failed", without its code.
    const auto cell = [&](const std::u16string& expression, const std::u16string& unit) {
        double value = 0;
        std::u16string base;
        if (provider.GetBaseUnit(unit, base) != 0 || provider.EvaluateExpression(expression, unit, value) != 0)
            return std::u16string(u"failed");
        // The result is passed on with the default six digits but shown with eight below, so the
        // cells come out right only if the provider recognises its own latest result. The
        // evaluation must therefore come directly before this call.
        if (unit != base && provider.ConvertUnit(partfam::FormatGeneral(value), base, unit, value) != 0)
            return std::u16string(u"failed");
        return partfam::FormatGeneral(value, 8);
    };
    EXPECT_EQ(cell(u"12.5mm*2+3mm", u"mm"), u"28");
    EXPECT_EQ(cell(u"1in+1mm", u"mm"), u"26.4");
    EXPECT_EQ(cell(u"25.4mm", u"in"), u"1");
    EXPECT_EQ(cell(u"30deg*2", u"deg"), u"60");
    EXPECT_EQ(cell(u"100grad", u"deg"), u"90");
    // The base value 1.3856406 cm goes out as "1.38564"; converting that text alone would show
    // 13.8564.
    EXPECT_EQ(cell(u"12mm/cos(30deg)", u"mm"), u"13.856406");
    EXPECT_EQ(cell(u"4ul*2.5mm", u"mm"), u"10");
    EXPECT_EQ(cell(u"(12mm)^2*PI/4", u"mm^2"), u"113.09734");
    // "{D}^2" arrives as "12mm^2": refused, and the table's unitless fallback gives the square.
    EXPECT_EQ(cell(u"12mm^2*PI/4", u"mm^2"), u"failed");
    // The requested unit is its own base unit here, so the cell skips the conversion.
    EXPECT_EQ(cell(u"12^2*PI/4", u"ul"), u"113.09734");
    // Syntax probes with "1.1" or "1" for references, with and without the referenced unit.
    double value = 0;
    EXPECT_EQ(provider.EvaluateExpression(u"1.1mm*2+1", u"mm", value), 0);
    EXPECT_EQ(provider.EvaluateExpression(u"1.1*2+1", u"mm", value), 0);
    // The formula is well formed but returns a non-zero code, so a probe for syntax has to compare
    // with kSyntaxError and not merely with 0.
    EXPECT_EQ(provider.EvaluateExpression(u"1deg+1.1mm", u"mm", value), P::kDimensionMismatch);
    // A zero result is never "-0" in a cell.
    EXPECT_EQ(cell(u"-(1mm-1mm)", u"mm"), u"0");
    // Negating a floating-point zero gives a negative zero, which "%g" would print with its sign.
    EXPECT_EQ(cell(u"-0", u"in"), u"0");
}

TEST(DefaultEvaluatorProvider, MaterialsGivenInCode) {
    P provider;
    EXPECT_TRUE(provider.AddMaterial(u"STEEL_S235", u"Steel S235"));
    EXPECT_TRUE(provider.AddMaterial(u" ALU ", u" Aluminium 6061 "));
    EXPECT_TRUE(provider.AddMaterial(u"BRASS", u"Messing \u00c4"));
    // An entry whose key or name is empty or blank is refused and does not count.
    EXPECT_FALSE(provider.AddMaterial(u"", u"No key"));
    EXPECT_FALSE(provider.AddMaterial(u"NONAME", u"  "));
    EXPECT_EQ(provider.GetMaterialCount(), 3u);

    std::u16string name;
    EXPECT_EQ(provider.ResolveMaterialName(u"STEEL_S235", name), 0);
    EXPECT_EQ(name, u"Steel S235");
    // Emptied between lookups so that the previous answer cannot satisfy the next check.
    name.clear();
    EXPECT_EQ(provider.ResolveMaterialName(u"ALU", name), 0);
    EXPECT_EQ(name, u"Aluminium 6061");
    name.clear();
    EXPECT_EQ(provider.ResolveMaterialName(u"Unobtainium", name), P::kUnknownMaterial);
    // An unknown key comes back as the name, so a caller still has something to display. The
    // opposite lookup below empties its result instead.
    EXPECT_EQ(name, u"Unobtainium");

    std::u16string key;
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"steel s235", key), 0);
    EXPECT_EQ(key, u"STEEL_S235");
    key.clear();
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"MESSING \u00e4", key), 0);
    EXPECT_EQ(key, u"BRASS");
    key.clear();
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"ALU", key), 0); // already a key
    EXPECT_EQ(key, u"ALU");
    // Filled with a leftover to show that a failed lookup clears it and no old key is taken for an
    // answer.
    key = u"stale";
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"Unobtainium", key), P::kUnknownMaterial);
    EXPECT_EQ(key, u"");

    // A second AddMaterial renames; the old name no longer finds the key.
    EXPECT_TRUE(provider.AddMaterial(u"STEEL_S235", u"Baustahl"));
    EXPECT_EQ(provider.GetMaterialCount(), 3u);
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"baustahl", key), 0);
    EXPECT_EQ(key, u"STEEL_S235");
    // Shows that the rename also removed the old name from the lookup by name, which would
    // otherwise still lead to STEEL_S235.
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"Steel S235", key), P::kUnknownMaterial);

    // Copies carry the catalogue.
    P copy(provider);
    EXPECT_EQ(copy.ResolveMaterialName(u"BRASS", name), 0);
    EXPECT_EQ(name, u"Messing \u00c4");
    // Emptying the original after the copy was made shows that the two do not share one catalogue.
    provider.ClearMaterials();
    EXPECT_EQ(provider.GetMaterialCount(), 0u);
    EXPECT_EQ(copy.GetMaterialCount(), 3u);
}

TEST(DefaultEvaluatorProvider, MaterialsFromAFile) {
    const std::string path = partfam::platform::JoinPath(PARTFAM_BINARY_DIR, "evaluator-materials.txt");
    {
        // Binary mode keeps the mixed line ends as written here on every platform. The enclosing
        // braces close the stream, and so flush the file, before it is loaded.
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBF# key<TAB>name\r\n"
               "STEEL_S235\tSteel S235 (1.0038)\r\n"
               "\n"
               "   # indented comment\n"
               "this line has no tab\n"
               "TWO\tTABS\there\n"
               "\tname without key\n"
               "KEY_WITHOUT_NAME\t  \n"
               "ALU\tAluminium\n"
               "BAD_UTF8\tAlu\xff\xfe\n"
               "LAST\tNo newline at the end";
    }
    P provider;
    int skipped = -1;
    // Loaded are STEEL_S235, ALU, BAD_UTF8 and LAST. Skipped are the lines without a tab, with two
    // tabs, without a key and with a blank name. Empty lines and comments, indented or not, count
    // as neither.
    EXPECT_EQ(provider.LoadMaterials(path, &skipped), 4);
    EXPECT_EQ(skipped, 4);
    std::u16string name;
    EXPECT_EQ(provider.ResolveMaterialName(u"STEEL_S235", name), 0);
    // This line ends in "\r\n", so the carriage return must not become part of the name. It also
    // follows the byte order mark and the comment, which must not disturb it.
    EXPECT_EQ(name, u"Steel S235 (1.0038)");
    EXPECT_EQ(provider.ResolveMaterialName(u"LAST", name), 0);
    EXPECT_EQ(name, u"No newline at the end");
    EXPECT_EQ(provider.ResolveMaterialName(u"BAD_UTF8", name), 0);
    // Invalid bytes do not cost the line its entry. What they turn into is left open, so only the
    // readable start is compared.
    EXPECT_EQ(name.substr(0, 3), u"Alu");
    std::u16string key;
    EXPECT_EQ(provider.ResolveMaterialRefKey(u"aluminium", key), 0);
    EXPECT_EQ(key, u"ALU");

    // A file that cannot be opened gives -1, distinct from 0 entries, and leaves the catalogue as
    // it was. The count of skipped lines is optional.
    EXPECT_EQ(provider.LoadMaterials(path + ".missing"), -1);
    EXPECT_EQ(provider.GetMaterialCount(), 4u);
    std::remove(path.c_str());
}

TEST(DefaultEvaluatorProvider, CacheIsBoundedAndAgreesWithFreshEvaluation) {
    P provider;
    EXPECT_EQ(provider.GetCacheCapacity(), P::kDefaultCacheCapacity);
    provider.SetCacheCapacity(100);
    // 1000 different texts against room for 100, with the size checked after every evaluation and
    // not just at the end.
    for (int i = 0; i < 1000; ++i) {
        const std::u16string expression = partfam::ToUtf16(std::to_string(i)) + u" mm + 1 in";
        double value = 0;
        ASSERT_EQ(provider.EvaluateExpression(expression, u"mm", value), 0);
        // i mm plus 1 inch in cm: for i = 999 that is 99.9 + 2.54 = 102.44.
        ASSERT_NEAR(value, i * 0.1 + 2.54, 1e-9);
        ASSERT_LE(provider.GetCacheSize(), 100u);
    }
    EXPECT_EQ(provider.GetCacheSize(), 100u);

    // A cached answer, value or fault, is the one a fresh provider gives.
    P fresh;
    // A capacity of 0 turns the cache off, so this provider works out every answer anew.
    fresh.SetCacheCapacity(0);
    // The first and the last text of the loop above, then one fault of dimension and one of
    // syntax. The second round asks again for what the first may have put into the cache.
    for (const char16_t* expression : {u"0 mm + 1 in", u"999 mm + 1 in", u"1 mm + 1 deg", u"1 +"}) {
        for (int round = 0; round < 2; ++round) {
            // Two different start values, since a failing call writes neither. The values are
            // therefore compared only when the first was written; no result in this list is -1.
            double cached = -1, uncached = -2;
            EXPECT_EQ(provider.EvaluateExpression(expression, u"mm", cached),
                      fresh.EvaluateExpression(expression, u"mm", uncached));
            if (cached != -1) {
                EXPECT_EQ(cached, uncached);
            }
        }
    }
    EXPECT_EQ(fresh.GetCacheSize(), 0u);
    // One expression in two units is two entries with two answers.
    double inMm = 0, inIn = 0;
    // Emptied so that the entry counts below start from zero.
    provider.ClearCache();
    provider.EvaluateExpression(u"1", u"mm", inMm);
    provider.EvaluateExpression(u"1", u"in", inIn);
    EXPECT_EQ(provider.GetCacheSize(), 2u);
    EXPECT_DOUBLE_EQ(inMm, 0.1);
    EXPECT_DOUBLE_EQ(inIn, 2.54);

    // Overlong texts are evaluated but not kept; lowering the capacity drops entries at once.
    std::u16string longSum = u"0";
    // Adds terms until the text is just over the length limit for cached entries.
    while (longSum.size() <= P::kMaxCachedTextLength)
        longSum += u"+1";
    double value = 0;
    EXPECT_EQ(provider.EvaluateExpression(longSum, u"ul", value), 0);
    // Still the two entries from before, so the long text was not added.
    EXPECT_EQ(provider.GetCacheSize(), 2u);
    provider.SetCacheCapacity(1);
    EXPECT_EQ(provider.GetCacheSize(), 1u);

    // A copy takes over the capacity but starts with an empty cache, whereas the material
    // catalogue is copied with its contents.
    P copy(provider);
    EXPECT_EQ(copy.GetCacheSize(), 0u);
    EXPECT_EQ(copy.GetCacheCapacity(), 1u);
}

} // namespace
