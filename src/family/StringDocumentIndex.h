// An index over one string document: the ColumnStrings element of each column, its property
// elements and its CellString elements by row. The localized lookups of a table go through it,
// so reading a localized cell costs two hash lookups instead of a walk of the document.
//
// The index answers exactly as the paths it replaces ("Table/ColumnStrings[@ColumnId=C]/
// Rows/CellString[@RowId=R]" and "Table/ColumnStrings[@ColumnId=C]/P": the first match in
// document order).
//
// Keyed on the document's revision (XMLParser::GetRevision), the one mechanism by which every
// cache of the family model knows whether it is current. The library's own writes to the
// document tell the index what they changed (the Note functions), and the index then moves to
// the new revision without a rebuild; a revision it was not told about (a host's edit through a
// handle, a write that could not say what it did) makes the next lookup rebuild it.
#pragma once

#include <cstdint>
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

    // The library's own writes. Each takes the revision the document had just before the write;
    // when the index was current then, it takes in the change and becomes current again,
    // otherwise it stays out of date and is rebuilt by the next lookup. None of them throws.
    //
    // A write that adds or removes no ColumnStrings and no CellString (texts, property
    // elements, Rows elements, anything outside Table).
    void NoteOtherWrite(const XMLParser& document, uint64_t before) noexcept;
    // A ColumnStrings element added for the column as the last child of the first Table.
    void NoteColumnStringsAdded(const XMLParser& document, uint64_t before, const std::u16string& columnId,
                                const XMLNode& strings) noexcept;
    // A CellString added as the last child of a Rows element of the column.
    void NoteCellAdded(const XMLParser& document, uint64_t before, const std::u16string& columnId,
                       const std::u16string& rowId, const XMLNode& cell) noexcept;
    // A CellString of the column and row removed from the document; `cell` still refers to it.
    void NoteCellRemoved(const XMLParser& document, uint64_t before, const std::u16string& columnId,
                         const std::u16string& rowId, const XMLNode& cell) noexcept;

    // How often the index was built from the whole document (for tests and benchmarks).
    uint64_t GetBuildCount() const { return m_builds; }

private:
    struct Column {
        std::vector<XMLNode> strings;                      // the column's ColumnStrings, in order
        std::unordered_map<std::u16string, XMLNode> cells; // first CellString by row ID
    };
    void Refresh(const XMLParser& document);
    // Whether a write that started at `before` may be taken in.
    bool CurrentAt(uint64_t before) const { return m_built && m_revision == before; }
    void Invalidate() noexcept { m_built = false; }

    uint64_t m_revision = 0; // of the document the index is current for (when built)
    bool m_built = false;
    // Some column and row had more than one CellString when the index was built: removing the
    // first one then brings a later one forward, which only a rebuild finds.
    bool m_duplicates = false;
    uint64_t m_builds = 0;
    std::unordered_map<std::u16string, Column> m_columns;
};

} // namespace partfam
