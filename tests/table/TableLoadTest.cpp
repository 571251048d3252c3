/*
 * Opens small family documents built in memory and checks what the table layer makes of their
 * columns, rows and cells. The fixture opens the same document anew for each of its tests, so an
 * edit in one cannot reach the next; the tests after it use documents of their own or objects
 * without a family. Table lookups ignore letter case while raw cell access compares IDs exactly,
 * and many expectations turn on that difference. Elements the table cannot use stay in the
 * document, so its counts and its XML are checked apart.
 */
#include <gtest/gtest.h>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

// Six elements, five of them with an ID. Name mixes spellings on purpose: "TRUE" reads as true,
// "1" does not. Odd has a type, a key weight and a flag that cannot be read, so each of them must
// fall back to its default.
const std::u16string kColumns = Column(u"D", u"double", u"mm") + Column(u"Länge", u"DOUBLE", u"mm") +
                                u"<Column ColumnId=\"Name\" Title=\"Designation\" ValueType=\"String\" "
                                u"KeyWeight=\"2\" Custom=\"TRUE\" Hidden=\"1\"/>" +
                                u"<Column ColumnId=\"Odd\" ValueType=\"float\" KeyWeight=\"ab\" Custom=\"yes\"/>" +
                                u"<Column Title=\"no id\"/>" + u"<Column ColumnId=\"Status\" ValueType=\"string\"/>";

// The third row has no RowId. In r2 a cell "status" with the plain word stands before "Status"
// with a trailing blank, so a search that ignored case would stop at the wrong cell and report the
// row as suppressed.
const std::u16string kRows = u"<Row RowId=\"r1\">" + Cell(u"D", u"10") + Cell(u"Länge", u"50") +
                             Cell(u"Status", u"suppressed") + u"</Row><Row RowId=\"r2\">" + Cell(u"D", u"12") +
                             Cell(u"status", u"Suppressed") + Cell(u"Status", u"Suppressed ") +
                             u"</Row><Row><Cell ColumnId=\"D\">orphan</Cell></Row>";

class TableLoad : public ::testing::Test {
protected:
    void SetUp() override {
        family = Open(Family(kColumns, kRows));
        table = family->GetEncapFamilyTable();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use table without
        // checking it again.
        ASSERT_NE(table, nullptr);
    }
    std::unique_ptr<CEncapFamily> family;
    // Taken from family and not freed here, so family is kept beside it for the whole test.
    CEncapFamilyTable* table = nullptr;
};

TEST_F(TableLoad, ColumnsLoadTheirAttributesWithDefaults) {
    EXPECT_EQ(table->GetAllColumnIDs(), (std::vector<std::u16string>{u"D", u"Länge", u"Name", u"Odd", u"Status"}))
        << "a Column without ColumnId is not loaded";
    CEncapFamilyColumn* d = table->GetFamilyColumnByID(u"D");
    EXPECT_EQ(d->GetDataType(), DataTypes::Real);
    // The element says "DOUBLE" where D says "double", so stored type names match whatever their
    // case.
    EXPECT_EQ(table->GetFamilyColumnByID(u"Länge")->GetDataType(), DataTypes::Real);
    std::u16string unit;
    d->GetUnitType(unit);
    EXPECT_EQ(unit, u"mm");

    CEncapFamilyColumn* name = table->GetFamilyColumnByID(u"Name");
    EXPECT_EQ(name->GetDataType(), DataTypes::String) << "the display name is no stored type name";
    EXPECT_TRUE(name->IsCustom());
    EXPECT_FALSE(name->IsHidden()) << "only \"true\" reads as true";
    EXPECT_EQ(name->GetKeyWeight(), 2);
    EXPECT_TRUE(name->IsKeyColumn());
    std::u16string title;
    name->GetTitle(title);
    EXPECT_EQ(title, u"Designation");

    CEncapFamilyColumn* odd = table->GetFamilyColumnByID(u"Odd");
    // None of Odd's attributes can be read: "float" is no stored type name, "ab" no number and
    // "yes" not "true". The results are the defaults String, 0 and false, and the column loads all
    // the same.
    EXPECT_EQ(odd->GetDataType(), DataTypes::String);
    EXPECT_EQ(odd->GetKeyWeight(), 0);
    EXPECT_FALSE(odd->IsCustom());
    EXPECT_EQ(table->GetKeyColumns(), (std::vector<CEncapFamilyColumn*>{name}));
}

TEST_F(TableLoad, LookupsIgnoreLetterCaseAlsoBeyondAscii) {
    // Ä and ä lie outside ASCII, so folding only A to Z would pass for "d" and "R2" below and fail
    // here.
    EXPECT_EQ(table->GetFamilyColumnByID(u"LÄNGE"), table->GetFamilyColumnByID(u"Länge"));
    EXPECT_NE(table->GetFamilyColumnByID(u"länge"), nullptr);
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"d"), 0);
    EXPECT_EQ(table->GetFamilyColumnIndexByID(u"missing"), -1);
    EXPECT_EQ(table->GetFamilyRowByID(u"R2"), table->GetFamilyRowByIndex(1));
    EXPECT_EQ(table->GetFamilyRowIndexByID(u"R1"), 0);
    // An index outside the table gives null, or an empty ID, instead of a failure. With two rows
    // and five columns, 2 and 5 are the first indexes past the end.
    EXPECT_EQ(table->GetFamilyRowByIndex(-1), nullptr);
    EXPECT_EQ(table->GetFamilyRowByIndex(2), nullptr);
    EXPECT_EQ(table->GetFamilyColumnByIndex(5), nullptr);
    EXPECT_EQ(table->GetRowIDByIndex(7), u"");
}

TEST_F(TableLoad, StatusColumnAndSuppressedMembers) {
    EXPECT_EQ(table->GetStatusColIDStr(), u"Status") << "as spelled in its element";
    EXPECT_TRUE(table->GetFamilyColumnByID(u"STATUS")->IsStatusColumn());
    EXPECT_TRUE(table->IsRowSuppressed(u"r1")) << "the word compares ignoring case";
    EXPECT_FALSE(table->IsRowSuppressed(u"r2"))
        << "the status cell is found by its exact ID, and a trailing blank is another word";
    // This setter takes a row index, 1 for r2, and must write the very cell that IsRowSuppressed
    // reads, not the "status" one before it.
    table->SetStatusColValue(1, u"SUPPRESSED");
    EXPECT_TRUE(table->IsRowSuppressed(u"r2"));
    EXPECT_FALSE(table->IsRowSuppressed(u"nope"));
}

TEST_F(TableLoad, ElementsWithoutIdStayInTheDocument) {
    // The document holds three Row elements. Loading skips the one without an ID but does not
    // remove it, so writing the document back loses nothing.
    EXPECT_EQ(table->GetRowsCount(), 2u);
    std::u16string xml;
    ASSERT_TRUE(table->GetXml(xml));
    EXPECT_NE(xml.find(u"orphan"), std::u16string::npos);
    EXPECT_NE(xml.find(u"no id"), std::u16string::npos);
}

TEST_F(TableLoad, RawCellsAndRowStates) {
    CEncapFamilyRow* row = table->GetFamilyRowByID(u"r2");
    EXPECT_EQ(row->GetRowState(), CEncapFamilyRow::RowUnchanged);
    EXPECT_FALSE(row->HasRawValue(u"Länge"));
    EXPECT_FALSE(row->HasRawValue(u"d")) << "the raw layer compares column IDs exactly";

    // The last argument only decides whether dependents are refreshed; with false the cell is
    // still written and the row still marked.
    table->SetValue(u"r2", u"Länge", u"70", false);
    EXPECT_TRUE(row->HasRawValue(u"Länge"));
    EXPECT_EQ(row->GetRowState(), CEncapFamilyRow::RowModified);
    XMLNode last;
    row->GetXMLNode().GetLastChildNode(last);
    std::u16string text;
    last.GetNodeText(text);
    EXPECT_EQ(text, u"70") << "new cells go after the row's last child";

    // "länge" finds the same column, and the write reuses its cell: last was fetched before and
    // shows the new text.
    table->SetValue(u"r2", u"länge", u"3,5", false);
    last.GetNodeText(text);
    EXPECT_EQ(text, u"3.5") << "a real cell is stored with a decimal point";
    std::u16string value;
    EXPECT_EQ(table->GetValue(u"r2", u"Länge", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"3.5") << "a read gives what the stored cell evaluates to, as after a reload";

    // Writing an empty value removes the cell instead of storing empty text.
    table->SetValue(u"r2", u"Länge", u"", false);
    EXPECT_FALSE(row->HasRawValue(u"Länge"));

    // The writes above have already marked the row. Without setting the state back, the check
    // below would pass whatever SetValue did.
    row->SetRowState(CEncapFamilyRow::RowUnchanged);
    table->SetValue(u"r2", u"D", u"12", false);
    EXPECT_TRUE(row->IsRowModified()) << "writing the same value still marks the row";
}

TEST_F(TableLoad, RevisionCellsDoNotMarkTheRow) {
    CEncapFamilyRow* row = table->GetFamilyRowByID(u"r1");
    row->SetValue(u"MEMBER_REVISION", u"x", false); // no such column: nothing happens
    EXPECT_FALSE(row->IsRowModified());
}

TEST_F(TableLoad, UnknownColumnsFailWithoutTouchingTheOutput) {
    // The start value shows whether a failing read clears or overwrites its output.
    std::u16string value = u"kept";
    EXPECT_EQ(table->GetValue(u"r1", u"nope", value), CTableEvaluator::EvalFailed);
    EXPECT_EQ(value, u"kept");
    table->SetValue(u"r1", u"nope", u"1", true);
    EXPECT_FALSE(table->GetFamilyRowByID(u"r1")->HasRawValue(u"nope"));
}

TEST_F(TableLoad, SettersWriteAttributeAndField) {
    CEncapFamilyColumn* d = table->GetFamilyColumnByID(u"D");
    d->SetKeyWeight(3);
    d->SetIsHidden(true);
    d->SetDataType(DataTypes::Integer);
    d->SetUnitType(u"in");
    d->SetTitle(u"Diameter");
    std::u16string xml;
    d->GetXMLNode().GetXml(xml);
    // The attributes are read back from the element itself, since a setter that changed only the
    // column's field would still satisfy GetDataType below. The message narrows each UTF-16 unit
    // to a char, which suits this ASCII element.
    for (const char16_t* part :
         {u"KeyWeight=\"3\"", u"Hidden=\"true\"", u"ValueType=\"integer\"", u"UnitType=\"in\"", u"Title=\"Diameter\""})
        EXPECT_NE(xml.find(part), std::u16string::npos) << std::string(xml.begin(), xml.end());
    EXPECT_EQ(d->GetDataType(), DataTypes::Integer);

    d->UpdateColumnType(u"818a152a-d3c3-49ca-80ee-df7d91421b8e");
    EXPECT_TRUE(d->IsMaterial());
    EXPECT_TRUE(d->IsDuloPropertyColumn());
    EXPECT_EQ(table->GetFamilyColumnByType(CEncapFamilyColumn::MaterialColumn), d);
    // The same kind of ID in capitals matches no type, so the column falls back to NormalColumn,
    // while the property flag set by the call above is not cleared.
    d->UpdateColumnType(u"8B46A4CC-9585-4FED-90C3-899F57E09A73");
    EXPECT_EQ(d->GetColumnType(), CEncapFamilyColumn::NormalColumn) << "type IDs compare exactly";
    EXPECT_TRUE(d->IsPropertyColumn()) << "the flags set before stay";
}

TEST(TableHostile, OddIdsLoadAndNeverChangeWhatALookupSelects) {
    // Quotes, a bracket and a slash would end a string or a step if a lookup pasted the ID into a
    // path expression.
    const std::u16string quoteId = u"a\"b'c]/..";
    // This character lies beyond U+FFFF and takes two UTF-16 units, which any handling of single
    // units must keep together.
    const std::u16string astral = u"\U0001F529x";
    const std::u16string huge(100000, u'h');
    std::u16string columns = u"<Column ColumnId=\"a&quot;b'c]/..\" ValueType=\"double\"/>" +
                             Column(astral.c_str(), u"string", u"") + Column(u"Dup", u"double", u"mm") +
                             Column(u"DUP", u"string", u"") + u"<Column ColumnId=\"" + huge + u"\" Title=\"" + huge +
                             u"\"/>";
    std::u16string rows = u"<Row RowId=\"q'\">" + std::u16string(u"<Cell ColumnId=\"a&quot;b'c]/..\">1</Cell>") +
                          Cell(astral.c_str(), u"star") + u"</Row><Row RowId=\"Q'\"/>";
    auto family = Open(Family(columns, rows));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetColumnsCount(), 4u) << "IDs equal but for letter case name one column";
    EXPECT_EQ(table->GetFamilyColumnByID(u"dup")->GetDataType(), DataTypes::Real) << "the first one wins";
    // Q' equals q' but for case, so the second row is not counted, just as DUP is not among the
    // columns.
    EXPECT_EQ(table->GetRowsCount(), 1u);
    EXPECT_NE(table->GetFamilyColumnByID(huge), nullptr);

    CEncapFamilyRow* row = table->GetFamilyRowByID(u"q'");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->HasRawValue(quoteId));
    EXPECT_TRUE(row->HasRawValue(astral));
    // The ID without its last three characters must not match, so the whole ID is compared.
    EXPECT_FALSE(row->HasRawValue(u"a\"b'c]"));
    std::u16string value;
    EXPECT_EQ(table->GetValue(u"q'", astral, value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"star");
    EXPECT_EQ(table->GetValue(u"q'", quoteId, value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"1");
}

TEST(TableHostile, FamiliesWithoutSectionsLoadEmpty) {
    // A bare root, an empty table and rows without columns each still give a table object. The
    // root is called Family or F, so loading does not depend on its name.
    for (const std::u16string& xml :
         {std::u16string(u"<Family/>"), std::u16string(u"<F><FamilyTable/></F>"),
          std::u16string(u"<F><FamilyTable><Rows><Row RowId='x'/></Rows></FamilyTable></F>")}) {
        auto family = Open(xml);
        ASSERT_NE(family->GetEncapFamilyTable(), nullptr);
        EXPECT_EQ(family->GetEncapFamilyTable()->GetColumnsCount(), 0u);
        EXPECT_TRUE(family->GetEncapFamilyTable()->GetStatusColIDStr().empty());
    }
}

TEST(TableDetached, HasNoFamilyAndNoValues) {
    CEncapFamilyTable table;
    EXPECT_EQ(table.GetFamily(), nullptr);
    EXPECT_EQ(table.GetColumnsCount(), 0u);
    std::u16string value;
    EXPECT_EQ(table.GetValue(u"r", u"c", value), CTableEvaluator::EvalFailed);
    CEncapFamilyColumn detached;
    // A column without a table answers EvalNoValue where the table without a family answers
    // EvalFailed, so a caller must not treat the two as one.
    EXPECT_EQ(detached.GetValue(u"r", value), CTableEvaluator::EvalNoValue);
}

TEST(ConstColumn, AnswersItsConstantForAnyRow) {
    auto family = Open(Family(u"", u""));
    CEncapConstFamilyColumn column(u"param", u"42", family->GetEncapFamilyTable());
    std::u16string value;
    EXPECT_EQ(column.GetValue(u"", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"42");
    // The family was opened without a parameter map, and the write leaves 42 in place. A constant
    // that comes from such a map does change, as AConstantColumnAnswersThroughEveryRead shows.
    column.SetValue(u"r", u"7", true);
    EXPECT_EQ(column.GetValue(u"any", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"42");
}

} // namespace
