#include "interchange/detail/CellCheck.h"

#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "util/StringUtil.h"

namespace partfam {

// The verdict is the table's own (IsCellValueValid); only the words of the reason are ours. A
// formula with references to other columns is checked for its syntax instead: the table's check
// reads a value as a number or a unit expression, while a raw cell may override a formula column
// with a formula, and its value depends on cells the same import may change.
bool IsValueValid(CEncapFamilyTable& table, const std::u16string& rowId, CEncapFamilyColumn& column,
                  const std::u16string& value, std::string& reason) {
    const DataTypes::ColumnDataType type = column.GetDataType();
    const bool number = type == DataTypes::Real || type == DataTypes::Integer;
    if (number && value.find(u'{') != std::u16string::npos) {
        if (table.CheckFormulaSyntax(value, DataTypes::NormalFormula, type, column.UnitType()) ==
            CTableEvaluator::EvalSuccess)
            return true;
        reason = "not a valid formula";
        return false;
    }
    std::u16string checked = value; // the check rewrites an expression as its number
    if (table.IsCellValueValid(rowId, column.ColumnID(), checked))
        return true;
    double result = 0;
    if (type == DataTypes::Boolean) {
        reason = "not a logical value";
    } else if (!number) {
        reason = "the column has no known data type";
    } else if (!CStringUtil::IsNumericValue(value.c_str()) &&
               !table.GetValueFromExpression(value, column.UnitType(), result)) {
        reason = type == DataTypes::Integer ? "not an integer" : "not a number";
    } else if (column.IsCustom()) {
        std::u16string range;
        column.GetFormula(range);
        reason = "not in the column's range '" + ToUtf8(range) + "'";
    } else {
        reason = "not an integer";
    }
    return false;
}

} // namespace partfam
