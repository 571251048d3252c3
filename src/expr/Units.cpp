/*
 * Maps unit texts to a factor and a set of dimension powers, with cm, rad, kg and s as base units.
 * FindUnitName looks up a single name through an index over a static table, and UnitTextReader
 * walks a compound text such as "kg/m^3", calling it for each name. MultiplyUnit joins the factors
 * in both paths and guards the limits. BaseUnitName goes the other way, from dimension powers to a
 * text that ParseUnitText can read.
 */
#include "expr/detail/Units.h"

#include <cmath>
#include <unordered_map>

#include "text/Text.h"

namespace partfam {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr char16_t kSuperscriptTwo = u'\u00b2';
constexpr char16_t kSuperscriptThree = u'\u00b3';

struct NamedUnit {
    const char16_t* name;
    Unit unit;
};

Unit Of(double factor, Dimension::Base base) {
    return Unit{factor, Dimension::Of(base)};
}

// Conversion factors are the defined ones (1 in = 2.54 cm, 1 lbmass = 0.45359237 kg), so no
// conversion drifts from what a drawing or a standard states.
const NamedUnit kUnits[] = {
    {u"cm", Of(1.0, Dimension::Length)},
    {u"mm", Of(0.1, Dimension::Length)},
    {u"um", Of(1e-4, Dimension::Length)},
    {u"\u00b5m", Of(1e-4, Dimension::Length)}, // micro sign
    {u"\u03bcm", Of(1e-4, Dimension::Length)}, // Greek mu
    {u"nm", Of(1e-7, Dimension::Length)},
    {u"dm", Of(10.0, Dimension::Length)},
    {u"m", Of(100.0, Dimension::Length)},
    {u"km", Of(1e5, Dimension::Length)},
    {u"in", Of(2.54, Dimension::Length)},
    {u"inch", Of(2.54, Dimension::Length)},
    {u"ft", Of(30.48, Dimension::Length)},
    {u"yd", Of(91.44, Dimension::Length)},
    {u"mil", Of(0.00254, Dimension::Length)},
    {u"rad", Of(1.0, Dimension::Angle)},
    {u"deg", Of(kPi / 180.0, Dimension::Angle)},
    {u"\u00b0", Of(kPi / 180.0, Dimension::Angle)},
    {u"grad", Of(kPi / 200.0, Dimension::Angle)},
    {u"kg", Of(1.0, Dimension::Mass)},
    {u"g", Of(1e-3, Dimension::Mass)},
    {u"mg", Of(1e-6, Dimension::Mass)},
    {u"lbmass", Of(0.45359237, Dimension::Mass)},
    {u"lbm", Of(0.45359237, Dimension::Mass)},
    {u"s", Of(1.0, Dimension::Time)},
    {u"ms", Of(1e-3, Dimension::Time)},
    {u"min", Of(60.0, Dimension::Time)},
    {u"hr", Of(3600.0, Dimension::Time)},
    {u"h", Of(3600.0, Dimension::Time)},
    {u"ul", Unit{}},
};

// Built on first use from views of the names and pointers into kUnits. The map is never deleted,
// so it is not torn down at program exit. The search is exact: "MM" does not find "mm".
const std::unordered_map<std::u16string_view, const Unit*>& UnitIndex() {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::u16string_view, const Unit*>;
        for (const NamedUnit& u : kUnits)
            map->emplace(u.name, &u.unit);
        return map;
    }();
    return *index;
}

// Indexed like Dimension::powers, so the order must follow the base dimensions. Each name has the
// factor 1 in kUnits.
const char16_t* const kBaseNames[Dimension::Count] = {u"cm", u"rad", u"kg", u"s"};

void AppendPower(std::u16string& out, const char16_t* name, int power) {
    out += name;
    if (power != 1) {
        out += u'^';
        for (char c : std::to_string(power))
            out += static_cast<char16_t>(c);
    }
}

// Reader of unit texts: position-based, so that a failure anywhere simply answers false.
class UnitTextReader {
public:
    explicit UnitTextReader(std::u16string_view text) : m_text(text) {}

    bool Read(Unit& unit) {
        unit = Unit{};
        SkipBlanks();
        // A blank text is the unit without dimension, the same as "ul".
        if (m_pos == m_text.size())
            return true;
        bool first = true;
        int sign = 1;
        // Each round reads one factor, then the operator that sets the sign for the next, so
        // "kg/m/s" divides by both m and s. After a trailing operator the next round finds no name
        // and fails.
        while (true) {
            SkipBlanks();
            if (first && m_pos < m_text.size() && m_text[m_pos] == u'1') {
                // "1/s": a leading one only makes sense before a quotient.
                ++m_pos;
                SkipBlanks();
                // The "/" is only looked at here; the end of the round consumes it and sets the
                // sign.
                if (m_pos == m_text.size() || m_text[m_pos] != u'/')
                    return false;
            } else {
                Unit named;
                int power = 1;
                if (!ReadFactor(named, power) || !MultiplyUnit(unit, named, sign * power))
                    return false;
            }
            first = false;
            SkipBlanks();
            if (m_pos == m_text.size())
                return true;
            if (m_text[m_pos] == u'*')
                sign = 1;
            else if (m_text[m_pos] == u'/')
                sign = -1;
            else
                return false;
            ++m_pos;
        }
    }

private:
    void SkipBlanks() {
        while (m_pos < m_text.size() && IsWhiteSpace(m_text[m_pos]))
            ++m_pos;
    }

    // Leaves m_pos behind the name and its power. Unlike in an expression, "mm^2" is accepted,
    // since no number stands before the unit.
    bool ReadFactor(Unit& named, int& power) {
        const size_t begin = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == kDegreeSign) {
            ++m_pos;
        } else {
            if (m_pos == m_text.size() || !IsNameStart(m_text[m_pos]))
                return false;
            while (m_pos < m_text.size() && IsNamePart(m_text[m_pos]))
                ++m_pos;
        }
        if (!FindUnitName(m_text.substr(begin, m_pos - begin), named))
            return false;
        SkipBlanks();
        power = 1;
        if (m_pos == m_text.size() || m_text[m_pos] != u'^')
            return true;
        ++m_pos;
        SkipBlanks();
        int sign = 1;
        if (m_pos < m_text.size() && (m_text[m_pos] == u'-' || m_text[m_pos] == u'+')) {
            sign = m_text[m_pos] == u'-' ? -1 : 1;
            ++m_pos;
        }
        int value = 0;
        size_t digits = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9') {
            value = value * 10 + (m_text[m_pos] - u'0');
            // Tested at each digit, so a long number cannot overflow.
            if (value > kMaxUnitPower)
                return false;
            ++m_pos;
            ++digits;
        }
        power = sign * value;
        return digits > 0;
    }

    std::u16string_view m_text;
    size_t m_pos = 0;
};

} // namespace

// The micro sign and the Greek mu look alike but are different characters; both begin a name in
// kUnits.
bool IsNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'\u00b5' || c == u'\u03bc';
}

// Digits count as part of a name, so "mm2" is one unknown name and not mm followed by 2.
bool IsNamePart(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == kSuperscriptTwo || c == kSuperscriptThree;
}

bool FindUnitName(std::u16string_view name, Unit& unit) {
    int power = 1;
    // With a superscript two, mm is looked up alone and then squared: 0.1 * 0.1 = 0.01 cm^2. Only
    // one superscript is taken off, so a second one makes the name unknown.
    if (!name.empty() && (name.back() == kSuperscriptTwo || name.back() == kSuperscriptThree)) {
        power = name.back() == kSuperscriptTwo ? 2 : 3;
        name.remove_suffix(1);
    }
    const auto& index = UnitIndex();
    const auto it = index.find(name);
    if (it == index.end())
        return false;
    Unit result;
    if (!MultiplyUnit(result, *it->second, power))
        return false;
    unit = result;
    return true;
}

bool ParseUnitText(std::u16string_view text, Unit& unit) {
    // Parsed into a local, so the caller's unit survives a bad text.
    Unit parsed;
    if (!UnitTextReader(text).Read(parsed))
        return false;
    unit = parsed;
    return true;
}

// Multiplies unit by factor raised to power. A power out of range leaves unit unchanged, but the
// final test comes after the writes, so on false a caller must discard the unit or record a fault.
bool MultiplyUnit(Unit& unit, const Unit& factor, int power) {
    Dimension dimension = unit.dimension;
    for (int i = 0; i < Dimension::Count; ++i) {
        const long p = static_cast<long>(dimension.powers[i]) + static_cast<long>(factor.dimension.powers[i]) * power;
        if (p > kMaxUnitPower || p < -kMaxUnitPower)
            return false;
        dimension.powers[i] = static_cast<int>(p);
    }
    // Repeated multiplication rather than pow(): for the small powers of real units it rounds
    // no worse and keeps mm^2 the square of mm exactly as written.
    double scale = 1.0;
    for (int i = 0; i < (power < 0 ? -power : power); ++i)
        scale *= factor.factor;
    unit.factor = power < 0 ? unit.factor / scale : unit.factor * scale;
    unit.dimension = dimension;
    // Scaling can overflow to infinity or sink to 0, and a factor of 0 would turn every value into
    // 0.
    return std::isfinite(unit.factor) && unit.factor > 0.0;
}

std::u16string BaseUnitName(const Dimension& dimension) {
    std::u16string numerator, denominator;
    for (int i = 0; i < Dimension::Count; ++i) {
        const int p = dimension.powers[i];
        if (p > 0) {
            if (!numerator.empty())
                numerator += u'*';
            AppendPower(numerator, kBaseNames[i], p);
        } else if (p < 0) {
            // Each divisor gets its own "/", because a "/" reaches just one factor when read back.
            // Length 1, mass 1 and time -2 give "cm*kg/s^2".
            denominator += u'/';
            AppendPower(denominator, kBaseNames[i], -p);
        }
    }
    if (numerator.empty() && denominator.empty())
        return u"ul";
    std::u16string name;
    // With divisors alone a leading 1 is written, as in "1/s", a form that Read accepts.
    if (numerator.empty())
        name.push_back(u'1');
    else
        name = std::move(numerator);
    name += denominator;
    return name;
}

} // namespace partfam
