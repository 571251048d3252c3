#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;
using R = CTableEvaluator;

// Keeps the code and the text of one read together, so a test can check both without evaluating
// the cell twice.
struct Read {
    CTableEvaluator::EvaluateResult result;
    std::u16string value;
};

// The output starts with a marker, so a test can see whether GetValue wrote to it at all. A null
// table is recorded as a failure and answered with EvalNoValue, which lets the calling test carry
// on instead of crashing.
Read ValueOf(CEncapFamilyTable* table, const std::u16string& row, const std::u16string& column) {
    Read read{R::EvalNoValue, u"<untouched>"};
    if (!table) {
        ADD_FAILURE() << "the family did not load";
        return read;
    }
    read.result = table->GetValue(row, column, read.value);
    return read;
}

// A table with lengths in mm and in, an angle, formulas of every data type and a custom range.
std::u16string EvaluationFamily() {
    // Broken, Ghost, Self, P and Q hold formulas that SetFormula turns down. Loading them from the
    // document is the way to get them into a table and see what a read makes of them.
    const std::u16string columns =
        Column(u"D", u"double", u"mm") + Column(u"L", u"double", u"in") + Column(u"N", u"integer", u"") +
        Column(u"Flag", u"boolean", u"") + Column(u"Name", u"string", u"", u"", u"Hidden=\"true\"") +
        Column(u"Sum", u"double", u"mm", u"{D} + {L}") + Column(u"Twice", u"double", u"mm", u"{ D }*2") +
        Column(u"Copy", u"double", u"mm", u"{D}") + Column(u"Text", u"string", u"", u"\"M\" & {D} & \"x\" & {N}") +
        Column(u"Cond", u"boolean", u"", u"{Flag}") + Column(u"Bad", u"boolean", u"", u"maybe") +
        Column(u"Range", u"double", u"mm", u"[1;100;1;]", u"Custom=\"true\"") +
        Column(u"Angle", u"double", u"deg", u"asin(0.5)") + Column(u"Lit", u"double", u"mm", u"2.5") +
        Column(u"Unitless", u"double", u"mm", u"{D} + {N}") + Column(u"Broken", u"double", u"mm", u"{D") +
        Column(u"Ghost", u"double", u"mm", u"{Nope}") + Column(u"Self", u"double", u"mm", u"{Self}+1") +
        Column(u"P", u"double", u"mm", u"{Q}") + Column(u"Q", u"double", u"mm", u"{P}") +
        Column(u"RID", u"string", u"") + Column(u"STATUS", u"string", u"");
    // The Twice cell of r2 holds a formula of its own, {D}*3. An override need not be a plain
    // number, and with D at 2.5 it gives 7.5 instead of 5.
    const std::u16string rows = u"<Row RowId=\"r1\">" + Cell(u"D", u"10") + Cell(u"L", u"1") + Cell(u"N", u"3") +
                                Cell(u"Flag", u"yes") + Cell(u"RID", u"r1") + u"</Row><Row RowId=\"r2\">" +
                                Cell(u"D", u"2.5") + Cell(u"L", u"0.5") + Cell(u"N", u"4") + Cell(u"Flag", u"0") +
                                Cell(u"Twice", u"{D}*3") + u"</Row>";
    return Family(columns, rows);
}

// One expected read. A null value means the call must leave the output alone, so the loop then
// compares with the marker set by ValueOf.
struct CellCase {
    const char16_t* row;
    const char16_t* column;
    CTableEvaluator::EvaluateResult result;
    const char16_t* value; // null: the output stays untouched
};

TEST(TableEvaluator, ReadingACellFollowsFormulasUnitsAndTypes) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // One inch is 25.4 mm, so Sum in r1 is 10 + 25.4 = 35.4. An unknown row and a missing cell
    // without a formula are no errors: both give success with an empty text. Real failures, such
    // as a cycle or an unclosed brace, keep the output as it was.
    const CellCase cases[] = {
        {u"r1", u"Sum", R::EvalSuccess, u"35.4"},   // 10 mm + 1 in, in mm
        {u"r1", u"Twice", R::EvalSuccess, u"20"},   // blanks inside the braces are ignored
        {u"r2", u"Twice", R::EvalSuccess, u"7.5"},  // the raw cell overrides the formula
        {u"r2", u"Copy", R::EvalSuccess, u"2.5"},   // a plain number in the column's unit
        {u"r1", u"Text", R::EvalSuccess, u"M10x3"}, // text concatenation
        {u"r1", u"Cond", R::EvalSuccess, u"yes"},   // logical values pass through
        {u"r1", u"Bad", R::EvalInvalidValue, nullptr},
        {u"r1", u"Range", R::EvalSuccess, u"1"},  // no default part: the minimum
        {u"r1", u"Angle", R::EvalSuccess, u"30"}, // answered in rad, converted to deg
        {u"r1", u"Lit", R::EvalSuccess, u"2.5"},
        {u"r1", u"Unitless", R::EvalUnitless, u"13"}, // refused with units, accepted without
        {u"r1", u"Broken", R::EvalSyntaxError, nullptr},
        {u"r1", u"Ghost", R::EvalFailed, nullptr}, // the table knows no such column
        {u"r1", u"Self", R::EvalCircularReference, nullptr},
        {u"r1", u"P", R::EvalCircularReference, nullptr},
        {u"r1", u"RID", R::EvalSuccess, u"r1"},
        {u"r1", u"STATUS", R::EvalSuccess, u""}, // no cell: an empty value
        {u"r1", u"Name", R::EvalSuccess, u""},   // no cell, no formula
        {u"nope", u"D", R::EvalSuccess, u""},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(std::string(c.column, c.column + std::char_traits<char16_t>::length(c.column)));
        const Read read = ValueOf(table, c.row, c.column);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.value, c.value ? std::u16string(c.value) : u"<untouched>");
    }
}

TEST(TableEvaluator, SecondReadsAnswerFromTheStoreWithoutCallingTheHost) {
    // Declared before the family, so it outlives the object that was given its address.
    int calls = 0;
    auto family = Open(EvaluationFamily(), &calls);
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    auto readAll = [&] {
        for (const auto& row : table->GetAllRowIDs())
            for (const auto& column : table->GetAllColumnIDs())
                ValueOf(table, row, column);
    };
    readAll();
    // Guards the zero expected below: a counter that never moves would satisfy that check without
    // proving anything.
    ASSERT_GT(calls, 0);
    calls = 0;
    // Unitless values and failures are not kept: read every cell but those again.
    for (const auto& row : table->GetAllRowIDs())
        for (const char16_t* column : {u"D", u"Sum", u"Twice", u"Copy", u"Text", u"Angle", u"Range", u"Lit"})
            ValueOf(table, row, column);
    EXPECT_EQ(calls, 0);
    ValueOf(table, u"r1", u"Unitless");
    EXPECT_GT(calls, 0) << "a value obtained without units is evaluated anew at the next read";
}

// A value obtained only without units is never kept: every read evaluates it again, gives the
// same value and code, and sees a change of what it references, with or without a refresh.
TEST(TableEvaluator, UnitlessValuesAreEvaluatedAgainAtEveryRead) {
    // The product of two lengths is no length, so Area cannot be answered in mm and is evaluated
    // without units. For D = 2 that gives 2 * 2 * 3.14159 / 4 = 3.14159, and for D = 4 it gives
    // 12.56636.
    const std::u16string columns = Column(u"D", u"double", u"mm") +
                                   Column(u"Area", u"double", u"mm", u"{D}*{D}*3.14159/4") +
                                   Column(u"Twice", u"double", u"mm", u"{Area}*2");
    const std::u16string rows =
        u"<Row RowId=\"r1\">" + Cell(u"D", u"2") + u"</Row><Row RowId=\"r2\">" + Cell(u"D", u"4") + u"</Row>";
    // Without refresh a stored dependent keeps its old value after a write. Area and Twice are not
    // stored, so both ways must show the change.
    for (const bool refresh : {true, false}) {
        SCOPED_TRACE(refresh ? "refresh" : "no refresh");
        int calls = 0;
        auto family = Open(Family(columns, rows), &calls);
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        const Read first = ValueOf(table, u"r1", u"Area");
        EXPECT_EQ(first.result, R::EvalUnitless);
        EXPECT_EQ(first.value, u"3.14159");
        int previous = calls;
        // The count is compared with the one just before each read and not with the start, so one
        // single re-evaluation cannot satisfy all three rounds.
        for (int i = 0; i < 3; ++i) {
            const Read again = ValueOf(table, u"r1", u"Area");
            EXPECT_EQ(again.result, R::EvalUnitless);
            EXPECT_EQ(again.value, first.value);
            EXPECT_GT(calls, previous) << "each read asks the host again";
            previous = calls;
        }
        // A formula over a unitless value carries the code on, and is not kept either.
        EXPECT_EQ(ValueOf(table, u"r1", u"Twice").result, R::EvalUnitless);
        EXPECT_EQ(ValueOf(table, u"r1", u"Twice").value, u"6.28318");
        EXPECT_EQ(ValueOf(table, u"r2", u"Area").value, u"12.56636");

        // Area becomes 10 * 10 * 3.14159 / 4 = 78.53975 and Twice becomes 157.0795, while r2 keeps
        // the value it had.
        table->SetValue(u"r1", u"D", u"10", refresh);
        const Read changed = ValueOf(table, u"r1", u"Area");
        EXPECT_EQ(changed.result, R::EvalUnitless);
        EXPECT_EQ(changed.value, u"78.53975");
        EXPECT_EQ(ValueOf(table, u"r1", u"Twice").value, u"157.0795");
        EXPECT_EQ(ValueOf(table, u"r2", u"Area").value, u"12.56636");
    }
}

// A re-read of a unitless cell asks the host exactly what a full evaluation asks, and every kind
// of change to what the cell was computed from shows at the next read.
TEST(TableEvaluator, AUnitlessReReadAsksWhatAFullEvaluationAsksAndSeesEveryChange) {
    const std::u16string columns =
        Column(u"D", u"double", u"mm") + Column(u"Area", u"double", u"mm", u"{D}*{D}*3.14159/4");
    const std::u16string rows =
        u"<Row RowId=\"r1\">" + Cell(u"D", u"2") + u"</Row><Row RowId=\"r2\">" + Cell(u"D", u"4") + u"</Row>";
    int calls = 0;
    auto family = Open(Family(columns, rows), &calls);
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Counts the host calls that a single read of Area costs and, on request, hands out what was
    // read. Comparing counts shows that a repeated read takes no shortcut and does no extra work.
    const auto callsOfRead = [&](const char16_t* row, Read* read = nullptr) {
        const int before = calls;
        const Read got = ValueOf(table, row, u"Area");
        if (read)
            *read = got;
        return calls - before;
    };
    // D is read beforehand, so the count taken next covers Area with D already met, as it will be
    // in the repeated reads.
    ValueOf(table, u"r1", u"D");
    const int full = callsOfRead(u"r1");
    Read again;
    EXPECT_EQ(callsOfRead(u"r1", &again), full);
    EXPECT_EQ(again.result, R::EvalUnitless);
    EXPECT_EQ(again.value, u"3.14159");
    // A write of an unrelated cell changes no input, but the re-read still asks the same.
    table->SetValue(u"r2", u"D", u"4", false);
    EXPECT_EQ(callsOfRead(u"r1"), full);
    EXPECT_EQ(callsOfRead(u"r1"), full);

    // A cell of the row given its own formula through a node handle, past the table.
    ValueOf(table, u"r1", u"Area");
    // The added cell overrides the column's formula for this row: 2 * 2 = 4, without the factor of
    // the column. The table gets no call that would tell it of the change.
    XMLNode own = table->GetFamilyRowByID(u"r1")->GetXMLNode().AddNode(u"Cell", u"{D}*{D}", u"ColumnId", u"Area");
    ASSERT_TRUE(own.IsNode());
    EXPECT_EQ(ValueOf(table, u"r1", u"Area").value, u"4");
    // Removing the cell puts the column's formula back in charge, which the next expected value
    // relies on.
    own.RemoveThisNode(true);

    // The referenced cell edited through a node handle.
    ValueOf(table, u"r1", u"Area");
    XMLNode cell;
    ASSERT_TRUE(table->GetFamilyRowByID(u"r1")->GetXMLNode().GetChildNode("Cell[@ColumnId = 'D']", cell));
    // With D at 20 the column's formula gives 400 * 3.14159 / 4 = 314.159.
    ASSERT_TRUE(cell.SetNodeText(u"20"));
    EXPECT_EQ(ValueOf(table, u"r1", u"Area").value, u"314.159");

    // The language of the read: the value is the same, and so are the calls.
    EXPECT_EQ(ValueOf(table, u"r1", u"Area").value, u"314.159");
    std::u16string other;
    EXPECT_EQ(table->GetValue(u"r1", u"Area", u"de-DE", other), R::EvalUnitless);
    EXPECT_EQ(other, u"314.159");

    // The column's formula: a write that finds no value of the column to drop.
    table->GetFamilyColumnByID(u"Area")->SetFormula(u"{D}*{D}*2");
    const Read formula = ValueOf(table, u"r1", u"Area");
    EXPECT_EQ(formula.result, R::EvalUnitless);
    EXPECT_EQ(formula.value, u"800");
}

// A host whose answers move by a shift the test sets, as a host's own state might.
class ShiftingProvider : public CDefaultEvaluatorProvider {
public:
    double shift = 0.0;
    int EvaluateExpression(const std::u16string& e, const std::u16string& u, double& v) override {
        const int code = CDefaultEvaluatorProvider::EvaluateExpression(e, u, v);
        if (code >= 0)
            v += shift;
        return code;
    }
};

// Many rows' unitless cells read over and over, in turns of two languages (each turn replaces
// every row's plan) and while the host's answers move: every read gives that row's own value
// and the text of the number the host gave this time.
TEST(TableEvaluator, UnitlessReadsOfManyRowsGiveEachRowsOwnValueThroughEveryChange) {
    const std::u16string columns =
        Column(u"D", u"double", u"mm") + Column(u"Area", u"double", u"mm", u"{D}*{D}*3.14159/4");
    std::u16string rows;
    const int count = 60;
    for (int r = 0; r < count; ++r) {
        const std::u16string id = u"row" + partfam::ToUtf16(std::to_string(r));
        rows +=
            u"<Row RowId=\"" + id + u"\">" + Cell(u"D", partfam::ToUtf16(std::to_string(r + 1)).c_str()) + u"</Row>";
    }
    auto* provider = new ShiftingProvider;
    CEncapFamily family(Family(columns, rows), {}, u"", provider, false);
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    const auto expected = [&](int r) {
        const double d = r + 1;
        return partfam::FormatGeneral(d * d * 3.14159 / 4 + provider->shift, 8);
    };
    // The first pass of each language replaces the plans; the others read them, the last one
    // while the host answers another number in every other turn.
    int pass = 0;
    for (int turn = 0; turn < 6; ++turn)
        for (const char16_t* language : {u"en", u"de"})
            for (int read = 0; read < 3; ++read, ++pass) {
                provider->shift = read == 2 && turn % 2 == 0 ? 0.5 : 0.0;
                for (int r = 0; r < count; ++r) {
                    std::u16string value;
                    ASSERT_EQ(table->GetValue(u"row" + partfam::ToUtf16(std::to_string(r)), u"Area", language, value),
                              R::EvalUnitless);
                    ASSERT_EQ(value, expected(r)) << "pass " << pass << ", row " << r;
                }
            }
}

// Reads through the strings GetAllRowIDs hands out find each row without reading its ID; after
// rows are inserted, deleted or added back in other letter case, the list's strings are other
// rows', and every read still gives its own row's values, plain and unitless.
TEST(TableEvaluator, ReadsThroughTheTablesOwnRowIdsFollowEveryEditOfTheRows) {
    const std::u16string columns = Column(u"D", u"double", u"mm") + Column(u"Twice", u"double", u"mm", u"{D}*2") +
                                   Column(u"Area", u"double", u"mm", u"{D}*{D}");
    std::u16string rows;
    for (int r = 1; r <= 5; ++r) {
        const std::u16string n = partfam::ToUtf16(std::to_string(r));
        rows += u"<Row RowId=\"r" + n + u"\">" + Cell(u"D", n.c_str()) + u"</Row>";
    }
    auto family = Open(Family(columns, rows));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    // The values through a copy of the ID, which is looked up by its text, are the truth.
    const auto checkEveryRow = [&](const char* after) {
        SCOPED_TRACE(after);
        for (int pass = 0; pass < 2; ++pass)
            for (const std::u16string& id : table->GetAllRowIDs()) {
                const std::u16string copy = id;
                for (const char16_t* column : {u"D", u"Twice", u"Area"}) {
                    std::u16string own, copied;
                    const CTableEvaluator::EvaluateResult result = table->GetValue(id, column, own);
                    EXPECT_EQ(result, table->GetValue(copy, column, copied));
                    EXPECT_EQ(own, copied) << partfam::ToUtf8(id) << " " << partfam::ToUtf8(column);
                }
            }
    };
    checkEveryRow("opening");
    ASSERT_NE(table->InsertNewRow(0, u"first"), nullptr);
    table->SetValue(u"first", u"D", u"10", true);
    checkEveryRow("an insert at the front");
    ASSERT_TRUE(table->DeleteRow(2));
    checkEveryRow("a deletion");
    ASSERT_TRUE(table->DeleteRow(0));
    ASSERT_NE(table->InsertNewRow(0, u"FIRST"), nullptr);
    table->SetValue(u"FIRST", u"D", u"20", true);
    checkEveryRow("a row added back in other letter case");
}

// A family given its texts in UTF-8 is the family given them in UTF-16: the same values and
// codes, and the disk cache that one left is served to the other (and to no other text).
TEST(TableEvaluator, AFamilyOpenedFromUtf8IsTheFamilyOpenedFromUtf16) {
    char pattern[] = "/tmp/partfam-utf8-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::u16string folder = partfam::ToUtf16(pattern);
    // Text outside ASCII, so the UTF-8 and UTF-16 forms differ in more than their width.
    const std::u16string xml = EvaluationFamily() + u"<!-- \u00e9t\u00e9 \U0001F600 -->";
    // A mix of plain results, a unitless one, failures and a range, so that codes as well as texts
    // are compared between the two ways of opening.
    const std::u16string columns[] = {u"Sum", u"Twice", u"Text", u"Unitless", u"Broken", u"Self", u"Range"};
    std::vector<Read> expected;
    {
        // This family lives in a block of its own, because the cache file is written when it
        // closes and has to exist before the UTF-8 family opens.
        auto family = Open(xml, nullptr, {}, false, u'.', folder);
        for (const std::u16string& column : columns)
            expected.push_back(ValueOf(family->GetEncapFamilyTable(), u"r1", column));
    } // leaves the disk cache
    // Opens with the same folder and the same provider settings as above, so the text alone
    // decides whether the cache on disk fits.
    const auto openUtf8 = [&](const std::u16string& text, int* calls) {
        return std::make_unique<CEncapFamily>(partfam::ToUtf8(text), std::vector<std::string>{}, folder,
                                              new CountingProvider(u'.', calls), false);
    };
    int calls = 0;
    auto family = openUtf8(xml, &calls);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(partfam::ToUtf8(columns[i]));
        const Read read = ValueOf(family->GetEncapFamilyTable(), u"r1", columns[i]);
        EXPECT_EQ(read.result, expected[i].result);
        EXPECT_EQ(read.value, expected[i].value);
    }
    // The loop above includes cells whose results are not stored and which may therefore call the
    // host. The count starts again so that it speaks for Sum alone.
    calls = 0;
    ValueOf(family->GetEncapFamilyTable(), u"r1", u"Sum");
    EXPECT_EQ(calls, 0) << "the value came from the disk cache";
    // Closes this family before another one opens on the same folder.
    family.reset();
    // One blank at the end changes nothing in the XML content, yet it makes the text a different
    // one, and the cache must then be refused.
    auto other = openUtf8(xml + u" ", &calls);
    ValueOf(other->GetEncapFamilyTable(), u"r1", u"Sum");
    EXPECT_GT(calls, 0) << "another text is not served the cache";
    std::system(("rm -rf " + std::string(pattern)).c_str());
}

TEST(TableEvaluator, WritingACellDropsItsDependentsInThatRowOnly) {
    int calls = 0;
    auto family = Open(EvaluationFamily(), &calls);
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Both rows are read before the write, so both have a stored value to lose. The second is 2.5
    // mm + 0.5 in = 2.5 + 12.7 = 15.2.
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"35.4");
    EXPECT_EQ(ValueOf(table, u"r2", u"Sum").value, u"15.2");
    table->SetValue(u"r1", u"D", u"20", true);
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"45.4");
    calls = 0;
    EXPECT_EQ(ValueOf(table, u"r2", u"Sum").value, u"15.2");
    EXPECT_EQ(calls, 0) << "the other row stays cached";

    // Fresh evaluation would give 30 + 25.4 = 55.4. The stored 45.4 is expected instead, since a
    // write without refresh leaves the dependents alone.
    table->SetValue(u"r1", u"D", u"30", false);
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"45.4") << "without refresh the dependents keep their values";
}

TEST(TableEvaluator, AHostsOwnEditOfTheDocumentIsNeverAnsweredFromOldValues) {
    int calls = 0;
    auto family = Open(EvaluationFamily(), &calls);
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // These reads fill the store for both rows; the edit below has to make the first of the two
    // values unusable.
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"35.4");
    EXPECT_EQ(ValueOf(table, u"r2", u"Sum").value, u"15.2");

    // Edited through a node handle, past the table: the values computed before must go.
    XMLNode cell;
    ASSERT_TRUE(table->GetFamilyRowByID(u"r1")->GetXMLNode().GetChildNode("Cell[@ColumnId = 'D']", cell));
    ASSERT_TRUE(cell.SetNodeText(u"20"));
    EXPECT_EQ(ValueOf(table, u"r1", u"D").value, u"20");
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"45.4");

    // Once read again, the table's own writes keep what they do not touch.
    EXPECT_EQ(ValueOf(table, u"r2", u"Sum").value, u"15.2");
    table->SetValue(u"r1", u"D", u"30", true);
    calls = 0;
    EXPECT_EQ(ValueOf(table, u"r2", u"Sum").value, u"15.2");
    EXPECT_EQ(calls, 0) << "the table's own write keeps the other row cached";
}

TEST(TableEvaluator, SettingAFormulaDropsTheColumnAndItsDependentsEverywhere) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    CEncapFamilyColumn* twice = table->GetFamilyColumnByID(u"Twice");
    // Builds a chain of two steps, Copy over Twice over D, so that a change to Twice has to reach
    // a column which does not mention D. In r1 that is 20 + 1 = 21, in r2 it is 7.5 + 1 = 8.5.
    table->GetFamilyColumnByID(u"Copy")->SetFormula(u"{Twice}+1");
    EXPECT_EQ(ValueOf(table, u"r1", u"Copy").value, u"21");
    EXPECT_EQ(ValueOf(table, u"r2", u"Copy").value, u"8.5");
    // Now r1 gives 10 * 4 + 1 = 41. The r2 row has its own formula for Twice, so nothing changes
    // there.
    EXPECT_EQ(twice->SetFormula(u"{D}*4"), R::EvalSuccess);
    EXPECT_EQ(ValueOf(table, u"r1", u"Copy").value, u"41");
    EXPECT_EQ(ValueOf(table, u"r2", u"Copy").value, u"8.5") << "the row's override still wins";

    // Copy already references Twice, so this formula would close a loop. A refused formula must
    // leave both the stored text and the recorded references as they were.
    EXPECT_EQ(twice->SetFormula(u"{Copy}"), R::EvalCircularReference) << "refused when set";
    std::u16string formula;
    twice->GetFormula(formula);
    EXPECT_EQ(formula, u"{D}*4");
    EXPECT_EQ(twice->SetFormula(u"{D"), R::EvalSyntaxError);
    EXPECT_EQ(twice->SetFormula(u"{Nope}"), R::EvalInvalidReference);
    // Setting the formula it already has must not be taken for a cycle or an error. The read that
    // follows shows that the refused attempts in between left the references intact.
    EXPECT_EQ(twice->SetFormula(u"{D}*4"), R::EvalSuccess) << "the current formula is accepted unchanged";
    EXPECT_EQ(ValueOf(table, u"r1", u"Copy").value, u"41") << "the graph kept the current references";
}

// A formula remembers the columns its references name: a column deleted, and another added
// under its ID, must be what the next read finds.
TEST(TableEvaluator, AFormulaReadsTheColumnsTheTableHasNow) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"35.4");
    ASSERT_TRUE(table->DeleteColumn(table->GetFamilyColumnIndexByID(u"L")));
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").result, R::EvalFailed);
    CEncapFamilyColumn* added = table->InsertNewColumn(1, u"L");
    ASSERT_NE(added, nullptr);
    added->SetUnitType(u"in");
    table->SetValue(u"r1", u"L", u"2", true);
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"60.8");
}

TEST(TableEvaluator, AFirstFormulaTakesOverEveryMember) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    CEncapFamilyColumn* l = table->GetFamilyColumnByID(u"L");
    EXPECT_EQ(table->GetFamilyColumnByID(u"N")->SetFormula(u"{D}*10"), R::EvalInvalidValue)
        << "an integer formula may reference integer columns only";
    // L held plain numbers in both rows. Its first formula removes those cells; left in place,
    // they would act as overrides and hide the formula.
    ASSERT_EQ(l->SetFormula(u"{D}*2"), R::EvalSuccess);
    EXPECT_FALSE(table->GetFamilyRowByID(u"r1")->HasRawValue(u"L"));
    EXPECT_EQ(ValueOf(table, u"r1", u"L").value, u"0.78740157") << "20 mm in inches";
    // L is now 20 mm expressed in inches, and Sum converts it back: 10 + 20 = 30.
    EXPECT_EQ(ValueOf(table, u"r1", u"Sum").value, u"30");
    EXPECT_EQ(l->SetEmptyFormula(), R::EvalSuccess);
    EXPECT_FALSE(l->IsExpressionColumn());
}

TEST(TableEvaluator, HandEditedCyclesAndLongChainsTerminate) {
    // C1 references C2, ..., C999 references C1000, which holds the raw number; X and Y form a
    // cycle that the start column A only reaches.
    std::u16string columns = Column(u"A", u"double", u"mm", u"{X}") + Column(u"X", u"double", u"mm", u"{Y}") +
                             Column(u"Y", u"double", u"mm", u"{X}");
    const int chain = 1000;
    // The last column gets no formula, so the chain ends in a cell. Each step adds 1, and from 0
    // in C1000 the value reaches 999 in C1.
    for (int i = 1; i <= chain; ++i) {
        const std::u16string id = u"C" + partfam::ToUtf16(std::to_string(i));
        const std::u16string next = u"{C" + partfam::ToUtf16(std::to_string(i + 1)) + u"}+1";
        columns += Column(id.c_str(), u"double", u"mm", i == chain ? u"" : next.c_str());
    }
    const std::u16string rows = u"<Row RowId=\"r\">" + Cell(u"C1000", u"0") + u"</Row>";
    auto family = Open(Family(columns, rows));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    EXPECT_EQ(ValueOf(table, u"r", u"C1").value, u"999");
    EXPECT_EQ(ValueOf(table, u"r", u"A").result, R::EvalCircularReference);

    CEncapFamilyColumn* a = table->GetFamilyColumnByID(u"A");
    CEncapFamilyColumn* x = table->GetFamilyColumnByID(u"X");
    // A lies outside the loop and merely leads into it. Its own check therefore succeeds, although
    // evaluating it above ended in a circular reference.
    EXPECT_EQ(a->CheckCircularDependency(), R::EvalSuccess);
    EXPECT_EQ(x->CheckCircularDependency(), R::EvalCircularReference);
    // The set contains the start column itself plus those that reach it: X, Y and A. The walk has
    // to remember visited columns, or the loop between X and Y would not end.
    std::set<CEncapFamilyColumn*> all;
    x->GetAllDependentColumns(all);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(x->IsReferencedBy(a));
    EXPECT_FALSE(a->IsReferencedBy(x));
    // No geometry column is involved, so the answer is false; the point is that the search ends
    // despite the loop.
    EXPECT_FALSE(x->ChangeInColumnCausesRefresh());
    table->SetValue(u"r", u"C1000", u"1", true); // invalidates the whole chain without recursion
    EXPECT_EQ(ValueOf(table, u"r", u"C1").value, u"1000");
}

TEST(TableEvaluator, DependencyGraph) {
    // A references B, B references C; G is a geometry column over the custom column K over N.
    const std::u16string columns = Column(u"A", u"double", u"mm", u"{B}") + Column(u"B", u"double", u"mm", u"{C}") +
                                   Column(u"C", u"double", u"mm") + Column(u"N", u"double", u"mm") +
                                   Column(u"K", u"double", u"mm", u"[{N};100;1;5]", u"Custom=\"true\"") +
                                   Column(u"G", u"double", u"mm", u"{K}");
    auto family = Open(Family(columns, u""));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    auto col = [&](const char16_t* id) { return table->GetFamilyColumnByID(id); };
    // A reaches C through B, so it counts as a reference but not as a direct one, which the next
    // line tells apart.
    EXPECT_TRUE(col(u"C")->IsReferencedBy(col(u"A")));
    EXPECT_FALSE(col(u"C")->IsReferencedDirectlyBy(col(u"A")));
    EXPECT_FALSE(col(u"C")->IsReferencedBy(nullptr));
    std::set<CEncapFamilyColumn*> dependents;
    col(u"C")->GetAllDependentColumns(dependents);
    EXPECT_EQ(dependents, (std::set<CEncapFamilyColumn*>{col(u"A"), col(u"B"), col(u"C")}));
    // A already leads to C by way of B, so a reference from C back to A would close the loop. The
    // check has to follow the whole chain, not just the nearest neighbours.
    EXPECT_EQ(col(u"C")->SetFormula(u"{A}"), R::EvalCircularReference);

    // K sits directly beneath the geometry column, and N feeds K. Neither may report a refresh,
    // because the custom column K ends the search.
    col(u"G")->SetIsGeometryColumn(true);
    EXPECT_TRUE(col(u"G")->ChangeInColumnCausesRefresh());
    EXPECT_FALSE(col(u"K")->ChangeInColumnCausesRefresh());
    EXPECT_FALSE(col(u"N")->ChangeInColumnCausesRefresh()) << "the walk stops at the custom column";
}

TEST(TableEvaluator, SyntaxChecks) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // One formula text, the kind and data type it is checked for, and the code expected. The unit
    // is mm throughout.
    struct Check {
        const char16_t* formula;
        DataTypes::ColumnFormulaType type;
        DataTypes::ColumnDataType data;
        CTableEvaluator::EvaluateResult result;
    };
    // The check runs without a row, so referenced values are unknown: [{D};1;1;50] passes, while
    // [10;1;1;5] fails with a minimum above its maximum. Likewise 20 does not fit as the third
    // part in 1 to 10, nor 50 as the default. Unpaired braces are syntax errors, whereas {D}* has
    // good braces and fails as a value. A logical formula may be one reference or a literal such
    // as yes, but no comparison.
    const Check checks[] = {
        {u"{D}*2", DataTypes::NormalFormula, DataTypes::Real, R::EvalSuccess},
        {u"{D}*", DataTypes::NormalFormula, DataTypes::Real, R::EvalInvalidValue},
        {u"{D", DataTypes::NormalFormula, DataTypes::Real, R::EvalSyntaxError},
        {u"D}", DataTypes::NormalFormula, DataTypes::Real, R::EvalSyntaxError},
        {u"x}{D}", DataTypes::NormalFormula, DataTypes::Real, R::EvalSyntaxError},
        {u"{Nope}", DataTypes::NormalFormula, DataTypes::Real, R::EvalInvalidReference},
        {u"{Flag}", DataTypes::NormalFormula, DataTypes::Boolean, R::EvalSuccess},
        {u"{D} > 1", DataTypes::NormalFormula, DataTypes::Boolean, R::EvalInvalidValue},
        {u"{Flag} and {Cond}", DataTypes::NormalFormula, DataTypes::Boolean, R::EvalInvalidValue},
        {u"yes", DataTypes::NormalFormula, DataTypes::Boolean, R::EvalSuccess},
        {u"anything {D}", DataTypes::NormalFormula, DataTypes::String, R::EvalSuccess},
        {u"[1;10;1;5]", DataTypes::RangeFormula, DataTypes::String, R::EvalInvalidValue},
        {u"[10;1;1;5]", DataTypes::RangeFormula, DataTypes::Real, R::EvalInvalidRange},
        {u"[1;10;20;5]", DataTypes::RangeFormula, DataTypes::Real, R::EvalInvalidRange},
        {u"[1;10;1;50]", DataTypes::RangeFormula, DataTypes::Real, R::EvalInvalidRange},
        {u"[{D};1;1;50]", DataTypes::RangeFormula, DataTypes::Real, R::EvalSuccess},
        {u"[1;10;1;5]", DataTypes::RangeFormula, DataTypes::Real, R::EvalSuccess},
        {u"1;10", DataTypes::RangeFormula, DataTypes::Real, R::EvalInvalidRange},
        {u"1", DataTypes::MaterialFormula, DataTypes::Real, R::EvalInvalidReference},
    };
    for (const Check& c : checks)
        EXPECT_EQ(table->CheckFormulaSyntax(c.formula, c.type, c.data, u"mm"), c.result)
            << std::string(c.formula, c.formula + std::char_traits<char16_t>::length(c.formula));
}

TEST(TableEvaluator, TextsAndExpressionsForOneRow) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    std::u16string value;
    // Evaluates a text that belongs to no column; the row supplies the references and the caller
    // supplies type and unit.
    EXPECT_EQ(table->Evaluate(u"{D}+{L}", DataTypes::NormalFormula, DataTypes::Real, u"r1", u"mm", value),
              R::EvalSuccess);
    EXPECT_EQ(value, u"35.4");
    // The fourth part of a range is its default. Here it comes from N, which is 3 in r1 and lies
    // between 2 and 9.
    EXPECT_EQ(table->Evaluate(u"[2;9;1;{N}]", DataTypes::RangeFormula, DataTypes::Real, u"r1", u"ul", value),
              R::EvalSuccess);
    EXPECT_EQ(value, u"3");
    // Inside a quoted text, two quotation marks stand for one, so the first part reads a"b and N
    // adds the 3.
    EXPECT_EQ(table->Evaluate(u"\"a\"\"b\" & {N}", DataTypes::NormalFormula, DataTypes::String, u"r1", u"", value),
              R::EvalSuccess);
    EXPECT_EQ(value, u"a\"b3");
    // The failure of the referenced column is passed on with its own code, even though a string
    // formula would accept almost any text.
    EXPECT_EQ(table->Evaluate(u"{Bad}", DataTypes::NormalFormula, DataTypes::String, u"r1", u"", value),
              R::EvalInvalidValue);
    EXPECT_EQ(table->Evaluate(u"x", DataTypes::RangeFormula, DataTypes::Real, u"r1", u"", value), R::EvalInvalidRange);

    double number = 0;
    // Needs neither row nor column: 25.4 + 4.6 = 30 in the requested unit.
    EXPECT_TRUE(table->GetValueFromExpression(u"1 in + 4.6 mm", u"mm", number));
    EXPECT_DOUBLE_EQ(number, 30.0);
    EXPECT_TRUE(table->GetValueFromExpression(u"90 deg", u"rad", number));
    EXPECT_NEAR(number, 1.5707963, 1e-6);
    EXPECT_FALSE(table->GetValueFromExpression(u"1 +", u"mm", number));
    EXPECT_EQ(table->IsFormulaValid(u"Range", u"[1;10;1;5]"), R::EvalSuccess);
    // The unknown column is reported as an invalid range here, not as an invalid reference,
    // because the formula is judged as a range as a whole.
    EXPECT_EQ(table->IsFormulaValid(u"Range", u"[1;10;1;{Nope}]"), R::EvalInvalidRange);
    EXPECT_EQ(table->IsFormulaValid(u"Name", u"[1;10;1;5]"), R::EvalSuccess) << "Name is no custom column";
    // The r2 row has a cell in a formula column and r1 has none. The list of overrides below must
    // name the same single row.
    EXPECT_TRUE(table->isCellOverride(u"r2", u"Twice"));
    EXPECT_FALSE(table->isCellOverride(u"r1", u"Twice"));
    std::vector<std::u16string> overrides;
    EXPECT_TRUE(table->GetFamilyColumnByID(u"Twice")->GetExpressionColumnOverrides(overrides));
    EXPECT_EQ(overrides, (std::vector<std::u16string>{u"r2"}));
}

TEST(TableEvaluator, RangeValuesFromTheHostReplaceWhatWasEvaluatedBefore) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Read first so that the range's minimum is stored; the value from the host then has something
    // to replace.
    EXPECT_EQ(ValueOf(table, u"r1", u"Range").value, u"1");
    family->SetRangeColumnValues({{u"Range", u"7"}});
    EXPECT_EQ(ValueOf(table, u"r1", u"Range").value, u"7");
    std::u16string range;
    EXPECT_FALSE(table->GetRangeColumnValue(u"range", range)) << "range values are kept under their exact ID";
}

TEST(TableEvaluator, UniqueValues) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    CTableEvaluator::EvaluateResult result;
    EXPECT_TRUE(table->HasColumnUniqueValues(u"D", result));
    EXPECT_FALSE(table->HasColumnUniqueValues(u"Name", result)) << "two empty values";
    // The two values differ, 10 + 3 = 13 and 2.5 + 4 = 6.5. The answer is false because the values
    // need the unitless fallback, and the code handed back says so.
    EXPECT_FALSE(table->HasColumnUniqueValues(u"Unitless", result));
    EXPECT_EQ(result, R::EvalUnitless);
    CEncapFamilyColumn* name = table->GetFamilyColumnByID(u"Name");
    // The two names differ in letter case alone. They are unique for an ordinary column and clash
    // once the column holds file names.
    name->SetValue(u"r1", u"Bolt", false);
    name->SetValue(u"r2", u"bolt", false);
    EXPECT_TRUE(table->HasColumnUniqueValues(u"Name", result));
    name->SetColumnType(CEncapFamilyColumn::FileNameColumn);
    EXPECT_FALSE(table->HasColumnUniqueValues(u"Name", result)) << "file names ignore letter case";
}

TEST(TableEvaluator, LocalizedDecimalSeparator) {
    const std::u16string columns = Column(u"D", u"double", u"mm") + Column(u"Lit", u"double", u"mm", u"2.5") +
                                   Column(u"Half", u"double", u"mm", u"{D}/4");
    // The override is in force just while the family opens and is then taken back, so that other
    // tests in the same process are not affected. The table must remember the separator it was
    // opened with.
    partfam::platform::SetDecimalSeparatorOverride(u',');
    auto family = Open(Family(columns, u"<Row RowId=\"r\">" + Cell(u"D", u"5") + u"</Row>"), nullptr, {}, true, u',');
    partfam::platform::SetDecimalSeparatorOverride(0);
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_EQ(table->GetDecimalSeparator(), u',');
    // The formula in the document is written with a point, and the value still comes out with a
    // comma. For Half, 5 / 4 = 1.25 is given as 1,25.
    EXPECT_EQ(ValueOf(table, u"r", u"Lit").value, u"2,5");
    EXPECT_EQ(ValueOf(table, u"r", u"Half").value, u"1,25");
}

} // namespace

namespace {

// The token cache is bounded: many different formulas do not make it grow past its capacity,
// and a formula split before the cache started over still evaluates.
TEST(TableEvaluator, TheTokenCacheIsBounded) {
    auto family = Open(EvaluationFamily());
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    CTableEvaluator* evaluator = table->GetEvaluator();
    std::u16string value;
    // More than twice the capacity, so the limit is reached and passed more than once whatever its
    // value is.
    const size_t formulas = CTableEvaluator::kTokenCacheCapacity * 2 + 7;
    for (size_t i = 0; i < formulas; ++i) {
        // The running number makes each text different, so none of them can be answered from
        // tokens already kept.
        const std::u16string formula = u"{D} + " + partfam::ToUtf16(std::to_string(i));
        ASSERT_EQ(evaluator->EvaluateText(formula, DataTypes::NormalFormula, DataTypes::Real, u"r1", u"mm", value),
                  R::EvalSuccess);
        // Checked after each formula and not just at the end, because a cache that starts over
        // could be small again by then.
        ASSERT_LE(evaluator->GetTokenCacheSize(), CTableEvaluator::kTokenCacheCapacity);
    }
    EXPECT_GT(evaluator->GetTokenCacheSize(), 0u);
    // This text was first split near the start of the loop, long before the limit was reached.
    // With D at 10 it must still give 11, whether or not its tokens are still held.
    EXPECT_EQ(evaluator->EvaluateText(u"{D} + 1", DataTypes::NormalFormula, DataTypes::Real, u"r1", u"mm", value),
              R::EvalSuccess);
    EXPECT_EQ(value, u"11");

    // A formula too long to remember is split, evaluated and forgotten.
    const size_t before = evaluator->GetTokenCacheSize();
    // Grown until it just exceeds the length limit. Adding zeros keeps the value at 10, so the
    // result can be checked whatever the limit is.
    std::u16string longFormula = u"{D}";
    while (longFormula.size() <= CTableEvaluator::kMaxCachedFormulaLength)
        longFormula += u" + 0";
    EXPECT_EQ(evaluator->EvaluateText(longFormula, DataTypes::NormalFormula, DataTypes::Real, u"r1", u"mm", value),
              R::EvalSuccess);
    EXPECT_EQ(value, u"10");
    // An equal size shows that the long formula was neither added nor caused the cache to start
    // over.
    EXPECT_EQ(evaluator->GetTokenCacheSize(), before);
}

} // namespace

namespace {

// c0 holds 64 characters; each further column joins the one before to itself, so c(k) derives
// 64 * 2^k characters: 2^(k+7) bytes of UTF-16.
std::u16string DoublingFamily(int columns) {
    std::u16string list = Column(u"c0", u"string", u"");
    for (int i = 1; i <= columns; ++i) {
        const std::u16string id = u"c" + partfam::ToUtf16(std::to_string(i));
        const std::u16string before = u"{c" + partfam::ToUtf16(std::to_string(i - 1)) + u"}";
        list += Column(id.c_str(), u"string", u"", (before + u" & " + before).c_str());
    }
    return Family(list, u"<Row RowId=\"r\">" + Cell(u"c0", std::u16string(64, u'x').c_str()) + u"</Row>");
}

struct TextLimit {
    explicit TextLimit(size_t bytes) { CTableEvaluator::SetMaxTextBytes(bytes); }
    ~TextLimit() { CTableEvaluator::SetMaxTextBytes(0); }
};

} // namespace

TEST(TableEvaluator, DerivedTextsHaveABudget) {
    struct Case {
        size_t limit; // 0: the default, 1 MiB
        const char16_t* column;
        R::EvaluateResult result;
        size_t length;        // of the value, when it has one
        const char* failedAt; // the column the reason names, when it fails
    };
    for (const Case& c : {Case{0, u"c12", R::EvalSuccess, 64u << 12, nullptr}, Case{0, u"c13", R::EvalFailed, 0, "c13"},
                          Case{0, u"c40", R::EvalFailed, 0, "c13"}, // 64 TiB without the budget
                          Case{1024, u"c2", R::EvalSuccess, 256, nullptr},
                          // 512 characters fit, but not with the " & " that joins them
                          Case{1024, u"c3", R::EvalFailed, 0, "c3"}, Case{1024, u"c0", R::EvalSuccess, 64, nullptr}}) {
        SCOPED_TRACE(partfam::ToUtf8(c.column) + " at " + std::to_string(c.limit));
        TextLimit limit(c.limit);
        auto family = Open(DoublingFamily(40));
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        const Read read = ValueOf(table, u"r", c.column);
        EXPECT_EQ(read.result, c.result);
        const std::string& reason = table->GetEvaluator()->GetLastFailure();
        if (c.failedAt) {
            EXPECT_EQ(reason, std::string("the text derived in column ") + c.failedAt + " is longer than " +
                                  (c.limit ? "1 KiB" : "1 MiB"));
        } else {
            EXPECT_EQ(read.value.size(), c.length);
            EXPECT_EQ(reason, "");
        }
    }
    // A text evaluated for a row, not stored in a cell, has the same budget.
    TextLimit limit(1024);
    auto family = Open(DoublingFamily(2));
    std::u16string value;
    EXPECT_EQ(family->GetEncapFamilyTable()->Evaluate(u"{c2} & {c2}", DataTypes::NormalFormula, DataTypes::String, u"r",
                                                      u"", value),
              R::EvalFailed);
    EXPECT_EQ(family->GetEncapFamilyTable()->GetEvaluator()->GetLastFailure(), "the text derived is longer than 1 KiB");
}
