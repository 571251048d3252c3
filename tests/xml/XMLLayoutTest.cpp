// Saves that keep the text as it was read: untouched nodes byte for byte, edits in the layout of
// their neighbours.
#include <gtest/gtest.h>

#include <functional>

#include "XmlTestSupport.h"
#include "xml/DocumentText.h"

using namespace xmltest;

namespace {

// The source must be the text the parser was filled from, as another one is refused. A failure is
// recorded with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::string KeepingLayout(const XMLParser& parser, const std::string& source) {
    std::string xml, error;
    EXPECT_TRUE(parser.GetXmlKeepingLayout(source, xml, &error)) << error;
    return xml;
}

// A file's bytes parsed as LoadXmlDocument parses them.
bool ParseFile(XMLParser& parser, const std::string& bytes) {
    std::u16string text;
    std::string error;
    // Decoding comes first and turns the bytes into UTF-16, so SetXml gets characters whatever
    // encoding the declaration names. Bytes that cannot be decoded are not parsed.
    return partfam::DecodeDocumentBytes(bytes, text, error) && parser.SetXml(text);
}

// Paths start below the root element, so in a document with root T the rows are "Rows/Row" without
// the T.
XMLNode Select(const XMLParser& parser, const char* path) {
    XMLNode node;
    parser.GetRootNode().GetChildNode(path, node);
    return node;
}

// One round: before is parsed, edit changes the tree, and the save made against before must equal
// after to the byte.
struct EditCase {
    const char* name;
    const char* before;
    std::function<void(XMLParser&)> edit;
    const char* after;
};

TEST(XmlLayout, EditsChangeOnlyWhatTheyTouch) {
    // Full of things a plain save would even out: mixed quotes, two blanks between attributes, a
    // comment inside text, a CDATA section. A node that is written anew without need therefore
    // shows up as a difference.
    const char* table = "<?xml version='1.0' encoding='UTF-8'?>\n"
                        "<!-- head -->\n"
                        "<T a='1'  b=\"x&amp;y\">\n"
                        "    <Rows>\n"
                        "        <Row Id=\"r1\">\n"
                        "            <Cell C=\"d\">3</Cell>\n"
                        "            <Cell C=\"s\">Act<!-- r -->ive</Cell>\n"
                        "        </Row>\n"
                        "        <Row Id=\"r2\">\n"
                        "            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n"
                        "        </Row>\n"
                        "    </Rows>\n"
                        "</T>\n";
    // Here rows have lines of their own but no indentation, and cells follow each other on the
    // row's line.
    const char* compact = "<T><Rows>\n<Row Id=\"r1\"><Cell C=\"d\">3</Cell><Cell C=\"s\">x</Cell></Row>\n"
                          "<Row Id=\"r2\"><Cell C=\"d\">4</Cell></Row>\n</Rows></T>";
    // New nodes copy what stands around them. In the table a row gets 8 blanks and its cells 12;
    // in the compact text a new cell stays on its line. Where an empty element gets its first
    // child there is no sibling to copy, so the step comes from the level above: Rows at 2 blanks
    // puts its Row at 4. The declaration case also shows that no line break is added at the end of
    // a text that had none.
    const EditCase cases[] = {
        {"nothing", table, [](XMLParser&) {}, table},
        {"one cell's text", table,
         [](XMLParser& p) { Select(p, "Rows/Row[@Id='r1']/Cell[@C='d']").SetNodeText(u"7 & 8"); },
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- head -->\n<T a='1'  b=\"x&amp;y\">\n    <Rows>\n"
         "        <Row Id=\"r1\">\n            <Cell C=\"d\">7 &amp; 8</Cell>\n"
         "            <Cell C=\"s\">Act<!-- r -->ive</Cell>\n        </Row>\n        <Row Id=\"r2\">\n"
         "            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n        </Row>\n    </Rows>\n</T>\n"},
        {"attributes: changed keeps its quote, removed goes, new follows", table,
         [](XMLParser& p) {
             // Attribute a keeps its single quotes, so the apostrophe in the new value must become
             // &apos;. Removing b takes the two blanks before it along. The new c gets double
             // quotes, so there the quote marks are escaped and an apostrophe would not need to
             // be.
             XMLNode root = p.GetRootNode();
             root.SetProperty("a", "2'");
             root.RemoveProperty("b");
             root.SetProperty("c", "\"new\"");
         },
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- head -->\n<T a='2&apos;' c=\"&quot;new&quot;\">\n    <Rows>\n"
         "        <Row Id=\"r1\">\n            <Cell C=\"d\">3</Cell>\n"
         "            <Cell C=\"s\">Act<!-- r -->ive</Cell>\n        </Row>\n        <Row Id=\"r2\">\n"
         "            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n        </Row>\n    </Rows>\n</T>\n"},
        {"a removed row takes its line", table,
         [](XMLParser& p) { Select(p, "Rows/Row[@Id='r1']").RemoveThisNode(true); },
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- head -->\n<T a='1'  b=\"x&amp;y\">\n    <Rows>\n"
         "        <Row Id=\"r2\">\n            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n        </Row>\n    "
         "</Rows>\n</T>\n"},
        {"a new row looks like its neighbours", table,
         [](XMLParser& p) {
             // AddNode returns the new row, and the cells are added to that. The row is laid out
             // with its children on separate lines like the rows before it.
             XMLNode row = Select(p, "Rows").AddNode("Row", nullptr, "Id", u"r3");
             row.AddNode("Cell", u"5", "C", u"d");
             // A cell whose text is a single blank: the save must write it as content and not take
             // it for layout.
             row.AddNode("Cell", u" ", "C", u"s");
         },
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- head -->\n<T a='1'  b=\"x&amp;y\">\n    <Rows>\n"
         "        <Row Id=\"r1\">\n            <Cell C=\"d\">3</Cell>\n"
         "            <Cell C=\"s\">Act<!-- r -->ive</Cell>\n        </Row>\n        <Row Id=\"r2\">\n"
         "            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n        </Row>\n"
         "        <Row Id=\"r3\">\n            <Cell C=\"d\">5</Cell>\n            <Cell C=\"s\"> </Cell>\n"
         "        </Row>\n    </Rows>\n</T>\n"},
        {"a new first row", table,
         [](XMLParser& p) { Select(p, "Rows/Row[@Id='r1']").AddNodeBefore("Row", nullptr, "Id", u"r0"); },
         "<?xml version='1.0' encoding='UTF-8'?>\n<!-- head -->\n<T a='1'  b=\"x&amp;y\">\n    <Rows>\n"
         "        <Row Id=\"r0\"/>\n        <Row Id=\"r1\">\n            <Cell C=\"d\">3</Cell>\n"
         "            <Cell C=\"s\">Act<!-- r -->ive</Cell>\n        </Row>\n        <Row Id=\"r2\">\n"
         "            <Cell C=\"d\"><![CDATA[<4>]]></Cell>\n        </Row>\n    </Rows>\n</T>\n"},
        {"a new cell in a one-line row stays on the line", compact,
         [](XMLParser& p) { Select(p, "Rows/Row[@Id='r2']").AddNode("Cell", u"9", "C", u"s"); },
         "<T><Rows>\n<Row Id=\"r1\"><Cell C=\"d\">3</Cell><Cell C=\"s\">x</Cell></Row>\n"
         "<Row Id=\"r2\"><Cell C=\"d\">4</Cell><Cell C=\"s\">9</Cell></Row>\n</Rows></T>"},
        {"a new one-line row", compact,
         [](XMLParser& p) { Select(p, "Rows").AddNode("Row", nullptr, "Id", u"r3").AddNode("Cell", u"1", "C", u"d"); },
         "<T><Rows>\n<Row Id=\"r1\"><Cell C=\"d\">3</Cell><Cell C=\"s\">x</Cell></Row>\n"
         "<Row Id=\"r2\"><Cell C=\"d\">4</Cell></Row>\n<Row Id=\"r3\"><Cell C=\"d\">1</Cell></Row>\n</Rows></T>"},
        {"an empty element gets children", "<T>\n  <Rows/>\n</T>",
         [](XMLParser& p) { Select(p, "Rows").AddNode("Row", nullptr, "Id", u"r1"); },
         "<T>\n  <Rows>\n    <Row Id=\"r1\"/>\n  </Rows>\n</T>"},
        {"an edit in the last element, before a comment and not",
         "<T>\n  <A/>\n  <B><C>1</C></B>\n  <!-- end -->\n</T>",
         [](XMLParser& p) { Select(p, "B/C").SetNodeText(u"2"); },
         "<T>\n  <A/>\n  <B><C>2</C></B>\n  <!-- end -->\n</T>"},
        {"an edit deep in the last elements", "<T>\n  <A/>\n  <B>\n    <C><D>1</D></C>\n  </B>\n</T>\n",
         [](XMLParser& p) { Select(p, "B/C/D").SetProperty("n", "1"); },
         "<T>\n  <A/>\n  <B>\n    <C><D n=\"1\">1</D></C>\n  </B>\n</T>\n"},
        {"the declaration", "<T/>", [](XMLParser& p) { p.CreateXmlDocument(u"UTF-16"); },
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<T/>"},
    };
    for (const EditCase& c : cases) {
        XMLParser parser;
        // Each case has its own parser, so no edit carries over to the next one.
        ASSERT_TRUE(parser.SetXml(std::string(c.before))) << c.name;
        c.edit(parser);
        EXPECT_EQ(KeepingLayout(parser, c.before), c.after) << c.name;
    }
}

TEST(XmlLayout, TextWithCommentsAndCdataSurvivesSavesOfOtherNodes) {
    std::string text = "<T>\n  <A>Act<!-- r -->ive</A>\n  <B><![CDATA[x]]> y </B>\n  <C n=\"0\"/>\n</T>\n";
    // Every round parses what the round before saved. A blank lost or added by one save would pile
    // up over ten rounds, and so would a change to the comment or the CDATA section.
    for (int i = 1; i <= 10; ++i) {
        XMLParser parser;
        ASSERT_TRUE(parser.SetXml(text));
        Select(parser, "C").SetProperty("n", std::to_string(i).c_str());
        text = KeepingLayout(parser, text);
    }
    EXPECT_EQ(text, "<T>\n  <A>Act<!-- r -->ive</A>\n  <B><![CDATA[x]]> y </B>\n  <C n=\"10\"/>\n</T>\n");
    XMLParser reread;
    ASSERT_TRUE(reread.SetXml(text));
    // The comment splits the text into "Act" and "ive"; reading the element joins them and leaves
    // the comment out.
    EXPECT_EQ(Text(Select(reread, "A")), "Active");
}

TEST(XmlLayout, WhiteSpaceOnlyTextStaysInTheFile) {
    // The parser reads it as no text at all; the file keeps it, also when its row changes.
    const std::string text = "<T>\n  <R n=\"1\">\n    <A> </A>\n    <B>&#32;</B>\n  </R>\n</T>";
    XMLParser parser;
    ASSERT_TRUE(parser.SetXml(text));
    // The change is in the start tag of R, so its children must come out of the source text,
    // although the tree has no text nodes for the blanks in A and B.
    Select(parser, "R").SetProperty("n", "2");
    EXPECT_EQ(KeepingLayout(parser, text), "<T>\n  <R n=\"2\">\n    <A> </A>\n    <B>&#32;</B>\n  </R>\n</T>");
    // The same parser is saved a second time against the same original text. The result holds both
    // edits, so the first save has not tied the parser to its own output.
    Select(parser, "R").AddNode("C", u" ");
    EXPECT_EQ(KeepingLayout(parser, text),
              "<T>\n  <R n=\"2\">\n    <A> </A>\n    <B>&#32;</B>\n    <C> </C>\n  </R>\n</T>");
}

TEST(XmlLayout, RefusesAnotherTextAndUnknownLayouts) {
    const std::string text = "<T><A/></T>";
    XMLParser parser;
    ASSERT_TRUE(parser.SetXml(text));
    std::string xml, error;
    // Well-formed, but not the text this parser read; pieces copied from it would not belong to
    // the nodes of the tree.
    EXPECT_FALSE(parser.GetXmlKeepingLayout("<T><B/></T>", xml, &error));
    EXPECT_FALSE(error.empty());
    // Formatting sets new white space throughout the tree, so from here on even the right text is
    // refused.
    XMLParser::FormatXml(parser.GetDocument(), nullptr, 0);
    EXPECT_FALSE(parser.GetXmlKeepingLayout(text, xml, &error));
    XMLParser entities;
    // Parsing has put the content of e in place of the reference, so the tree no longer
    // corresponds to the text piece by piece. The document parses, but keeping its layout is
    // refused.
    const std::string withEntities = "<!DOCTYPE T [<!ENTITY e 'x'>]><T>&e;</T>";
    ASSERT_TRUE(entities.SetXml(withEntities));
    EXPECT_FALSE(entities.GetXmlKeepingLayout(withEntities, xml, &error));
}

TEST(XmlLayout, FilesKeepTheirEncoding) {
    const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<T>\n  <A>\u00e9</A>\n</T>\n";
    // The byte order mark of little-endian UTF-16. The loop writes the low byte of each unit
    // first, so the accented letter U+00E9 becomes E9 00.
    std::string utf16le = "\xFF\xFE";
    for (char16_t unit : text) {
        utf16le += static_cast<char>(unit & 0xFF);
        utf16le += static_cast<char>(unit >> 8);
    }
    // The same letter is the single byte E9 in this encoding and the two bytes C3 A9 in UTF-8, so
    // a mix-up of the two cannot go unnoticed.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<T>\n  <A>\xE9</A>\n</T>\n";
    // Without a declaration; the three bytes in front are the UTF-8 byte order mark, which has to
    // survive the save too.
    const std::string utf8bom = "\xEF\xBB\xBF<T>\n  <A>\xC3\xA9</A>\n</T>\n";
    for (const std::string& bytes : {utf16le, latin1, utf8bom}) {
        XMLParser parser;
        ASSERT_TRUE(ParseFile(parser, bytes));
        std::string out, error;
        ASSERT_TRUE(parser.EncodeKeepingLayout(bytes, out, &error)) << error;
        // Nothing was edited, so the bytes must come back exactly, byte order mark included.
        EXPECT_EQ(out, bytes);
        // After an edit the bytes differ, so the result is checked by reading it again. Had the
        // save used another encoding than the source, the letter would come back changed or the
        // decoding would fail.
        Select(parser, "A").SetProperty("n", "1");
        ASSERT_TRUE(parser.EncodeKeepingLayout(bytes, out, &error)) << error;
        XMLParser reread;
        ASSERT_TRUE(ParseFile(reread, out));
        EXPECT_EQ(Text(Select(reread, "A")), "\xC3\xA9");
        EXPECT_EQ(Attr(Select(reread, "A"), "n"), "1");
    }
}

} // namespace
