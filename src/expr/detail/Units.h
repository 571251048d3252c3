// The units of the built-in evaluator and the dimensions it checks. Every quantity is held in
// the base units cm, rad, kg and s (and their products); "ul" is the unit of plain numbers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace partfam {

// Powers of the four base dimensions.
struct Dimension {
    enum Base { Length, Angle, Mass, Time, Count };
    std::array<int, Count> powers{};

    bool IsNone() const { return powers == std::array<int, Count>{}; }
    bool operator==(const Dimension& other) const { return powers == other.powers; }
    bool operator!=(const Dimension& other) const { return powers != other.powers; }

    static Dimension Of(Base base, int power = 1) {
        Dimension d;
        d.powers[base] = power;
        return d;
    }
};

// A unit: its size in the base unit of its dimension.
struct Unit {
    double factor = 1.0;
    Dimension dimension;
};

// The highest power of a base dimension a unit or a result may carry. Nothing physical needs
// more, and the bound keeps the power arithmetic far from overflow whatever the input.
constexpr int kMaxUnitPower = 64;

// Characters of unit, function and constant names: ASCII letters, "_" and the micro signs start
// a name; digits and the superscripts two and three may follow; the degree sign is a name of
// its own.
bool IsNameStart(char16_t c);
bool IsNamePart(char16_t c);
constexpr char16_t kDegreeSign = u'\u00b0';

// A single unit name ("mm", "deg", "lbmass", also "mm\u00b2" for mm^2); false when unknown.
// Names are case-sensitive.
bool FindUnitName(std::u16string_view name, Unit& unit);

// A unit text as the evaluator's unit argument takes it: unit names joined by "*" and "/", each
// with an optional integer power ("kg/m^3", "mm^2", "mm*mm", "s^-1", "1/s"); blanks are allowed around
// the parts. An empty or blank text is "ul". False when the text is not a unit this table knows.
bool ParseUnitText(std::u16string_view text, Unit& unit);

// Multiplies unit by factor^power; false when a power would pass kMaxUnitPower.
bool MultiplyUnit(Unit& unit, const Unit& factor, int power);

// The name of the base unit of a dimension, written so that ParseUnitText reads it back:
// "cm", "cm^2", "kg/cm^3", "cm*kg/s^2", "1/s", and "ul" when there is no dimension.
std::u16string BaseUnitName(const Dimension& dimension);

} // namespace partfam
