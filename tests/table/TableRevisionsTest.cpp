/*
 * Checks when a member's revision cell is renewed, which material a member gets, and whether a
 * file name formula tells custom parts apart. In the revision fixture D feeds G, which is marked
 * as geometry, so a write to D travels through the formula and replaces that row's revision with a
 * GUID, while a change that concerns every member gives all rows the same one. Roles such as
 * geometry, material and file name are set on the loaded columns, so a test can compare the
 * answers before and after.
 */
#include <gtest/gtest.h>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

// The table itself looks for the first ID and creates the second, so both must stay spelled as the
// table spells them.
const char16_t kRevision[] = u"MEMBER_REVISION";
const char16_t kSourceRevision[] = u"SOURCE_MEMBER_REVISION";

// G feeds template geometry (the mapping sets that at load), computed from D; K is custom.
std::u16string RevisionFamily(const std::u16string& rootAttributes = u"") {
    const std::u16string columns = Column(u"D", u"double", u"mm") + Column(u"G", u"double", u"mm", u"{D}*2") +
                                   Column(u"K", u"double", u"mm", u"[1;10;1;]", u"Custom=\"true\"") +
                                   Column(u"Note", u"string", u"") + Column(kRevision, u"string", u"");
    const std::u16string rows = u"<Row RowId=\"r1\">" + Cell(u"D", u"1") + Cell(kRevision, u"rev1") +
                                u"</Row><Row RowId=\"r2\">" + Cell(u"D", u"2") + Cell(kRevision, u"rev2") + u"</Row>";
    std::u16string xml = Family(columns, rows);
    // "<Family" is seven characters long, so the text lands inside the root's start tag. It must
    // begin with a blank, or it would run into the element name.
    xml.insert(7, rootAttributes); // after "<Family"
    return xml;
}

class Revisions : public ::testing::Test {
protected:
    void Load(const std::u16string& rootAttributes = u"") {
        // Assigning family destroys the one loaded before, and table with it goes stale, so table
        // is fetched again at once. ACopiedFamilyKeepsItsSourceRevisionsOnce relies on this when
        // it loads a second time.
        family = Open(RevisionFamily(rootAttributes));
        table = family->GetEncapFamilyTable();
        ASSERT_NE(table, nullptr);
        table->GetFamilyColumnByID(u"G")->SetIsGeometryColumn(true);
    }
    void SetUp() override { Load(); }
    // The result of the read is dropped: for an unknown column value stays empty, so "" can mean
    // no column as well as no text.
    std::u16string Revision(const char16_t* row, const char16_t* column = kRevision) {
        std::u16string value;
        table->GetValue(row, column, value);
        return value;
    }
    // Tests the shape only. The size comes first, so for a short text such as "rev1" the character
    // at index 8 is not read.
    static bool IsGuid(const std::u16string& text) { return text.size() == 36 && text[8] == u'-'; }

    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyTable* table = nullptr;
};

TEST_F(Revisions, AWriteThatReachesGeometryRenewsThatMemberOnly) {
    table->SetValue(u"r1", u"D", u"5", true);
    EXPECT_TRUE(IsGuid(Revision(u"r1"))) << "D feeds G, which feeds geometry";
    EXPECT_EQ(Revision(u"r2"), u"rev2");

    const std::u16string before = Revision(u"r1");
    table->SetValue(u"r1", u"K", u"3", true);
    table->SetValue(u"r1", u"Note", u"text", true);
    EXPECT_EQ(Revision(u"r1"), before) << "neither a custom column nor an unmapped one renews";

    // With the mark gone, the path from D through G no longer ends in geometry, so the same kind
    // of write leaves r2 as it was loaded.
    table->GetFamilyColumnByID(u"G")->SetIsGeometryColumn(false);
    table->SetValue(u"r2", u"D", u"7", true);
    EXPECT_EQ(Revision(u"r2"), u"rev2");
}

TEST_F(Revisions, BulkChangesGiveEveryMemberOneNewRevision) {
    CEncapFamilyColumn* g = table->GetFamilyColumnByID(u"G");
    ASSERT_EQ(g->SetFormula(u"{D}*3"), CTableEvaluator::EvalSuccess);
    const std::u16string first = Revision(u"r1");
    EXPECT_TRUE(IsGuid(first));
    EXPECT_EQ(Revision(u"r2"), first);

    g->SetFormula(u"{D}*3");
    EXPECT_EQ(Revision(u"r1"), first) << "an unchanged formula is no change";

    // The unit of a geometry column counts for every member, like its formula, so one call again
    // gives both rows a common new revision.
    g->SetUnitType(u"cm");
    const std::u16string second = Revision(u"r1");
    EXPECT_NE(second, first);
    EXPECT_EQ(Revision(u"r2"), second);

    family->SetFamilyProperty(DisplayNameProp, u"Renamed");
    EXPECT_NE(Revision(u"r1"), second) << "a document property changed";

    table->BumpAllMemberRevisions(u"given");
    EXPECT_EQ(Revision(u"r2"), u"given");
    // An empty revision removes the cells, where a given text is stored as it stands. The search
    // below includes "<Cell" because the column's own element still carries the ID.
    table->BumpAllMemberRevisions(u"");
    std::u16string xml;
    table->GetXml(xml);
    EXPECT_EQ(xml.find(u"<Cell ColumnId=\"MEMBER_REVISION\""), std::u16string::npos) << partfam::ToUtf8(xml);
}

// The revision column may itself feed a host property: its own writes must neither start a
// further bump nor replace what the host wrote, and a bump is no edit of the member.
TEST_F(Revisions, TheRevisionColumnsOwnWritesRenewNothing) {
    table->GetFamilyColumnByID(kRevision)->SetIsDuloPropertyColumn(true);
    table->SetValue(u"r1", kRevision, u"from host", true);
    EXPECT_EQ(Revision(u"r1"), u"from host");

    // Resetting every row first means the last check can only see a mark left by the bump, not one
    // from the write above.
    table->SetRowStateOfAllRows(CEncapFamilyRow::RowUnchanged);
    // Null asks for a generated GUID, unlike the empty string, which removes the cells.
    table->BumpAllMemberRevisions(nullptr);
    EXPECT_TRUE(IsGuid(Revision(u"r1")));
    EXPECT_EQ(table->GetFamilyRowByID(u"r1")->GetRowState(), CEncapFamilyRow::RowUnchanged);
}

TEST_F(Revisions, ACopiedFamilyKeepsItsSourceRevisionsOnce) {
    Load(u" FromSource=\"lib://screws/iso4017\"");
    // This is the first renewal in a family with a copy source. The old revisions of all rows must
    // be saved before r1's is replaced; in the other order the source cell of r1 would hold the
    // new GUID instead of "rev1". r2 gets its source cell too, though its own revision is not
    // renewed.
    table->SetValue(u"r1", u"D", u"5", true);
    ASSERT_EQ(table->GetFamilyColumnIDByIndex(static_cast<int>(table->GetColumnsCount()) - 1), kSourceRevision);
    CEncapFamilyColumn* source = table->GetFamilyColumnByID(kSourceRevision);
    EXPECT_TRUE(source->IsHidden());
    EXPECT_EQ(source->GetDataType(), DataTypes::String);
    // A column without a title must write an empty string; an output left alone would still show
    // this text.
    std::u16string title = u"<untouched>";
    source->GetTitle(title);
    EXPECT_EQ(title, u"");
    EXPECT_EQ(Revision(u"r1", kSourceRevision), u"rev1");
    EXPECT_EQ(Revision(u"r2", kSourceRevision), u"rev2");
    EXPECT_TRUE(IsGuid(Revision(u"r1")));

    const uint64_t columns = table->GetColumnsCount();
    table->BumpAllMemberRevisions(nullptr);
    EXPECT_EQ(table->GetColumnsCount(), columns);
    EXPECT_EQ(Revision(u"r1", kSourceRevision), u"rev1") << "later bumps leave the source revisions";
    EXPECT_EQ(table->CreateSourceMemberRevisionColumn(), nullptr) << "it exists already";
}

TEST_F(Revisions, WithoutACopySourceOrARevisionColumnNoSourceColumnAppears) {
    table->BumpAllMemberRevisions(nullptr);
    EXPECT_EQ(table->GetFamilyColumnByID(kSourceRevision), nullptr);

    auto bare = Open(Family(Column(u"D", u"double", u"mm"), u"<Row RowId=\"r1\"/>"));
    CEncapFamilyTable* plain = bare->GetEncapFamilyTable();
    // The family now counts as copied, so only the missing revision column keeps the source column
    // from being made.
    bare->SetCopyFrom(u"lib://elsewhere");
    plain->BumpAllMemberRevisions(nullptr);
    EXPECT_EQ(plain->GetColumnsCount(), 1u) << "nothing to bump, nothing to keep";
    // Null here means there is nothing to copy from; in the test before, it means that the column
    // exists.
    EXPECT_EQ(plain->CreateSourceMemberRevisionColumn(), nullptr);
}

// ---- Materials and custom parts ---------------------------------------------------------------

TEST(Materials, AMemberWithoutMaterialCellHasTheColumnDefault) {
    auto family = Open(Family(Column(u"M", u"string", u"", u"STEEL") + Column(u"D", u"double", u"mm"),
                              u"<Row RowId=\"r1\">" + Cell(u"M", u"BRASS") + u"</Row><Row RowId=\"r2\"/>"));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    std::u16string id;
    EXPECT_FALSE(table->GetMemberMaterialRefId(u"r1", id)) << "no material column yet";

    table->GetFamilyColumnByID(u"M")->SetColumnType(CEncapFamilyColumn::MaterialColumn);
    // r2 has no cell, so the column's formula STEEL serves as its default. An unknown row gets the
    // same answer and true, so the result does not prove that the row exists.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"r1", u"BRASS"}, {u"r2", u"STEEL"}, {u"no such row", u"STEEL"}};
    for (const auto& [row, expected] : cases) {
        id = u"<untouched>";
        EXPECT_TRUE(table->GetMemberMaterialRefId(row, id));
        EXPECT_EQ(id, expected) << partfam::ToUtf8(row);
    }

    // Open must have given the family this very provider type, as static_cast checks nothing at
    // run time.
    auto* provider = static_cast<CDefaultEvaluatorProvider*>(family->GetEvaluatorProvider());
    provider->AddMaterial(u"BRASS", u"Brass CuZn39Pb3");
    EXPECT_EQ(table->GetMaterialName(u"BRASS"), u"Brass CuZn39Pb3");
    EXPECT_EQ(table->GetMaterialRefKey(u"Brass CuZn39Pb3"), u"BRASS");
    EXPECT_EQ(table->GetMaterialRefKey(u"Nothing known"), u"");
    CEncapFamilyTable detached;
    EXPECT_EQ(detached.GetMaterialName(u"BRASS"), u"") << "no family, no provider";
}

struct FileNameCase {
    const char* what;
    const char16_t* fileNameFormula;
    const char16_t* overrideCell; // a raw file name in r1, or null
    bool unique;
    // Titles of the custom columns the name does not depend on. With unique false, an empty list
    // means that the dependence could not be worked out.
    std::vector<std::u16string> missing;
};

TEST(CustomParts, TheFileNameMustDependOnEveryCustomColumn) {
    // The second formula names only K1 and X, but X is {K2}*2, so K2 is reached and nothing is
    // missing. A fixed name in r1 is the same for every size, so there both columns are missing
    // although the formula names them. {Nope} matches no column, which gives false with an empty
    // list.
    const FileNameCase cases[] = {
        {"references one of two", u"\"B\" & {K1}", nullptr, false, {u"Width"}},
        {"the second through a formula", u"{K1} & \"-\" & {X}", nullptr, true, {}},
        {"no formula", u"", nullptr, false, {u"Length", u"Width"}},
        {"an overridden member", u"{K1} & {X}", u"special", false, {u"Length", u"Width"}},
        {"a formula that cannot be analysed", u"{K1} & {Nope}", nullptr, false, {}},
    };
    for (const FileNameCase& c : cases) {
        // The titles differ from the IDs so that the expected lists show which of the two is
        // reported.
        const std::u16string columns =
            Column(u"K1", u"double", u"mm", u"[1;10;1;]", u"Custom=\"true\" Title=\"Length\"") +
            Column(u"K2", u"double", u"mm", u"[1;10;1;]", u"Custom=\"true\" Title=\"Width\"") +
            Column(u"X", u"double", u"mm", u"{K2}*2") + Column(u"FN", u"string", u"", c.fileNameFormula);
        // The raw file name, if any, in the second member, and a cell of a column spelled
        // otherwise in the first: only the file name column's own cells are overrides.
        const std::u16string row = u"<Row RowId=\"r0\">" + Cell(u"fn", u"other") + u"</Row><Row RowId=\"r1\">" +
                                   (c.overrideCell ? Cell(u"FN", c.overrideCell) : std::u16string()) + u"</Row>";
        auto family = Open(Family(columns, row));
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        // The stale entry shows that the method clears the list even when it answers false at
        // once.
        std::vector<std::u16string> missing{u"<stale>"};
        EXPECT_FALSE(table->FileNameOfCustomPartIsUnique(missing)) << c.what << ": no file name column yet";
        EXPECT_TRUE(missing.empty()) << c.what;

        table->GetFamilyColumnByID(u"FN")->SetColumnType(CEncapFamilyColumn::FileNameColumn);
        EXPECT_TRUE(table->HasCustomColumns());
        EXPECT_EQ(table->FileNameOfCustomPartIsUnique(missing), c.unique) << c.what;
        EXPECT_EQ(missing, c.missing) << c.what;
    }
}

TEST(CustomParts, WithoutCustomColumnsAFormulaFileNameIsUnique) {
    auto family = Open(Family(Column(u"D", u"double", u"mm") + Column(u"FN", u"string", u"", u"\"S\" & {D}"),
                              u"<Row RowId=\"r1\">" + Cell(u"D", u"4") + u"</Row>"));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    table->GetFamilyColumnByID(u"FN")->SetColumnType(CEncapFamilyColumn::FileNameColumn);
    std::vector<std::u16string> missing;
    EXPECT_FALSE(table->HasCustomColumns());
    // D is an ordinary column, so there is no custom value the name could leave out.
    EXPECT_TRUE(table->FileNameOfCustomPartIsUnique(missing));
    EXPECT_TRUE(missing.empty());
}

} // namespace
