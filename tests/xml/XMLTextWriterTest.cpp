/*
 * Builds a small document through the streaming writer, some of it from parsed nodes and some from
 * plain names, and compares the text with what XMLParser saves for the equivalent document.
 */
#include <gtest/gtest.h>

#include "xml/XMLParser.h"
#include "xml/detail/XMLTextWriter.h"

namespace {

// What the writer writes is what saving the document it describes would give: same escapes,
// same empty elements, copies as they stand.
TEST(XMLTextWriter, WritesWhatTheDocumentItDescribesWouldSerialiseTo) {
    XMLParser source(u"<T xmlns:p=\"urn:p\" a=\"&lt;&amp;&quot;&#10;&#9;\" p:b=\"2\"><!-- note --><R x=\"y\">old</R>"
                     u"<?pi data?></T>");
    XMLNode root, row, comment, pi;
    source.GetNode(root);
    root.GetFirstChildNode(comment);
    comment.GetNextSibling(row);
    row.GetNextSibling(pi);

    partfam::XMLTextWriter out("UTF-16");
    out.StartElement(root);
    out.Copy(comment);
    // Starting an element from a node takes its attributes but not its content: x="y" is kept,
    // while the old text gives way to what is written next.
    out.StartElement(row);
    // A carriage return has to go out as &#13;, since a parser would otherwise normalise \r\n to
    // \n.
    out.Text(u"a < b & \"c\" > d\r\ne");
    out.EndElement();
    out.StartElement("Cell");
    out.Attribute("ColumnId", u"\"q\"\n");
    out.EndElement();
    out.Copy(pi);
    std::u16string written;
    ASSERT_TRUE(out.Finish(written));

    XMLParser expected(
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><T xmlns:p=\"urn:p\" a=\"&lt;&amp;&quot;&#10;&#9;\" "
        u"p:b=\"2\"><!-- note --><R x=\"y\">a &lt; b &amp; \"c\" &gt; d&#13;\ne</R>"
        u"<Cell ColumnId=\"&quot;q&quot;&#10;\"/><?pi data?></T>");
    std::u16string saved;
    expected.GetXml(saved);
    EXPECT_EQ(written, saved);
}

} // namespace
