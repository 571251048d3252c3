// A family table in and out of spreadsheets: the raw table as CSV (and XLSX), and a CSV table
// applied back to the family.
//
// The exported table has a header row "RowId" and the column IDs in column order, then one row
// per member in member order: its ID and, for each column, the member's cell as stored (empty
// where the member has no cell, so formula columns keep their formulas and overrides show as
// values). Applying such a table unchanged changes nothing, so a host can offer "edit in a
// spreadsheet" without the family drifting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/Csv.h"

class CEncapFamilyTable;

namespace partfam {

struct TableExportOptions {
    // Empty: every cell as the family document stores it. A language: the cells of localized
    // columns hold the member's text in that language instead.
    std::u16string language;
};

// The exported table as text; false with a message when the table cannot be read.
bool ExportTable(CEncapFamilyTable& table, const TableExportOptions& options, CsvTable& grid, std::string& error);
// The same as CSV text (UTF-8, RFC 4180, CRLF line ends).
bool ExportTableCsv(CEncapFamilyTable& table, const TableExportOptions& options, std::string& csv, std::string& error);
// The same as a one-sheet XLSX workbook, written beside the path and renamed over it. Cells of
// number columns that hold plain numbers become numbers; everything else is text, never a formula.
bool ExportTableXlsx(CEncapFamilyTable& table, const TableExportOptions& options, const std::string& path,
                     std::string& error);

struct TableImportOptions {
    bool deleteMissing = false; // delete the members that no row of the table names
    bool addColumns = false;    // add a string column for each unknown header (else refuse it)
    bool dryRun = false;        // decide and report everything, change nothing
    char delimiter = 0;         // of the CSV text (CsvOptions::delimiter): 0 detects ',' or ';'
};

// Rows are numbered as a spreadsheet numbers them: the header is row 1.
struct TableImportRefusal {
    size_t row = 0;
    std::u16string column; // empty for a refusal of the whole row
    std::string reason;
};

struct TableImportChange {
    size_t row = 0;
    std::u16string rowId;
    std::u16string columnId;
    std::u16string before; // the cell as stored, empty when there was none
    std::u16string after;  // empty: the cell is removed
};

// A row that names a member the family has.
struct TableImportMatch {
    size_t row = 0;
    std::u16string rowId;
    bool byKey = false; // named by its key cells, not by its RowId
};

struct TableImportMember {
    size_t row = 0;
    std::u16string rowId; // for a new member without an ID in the table: the new GUID, once applied
};

struct TableImportReport {
    std::string error; // a table that could not be read at all
    std::vector<TableImportRefusal> refusals;
    std::vector<TableImportMatch> matches;  // in row order
    std::vector<TableImportChange> changes; // cells of members that were there before
    std::vector<TableImportMember> addedMembers;
    std::vector<std::u16string> deletedMembers;
    std::vector<std::u16string> addedColumns;
    bool Changed() const {
        return !changes.empty() || !addedMembers.empty() || !deletedMembers.empty() || !addedColumns.empty();
    }
};

// Applies a table of the exported shape to the family table. A row names its member by ID, else
// (without an ID, or with one the family does not know) by the values of the family's key
// columns when the table has them all; a row that names no member is a new member (with the
// row's ID when it has one). A table without a RowId column (a supplier's or a peer's table)
// names every member by its key: it must have every key column and a value in each of them in
// every row; a row whose key is no member's is a new member with a new ID. Keys compare as the
// cells' texts, exactly. A row whose key several members share, two rows naming one member and
// two new rows of one key are refused. Only cells that differ from what is stored are written,
// through the table's SetValue, so revisions and caches follow as for any edit; cells of columns
// the table leaves out stay, and the members keep their order. Every changed value is checked
// against its column (CheckCellValue) first: when the text cannot be read, or any cell or row is
// refused, the report says why, the call returns false and the family is unchanged. A dry run
// returns the same report without changing anything. Beyond the family, the import holds about
// fifty bytes for each new member besides the table.
bool ImportTable(CEncapFamilyTable& table, const CsvTable& grid, const TableImportOptions& options,
                 TableImportReport& report);
bool ImportTableCsv(CEncapFamilyTable& table, std::string_view csv, const TableImportOptions& options,
                    TableImportReport& report);

// The name of the member ID column in the header.
inline constexpr char16_t kRowIdHeader[] = u"RowId";

} // namespace partfam
