// What a read gives after a write: what a fresh evaluation of the documents gives, whatever was
// cached before. And checking a formula changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;
using R = CTableEvaluator;

// s is read by d (a formula) and by cells typed into other columns.
std::u16string ContractFamily() {
    // At the start d reads 10, from 5 * 2, and t has no cell, so a case can type its own formula
    // there.
    const std::u16string columns = Column(u"s", u"double", u"mm") + Column(u"d", u"double", u"mm", u"{s}*2") +
                                   Column(u"t", u"double", u"mm") + Column(u"n", u"integer", u"");
    return Family(columns, u"<Row RowId=\"r1\">" + Cell(u"s", u"5") + Cell(u"n", u"1") + u"</Row>");
}

// A failure comes back as "#" and the result's name, so it cannot equal an expected number, and a
// failing check prints which result it was.
std::u16string Read(CEncapFamilyTable& table, const std::u16string& row, const std::u16string& column) {
    std::u16string value;
    const R::EvaluateResult result = table.GetValue(row, column, value);
    return result == R::EvalSuccess ? value : u"#" + partfam::ToUtf16(R::GetResultName(result));
}

// The same cell of a family opened afresh from the edited one's document.
std::u16string FreshRead(CEncapFamily& family, const std::u16string& row, const std::u16string& column) {
    // Going through text leaves behind whatever the edited family has cached, so the answer
    // depends on the document alone.
    std::u16string xml;
    family.GetFamilyXML().GetXml(xml);
    auto fresh = Open(xml);
    return Read(*fresh->GetEncapFamilyTable(), row, column);
}

// before must read the cells at stake: a stale value can only show if one was cached ahead of the
// change. expected is then compared with the edited family and with a fresh one.
struct StaleCase {
    const char* name;
    std::function<void(CEncapFamilyTable&)> before; // sets up and reads, so that values are cached
    std::function<void(CEncapFamilyTable&)> change;
    const char16_t* row;
    const char16_t* column;
    const char16_t* expected;
};

TEST(WriteContract, ReadsAfterAnEditGiveWhatAFreshFamilyGives) {
    // The results are dropped; the reads are there to fill the cache.
    auto readAll = [](CEncapFamilyTable& t) {
        for (const std::u16string& row : t.GetAllRowIDs())
            for (const std::u16string& column : t.GetAllColumnIDs())
                Read(t, row, column);
    };
    auto write = [](const char16_t* row, const char16_t* column, const char16_t* value, bool refresh = true) {
        // The inner lambda outlives this call, so it must copy the arguments. Copying the pointers
        // is enough, since the cases pass string literals.
        return [=](CEncapFamilyTable& t) { t.SetValue(row, column, value, refresh); };
    };
    // With s at 5, "{s}/5" gives 1, and 2 * 3 mm makes s 6 and d 12. Changing the unit of s to cm
    // turns its 5 into 50 mm, so d becomes 100.
    const StaleCase cases[] = {
        {"an expression reads as its value", readAll, write(u"r1", u"s", u"2 * 3 mm"), u"r1", u"s", u"6"},
        {"and so do its dependents", readAll, write(u"r1", u"s", u"2 * 3 mm"), u"r1", u"d", u"12"},
        {"a reference typed into a cell", readAll, write(u"r1", u"t", u"{s}/5"), u"r1", u"t", u"1"},
        {"a number without refresh reads fresh itself", readAll, write(u"r1", u"s", u"2,5", false), u"r1", u"s",
         u"2.5"},
        {"a cell formula follows what it reads",
         [&](CEncapFamilyTable& t) {
             // The cell first reads 6, from 5 + 1. After s is set to 7 it must read 8, although
             // the column t has no formula and only the cell names s.
             t.SetValue(u"r1", u"t", u"{s}+1", true);
             readAll(t);
         },
         write(u"r1", u"s", u"7"), u"r1", u"t", u"8"},
        {"an override that reads other columns follows them",
         [&](CEncapFamilyTable& t) {
             // This cell replaces d's column formula in r1 and reads n instead of s. Following the
             // column's formula alone would miss the write to n; the cell's own reference has to
             // count.
             t.SetValue(u"r1", u"d", u"{n}*10", true);
             readAll(t);
         },
         write(u"r1", u"n", u"3"), u"r1", u"d", u"30"},
        {"a unit change reaches the dependents", readAll,
         [](CEncapFamilyTable& t) { t.GetFamilyColumnByID(u"s")->SetUnitType(u"cm"); }, u"r1", u"d", u"100"},
        {"a type change reaches the column's values",
         [&](CEncapFamilyTable& t) {
             // As a real value this is 2.5. Once the column is a string, the reference is still
             // filled in but the division is not carried out, which leaves "5/2".
             t.SetValue(u"r1", u"t", u"{s}/2", true);
             readAll(t);
         },
         [](CEncapFamilyTable& t) { t.GetFamilyColumnByID(u"t")->SetDataType(DataTypes::String); }, u"r1", u"t",
         u"5/2"},
        {"a referenced column deleted and added back", readAll,
         [&](CEncapFamilyTable& t) {
             t.DeleteColumn(t.GetFamilyColumnIndexByID(u"s"));
             // Reads d while s is missing, so that the outcome is cached. It must be dropped when
             // a column with the same ID comes back, or the write of 4 could not give 8.
             readAll(t);
             CEncapFamilyColumn* back = t.InsertNewColumn(0, u"s");
             back->SetDataType(DataTypes::Real);
             back->SetUnitType(u"mm");
             readAll(t);
             t.SetValue(u"r1", u"s", u"4", true);
         },
         u"r1", u"d", u"8"},
        {"added back as a copy, then written", readAll,
         [&](CEncapFamilyTable& t) {
             t.DeleteColumn(t.GetFamilyColumnIndexByID(u"s"));
             readAll(t);
             // Here s comes back as a copy of t, and the write below calls it S, so reaching d
             // must not depend on the spelling: 9 * 2 gives 18.
             t.DuplicateColumn(0, u"t", u"s");
             t.GetFamilyColumnByID(u"s")->SetUnitType(u"mm");
             readAll(t);
             t.SetValue(u"r1", u"S", u"9", true);
         },
         u"r1", u"d", u"18"},
        {"a row added again in other letter case, written through the old spelling", readAll,
         [&](CEncapFamilyTable& t) {
             t.DeleteRow(t.GetFamilyRowIndexByID(u"r1"));
             t.InsertNewRow(0, u"R1");
             t.SetValue(u"R1", u"s", u"1", true);
             // Reading through the old spelling may cache values under r1 while the row is now R1.
             // The write of 3 must reach both, or R1 would still show 2, from the 1 written
             // before.
             Read(t, u"r1", u"s");
             Read(t, u"r1", u"d");
             t.SetValue(u"r1", u"s", u"3", true);
         },
         u"R1", u"d", u"6"},
    };
    for (const StaleCase& c : cases) {
        // Each case opens its own family, so no cached value carries over from the case before.
        auto family = Open(ContractFamily());
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        c.before(table);
        c.change(table);
        EXPECT_EQ(Read(table, c.row, c.column), c.expected) << c.name;
        EXPECT_EQ(FreshRead(*family, c.row, c.column), c.expected) << c.name << " (fresh)";
        EXPECT_EQ(Read(table, u"r1", c.column), Read(table, u"R1", c.column)) << c.name << ": both spellings";
    }
}

// A formula typed into a cell of the document as loaded (or by a host through a node) follows
// what it reads, like one written through the table.
TEST(WriteContract, ACellFormulaOfTheDocumentFollowsWhatItReads) {
    const std::u16string columns = Column(u"s", u"double", u"mm") + Column(u"t", u"double", u"mm");
    auto family = Open(Family(columns, u"<Row RowId=\"r1\">" + Cell(u"s", u"5") + Cell(u"t", u"{s}+1") + u"</Row>"));
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    EXPECT_EQ(Read(table, u"r1", u"t"), u"6");
    table.SetValue(u"r1", u"s", u"7", true);
    EXPECT_EQ(Read(table, u"r1", u"t"), u"8");

    // A plain number takes the place of the formula, so the cell stops following s until a formula
    // is typed again.
    table.SetValue(u"r1", u"t", u"1", true);
    EXPECT_EQ(Read(table, u"r1", u"t"), u"1");
    XMLNode typed;
    ASSERT_TRUE(family->GetFamilyXML().GetRootNode().GetChildNode(u"FamilyTable/Rows/Row/Cell[@ColumnId='t']", typed));
    typed.SetNodeText(u"{s}*2"); // past the table: the next read drops every value
    EXPECT_EQ(Read(table, u"r1", u"t"), u"14");
    // Dropping the values is not enough: the formula typed into the node must also be followed
    // from then on. s is 7 when the node is written, which gives 14, and 2 now, which gives 4.
    table.SetValue(u"r1", u"s", u"2", true);
    EXPECT_EQ(Read(table, u"r1", u"t"), u"4");
}

// Without the refresh flag the dependents keep what they had: a caller batching writes asks for
// that, and refreshes once at the end.
TEST(WriteContract, AWriteWithoutRefreshLeavesTheDependents) {
    auto family = Open(ContractFamily());
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    EXPECT_EQ(Read(table, u"r1", u"d"), u"10");
    table.SetValue(u"r1", u"s", u"6", false);
    EXPECT_EQ(Read(table, u"r1", u"s"), u"6");
    EXPECT_EQ(Read(table, u"r1", u"d"), u"10");
    // The value is the 6 already stored, but the refresh must still happen. A shortcut for equal
    // values would leave d at 10, from the old 5 * 2.
    table.SetValue(u"r1", u"s", u"6", true);
    EXPECT_EQ(Read(table, u"r1", u"d"), u"12");
}

// A formula refused as circular, or only checked, leaves the graph as it was, also for a column
// that reads a deleted column (which has no edge to put back): a real cycle is still refused and
// a harmless formula still taken, and writes still reach the dependents.
TEST(WriteContract, CheckingAFormulaChangesNothing) {
    // The first three try {e}+1 for d, which is circular because e reads d, each through another
    // entry point. The last formula would be allowed but is only checked, so it must not replace
    // the one d has.
    const std::function<void(CEncapFamilyTable&)> checks[] = {
        [](CEncapFamilyTable& t) { t.GetFamilyColumnByID(u"d")->SetFormula(u"{e}+1"); },
        [](CEncapFamilyTable& t) { t.IsFormulaValid(u"d", u"{e}+1"); },
        [](CEncapFamilyTable& t) { t.GetFamilyColumnByID(u"d")->ValidateNormalFormula(u"{e}+1", u""); },
        [](CEncapFamilyTable& t) { t.IsFormulaValid(u"d", u"{t}"); },
    };
    for (size_t i = 0; i < std::size(checks); ++i) {
        const std::u16string columns = Column(u"s", u"double", u"mm") + Column(u"x", u"double", u"mm") +
                                       Column(u"d", u"double", u"mm", u"{s}*2+{x}") +
                                       Column(u"e", u"double", u"mm", u"{d}+1") + Column(u"t", u"double", u"mm");
        auto family = Open(Family(columns, u"<Row RowId=\"r1\">" + Cell(u"s", u"5") + Cell(u"x", u"1") + u"</Row>"));
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        // d still names x in its formula, but the column is gone; this is the state in which the
        // checks have to leave the graph alone.
        ASSERT_TRUE(table.DeleteColumn(table.GetFamilyColumnIndexByID(u"x")));
        checks[i](table);
        // e reads d and d reads s, so s reading e would close a circle, while t is read by nobody
        // yet and may read e.
        EXPECT_EQ(table.IsFormulaValid(u"s", u"{e}"), R::EvalCircularReference) << i;
        EXPECT_EQ(table.IsFormulaValid(u"t", u"{e}"), R::EvalSuccess) << i;
        EXPECT_EQ(table.GetFamilyColumnByID(u"t")->SetFormula(u"{e}*2"), R::EvalSuccess) << i;
        // The formula just taken for t must count at once: t reads e, e reads d and d reads s.
        EXPECT_EQ(table.GetFamilyColumnByID(u"s")->SetFormula(u"{t}"), R::EvalCircularReference) << i;
        // A new column with the old ID has to connect to d again. With s at 5 and x at 2, d is 12
        // and e 13; with x at 3, e is 14 and t, which doubles it, 28.
        CEncapFamilyColumn* x = table.InsertNewColumn(1, u"x");
        x->SetDataType(DataTypes::Real);
        x->SetUnitType(u"mm");
        table.SetValue(u"r1", u"x", u"2", true);
        EXPECT_EQ(Read(table, u"r1", u"e"), u"13") << i;
        table.SetValue(u"r1", u"x", u"3", true);
        EXPECT_EQ(Read(table, u"r1", u"t"), u"28") << i;
    }
}

TEST(WriteContract, AConstantColumnAnswersThroughEveryRead) {
    const std::u16string map = u"<ParameterMap><FamilyParametersMap><ParamsToTemplate>"
                               u"<ParamTemplateValue ConstantValue=\"42\"><CategoryParameterRef "
                               u"CategoryParameter=\"p-const\"/></ParamTemplateValue>"
                               u"</ParamsToTemplate></FamilyParametersMap></ParameterMap>";
    auto family = Open(Family(Column(u"s", u"double", u"mm"), u"<Row RowId=\"r1\"/>", map));
    // The family has no column for this parameter; the map gives it a constant, and the family
    // answers with a column object that holds it.
    CEncapFamilyColumn* constant = family->GetCategoryParamColumn(u"p-const");
    ASSERT_NE(constant, nullptr);
    std::u16string plain, inLanguage;
    EXPECT_EQ(constant->GetValue(u"r1", plain), R::EvalSuccess);
    EXPECT_EQ(constant->GetValue(u"r1", u"en-US", inLanguage), R::EvalSuccess);
    EXPECT_EQ(plain, u"42");
    EXPECT_EQ(inLanguage, u"42");
    // Written through the overload with a language and read through the plain one, so both must
    // work on the same constant.
    constant->SetValue(u"r1", u"en-US", u"43", true);
    EXPECT_EQ(constant->GetValue(u"r1", plain), R::EvalSuccess);
    EXPECT_EQ(plain, u"43") << "a read gives the family's constant, as a fresh family would";
}

} // namespace
