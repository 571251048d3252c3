/*
 * Checks an index that finds string cells in an XML document by column and row ID, looking both at
 * the text it finds and at how often it was built. Edits go through node handles, which the index
 * doesn't see. So a writer reads the document's revision just before an edit and then hands it to
 * the index with a note of what changed. A note that starts from the revision the index already
 * knows keeps it current, and any other edit makes the next lookup rebuild it. The last test asks
 * the same of a whole family whose string document is edited from outside.
 */
#include <gtest/gtest.h>

#include "family/StringDocumentIndex.h"
#include "table/TableFixtures.h"

namespace {

using partfam::StringDocumentIndex;

const char16_t kStrings[] = uR"(<FamilyStrings xml:lang="en-US"><Table>
  <ColumnStrings ColumnId="C"><Title>Title C</Title><Rows>
    <CellString RowId="r1">one</CellString>
    <CellString RowId="r2">two</CellString>
  </Rows></ColumnStrings>
</Table></FamilyStrings>)";

struct Fixture {
    XMLParser document{kStrings};
    StringDocumentIndex index;
    XMLNode Rows() const {
        XMLNode root, rows;
        document.GetNode(root);
        root.GetChildNode(u"Table/ColumnStrings/Rows", rows);
        return rows;
    }
    std::u16string Cell(const char16_t* row) {
        XMLNode cell;
        std::u16string text;
        if (index.FindCell(document, u"C", row, cell))
            cell.GetNodeText(text);
        else
            text = u"<none>";
        return text;
    }
};

TEST(StringDocumentIndex, OwnWritesAreTakenInWithoutARebuild) {
    Fixture f;
    EXPECT_EQ(f.Cell(u"r1"), u"one");
    ASSERT_EQ(f.index.GetBuildCount(), 1u);

    // Must be read before AddNode, because the note compares it with the revision the index last
    // took in.
    uint64_t before = f.document.GetRevision();
    const XMLNode added = f.Rows().AddNode(u"CellString", u"three", u"RowId", u"r3");
    f.index.NoteCellAdded(f.document, before, u"C", u"r3", added);
    EXPECT_EQ(f.Cell(u"r3"), u"three");

    XMLNode cell;
    ASSERT_TRUE(f.index.FindCell(f.document, u"C", u"r1", cell));
    before = f.document.GetRevision();
    ASSERT_TRUE(cell.RemoveThisNode(false));
    // The handle is still needed after the removal, since the note names the removed node as well
    // as its IDs.
    f.index.NoteCellRemoved(f.document, before, u"C", u"r1", cell);
    EXPECT_EQ(f.Cell(u"r1"), u"<none>");

    ASSERT_TRUE(f.index.FindCell(f.document, u"C", u"r2", cell));
    before = f.document.GetRevision();
    cell.SetNodeText(u"TWO");
    f.index.NoteOtherWrite(f.document, before);
    EXPECT_EQ(f.Cell(u"r2"), u"TWO");

    EXPECT_EQ(f.index.GetBuildCount(), 1u);
}

TEST(StringDocumentIndex, AnEditItWasNotToldAboutRebuildsIt) {
    Fixture f;
    // The miss still builds the index once, so the count of 2 below means exactly one rebuild.
    EXPECT_EQ(f.Cell(u"r3"), u"<none>");
    f.Rows().AddNode(u"CellString", u"three", u"RowId", u"r3"); // a host's edit through a handle
    EXPECT_EQ(f.Cell(u"r3"), u"three");
    EXPECT_EQ(f.index.GetBuildCount(), 2u);

    // An own write after a foreign edit: the index was not current when it started, so the note
    // is not taken as the whole story.
    f.Rows().AddNode(u"CellString", u"four", u"RowId", u"r4");
    const uint64_t before = f.document.GetRevision();
    const XMLNode added = f.Rows().AddNode(u"CellString", u"five", u"RowId", u"r5");
    f.index.NoteCellAdded(f.document, before, u"C", u"r5", added);
    EXPECT_EQ(f.Cell(u"r4"), u"four");
    EXPECT_EQ(f.Cell(u"r5"), u"five");
    // One rebuild picks up both r4 and r5, taking the count from 2 to 3.
    EXPECT_EQ(f.index.GetBuildCount(), 3u);
}

TEST(StringDocumentIndex, RemovingTheFirstOfTwoCellsOfARowBringsTheSecondForward) {
    Fixture f;
    f.Rows().AddNode(u"CellString", u"second one", u"RowId", u"r1");
    XMLNode cell;
    ASSERT_TRUE(f.index.FindCell(f.document, u"C", u"r1", cell));
    const uint64_t before = f.document.GetRevision();
    ASSERT_TRUE(cell.RemoveThisNode(false));
    f.index.NoteCellRemoved(f.document, before, u"C", u"r1", cell);
    EXPECT_EQ(f.Cell(u"r1"), u"second one");
}

TEST(StringDocumentIndex, TheFamilySeesAHostsEditOfItsStringDocument) {
    using namespace partfam::test;
    auto family = Open(Family(Column(u"C", u"String", u""), u"<Row RowId=\"r1\"/>"), nullptr, {kStrings});
    CEncapFamilyColumn* column = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"C");
    ASSERT_NE(column, nullptr);
    std::u16string title;
    // Reading the title first makes sure that the later read can't pass merely by being the first.
    column->GetTitle(title, u"en-US");
    EXPECT_EQ(title, u"Title C");

    XMLParser strings;
    ASSERT_TRUE(family->GetStringsFamilyXML(0, strings));
    XMLNode root, element;
    strings.GetNode(root);
    ASSERT_TRUE(root.GetChildNode(u"Table/ColumnStrings/Title", element));
    element.SetNodeText(u"Edited");
    column->GetTitle(title, u"en-US");
    EXPECT_EQ(title, u"Edited");
}

} // namespace
