// Deterministic family documents for benchmarks: a hexagon-screw-like family of any size, written
// as text so that it does not depend on the family classes it is meant to exercise.
//
// The same FamilyShape and seed always give byte-identical text. Row IDs, member revisions and cell
// values depend on the seed and on the row (and column) they belong to, not on the other
// settings, so a family with more columns keeps the row IDs of a smaller one.
#pragma once

#include <string>
#include <vector>

namespace partfam::bench {

// Column IDs the generator always uses, so benchmarks can address them without parsing.
inline constexpr const char* kDiameterColumn = "D";            // Real, mm, key weight 1
inline constexpr const char* kLengthColumn = "L";              // Real, mm, key weight 2
inline constexpr const char* kVariantColumn = "VAR";           // Integer, key weight 3 (keeps keys unique)
inline constexpr const char* kCustomColumn = "LC";             // custom Real column, range "[1;100;1;10]"
inline constexpr const char* kFileNameColumn = "FILENAME";     // String formula, file name category
inline constexpr const char* kMaterialColumn = "MATERIAL";     // String cells, material category
inline constexpr const char* kLocalizedColumn = "DESIGNATION"; // String, values in the string documents
inline constexpr const char* kUnitlessColumn = "AREA"; // Real, mm, "{D}*{D}*3.14159/4": an area, so only unitless
inline constexpr const char* kStatusColumn = "STATUS";
inline constexpr const char* kRevisionColumn = "MEMBER_REVISION";

struct FamilyShape {
    int members = 1000; // rows
    // Total columns including the fixed ones. The fixed columns (D, L, VAR, LC and those switched
    // on below) and the formula columns are always written; the rest are filler columns of every
    // data type. When `columns` is too small for the fixed and formula columns, the family has more.
    int columns = 30;
    // Real columns F1..Fn with a ColumnwideValue formula; F2 = "{F1}/2" is the chained one. Every
    // 100th member (1-based) overrides each of them with a raw cell. The file name formula and the
    // custom column's range are not counted here.
    int formulaColumns = 6;
    bool localizedColumn = true; // DESIGNATION: cells and CellStrings in every language
    bool unitlessColumn = false; // AREA: a formula the evaluator accepts only without units
    bool statusColumn = true;    // STATUS, every 50th member (1-based) "Suppressed", others "Active"
    bool revisionColumn = true;  // MEMBER_REVISION with a GUID text per row
    bool fileNameColumn = true;  // FILENAME: formula over D, L, VAR and LC, mapped to the file name parameter
    bool materialColumn = true;  // MATERIAL: material name per row, mapped to the material parameter
    std::vector<std::string> languages = {"en-US", "de-DE"}; // one string document each, in this order
    // When not empty, the family gets a FamilyStrings/File link into this folder, so saving the
    // string documents has somewhere to go.
    std::string stringsFolder;
    unsigned seed = 1; // same settings + seed -> byte-identical output
};

struct GeneratedFamily {
    std::string familyXml;               // UTF-8 text of the family document
    std::vector<std::string> stringXmls; // one UTF-8 string document per language, in the order of `languages`
    std::vector<std::string> columnIds;  // in column order
    std::vector<std::string> rowIds;     // in row order
};

GeneratedFamily GenerateFamily(const FamilyShape& shape);

// Convenience for the constructors taking u16string.
std::u16string Widen(const std::string& utf8);

// The family's texts as CEncapFamily's constructor takes them.
struct WideFamily {
    std::u16string familyXml;
    std::vector<std::u16string> stringXmls;
};
WideFamily Widen(const GeneratedFamily& family);

// The family the evaluation benchmarks share, generated once: 10,000 members, 30 columns,
// 6 formula columns (two of them chained), the default languages.
const WideFamily& EvaluationBenchmarkFamily();

} // namespace partfam::bench
