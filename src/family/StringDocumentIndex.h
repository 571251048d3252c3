// An index over one string document: the ColumnStrings element of each column, its property
// elements and its CellString elements by row. The localized lookups of a table go through it,
// so reading a localized cell costs two hash lookups instead of a walk of the document.
//
// The index answers exactly as the paths it replaces ("Table/ColumnStrings[@ColumnId=C]/
// Rows/CellString[@RowId=R]" and "Table/ColumnStrings[@ColumnId=C]/P": the first match in
// document order). It is rebuilt whenever the document changed since it was built, whoever
// changed it: the family, or a host through a handle to the document.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "xml/XMLParser.h"

namespace partfam {

class StringDocumentIndex {
public:
    // The CellString of the column and row; false when there is none.
    bool FindCell(const XMLParser& document, const std::u16string& columnId, const std::u16string& rowId,
                  XMLNode& cell);
    // The first property element (Title, ColumnwideValue, ...) of the column's ColumnStrings
    // elements; false when there is none.
    bool FindProperty(const XMLParser& document, const std::u16string& columnId, const std::u16string& property,
                      XMLNode& element);

private:
    struct Column {
        std::vector<XMLNode> strings;                      // the column's ColumnStrings, in order
        std::unordered_map<std::u16string, XMLNode> cells; // first CellString by row ID
    };
    void Refresh(const XMLParser& document);

    uint64_t m_revision = 0;
    bool m_built = false;
    std::unordered_map<std::u16string, Column> m_columns;
};

} // namespace partfam
