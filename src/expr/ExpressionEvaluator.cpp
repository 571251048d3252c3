/*
 * Evaluates a text formula with units in one recursive-descent pass, with no syntax tree, and
 * answers in the base unit of the requested unit. Run loads the lookahead token; the grammar
 * methods call down from Expression to Primary in order of precedence and combine Quantity values
 * on the way back up. A grammar method that returns false has stopped reading and set m_stop,
 * while a fault of meaning is kept in m_error and reading goes on. The same pass serves a pure
 * syntax check, which ignores faults of meaning.
 */
#include "expr/detail/ExpressionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "expr/DefaultEvaluatorProvider.h"
#include "text/Numbers.h"
#include "text/Text.h"

namespace partfam {

namespace {

using Codes = CDefaultEvaluatorProvider;

constexpr double kPi = 3.14159265358979323846;
constexpr double kE = 2.71828182845904523536;

enum class Tok { End, Number, Name, Plus, Minus, Star, Slash, Caret, LParen, RParen, Separator, Invalid };

struct Token {
    Tok kind = Tok::End;
    size_t begin = 0;
    size_t end = 0;
    bool integer = false;   // a number written with digits only
    bool reference = false; // "{name}", read only when checking a table formula's syntax
};

// A value in base units. A bare value is a number written without a unit (or computed from such
// numbers only); it takes the requested unit where a dimension is needed.
struct Quantity {
    double value = 0.0;
    Dimension dimension;
    // Bare implies no dimension, but not the reverse: "2 mm / 1 mm" has no dimension and is not
    // bare, so it is not turned into a length when millimetres are requested.
    bool bare = true;
};

enum class Fn {
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Atan2,
    Sqrt,
    Abs,
    Floor,
    Ceil,
    Round,
    Min,
    Max,
    Pow,
    Exp,
    Ln,
    Log,
    Sign
};

struct FunctionInfo {
    const char* name;
    Fn fn;
    size_t minArgs;
    size_t maxArgs;
};

constexpr size_t kAny = static_cast<size_t>(-1);

// Names must be in lower case, because EqualsAsciiNoCase folds only the text it is given.
// FindFunction hands out pointers into this table.
const FunctionInfo kFunctions[] = {
    {"sin", Fn::Sin, 1, 1},    {"cos", Fn::Cos, 1, 1},     {"tan", Fn::Tan, 1, 1},     {"asin", Fn::Asin, 1, 1},
    {"acos", Fn::Acos, 1, 1},  {"atan", Fn::Atan, 1, 1},   {"atan2", Fn::Atan2, 2, 2}, {"sqrt", Fn::Sqrt, 1, 1},
    {"abs", Fn::Abs, 1, 1},    {"floor", Fn::Floor, 1, 1}, {"ceil", Fn::Ceil, 1, 1},   {"round", Fn::Round, 1, 1},
    {"min", Fn::Min, 2, kAny}, {"max", Fn::Max, 2, kAny},  {"pow", Fn::Pow, 2, 2},     {"exp", Fn::Exp, 1, 1},
    {"ln", Fn::Ln, 1, 1},      {"log", Fn::Log, 1, 1},     {"sign", Fn::Sign, 1, 1},
};

// The loop ends where the shorter of the two ends, and the last test demands that both end there:
// neither "sinh" nor "si" matches "sin".
bool EqualsAsciiNoCase(std::u16string_view text, const char* name) {
    size_t i = 0;
    for (; i < text.size() && name[i]; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<char16_t>(name[i]))
            return false;
    }
    return i == text.size() && name[i] == '\0';
}

const FunctionInfo* FindFunction(std::u16string_view name) {
    for (const FunctionInfo& f : kFunctions)
        if (EqualsAsciiNoCase(name, f.name))
            return &f;
    return nullptr;
}

// Leaves value alone for an unknown name. UnitSuffix calls it only for the yes or no, which keeps
// "5 mm*pi" a product.
bool FindConstant(std::u16string_view name, double& value) {
    if (EqualsAsciiNoCase(name, "pi")) {
        value = kPi;
        return true;
    }
    if (EqualsAsciiNoCase(name, "e")) {
        value = kE;
        return true;
    }
    return false;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// sin, cos and tan at whole quarter turns are exact: an engineer reads "6.1232e-17" for
// cos(90 deg) as a fault, and tan(90 deg) has no value at all.
double Trigonometric(Fn fn, double x, bool& undefined) {
    undefined = false;
    const double quarters = x / (kPi / 2);
    // The bound keeps the cast to long long in range; infinity and NaN fail the comparison too and
    // go to the library functions.
    if (std::fabs(quarters) < 1e9) {
        const double k = std::nearbyint(quarters);
        if (std::fabs(quarters - k) <= 1e-13 * std::max(1.0, std::fabs(k))) {
            // The remainder of a negative number is negative in C++, hence the added 4: for -90
            // deg, k is -1, -1 % 4 is -1 and m becomes 3, whose sine is -1.
            const int m = static_cast<int>(((static_cast<long long>(k) % 4) + 4) % 4);
            static const double kSin[4] = {0.0, 1.0, 0.0, -1.0};
            static const double kCos[4] = {1.0, 0.0, -1.0, 0.0};
            if (fn == Fn::Sin)
                return kSin[m];
            if (fn == Fn::Cos)
                return kCos[m];
            // Only the tangent gets this far. It is zero at even quarter turns and has no value at
            // odd ones.
            undefined = (m % 2) == 1;
            return 0.0;
        }
    }
    return fn == Fn::Sin ? std::sin(x) : fn == Fn::Cos ? std::cos(x) : std::tan(x);
}

// Values that arrive through unit conversions miss whole and half numbers by an ulp or two
// (12.5 mm is 1.25 cm, and back is 12.499999999999998 on some paths); rounding them as they
// stand would turn 13 into 12.
double SnapToHalves(double v) {
    // Halves matter because std::round turns there: 2.4999999999999996 becomes 2.5 and then rounds
    // to 3. The tolerance is relative above 1 and absolute below.
    const double h = std::nearbyint(v * 2.0) / 2.0;
    return std::fabs(v - h) <= 1e-9 * std::max(1.0, std::fabs(v)) ? h : v;
}

// Serves a single Run, since depth and errors are not reset. The text is a view and the requested
// unit a reference, so both must outlive the reader; the syntax is copied.
class Reader {
public:
    Reader(std::u16string_view text, const Unit& requested, const ExpressionSyntax& syntax,
           bool referencesAsOperands = false)
        : m_text(text), m_requested(requested), m_syntax(syntax), m_references(referencesAsOperands) {}

    // The order of the tests ranks the codes: a stop comes before a fault of meaning, then a unit
    // mismatch, then a result that is not finite. The out value is written only on success.
    int Run(double& value) {
        m_tok = LexAt(0);
        Quantity q;
        if (!Expression(q))
            return m_stop;
        // Expression returns at the first token it cannot use, so the second number of "1 2" is
        // caught here.
        if (m_tok.kind != Tok::End) {
            Stop(Codes::kSyntaxError, Unexpected());
            return m_stop;
        }
        if (m_error != 0)
            return m_error;
        // A formula made of bare numbers takes the requested unit as a whole: "2+3" gives 5 times
        // that unit's factor.
        if (q.bare)
            q = InRequestedUnit(q);
        if (q.dimension != m_requested.dimension)
            return Codes::kUnitMismatch;
        // Scaling by the requested factor comes after the last Check, so an overflow there would
        // otherwise slip through.
        if (!std::isfinite(q.value))
            return Codes::kMathError;
        // "-0" in a cell ("-(1 mm - 1 mm)") reads as a fault; zero has no sign here.
        value = q.value + 0.0;
        return 0;
    }

private:
    // ---- lexer ----

    bool IsPoint(char16_t c) const { return c == u'.' || c == m_syntax.decimalSeparator; }

    // Changes no state, so callers can look further ahead by passing the end of another token. At
    // the end of the text it yields an empty End token every time, which makes a further Advance
    // harmless.
    Token LexAt(size_t pos) const {
        const size_t n = m_text.size();
        while (pos < n && IsWhiteSpace(m_text[pos]))
            ++pos;
        Token t;
        t.begin = pos;
        t.end = pos;
        if (pos == n)
            return t;
        const char16_t c = m_text[pos];
        // A point starts a number only before a digit. With a comma as the decimal separator,
        // "max(1,5)" therefore has the single argument 1.5, and ";" has to separate two.
        if (IsDigit(c) || (IsPoint(c) && pos + 1 < n && IsDigit(m_text[pos + 1]))) {
            size_t p = pos;
            bool integer = true;
            while (p < n && IsDigit(m_text[p]))
                ++p;
            if (p < n && IsPoint(m_text[p])) {
                integer = false;
                ++p;
                while (p < n && IsDigit(m_text[p]))
                    ++p;
            }
            // The exponent belongs to the number only when a digit follows the letter and its
            // optional sign: "2e3" is 2000, while "2em" ends after the 2 and leaves "em" for the
            // next token.
            if (p < n && (m_text[p] == u'e' || m_text[p] == u'E')) {
                size_t q = p + 1;
                if (q < n && (m_text[q] == u'+' || m_text[q] == u'-'))
                    ++q;
                if (q < n && IsDigit(m_text[q])) {
                    integer = false;
                    p = q;
                    while (p < n && IsDigit(m_text[p]))
                        ++p;
                }
            }
            t.kind = Tok::Number;
            t.end = p;
            t.integer = integer;
            return t;
        }
        if (m_references && c == u'{') {
            // A reference stands for a value that is not at hand yet: an operand like a number.
            const size_t close = m_text.find(u'}', pos + 1);
            // An unclosed brace takes the rest of the text as one Invalid token, which the
            // messages recognise by its first character.
            t.kind = close == std::u16string_view::npos ? Tok::Invalid : Tok::Number;
            t.end = close == std::u16string_view::npos ? n : close + 1;
            t.reference = true;
            return t;
        }
        if (c == kDegreeSign) {
            t.kind = Tok::Name;
            t.end = pos + 1;
            return t;
        }
        if (IsNameStart(c)) {
            size_t p = pos + 1;
            while (p < n && IsNamePart(m_text[p]))
                ++p;
            t.kind = Tok::Name;
            t.end = p;
            return t;
        }
        t.end = pos + 1;
        switch (c) {
        case u'+':
            t.kind = Tok::Plus;
            break;
        case u'-':
            t.kind = Tok::Minus;
            break;
        case u'*':
            t.kind = Tok::Star;
            break;
        case u'/':
            t.kind = Tok::Slash;
            break;
        case u'^':
            t.kind = Tok::Caret;
            break;
        case u'(':
            t.kind = Tok::LParen;
            break;
        case u')':
            t.kind = Tok::RParen;
            break;
        default:
            // ";" separates arguments under any syntax. The configured separator is looked at
            // last, so it cannot take over an operator or a parenthesis.
            t.kind = (c == u';' || c == m_syntax.argumentSeparator) ? Tok::Separator : Tok::Invalid;
            break;
        }
        return t;
    }

    void Advance() { m_tok = LexAt(m_tok.end); }

    std::u16string_view Text(const Token& t) const { return m_text.substr(t.begin, t.end - t.begin); }

    double NumberValue(const Token& t) {
        // Any finite number would do to keep the parse going, as a syntax check throws the result
        // away.
        if (t.reference)
            return 1.0;
        std::string ascii;
        ascii.reserve(t.end - t.begin);
        // The token holds only digits, a point, a sign and an exponent letter, so narrowing to
        // char loses nothing.
        for (size_t i = t.begin; i < t.end; ++i)
            ascii += IsPoint(m_text[i]) ? '.' : static_cast<char>(m_text[i]);
        const double v = ParseLeadingDouble(std::string_view(ascii));
        if (!std::isfinite(v))
            Fail(Codes::kMathError);
        return v;
    }

    // ---- errors ----

    // A fault of meaning: reading goes on, so that a syntax error further right still wins.
    void Fail(int code) {
        // The first fault is kept, since later ones may merely follow from it.
        if (m_error == 0)
            m_error = code;
    }

    // A syntax error or too deep a nesting: reading stops, at the current token.
    bool Stop(int code, std::string what = std::string()) {
        // The position is that of the current token, so a caller must stop before advancing. The
        // constant false lets callers write "return Stop(...)".
        m_stop = code;
        m_stopAt = m_tok.begin;
        m_what = std::move(what);
        return false;
    }

    std::string TokenText(const Token& t) const {
        std::string text;
        for (size_t i = t.begin; i < t.end && text.size() < 20; ++i)
            text += m_text[i] < 0x80 ? static_cast<char>(m_text[i]) : '?';
        return text;
    }

    // What stands where an operand should.
    std::string MissingOperand() const {
        if (m_tok.kind == Tok::End)
            return "an operand is missing at the end";
        if (m_tok.kind == Tok::Invalid)
            return Unexpected();
        return "an operand is missing before '" + TokenText(m_tok) + "'";
    }

    // The current token, as a message names it.
    std::string Found() const {
        // Reading the text at the token's begin is in range, because an Invalid token covers at
        // least one character.
        if (m_tok.kind == Tok::Invalid && m_text[m_tok.begin] == u'{')
            return "an unclosed '{'";
        return "'" + TokenText(m_tok) + "'";
    }

    std::string Unexpected() const {
        if (m_tok.kind == Tok::RParen)
            return "')' has no '(' to close";
        if (m_tok.kind == Tok::Invalid && m_text[m_tok.begin] == u'{')
            return "'{' is not closed";
        return "unexpected " + Found();
    }

public:
    size_t StopPosition() const { return m_stopAt; }
    const std::string& StopReason() const { return m_what; }

private:
    // Bounds the recursion through parentheses, function arguments and chains of "^". Callers
    // lower the depth only on success; after a failure the whole parse is given up and the count
    // no longer matters.
    bool Enter() {
        if (++m_depth > Codes::kMaxNestingDepth)
            return Stop(Codes::kTooDeep);
        return true;
    }

    void Check(const Quantity& q) {
        if (!std::isfinite(q.value))
            Fail(Codes::kMathError);
    }

    // ---- grammar ----

    bool Expression(Quantity& q) {
        // Terms are folded from the left: "10 - 4 - 3" becomes 6 and then 3.
        if (!Enter() || !Term(q))
            return false;
        while (m_tok.kind == Tok::Plus || m_tok.kind == Tok::Minus) {
            const bool subtract = m_tok.kind == Tok::Minus;
            Advance();
            Quantity r;
            if (!Term(r))
                return false;
            Add(q, r, subtract);
        }
        --m_depth;
        return true;
    }

    bool Term(Quantity& q) {
        // Both operands go through Signed, so a sign may follow an operator, as in "2*-3".
        if (!Signed(q))
            return false;
        while (m_tok.kind == Tok::Star || m_tok.kind == Tok::Slash) {
            const bool divide = m_tok.kind == Tok::Slash;
            Advance();
            Quantity r;
            if (!Signed(r))
                return false;
            Multiply(q, r, divide);
        }
        return true;
    }

    // Signs are gathered in a loop: a long run of them costs no stack.
    bool Signed(Quantity& q) {
        bool negate = false;
        while (m_tok.kind == Tok::Plus || m_tok.kind == Tok::Minus) {
            // Each minus flips the result and a plus leaves it: "--+-2" has three minuses and
            // gives -2.
            negate = negate != (m_tok.kind == Tok::Minus);
            Advance();
        }
        // The sign is applied after the power has been read, so "-2^2" is -4.
        if (!Power(q))
            return false;
        if (negate)
            q.value = -q.value;
        return true;
    }

    // The exponent is read by Signed, which comes back here, so "^" groups from the right: "2^3^2"
    // is 2^9 = 512, and "2^-1" is 0.5.
    bool Power(Quantity& q) {
        bool hasUnit = false;
        if (!Postfix(q, hasUnit))
            return false;
        if (m_tok.kind != Tok::Caret)
            return true;
        // UnitSuffix has already taken a "^" that stands right after a unit name, so one found
        // here follows a finished unit, as in "1 kg/m^3^2". "(2 mm)^2" passes, because its unit
        // lies inside the parentheses.
        if (hasUnit)
            Fail(Codes::kAmbiguousPower);
        Advance();
        if (!Enter())
            return false;
        Quantity exponent;
        if (!Signed(exponent))
            return false;
        --m_depth;
        Raise(q, exponent);
        return true;
    }

    bool Postfix(Quantity& q, bool& hasUnit) {
        bool unitMayFollow = false;
        if (!Primary(q, unitMayFollow))
            return false;
        // A name before "(" is a function, not a unit. Multiplication is never implied, so "2
        // sin(1)" ends as a syntax error at "sin".
        if (!unitMayFollow || m_tok.kind != Tok::Name || LexAt(m_tok.end).kind == Tok::LParen)
            return true;
        hasUnit = true;
        Unit unit;
        if (!UnitSuffix(unit))
            return false;
        // Only a bare value can take a unit: "(2+3) mm" is a length, "(2 mm) mm" a fault. The
        // suffix has been read by now, so parsing continues behind it.
        if (!q.bare) {
            Fail(Codes::kDimensionMismatch);
            return true;
        }
        q.value *= unit.factor;
        q.dimension = unit.dimension;
        q.bare = false;
        Check(q);
        return true;
    }

    // A unit may follow a number, a closing parenthesis or a call, but not a constant: "pi mm" is
    // a syntax error, while "(pi) mm" is a length.
    bool Primary(Quantity& q, bool& unitMayFollow) {
        switch (m_tok.kind) {
        case Tok::Number:
            q = Quantity{NumberValue(m_tok), Dimension{}, true};
            Advance();
            unitMayFollow = true;
            return true;
        case Tok::LParen:
            Advance();
            if (!Expression(q))
                return false;
            if (m_tok.kind != Tok::RParen)
                return Stop(Codes::kSyntaxError,
                            m_tok.kind == Tok::End ? "')' is missing at the end" : "')' expected, not " + Found());
            Advance();
            unitMayFollow = true;
            return true;
        case Tok::Name: {
            const std::u16string_view name = Text(m_tok);
            const Token next = LexAt(m_tok.end);
            if (next.kind == Tok::LParen) {
                // Skips the name and the parenthesis in one step. The name is a view of the text,
                // not of the token, so it stays valid.
                m_tok = LexAt(next.end);
                unitMayFollow = true;
                return Call(name, q);
            }
            Advance();
            q = Quantity{};
            // Constants are bare, like written numbers. An unknown name goes on as a bare zero; if
            // that zero later divides something, the unknown name is still the fault reported.
            if (!FindConstant(name, q.value))
                Fail(Codes::kUnknownName);
            return true;
        }
        default:
            return Stop(Codes::kSyntaxError, MissingOperand());
        }
    }

    // The unit after a number or ")": a name, then further names after "*" or "/" as long as
    // they are neither constants nor function calls ("12.5mm*2" multiplies, "10 kg/m^3" is a
    // density).
    bool UnitSuffix(Unit& unit) {
        unit = Unit{};
        int sign = 1;
        bool first = true;
        // Each pass takes one name with its own sign and power: in "kg/m^3", kg enters with 1 and
        // m with -1 * 3 = -3.
        while (true) {
            Unit named;
            const bool known = FindUnitName(Text(m_tok), named);
            if (!known)
                Fail(Codes::kUnknownUnit);
            Advance();
            int power = 1;
            if (m_tok.kind == Tok::Caret) {
                // "2 mm^2" could mean two square millimetres or the square of 2 mm, so it is
                // refused. Behind a "*" or "/" the power clearly belongs to the unit. It is read
                // either way, to find syntax errors further on.
                if (first)
                    Fail(Codes::kAmbiguousPower);
                if (!UnitPower(power))
                    return false;
            }
            if (known && !MultiplyUnit(unit, named, sign * power))
                Fail(Codes::kArgumentDimension);
            first = false;
            if (m_tok.kind != Tok::Star && m_tok.kind != Tok::Slash)
                return true;
            const Token next = LexAt(m_tok.end);
            double ignored = 0.0;
            // Looks past the operator before consuming it. When no further unit follows, "*" or
            // "/" is still the current token and Term treats it as arithmetic.
            if (next.kind != Tok::Name || FindConstant(Text(next), ignored) || LexAt(next.end).kind == Tok::LParen)
                return true;
            sign = m_tok.kind == Tok::Slash ? -1 : 1;
            m_tok = next;
        }
    }

    // "^" and a whole number, with an optional sign, after a unit name.
    bool UnitPower(int& power) {
        Advance();
        int sign = 1;
        if (m_tok.kind == Tok::Plus || m_tok.kind == Tok::Minus) {
            sign = m_tok.kind == Tok::Minus ? -1 : 1;
            Advance();
        }
        if (m_tok.kind != Tok::Number || !m_tok.integer || m_tok.reference)
            return Stop(Codes::kSyntaxError, "a whole number must follow the unit's '^'");
        int value = 0;
        for (size_t i = m_tok.begin; i < m_tok.end; ++i) {
            value = value * 10 + (m_text[i] - u'0');
            // Tested after every digit, so a long run of digits cannot overflow the int. A power
            // beyond the limit goes on as 0 once the fault is noted.
            if (value > kMaxUnitPower) {
                Fail(Codes::kArgumentDimension);
                value = 0;
                break;
            }
        }
        Advance();
        power = sign * value;
        return true;
    }

    // m_tok is the first token after "(".
    bool Call(std::u16string_view name, Quantity& q) {
        const FunctionInfo* info = FindFunction(name);
        if (!info)
            Fail(Codes::kUnknownName);
        const bool folds = info && (info->fn == Fn::Min || info->fn == Fn::Max);
        // Two places are enough: min and max fold into the first as they read, and surplus
        // arguments of other functions are counted but dropped.
        Quantity args[2];
        size_t count = 0;
        if (m_tok.kind != Tok::RParen) {
            while (true) {
                Quantity arg;
                if (!Expression(arg))
                    return false;
                if (folds && count > 0)
                    Extreme(args[0], arg, info->fn == Fn::Max);
                else if (count < 2)
                    args[count] = arg;
                ++count;
                if (m_tok.kind == Tok::Separator) {
                    Advance();
                    continue;
                }
                if (m_tok.kind == Tok::RParen)
                    break;
                return Stop(Codes::kSyntaxError, m_tok.kind == Tok::End ? "')' is missing at the end"
                                                                        : "';' or ')' expected, not " + Found());
            }
        }
        Advance();
        q = Quantity{};
        if (!info)
            return true;
        // Returning here keeps Apply from working on arguments that were not given, as in "sin()",
        // where the count is 0.
        if (count < info->minArgs || (info->maxArgs != kAny && count > info->maxArgs)) {
            Fail(Codes::kArgumentCount);
            return true;
        }
        if (folds)
            q = args[0];
        else
            Apply(info->fn, args, q);
        return true;
    }

    // ---- arithmetic ----

    Quantity InRequestedUnit(const Quantity& q) const {
        return Quantity{q.value * m_requested.factor, m_requested.dimension, false};
    }

    // Brings a bare operand beside a dimensioned one into the requested unit and checks that
    // both then have one dimension.
    bool Align(Quantity& a, Quantity& b) {
        // A bare operand takes the requested unit, not its neighbour's: with cm requested, "10 mm
        // + 5" is 10 mm + 5 cm = 60 mm. Two bare operands stay bare.
        if (a.bare && !b.bare)
            a = InRequestedUnit(a);
        else if (b.bare && !a.bare)
            b = InRequestedUnit(b);
        if (a.dimension != b.dimension) {
            Fail(Codes::kDimensionMismatch);
            return false;
        }
        return true;
    }

    void Add(Quantity& a, Quantity b, bool subtract) {
        if (!Align(a, b))
            return;
        a.value = subtract ? a.value - b.value : a.value + b.value;
        Check(a);
    }

    // The running extreme may change from bare to base units on the way: with mm requested,
    // "max(5; 20 mm)" first turns 5 into 5 mm and then compares. If all arguments are bare, so is
    // the result.
    void Extreme(Quantity& a, Quantity b, bool max) {
        if (!Align(a, b))
            return;
        if (max ? b.value > a.value : b.value < a.value)
            a.value = b.value;
    }

    // The sign is 1 for a product and -1 for a quotient. Past the limit the whole dimension is
    // cleared, so no half-combined one remains.
    bool CombineDimensions(Dimension& d, const Dimension& other, int sign) {
        for (int i = 0; i < Dimension::Count; ++i) {
            const int p = d.powers[i] + sign * other.powers[i];
            if (p > kMaxUnitPower || p < -kMaxUnitPower) {
                Fail(Codes::kArgumentDimension);
                d = Dimension{};
                return false;
            }
            d.powers[i] = p;
        }
        return true;
    }

    void Multiply(Quantity& a, const Quantity& b, bool divide) {
        if (divide && b.value == 0.0) {
            Fail(Codes::kMathError);
            return;
        }
        // A bare factor keeps its freedom to take the requested unit when the other factor has
        // no dimension: in "mm", "1.1 / cos(30 deg)" is a length, as "1.1" alone is. A bare
        // divisor stays a plain factor ("cos(30 deg) / 2" has no dimension).
        const bool bare = (a.bare && (b.bare || b.dimension.IsNone())) || (!divide && b.bare && a.dimension.IsNone());
        // The bare flag has to be settled before this point, because it depends on the dimension
        // of a, which CombineDimensions overwrites.
        a.value = divide ? a.value / b.value : a.value * b.value;
        CombineDimensions(a.dimension, b.dimension, divide ? -1 : 1);
        a.bare = bare;
        Check(a);
    }

    void Raise(Quantity& base, const Quantity& exponent) {
        if (!exponent.dimension.IsNone()) {
            Fail(Codes::kArgumentDimension);
            return;
        }
        const double y = exponent.value;
        for (int i = 0; i < Dimension::Count; ++i) {
            const double p = base.dimension.powers[i] * y;
            const double whole = std::nearbyint(p);
            // Every resulting power must be whole: an area (2) raised to 0.5 is a length (1), but
            // a length raised to 0.5 is a fault. The tolerance admits exponents such as 1/3 that a
            // double cannot hold exactly, and the finite test protects the cast to int.
            if (!std::isfinite(p) || std::fabs(p) > kMaxUnitPower || std::fabs(p - whole) > 1e-9) {
                Fail(Codes::kArgumentDimension);
                return;
            }
            base.dimension.powers[i] = static_cast<int>(whole);
        }
        base.value = std::pow(base.value, y);
        base.bare = base.bare && exponent.bare;
        // std::pow gives NaN for a negative base with a fractional exponent, as in "(-8)^(1/3)";
        // this turns it into a math error.
        Check(base);
    }

    // A plain number result of a function of x: bare when x was.
    static Quantity Plain(double value, const Quantity& x) { return Quantity{value, Dimension{}, x.bare}; }

    static Quantity Angle(double radians) { return Quantity{radians, Dimension::Of(Dimension::Angle), false}; }

    bool RequireNone(const Quantity& x) {
        if (x.dimension.IsNone())
            return true;
        Fail(Codes::kArgumentDimension);
        return false;
    }

    // Arrives with q as a bare zero, which the argument checks leave in place when they return
    // early.
    void Apply(Fn fn, Quantity* args, Quantity& q) {
        Quantity& x = args[0];
        switch (fn) {
        case Fn::Sin:
        case Fn::Cos:
        case Fn::Tan: {
            // A plain number is read as radians, even when degrees are requested: bare arguments
            // are not brought into the requested unit here.
            if (!x.dimension.IsNone() && x.dimension != Dimension::Of(Dimension::Angle)) {
                Fail(Codes::kArgumentDimension);
                return;
            }
            bool undefined = false;
            q = Plain(Trigonometric(fn, x.value, undefined), x);
            if (undefined)
                Fail(Codes::kMathError);
            break;
        }
        case Fn::Asin:
        case Fn::Acos: {
            if (!RequireNone(x))
                return;
            // The slack admits a value such as 1.0000000000000002 left by rounding, and the clamp
            // below brings it back into the domain of asin and acos. Written as a negation, the
            // test also refuses NaN.
            if (!(std::fabs(x.value) <= 1.0 + 1e-12)) {
                Fail(Codes::kMathError);
                return;
            }
            const double v = std::clamp(x.value, -1.0, 1.0);
            q = Angle(fn == Fn::Asin ? std::asin(v) : std::acos(v));
            break;
        }
        case Fn::Atan:
            if (RequireNone(x))
                q = Angle(std::atan(x.value));
            break;
        case Fn::Atan2: {
            Quantity& other = args[1];
            // Two lengths are as good as two plain numbers, since only their ratio counts:
            // "atan2(10 mm; 10 mm)" is 45 deg.
            if (!Align(x, other))
                return;
            // std::atan2 would return an angle even for this point, which has no direction.
            if (x.value == 0.0 && other.value == 0.0) {
                Fail(Codes::kMathError);
                return;
            }
            q = Angle(std::atan2(x.value, other.value));
            break;
        }
        case Fn::Sqrt: {
            Dimension half;
            for (int i = 0; i < Dimension::Count; ++i) {
                // Compared with 0 rather than 1, because an odd negative power leaves a remainder
                // of -1.
                if (x.dimension.powers[i] % 2 != 0) {
                    Fail(Codes::kArgumentDimension);
                    return;
                }
                half.powers[i] = x.dimension.powers[i] / 2;
            }
            if (x.value < 0.0) {
                Fail(Codes::kMathError);
                return;
            }
            q = Quantity{std::sqrt(x.value), half, x.bare};
            break;
        }
        case Fn::Abs:
            q = Quantity{std::fabs(x.value), x.dimension, x.bare};
            break;
        case Fn::Sign:
            // The dimension is dropped: the sign of a length is a plain number.
            q = Plain(x.value > 0.0 ? 1.0 : x.value < 0.0 ? -1.0 : 0.0, x);
            break;
        case Fn::Floor:
        case Fn::Ceil:
        case Fn::Round: {
            double scale = 1.0;
            if (!x.bare && !x.dimension.IsNone()) {
                // Rounding takes place in the requested unit, so a value of another dimension has
                // nothing to be rounded in. If the factor is 0.1, 12.6 units are held as 1.26;
                // dividing gives 12.6, rounding 13, and scaling back 1.3.
                if (x.dimension != m_requested.dimension) {
                    Fail(Codes::kArgumentDimension);
                    return;
                }
                scale = m_requested.factor;
            }
            const double v = SnapToHalves(x.value / scale);
            // std::round takes halves away from zero, so -2.5 becomes -3.
            const double r = fn == Fn::Floor ? std::floor(v) : fn == Fn::Ceil ? std::ceil(v) : std::round(v);
            q = Quantity{r * scale, x.dimension, x.bare};
            break;
        }
        case Fn::Pow:
            q = x;
            // Shares the rules of "^" except the one about ambiguity: in "pow(2 mm; 2)" the base
            // ends at the separator.
            Raise(q, args[1]);
            break;
        case Fn::Exp:
            if (RequireNone(x))
                q = Plain(std::exp(x.value), x);
            break;
        case Fn::Ln:
        case Fn::Log:
            if (!RequireNone(x))
                return;
            if (!(x.value > 0.0)) {
                Fail(Codes::kMathError);
                return;
            }
            // "log" is the decimal logarithm and "ln" the natural one.
            q = Plain(fn == Fn::Ln ? std::log(x.value) : std::log10(x.value), x);
            break;
        case Fn::Min:
        case Fn::Max:
            break; // folded while reading the arguments
        }
        // Catches results that overflow although their argument was valid, such as "exp(1000)".
        Check(q);
    }

    std::u16string_view m_text;
    const Unit& m_requested;
    ExpressionSyntax m_syntax;
    // The first token not yet consumed; each grammar method starts on it and leaves it just behind
    // what it has read.
    Token m_tok;
    bool m_references = false;
    int m_depth = 0;
    int m_error = 0;
    int m_stop = 0;
    size_t m_stopAt = 0;
    std::string m_what;
};

} // namespace

int EvaluateUnitExpression(std::u16string_view expression, const Unit& requested, const ExpressionSyntax& syntax,
                           double& value) {
    return Reader(expression, requested, syntax).Run(value);
}

bool FindExpressionSyntaxError(std::u16string_view expression, const ExpressionSyntax& syntax, size_t& position,
                               std::string& what) {
    double ignored = 0.0;
    // Needs a name of its own, because the reader keeps a reference to it.
    const Unit unitless{};
    Reader reader(expression, unitless, syntax, true);
    const int code = reader.Run(ignored);
    // References count as 1.0, so faults of meaning say nothing about the real formula:
    // "1/({a}-1)" divides by zero here and still passes. Position and reason are written only when
    // true is returned.
    if (code != Codes::kSyntaxError && code != Codes::kTooDeep)
        return false;
    position = reader.StopPosition();
    what = code == Codes::kTooDeep ? "nested too deeply" : reader.StopReason();
    return true;
}

} // namespace partfam
