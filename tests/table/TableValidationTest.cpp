/*
 * Checks how the table judges cell values and how it exports a copy of the family with its
 * formulas evaluated. Tables of cases run values past a family with string, boolean, integer and
 * real columns and with custom ranges, some open at one end and one that reads its row.
 * IsCellValueValid judges a value and may rewrite it, CheckCellValue also gives a reason, and
 * CheckRangeColumnData tests the members already stored. The export tests use a second family and
 * compare the result cell by cell.
 */
#include <gtest/gtest.h>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

std::u16string ValidationFamily() {
    // A custom range is written [minimum;maximum;step;], and a part may be left empty. ByRow takes
    // its bounds from the member itself: with R at 4 in r1 they are 4 and 8. Far has a unit the
    // evaluator does not know, which matters only once a value brings a unit of its own.
    const std::u16string columns = Column(u"S", u"string", u"") + Column(u"B", u"boolean", u"") +
                                   Column(u"N", u"integer", u"") + Column(u"R", u"double", u"mm") +
                                   Column(u"Step", u"double", u"mm", u"[10;20;5;]", u"Custom=\"true\"") +
                                   Column(u"NoMin", u"double", u"mm", u"[;20;5;]", u"Custom=\"true\"") +
                                   Column(u"NoMax", u"double", u"mm", u"[10;;5;]", u"Custom=\"true\"") +
                                   Column(u"ByRow", u"double", u"mm", u"[{R};{R}*2;;]", u"Custom=\"true\"") +
                                   Column(u"Far", u"double", u"furlong");
    return Family(columns, u"<Row RowId=\"r1\">" + Cell(u"R", u"4") + Cell(u"N", u"3") + u"</Row>");
}

// The method takes the value by reference and may replace it, so a case also states the text
// expected afterwards: "2*3" becomes "6", while "3.000001" passes and stays as typed.
struct ValidityCase {
    const char16_t* column;
    const char16_t* value;
    bool valid;
    const char16_t* rewritten; // null: unchanged
};

TEST(CellValidation, ByDataTypeAndCustomRange) {
    auto family = Open(ValidationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // An integer may be off by a tiny amount: 3.000001 passes, 3.001 does not. Steps count from
    // the minimum, so [10;20;5;] takes 10, 15 and 20 but not 12, and without a maximum 1005 still
    // fits as 10 + 199 * 5 while 1006 falls between two steps. "10mm/4" gives 2.5 in the column's
    // mm.
    const ValidityCase cases[] = {
        {u"S", u"", true, nullptr},
        {u"S", u"anything at all", true, nullptr},
        {u"B", u"yes", true, nullptr},
        {u"B", u" F ", true, nullptr},
        {u"B", u"maybe", false, nullptr},
        {u"N", u"3.000001", true, nullptr},
        {u"N", u"3.001", false, nullptr},
        {u"N", u"2*3", true, u"6"},
        {u"R", u"1.25", true, nullptr},
        {u"R", u"10mm/4", true, u"2.5"},
        {u"R", u"not a number", false, nullptr},
        {u"Step", u"10", true, nullptr},
        {u"Step", u"15", true, nullptr},
        {u"Step", u"20", true, nullptr},
        {u"Step", u"12", false, nullptr},
        {u"Step", u"25", false, nullptr},
        {u"Step", u"5", false, nullptr},
        {u"NoMin", u"12", true, nullptr}, // without a minimum the step is not tested
        {u"NoMin", u"-1000", true, nullptr},
        {u"NoMin", u"21", false, nullptr},
        {u"NoMax", u"1005", true, nullptr}, // no upper bound
        {u"NoMax", u"1006", false, nullptr},
        {u"ByRow", u"4", true, nullptr}, // the bounds are the row's R and 2 R
        {u"ByRow", u"8.5", false, nullptr},
        {u"Nope", u"1", false, nullptr},
    };
    for (const ValidityCase& c : cases) {
        // Each case gets its own copy, because the call may rewrite it.
        std::u16string value = c.value;
        EXPECT_EQ(table->IsCellValueValid(u"r1", c.column, value), c.valid)
            << partfam::ToUtf8(c.column) << " '" << partfam::ToUtf8(c.value) << "'";
        EXPECT_EQ(value, c.rewritten ? c.rewritten : c.value) << partfam::ToUtf8(c.column);
    }
}

// The test looks for reason somewhere inside the message, so the words listed here are fixed while
// the rest may change.
struct VerdictCase {
    const char16_t* column;
    const char16_t* value;
    const char* reason; // null: taken; else a part of the reason
};

// The check every write path applies: it refuses with a reason the caller can print, and it
// judges a formula by its form and the columns it names, never by the value it has right now.
TEST(CellValidation, CheckCellValueRefusesWithAReason) {
    auto family = Open(ValidationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Units are converted before the range is tested: 3 cm is 30 mm and above 20, 1.5 cm is 15 mm
    // and on a step. ByRow's bounds read R, so a formula in R that names ByRow closes a circle.
    // "{anything" is plain text in a string column, though the same open brace is refused in a
    // real one.
    const VerdictCase cases[] = {
        {u"N", u"", nullptr}, // removes the cell
        {u"S", u"{anything", nullptr},
        {u"N", u"3", nullptr},
        {u"N", u"2.5", "not an integer"},
        {u"R", u"ten", "not a number"},
        {u"R", u"2 * 3 mm", nullptr},
        {u"R", u"2 mm * 3 mm", "not a number"}, // an area reads as no length
        {u"R", u"5 parsec", "not a number"},
        {u"B", u"maybe", "not a logical value"},
        {u"B", u"no", nullptr},
        {u"Step", u"12", "not in the column's range '[10;20;5;]'"},
        {u"Step", u"3 cm", "not in the column's range"},
        {u"Step", u"1.5 cm", nullptr},
        {u"ByRow", u"9", "range"},
        {u"R", u"{N}*2", nullptr},
        {u"R", u"{N*2", "braces"},
        {u"R", u"{nope}*2", "a column the family does not have"},
        {u"R", u"{R}+1", "its own column"},
        {u"R", u"{ByRow}+1", "its own column"}, // through ByRow's range
        {u"Nope", u"1", "no column 'Nope'"},
        {u"Far", u"5", nullptr}, // a number reads as it stands
        {u"Far", u"5 mm", "does not know the column's unit 'furlong'"},
    };
    for (const VerdictCase& c : cases) {
        std::string reason;
        const bool taken = table->CheckCellValue(u"r1", c.column, c.value, &reason);
        const std::string label = partfam::ToUtf8(c.column) + " '" + partfam::ToUtf8(c.value) + "'";
        EXPECT_EQ(taken, c.reason == nullptr) << label << ": " << reason;
        if (c.reason) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << label << ": " << reason;
        }
    }
    // A member that does not exist yet: bounds that read its cells set none.
    EXPECT_TRUE(table->CheckCellValue(u"new", u"ByRow", u"1000"));
    // Fixed bounds hold for a new member too, and 1000 is above 20. Both calls leave out the
    // reason, which is optional.
    EXPECT_FALSE(table->CheckCellValue(u"new", u"Step", u"1000"));
}

// A family that shows numbers with "," reads its own values back as numbers, not as their
// integer part.
TEST(CellValidation, LocalizedSeparatorsKeepTheirFraction) {
    auto family = Open(ValidationFamily(), nullptr, {}, true, u',');
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Read only up to the comma, this would be the integer 2 and pass, so the refusal shows that
    // the fraction counts.
    std::u16string value = u"2,5";
    EXPECT_FALSE(table->IsCellValueValid(u"r1", u"N", value));
    value = u"12,5";
    EXPECT_FALSE(table->IsCellValueValid(u"r1", u"Step", value));
    // 12,5 falls between the steps 10 and 15, but 15,0 is exactly 15 and must pass in its comma
    // form.
    value = u"15,0";
    EXPECT_TRUE(table->IsCellValueValid(u"r1", u"Step", value));
}

TEST(CellValidation, CheckRangeColumnDataFindsTheFirstMemberOutside) {
    const std::u16string columns = Column(u"K", u"double", u"mm", u"[1;10;1;]", u"Custom=\"true\"");
    const std::u16string rows = u"<Row RowId=\"a\">" + Cell(u"K", u"2") + u"</Row><Row RowId=\"b\">" +
                                Cell(u"K", u"7") + u"</Row><Row RowId=\"c\">" + Cell(u"K", u"12") +
                                u"</Row><Row RowId=\"d\"/>";
    auto family = Open(Family(columns, rows));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // The answer is the index of the first row outside the range, and null means the column's own
    // range. The members hold 2, 7 and 12, so against 1 to 10 the third fails, at index 2.
    EXPECT_EQ(table->CheckRangeColumnData(u"K", nullptr), 2);
    // With 20 as the maximum all three fit, and d, which has no cell, is not counted as outside:
    // the answer is -1.
    EXPECT_EQ(table->CheckRangeColumnData(u"k", u"[1;20;1;]"), -1) << "the members against a proposed range";
    // Steps of 3 from 2 give 2, 5, 8, 11 and so on. Both 7 and 12 miss them, and the earlier row
    // is reported.
    EXPECT_EQ(table->CheckRangeColumnData(u"K", u"[2;20;3;]"), 1) << "7 is off the proposed step";
    // An unknown column answers 0, like a first member outside its range; -1 is kept for "none
    // outside", which also holds for a family without rows.
    EXPECT_EQ(table->CheckRangeColumnData(u"Nope", nullptr), 0);

    auto empty = Open(Family(columns, u""));
    EXPECT_EQ(empty->GetEncapFamilyTable()->CheckRangeColumnData(u"K", nullptr), -1);
}

// ---- The evaluated export -------------------------------------------------------------------

std::u16string ExportFamily(const std::u16string& extraRows = u"") {
    // Broken has a brace that is not closed, so it cannot be evaluated; r1 has a cell for it and
    // r2 has none, which tests both outcomes. The Extra attribute, the XML comment and the cell
    // Other belong to no column and must come through unchanged.
    const std::u16string columns = Column(u"D", u"double", u"mm") + Column(u"Twice", u"double", u"mm", u"{D}*2") +
                                   Column(u"Broken", u"double", u"mm", u"{D") + Column(u"Name", u"string", u"");
    const std::u16string rows = u"<Row RowId=\"r1\" Extra=\"kept\">" + Cell(u"D", u"3") + Cell(u"Broken", u"{D") +
                                u"<!-- a note --></Row><Row RowId=\"r2\">" + Cell(u"D", u"4") +
                                Cell(u"Twice", u"{D}*3") + Cell(u"Other", u"raw") + u"</Row>" + extraRows;
    return Family(columns, rows);
}

TEST(EvaluatedExport, EveryMemberGetsEveryColumnThatEvaluates) {
    auto family = Open(ExportFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    std::u16string before, after, xml;
    family->GetFamilyXML().GetXml(before);
    // The revision is compared as well, since equal text would not show a change made and taken
    // back.
    const uint64_t revision = family->GetFamilyXML().GetRevision();
    ASSERT_TRUE(table->GetEvaluatedXml(xml));
    family->GetFamilyXML().GetXml(after);
    EXPECT_EQ(after, before) << "the family document is not touched";
    EXPECT_EQ(family->GetFamilyXML().GetRevision(), revision);

    // Searching backwards from position 0 can only match at the very start, so the declaration
    // must come first.
    EXPECT_EQ(xml.rfind(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u) << partfam::ToUtf8(xml);
    XMLParser exported(xml);
    XMLNode root;
    ASSERT_TRUE(exported.GetNode(u"FamilyTable", root));
    EXPECT_TRUE(root.GetChildNode(u"Columns/Column[@ColumnId='Broken']", root)) << "the columns come along";
    // The call above used root both as start and as output, so root now holds the Broken column.
    // It must be fetched again before the lambda below searches from it.
    exported.GetNode(u"FamilyTable", root);
    auto cell = [&](const char16_t* row, const char16_t* column) {
        XMLNode node;
        std::u16string text = u"<none>";
        if (root.GetChildNode(u"Rows/Row[@RowId=$r]/Cell[@ColumnId=$c]", node, {{"r", row}, {"c", column}}))
            node.GetNodeText(text);
        return text;
    };
    EXPECT_EQ(cell(u"r1", u"Twice"), u"6") << "a formula cell the row did not have";
    // D is 4 in r2, so the row's own {D}*3 gives 12, where the column's formula would give 8.
    EXPECT_EQ(cell(u"r2", u"Twice"), u"12") << "an override, evaluated";
    EXPECT_EQ(cell(u"r1", u"Broken"), u"{D") << "a cell that fails keeps its raw text";
    EXPECT_EQ(cell(u"r2", u"Broken"), u"<none>") << "a missing cell that fails stays missing";
    EXPECT_EQ(cell(u"r2", u"Other"), u"raw") << "a cell of no column stays as it was";
    // Name has neither a cell nor a formula, yet it evaluates to empty text, so the export adds an
    // empty cell and not none.
    EXPECT_EQ(cell(u"r1", u"Name"), u"");
    XMLNode r1;
    ASSERT_TRUE(root.GetChildNode(u"Rows/Row[@RowId='r1']", r1));
    std::u16string extra;
    EXPECT_TRUE(r1.GetProperty(u"Extra", extra));
    EXPECT_EQ(extra, u"kept");
    XMLNodeArray comments;
    r1.GetChildNodes(u"#comment", comments);
    EXPECT_EQ(comments.GetSize(), 1);
}

TEST(EvaluatedExport, RowsAndCellsWithoutTheirIdsFailTheExport) {
    // Each extra row lacks one ID, the row's or the cell's. The two good rows before it do not
    // help: the export fails as a whole and hands out no partial result.
    for (const std::u16string& bad : {std::u16string(u"<Row><Cell ColumnId=\"D\">1</Cell></Row>"),
                                      std::u16string(u"<Row RowId=\"r3\"><Cell>1</Cell></Row>")}) {
        auto family = Open(ExportFamily(bad));
        std::u16string xml = u"<untouched>";
        EXPECT_FALSE(family->GetEncapFamilyTable()->GetEvaluatedXml(xml)) << partfam::ToUtf8(bad);
        EXPECT_EQ(xml, u"<untouched>");
    }
}

} // namespace
