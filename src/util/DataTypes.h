// DataTypes: the four data types of a table column, in their stored and display vocabularies,
// and the kinds of expression handed to the evaluator.
#pragma once

#include <string>
#include <vector>

class DataTypes {
public:
    enum ColumnDataType { String = 0, Real = 1, Integer = 2, Boolean = 3 };
    enum ColumnFormulaType { RangeFormula = 100, NormalFormula = 101, MaterialFormula = 102 };

    // Stored type names ("string", "double", "integer", "boolean") in enumerator order.
    static std::vector<std::u16string> GetTypes();
    // Display names ("String", "Real", "Integer", "Boolean") in enumerator order.
    static std::vector<std::u16string> GetItems();

    // Stored name, compared without regard to case; String when none matches.
    static ColumnDataType DataTypeStr2Num(const std::u16string& name);
    // Display name, compared exactly; String when none matches.
    static ColumnDataType ItemTypeStr2Num(const std::u16string& name);

    // The empty text for a value outside 0 to 3.
    static std::u16string DataTypeNum2Str(ColumnDataType type);
    static std::u16string ItemTypeNum2Str(ColumnDataType type);
};
