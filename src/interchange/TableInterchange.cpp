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
        // The object is reused from row to row, so a column without a cell would otherwise show
        // the text of the member read before.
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

// The cells one record changes in a member the family has.
struct PlannedEdit {
    int member = -1;
    std::vector<TableImportChange> cells;
};

// A new member's record, remembered by the hash of what names it (its ID or its key) so that two
// rows naming one new member are found in one sort, without a map entry for every row.
struct NewName {
    size_t hash = 0;
    uint32_t record = 0;
    bool operator<(const NewName& other) const {
        return hash != other.hash ? hash < other.hash : record < other.record;
    }
};

class Importer {
public:
    Importer(CEncapFamilyTable& table, const CsvTable& grid, const TableImportOptions& options,
             TableImportReport& report)
        : m_table(table), m_grid(grid), m_options(options), m_report(report), m_raw(table) {}

    bool Run() {
        ReadHeader();
        PlanRows();
        RefuseNewNamesTwice();
        if (!m_report.refusals.empty()) {
            std::stable_sort(m_report.refusals.begin(), m_report.refusals.end(),
                             [](const TableImportRefusal& a, const TableImportRefusal& b) { return a.row < b.row; });
            return false;
        }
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
        m_byId = !header.empty() && SameId(header[0], kRowIdHeader);
        m_firstField = m_byId ? 1 : 0;
        for (size_t c = m_firstField; c < header.size(); ++c)
            if (SameId(header[c], kRowIdHeader)) {
                Refuse(1, header[c], "the " + ToUtf8(kRowIdHeader) + " column must be the first column");
                m_headerUsable = false;
                return;
            }
        CStringMapTo<size_t> seen;
        m_columns.assign(header.size(), nullptr);
        m_positions.assign(header.size(), 0);
        m_refusedFields.assign(header.size(), false);
        for (size_t c = m_firstField; c < header.size(); ++c) {
            const std::u16string& id = header[c];
            if (seen.Contains(id)) {
                Refuse(1, id, "the column appears twice");
                m_refusedFields[c] = true;
                continue;
            }
            seen.SetAt(id, c);
            if (CEncapFamilyColumn* column = m_table.GetFamilyColumnByID(id)) {
                m_columns[c] = column;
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
        ReadKeyFields();
    }

    // The fields of the key columns, in the order of their key weights; none unless the table has
    // every key column.
    void ReadKeyFields() {
        auto keys = m_table.GetKeyColumns();
        std::stable_sort(keys.begin(), keys.end(), [](CEncapFamilyColumn* a, CEncapFamilyColumn* b) {
            return a->GetKeyWeight() < b->GetKeyWeight();
        });
        std::string all, missing;
        for (CEncapFamilyColumn* key : keys) {
            size_t found = 0;
            for (size_t c = m_firstField; c < m_columns.size() && !found; ++c)
                if (m_columns[c] == key)
                    found = c + 1;
            all += (all.empty() ? "" : ", ") + ToUtf8(key->ColumnID());
            if (!found)
                missing += (missing.empty() ? "" : ", ") + ToUtf8(key->ColumnID());
            else
                m_keyFields.push_back(found - 1);
        }
        if (!missing.empty())
            m_keyFields.clear();
        if (m_byId)
            return;
        // Without IDs the key is all that names a member.
        if (keys.empty()) {
            Refuse(1, std::u16string(),
                   "the table has no " + ToUtf8(kRowIdHeader) +
                       " column, and the family has no key columns to match its rows by");
            m_headerUsable = false;
        } else if (!missing.empty()) {
            Refuse(1, std::u16string(),
                   "the table has no " + ToUtf8(kRowIdHeader) +
                       " column, so its rows are matched by the key columns (" + all + "), and it lacks " + missing);
            m_headerUsable = false;
        }
    }

    // Key texts joined by NUL, which no cell and no table field can hold.
    template <typename Value> std::u16string KeyOf(Value&& valueOf) const {
        // The NUL keeps the keys 1, 23 and 12, 3 apart, which would both read 123 if simply
        // joined.
        std::u16string key;
        for (size_t field : m_keyFields) {
            key += valueOf(field);
            key.push_back(u'\0');
        }
        return key;
    }

    std::u16string RecordKey(size_t r) const {
        return KeyOf([&](size_t field) { return m_grid.FieldText(r, field); });
    }

    // "d=3, l=10": the key as a person reads it.
    std::string KeyText(size_t r) const {
        std::string text;
        for (size_t field : m_keyFields)
            text +=
                (text.empty() ? "" : ", ") + ToUtf8(m_grid.header[field]) + "=" + std::string(m_grid.Field(r, field));
        return text;
    }

    void IndexKeys() {
        const uint64_t members = m_table.GetRowsCount();
        for (uint64_t m = 0; m < members; ++m) {
            CEncapFamilyRow* row = m_table.GetFamilyRowByIndex(static_cast<int>(m));
            if (!row)
                continue;
            m_raw.Read(*row);
            const std::u16string key = KeyOf([&](size_t field) { return m_raw.Value(m_positions[field]); });
            auto inserted = m_byKey.emplace(key, std::make_pair(static_cast<int>(m), -1));
            if (!inserted.second && inserted.first->second.second < 0)
                inserted.first->second.second = static_cast<int>(m); // two members share the key
        }
    }

    static constexpr int kNewMember = -1, kRefusedRow = -2;

    // The existing member the record names, kNewMember or kRefusedRow; byKey tells how.
    int MatchMember(size_t r, bool& byKey) {
        byKey = false;
        const size_t row = m_grid.RowNumber(r);
        if (m_byId) {
            const std::u16string id = m_grid.FieldText(r, 0);
            if (!id.empty()) {
                const int index = m_table.GetFamilyRowIndexByID(id);
                if (index >= 0)
                    return index;
            }
        }
        if (m_keyFields.empty())
            return kNewMember;
        if (!m_byId)
            for (size_t field : m_keyFields)
                if (m_grid.Field(r, field).empty()) {
                    Refuse(row, m_grid.header[field],
                           "the key cell is empty, and without a " + ToUtf8(kRowIdHeader) +
                               " column a row names its member by its key");
                    return kRefusedRow;
                }
        if (!m_keysIndexed) {
            IndexKeys();
            m_keysIndexed = true;
        }
        const auto found = m_byKey.find(RecordKey(r));
        if (found == m_byKey.end())
            return kNewMember;
        if (found->second.second >= 0) {
            Refuse(row, std::u16string(),
                   "its key (" + KeyText(r) +
                       ") matches several members: " + ToUtf8(m_table.GetRowIDByIndex(found->second.first)) + " and " +
                       ToUtf8(m_table.GetRowIDByIndex(found->second.second)));
            return kRefusedRow;
        }
        byKey = true;
        return found->second.first;
    }

    // Whether the record's value for the field differs from what the member has, after checking
    // the new value; false for a refused value.
    bool Changes(size_t r, size_t c, const std::u16string& rowId, const std::u16string& before, std::u16string& value) {
        value = m_grid.FieldText(r, c);
        if (value == before)
            return false;
        std::string reason;
        if (m_columns[c] && !value.empty() &&
            !m_table.CheckCellValue(rowId, m_columns[c]->ColumnID(), value, &reason)) {
            Refuse(m_grid.RowNumber(r), m_columns[c]->ColumnID(), reason + ": " + Quoted(value));
            return false;
        }
        return true;
    }

    // Goes on past refused columns, so that one run lists every refused cell.
    void PlanRows() {
        if (!m_headerUsable)
            return;
        m_claimed.assign(m_table.GetRowsCount(), 0);
        // At most one a row; what is not used is never touched, and so costs no memory.
        m_report.addedMembers.reserve(m_grid.RecordCount());
        std::u16string value;
        for (size_t r = 0; r < m_grid.RecordCount(); ++r) {
            const size_t row = m_grid.RowNumber(r);
            bool byKey = false;
            const int member = MatchMember(r, byKey);
            if (member == kRefusedRow)
                continue;
            if (member == kNewMember) {
                PlanNewMember(r, value);
                continue;
            }
            if (m_claimed[member]) {
                Refuse(row, std::u16string(), "names the same member as row " + std::to_string(m_claimed[member]));
                continue;
            }
            m_claimed[member] = row;
            const std::u16string rowId = m_table.GetRowIDByIndex(member);
            m_report.matches.push_back({row, rowId, byKey});
            m_raw.Read(*m_table.GetFamilyRowByIndex(member));
            PlannedEdit plan;
            plan.member = member;
            for (size_t c = m_firstField; c < m_grid.header.size(); ++c) {
                if (m_refusedFields[c])
                    continue;
                const std::u16string& before = m_columns[c] ? m_raw.Value(m_positions[c]) : std::u16string();
                if (!Changes(r, c, rowId, before, value))
                    continue;
                const std::u16string& columnId = m_columns[c] ? m_columns[c]->ColumnID() : m_grid.header[c];
                plan.cells.push_back({row, rowId, columnId, before, value});
            }
            m_report.changes.insert(m_report.changes.end(), plan.cells.begin(), plan.cells.end());
            if (!plan.cells.empty())
                m_edits.push_back(std::move(plan));
        }
    }

    // A new member keeps nothing but its row: its cells are read from the table again when it is
    // written.
    void PlanNewMember(size_t r, std::u16string& value) {
        const std::u16string rowId = m_byId ? m_grid.FieldText(r, 0) : std::u16string();
        for (size_t c = m_firstField; c < m_grid.header.size(); ++c)
            if (!m_refusedFields[c])
                Changes(r, c, rowId, std::u16string(), value);
        if (!rowId.empty())
            m_newNames.push_back({UpperCaseHash()(rowId), static_cast<uint32_t>(r)});
        else if (!m_byId)
            m_newNames.push_back({std::hash<std::u16string>()(RecordKey(r)), static_cast<uint32_t>(r)});
        m_report.addedMembers.push_back({m_grid.RowNumber(r), rowId});
    }

    // Two new rows with one ID (by letter case, as IDs compare) or, without IDs, one key.
    void RefuseNewNamesTwice() {
        std::sort(m_newNames.begin(), m_newNames.end());
        for (size_t i = 1; i < m_newNames.size(); ++i) {
            const size_t r = m_newNames[i].record;
            for (size_t k = i; k-- > 0 && m_newNames[k].hash == m_newNames[i].hash;) {
                const size_t earlier = m_newNames[k].record;
                if (m_byId && EqualsNoCase(m_grid.FieldText(r, 0), m_grid.FieldText(earlier, 0))) {
                    Refuse(m_grid.RowNumber(r), kRowIdHeader,
                           "the new member ID is also given in row " + std::to_string(m_grid.RowNumber(earlier)));
                    break;
                }
                if (!m_byId && RecordKey(r) == RecordKey(earlier)) {
                    Refuse(m_grid.RowNumber(r), std::u16string(),
                           "its key (" + KeyText(r) + ") is also the key of row " +
                               std::to_string(m_grid.RowNumber(earlier)) + ", a new member");
                    break;
                }
            }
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
        for (PlannedEdit& plan : m_edits)
            Write(m_table.GetRowIDByIndex(plan.member), plan.cells);
        std::vector<TableImportChange> cells;
        size_t r = 0; // the new members are in row order, as the records are
        for (TableImportMember& member : m_report.addedMembers) {
            while (m_grid.RowNumber(r) != member.row)
                ++r;
            CEncapFamilyRow* row = m_table.InsertNewRow(static_cast<int>(m_table.GetRowsCount()), member.rowId);
            if (!row)
                continue;
            row->GetRowID(member.rowId);
            cells.clear();
            for (size_t c = m_firstField; c < m_grid.header.size(); ++c) {
                if (m_grid.Field(r, c).empty())
                    continue;
                TableImportChange cell;
                cell.columnId = m_columns[c] ? m_columns[c]->ColumnID() : m_grid.header[c];
                cell.after = m_grid.FieldText(r, c);
                cells.push_back(std::move(cell));
            }
            Write(member.rowId, cells);
        }
        for (const std::u16string& id : m_report.deletedMembers)
            m_table.DeleteRow(m_table.GetFamilyRowIndexByID(id));
    }

    CEncapFamilyTable& m_table;
    const CsvTable& m_grid;
    const TableImportOptions& m_options;
    TableImportReport& m_report;
    RawCells m_raw;
    bool m_byId = true;                         // the first field is RowId
    size_t m_firstField = 1;                    // of the cells: past RowId, when there is one
    std::vector<CEncapFamilyColumn*> m_columns; // by field; null for RowId and added columns
    std::vector<size_t> m_positions;            // by field: the column's position in the table
    std::vector<bool> m_refusedFields;          // by field: a refused column, whose cells are not read
    bool m_headerUsable = true;
    std::vector<size_t> m_keyFields; // the fields of the key columns, in key order
    // By key: the member that has it, and a second one (else -1).
    std::unordered_map<std::u16string, std::pair<int, int>> m_byKey;
    bool m_keysIndexed = false;
    std::vector<uint32_t> m_claimed; // by member: the row that names it, 0 for none
    std::vector<PlannedEdit> m_edits;
    std::vector<NewName> m_newNames;
};

// Every exported record in turn, as (member ID, cells by column), so that the CSV text is
// written without a table in between.
template <typename Sink>
void ForEachExportedRecord(CEncapFamilyTable& table, const TableExportOptions& options, Sink&& sink) {
    const auto& columns = table.GetAllColumnIDs();
    std::vector<bool> localized(columns.size(), false);
    if (!options.language.empty())
        for (size_t c = 0; c < columns.size(); ++c)
            localized[c] = table.IsColumnLocalized(columns[c]);
    RawCells raw(table);
    const auto& rows = table.GetAllRowIDs();
    std::vector<std::u16string> record(columns.size() + 1);
    for (size_t r = 0; r < rows.size(); ++r) {
        CEncapFamilyRow* row = table.GetFamilyRowByIndex(static_cast<int>(r));
        if (!row)
            continue;
        raw.Read(*row);
        record[0] = rows[r];
        for (size_t c = 0; c < columns.size(); ++c) {
            std::u16string& text = record[c + 1];
            const auto result = localized[c] ? table.GetValue(rows[r], columns[c], options.language, text)
                                             : CTableEvaluator::EvalNoValue;
            if (result != CTableEvaluator::EvalSuccess)
                text = raw.Value(c);
        }
        sink(r, record);
    }
}

std::vector<std::u16string> ExportHeader(CEncapFamilyTable& table) {
    const auto& columns = table.GetAllColumnIDs();
    std::vector<std::u16string> header;
    header.reserve(columns.size() + 1);
    header.push_back(kRowIdHeader);
    header.insert(header.end(), columns.begin(), columns.end());
    return header;
}

std::string Failure(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}

} // namespace

bool ExportTable(CEncapFamilyTable& table, const TableExportOptions& options, CsvTable& grid, std::string& error) {
    try {
        grid.Clear();
        grid.header = ExportHeader(table);
        ForEachExportedRecord(table, options, [&](size_t r, const std::vector<std::u16string>& record) {
            grid.AddRecord(record, r + 2);
        });
        return true;
    } catch (const std::exception& e) {
        grid.Clear();
        error = Failure(e);
        return false;
    }
}

bool ExportTableCsv(CEncapFamilyTable& table, const TableExportOptions& options, std::string& csv, std::string& error) {
    try {
        CsvWriter writer;
        writer.Record(ExportHeader(table));
        ForEachExportedRecord(table, options,
                              [&](size_t, const std::vector<std::u16string>& record) { writer.Record(record); });
        csv = writer.Take();
        return true;
    } catch (const std::exception& e) {
        error = Failure(e);
        return false;
    }
}

// False with an empty error means the report lists refusals; an error text means an exception
// ended the run.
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
        CsvOptions csvOptions;
        csvOptions.delimiter = options.delimiter;
        if (!ReadCsv(csv, grid, report.error, csvOptions))
            return false;
    } catch (const std::exception& e) {
        report.error = Failure(e);
        return false;
    }
    return ImportTable(table, grid, options, report);
}

} // namespace partfam
