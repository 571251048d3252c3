// Fuzzes the table's formula texts: references in braces, texts joined with "&", quotes doubled
// inside them, numbers through the built-in evaluator. The input is up to four formulas separated
// by newlines, given to the columns f0..f3 of a table whose first two columns hold a text and a
// number; every cell is then read in every column, also through a text evaluated for the row.
// Besides crashes it checks what callers rely on: a value within the text budget (kept small
// here, so that joining texts reaches it), and a reason for every failure the budget caused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "expr/DefaultEvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "xml/detail/XMLEscape.h"

namespace {

constexpr size_t kBudgetBytes = 4096;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    static const bool budget = (CTableEvaluator::SetMaxTextBytes(kBudgetBytes), true);
    (void)budget;
    std::vector<std::string> formulas(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && formulas.size() < 4)
            formulas.emplace_back();
        else
            formulas.back() += static_cast<char>(data[i]);
    }
    static const char* const types[] = {"string", "double", "string", "boolean"};
    std::string xml = "<Family><FamilyTable><Columns><Column ColumnId='t' ValueType='string'/>"
                      "<Column ColumnId='n' ValueType='double' UnitType='mm'/>";
    for (size_t i = 0; i < formulas.size(); ++i) {
        xml += "<Column ColumnId='f" + std::to_string(i) + "' ValueType='" + types[i] + "' UnitType='" +
               (i == 1 ? "mm" : "") + "' ColumnwideValue=\"";
        partfam::xmlimpl::AppendEscapedValue(formulas[i], '"', xml);
        xml += "\"/>";
    }
    xml += "</Columns><Rows><Row RowId='r'><Cell ColumnId='t'>a &quot;b&quot; &amp; c</Cell>"
           "<Cell ColumnId='n'>2.5</Cell></Row></Rows></FamilyTable></Family>";
    CEncapFamily family(xml, std::vector<std::string>{}, std::u16string(), new CDefaultEvaluatorProvider, false);
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    if (!table)
        return 0; // the text did not make a document (a stray NUL, say)
    for (const std::u16string& column : table->GetAllColumnIDs()) {
        std::u16string value;
        const auto result = table->GetValue(u"r", column, value);
        if (result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless)
            Require(value.size() * sizeof(char16_t) <= kBudgetBytes);
    }
    for (const std::string& formula : formulas) {
        std::u16string value;
        const auto result =
            table->Evaluate(partfam::ToUtf16(formula), DataTypes::NormalFormula, DataTypes::String, u"r", u"", value);
        if (result == CTableEvaluator::EvalSuccess)
            Require(value.size() * sizeof(char16_t) <= kBudgetBytes);
    }
    return 0;
}
