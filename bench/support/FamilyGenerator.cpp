/*
 * Builds a synthetic family of hexagon head screws as XML text, one family document plus one
 * strings document per language. GenerateFamily settles the columns, members, row IDs and header
 * first, and the writers then only append to a string, so the order of the calls is the order of
 * the document. Both kinds of document take their IDs from the same column list and row IDs, which
 * is what ties a translated text to its cell. Random-looking values are hashes of the seed and a
 * position, so the same shape gives the same text on every run.
 */
#include "support/FamilyGenerator.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "text/Numbers.h"
#include "text/Utf.h"

namespace partfam::bench {

namespace {

// --- Deterministic randomness ------------------------------------------------------------------
// Every random choice is a hash of (seed, stream, a, b) instead of a draw from one sequence, so a
// value depends only on what it belongs to: adding a column does not reshuffle the other cells.

std::uint64_t Mix(std::uint64_t x) {
    // The added constant keeps an input of 0 from coming out as 0, which the shifts and
    // multiplications alone would leave unchanged. Unsigned arithmetic wraps on overflow, so the
    // result is well defined.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// These numbers go into the hash. Renumbering an entry or inserting one before others changes the
// generated IDs and cells, so new streams belong at the end.
enum Stream : std::uint64_t {
    StreamRowId = 1,
    StreamRevision,
    StreamCell,
    StreamName,
};

// Each argument enters after another round of mixing, so swapping a and b gives a different hash,
// where simply adding them up would not.
std::uint64_t Hash(unsigned seed, Stream stream, std::uint64_t a, std::uint64_t b = 0) {
    return Mix(Mix(Mix(Mix(seed) ^ stream) + a) + b);
}

// Uniform in [0, 1).
double Unit(std::uint64_t h) {
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The largest
    // result is (2^53 - 1) / 2^53, so 1 is never reached.
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// Writes the lowest hex digits of the value, highest first, and drops the bits above them: 0x12345
// with 4 digits gives "2345". Guid relies on this to cut its groups out with a shift alone,
// without masking.
void AppendHex(std::string& out, std::uint64_t value, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(value >> (4 * i)) & 0xF];
}

// GUID text as the library writes it (36 lower-case hex digits, 8-4-4-4-12), shaped like a
// random (version 4) GUID so it looks like one made by the system's random source.
std::string Guid(unsigned seed, Stream stream, std::uint64_t a, std::uint64_t b = 0) {
    // A GUID needs 128 bits, so two hashes are taken. The indexes b * 2 and b * 2 + 1 keep the
    // halves of one b apart from those of another.
    std::uint64_t hi = Hash(seed, stream, a, b * 2);
    std::uint64_t lo = Hash(seed, stream, a, b * 2 + 1);
    // Sets bits 12 to 15 to 4, the version, which becomes the first digit of the third group.
    hi = (hi & ~0xF000ULL) | 0x4000ULL;
    // Sets the two highest bits to binary 10, the variant, so the fourth group starts with 8, 9, a
    // or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    std::string out;
    out.reserve(36);
    AppendHex(out, hi >> 32, 8);
    out += '-';
    AppendHex(out, hi >> 16, 4);
    out += '-';
    AppendHex(out, hi, 4);
    out += '-';
    AppendHex(out, lo >> 48, 4);
    out += '-';
    AppendHex(out, lo, 12);
    return out;
}

// --- Text helpers ------------------------------------------------------------------------------

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    // Works byte by byte, which is sound for UTF-8: the bytes of a multi-byte character are all
    // 0x80 or above and match none of the cases, so umlauts pass through unchanged.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += c;
            break;
        case '\t':
        case '\n':
        case '\r':
            // Attribute normalisation would turn these into blanks on reading.
            if (attribute) {
                out += "&#";
                // The numeric code gives "&#9;", "&#10;" or "&#13;", references that an XML reader
                // turns back into the character itself.
                out += std::to_string(static_cast<int>(c));
                out += ';';
            } else {
                out += c;
            }
            break;
        default:
            out += c;
        }
    }
}

// The line break comes before the element, not after it, so text appended right after a start tag
// stays free of added blanks.
void Indent(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
}

void Attr(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
}

// "<name", attributes follow, then Close / SelfClose.
void Open(std::string& out, int level, const char* name) {
    Indent(out, level);
    out += '<';
    out += name;
}

// Both tags and the text stay on one line, since a break inside the element would become part of
// its value.
void TextElement(std::string& out, int level, const char* name, std::string_view text) {
    Indent(out, level);
    out += '<';
    out += name;
    out += '>';
    AppendEscaped(out, text, false);
    out += "</";
    out += name;
    out += '>';
}

// Puts the end tag on a line of its own, which suits only elements that hold other elements. Those
// holding text, such as Cell, append their end tag directly, or the line break and indent would be
// read as part of the value.
void End(std::string& out, int level, const char* name) {
    Indent(out, level);
    out += "</";
    out += name;
    out += '>';
}

// Numbers are stored with "." whatever the locale, in the shortest form that round-trips the
// rounded value.
std::string Number(double value) {
    return FormatGeneralUtf8(value, 10);
}

// With a step of 0.01, 12.347 becomes 1234.7 steps, rounds to 1235 and gives 12.35. Halves round
// away from zero, and the step must not be 0.
double Round(double value, double step) {
    return std::round(value / step) * step;
}

// The texts a language gets: German for "de*", English for "en*" and for anything else marked with
// the language, so every document still differs from the others.
struct Texts {
    std::string en;
    std::string de;
};

// Only the text is folded to lower case, so the prefix must be passed in lower case. "DE-AT"
// matches "de"; folding covers ASCII letters only.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The test is on the prefix, so regional codes share their language's text. "de-CH" gives the
// German text, an empty language the English one, and "fr" gives "Hexagon head screw [fr]".
std::string InLanguage(const Texts& texts, const std::string& language) {
    if (StartsWithNoCase(language, "de"))
        return texts.de;
    if (language.empty() || StartsWithNoCase(language, "en"))
        return texts.en;
    return texts.en + " [" + language + "]";
}

// --- The family's content ----------------------------------------------------------------------

// Well-known category parameters.
constexpr const char* kDisplayNameParam = "05415f3d-3907-474b-a020-eb9d644f4cf3";
constexpr const char* kDescriptionParam = "13903e3d-64b1-4950-80da-f627842ea37f";
constexpr const char* kStandardParam = "0c0a119c-1e12-4c84-803f-101930972f5e";
constexpr const char* kStandardsOrgParam = "8f5914e1-4693-403f-8ab5-d37768198c9d";
constexpr const char* kManufacturerParam = "cd6c7a72-a28a-4e50-99a9-2c7f4e13e5ad";
constexpr const char* kFolderNameParam = "3f06958e-8713-4116-9be7-ed6184ecc97b";
constexpr const char* kInternalNameParam = "cf1d0246-76d9-4b4a-8305-fa0409afb5c1";
constexpr const char* kFileNameParam = "8b46a4cc-9585-4fed-90c3-899f57e09a73";
constexpr const char* kMaterialParam = "818a152a-d3c3-49ca-80ee-df7d91421b8e";

constexpr const char* kTemplateName = "Template1";

// ISO metric coarse thread sizes and preferred screw lengths; a member is a size with a length
// between two and ten diameters, which keeps the table's proportions realistic.
constexpr double kSizes[] = {3,  4,  5,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24,
                             27, 30, 33, 36, 39, 42, 45, 48, 52, 56, 60, 64};
constexpr double kLengths[] = {6,  8,  10,  12,  16,  20,  25,  30,  35,  40,  45,  50,  55,  60,  65,  70,
                               80, 90, 100, 110, 120, 130, 140, 150, 160, 180, 200, 220, 240, 260, 280, 300};

constexpr const char* kMaterials[] = {"Steel", "Stainless steel A2", "Stainless steel A4", "Brass", "Aluminium"};
constexpr const char* kFinishes[] = {"plain", "zinc plated", "hot-dip galvanized", "black oxide", "nickel plated"};
constexpr int kPackSizes[] = {10, 25, 50, 100, 200, 500};

// The kind decides in CellValue how a cell gets its value. Its number also enters the cell hash,
// so reordering the entries changes the random cells of the kinds that move.
enum class Kind {
    Diameter,
    Length,
    Variant,
    Custom,
    FileName,
    Material,
    Localized,
    Formula,
    Unitless,
    FillReal,
    FillInteger,
    FillString,
    FillBoolean,
    Status,
    Revision,
};

// The one description of a column that all writers read. Its ID appears in the table, the
// parameter map, the template and the strings documents, so a column has to be complete before any
// of them is written.
struct Column {
    Kind kind;
    std::string id;
    Texts title;
    const char* valueType; // stored type name
    std::string unit;
    // Empty for columns whose values are stored in cells. Formula columns have both: the
    // expression here and override cells in some rows.
    std::string formula; // ColumnwideValue
    bool custom = false;
    bool hidden = false;
    // 0 for a column that is not a key; the key columns are numbered from 1.
    int keyWeight = 0;
    int ordinal = 0;             // index among the columns of the same kind
    double factor = 0;           // FillReal: proportion to the diameter
    std::string categoryParam;   // the category parameter the column feeds, if any
    bool localizedParam = false; // that parameter's ValueLocalized
    int templateParameter = 0;   // Id of the template parameter the column feeds, 0 for none
};

// A table row before formatting. The variant starts at 1 and tells apart members with the same
// diameter and length, so the three together are unique.
struct Member {
    double d;
    double l;
    int variant;
};

// The factor is read for real columns only, which is why the lists of the other types leave it at
// 0.
struct Filler {
    const char* id;
    const char* en;
    const char* de;
    double factor;
};

// Dimensions of a hexagon head screw as proportions of the diameter; beyond the list the
// generator makes up numbered dimensions.
constexpr Filler kRealFillers[] = {
    {"K", "Head height", "Kopfhöhe", 0.65},
    {"S", "Width across flats", "Schlüsselweite", 1.6},
    {"E", "Width across corners", "Eckmaß", 1.8},
    {"B", "Thread length", "Gewindelänge", 2.2},
    {"DW", "Bearing face diameter", "Auflagedurchmesser", 1.4},
    {"C", "Washer face height", "Scheibenhöhe", 0.1},
    {"DA", "Transition diameter", "Übergangsdurchmesser", 1.15},
    {"R", "Fillet radius", "Übergangsradius", 0.05},
    {"P", "Thread pitch", "Gewindesteigung", 0.15},
    {"X", "Thread runout", "Gewindeauslauf", 0.4},
};

constexpr Filler kIntegerFillers[] = {
    {"PACK", "Pack quantity", "Packungsinhalt", 0},
    {"STOCK", "Stock quantity", "Lagerbestand", 0},
};

constexpr Filler kStringFillers[] = {
    {"FINISH", "Surface finish", "Oberfläche", 0},
    {"COATING", "Coating", "Beschichtung", 0},
};

constexpr Filler kBooleanFillers[] = {
    {"PREFERRED", "Preferred size", "Vorzugsgröße", 0},
    {"FULLTHREAD", "Full thread", "Gewinde bis Kopf", 0},
};

// The list's length comes from the array type, so adding an entry needs no other change here,
// though it shifts the point at which numbered names begin.
template <size_t N>
void NameFiller(Column& column, const Filler (&list)[N], int ordinal, const char* idPrefix, const Texts& generic) {
    if (ordinal < static_cast<int>(N)) {
        column.id = list[ordinal].id;
        column.title = {list[ordinal].en, list[ordinal].de};
        column.factor = list[ordinal].factor;
    } else {
        // Numbering goes on from the position, not from 1: after the ten named dimensions, ordinal
        // 10 becomes "DIM11" with the factor 0.3 + 0.1 * 10 = 1.3. The factor repeats after 20
        // columns, so it stays between 0.3 and 2.2 however many there are.
        const std::string n = std::to_string(ordinal + 1);
        column.id = idPrefix + n;
        column.title = {generic.en + " " + n, generic.de + " " + n};
        column.factor = 0.3 + 0.1 * (ordinal % 20);
    }
}

// Formulas of the formula columns. F2 references F1, the one chained pair.
void DefineFormula(Column& column, int ordinal) {
    static const char* const extra[] = {"{D}*0.8",        "{L}-{D}/2", "({D}+{L})/4",
                                        "{D}*0.6+{L}/20", "{L}*0.75",  "{D}*1.5+{L}/10"};
    // IDs count from 1. The second formula refers to the first by this ID, so the scheme and the
    // text "{F1}" have to change together.
    column.id = "F" + std::to_string(ordinal + 1);
    switch (ordinal) {
    case 0:
        column.formula = "{D}*2+1";
        column.title = {"Head diameter", "Kopfdurchmesser"};
        return;
    case 1:
        column.formula = "{F1}/2";
        column.title = {"Head radius", "Kopfradius"};
        return;
    case 2:
        column.formula = "{L}+{D}";
        column.title = {"Overall length", "Gesamtlänge"};
        return;
    default: {
        // The three fixed formulas come first, then the six shapes repeat. Ordinal 3 gives
        // "{D}*0.8"; ordinal 9 has i = 6 and cycle = 1 and gives "({D}*0.8)*1.1". The brackets
        // make the factor apply to the whole expression, which matters for a sum such as
        // "{L}-{D}/2".
        const int i = ordinal - 3;
        const int cycle = i / 6;
        column.formula = extra[i % 6];
        // Later rounds scale the same shapes, so every formula stays a length in millimetres.
        if (cycle > 0)
            column.formula = "(" + column.formula + ")*" + Number(1 + 0.1 * cycle);
        const std::string n = std::to_string(ordinal + 1);
        column.title = {"Derived dimension " + n, "Abgeleitetes Maß " + n};
    }
    }
}

// The order of the calls is the order of the columns in the table. The fillers have to come after
// the fixed and formula columns, since their number is worked out from how many columns are
// already there.
std::vector<Column> DefineColumns(const FamilyShape& shape) {
    std::vector<Column> columns;
    // The reference returned points into the vector, and the next call may move its elements.
    // Finish setting up one column before adding another.
    auto add = [&columns](Kind kind, std::string id, Texts title, const char* type, std::string unit) -> Column& {
        Column c{};
        c.kind = kind;
        c.id = std::move(id);
        c.title = std::move(title);
        c.valueType = type;
        c.unit = std::move(unit);
        columns.push_back(std::move(c));
        return columns.back();
    };
    add(Kind::Diameter, kDiameterColumn, {"Nominal diameter", "Nenndurchmesser"}, "double", "mm").keyWeight = 1;
    add(Kind::Length, kLengthColumn, {"Nominal length", "Nennlänge"}, "double", "mm").keyWeight = 2;
    add(Kind::Variant, kVariantColumn, {"Variant", "Variante"}, "integer", "").keyWeight = 3;
    Column& custom = add(Kind::Custom, kCustomColumn, {"Custom length", "Benutzerlänge"}, "double", "mm");
    custom.custom = true;
    custom.formula = "[1;100;1;10]";
    if (shape.materialColumn) {
        Column& c = add(Kind::Material, kMaterialColumn, {"Material", "Werkstoff"}, "string", "");
        c.categoryParam = kMaterialParam;
    }
    if (shape.fileNameColumn) {
        // The file name covers the custom column, so every chosen custom value gets its own file.
        Column& c = add(Kind::FileName, kFileNameColumn, {"File name", "Dateiname"}, "string", "");
        // Names in braces are column IDs. The quotes and ampersands stand here unescaped, because
        // Attr escapes them when the formula is written.
        c.formula = "\"HS_M\" & {D} & \"x\" & {L} & \"_\" & {VAR} & \"_\" & {LC}";
        c.categoryParam = kFileNameParam;
    }
    if (shape.localizedColumn) {
        Column& c = add(Kind::Localized, kLocalizedColumn, {"Designation", "Bezeichnung"}, "string", "");
        // GenerateFamily uses the indexes 1 to 3 of this stream and the string fillers those from
        // 100 up. A new GUID needs an unused index, or it would equal an existing one.
        c.categoryParam = Guid(shape.seed, StreamName, 10);
        c.localizedParam = true;
    }
    // A negative count is treated as none.
    const int formulas = shape.formulaColumns > 0 ? shape.formulaColumns : 0;
    for (int i = 0; i < formulas; ++i) {
        Column& c = add(Kind::Formula, "", {}, "double", "mm");
        c.ordinal = i;
        DefineFormula(c, i);
    }
    if (shape.unitlessColumn) {
        Column& c = add(Kind::Unitless, kUnitlessColumn, {"Cross-section", "Querschnitt"}, "double", "mm");
        // A product of two lengths is an area, while the column's unit is a length. That mismatch
        // is intended: it makes this the column whose value comes only without units.
        c.formula = "{D}*{D}*3.14159/4";
    }
    // The status and revision columns are added last, so room for them is set aside before the
    // fillers are counted.
    const int special = (shape.statusColumn ? 1 : 0) + (shape.revisionColumn ? 1 : 0);
    // With 30 columns, 6 formulas and all optional columns but the unitless one, 13 exist by now
    // and 2 are set aside, which leaves 15 fillers. When the fixed columns already exceed the
    // wish, this is negative, the loop does not run and the table is wider than asked.
    const int fillers = shape.columns - static_cast<int>(columns.size()) - special;
    // One counter per data type, so that ordinals start at 0 within each type and index its own
    // list of names.
    int counts[4] = {0, 0, 0, 0};
    for (int i = 0; i < fillers; ++i) {
        // Mostly dimensions, as in real tables, with every other data type mixed in.
        static const Kind pattern[] = {Kind::FillReal,   Kind::FillReal, Kind::FillInteger, Kind::FillReal,
                                       Kind::FillString, Kind::FillReal, Kind::FillBoolean, Kind::FillReal};
        // A round of eight has five real columns and one each of integer, string and boolean.
        // Fifteen fillers thus make 9 real columns and 2 of each other type.
        const Kind kind = pattern[i % 8];
        switch (kind) {
        case Kind::FillReal: {
            Column& c = add(kind, "", {}, "double", "mm");
            c.ordinal = counts[0]++;
            NameFiller(c, kRealFillers, c.ordinal, "DIM", {"Dimension", "Maß"});
            break;
        }
        case Kind::FillInteger: {
            Column& c = add(kind, "", {}, "integer", "");
            c.ordinal = counts[1]++;
            NameFiller(c, kIntegerFillers, c.ordinal, "COUNT", {"Count", "Anzahl"});
            break;
        }
        case Kind::FillString: {
            Column& c = add(kind, "", {}, "string", "");
            c.ordinal = counts[2]++;
            NameFiller(c, kStringFillers, c.ordinal, "TEXT", {"Text", "Text"});
            // A visible string column that feeds no category parameter would count as localized;
            // a plain parameter of its own keeps DESIGNATION the only localized column.
            c.categoryParam = Guid(shape.seed, StreamName, 100 + static_cast<std::uint64_t>(c.ordinal));
            break;
        }
        case Kind::FillBoolean: {
            Column& c = add(kind, "", {}, "boolean", "");
            c.ordinal = counts[3]++;
            NameFiller(c, kBooleanFillers, c.ordinal, "FLAG", {"Flag", "Merkmal"});
            break;
        }
        default:
            break;
        }
    }
    if (shape.statusColumn)
        add(Kind::Status, kStatusColumn, {"Status", "Status"}, "string", "").hidden = true;
    if (shape.revisionColumn)
        add(Kind::Revision, kRevisionColumn, {"Member revision", "Mitgliedsrevision"}, "string", "").hidden = true;

    // Every length column drives the part template.
    int parameterId = 0;
    // IDs start at 1 because 0 means that a column feeds no template parameter. The custom,
    // formula and unitless columns are in millimetres too and so get one.
    for (Column& c : columns)
        if (c.unit == "mm")
            c.templateParameter = ++parameterId;
    return columns;
}

// The lists yield 362 pairs of diameter and length. Larger counts go through the pairs again with
// the next variant: member 0 is M3 x 6 with variant 1, member 362 is M3 x 6 with variant 2. A
// count of zero or less gives no members.
std::vector<Member> DefineMembers(int count) {
    std::vector<Member> combos;
    for (const double d : kSizes)
        for (const double l : kLengths)
            if (l >= 2 * d && l <= 10 * d)
                combos.push_back({d, l, 1});
    std::vector<Member> members;
    members.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        Member m = combos[static_cast<size_t>(i) % combos.size()];
        m.variant = static_cast<int>(static_cast<size_t>(i) / combos.size()) + 1;
        members.push_back(m);
    }
    return members;
}

std::string SizeText(const Member& m) {
    return "M" + Number(m.d) + " x " + Number(m.l);
}

// The suffix appears from variant 2 on and keeps the designations of repeated sizes distinct.
Texts Designation(const Member& m) {
    Texts t{"Hexagon head screw " + SizeText(m), "Sechskantschraube " + SizeText(m)};
    if (m.variant > 1) {
        t.en += " (variant " + std::to_string(m.variant) + ")";
        t.de += " (Variante " + std::to_string(m.variant) + ")";
    }
    return t;
}

// The raw cell of a column that has one in this row; false for expression columns outside
// their override rows.
bool CellValue(const FamilyShape& shape, const Column& c, const Member& m, int row, const std::string& language,
               std::string& value) {
    const unsigned seed = shape.seed;
    // The hash depends on the row, the kind and the salt, not on the column's position. Fillers
    // pass their ordinal as the salt; it has to stay below 1000, or it would run into the range of
    // the next kind.
    const auto cellHash = [&](std::uint64_t salt) {
        return Hash(seed, StreamCell, static_cast<std::uint64_t>(row),
                    static_cast<std::uint64_t>(c.kind) * 1000 + salt);
    };
    switch (c.kind) {
    case Kind::Diameter:
        value = Number(m.d);
        return true;
    case Kind::Length:
        value = Number(m.l);
        return true;
    case Kind::Variant:
        value = std::to_string(m.variant);
        return true;
    case Kind::Custom:
    case Kind::FileName:
    case Kind::Unitless:
        // These columns take their value from the column-wide expression in every row, so no cell
        // is written.
        return false;
    case Kind::Material:
        value = kMaterials[cellHash(0) % std::size(kMaterials)];
        return true;
    case Kind::Localized:
        // The only kind whose value depends on the language; for the others the argument makes no
        // difference.
        value = InLanguage(Designation(m), language);
        return true;
    case Kind::Formula:
        // Only rows 99, 199 and so on, counted from 0, carry an override; the others leave the
        // formula in force.
        if ((row + 1) % 100 != 0)
            return false;
        // Chosen to differ from what the formula gives: for F1 and a diameter of 10 the override
        // is 10 * 1.05 + 0.5 = 11, where "{D}*2+1" gives 21.
        value = Number(Round(m.d * (1.05 + 0.15 * c.ordinal) + 0.5, 0.01));
        return true;
    case Kind::FillReal: {
        // Spreads the value by up to two percent either way, from 0.98 to just under 1.02. A head
        // height at diameter 10 and factor 0.65 falls between 6.37 and 6.63.
        const double jitter = 1.0 + (Unit(cellHash(static_cast<std::uint64_t>(c.ordinal))) - 0.5) * 0.04;
        value = Number(Round(m.d * c.factor * jitter, 0.01));
        return true;
    }
    case Kind::FillInteger:
        value = std::to_string(kPackSizes[cellHash(static_cast<std::uint64_t>(c.ordinal)) % std::size(kPackSizes)]);
        return true;
    case Kind::FillString:
        value = kFinishes[cellHash(static_cast<std::uint64_t>(c.ordinal)) % std::size(kFinishes)];
        return true;
    case Kind::FillBoolean:
        value = (cellHash(static_cast<std::uint64_t>(c.ordinal)) & 1) ? "true" : "false";
        return true;
    case Kind::Status:
        // Every 50th row is suppressed, that is 200 of 10,000.
        value = (row + 1) % 50 == 0 ? "Suppressed" : "Active";
        return true;
    case Kind::Revision:
        value = Guid(seed, StreamRevision, static_cast<std::uint64_t>(row));
        return true;
    }
    return false;
}

struct Header {
    std::string internalName;
    std::string revisionId;
    std::string categoryId;
    Texts displayName;
    Texts description;
    std::string manufacturer = "Generic Fasteners";
    std::string standardsOrg = "ISO";
    std::string standard = "ISO 4017";
    std::string folderName = "Screws";
};

// One category parameter with a fixed value for the whole family. For a localized one the value
// here is the English text, and the strings documents carry the translations.
struct Constant {
    const char* param;
    std::string value;
    bool localized;
};

// The categories, the parameter map and the strings documents all walk this list, so a constant
// added here is declared, given its value and, if localized, offered for translation. WriteStrings
// knows only the display name and description as localized, so a third one needs a text there as
// well.
std::vector<Constant> Constants(const Header& h) {
    return {
        {kDisplayNameParam, h.displayName.en, true}, {kDescriptionParam, h.description.en, true},
        {kStandardParam, h.standard, false},         {kStandardsOrgParam, h.standardsOrg, false},
        {kManufacturerParam, h.manufacturer, false}, {kFolderNameParam, h.folderName, false},
        {kInternalNameParam, h.internalName, false},
    };
}

void WriteCategories(std::string& out, const Header& h, const std::vector<Column>& columns) {
    Open(out, 1, "Categories");
    out += '>';
    Open(out, 2, "Category");
    Attr(out, "InternalName", h.categoryId);
    Attr(out, "Hidden", "false");
    out += '>';
    const auto parameter = [&out](std::string_view id, bool localized) {
        Open(out, 3, "CategoryParameter");
        Attr(out, "InternalName", id);
        Attr(out, "ValueLocalized", localized ? "true" : "false");
        out += "/>";
    };
    // Both loops are needed: the parameter map refers to the constants as well as to the
    // parameters fed by columns, and each has to be declared here under the same ID.
    for (const Constant& c : Constants(h))
        parameter(c.param, c.localized);
    for (const Column& c : columns)
        if (!c.categoryParam.empty())
            parameter(c.categoryParam, c.localizedParam);
    End(out, 2, "Category");
    End(out, 1, "Categories");
}

// Declares the template parameters whose IDs WriteParameterMap ties to columns, so both must get
// the same columns and the same material ID. A material ID of 0 means that there is no material
// column.
void WriteTemplates(std::string& out, const std::vector<Column>& columns, int materialParameter) {
    Open(out, 1, "FamilyTemplates");
    out += '>';
    Open(out, 2, "FamilyTemplate");
    Attr(out, "Name", kTemplateName);
    Attr(out, "FileName", "HexagonHeadScrew.tpl");
    out += '>';
    for (const Column& c : columns) {
        if (c.templateParameter == 0)
            continue;
        Open(out, 3, "GeneralizedParameter");
        Attr(out, "Id", std::to_string(c.templateParameter));
        Attr(out, "ObjectType", "kUserParameterObject");
        Attr(out, "ObjectReferenceKey", c.id);
        Attr(out, "SubObjectId", "");
        Attr(out, "ValueType", c.valueType);
        Attr(out, "UnitType", c.unit);
        out += "/>";
    }
    if (materialParameter != 0) {
        Open(out, 3, "GeneralizedParameter");
        Attr(out, "Id", std::to_string(materialParameter));
        Attr(out, "ObjectType", "kPartComponentDefinitionObject");
        Attr(out, "ObjectReferenceKey", "");
        Attr(out, "SubObjectId", "Material");
        Attr(out, "ValueType", "string");
        Attr(out, "UnitType", "ul");
        out += "/>";
    }
    End(out, 2, "FamilyTemplate");
    End(out, 1, "FamilyTemplates");
}

// Ties a table column to a parameter of the single template. The ID must be one that
// WriteTemplates has declared.
void WriteTie(std::string& out, const std::string& column, int parameterId) {
    Open(out, 4, "ColumnToTemplate");
    Attr(out, "TableColumn", column);
    out += '>';
    Open(out, 5, "TemplatesParameter");
    out += '>';
    Open(out, 6, "TemplateParameter");
    Attr(out, "TemplateName", kTemplateName);
    Attr(out, "ParameterId", std::to_string(parameterId));
    out += "/>";
    End(out, 5, "TemplatesParameter");
    End(out, 4, "ColumnToTemplate");
}

// Has two halves. The first maps per member, from columns to template parameters and from category
// parameters to columns; the second gives the constants, which are the same for the whole family.
void WriteParameterMap(std::string& out, const Header& h, const std::vector<Column>& columns, int materialParameter) {
    Open(out, 1, "ParameterMap");
    out += '>';
    Open(out, 2, "MemberParametersMap");
    out += '>';
    Open(out, 3, "ColumnsToTemplate");
    out += '>';
    for (const Column& c : columns) {
        // The material column has no unit and therefore no ID of its own, so it falls through to
        // the second branch and takes the one passed in.
        if (c.templateParameter != 0)
            WriteTie(out, c.id, c.templateParameter);
        else if (c.kind == Kind::Material && materialParameter != 0)
            WriteTie(out, c.id, materialParameter);
    }
    End(out, 3, "ColumnsToTemplate");
    Open(out, 3, "ParamsToColumn");
    out += '>';
    for (const Column& c : columns) {
        if (c.categoryParam.empty())
            continue;
        Open(out, 4, "ParamToColumn");
        Attr(out, "TableColumn", c.id);
        out += '>';
        Open(out, 5, "CategoryParameterRef");
        Attr(out, "Category", h.categoryId);
        Attr(out, "CategoryParameter", c.categoryParam);
        out += "/>";
        End(out, 4, "ParamToColumn");
    }
    End(out, 3, "ParamsToColumn");
    End(out, 2, "MemberParametersMap");
    Open(out, 2, "FamilyParametersMap");
    out += '>';
    Open(out, 3, "ParamsToTemplate");
    out += '>';
    for (const Constant& c : Constants(h)) {
        Open(out, 4, "ParamTemplateValue");
        Attr(out, "ConstantValue", c.value);
        out += '>';
        Open(out, 5, "CategoryParameterRef");
        Attr(out, "CategoryParameter", c.param);
        out += "/>";
        End(out, 4, "ParamTemplateValue");
    }
    End(out, 3, "ParamsToTemplate");
    End(out, 2, "FamilyParametersMap");
    End(out, 1, "ParameterMap");
}

void WriteTable(std::string& out, const FamilyShape& shape, const std::vector<Column>& columns,
                const std::vector<Member>& members, const std::vector<std::string>& rowIds) {
    Open(out, 1, "FamilyTable");
    out += '>';
    Open(out, 2, "Columns");
    out += '>';
    for (const Column& c : columns) {
        Open(out, 3, "Column");
        Attr(out, "ColumnId", c.id);
        Attr(out, "Title", c.title.en);
        Attr(out, "ValueType", c.valueType);
        Attr(out, "UnitType", c.unit);
        Attr(out, "ColumnwideValue", c.formula);
        Attr(out, "Custom", c.custom ? "true" : "false");
        Attr(out, "Hidden", c.hidden ? "true" : "false");
        Attr(out, "KeyWeight", std::to_string(c.keyWeight));
        out += "/>";
    }
    End(out, 2, "Columns");
    Open(out, 2, "Rows");
    out += '>';
    // The raw cell of the localized column holds the actual (first) language, as a write through
    // the table leaves it.
    const std::string actual = shape.languages.empty() ? std::string() : shape.languages.front();
    // Reused for all cells to save allocations. CellValue leaves it untouched when it returns
    // false, so a skipped cell must not be written, or it would repeat the one before.
    std::string value;
    for (size_t r = 0; r < members.size(); ++r) {
        Open(out, 3, "Row");
        Attr(out, "RowId", rowIds[r]);
        out += '>';
        for (const Column& c : columns) {
            if (!CellValue(shape, c, members[r], static_cast<int>(r), actual, value))
                continue;
            Open(out, 4, "Cell");
            Attr(out, "ColumnId", c.id);
            out += '>';
            AppendEscaped(out, value, false);
            out += "</Cell>";
        }
        End(out, 3, "Row");
    }
    End(out, 2, "Rows");
    End(out, 1, "FamilyTable");
}

std::string WriteStrings(const FamilyShape& shape, const std::string& language, const Header& h,
                         const std::vector<Column>& columns, const std::vector<Member>& members,
                         const std::vector<std::string>& rowIds) {
    std::string out;
    // A rough estimate that spares repeated growth; exceeding it costs time, not correctness.
    out.reserve(members.size() * 100 + columns.size() * 100 + 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocalizedStrings";
    Attr(out, "xml:lang", language);
    out += '>';
    const std::string displayName = InLanguage(h.displayName, language);
    const std::string description = InLanguage(h.description, language);
    TextElement(out, 1, "DisplayName", displayName);
    TextElement(out, 1, "Description", description);
    Open(out, 1, "ConstantValues");
    out += '>';
    for (const Constant& c : Constants(h)) {
        if (!c.localized)
            continue;
        Open(out, 2, "ConstantValue");
        Attr(out, "CategoryParameter", c.param);
        out += '>';
        // Compares pointers, not text. That works because Constants stores these very constants; a
        // copy of the ID in another string would not match.
        AppendEscaped(out, c.param == kDisplayNameParam ? displayName : description, false);
        out += "</ConstantValue>";
    }
    End(out, 1, "ConstantValues");
    Open(out, 1, "Table");
    out += '>';
    std::string value;
    for (const Column& c : columns) {
        if (c.hidden)
            continue; // hidden columns show their stored title
        Open(out, 2, "ColumnStrings");
        Attr(out, "ColumnId", c.id);
        out += '>';
        TextElement(out, 3, "Title", InLanguage(c.title, language));
        if (c.kind == Kind::Localized) {
            Open(out, 3, "Rows");
            out += '>';
            for (size_t r = 0; r < members.size(); ++r) {
                // The result can be ignored, since a localized column has a value in every row.
                CellValue(shape, c, members[r], static_cast<int>(r), language, value);
                Open(out, 4, "CellString");
                Attr(out, "RowId", rowIds[r]);
                out += '>';
                AppendEscaped(out, value, false);
                out += "</CellString>";
            }
            End(out, 3, "Rows");
        }
        End(out, 2, "ColumnStrings");
    }
    End(out, 1, "Table");
    out += "\n</LocalizedStrings>\n";
    return out;
}

} // namespace

GeneratedFamily GenerateFamily(const FamilyShape& shape) {
    GeneratedFamily result;
    const std::vector<Column> columns = DefineColumns(shape);
    const std::vector<Member> members = DefineMembers(shape.members);

    result.columnIds.reserve(columns.size());
    for (const Column& c : columns)
        result.columnIds.push_back(c.id);
    result.rowIds.reserve(members.size());
    // Made once and passed to both WriteTable and WriteStrings, so that the translated cells refer
    // to existing rows. An ID depends on the seed and the row number alone, so a larger family
    // starts with the same IDs.
    for (size_t r = 0; r < members.size(); ++r)
        result.rowIds.push_back(Guid(shape.seed, StreamRowId, r));

    Header h;
    h.internalName = Guid(shape.seed, StreamName, 1);
    h.revisionId = Guid(shape.seed, StreamName, 2);
    h.categoryId = Guid(shape.seed, StreamName, 3);
    h.displayName = {"Hexagon head screw", "Sechskantschraube"};
    const std::string count = std::to_string(members.size());
    h.description = {"Generated hexagon head screw family with " + count + " members",
                     "Generierte Familie von Sechskantschrauben mit " + count + " Mitgliedern"};

    int materialParameter = 0;
    if (shape.materialColumn) {
        // The length columns hold the IDs 1 to n, so the material parameter takes n + 1 and cannot
        // clash with them. This has to precede WriteTemplates and WriteParameterMap, which both
        // need it.
        for (const Column& c : columns)
            materialParameter = c.templateParameter > materialParameter ? c.templateParameter : materialParameter;
        ++materialParameter;
    }

    std::string& out = result.familyXml;
    // Sized by rows times columns, the part that dominates, so that a large document is not copied
    // again and again while it grows.
    out.reserve(members.size() * (columns.size() * 36 + 80) + columns.size() * 600 + 4096);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Family";
    Attr(out, "InternalName", h.internalName);
    Attr(out, "DisplayName", h.displayName.en);
    Attr(out, "Description", h.description.en);
    Attr(out, "Manufacturer", h.manufacturer);
    Attr(out, "StandardsOrg", h.standardsOrg);
    Attr(out, "Standard", h.standard);
    Attr(out, "FolderName", h.folderName);
    Attr(out, "RevisionId", h.revisionId);
    Attr(out, "EditStatus", "0");
    Attr(out, "HealthStatus", "0");
    out += '>';
    WriteCategories(out, h, columns);
    WriteTemplates(out, columns, materialParameter);
    WriteParameterMap(out, h, columns, materialParameter);
    WriteTable(out, shape, columns, members, result.rowIds);
    // Writes only a reference to the strings file; the texts themselves are returned in stringXmls
    // and nothing is put on disk here. The check for an empty folder also makes path.back() valid
    // below.
    if (!shape.stringsFolder.empty()) {
        std::string path = shape.stringsFolder;
        if (path.back() != '/' && path.back() != '\\')
            path += '/';
        path += "FamilyStrings.xml";
        Open(out, 1, "FamilyStrings");
        out += '>';
        Open(out, 2, "File");
        Attr(out, "FullFileName", path);
        out += "/>";
        End(out, 1, "FamilyStrings");
    }
    out += "\n</Family>\n";

    // One document per language, in the order asked for. Without any languages there are none, and
    // the localized cells in the table hold the English text.
    result.stringXmls.reserve(shape.languages.size());
    for (const std::string& language : shape.languages)
        result.stringXmls.push_back(WriteStrings(shape, language, h, columns, members, result.rowIds));
    return result;
}

std::u16string Widen(const std::string& utf8) {
    return ToUtf16(utf8);
}

// Keeps the strings documents in their order, so an index means the same language in both forms.
WideFamily Widen(const GeneratedFamily& family) {
    WideFamily wide{Widen(family.familyXml), {}};
    for (const std::string& strings : family.stringXmls)
        wide.stringXmls.push_back(Widen(strings));
    return wide;
}

// Generated at the first call and kept until the program ends, so the reference stays valid. The
// first caller pays for the generation, so call it once before timing anything.
const WideFamily& EvaluationBenchmarkFamily() {
    static const WideFamily family = [] {
        FamilyShape shape;
        shape.members = 10000;
        shape.columns = 30;
        shape.formulaColumns = 6;
        return Widen(GenerateFamily(shape));
    }();
    return family;
}

} // namespace partfam::bench
