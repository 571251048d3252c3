// Node and document lifetime in many orders. These tests mean most in the sanitizer build, where a
// use after free, a double free or a leaked subtree fails them.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

// The cells hold "1" and "2", so the text of Table, or of the whole document, is "12", and a lost
// or repeated cell shows in the string. There is no white space between the tags, so Table is the
// root's first child and Other its next sibling.
const char* kDoc = "<Family><Table><Row Id='r1'><Cell>1</Cell></Row><Row Id='r2'><Cell>2</Cell></Row></Table>"
                   "<Other/></Family>";

// One copy is made by the constructor and one by assignment; both must refer to the same document
// as the original, so that an edit through one is seen through the others.
TEST(XmlLifetime, CopiesOfAParserShareOneDocument) {
    XMLParser first = Parse("<Family/>");
    XMLParser second(first);
    XMLParser third;
    third = first;
    second.AddNode(u"Added");
    EXPECT_EQ(Xml(first), "<Family><Added/></Family>\n");
    EXPECT_EQ(first.GetDocument(), third.GetDocument());

    // Replacing the content through one copy replaces it for all of them.
    third.SetXml(std::string("<Other/>"));
    EXPECT_EQ(Xml(first), "<Other/>\n");
    EXPECT_EQ(first.GetDocument(), second.GetDocument());
}

// A handle refers to a node and does not hold a copy of it, so a property set through one handle
// is read through the other. Two empty handles count as the same node; an empty and a filled one
// do not.
TEST(XmlLifetime, CopiesOfANodeAreTheSameNode) {
    XMLParser parser = Parse(kDoc);
    XMLNode row = Child(parser.GetRootNode(), "Table/Row");
    XMLNode copy = row;
    EXPECT_TRUE(copy.IsSameNode(row));
    copy.SetProperty("Id", u"changed");
    EXPECT_EQ(Attr(row, "Id"), "changed");
    EXPECT_TRUE(XMLNode().IsSameNode(XMLNode()));
    EXPECT_FALSE(row.IsSameNode(XMLNode()));
}

TEST(XmlLifetime, NodesKeepTheirDocumentAliveAfterTheParser) {
    XMLNode row;
    XMLNode root;
    {
        // The parser ends with this block, so from there on the two node handles are all that
        // holds the document.
        XMLParser parser = Parse(kDoc);
        root = parser.GetRootNode();
        row = Child(root, "Table/Row[2]");
    }
    EXPECT_EQ(Attr(row, "Id"), "r2");
    EXPECT_EQ(Text(row.GetParentNode()), "12");
    // Editing must still work without a parser. The new cell joins the second row, which makes the
    // text "123".
    row.AddNode("Cell", u"3");
    EXPECT_EQ(Text(root), "123");
    // The document node itself is a handle like any other.
    XMLNode document = root.GetParentNode();
    // With both element handles emptied, the handle on the document node is the last reference and
    // must keep the whole tree.
    root = XMLNode();
    row = XMLNode();
    EXPECT_EQ(Name(document), "#document");
    EXPECT_EQ(Text(document), "123");
}

TEST(XmlLifetime, OldNodesSurviveWhenTheDocumentIsReplaced) {
    XMLParser parser = Parse(kDoc);
    XMLNode oldRow = Child(parser.GetRootNode(), "Table/Row");
    // The new text gets a tree of its own, and the old tree stays for as long as oldRow refers to
    // it. The failed parse further down must not disturb it either.
    EXPECT_TRUE(parser.SetXml(std::string("<New/>")));
    EXPECT_EQ(Attr(oldRow, "Id"), "r1");
    EXPECT_EQ(Xml(oldRow), "<Row Id=\"r1\"><Cell>1</Cell></Row>");
    EXPECT_FALSE(parser.SetXml(std::string("<broken")));
    EXPECT_EQ(Attr(oldRow, "Id"), "r1");
}

TEST(XmlLifetime, DetachedNodesStayUsableAndCanBePutBack) {
    XMLParser parser = Parse(kDoc);
    XMLNode root = parser.GetRootNode();
    XMLNode row = Child(root, "Table/Row");
    // With false the row leaves its parent but the handle keeps it. A second removal fails and
    // changes nothing, and Table is left with one row.
    ASSERT_TRUE(row.RemoveThisNode(false));
    EXPECT_FALSE(row.GetParentNode().IsNode());
    EXPECT_FALSE(row.RemoveThisNode(false)) << "a detached node has no parent to leave";
    EXPECT_EQ(Child(root, "Table").GetChildCount(), 1);

    // A detached node can still be edited, and the change goes with it when it is appended again.
    row.SetProperty("Moved", true);
    ASSERT_TRUE(Child(root, "Other").AppendChild(row).IsNode());
    EXPECT_EQ(Xml(Child(root, "Other")), "<Other><Row Id=\"r1\" Moved=\"true\"><Cell>1</Cell></Row></Other>");

    // Release: this handle becomes empty, other handles keep the node.
    XMLNode other = row;
    // The row has two handles at this point. Passing true empties the one used for the call, so
    // the node must survive through the other.
    ASSERT_TRUE(row.RemoveThisNode(true));
    EXPECT_FALSE(row.IsNode());
    EXPECT_EQ(Attr(other, "Id"), "r1");
    EXPECT_FALSE(other.GetParentNode().IsNode());
}

TEST(XmlLifetime, DetachedSubtreesLiveAsLongAsAnyNodeInThemIsReferenced) {
    XMLNode cell;
    {
        XMLParser parser = Parse(kDoc);
        XMLNode table = Child(parser.GetRootNode(), "Table");
        cell = Child(table, "Row/Cell");
        // Empties the table handle. When the block ends the parser goes too, and the cell two
        // levels below Table is the one handle left on the tree.
        table.RemoveThisNode(true);
    }
    // Only the cell is referenced; its detached ancestors and the document are still there.
    XMLNode row = cell.GetParentNode();
    EXPECT_EQ(Attr(row, "Id"), "r1");
    EXPECT_EQ(Name(row.GetParentNode()), "Table");
    EXPECT_EQ(Text(row.GetParentNode()), "12");

    // Moving the cell out leaves the rest of the detached tree unreferenced: it must be freed
    // (the sanitizer build reports a leak otherwise), while the cell lives on in its new place.
    XMLParser target = Parse("<Target/>");
    // Has to come before the move: while row refers to an ancestor of the cell, the detached tree
    // is still in use and would not be freed when the cell leaves it.
    row = XMLNode();
    ASSERT_TRUE(target.GetRootNode().AppendChild(cell).IsNode());
    EXPECT_EQ(Xml(target), "<Target><Cell>1</Cell></Target>\n");
}

TEST(XmlLifetime, ClonesAreFreedWhenDroppedAndKeptWhenInserted) {
    XMLParser parser = Parse(kDoc);
    XMLNode table = Child(parser.GetRootNode(), "Table");
    for (int i = 0; i < 3; ++i) {
        // A clone has no parent, so nothing but its handle owns it, and it must be freed at the
        // end of each turn of the loop.
        XMLNode clone = table.CloneNode(true);
        EXPECT_FALSE(clone.GetParentNode().IsNode());
        EXPECT_EQ(Text(clone), "12");
    }
    XMLNode kept = table.CloneNode(true);
    ASSERT_TRUE(parser.GetRootNode().AppendChild(kept).IsNode());
    // Once inserted, the clone belongs to the tree, so dropping the handle must not free it. The
    // root then has Table, Other and the second Table, which gives three children and the text
    // "1212".
    kept = XMLNode();
    EXPECT_EQ(parser.GetNodesCount(), 3);
    EXPECT_EQ(Text(parser.GetRootNode()), "1212");
}

TEST(XmlLifetime, MovingAndImportingBetweenDocumentsInAnyOrder) {
    XMLParser target = Parse("<Target/>");
    XMLNode moved;
    XMLNode imported;
    {
        XMLParser source = Parse("<S xmlns:p='urn:p'><p:Item p:a='1'>x</p:Item><Row Id='r'>t</Row></S>");
        moved = Child(source.GetRootNode(), "Row");
        // The move crosses documents: the row leaves the source tree, and the handle follows it
        // into the target.
        ASSERT_TRUE(target.GetRootNode().AppendChild(moved).IsNode());
        imported = target.GetRootNode().ImportNode(source.GetRootNode().GetParentNode(), true);
        EXPECT_FALSE(imported.IsNode()) << "only elements are imported";
        XMLNode item;
        source.GetRootNode().GetFirstChildNode(item);
        // ImportNode places a copy below the target's root and leaves the item in the source. The
        // prefix p is declared on S, which is not copied, so the copy needs a declaration of its
        // own; the expected text shows it on p:Item.
        imported = target.GetRootNode().ImportNode(item, true);
        ASSERT_TRUE(imported.IsNode());
        // The moved node belongs to the target now; the source can go.
    }
    EXPECT_EQ(Attr(moved, "Id"), "r");
    EXPECT_EQ(Xml(target), "<Target><Row Id=\"r\">t</Row><p:Item xmlns:p=\"urn:p\" p:a=\"1\">x</p:Item></Target>\n");
    moved.RemoveThisNode(true);
    EXPECT_EQ(Xml(target), "<Target><p:Item xmlns:p=\"urn:p\" p:a=\"1\">x</p:Item></Target>\n");
}

TEST(XmlLifetime, MovedNodesKeepTheirNamespacesWhenTheOldOwnerIsFreed) {
    XMLParser parser = Parse("<r><holder xmlns:p='urn:p'><p:a p:x='1'><p:b/></p:a></holder><dest/></r>");
    // The wildcard finds the element without naming its prefix in the path.
    XMLNode a = Child(parser.GetRootNode(), "holder/*");
    XMLNode attribute;
    // A second handle, on the attribute alone. It must stay valid while its element is detached,
    // loses the ancestor that declared the prefix and is put back elsewhere.
    ASSERT_TRUE(a.GetChildNode("@*", attribute));
    ASSERT_TRUE(a.RemoveThisNode(false));
    // The declaring element goes away for good; the detached subtree must not point into it.
    ASSERT_TRUE(parser.GetRootNode().RemoveChildNode("holder"));
    // The declaration was on holder, which is gone; it now stands on p:a, and p:x and p:b use it
    // from there.
    EXPECT_EQ(Xml(a), "<p:a xmlns:p=\"urn:p\" p:x=\"1\"><p:b/></p:a>");
    ASSERT_TRUE(Child(parser.GetRootNode(), "dest").AppendChild(a).IsNode());
    EXPECT_EQ(Name(attribute), "p:x");

    // A namespaced attribute removed while referenced keeps its namespace too.
    XMLParser other = Parse("<r xmlns:q='urn:q'><e q:y='2'/></r>");
    XMLNode e = Child(other.GetRootNode(), "e");
    ASSERT_TRUE(e.GetChildNode("@*", attribute));
    EXPECT_TRUE(e.RemoveProperty("q:y"));
    // Replaces the document whose root declared q. Together with the next line this leaves the
    // removed attribute as the last handle on anything from the old document, and its prefix must
    // still be readable.
    other.SetXml(std::string("<gone/>"));
    e = XMLNode();
    EXPECT_EQ(Name(attribute), "q:y");
    std::string value;
    EXPECT_TRUE(attribute.GetNodeValue(value));
    EXPECT_EQ(value, "2");
}

TEST(XmlLifetime, NodesRemovedByEditsStayValidWhileReferenced) {
    XMLParser parser = Parse(kDoc);
    XMLNode root = parser.GetRootNode();
    XMLNode cell = Child(root, "Table/Row/Cell");
    // Setting the text replaces the row's children, so the cell drops out of the tree. The handle
    // keeps it as a detached node with its own text.
    ASSERT_TRUE(Child(root, "Table/Row").SetNodeText(u"replaced"));
    EXPECT_EQ(Text(cell), "1");
    EXPECT_FALSE(cell.GetParentNode().IsNode());

    XMLNode row2 = Child(root, "Table/Row[2]");
    XMLNode attribute;
    ASSERT_TRUE(row2.GetChildNode("@Id", attribute));
    // Takes out both rows. The first has no handle, while row2 and its attribute are still
    // referenced and are used below.
    parser.RemoveNodesByTag(u"Row");
    EXPECT_EQ(Child(root, "Table").GetChildCount(), 0);
    EXPECT_EQ(Attr(row2, "Id"), "r2");
    // The attribute is removed from an element that is itself detached, so two levels of removal
    // lie between it and the document. Reading and writing its value must both still work.
    EXPECT_TRUE(row2.RemoveProperty("Id"));
    std::string value;
    EXPECT_TRUE(attribute.GetNodeValue(value));
    EXPECT_EQ(value, "r2");
    EXPECT_TRUE(attribute.SetNodeValue(u"still works"));
}

// The parser keeps short texts and attribute values inside their nodes: every edit, copy and move
// of such a node must treat them as the node's own.
TEST(XmlLifetime, ShortTextsSurviveEditsCopiesAndMoves) {
    XMLParser target = Parse("<T/>");
    XMLNode moved, text;
    {
        XMLParser source = Parse("<S><Cell ColumnId='MATERIAL'>zinc plated</Cell><Cell>steel A2</Cell></S>");
        XMLNode first = Child(source.GetRootNode(), "Cell[1]");
        ASSERT_TRUE(first.GetFirstChildNode(text));
        // The clone is taken before the text is changed, so it must keep "zinc plated" while the
        // original becomes "plain". If the two shared the stored text, the edit would show in
        // both.
        XMLNode clone = first.CloneNode(true);
        ASSERT_TRUE(text.SetNodeValue(u"plain"));
        ASSERT_TRUE(source.GetRootNode().AppendChild(clone).IsNode());
        // The clone was appended at the end, so the second cell is still "steel A2". Moving it out
        // leaves the original and the clone in the source.
        moved = Child(source.GetRootNode(), "Cell[2]");
        ASSERT_TRUE(target.GetRootNode().AppendChild(moved).IsNode());
        ASSERT_TRUE(target.GetRootNode().ImportNode(clone, true).IsNode());
        EXPECT_EQ(Xml(source.GetRootNode()),
                  "<S><Cell ColumnId=\"MATERIAL\">plain</Cell><Cell ColumnId=\"MATERIAL\">zinc plated</Cell></S>");
    }
    // The source document's parser is gone by now. Changing the moved and the imported cell must
    // not touch text that was stored with the source.
    ASSERT_TRUE(moved.SetNodeText(u"steel A4"));
    XMLNode imported = Child(target.GetRootNode(), "Cell[2]");
    ASSERT_TRUE(imported.SetProperty("ColumnId", u"FINISH"));
    EXPECT_EQ(Xml(target), "<T><Cell>steel A4</Cell><Cell ColumnId=\"FINISH\">zinc plated</Cell></T>\n");
    EXPECT_EQ(Text(text), "plain") << "a text node outlives its document while referenced";
}

TEST(XmlLifetime, SetDocumentSharesTheHolderOrAdoptsAFreeDocument) {
    XMLParser first = Parse("<A/>");
    XMLParser second;
    // GetDocument returns a bare engine pointer. SetDocument must find the holder that already
    // owns it and join that one; a second owner would free the document twice.
    second.SetDocument(first.GetDocument());
    EXPECT_EQ(second.GetDocument(), first.GetDocument());
    second.SetXml(std::string("<B/>"));
    EXPECT_EQ(Xml(first), "<B/>\n") << "both parsers show the same document";

    // A document straight from the engine, held by nobody yet, is adopted and freed by the layer.
    xmlDocPtr raw = xmlReadMemory("<Raw><x/></Raw>", 15, nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(raw, nullptr);
    // Wraps a node before a parser has taken the document. The node handle and both parsers below
    // start from bare pointers and must end up with one common owner, which the element added
    // through the fourth parser and seen through the third confirms.
    XMLNode fromEngine(xmlDocGetRootElement(raw)->children);
    XMLParser third;
    third.SetDocument(raw);
    EXPECT_EQ(Name(fromEngine.GetParentNode()), "Raw");
    XMLParser fourth;
    fourth.SetDocument(raw);
    fourth.AddNode("y");
    EXPECT_EQ(Xml(third.GetRootNode()), "<Raw><x/><y/></Raw>");

    // Lets go of the document for this parser alone; the first one keeps it, and its content is
    // unchanged at the end.
    second.SetDocument(nullptr);
    EXPECT_EQ(second.GetDocument(), nullptr);
    EXPECT_FALSE(second.GetRootNode().IsNode());
    EXPECT_FALSE(second.SetXml(std::string("<C/>"))) << "a parser without document fails every operation";
    EXPECT_EQ(Xml(first), "<B/>\n");
}

TEST(XmlLifetime, EngineHandlesRoundTrip) {
    XMLParser parser = Parse(kDoc);
    XMLNode root = parser.GetRootNode();
    XMLNode same(root.GetNode());
    EXPECT_TRUE(same.IsSameNode(root));
    // A bare pointer to the first entry of the sibling list, whose next field leads on to Other.
    // It holds no reference, so it stays usable because parser and root keep the document.
    _xmlNode* first = root.GetChildNodes();
    ASSERT_NE(first, nullptr);
    XMLNode table(first);
    EXPECT_EQ(Name(table), "Table");
    XMLNode set;
    set.SetNode(first->next);
    EXPECT_EQ(Name(set), "Other");
    // Setting null empties a handle that was in use, and the checks below expect the same of one
    // built from null.
    set.SetNode(nullptr);
    EXPECT_FALSE(set.IsNode());
    EXPECT_EQ(XMLNode().GetChildNodes(), nullptr);
    EXPECT_FALSE(XMLNode(nullptr).IsNode());
}

} // namespace
