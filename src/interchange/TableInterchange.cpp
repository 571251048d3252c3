#include "interchange/TableInterchange.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <unordered_map>

#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyRow.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/RangeParser.h"
#include "util/StringMapTo.h"
#include "util/StringUtil.h"

namespace partfam {
namespace {

constexpr char16_t kRevisionColumn[] = u"MEMBER_REVISION";

bool SameId(const std::u16string& a, const std::u16string& b) {
    return EqualsNoCase(a, b);
}

// Every raw cell of one member, by the position of its column. The row's Cell elements are read
// once in document order; a cell naming no column is not part of the table, and of two cells for
// one column the first is the one the table reads.
class RawCells {
public:
    explicit RawCells(const CEncapFamilyTable& table) {
        const auto& ids = table.GetAllColumnIDs();
        for (size_t c = 0; c < ids.size(); ++c)
            m_positions.emplace(ids[c], c);
        m_values.resize(ids.size());
        m_present.resize(ids.size());
    }

    void Read(CEncapFamilyRow& row) {
        std::fill(m_present.begin(), m_present.end(), false);
        XMLNode cell;
        std::u16string name, columnId;
        for (bool more = row.GetXMLNode().GetFirstChildNode(cell); more; more = cell.GetNextSibling(cell)) {
            if (!cell.GetNodeName(name) || name != u"Cell" || !cell.GetProperty(u"ColumnId", columnId))
                continue;
            const auto found = m_positions.find(columnId);
            if (found == m_positions.end() || m_present[found->second])
                continue;
            m_present[found->second] = true;
            cell.GetNodeText(m_values[found->second]);
        }
        for (size_t c = 0; c < m_values.size(); ++c)
            if (!m_present[c])
                m_values[c].clear();
    }

    const std::u16string& Value(size_t column) const { return m_values[column]; }

private:
    std::unordered_map<std::u16string, size_t> m_positions; // exact IDs, as cells name their columns
    std::vector<std::u16string> m_values;
    std::vector<bool> m_present;
};

std::string Quoted(std::u16string_view text) {
    return "'" + ToUtf8(text) + "'";
}

// What one record of the table does to the family.
struct PlannedRow {
    size_t record = 0;
    int member = -1; // index of the existing member, -1 for a new one
    std::vector<TableImportChange> cells;
};

class Importer {
public:
    Importer(CEncapFamilyTable& table, const CsvTable& grid, const TableImportOptions& options,
             TableImportReport& report)
        : m_table(table), m_grid(grid), m_options(options), m_report(report), m_raw(table) {}

    bool Run() {
        ReadHeader();
        PlanRows();
        if (!m_report.refusals.empty())
            return false;
        if (m_options.deleteMissing)
            for (size_t m = 0; m < m_claimed.size(); ++m)
                if (m_claimed[m] == 0)
                    m_report.deletedMembers.push_back(m_table.GetRowIDByIndex(static_cast<int>(m)));
        if (!m_options.dryRun)
            Apply();
        return true;
    }

private:
    void Refuse(size_t row, const std::u16string& column, std::string reason) {
        m_report.refusals.push_back({row, column, std::move(reason)});
    }

    void ReadHeader() {
        const auto& header = m_grid.header;
        if (header.empty() || !SameId(header[0], kRowIdHeader)) {
            Refuse(1, header.empty() ? std::u16string() : header[0],
                   "the first column must be " + ToUtf8(kRowIdHeader) + ", the member IDs");
            m_headerUsable = false;
            return;
        }
        CStringMapTo<size_t> seen;
        m_columns.assign(header.size(), nullptr);
        m_refusedFields.assign(header.size(), false);
        for (size_t c = 1; c < header.size(); ++c) {
            const std::u16string& id = header[c];
            if (seen.Contains(id)) {
                Refuse(1, id, "the column appears twice");
                m_refusedFields[c] = true;
                continue;
            }
            seen.SetAt(id, c);
            if (CEncapFamilyColumn* column = m_table.GetFamilyColumnByID(id)) {
                m_columns[c] = column;
                m_positions.resize(header.size());
                m_positions[c] = static_cast<size_t>(m_table.GetFamilyColumnIndexByID(id));
            } else if (!m_options.addColumns) {
                Refuse(1, id, "the family has no such column");
                m_refusedFields[c] = true;
            } else if (!m_table.IsValidNewColumnName(id)) {
                Refuse(1, id, "not a valid column ID (a letter, then letters, digits, '_' or '-')");
                m_refusedFields[c] = true;
            } else {
                m_report.addedColumns.push_back(id);
            }
        }
        m_positions.resize(header.size());
        for (CEncapFamilyColumn* key : m_table.GetKeyColumns()) {
            size_t found = 0;
            for (size_t c = 1; c < header.size() && !found; ++c)
                if (m_columns[c] == key)
                    found = c;
            if (!found) { // without every key column a row cannot be matched by its key
                m_keyFields.clear();
                break;
            }
            m_keyFields.push_back(found);
        }
    }

    // Key texts joined by NUL, which no cell and no table field can hold.
    template <typename Value> std::u16string KeyOf(Value&& valueOf) const {
        std::u16string key;
        for (size_t field : m_keyFields) {
            key += valueOf(field);
            key.push_back(u'\0');
        }
        return key;
    }

    void IndexKeys() {
        const uint64_t members = m_table.GetRowsCount();
        for (uint64_t m = 0; m < members; ++m) {
            CEncapFamilyRow* row = m_table.GetFamilyRowByIndex(static_cast<int>(m));
            if (!row)
                continue;
            m_raw.Read(*row);
            const std::u16string key = KeyOf([&](size_t field) { return m_raw.Value(m_positions[field]); });
            auto inserted = m_byKey.emplace(key, static_cast<int>(m));
            if (!inserted.second)
                inserted.first->second = -2; // two members share the key: it names neither
        }
    }

    int MatchMember(size_t r, const std::vector<std::u16string>& record) {
        const size_t row = m_grid.rowNumbers[r];
        const std::u16string& id = record[0];
        if (!id.empty()) {
            const int index = m_table.GetFamilyRowIndexByID(id);
            if (index >= 0)
                return index;
        }
        if (m_keyFields.empty())
            return -1;
        if (!m_keysIndexed) {
            IndexKeys();
            m_keysIndexed = true;
        }
        const auto found = m_byKey.find(KeyOf([&](size_t field) -> const std::u16string& { return record[field]; }));
        if (found == m_byKey.end())
            return -1;
        if (found->second == -2) {
            Refuse(row, std::u16string(), "its key columns match several members");
            return -3;
        }
        return found->second;
    }

    // Goes on past refused columns, so that one run lists every refused cell.
    void PlanRows() {
        if (!m_headerUsable)
            return;
        m_claimed.assign(m_table.GetRowsCount(), 0);
        CStringMapTo<size_t> newIds;
        for (size_t r = 0; r < m_grid.records.size(); ++r) {
            const auto& record = m_grid.records[r];
            const size_t row = m_grid.rowNumbers[r];
            const int member = MatchMember(r, record);
            if (member == -3)
                continue;
            PlannedRow plan;
            plan.record = r;
            plan.member = member;
            std::u16string rowId = record[0];
            if (member >= 0) {
                if (m_claimed[member]) {
                    Refuse(row, std::u16string(), "names the same member as row " + std::to_string(m_claimed[member]));
                    continue;
                }
                m_claimed[member] = row;
                rowId = m_table.GetRowIDByIndex(member);
                m_raw.Read(*m_table.GetFamilyRowByIndex(member));
            } else if (!rowId.empty()) {
                if (const size_t* earlier = newIds.Find(rowId)) {
                    Refuse(row, kRowIdHeader, "the new member ID is also given in row " + std::to_string(*earlier));
                    continue;
                }
                newIds.SetAt(rowId, row);
            }
            for (size_t c = 1; c < record.size(); ++c) {
                if (m_refusedFields[c])
                    continue;
                const std::u16string& value = record[c];
                const std::u16string before = member >= 0 && m_columns[c] ? m_raw.Value(m_positions[c]) : u"";
                if (value == before)
                    continue;
                const std::u16string& columnId = m_columns[c] ? m_columns[c]->ColumnID() : m_grid.header[c];
                std::string reason;
                if (m_columns[c] && !value.empty() &&
                    !m_table.CheckCellValue(rowId, m_columns[c]->ColumnID(), value, &reason)) {
                    Refuse(row, columnId, reason + ": " + Quoted(value));
                    continue;
                }
                plan.cells.push_back({row, rowId, columnId, before, value});
            }
            if (member < 0)
                m_report.addedMembers.push_back({row, rowId});
            else
                m_report.changes.insert(m_report.changes.end(), plan.cells.begin(), plan.cells.end());
            m_plans.push_back(std::move(plan));
        }
    }

    void Write(const std::u16string& rowId, std::vector<TableImportChange>& cells) {
        // An explicit revision wins over the one a geometry change would give the member.
        std::stable_partition(cells.begin(), cells.end(),
                              [](const TableImportChange& cell) { return !SameId(cell.columnId, kRevisionColumn); });
        for (const TableImportChange& cell : cells)
            m_table.SetValue(rowId, cell.columnId, cell.after, true);
    }

    void Apply() {
        for (const std::u16string& id : m_report.addedColumns)
            m_table.InsertNewColumn(static_cast<int>(m_table.GetColumnsCount()), id);
        size_t added = 0;
        for (PlannedRow& plan : m_plans) {
            if (plan.member >= 0) {
                Write(m_table.GetRowIDByIndex(plan.member), plan.cells);
                continue;
            }
            TableImportMember& member = m_report.addedMembers[added++];
            CEncapFamilyRow* row = m_table.InsertNewRow(static_cast<int>(m_table.GetRowsCount()), member.rowId);
            if (!row)
                continue;
            row->GetRowID(member.rowId);
            for (TableImportChange& cell : plan.cells)
                cell.rowId = member.rowId;
            Write(member.rowId, plan.cells);
        }
        for (const std::u16string& id : m_report.deletedMembers)
            m_table.DeleteRow(m_table.GetFamilyRowIndexByID(id));
    }

    CEncapFamilyTable& m_table;
    const CsvTable& m_grid;
    const TableImportOptions& m_options;
    TableImportReport& m_report;
    RawCells m_raw;
    std::vector<CEncapFamilyColumn*> m_columns; // by field; null for RowId and added columns
    std::vector<size_t> m_positions;            // by field: the column's position in the table
    std::vector<bool> m_refusedFields;          // by field: a refused column, whose cells are not read
    bool m_headerUsable = true;
    std::vector<size_t> m_keyFields; // the fields of the key columns, in key order
    std::unordered_map<std::u16string, int> m_byKey;
    bool m_keysIndexed = false;
    std::vector<size_t> m_claimed; // by member: the row that names it, 0 for none
    std::vector<PlannedRow> m_plans;
};

std::string Failure(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}

} // namespace

bool ExportTable(CEncapFamilyTable& table, const TableExportOptions& options, CsvTable& grid, std::string& error) {
    try {
        grid = CsvTable();
        const auto& columns = table.GetAllColumnIDs();
        grid.header.reserve(columns.size() + 1);
        grid.header.push_back(kRowIdHeader);
        grid.header.insert(grid.header.end(), columns.begin(), columns.end());
        std::vector<bool> localized(columns.size(), false);
        if (!options.language.empty())
            for (size_t c = 0; c < columns.size(); ++c)
                localized[c] = table.IsColumnLocalized(columns[c]);
        RawCells raw(table);
        const auto& rows = table.GetAllRowIDs();
        grid.records.reserve(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            CEncapFamilyRow* row = table.GetFamilyRowByIndex(static_cast<int>(r));
            if (!row)
                continue;
            raw.Read(*row);
            std::vector<std::u16string> record;
            record.reserve(columns.size() + 1);
            record.push_back(rows[r]);
            for (size_t c = 0; c < columns.size(); ++c) {
                std::u16string text;
                const auto result = localized[c] ? table.GetValue(rows[r], columns[c], options.language, text)
                                                 : CTableEvaluator::EvalNoValue;
                record.push_back(result == CTableEvaluator::EvalSuccess ? text : raw.Value(c));
            }
            grid.records.push_back(std::move(record));
            grid.rowNumbers.push_back(r + 2);
        }
        return true;
    } catch (const std::exception& e) {
        error = Failure(e);
        return false;
    }
}

bool ExportTableCsv(CEncapFamilyTable& table, const TableExportOptions& options, std::string& csv, std::string& error) {
    CsvTable grid;
    if (!ExportTable(table, options, grid, error))
        return false;
    try {
        CsvWriter writer;
        writer.Record(grid.header);
        for (const auto& record : grid.records)
            writer.Record(record);
        csv = writer.Take();
        return true;
    } catch (const std::exception& e) {
        error = Failure(e);
        return false;
    }
}

bool ImportTable(CEncapFamilyTable& table, const CsvTable& grid, const TableImportOptions& options,
                 TableImportReport& report) {
    report = TableImportReport();
    try {
        return Importer(table, grid, options, report).Run();
    } catch (const std::exception& e) {
        report.error = Failure(e);
        return false;
    }
}

bool ImportTableCsv(CEncapFamilyTable& table, std::string_view csv, const TableImportOptions& options,
                    TableImportReport& report) {
    report = TableImportReport();
    CsvTable grid;
    try {
        if (!ReadCsv(csv, grid, report.error))
            return false;
    } catch (const std::exception& e) {
        report.error = Failure(e);
        return false;
    }
    return ImportTable(table, grid, options, report);
}

} // namespace partfam
