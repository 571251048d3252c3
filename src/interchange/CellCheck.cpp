#include "interchange/detail/CellCheck.h"

#include <limits>

#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "util/RangeParser.h"
#include "util/StringUtil.h"

namespace partfam {

// Whether a value suits the column in the member, and why not. This is the column's own rule for
// a cell: a string takes anything; a boolean a logical text; a number a number or an expression
// that evaluates in the column's unit, an integer column a whole one, a custom column one inside
// its range and on its step. A formula with references to other columns is checked for syntax,
// since its value depends on cells this import may change too. The rule is the one the table's
// own IsCellValueValid applies; the wording of the reasons is ours.
bool IsValueValid(CEncapFamilyTable& table, const std::u16string& rowId, CEncapFamilyColumn& column,
                  const std::u16string& value, std::string& reason) {
    const DataTypes::ColumnDataType type = column.GetDataType();
    if (type == DataTypes::String)
        return true;
    if (type == DataTypes::Boolean) {
        if (CStringUtil::IsLogicalValue(value.c_str()))
            return true;
        reason = "not a logical value";
        return false;
    }
    if (type != DataTypes::Real && type != DataTypes::Integer) {
        reason = "the column has no known data type";
        return false;
    }
    const std::u16string& unit = column.UnitType();
    if (value.find(u'{') != std::u16string::npos) {
        if (table.CheckFormulaSyntax(value, DataTypes::NormalFormula, type, unit) == CTableEvaluator::EvalSuccess)
            return true;
        reason = "not a valid formula";
        return false;
    }
    double number = 0;
    if (CStringUtil::IsNumericValue(value.c_str())) {
        number = CStringUtil::ToDouble(value.c_str());
    } else if (!table.GetValueFromExpression(value, unit, number)) {
        reason = type == DataTypes::Integer ? "not an integer" : "not a number";
        return false;
    }
    if (!column.IsCustom()) {
        if (type == DataTypes::Integer && !CStringUtil::IsIntegerValue(number, 1e-5)) {
            reason = "not an integer";
            return false;
        }
        return true;
    }
    std::u16string rangeText;
    column.GetFormula(rangeText);
    const CRangeParser range(rangeText.c_str());
    std::u16string low, high, step;
    table.Evaluate(range.getMin(), DataTypes::NormalFormula, DataTypes::Real, rowId, unit, low);
    table.Evaluate(range.getMax(), DataTypes::NormalFormula, DataTypes::Real, rowId, unit, high);
    const double lower = low.empty() ? -std::numeric_limits<double>::infinity() : CStringUtil::ToDouble(low.c_str());
    const double upper = high.empty() ? std::numeric_limits<double>::infinity() : CStringUtil::ToDouble(high.c_str());
    if (number < lower || number > upper) {
        reason = "outside the column's range '" + ToUtf8(rangeText) + "'";
        return false;
    }
    if (range.hasStep() && !low.empty()) {
        table.Evaluate(range.getStep(), DataTypes::NormalFormula, DataTypes::Real, rowId, unit, step);
        const double size = CStringUtil::ToDouble(step.c_str());
        if (size != 0 && !CStringUtil::IsIntegerValue((number - lower) / size, 1e-5)) {
            reason = "off the step of the column's range '" + ToUtf8(rangeText) + "'";
            return false;
        }
    }
    return true;
}

} // namespace partfam
