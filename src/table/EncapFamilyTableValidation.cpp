// CEncapFamilyTable: cell validation and the evaluated export.
#include "table/EncapFamilyTable.h"

#include <limits>
#include <unordered_map>

#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/RangeParser.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"
#include "xml/detail/XMLTextWriter.h"

namespace {

constexpr double kIntegerTolerance = 1e-5;

// The number of a numeric text. Values read back from a localizing family carry the user's
// separator ("2,5"); read as they stand they would lose their fraction and pass an integer or
// step test they fail.
double NumberOf(const std::u16string& text) {
    if (text.find(u',') == std::u16string::npos)
        return CStringUtil::ToDouble(text.c_str());
    std::u16string copy = text;
    CStringUtil::ReplaceDecimalPointOfCell(copy);
    return CStringUtil::ToDouble(copy.c_str());
}

bool HasValue(CTableEvaluator::EvaluateResult result) {
    return result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
}

// Comments and processing instructions between rows and cells are carried along unread; only
// an element without the attribute makes the export fail.
enum class Attribute { Read, NotAnElement, Missing };
Attribute ReadAttribute(const XMLNode& node, const char* name, std::u16string& value) {
    if (node.GetProperty(name, value))
        return Attribute::Read;
    std::vector<std::u16string> names;
    return node.GetProperties(names) ? Attribute::Missing : Attribute::NotAnElement;
}

} // namespace

// ---- Validation ---------------------------------------------------------------------------------

bool CEncapFamilyTable::IsCellValueValid(const std::u16string& rowId, const std::u16string& columnId,
                                         std::u16string& value) {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        const std::u16string given = value;
        return column && IsValueValid(rowId, *column, nullptr, given, &value);
    });
}

bool CEncapFamilyTable::IsValueValid(const std::u16string& rowId, const CEncapFamilyColumn& column,
                                     const std::u16string* range, const std::u16string& value,
                                     std::u16string* rewritten) {
    const DataTypes::ColumnDataType type = column.GetDataType();
    if (type == DataTypes::String)
        return true;
    if (type == DataTypes::Boolean)
        return CStringUtil::IsLogicalValue(value.c_str());
    if (type != DataTypes::Real && type != DataTypes::Integer)
        return false;

    double number = 0.0;
    const bool literal = CStringUtil::IsNumericValue(value.c_str());
    if (!literal) {
        if (!GetValueFromExpression(value, column.UnitType(), number))
            return false;
        if (rewritten)
            *rewritten = partfam::FormatGeneral(number, 8);
    }
    // Most cells are numbers of a real column without a range, which take any number: their
    // text is read as a number only where a test needs it.
    const bool ranged = range || column.IsCustom();
    if (!ranged && type == DataTypes::Real)
        return true;
    if (literal)
        number = NumberOf(value);
    if (!ranged)
        return CStringUtil::IsIntegerValue(number, kIntegerTolerance);

    std::u16string rangeText;
    if (range)
        rangeText = *range;
    else
        column.GetFormula(rangeText);

    // Each part of the range is an expression of the row's other values; a part that is absent
    // (or yields nothing) sets no bound.
    const CRangeParser parsed(rangeText.c_str());
    auto evaluatePart = [&](const std::u16string& part) {
        std::u16string result;
        Evaluate(part, DataTypes::NormalFormula, DataTypes::Real, rowId, column.UnitType(), result);
        return result;
    };
    const std::u16string minimum = evaluatePart(parsed.getMin());
    const std::u16string maximum = evaluatePart(parsed.getMax());
    const double lower = minimum.empty() ? -std::numeric_limits<double>::infinity() : NumberOf(minimum);
    const double upper = maximum.empty() ? std::numeric_limits<double>::infinity() : NumberOf(maximum);
    if (number < lower || number > upper)
        return false;
    if (!parsed.hasStep() || minimum.empty())
        return true;
    // A step of nothing steps nowhere: it would refuse every value, the minimum included.
    const double step = NumberOf(evaluatePart(parsed.getStep()));
    if (step == 0.0)
        return true;
    return CStringUtil::IsIntegerValue((number - lower) / step, kIntegerTolerance);
}

bool CEncapFamilyTable::CheckCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                       const std::u16string& value, std::string* reason) {
    const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
    if (!column) {
        if (reason)
            *reason = partfam::Guarded(std::string("the value could not be checked"),
                                       [&] { return "no column '" + partfam::ToUtf8(columnId) + "'"; });
        return false;
    }
    return CheckCellValue(rowId, *column, value, reason);
}

bool CEncapFamilyTable::CheckCellValue(const std::u16string& rowId, const CEncapFamilyColumn& column,
                                       const std::u16string& value, std::string* reason) {
    std::string why;
    const bool valid = partfam::Guarded(false, [&]() -> bool {
        const DataTypes::ColumnDataType type = column.GetDataType();
        if (value.empty() || type == DataTypes::String || column.IsRawColumn())
            return true;
        const bool number = type == DataTypes::Real || type == DataTypes::Integer;
        if (partfam::ContainsEither(value, u'{', u'}')) {
            // A formula: its value depends on cells that may change after it is written, so
            // what is checked is what does not, its form and the columns it names.
            switch (CheckFormulaSyntax(value, DataTypes::NormalFormula, type, column.UnitType())) {
            case CTableEvaluator::EvalSuccess:
                break;
            case CTableEvaluator::EvalInvalidReference:
                why = "not a valid formula: it names a column the family does not have";
                return false;
            case CTableEvaluator::EvalSyntaxError:
                why = "not a valid formula: its braces do not pair";
                return false;
            default:
                why = type == DataTypes::Boolean ? "not a valid formula: a logical cell reads one logical column"
                                                 : "not a valid formula";
                return false;
            }
            std::set<CEncapFamilyColumn*> reached;
            m_evaluator->GetReferencedColumnsDeep(value, reached);
            // Only a key to look up: the check changes nothing of the column.
            if (reached.count(const_cast<CEncapFamilyColumn*>(&column))) {
                why = "not a valid formula: it reads its own column";
                return false;
            }
            return true;
        }
        if (IsValueValid(rowId, column, nullptr, value))
            return true;
        double result = 0;
        if (type == DataTypes::Boolean) {
            why = "not a logical value";
            return false;
        }
        if (!number) {
            why = "the column has no known data type";
            return false;
        }
        const bool numeric = CStringUtil::IsNumericValue(value.c_str());
        if (!numeric && !GetValueFromExpression(value, column.UnitType(), result)) {
            // A quantity that the evaluator reads only without units is a value with a warning,
            // as a read of it is; it must still suit the column.
            std::u16string plain;
            if (m_evaluator && m_evaluator->ValueInUnit(value, std::u16string(), result)) {
                plain = partfam::FormatGeneral(result, 8);
                if (IsValueValid(rowId, column, nullptr, plain))
                    return true;
            } else if (!column.UnitType().empty() && !GetValueFromExpression(u"1", column.UnitType(), result)) {
                why = "the evaluator does not know the column's unit '" + partfam::ToUtf8(column.UnitType()) + "'";
                return false;
            } else {
                why = type == DataTypes::Integer ? "not an integer" : "not a number";
                return false;
            }
        }
        if (column.IsCustom()) {
            std::u16string range;
            column.GetFormula(range);
            why = "not in the column's range '" + partfam::ToUtf8(range) + "'";
        } else {
            why = "not an integer";
        }
        return false;
    });
    if (!valid && reason)
        *reason = why.empty() ? "the value could not be checked" : why;
    return valid;
}

int CEncapFamilyTable::CheckRangeColumnData(const std::u16string& columnId, const char16_t* range) {
    return partfam::Guarded(0, [&]() -> int {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        if (!column)
            return 0;
        const std::u16string rangeText = range ? std::u16string(range) : std::u16string();
        const std::u16string* given = rangeText.empty() ? nullptr : &rangeText;
        std::u16string value;
        for (size_t i = 0; i < m_rowIds.size(); ++i) {
            value.clear();
            GetValue(m_rowIds[i], column->ColumnID(), value);
            if (!IsValueValid(m_rowIds[i], *column, given, value))
                return static_cast<int>(i);
        }
        return -1;
    });
}

// ---- The evaluated export -----------------------------------------------------------------------

// The export is the text of the table element with every cell's text evaluated and the missing
// cells added, written as it is read: the family document stays as it is (its revision too),
// and no second tree is built only to be serialised and freed.
bool CEncapFamilyTable::GetEvaluatedXml(std::u16string& xml) {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_node.IsNode())
            return false;
        partfam::XMLTextWriter out("UTF-16");
        std::u16string language;
        GetActualLanguage(language);
        // Columns by exact ID, as cells name them; a cell of an ID the table knows only in
        // other letter case is read through the table's own lookup.
        std::unordered_map<std::u16string, size_t> positions;
        positions.reserve(m_columnIds.size());
        std::vector<CEncapFamilyColumn*> columns;
        for (size_t i = 0; i < m_columnIds.size(); ++i) {
            positions.emplace(m_columnIds[i], i);
            // Null only when the lookup itself failed (out of memory): no export then.
            CEncapFamilyColumn* column = GetFamilyColumnByID(m_columnIds[i]);
            if (!column)
                return false;
            columns.push_back(column);
        }
        std::vector<bool> seen(m_columnIds.size());
        std::u16string rowId, columnId, value;

        auto writeRow = [&](const XMLNode& row) {
            seen.assign(seen.size(), false);
            out.StartElement(row);
            XMLNode cell;
            for (bool more = row.GetFirstChildNode(cell) && cell.IsNode(); more; more = cell.GetNextSibling(cell)) {
                const Attribute id = ReadAttribute(cell, "ColumnId", columnId);
                if (id == Attribute::Missing)
                    return false;
                if (id == Attribute::NotAnElement) {
                    out.Copy(cell);
                    continue;
                }
                EvaluateResult result;
                if (const auto found = positions.find(columnId); found != positions.end()) {
                    seen[found->second] = true;
                    result = columns[found->second]->GetValue(rowId, language, value);
                } else {
                    result = GetValue(rowId, columnId, language, value);
                }
                if (!HasValue(result)) {
                    out.Copy(cell); // keeps its stored text
                    continue;
                }
                out.StartElement(cell);
                out.Text(value);
                out.EndElement();
            }
            for (size_t i = 0; i < columns.size(); ++i) {
                if (seen[i] || !HasValue(columns[i]->GetValue(rowId, language, value)))
                    continue;
                out.StartElement("Cell");
                out.Attribute("ColumnId", m_columnIds[i]);
                out.Text(value);
                out.EndElement();
            }
            out.EndElement();
            return true;
        };

        out.StartElement(m_node);
        XMLNode child;
        bool rowsDone = false;
        for (bool more = m_node.GetFirstChildNode(child) && child.IsNode(); more; more = child.GetNextSibling(child)) {
            std::string name;
            child.GetNodeName(name);
            // The first Rows section is the table's; anything else goes along as it is.
            if (name != "Rows" || rowsDone) {
                out.Copy(child);
                continue;
            }
            rowsDone = true;
            out.StartElement(child);
            XMLNode row;
            for (bool moreRows = child.GetFirstChildNode(row) && row.IsNode(); moreRows;
                 moreRows = row.GetNextSibling(row)) {
                const Attribute id = ReadAttribute(row, "RowId", rowId);
                if (id == Attribute::Missing)
                    return false;
                if (id == Attribute::NotAnElement)
                    out.Copy(row);
                else if (!writeRow(row))
                    return false;
            }
            out.EndElement();
        }
        return out.Finish(xml);
    });
}
