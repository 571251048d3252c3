// Tables out to CSV and back: round trips that change nothing, edits that change exactly the
// edited cells, and refusals that change nothing at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

using partfam::CsvTable;
using partfam::TableImportOptions;
using partfam::TableImportReport;

// The family behind most tests here. d is the key column, OD follows the formula {d}*2 unless a
// cell overrides it, and LC is limited to a range. w1 leaves OD to the formula, while w2 overrides
// it with 10 where the formula would give 9. The Note of w1 holds a comma and quotes, so it also
// exercises CSV quoting. Many expected values below depend on these cells.
const char16_t kWashers[] = uR"(<Family DisplayName="Washers"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="n" ValueType="integer"/>
  <Column ColumnId="Flat" ValueType="boolean"/>
  <Column ColumnId="LC" ValueType="double" UnitType="mm" Custom="true" ColumnwideValue="[10;20;5;10]"/>
  <Column ColumnId="Note" ValueType="string"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="n">2</Cell><Cell ColumnId="Note">flat, "thin"</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell><Cell ColumnId="OD">10</Cell><Cell ColumnId="LC">15</Cell></Row>
</Rows></FamilyTable></Family>)";

std::unique_ptr<CEncapFamily> Open(const std::u16string& xml, const std::vector<std::u16string>& strings = {}) {
    return std::make_unique<CEncapFamily>(xml, strings, u"", new CDefaultEvaluatorProvider, false);
}

// The saved document serves as a fingerprint: tests take it before and after an import, and equal
// strings mean that nothing in the family was written, not even an empty cell.
std::string Xml(CEncapFamily& family) {
    std::string xml;
    family.GetFamilyXML().GetXml(xml);
    return xml;
}

// Exports with default options. A failed export is recorded but does not stop the caller, which
// then goes on with whatever text was filled in.
std::string ExportCsv(CEncapFamily& family) {
    std::string csv, error;
    EXPECT_TRUE(partfam::ExportTableCsv(*family.GetEncapFamilyTable(), {}, csv, error)) << error;
    return csv;
}

TEST(TableExport, RawCellsWithIdsAndFormulasLeftToTheirColumns) {
    auto family = Open(kWashers);
    // A blank field means that the row has no cell of its own: OD of w1 stays blank although it
    // evaluates to 6, while the override 10 of w2 is written out. The Note with a comma is quoted
    // and its inner quotes are doubled.
    EXPECT_EQ(ExportCsv(*family), "RowId,d,OD,n,Flat,LC,Note\r\n"
                                  "w1,3,,2,,,\"flat, \"\"thin\"\"\"\r\n"
                                  "w2,4.5,10,,,15,\r\n");
}

TEST(TableImport, UnchangedTableChangesNothing) {
    auto family = Open(kWashers);
    const std::string before = Xml(*family);
    TableImportReport report;
    // The blank OD and LC fields must be read as "no cell here". If the import stored them as
    // empty cells or as evaluated values, the report would list changes and the XML would differ.
    ASSERT_TRUE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), ExportCsv(*family), {}, report));
    EXPECT_FALSE(report.Changed());
    EXPECT_EQ(Xml(*family), before);
}

TEST(TableImport, WritesTheEditedCellsThroughTheTable) {
    auto family = Open(kWashers);
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    std::u16string od;
    // Reading OD before the import matters: it makes the table evaluate 3*2 = 6 and gives it a
    // value to cache. Without this read the later check for 10 could pass even if an edit left
    // stale values behind.
    ASSERT_EQ(table.GetValue(u"w1", u"OD", od), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(od, u"6");
    // d of w1 changes (its formula column follows), the override of w2 goes, n of w2 is new.
    const std::string edited = "RowId,d,OD,n,Flat,LC,Note\r\n"
                               "w1,5,,2,,,\"flat, \"\"thin\"\"\"\r\n"
                               "w2,4.5,,7,,15,\r\n";
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTableCsv(table, edited, {}, report));
    // One change for each edited cell: d of w1, OD of w2 and n of w2. OD of w1 is not counted,
    // since only its computed value moves and no cell is written. Row numbers count the header as
    // row 1, so w1 is row 2.
    ASSERT_EQ(report.changes.size(), 3u);
    EXPECT_EQ(report.changes[0].row, 2u);
    EXPECT_EQ(report.changes[0].columnId, u"d");
    EXPECT_EQ(report.changes[0].before, u"3");
    EXPECT_EQ(report.changes[0].after, u"5");
    EXPECT_EQ(ExportCsv(*family), edited);
    ASSERT_EQ(table.GetValue(u"w1", u"OD", od), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(od, u"10"); // the cached value went with the edit
    // The blank field removed the override 10, so the column formula applies again: 4.5*2 = 9.
    ASSERT_EQ(table.GetValue(u"w2", u"OD", od), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(od, u"9");
}

TEST(TableImport, MatchesByIdElseByKeyAndAddsDeletesAsAsked) {
    auto family = Open(kWashers);
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    // No ID: matched by its key d=4.5 (w2). Unknown ID and key: a new member keeping its ID.
    // No ID, new key: a new member with a new GUID. w1 is missing.
    const std::string csv = "RowId,d,n\r\n,4.5,3\r\nw9,8,\r\n,9,1\r\n";
    TableImportReport dry;
    TableImportOptions options;
    // w1 appears in no record of the CSV, so with this option it is deleted. The default keeps
    // such members, as the next test shows.
    options.deleteMissing = true;
    options.dryRun = true;
    const std::string before = Xml(*family);
    // The dry run goes first, on the untouched family, so that its report can be compared with the
    // one of the real run. It must fill the report and leave the XML as it was.
    ASSERT_TRUE(partfam::ImportTableCsv(table, csv, options, dry));
    EXPECT_EQ(Xml(*family), before);
    options.dryRun = false;
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTableCsv(table, csv, options, report));
    EXPECT_EQ(dry.changes.size(), report.changes.size());
    // Only n of w2 counts as a change. The cells of the two new members come under addedMembers,
    // so d=8 of w9 is not listed here.
    ASSERT_EQ(report.changes.size(), 1u);
    EXPECT_EQ(report.changes[0].rowId, u"w2");
    ASSERT_EQ(report.addedMembers.size(), 2u);
    EXPECT_EQ(report.addedMembers[0].rowId, u"w9");
    // A GUID written with hyphens and without braces has 36 characters: 32 hex digits and 4
    // hyphens. The value differs from run to run, so only its length can be checked.
    EXPECT_EQ(report.addedMembers[1].rowId.size(), 36u);
    EXPECT_EQ(report.deletedMembers, std::vector<std::u16string>{u"w1"});
    // Members that stay keep their place, and new ones follow in the order of their records.
    EXPECT_EQ(table.GetAllRowIDs(), (std::vector<std::u16string>{u"w2", u"w9", report.addedMembers[1].rowId}));
    std::u16string value;
    table.GetValue(u"w9", u"d", value);
    EXPECT_EQ(value, u"8");
}

TEST(TableImport, KeepsMissingMembersAndAddsColumnsWhenAsked) {
    auto family = Open(kWashers);
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    TableImportOptions options;
    // Without this option the unknown Grade header is refused, as the "unknown column" case below
    // shows.
    options.addColumns = true;
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTableCsv(table, "RowId,Grade\r\nw2,A2\r\n", options, report));
    EXPECT_EQ(report.addedColumns, std::vector<std::u16string>{u"Grade"});
    // The CSV names only w2, yet w1 is still there because deleteMissing was left at its default.
    EXPECT_EQ(table.GetRowsCount(), 2u);
    std::u16string grade;
    table.GetValue(u"w2", u"Grade", grade);
    EXPECT_EQ(grade, u"A2");
}

// One CSV text and the single refusal it must cause. The row counts the header as 1, an empty
// column means that the refusal concerns the whole row, and the reason needs to be only a part of
// the reported text.
struct Refusal {
    const char* name;
    std::string csv;
    size_t row;
    std::u16string column;
    const char* reason;
};

TEST(TableImport, RefusesBadCellsAndRowsAndWritesNothing) {
    // Some cases rest on less obvious rules. Column and row IDs are compared without regard to
    // case, so d and D clash, as do x and X. In "member twice" row 3 has no ID, but its key d=3
    // leads to w1, which row 2 already named. LC accepts steps of 5 from 10 to 20, so 12 is
    // refused although it lies within the limits. In the last case the row has neither ID nor key,
    // and still only its bad n is reported.
    const Refusal cases[] = {
        {"not a number", "RowId,d\r\nw1,thick\r\n", 2, u"d", "not a number: 'thick'"},
        {"not an integer", "RowId,n\r\nw1,2.5\r\n", 2, u"n", "not an integer"},
        {"not logical", "RowId,Flat\r\nw1,maybe\r\n", 2, u"Flat", "not a logical value"},
        {"above the range", "RowId,LC\r\nw1,25\r\n", 2, u"LC", "not in the column's range '[10;20;5;10]'"},
        {"off the step", "RowId,LC\r\nw1,12\r\n", 2, u"LC", "not in the column's range"},
        {"broken formula", "RowId,OD\r\nw1,{d*2\r\n", 2, u"OD", "not a valid formula"},
        {"unknown column", "RowId,Grade\r\nw1,A2\r\n", 1, u"Grade", "no such column"},
        {"column twice", "RowId,d,D\r\nw1,3,3\r\n", 1, u"D", "appears twice"},
        {"ID column not first", "d,RowId\r\n3,w1\r\n", 1, u"RowId", "must be the first column"},
        {"member twice", "RowId,d\r\nw1,3\r\n,3\r\n", 3, u"", "names the same member as row 2"},
        {"new ID twice", "RowId,d\r\nx,7\r\nX,8\r\n", 3, u"RowId", "also given in row 2"},
        {"bad cell of a new member", "RowId,n\r\n,x\r\n", 2, u"n", "not an integer"},
    };
    for (const Refusal& c : cases) {
        // A fresh family for each case keeps one case from influencing the next, should an import
        // write something after all.
        auto family = Open(kWashers);
        const std::string before = Xml(*family);
        TableImportReport report;
        EXPECT_FALSE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), c.csv, {}, report)) << c.name;
        // Exactly one refusal is expected, so a bad cell may not cause follow-up messages. This
        // has to be an ASSERT because the next lines index the first entry; a failure therefore
        // ends the test and skips the remaining cases.
        ASSERT_EQ(report.refusals.size(), 1u) << c.name;
        EXPECT_EQ(report.refusals[0].row, c.row) << c.name;
        EXPECT_EQ(report.refusals[0].column, c.column) << c.name;
        EXPECT_NE(report.refusals[0].reason.find(c.reason), std::string::npos)
            << c.name << ": " << report.refusals[0].reason;
        EXPECT_EQ(Xml(*family), before) << c.name;
    }
}

TEST(TableImport, ListsEveryRefusedCellAndKeepsTheGoodOnesUnwritten) {
    auto family = Open(kWashers);
    const std::string before = Xml(*family);
    TableImportReport report;
    // Bad cells are d and n of w1 and n of w2. The import does not stop at the first, and lists
    // them row by row, so the third is n in row 3. The valid Note of w1 and d=6 of w2 must stay
    // unwritten too, because one refusal holds back the whole table.
    EXPECT_FALSE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), "RowId,d,n,Note\r\nw1,x,1.5,ok\r\nw2,6,y,\r\n",
                                         {}, report));
    ASSERT_EQ(report.refusals.size(), 3u);
    EXPECT_EQ(report.refusals[2].row, 3u);
    EXPECT_EQ(report.refusals[2].column, u"n");
    EXPECT_EQ(Xml(*family), before);
}

TEST(TableImport, UnreadableTableIsAnErrorThatChangesNothing) {
    auto family = Open(kWashers);
    const std::string before = Xml(*family);
    TableImportReport report;
    // The quote before w1 has no partner, so the text cannot be split into records. That is
    // reported in report.error as a failure of the whole table, not as a refusal tied to a cell.
    EXPECT_FALSE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), "RowId,d\r\n\"w1,3\r\n", {}, report));
    EXPECT_NE(report.error.find("never closed"), std::string::npos) << report.error;
    EXPECT_EQ(Xml(*family), before);
}

// A supplier's table: no RowId, ';' as separator, members named by their key d.
TEST(TableImport, TableWithoutIdsNamesMembersByKey) {
    auto family = Open(kWashers);
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    const std::string csv = "d;n;Note\r\n4.5;7;\r\n3;2;\"flat, \"\"thin\"\"\"\r\n8;1;new\r\n";
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTableCsv(table, csv, {}, report)) << report.error;
    // Matches are listed in the order of the CSV, not of the table: 4.5 finds w2 first, then 3
    // finds w1. The key 8 finds nobody, so row 4 becomes a new member.
    ASSERT_EQ(report.matches.size(), 2u);
    EXPECT_EQ(report.matches[0].row, 2u);
    EXPECT_EQ(report.matches[0].rowId, u"w2");
    EXPECT_TRUE(report.matches[0].byKey);
    EXPECT_EQ(report.matches[1].rowId, u"w1");
    ASSERT_EQ(report.changes.size(), 1u); // n of w2; w1 is as the table has it
    EXPECT_EQ(report.changes[0].rowId, u"w2");
    EXPECT_EQ(report.changes[0].after, u"7");
    ASSERT_EQ(report.addedMembers.size(), 1u);
    EXPECT_EQ(report.addedMembers[0].row, 4u);
    const std::u16string added = report.addedMembers[0].rowId;
    EXPECT_EQ(added.size(), 36u);
    // The CSV lists w2 before w1, but an import does not reorder existing members; the new one
    // goes to the end.
    EXPECT_EQ(table.GetAllRowIDs(), (std::vector<std::u16string>{u"w1", u"w2", added}));
    std::u16string value;
    table.GetValue(added, u"Note", value);
    EXPECT_EQ(value, u"new");

    // The same table again matches all three and changes nothing.
    const std::string before = Xml(*family);
    TableImportReport again;
    // The member added by the first run is now found by its key d=8. If it were not, each repeat
    // of a table without IDs would add it once more.
    ASSERT_TRUE(partfam::ImportTableCsv(table, csv, {}, again));
    EXPECT_FALSE(again.Changed());
    EXPECT_EQ(again.matches.size(), 3u);
    EXPECT_EQ(Xml(*family), before);
}

// Washers whose key is d and l, two of them sharing one key.
const char16_t kSharedKeys[] = uR"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" KeyWeight="1"/>
  <Column ColumnId="l" ValueType="double" KeyWeight="2"/>
  <Column ColumnId="n" ValueType="integer"/>
</Columns><Rows>
  <Row RowId="a"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">10</Cell></Row>
  <Row RowId="b"><Cell ColumnId="d">4</Cell><Cell ColumnId="l">10</Cell></Row>
  <Row RowId="c"><Cell ColumnId="d">4</Cell><Cell ColumnId="l">10</Cell></Row>
</Rows></FamilyTable></Family>)";

// No column has a KeyWeight, so rows without an ID have nothing to be matched by.
const char16_t kNoKeys[] = uR"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double"/>
</Columns><Rows><Row RowId="a"><Cell ColumnId="d">3</Cell></Row></Rows></FamilyTable></Family>)";

// Like Refusal, but each case also chooses its family, since the outcome depends on which key
// columns and keys the family has.
struct KeyRefusal {
    const char* name;
    const char16_t* family;
    std::string csv;
    size_t row;
    std::u16string column;
    const char* reason;
};

TEST(TableImport, RowsWithoutIdsNeedAKeyThatNamesOneMember) {
    // In kSharedKeys the key (3, 10) belongs to a alone, while (4, 10) belongs to both b and c and
    // so cannot name one member. Faults of the table's layout are reported on row 1, the header.
    // In the last case the CSV has l before d, yet the message gives d first, as the family does.
    // Rows 2 and 4 both read d=1, l=5, while row 3 with l=6 is a different key.
    const KeyRefusal cases[] = {
        {"key column missing", kSharedKeys, "d,n\r\n3,1\r\n", 1, u"",
         "no RowId column, so its rows are matched by the key columns (d, l), and it lacks l"},
        {"family without key", kNoKeys, "d\r\n3\r\n", 1, u"", "the family has no key columns"},
        {"key cell empty", kSharedKeys, "d,l,n\r\n3,10,1\r\n,10,2\r\n", 3, u"d", "the key cell is empty"},
        {"key of two members", kSharedKeys, "d,l,n\r\n4,10,1\r\n", 2, u"",
         "its key (d=4, l=10) matches several members: b and c"},
        {"key of two members, no ID given", kSharedKeys, "RowId,d,l\r\n,4,10\r\n", 2, u"", "several members: b and c"},
        {"one member twice", kSharedKeys, "d,l\r\n3,10\r\n3,10\r\n", 3, u"", "names the same member as row 2"},
        {"one new key twice", kSharedKeys, "l,d\r\n5,1\r\n6,1\r\n5,1\r\n", 4, u"",
         "its key (d=1, l=5) is also the key of row 2, a new member"},
    };
    for (const KeyRefusal& c : cases) {
        auto family = Open(c.family);
        const std::string before = Xml(*family);
        TableImportReport report;
        EXPECT_FALSE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), c.csv, {}, report)) << c.name;
        ASSERT_EQ(report.refusals.size(), 1u) << c.name;
        EXPECT_EQ(report.refusals[0].row, c.row) << c.name;
        EXPECT_EQ(report.refusals[0].column, c.column) << c.name;
        EXPECT_NE(report.refusals[0].reason.find(c.reason), std::string::npos)
            << c.name << ": " << report.refusals[0].reason;
        EXPECT_EQ(Xml(*family), before) << c.name;
    }
}

// The path starts from the source directory set at build time, so the test does not depend on
// where it is run.
std::u16string ReadExample(const char* name) {
    std::u16string text;
    std::string error;
    EXPECT_TRUE(partfam::ReadDocumentFile(std::string(PARTFAM_SOURCE_DIR) + "/examples/" + name, text, error)) << error;
    return text;
}

TEST(TableRoundTrip, BundledExampleWithItsLocalizedStrings) {
    auto family =
        Open(ReadExample("hexscrew.xml"), {ReadExample("hexscrew.en-US.xml"), ReadExample("hexscrew.de-DE.xml")});
    const std::string before = Xml(*family);
    const std::string csv = ExportCsv(*family);
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTableCsv(*family->GetEncapFamilyTable(), csv, {}, report));
    EXPECT_FALSE(report.Changed());
    EXPECT_EQ(Xml(*family), before);
    // Comparing the second export with the first covers the table as a reader sees it, in addition
    // to the stored XML.
    EXPECT_EQ(ExportCsv(*family), csv);
}

// The generated family of the benchmarks: 10,000 members, formula overrides, a custom column,
// localized strings, status and revisions. One edit of each kind must come back as exactly that.
TEST(TableRoundTrip, TenThousandMembersEditedInThreeCells) {
    partfam::bench::FamilyShape shape;
    shape.members = 10000;
    const auto wide = partfam::bench::Widen(partfam::bench::GenerateFamily(shape));
    auto family = Open(wide.familyXml, wide.stringXmls);
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    const std::string before = Xml(*family);
    CsvTable grid;
    std::string error;
    // This test hands the grid over directly and skips writing and parsing CSV text, so it covers
    // matching and comparing alone.
    ASSERT_TRUE(partfam::ExportTable(table, {}, grid, error)) << error;
    ASSERT_EQ(grid.RecordCount(), 10000u);

    TableImportReport unchanged;
    // Importing the unedited grid first shows that it causes no changes by itself, so the three
    // found later must come from the edits.
    ASSERT_TRUE(partfam::ImportTable(table, grid, {}, unchanged));
    EXPECT_FALSE(unchanged.Changed());
    EXPECT_EQ(Xml(*family), before);

    // Looks up a column's index by its ID. An ASSERT cannot be used in a function that returns a
    // value, so an unknown name is recorded as a failure and index 0 is returned to let the test
    // go on.
    const auto field = [&](const char* column) {
        for (size_t c = 0; c < grid.header.size(); ++c)
            if (grid.header[c] == partfam::ToUtf16(column))
                return c;
        ADD_FAILURE() << column;
        return size_t(0);
    };
    std::vector<std::vector<std::u16string>> records;
    for (size_t r = 0; r < grid.RecordCount(); ++r)
        records.push_back(grid.Record(r));
    // Indexes start at 0 and leave out the header, so records[99] is the hundredth member.
    records[17][field(partfam::bench::kLengthColumn)] = u"123";
    records[4711][field("F1")] = u"42"; // a new override of a formula column
    records[99][field("F1")] = u"";     // member 100 overrides F1; the override goes
    CsvTable edited;
    edited.header = grid.header;
    // Each record keeps the row number it had in the exported grid, so reports on the edited copy
    // point to the same rows.
    for (size_t r = 0; r < records.size(); ++r)
        edited.AddRecord(records[r], grid.RowNumber(r));
    TableImportReport report;
    ASSERT_TRUE(partfam::ImportTable(table, edited, {}, report));
    ASSERT_EQ(report.changes.size(), 3u);
    EXPECT_TRUE(report.addedMembers.empty() && report.deletedMembers.empty());

    CsvTable after;
    ASSERT_TRUE(partfam::ExportTable(table, {}, after, error)) << error;
    ASSERT_EQ(after.RecordCount(), records.size());
    const size_t revision = field(partfam::bench::kRevisionColumn);
    // The new export is compared with the edited records, not with the original ones, so the three
    // edits must already be in it. What may still differ is the revision of rows 17, 99 and 4711,
    // at most one cell each.
    size_t differing = 0;
    for (size_t r = 0; r < after.RecordCount(); ++r)
        for (size_t c = 0; c < after.header.size(); ++c)
            if (after.FieldText(r, c) != records[r][c]) {
                // Only a revision the table renews for an edited member may differ.
                EXPECT_EQ(c, revision) << "row " << r << " column " << partfam::ToUtf8(after.header[c]);
                EXPECT_TRUE(r == 17 || r == 4711 || r == 99) << r;
                ++differing;
            }
    EXPECT_LE(differing, 3u);
}

} // namespace
