// CDefaultEvaluatorProvider: the evaluator the library ships for hosts that bring none of their
// own. It reads arithmetic expressions with units, checks their dimensions, converts units and
// names materials from a small catalogue.
//
// Expression language
//   Numbers     "12", "12.5", ".5", "1.5e-3". The decimal separator is the provider's (see the
//               constructors); "." is read as a decimal point in every case. Function arguments
//               are separated by ";" always, and by "," when the decimal separator is ".".
//   Operators   + - * / ^ and parentheses; ^ is right-associative and binds tighter than a sign
//               (-2^2 is -4, 2^3^2 is 512, 2^-1 is 0.5).
//   Functions   sin cos tan asin acos atan atan2(y; x) sqrt abs floor ceil round min max pow
//               exp ln log (base 10) sign. min and max take two or more arguments. Function and
//               constant names ignore letter case; unit names do not.
//   Constants   PI, E.
//   Units       A unit follows a number or a closing parenthesis, with or without a blank:
//               "10 mm", "10mm", "(2 + 3) in", "30 deg", "1000 kg/m^3", "9.81 m/s^2", "4 mm*mm",
//               "4 mm²". A name followed by "(" is a function call, so "min(1; 2) min" is one
//               minute. A unit applies to a plain value only: "(2 mm) in" is refused.
//   Powers      "12mm^2" could be (12 mm)^2 or 12 mm^2, and the table writes a referenced value
//               as "12mm" in front of whatever the formula has next ("{D}^2"), while a column in
//               "mm^2" gives "58mm^2" for 58 square millimetres. Both readings are areas, so no
//               check could catch the wrong one: a power right after the (first) unit of a
//               number is refused with kAmbiguousPower. Write "(12 mm)^2" for a square, and
//               "12 mm²" or "12 mm*mm" for an area; powers of later unit factors ("kg/m^3")
//               and of unit texts given as the unit argument ("mm^2") are unambiguous.
//
// Units (case-sensitive)
//   length  mm cm dm m km um (also µm) nm in (also inch) ft yd mil   base cm
//   angle   rad deg (also °) grad                                   base rad
//   mass    kg g mg lbmass (also lbm)                               base kg
//   time    s ms min hr (also h)                                    base s
//   none    ul
//   Unit texts combine names with "*", "/" and integer powers: "mm^2" (base "cm^2"), "kg/m^3"
//   (base "kg/cm^3"), "mm*mm", "1/s". An empty unit text means "ul".
//
// Bare numbers
//   A number written without a unit takes the requested unit wherever a dimension is needed and
//   is a plain factor otherwise. In "mm": "10" is 1.0 cm, "10 + 1 in" is 3.54 cm, "2 * 10 mm" is
//   2.0 cm, "10 mm / 2" is 0.5 cm. A value computed from bare numbers only stays bare, and a
//   bare result takes the requested unit at the end. Trigonometric functions read a bare number
//   in radians; their results, like those of exp, ln, log and sign, stay bare when their
//   argument was. asin, acos, atan and atan2 give angles.
//   floor, ceil and round of a dimensioned value round it in the requested unit (round(12.5 mm)
//   in "mm" is 13 mm); when the value's dimension is neither that unit's nor none, the result
//   would depend on an arbitrary unit and is refused. round rounds halves away from zero.
//   sin, cos and tan are exact at whole multiples of a right angle (cos(90 deg) is 0, and
//   tan(90 deg) is refused rather than a huge number).
//
// Results and codes
//   EvaluateExpression answers in the base unit of the requested unit, so "1.0" in "in" is 2.54.
//   Out arguments are left untouched on failure. When an expression has both a syntax error and
//   another fault, the syntax error is reported; otherwise the first fault from the left.
//
// Caching
//   Results are cached by (expression, unit), least recently used first out, with at most
//   GetCacheCapacity() entries (default kDefaultCacheCapacity). Expressions or units longer than
//   kMaxCachedTextLength are evaluated but not cached, which bounds the cache's memory.
//
// Precision across ConvertUnit
//   Callers hand ConvertUnit the "%g" text (six significant digits) of a value that
//   EvaluateExpression has just returned. When the text reads as exactly that rounding of the
//   latest result, and fromUnit is that result's base unit, the exact result is converted
//   instead of the rounded text, so "123.4567 mm" comes back as 123.4567 and not as 123.457.
//   Any other text is converted as written.
//
// One provider serves one thread at a time, like the family that owns it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "expr/EvaluatorProvider.h"

class CDefaultEvaluatorProvider : public IEvaluatorProvider {
public:
    // Codes of EvaluateExpression, ConvertUnit and GetBaseUnit (0 is success).
    static constexpr int kSyntaxError = -1;       // not an expression: stray character, missing operand...
    static constexpr int kUnknownUnit = -2;       // a unit name or unit text this provider does not know
    static constexpr int kUnknownName = -3;       // an unknown function or constant
    static constexpr int kDimensionMismatch = -4; // +, -, min, max, atan2 of different dimensions
                                                  // (a bare operand counted in the requested unit),
                                                  // or a unit after a value that already has one
    static constexpr int kUnitMismatch = -5;      // result's dimension differs from the requested
                                                  // unit's; ConvertUnit between different dimensions
    static constexpr int kArgumentDimension = -6; // a function or power given the wrong dimension:
                                                  // sin or exp of a length, sqrt of a length, an
                                                  // exponent with a unit, a unit power beyond ±64
    static constexpr int kMathError = -7;         // division by zero, outside a function's domain
                                                  // (sqrt(-1), ln(0), tan(90 deg)), overflow
    static constexpr int kArgumentCount = -8;     // wrong number of function arguments
    static constexpr int kTooDeep = -9;           // nested deeper than kMaxNestingDepth
    static constexpr int kAmbiguousPower = -10;   // "12mm^2": see Powers above
    static constexpr int kInvalidNumber = -11;    // ConvertUnit: the value text is not a number
    static constexpr int kUnknownMaterial = -12;  // material key or name not in the catalogue
    static constexpr int kInternalError = -13;    // out of memory or another internal failure

    static constexpr std::size_t kDefaultCacheCapacity = 4096;
    static constexpr std::size_t kMaxCachedTextLength = 1024;
    static constexpr int kMaxNestingDepth = 100;

    // A provider that reads numbers with the given decimal separator. "," (or any separator
    // other than ".") makes ";" the only argument separator. A character that cannot be a
    // separator (a digit, a letter, a blank, an operator, "(", ")", ";") is taken as ".".
    explicit CDefaultEvaluatorProvider(char16_t decimalSeparator = u'.');

    // A provider for the user's locale: its decimal separator is platform::UserDecimalSeparator()
    // at the time of the call. The caller owns it (hand it to a family with release()).
    static std::unique_ptr<CDefaultEvaluatorProvider> CreateForUserLocale();

    // A copy has the same separator, materials and cache capacity, and an empty cache.
    CDefaultEvaluatorProvider(const CDefaultEvaluatorProvider& other);
    CDefaultEvaluatorProvider& operator=(const CDefaultEvaluatorProvider& other);
    ~CDefaultEvaluatorProvider() override;

    // kSyntaxError ... kInternalError on failure; see the notes above.
    int EvaluateExpression(const std::u16string& expression, const std::u16string& unit, double& value) override;

    // value is a number with "." or the provider's decimal separator, blanks around it allowed.
    int ConvertUnit(const std::u16string& value, const std::u16string& fromUnit, const std::u16string& toUnit,
                    double& result) override;

    // "cm" for "mm", "kg/cm^3" for "kg/m^3", "ul" for "" and "ul"; kUnknownUnit otherwise.
    int GetBaseUnit(const std::u16string& unit, std::u16string& baseUnit) override;

    // The display name of the key (blanks around it ignored); for an unknown key the key itself
    // and kUnknownMaterial.
    int ResolveMaterialName(const std::u16string& refKey, std::u16string& name) override;

    // The key of the first material whose name equals the text ignoring case; failing that, the
    // text itself when it is a key (exact); otherwise refKey is left empty and kUnknownMaterial.
    int ResolveMaterialRefKey(const std::u16string& text, std::u16string& refKey) override;

    // Where a formula stops being an expression this provider can read, for people: true with the
    // offset (UTF-16 units) of the token where reading stopped and what is wrong there ("')' is
    // missing at the end"); false when its syntax is sound. References in braces ("{d}") read as
    // operands. Names, units and dimensions are not checked.
    bool FindSyntaxError(const std::u16string& formula, std::size_t& position, std::string& what) const;

    // "partfam built-in evaluator", the library's version, the decimal separator and a hash of
    // the material catalogue: everything its answers depend on.
    std::u16string GetCacheIdentity() const override;

    char16_t GetDecimalSeparator() const;
    char16_t GetArgumentSeparator() const; // "," or ";"; ";" is accepted in every case

    // Materials. Keys and names are trimmed; both must be non-empty, else false. Adding an
    // existing key (exact comparison) replaces its name.
    bool AddMaterial(const std::u16string& refKey, const std::u16string& name);
    void ClearMaterials();
    std::size_t GetMaterialCount() const;

    // Material files are UTF-8 text, one material a line: the key, one TAB, the name
    //     STEEL_S235<TAB>Steel S235 (1.0038)
    // A UTF-8 byte order mark, CR LF line ends, blank lines and lines whose first non-blank
    // character is "#" are allowed. A line without exactly one TAB, or with an empty key or
    // name after trimming, is skipped and counted in skippedLines. Returns the number of
    // materials read, or -1 when the file cannot be read (nothing is changed then).
    int LoadMaterials(const std::string& path, int* skippedLines = nullptr);
    int LoadMaterialsFromText(std::string_view utf8Text, int* skippedLines = nullptr);

    // The result cache. A capacity of 0 turns caching off; lowering it drops the least recently
    // used entries at once.
    std::size_t GetCacheSize() const;
    std::size_t GetCacheCapacity() const;
    void SetCacheCapacity(std::size_t capacity);
    void ClearCache();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
