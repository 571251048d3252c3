/*
 * Edits a small family table through CEncapFamilyTable and checks that its views of the data stay
 * in step. The fixture opens the family from XML text together with an English and a German
 * strings document. A test then changes rows or columns and compares the in-memory lists and
 * indexes, the XML document, the strings and the evaluated values. Several tests read a formula
 * value before the edit, because a stale value can show up afterwards only if one was stored
 * first. The last test opens its own families with a cache folder, since the fixture opens its
 * family without one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;
using R = CTableEvaluator;

// The first strings document, which Strings(0) returns. It holds a text for both rows plus a title
// and a column-wide value, so a deletion test can tell what was removed for r1 from what must
// remain for r2.
const char16_t kStrings[] = u"<Strings xml:lang=\"en-US\"><Table>"
                            u"<ColumnStrings ColumnId=\"Name\"><Title>Designation</Title>"
                            u"<ColumnwideValue>x</ColumnwideValue>"
                            u"<Rows><CellString RowId=\"r1\">one</CellString><CellString RowId=\"r2\">two</CellString>"
                            u"</Rows></ColumnStrings></Table></Strings>";
// The second document, Strings(1), has a text for r1 alone and no column-wide value, so an edit
// that walks the languages also meets a document in which some entries are absent.
const char16_t kStringsDe[] = u"<Strings xml:lang=\"de-DE\"><Table><ColumnStrings ColumnId=\"Name\"><Title>Bez</Title>"
                              u"<Rows><CellString RowId=\"r1\">eins</CellString></Rows></ColumnStrings></Table>"
                              u"</Strings>";

// Key weights 1, 2, 3; a formula column; a localized string column; the special columns.
std::u16string EditFamily(const std::u16string& extraRows = u"") {
    const std::u16string columns = Column(u"D", u"double", u"mm", u"", u"KeyWeight=\"1\"") +
                                   Column(u"L", u"double", u"mm", u"", u"KeyWeight=\"2\"") +
                                   Column(u"Twice", u"double", u"mm", u"{D}*2", u"KeyWeight=\"3\"") +
                                   Column(u"Name", u"string", u"") +
                                   Column(u"RID", u"string", u"", u"", u"Hidden=\"true\"") +
                                   Column(u"STATUS", u"string", u"", u"", u"Hidden=\"true\"");
    // In r1 the formula supplies Twice, 10 * 2 = 20. In r2 a cell of its own holds 7, which wins
    // over 3 * 2 = 6. The r2 row has no L, RID or STATUS cell, so r1 alone is suppressed.
    const std::u16string rows = u"<Row RowId=\"r1\">" + Cell(u"D", u"10") + Cell(u"L", u"4") + Cell(u"Name", u"one") +
                                Cell(u"RID", u"r1") + Cell(u"STATUS", u"Suppressed") + u"</Row><Row RowId=\"r2\">" +
                                Cell(u"D", u"3") + Cell(u"Twice", u"7") + Cell(u"Name", u"two") + u"</Row>" + extraRows;
    // The map ties L to a category parameter. This gives the column deletion test a reference to a
    // column that lies outside both Columns and Rows.
    return Family(columns, rows,
                  u"<ParameterMap><MemberParametersMap><ParamsToColumn><ParamToColumn TableColumn=\"L\">"
                  u"<CategoryParameterRef CategoryParameter=\"p1\"/></ParamToColumn></ParamsToColumn>"
                  u"</MemberParametersMap></ParameterMap>");
}

// Holds the open family and the helpers that look at it from different sides. The helpers ask the
// current family at each call, so they stay right after a second Load within one test.
class TableEdit : public ::testing::Test {
protected:
    void SetUp() override { Load(EditFamily()); }
    // Replaces the family, so table, row and column pointers taken from the former one must not be
    // used afterwards. A failing ASSERT in here returns from Load alone; the calling test goes on.
    void Load(const std::u16string& xml) {
        family = Open(xml, nullptr, {kStrings, kStringsDe});
        table = family->GetEncapFamilyTable();
        ASSERT_NE(table, nullptr);
    }
    // Serializes the whole document as it stands now. Tests use the text as a snapshot for a
    // before and after comparison, or search it for traces of a deleted ID.
    std::u16string Document() {
        std::u16string xml;
        family->GetFamilyXML().GetXml(xml);
        return xml;
    }
    // Gives an empty text if the family has no strings document at this index, so a search that
    // expects not to find something also succeeds on a wrong index.
    std::u16string Strings(int index = 0) {
        XMLParser strings;
        std::u16string xml;
        if (family->GetStringsFamilyXML(index, strings))
            strings.GetXml(xml);
        return xml;
    }
    // Folds the result code into the text, which lets one comparison cover both: a failure with
    // code 5 reads as "#5". The code is added to the digit zero, so this form is meant for
    // one-digit codes. A unitless result counts as a value here.
    std::u16string Value(const std::u16string& row, const std::u16string& column) {
        std::u16string value;
        const auto result = table->GetValue(row, column, value);
        return result == R::EvalSuccess || result == R::EvalUnitless ? value : u"#" + std::u16string(1, u'0' + result);
    }
    // Row IDs in document order, as a reload would find them.
    std::vector<std::u16string> DocumentIds(const char16_t* path, const char* attribute) {
        XMLNodeArray nodes;
        XMLNode root;
        family->GetFamilyXML().GetNode(root);
        root.SelectChildNodes(std::u16string(u"FamilyTable/") + path, nodes);
        std::vector<std::u16string> ids;
        std::u16string id;
        // Elements without the attribute are skipped, as the table does not list them either. That
        // makes the result directly comparable with GetAllRowIDs and GetAllColumnIDs.
        for (int i = 0; i < nodes.GetSize(); ++i)
            if (nodes[i].GetProperty(attribute, id))
                ids.push_back(id);
        return ids;
    }
    std::u16string Raw(const std::u16string& row, const std::u16string& column) {
        XMLNode root, cell;
        family->GetFamilyXML().GetNode(root);
        std::u16string text = u"<none>";
        if (root.GetChildNode(u"FamilyTable/Rows/Row[@RowId=$r]/Cell[@ColumnId=$c]", cell, {{"r", row}, {"c", column}}))
            cell.GetNodeText(text);
        return text;
    }
    // Owns everything the tests touch; the table pointer below comes from it and is fetched again
    // by Load.
    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyTable* table = nullptr;
};

TEST_F(TableEdit, NewRowsArePlacedByIndexAndCarryTheirIdAndState) {
    struct Case {
        int index;
        size_t expected;
    };
    // The family has two rows, so an index of 100 lands at 2, behind both, while -1 lands at 0.
    // Each case starts from a fresh family so that the expected positions do not add up.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{100, 2}, Case{-1, 0}}) {
        SetUp();
        // An empty ID asks the table to make one up, which is why the ID is read back from the row
        // before it is looked up.
        CEncapFamilyRow* row = table->InsertNewRow(c.index, u"");
        ASSERT_NE(row, nullptr) << c.index;
        std::u16string id;
        row->GetRowID(id);
        EXPECT_EQ(id.size(), 36u) << "a GUID";
        EXPECT_EQ(table->GetAllRowIDs()[c.expected], id) << c.index;
        EXPECT_EQ(table->GetFamilyRowIndexByID(id), static_cast<int>(c.expected));
        EXPECT_EQ(DocumentIds(u"Rows/Row", "RowId"), table->GetAllRowIDs());
        EXPECT_EQ(Raw(id, u"RID"), id);
        EXPECT_EQ(row->GetRowState(), CEncapFamilyRow::RowNew);
        // The refresh flag is set, so the formula has to see the new D: 4 * 2 = 8.
        table->SetValue(id, u"D", u"4", true);
        EXPECT_EQ(Value(id, u"Twice"), u"8") << "a new member evaluates the formulas";
    }
}

TEST_F(TableEdit, TheDocumentKeepsTheListOrderBesideElementsThatAreNotLoaded) {
    // The row without an ID and the XML comment remain in the document but not in the table's
    // list. A position in the list therefore no longer equals a position among the child nodes.
    Load(EditFamily(u"<Row><Cell ColumnId=\"D\">no id</Cell></Row><!-- note -->"));
    const std::u16string ids[] = {u"a", u"b", u"c"};
    // The list grows from r1 r2 to r1 r2 a, then b r1 r2 a, then b r1 r2 c a. Moving r2 to the
    // front gives r2 b r1 c a.
    ASSERT_NE(table->InsertNewRow(2, ids[0]), nullptr);
    ASSERT_NE(table->InsertNewRow(0, ids[1]), nullptr);
    ASSERT_NE(table->InsertNewRow(3, ids[2]), nullptr);
    int index = 0;
    table->ChangeRowIndex(u"r2", index);
    EXPECT_EQ(table->GetAllRowIDs(), (std::vector<std::u16string>{u"r2", u"b", u"r1", u"c", u"a"}));
    EXPECT_EQ(DocumentIds(u"Rows/Row", "RowId"), table->GetAllRowIDs());
    // Opening the serialized text anew shows that the order is really in the document and not just
    // in the table's own list.
    Load(Document());
    EXPECT_EQ(table->GetAllRowIDs(), (std::vector<std::u16string>{u"r2", u"b", u"r1", u"c", u"a"}));
}

TEST_F(TableEdit, ARefusedOperationChangesNothing) {
    // Each entry returns true if the table turned the operation down. The index cases lie just
    // outside the valid range: -1, the row count 2 and the column count 6.
    const std::vector<std::pair<const char*, std::function<bool(CEncapFamilyTable&)>>> refusals = {
        {"row ID in use, other case", [](CEncapFamilyTable& t) { return t.InsertNewRow(0, u"R1") == nullptr; }},
        {"delete row -1", [](CEncapFamilyTable& t) { return !t.DeleteRow(-1); }},
        {"delete row count", [](CEncapFamilyTable& t) { return !t.DeleteRow(2); }},
        {"copy unknown row", [](CEncapFamilyTable& t) { return t.CopyRow(u"nope") == nullptr; }},
        {"paste from nowhere", [](CEncapFamilyTable& t) { return !t.PasteRow(0, 5); }},
        {"paste to nowhere", [](CEncapFamilyTable& t) { return !t.PasteRow(-1, 0); }},
        {"column ID in use, other case",
         [](CEncapFamilyTable& t) { return t.InsertNewColumn(0, u"twice") == nullptr; }},
        {"delete column count", [](CEncapFamilyTable& t) { return !t.DeleteColumn(6); }},
        {"duplicate to a bad name", [](CEncapFamilyTable& t) { return t.DuplicateColumn(0, u"D", u"1D") == nullptr; }},
        {"duplicate to an ID in use", [](CEncapFamilyTable& t) { return t.DuplicateColumn(0, u"D", u"l") == nullptr; }},
        {"duplicate of nothing", [](CEncapFamilyTable& t) { return t.DuplicateColumn(0, u"Nope", u"X") == nullptr; }},
        {"move a column spelled otherwise",
         [](CEncapFamilyTable& t) {
             // The index is passed by reference and may be written back. Since a move wants the
             // exact spelling, "twice" matches no column and the index must still be 0.
             int index = 0;
             t.ChangeColumnIndex(u"twice", index);
             return index == 0;
         }},
        {"move a row to where it is",
         [](CEncapFamilyTable& t) {
             // The last valid position is 1, so 7 is clamped to it. That is where r2 already
             // stands, so the call reports 1 and leaves the document alone.
             int index = 7;
             t.ChangeRowIndex(u"r2", index);
             return index == 1;
         }},
    };
    for (const auto& [name, refuse] : refusals) {
        SetUp();
        // Taken after SetUp and before the operation. Comparing whole texts also catches half-done
        // work, such as an element added before the ID was checked.
        const std::u16string before = Document(), strings = Strings();
        const auto columns = table->GetAllColumnIDs();
        EXPECT_TRUE(refuse(*table)) << name;
        EXPECT_EQ(Document(), before) << name;
        EXPECT_EQ(Strings(), strings) << name;
        EXPECT_EQ(table->GetAllColumnIDs(), columns) << name;
        EXPECT_EQ(table->GetRowsCount(), 2u) << name;
    }
}

TEST_F(TableEdit, DeletingARowRemovesItsElementValuesAndStringsInEveryLanguage) {
    // This read puts the formula's value into the store; without it the last check of this test
    // would hold even if the deletion left stored values behind.
    EXPECT_EQ(Value(u"r1", u"Twice"), u"20");
    ASSERT_TRUE(table->DeleteRow(0));
    EXPECT_EQ(table->GetAllRowIDs(), (std::vector<std::u16string>{u"r2"}));
    EXPECT_EQ(table->GetFamilyRowByID(u"r1"), nullptr);
    EXPECT_EQ(table->GetFamilyRowIndexByID(u"R2"), 0);
    // Searched without quotes, so the text of the row's RID cell is covered along with the RowId
    // attribute.
    EXPECT_EQ(Document().find(u"r1"), std::u16string::npos);
    EXPECT_EQ(Strings(0).find(u"\"r1\""), std::u16string::npos);
    EXPECT_EQ(Strings(1).find(u"\"r1\""), std::u16string::npos);
    EXPECT_NE(Strings(0).find(u"\"r2\""), std::u16string::npos);
    std::u16string value = u"untouched";
    // The evaluated value has to go with the row. The test takes 1 as the store's answer for a
    // value it does not hold.
    EXPECT_EQ(table->GetValueStore()->GetCachedValue(u"r1", u"Twice", u"en-US", value), 1);
}

// Reads find a row by its value-store slot once they have met it; a row deleted and added again
// under its ID, or a store that dropped its slots, must not lead them to the former row.
TEST_F(TableEdit, ReadsFollowARowThatIsDeletedAndAddedAgainAndAStoreThatStartsOver) {
    EXPECT_EQ(Value(u"r1", u"Twice"), u"20"); // the row's first read gives it its slot
    EXPECT_EQ(Value(u"r1", u"L"), u"4");      // a later one finds the row by that slot
    ASSERT_TRUE(table->DeleteRow(0));
    // The new row has the old ID and takes the same front position, but it starts without the old
    // cells. Its D is then 5, so Twice must be 10 and not the former 20.
    ASSERT_NE(table->InsertNewRow(-1, u"r1"), nullptr);
    table->SetValue(u"r1", u"D", u"5", true);
    EXPECT_EQ(Value(u"r1", u"Twice"), u"10");
    EXPECT_EQ(Value(u"r1", u"RID"), u"r1");

    table->GetValueStore()->LoadCacheFile(); // no cache folder: the store is emptied
    // Written without refresh, so this write is not what drops Twice. The next line clears that
    // value explicitly, and the read after it must come back to the cell's 7, not 4 * 2 = 8.
    table->GetFamilyRowByID(u"r2")->SetValue(u"D", u"4", false);
    table->ClearCachedValue(u"r2", u"Twice");
    EXPECT_EQ(Value(u"r2", u"Twice"), u"7"); // the raw override
    EXPECT_EQ(Value(u"r1", u"Twice"), u"10");
    EXPECT_EQ(Value(u"r2", u"D"), u"4");
}

// Row IDs ignore letter case: values read under one spelling follow writes and deletions made
// under another.
TEST_F(TableEdit, ReadsUnderAnotherSpellingOfARowIdFollowWritesAndDeletions) {
    EXPECT_EQ(Value(u"R1", u"Twice"), u"20");
    table->SetValue(u"r1", u"D", u"6", true);
    EXPECT_EQ(Value(u"R1", u"Twice"), u"12");
    EXPECT_EQ(Value(u"R1", u"D"), u"6");
    // The opposite direction: written as R1 and read as r1, 7 * 2 = 14.
    table->SetValue(u"R1", u"D", u"7", true);
    EXPECT_EQ(Value(u"r1", u"Twice"), u"14");

    ASSERT_TRUE(table->DeleteRow(0));
    ASSERT_NE(table->InsertNewRow(-1, u"r1"), nullptr);
    table->SetValue(u"r1", u"D", u"5", true);
    EXPECT_EQ(Value(u"R1", u"Twice"), u"10") << "no value of the deleted row is served";
    EXPECT_EQ(Value(u"R1", u"D"), u"5");
}

TEST_F(TableEdit, DeletingAColumnClosesKeyWeightGapsAndRemovesWhatReferredToIt) {
    // Weights 1, 2, 3 lose the 2, so Twice moves from 3 down to 2 and the key order stays without
    // a hole. The document has to carry the new weight as well.
    ASSERT_TRUE(table->DeleteColumn(1)); // L, weight 2, tied to a category parameter
    EXPECT_EQ(table->GetFamilyColumnByID(u"D")->GetKeyWeight(), 1);
    EXPECT_EQ(table->GetFamilyColumnByID(u"Twice")->GetKeyWeight(), 2);
    EXPECT_NE(Document().find(u"KeyWeight=\"2\""), std::u16string::npos);
    EXPECT_EQ(Document().find(u"KeyWeight=\"3\""), std::u16string::npos);
    EXPECT_EQ(Document().find(u"ColumnId=\"L\""), std::u16string::npos) << "element and cells";
    EXPECT_EQ(Document().find(u"TableColumn=\"L\""), std::u16string::npos) << "its tie";

    // The index is looked up at the time of use because the first deletion shifted the columns
    // behind L: Name went from 3 to 2.
    ASSERT_TRUE(table->DeleteColumn(table->GetFamilyColumnIndexByID(u"Name")));
    for (int language : {0, 1}) {
        EXPECT_EQ(Strings(language).find(u"CellString"), std::u16string::npos);
        EXPECT_EQ(Strings(language).find(u"Title"), std::u16string::npos);
        EXPECT_NE(Strings(language).find(u"<ColumnStrings ColumnId=\"Name\"><Rows/>"), std::u16string::npos)
            << "the ColumnStrings element and its Rows stay";
    }
    EXPECT_EQ(Strings(0).find(u"ColumnwideValue"), std::u16string::npos);

    // Checked before the deletion, as proof that the later false comes from the missing STATUS
    // column and not from a row that was never suppressed.
    EXPECT_TRUE(table->IsRowSuppressed(u"r1"));
    ASSERT_TRUE(table->DeleteColumn(table->GetFamilyColumnIndexByID(u"STATUS")));
    EXPECT_TRUE(table->GetStatusColIDStr().empty());
    EXPECT_FALSE(table->IsRowSuppressed(u"r1")) << "as a reload would find it";
    EXPECT_EQ(table->GetAllColumnIDs(), (std::vector<std::u16string>{u"D", u"Twice", u"RID"}));
    EXPECT_EQ(DocumentIds(u"Columns/Column", "ColumnId"), table->GetAllColumnIDs());
}

TEST_F(TableEdit, AFormulaFollowsAColumnThatIsDeletedAndAddedAgain) {
    EXPECT_EQ(Value(u"r1", u"Twice"), u"20");
    ASSERT_TRUE(table->DeleteColumn(0));
    // Which failure or text appears is left open; what counts is that the value computed from the
    // deleted column is not served.
    EXPECT_NE(Value(u"r1", u"Twice"), u"20");
    CEncapFamilyColumn* d = table->InsertNewColumn(0, u"D");
    ASSERT_NE(d, nullptr);
    // A new column starts as a string column, so it is made a number column before the formula
    // multiplies it.
    d->SetDataType(DataTypes::Real);
    table->SetValue(u"r1", u"D", u"5", true);
    EXPECT_EQ(Value(u"r1", u"Twice"), u"10");
    // The second write is the real check. The read above stored 10 again, and only a dependency
    // known to the table drops it in favour of 6 * 2 = 12.
    table->SetValue(u"r1", u"D", u"6", true);
    EXPECT_EQ(Value(u"r1", u"Twice"), u"12") << "the dependency is registered again, so the cache follows";
}

TEST_F(TableEdit, NewColumnsAreBareStringColumns) {
    CEncapFamilyColumn* column = table->InsertNewColumn(1, u"Pitch");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(table->GetAllColumnIDs()[1], u"Pitch");
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"PITCH"), 1);
    // The order is now D, Pitch, L, Twice, so the columns behind the insertion point must have had
    // their indexes raised by one.
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"Twice"), 3);
    EXPECT_NE(Document().find(u"<Column ColumnId=\"Pitch\" Title=\"Pitch\" KeyWeight=\"0\" Hidden=\"false\"/>"),
              std::u16string::npos);
    EXPECT_EQ(column->GetDataType(), DataTypes::String);
    EXPECT_FALSE(column->IsExpressionColumn());
    EXPECT_FALSE(column->IsReferencedByOther());
    EXPECT_EQ(DocumentIds(u"Columns/Column", "ColumnId"), table->GetAllColumnIDs());
}

TEST(TableEditNames, ANewColumnNameIsALetterThenLettersDigitsUnderscoresAndHyphens) {
    auto family = Open(Family(Column(u"Len", u"double", u"mm"), u""));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    struct Case {
        const char16_t* name;
        bool valid;
    };
    // LEN and len are well formed but collide with the existing column Len, as column IDs ignore
    // letter case. A letter outside ASCII is accepted too.
    for (const Case c : {Case{u"d1_2-3", true}, Case{u"Länge", true}, Case{u"x", true}, Case{u"", false},
                         Case{u"1d", false}, Case{u"_d", false}, Case{u"d 1", false}, Case{u"d.1", false},
                         Case{u"LEN", false}, Case{u"len", false}, Case{u"d{", false}})
        EXPECT_EQ(table->IsValidNewColumnName(c.name), c.valid) << std::string(c.name, c.name + 3);
}

TEST_F(TableEdit, MovingClampsTheIndexAndMatchesTheIdExactly) {
    // With six columns the last position is 5. The index is clamped to it and written back, so the
    // caller learns where the column went.
    int index = 100;
    table->ChangeColumnIndex(u"D", index);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(table->GetAllColumnIDs().back(), u"D");
    // Looking up an index ignores letter case, whereas the move further down does not. The lookup
    // must also follow the move: L has advanced from 1 to 0.
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"d"), 5);
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"L"), 0);
    index = -3;
    table->ChangeColumnIndex(u"Name", index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(table->GetAllColumnIDs()[0], u"Name");
    index = 0;
    table->ChangeColumnIndex(u"d", index);
    EXPECT_EQ(table->GetAllColumnIDs().back(), u"D") << "other letter case: nothing happens";
    EXPECT_EQ(DocumentIds(u"Columns/Column", "ColumnId"), table->GetAllColumnIDs());
    index = 1;
    table->ChangeRowIndex(u"r1", index);
    EXPECT_EQ(table->GetAllRowIDs(), (std::vector<std::u16string>{u"r2", u"r1"}));
    EXPECT_EQ(DocumentIds(u"Rows/Row", "RowId"), table->GetAllRowIDs());
    EXPECT_EQ(table->GetFamilyRowIndexByID(u"r1"), 1);
}

TEST_F(TableEdit, CopyingTakesCellsButNotTheRowIdStatusOrFormulaValues) {
    // The source row is found under another spelling, and the copy goes to the end of the list
    // under an ID of its own.
    CEncapFamilyRow* copy = table->CopyRow(u"R1");
    ASSERT_NE(copy, nullptr);
    std::u16string id;
    copy->GetRowID(id);
    EXPECT_EQ(table->GetAllRowIDs().back(), id);
    EXPECT_EQ(Raw(id, u"D"), u"10");
    EXPECT_EQ(Raw(id, u"Name"), u"one");
    EXPECT_EQ(Raw(id, u"RID"), id);
    // The source row is suppressed. Leaving its STATUS cell out is what makes the copy an active
    // row.
    EXPECT_EQ(Raw(id, u"STATUS"), u"<none>");
    EXPECT_EQ(Raw(id, u"Twice"), u"<none>") << "a value that comes from the formula stays the formula's";
    EXPECT_EQ(Value(id, u"Twice"), u"20");
    EXPECT_FALSE(table->IsRowSuppressed(id));
    EXPECT_EQ(copy->GetRowState(), CEncapFamilyRow::RowModified);
    EXPECT_NE(Strings(0).find(u"RowId=\"" + id + u"\">one<"), std::u16string::npos) << "the localized value";
}

TEST_F(TableEdit, PastingWritesEveryEvaluatedValueAsACell) {
    // The target index comes first and the source second, so r2 receives the values of r1.
    ASSERT_TRUE(table->PasteRow(1, 0));
    EXPECT_EQ(Raw(u"r2", u"D"), u"10");
    EXPECT_EQ(Raw(u"r2", u"Twice"), u"20") << "the formula's value becomes an override";
    EXPECT_EQ(Raw(u"r2", u"RID"), u"<none>");
    EXPECT_EQ(Raw(u"r2", u"STATUS"), u"<none>");
    EXPECT_EQ(Value(u"r2", u"Name"), u"one");
    // Pasting a row onto itself still turns the formula's 20 into a cell, while D and the row's
    // own STATUS cell have to survive.
    ASSERT_TRUE(table->PasteRow(0, 0));
    EXPECT_EQ(Raw(u"r1", u"Twice"), u"20");
    EXPECT_EQ(Raw(u"r1", u"D"), u"10");
    EXPECT_EQ(Raw(u"r1", u"STATUS"), u"Suppressed");
}

TEST_F(TableEdit, ADuplicateKeepsTheAttributesAndRawCellsButNotWeightVisibilityOrStrings) {
    // Hides the source so that the visible copy shows the flag was not taken over; the source's
    // weight of 3 serves the same purpose.
    table->GetFamilyColumnByID(u"Twice")->SetIsHidden(true);
    CEncapFamilyColumn* copy = table->DuplicateColumn(0, u"twice", u"Thrice");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(table->GetAllColumnIDs()[0], u"Thrice");
    EXPECT_EQ(copy->GetKeyWeight(), 0);
    EXPECT_FALSE(copy->IsHidden());
    EXPECT_EQ(copy->GetDataType(), DataTypes::Real);
    EXPECT_EQ(copy->UnitType(), u"mm");
    std::u16string title;
    copy->GetTitle(title);
    EXPECT_EQ(title, u"");
    // The override of r2 is copied as a raw cell. The r1 row has none, so there the copied formula
    // answers with 10 * 2 = 20.
    EXPECT_EQ(Raw(u"r2", u"Thrice"), u"7");
    EXPECT_EQ(Raw(u"r1", u"Thrice"), u"<none>");
    EXPECT_EQ(Value(u"r1", u"Thrice"), u"20");
    table->SetValue(u"r1", u"D", u"1", true);
    EXPECT_EQ(Value(u"r1", u"Thrice"), u"2") << "the copied formula follows its references";
    EXPECT_EQ(Strings(0).find(u"Thrice"), std::u16string::npos);
    EXPECT_EQ(DocumentIds(u"Columns/Column", "ColumnId"), table->GetAllColumnIDs());
}

TEST_F(TableEdit, RepairDeletesTheCellsTheColumnRefuses) {
    // The text "maybe" is no logical value and "true" is one, so the repair must remove the first
    // cell and leave the other.
    Load(Family(Column(u"Flag", u"boolean", u""), u"<Row RowId=\"a\">" + Cell(u"Flag", u"maybe") +
                                                      u"</Row><Row RowId=\"b\">" + Cell(u"Flag", u"true") + u"</Row>"));
    table->ValidateAndRepairColumnData(table->GetFamilyColumnByID(u"Flag"));
    EXPECT_EQ(Raw(u"a", u"Flag"), u"<none>");
    EXPECT_EQ(Raw(u"b", u"Flag"), u"true");
    // A null column must be accepted; the line passes simply by returning.
    table->ValidateAndRepairColumnData(nullptr);
}

TEST(TableEditCache, AnEditedTableNeverSavesItsDiskCache) {
    char pattern[] = "/tmp/partfam-edit-XXXXXX";
    // The template is rewritten in place with the real folder name, so pattern has to be a
    // writable array and is usable as a path only after this call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::u16string folder = partfam::ToUtf16(pattern);
    const std::vector<std::pair<const char*, std::function<void(CEncapFamilyTable&)>>> edits = {
        {"insert row", [](CEncapFamilyTable& t) { t.InsertNewRow(0, u""); }},
        {"delete row", [](CEncapFamilyTable& t) { t.DeleteRow(0); }},
        {"copy row", [](CEncapFamilyTable& t) { t.CopyRow(u"r1"); }},
        {"insert column", [](CEncapFamilyTable& t) { t.InsertNewColumn(0, u"X"); }},
        {"delete column", [](CEncapFamilyTable& t) { t.DeleteColumn(0); }},
        {"duplicate column", [](CEncapFamilyTable& t) { t.DuplicateColumn(0, u"D", u"X"); }},
    };
    for (const auto& [name, edit] : edits) {
        auto family = Open(EditFamily(), nullptr, {}, false, u'.', folder);
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        // The path must be set before the edit; otherwise the empty path checked afterwards would
        // prove nothing. An empty path leaves the store no file to save to.
        ASSERT_FALSE(table->GetValueStore()->GetCacheFilePath().empty()) << name;
        edit(*table);
        EXPECT_TRUE(table->GetValueStore()->GetCacheFilePath().empty()) << name;
    }
    std::system(("rm -rf " + std::string(pattern)).c_str());
}

} // namespace
