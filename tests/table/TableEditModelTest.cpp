// Random edits against a plain model of the table: after every edit the table, its lookups, its
// document, its strings and every evaluated cell agree with the model; a refused edit leaves the
// document byte-identical.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;
using R = CTableEvaluator;

// Position in the model's vector is the column's position in the table. The ID keeps its exact
// spelling, because cells are keyed by it even though lookups ignore case.
struct ModelColumn {
    std::u16string id;
    std::u16string reference; // the formula is "{reference} & "+"", or none when empty
    // Zero stands for a column outside the key. Deleting a column with a positive weight lowers
    // the larger weights by one.
    int weight = 0;
};

// An empty cell has no entry in the map: setting an empty value erases the entry, so the map can
// be compared directly with the Cell elements of the document.
struct ModelRow {
    std::u16string id;
    std::map<std::u16string, std::u16string> cells; // raw cells by exact column ID
};

bool Same(const std::u16string& a, const std::u16string& b) {
    return partfam::EqualsNoCase(a, b);
}

// Each formula adds one plus sign, so a value shows how many formulas it passed through. If F
// refers to A and A holds "a", F is "a+", and a column referring to F is "a++".
std::u16string FormulaOf(const std::u16string& reference) {
    return u"{" + reference + u"} & \"+\"";
}

// A second, much simpler account of the table, with plain vectors and linear searches. It must be
// updated by the test in the same way as the table, because nothing here reads the table back.
class Model {
public:
    std::vector<ModelColumn> columns;
    std::vector<ModelRow> rows;

    // Case is ignored, so "c1" finds a column C1. The insert and duplicate cases rely on this to
    // predict that an ID differing only in case is refused.
    int ColumnIndex(const std::u16string& id) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (Same(columns[i].id, id))
                return static_cast<int>(i);
        return -1;
    }
    int RowIndex(const std::u16string& id) const {
        for (size_t i = 0; i < rows.size(); ++i)
            if (Same(rows[i].id, id))
                return static_cast<int>(i);
        return -1;
    }
    // What the table should answer; nothing for a failed evaluation.
    // A duplicate may reference its own ID: its source referenced a deleted column of that ID.
    std::optional<std::u16string> Evaluate(const ModelRow& row, const std::u16string& columnId,
                                           std::set<int> visiting = {}) const {
        // The visited set holds indexes, not IDs, so two spellings of one ID count as the same
        // column. Reaching a column a second time is a cycle and fails, as does an ID that no
        // column has.
        const int index = ColumnIndex(columnId);
        if (index < 0 || !visiting.insert(index).second)
            return std::nullopt;
        const ModelColumn& column = columns[static_cast<size_t>(index)];
        const auto cell = row.cells.find(column.id);
        // A raw cell wins over the formula, and RID and STATUS are read as raw cells whatever
        // their reference says. In the starting table F is "b7" in row r2, where it has a raw
        // cell, but "a+" in row r1, where it is computed from A.
        if (Same(column.id, u"RID") || Same(column.id, u"STATUS") || cell != row.cells.end() ||
            column.reference.empty())
            return cell == row.cells.end() ? std::u16string() : cell->second;
        // A failure anywhere along the chain fails the whole value. An empty referenced value is a
        // success, though, and gives "+".
        const auto referenced = Evaluate(row, column.reference, visiting);
        if (!referenced)
            return std::nullopt;
        return *referenced + u"+";
    }
    // Whether the column's value is computed, directly or not, from the target's.
    bool DependsOn(const std::u16string& columnId, const std::u16string& target) const {
        // A formula has one reference, so this follows a single chain. With F referring to A,
        // asking whether F depends on A is true after one hop, and a column depends on itself at
        // once. The set of seen indexes ends the walk if the chain loops without meeting the
        // target.
        std::set<int> seen;
        for (std::u16string id = columnId;;) {
            if (Same(id, target))
                return true;
            const int index = ColumnIndex(id);
            if (index < 0 || columns[static_cast<size_t>(index)].reference.empty() || !seen.insert(index).second)
                return false;
            id = columns[static_cast<size_t>(index)].reference;
        }
    }
};

// The empty value is there to exercise the removal of a cell.
const char16_t* const kValues[] = {u"", u"a", u"b7", u"zz"};
// Several of these are meant to collide: A and F exist at the start, "Status" and "Rid" differ
// from the hidden columns only in case, and "c1" clashes with "C1". They become usable once the
// column in the way is deleted.
const char16_t* const kNewColumns[] = {u"C1", u"C2", u"C3", u"Status", u"Rid", u"A", u"F", u"c1"};
// "9bad" and "d 1" are refused as column IDs whatever the table holds, "B" while that column
// exists, and "d1" while "D1" does.
const char16_t* const kNewNames[] = {u"D1", u"D2", u"B", u"9bad", u"d 1", u"d1"};

class TableEditModel : public ::testing::Test {
protected:
    void SetUp() override {
        // The weights run 1, 3, 2 in column order, so weight order and position differ and a
        // mix-up of the two shows.
        const std::u16string columns = Column(u"A", u"string", u"", u"", u"KeyWeight=\"1\"") +
                                       Column(u"F", u"string", u"", FormulaOf(u"A").c_str(), u"KeyWeight=\"3\"") +
                                       Column(u"B", u"string", u"", u"", u"KeyWeight=\"2\"") +
                                       Column(u"RID", u"string", u"", u"", u"Hidden=\"true\"") +
                                       Column(u"STATUS", u"string", u"", u"", u"Hidden=\"true\"");
        // Row r1 leaves F to its formula while r2 overrides it with a raw cell, so both ways of
        // getting a value are present from the first check.
        const std::u16string rows = u"<Row RowId=\"r1\">" + Cell(u"A", u"a") + Cell(u"RID", u"r1") +
                                    u"</Row><Row RowId=\"r2\">" + Cell(u"B", u"zz") + Cell(u"F", u"b7") + u"</Row>";
        // These strings must repeat the raw cells of A, B and F above, since the check compares
        // the two sets exactly.
        const std::u16string strings =
            u"<S xml:lang=\"en-US\"><Table><ColumnStrings ColumnId=\"A\"><Rows><CellString RowId=\"r1\">a</CellString>"
            u"</Rows></ColumnStrings><ColumnStrings ColumnId=\"B\"><Rows><CellString RowId=\"r2\">zz</CellString>"
            u"</Rows></ColumnStrings><ColumnStrings ColumnId=\"F\"><Rows><CellString RowId=\"r2\">b7</CellString>"
            u"</Rows></ColumnStrings></Table></S>";
        Reload(Family(columns, rows), strings);
        // This is the same table written by hand for the model. A change to the XML above needs
        // the same change here, or the check at load fails.
        model.columns = {{u"A", u"", 1}, {u"F", u"A", 3}, {u"B", u"", 2}, {u"RID", u"", 0}, {u"STATUS", u"", 0}};
        model.rows = {{u"r1", {{u"A", u"a"}, {u"RID", u"r1"}}}, {u"r2", {{u"B", u"zz"}, {u"F", u"b7"}}}};
    }

    // The table pointer must be fetched again because the family it came from is replaced. The
    // arguments are finished strings, so a caller may build them from the family that is about to
    // go.
    void Reload(const std::u16string& xml, const std::u16string& strings) {
        family = Open(xml, nullptr, {strings});
        table = family->GetEncapFamilyTable();
        ASSERT_NE(table, nullptr);
    }
    std::u16string Document() const {
        std::u16string xml;
        family->GetFamilyXML().GetXml(xml);
        return xml;
    }
    std::u16string StringsXml() const {
        XMLParser strings;
        std::u16string xml;
        family->GetStringsFamilyXML(0, strings);
        strings.GetXml(xml);
        return xml;
    }

    // Both ends are included, so low must not exceed high. Every random choice draws from the one
    // seeded generator, so adding or reordering a draw changes the whole sequence of edits that
    // follows.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    template <class T, size_t N> T Pick(T (&items)[N]) { return items[Pick(0, static_cast<int>(N) - 1)]; }
    // About one pick in ten is "nope", to try an unknown row. An insert may use that ID too, after
    // which it is a real row, so callers ask the model whether the ID exists.
    std::u16string AnyRowId() {
        return model.rows.empty() || Pick(0, 9) == 0 ? u"nope" : model.rows[Pick(0, int(model.rows.size()) - 1)].id;
    }
    std::u16string AnyColumnId() {
        return model.columns.empty() ? u"nope" : model.columns[Pick(0, int(model.columns.size()) - 1)].id;
    }

    // One random edit, applied to the table and the model; false when the table refused it.
    bool Step(std::string& what) {
        const int rowCount = static_cast<int>(model.rows.size()), columnCount = static_cast<int>(model.columns.size());
        // Operations 0 to 11 have their own cases. 12 and 13 become a delete when there are 13
        // rows or more and an insert otherwise, which lets the table grow and then holds it near
        // that size.
        int operation = Pick(0, 13);
        if (operation >= 12) // keep the table small enough to check every cell after every edit
            operation = rowCount > 12 ? 1 : 0;
        switch (operation) {
        case 0: {
            // The range goes one step beyond both valid ends. The insert is expected to clamp:
            // with 3 rows, -1 puts the row at 0 and 4 puts it at 3.
            const int index = Pick(-1, rowCount + 1);
            // One insert in five names an ID, often one already taken; an empty ID leaves the
            // choice to the table.
            const std::u16string id = Pick(0, 4) == 0 ? AnyRowId() : u"";
            what = "InsertNewRow " + std::to_string(index);
            CEncapFamilyRow* row = table->InsertNewRow(index, id);
            if (!id.empty() && model.RowIndex(id) >= 0) {
                EXPECT_EQ(row, nullptr);
                return false;
            }
            EXPECT_NE(row, nullptr);
            if (!row)
                return false;
            std::u16string newId;
            row->GetRowID(newId);
            // The ID is read back from the row because the table may have chosen it. A new row
            // starts with a single raw cell, RID, holding that ID, even if the RID column has been
            // deleted.
            model.rows.insert(model.rows.begin() + std::clamp(index, 0, rowCount), {newId, {{u"RID", newId}}});
            return true;
        }
        case 1: {
            const int index = Pick(-1, rowCount);
            what = "DeleteRow " + std::to_string(index);
            const bool done = table->DeleteRow(index);
            EXPECT_EQ(done, index >= 0 && index < rowCount);
            if (done)
                model.rows.erase(model.rows.begin() + index);
            return done;
        }
        // A copy goes to the end with its own ID in RID and no STATUS. Only raw cells are carried
        // over, so computed ones stay computed: copying r1 gives A "a" and leaves F to its
        // formula, while copying r2 gives F "b7".
        case 2: {
            const std::u16string id = AnyRowId();
            what = "CopyRow";
            CEncapFamilyRow* copy = table->CopyRow(id);
            const int source = model.RowIndex(id);
            EXPECT_EQ(copy != nullptr, source >= 0);
            if (!copy)
                return false;
            ModelRow row;
            copy->GetRowID(row.id);
            row.cells[u"RID"] = row.id;
            const ModelRow& from = model.rows[static_cast<size_t>(source)];
            for (const ModelColumn& column : model.columns)
                if (!Same(column.id, u"RID") && !Same(column.id, u"STATUS") && from.cells.count(column.id))
                    if (auto value = model.Evaluate(from, column.id); value && !value->empty())
                        row.cells[column.id] = *value;
            // The reference to the source row may dangle after this call, since the vector can
            // reallocate, so it must not be used below.
            model.rows.push_back(row);
            return true;
        }
        // Pasting differs from copying: every column except RID and STATUS is evaluated, and the
        // result is stored as a raw cell. Pasting r1 over r2 turns F into the fixed text "a+" and
        // removes B. A failed evaluation counts as empty and also clears the target's cell.
        case 3: {
            const int target = Pick(-1, rowCount), source = Pick(0, rowCount);
            what = "PasteRow " + std::to_string(target) + " " + std::to_string(source);
            const bool done = table->PasteRow(target, source);
            EXPECT_EQ(done, target >= 0 && target < rowCount && source < rowCount);
            if (!done)
                return false;
            // The values are collected before the target is touched, so a row pasted onto itself
            // is read in its old state.
            std::map<std::u16string, std::u16string> values;
            for (const ModelColumn& column : model.columns)
                if (!Same(column.id, u"RID") && !Same(column.id, u"STATUS"))
                    values[column.id] = model.Evaluate(model.rows[size_t(source)], column.id).value_or(u"");
            for (const auto& [id, value] : values)
                if (value.empty())
                    model.rows[size_t(target)].cells.erase(id);
                else
                    model.rows[size_t(target)].cells[id] = value;
            return true;
        }
        case 4: {
            const int index = Pick(-1, columnCount + 1);
            const std::u16string id = Pick(kNewColumns);
            what = "InsertNewColumn " + partfam::ToUtf8(id);
            CEncapFamilyColumn* column = table->InsertNewColumn(index, id);
            EXPECT_EQ(column != nullptr, model.ColumnIndex(id) < 0);
            if (!column)
                return false;
            // The new column has no formula and no key weight, and an index outside the table is
            // clamped as for rows.
            model.columns.insert(model.columns.begin() + std::clamp(index, 0, columnCount), {id, u"", 0});
            return true;
        }
        case 5: {
            const int index = Pick(-1, columnCount);
            what = "DeleteColumn " + std::to_string(index);
            const bool done = table->DeleteColumn(index);
            EXPECT_EQ(done, index >= 0 && index < columnCount);
            if (!done)
                return false;
            const ModelColumn gone = model.columns[size_t(index)];
            model.columns.erase(model.columns.begin() + index);
            // The gap in the key weights is closed. With weights 1, 3, 2 for A, F, B, deleting B
            // lowers F from 3 to 2; deleting a column of weight 0 changes none.
            for (ModelColumn& column : model.columns)
                if (gone.weight > 0 && column.weight > gone.weight)
                    --column.weight;
            // The raw cells go with the column, but formulas that refer to it stay as they are,
            // and the model then predicts that they fail to evaluate.
            for (ModelRow& row : model.rows)
                row.cells.erase(gone.id);
            return true;
        }
        case 6: {
            const int index = Pick(-1, columnCount + 1);
            const std::u16string source = Pick(0, 5) == 0 ? u"nope" : AnyColumnId(), id = Pick(kNewNames);
            what = "DuplicateColumn " + partfam::ToUtf8(source) + " " + partfam::ToUtf8(id);
            CEncapFamilyColumn* column = table->DuplicateColumn(index, source, id);
            const int from = model.ColumnIndex(source);
            // This is not a full rule for column IDs, just enough to sort the names in kNewNames.
            // A new name there with another kind of bad character needs this test extended.
            const bool valid = id.find(u' ') == std::u16string::npos && id[0] != u'9' && model.ColumnIndex(id) < 0;
            EXPECT_EQ(column != nullptr, valid && from >= 0);
            if (!column)
                return false;
            // A copy is needed, because the insert below shifts or reallocates the columns. The
            // duplicate takes over the formula and the raw cells but not the key weight.
            const ModelColumn original = model.columns[size_t(from)];
            model.columns.insert(model.columns.begin() + std::clamp(index, 0, columnCount),
                                 {id, original.reference, 0});
            for (ModelRow& row : model.rows)
                if (const auto cell = row.cells.find(original.id); cell != row.cells.end())
                    row.cells[id] = cell->second;
            return true;
        }
        case 7:
        case 8: {
            const bool columns = Pick(0, 1) == 0;
            std::u16string id = columns ? AnyColumnId() : AnyRowId();
            // Moves match IDs by exact spelling, unlike the other lookups, so a lower-case "a"
            // does not find column A and the request is expected to be ignored.
            if (Pick(0, 5) == 0)
                id = partfam::ToLower(id);
            int index = Pick(-2, (columns ? columnCount : rowCount) + 2);
            what = std::string(columns ? "ChangeColumnIndex " : "ChangeRowIndex ") + std::to_string(index);
            const int requested = index;
            // The index is also an output: the table writes the position actually used back into
            // it, which is why the requested value is saved first.
            columns ? table->ChangeColumnIndex(id, index) : table->ChangeRowIndex(id, index);
            const int count = columns ? columnCount : rowCount;
            int position = -1;
            for (int i = 0; i < count; ++i)
                if ((columns ? model.columns[size_t(i)].id : model.rows[size_t(i)].id) == id)
                    position = i;
            if (position < 0) {
                // An unknown ID must leave the caller's index alone, even when it is out of range.
                EXPECT_EQ(index, requested);
                return false;
            }
            EXPECT_EQ(index, std::clamp(requested, 0, count - 1));
            // A move to the place already held counts as no edit, so the test then demands an
            // unchanged document.
            if (index == position)
                return false;
            if (columns) {
                const ModelColumn moved = model.columns[size_t(position)];
                // The index is the final position, counted after the removal. Moving A to 2 in A,
                // F, B leaves F, B after the erase and F, B, A after the insert.
                model.columns.erase(model.columns.begin() + position);
                model.columns.insert(model.columns.begin() + index, moved);
            } else {
                const ModelRow moved = model.rows[size_t(position)];
                model.rows.erase(model.rows.begin() + position);
                model.rows.insert(model.rows.begin() + index, moved);
            }
            return true;
        }
        // Two numbers share this case, which doubles the share of cell edits. Setting the value a
        // cell already has still returns true; that merely skips the test for an unchanged
        // document.
        case 9:
        case 10: {
            if (model.rows.empty() || model.columns.empty())
                return false;
            ModelRow& row = model.rows[size_t(Pick(0, rowCount - 1))];
            const std::u16string column = AnyColumnId(), value = Pick(kValues);
            what = "SetValue " + partfam::ToUtf8(column) + " " + partfam::ToUtf8(value);
            table->SetValue(row.id, column, value, true);
            if (value.empty())
                row.cells.erase(column);
            else
                row.cells[column] = value;
            return true;
        }
        case 11: {
            if (model.columns.empty())
                return false;
            const int index = Pick(0, columnCount - 1);
            ModelColumn& column = model.columns[size_t(index)];
            // One pick in seven is "Ghost", an ID that no column gets, so the formula must be
            // refused for an unknown reference.
            const std::u16string reference = Pick(0, 6) == 0 ? u"Ghost" : AnyColumnId();
            if (Same(column.id, u"RID") || Same(column.id, u"STATUS"))
                return false;
            what = "SetFormula " + partfam::ToUtf8(column.id) + " {" + partfam::ToUtf8(reference) + "}";
            const auto result = table->GetFamilyColumnByID(column.id)->SetFormula(FormulaOf(reference));
            // The other ground for refusal is a cycle. With F referring to A, giving A the formula
            // for F is refused because F already depends on A, and so is a reference to the column
            // itself.
            const bool refused = model.ColumnIndex(reference) < 0 || model.DependsOn(reference, column.id);
            EXPECT_EQ(result != R::EvalSuccess, refused);
            if (refused || reference == column.reference)
                return false;
            // A plain column that becomes a computed one loses its raw cells, which would
            // otherwise hide the formula. Replacing one formula with another keeps the raw cells
            // that override it.
            if (column.reference.empty())
                for (ModelRow& row : model.rows)
                    row.cells.erase(column.id);
            column.reference = reference;
            return true;
        }
        }
        return false;
    }

    void ExpectAgreement(const std::string& where) {
        SCOPED_TRACE(where);
        std::vector<std::u16string> columnIds, rowIds;
        for (const ModelColumn& column : model.columns)
            columnIds.push_back(column.id);
        for (const ModelRow& row : model.rows)
            rowIds.push_back(row.id);
        // These two checks are fatal because the loops below use one position for both the table
        // and the model.
        ASSERT_EQ(table->GetAllColumnIDs(), columnIds);
        ASSERT_EQ(table->GetAllRowIDs(), rowIds);
        for (size_t i = 0; i < columnIds.size(); ++i) {
            // Looking up in upper case here, and in lower case for the rows, shows that the
            // indexes ignore case and were renumbered after the edit.
            EXPECT_EQ(table->GetFamilyColumnIndexByID(partfam::ToUpper(columnIds[i])), int(i));
            CEncapFamilyColumn* column = table->GetFamilyColumnByIndex(int(i));
            ASSERT_NE(column, nullptr);
            EXPECT_EQ(column->ColumnID(), columnIds[i]);
            EXPECT_EQ(column->GetKeyWeight(), model.columns[i].weight);
        }
        for (size_t i = 0; i < rowIds.size(); ++i) {
            EXPECT_EQ(table->GetFamilyRowIndexByID(partfam::ToLower(rowIds[i])), int(i));
            std::u16string id;
            table->GetFamilyRowByIndex(int(i))->GetRowID(id);
            EXPECT_EQ(id, rowIds[i]);
        }
        EXPECT_EQ(table->GetFamilyRowIndexByID(u"never"), -1);

        // The document, as a reload reads it.
        XMLNode root;
        // From here the XML nodes are read rather than the table's objects, so an edit that
        // changed just one of the two is caught.
        family->GetFamilyXML().GetNode(root);
        XMLNodeArray elements, cells;
        root.SelectChildNodes(u"FamilyTable/Columns/Column", elements);
        ASSERT_EQ(elements.GetSize(), int(columnIds.size()));
        for (int i = 0; i < elements.GetSize(); ++i) {
            std::u16string id;
            int weight = 0;
            elements[i].GetProperty("ColumnId", id);
            elements[i].GetProperty("KeyWeight", weight);
            EXPECT_EQ(id, columnIds[size_t(i)]);
            EXPECT_EQ(weight, model.columns[size_t(i)].weight);
        }
        root.SelectChildNodes(u"FamilyTable/Rows/Row", elements);
        ASSERT_EQ(elements.GetSize(), int(rowIds.size()));
        for (int i = 0; i < elements.GetSize(); ++i) {
            std::u16string id, column, text;
            elements[i].GetProperty("RowId", id);
            EXPECT_EQ(id, rowIds[size_t(i)]);
            std::map<std::u16string, std::u16string> found;
            elements[i].GetChildNodes(u"Cell", cells);
            for (int c = 0; c < cells.GetSize(); ++c) {
                cells[c].GetProperty("ColumnId", column);
                cells[c].GetNodeText(text);
                // A map alone would hide a second Cell for the same column, so the insertion
                // itself is checked.
                EXPECT_TRUE(found.emplace(column, text).second) << "one cell per column";
            }
            // The model holds no empty cells, so an empty Cell element left behind by an edit
            // fails here too.
            EXPECT_EQ(found, model.rows[size_t(i)].cells);
        }

        // The localized cells are the raw cells of the localized columns.
        std::set<std::tuple<std::u16string, std::u16string, std::u16string>> expected, strings;
        // A row can hold a RID cell after the RID column is gone, so a cell counts here only while
        // its column exists.
        for (const ModelRow& row : model.rows)
            for (const auto& [column, value] : row.cells)
                if (table->IsColumnLocalized(column) && model.ColumnIndex(column) >= 0)
                    expected.emplace(column, row.id, value);
        XMLParser stringDocument;
        family->GetStringsFamilyXML(0, stringDocument);
        stringDocument.GetNode(root);
        root.SelectChildNodes(u"Table/ColumnStrings/Rows/CellString", cells);
        for (int c = 0; c < cells.GetSize(); ++c) {
            std::u16string column, row, text;
            // The column ID sits two levels up, on ColumnStrings, with Rows in between.
            cells[c].GetParentNode().GetParentNode().GetProperty("ColumnId", column);
            cells[c].GetProperty("RowId", row);
            cells[c].GetNodeText(text);
            strings.emplace(column, row, text);
        }
        EXPECT_EQ(strings, expected);
        ExpectValues();
    }

    // Every cell is evaluated after every step, because one edit can change values in other
    // columns through their formulas.
    void ExpectValues() {
        for (const ModelRow& row : model.rows)
            for (const ModelColumn& column : model.columns) {
                std::u16string value;
                const auto result = table->GetValue(row.id, column.id, value);
                const auto predicted = model.Evaluate(row, column.id);
                if (predicted) {
                    EXPECT_EQ(result, R::EvalSuccess) << partfam::ToUtf8(column.id);
                    EXPECT_EQ(value, *predicted) << partfam::ToUtf8(column.id);
                } else {
                    // The model knows that a value fails but not why, so any error is accepted and
                    // the returned text is not examined.
                    EXPECT_NE(result, R::EvalSuccess) << partfam::ToUtf8(column.id);
                }
            }
    }

    // The fixed seed makes a failing step come back on the next run with the same standard
    // library; the distribution's results may differ between libraries.
    std::mt19937 random{20240611};
    Model model;
    std::unique_ptr<CEncapFamily> family;
    // Not owned here; it is valid until the next Reload replaces the family.
    CEncapFamilyTable* table = nullptr;
};

TEST_F(TableEditModel, ThousandsOfRandomEditsKeepTableDocumentStringsAndValuesInStep) {
    // This first shows that the hand-written model matches the loaded table, so a later mismatch
    // comes from an edit.
    ExpectAgreement("at load");
    for (int step = 0; step < 3000 && !HasFatalFailure(); ++step) {
        // Both texts must be taken before the step, since a refused edit is judged by comparing
        // them byte for byte afterwards.
        const std::u16string before = Document(), stringsBefore = StringsXml();
        std::string what;
        const bool changed = Step(what);
        const std::string where = "step " + std::to_string(step) + ": " + what;
        if (!changed) {
            EXPECT_EQ(Document(), before) << where;
            EXPECT_EQ(StringsXml(), stringsBefore) << where;
        }
        ExpectAgreement(where);
        // The run stops at the first mismatch of any kind, because from then on the model and
        // table differ and later failures would only repeat it.
        if (::testing::Test::HasFailure())
            break;
        // This happens at steps 249, 499 and so on to 2999, twelve times in all. The model is kept
        // while the family is rebuilt from its own text, so anything held just in memory and not
        // written out shows as a difference.
        if (step % 250 == 249) {
            Reload(Document(), StringsXml());
            ExpectAgreement(where + " (reloaded)");
        }
    }
}

} // namespace
