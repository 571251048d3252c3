// Path queries: the case-insensitive comparison in every kind of parser, outside values that never
// change what a query selects, and how refusals are reported.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

#include "XmlTestSupport.h"
#include "platform/Files.h"

using namespace xmltest;

namespace {

// The names mix lower case, upper case and a letter outside ASCII, so that ordinal, ASCII-only and
// Unicode comparison give different selections.
const char* kItems =
    "<Catalog><Item Name='alpha'/><Item Name='Bolt'/><Item Name='LÄNGE'/><Item Name='zeta'/></Catalog>";

std::vector<std::string> Names(const XMLNodeArray& list, const char* attribute = "Name") {
    std::vector<std::string> names;
    for (int i = 0; i < list.GetSize(); ++i)
        names.push_back(Attr(list[i], attribute));
    return names;
}

// Expects the path to be accepted, so an empty result in the tests means that nothing matched and
// not that the query was refused.
std::vector<std::string> Select(const XMLNode& node, const std::u16string& path,
                                const partfam::XPathVariables& variables = {}) {
    XMLNodeArray list;
    EXPECT_TRUE(node.SelectChildNodes(path, list, variables)) << partfam::ToUtf8(path);
    return Names(list);
}

// Every way a parser gets a document must leave ms:string-compare available to its queries.
TEST(XmlQuery, CaseInsensitiveComparisonInEveryKindOfParser) {
    // The process id keeps test processes running at the same time from writing and removing each
    // other's file.
    const std::string path = ::testing::TempDir() + "xml_query_items_" + std::to_string(::getpid()) + ".xml";
    ASSERT_TRUE(partfam::platform::WriteFileAtomically(path, std::string(kItems)));

    // The parsers are made by functions and not up front, so each is created inside the loop under
    // its own trace, and a failure names the way it was made.
    std::vector<std::pair<const char*, std::function<XMLParser()>>> makers = {
        {"text constructor", [] { return XMLParser(partfam::ToUtf16(kItems)); }},
        {"SetXml", [] { return Parse(kItems); }},
        {"LoadXmlDocument",
         [&] {
             XMLParser parser;
             EXPECT_TRUE(parser.LoadXmlDocument(path));
             return parser;
         }},
        {"SetDocument of another parser's document",
         [] {
             // Static, so that the parser owning the document outlives this function; the returned
             // parser is queried after it has ended.
             static XMLParser holder = Parse(kItems);
             XMLParser parser;
             parser.SetDocument(holder.GetDocument());
             return parser;
         }},
        {"SetDocument of an engine document",
         [] {
             XMLParser parser;
             // This document comes straight from libxml2 and has not passed through an XMLParser
             // before, so nothing can have prepared it for the function.
             parser.SetDocument(xmlReadMemory(kItems, static_cast<int>(std::strlen(kItems)), nullptr, nullptr, 0));
             return parser;
         }},
        {"default constructor and AddNode",
         [] {
             XMLParser parser;
             parser.AddNode(u"Catalog");
             for (const char16_t* name : {u"alpha", u"Bolt", u"LÄNGE", u"zeta"})
                 parser.GetRootNode().AddNode(u"Item", nullptr, u"Name", name);
             return parser;
         }},
        {"copy", [] {
             // The original is destroyed when the function returns, so the copy has to answer
             // queries without it.
             XMLParser original = Parse(kItems);
             return XMLParser(original);
         }}};
    for (auto& [how, make] : makers) {
        SCOPED_TRACE(how);
        XMLParser parser = make();
        XMLNode root = parser.GetRootNode();
        EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'BOLT', '', 'i') = 0]"),
                  std::vector<std::string>{"Bolt"});
        // ä and Ä differ outside ASCII, so folding only A to Z would miss this match.
        EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'länge', 'de', 'i') = 0]"),
                  std::vector<std::string>{"LÄNGE"})
            << "Unicode case mapping";
        EXPECT_TRUE(Select(root, u"Item[ms:string-compare(@Name, 'BOLT') = 0]").empty()) << "without 'i': exact";
        // A third argument alone does not switch to ignoring case; it takes the fourth one, 'i'.
        EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'bolt', '') = 0]").size(), 0u);
    }
    std::remove(path.c_str());
}

TEST(XmlQuery, StringCompareOrdersAndRejectsWrongUse) {
    XMLParser parser = Parse(kItems);
    XMLNode root = parser.GetRootNode();
    // Without "i" the order is ordinal (upper-case letters before lower-case ones).
    EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'M') = -1]"), (std::vector<std::string>{"Bolt", "LÄNGE"}));
    EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'M', '', 'i') = -1]"),
              (std::vector<std::string>{"alpha", "Bolt", "LÄNGE"}));
    EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'M', '', 'i') = 1]"), std::vector<std::string>{"zeta"});
    // The right-hand call gives 0 because 'a' equals 'A' without case, so the function also works
    // on both sides of one comparison.
    EXPECT_EQ(Select(root, u"Item[ms:string-compare(@Name, 'BOLT', '', 'i') = ms:string-compare('a', 'A', '', 'i')]"),
              std::vector<std::string>{"Bolt"});
    XMLNodeArray list;
    // An entry put in beforehand shows that a refused query still empties the list.
    list.Add(root);
    EXPECT_FALSE(root.SelectChildNodes(u"Item[ms:string-compare(@Name) = 0]", list)) << "too few arguments";
    EXPECT_TRUE(list.IsEmpty()) << "the list is emptied first";
    // Five arguments are refused like one; the calls accepted above have two, three or four.
    EXPECT_FALSE(root.SelectChildNodes(u"Item[ms:string-compare(@Name, 'a', '', 'i', 'x') = 0]", list));
    XMLNode found = root;
    EXPECT_FALSE(root.GetChildNode(u"Item[ms:string-compare() = 0]", found));
    EXPECT_TRUE(found.IsSameNode(root)) << "a refused query leaves the node to fill unchanged";
}

// The family's identifiers may hold any character; a query with them must select exactly the
// nodes that hold that value, the same way as for a plain one.
TEST(XmlQuery, OutsideValuesNeverChangeWhatIsSelected) {
    // The values hold both kinds of quotes and pieces of XPath. Placed between plain quotes in the
    // path, ' or '1'='1 would end the string early and make the condition true for every row.
    const std::vector<std::u16string> values = {u"plain",       u"it's",          u"say \"hi\"", u"both ' and \"",
                                                u"' or '1'='1", u"\" or \"\"=\"", u"]|//*|x[",   u""};
    XMLParser parser;
    parser.AddNode(u"Rows");
    XMLNode rows = parser.GetRootNode();
    for (const std::u16string& value : values)
        rows.AddNode(u"Row", nullptr, u"Id", value.c_str());
    // A ninth row that no value names: a query selecting too much would return more than one node.
    rows.AddNode(u"Row", nullptr, u"Id", u"other");

    for (const std::u16string& value : values) {
        SCOPED_TRACE(partfam::ToUtf8(value));
        XMLNodeArray byVariable;
        // The variable reaches the query as a string and is not parsed as part of the path, so its
        // quotes and brackets have no effect.
        ASSERT_TRUE(rows.SelectChildNodes(u"Row[@Id=$id]", byVariable, {{"id", value}}));
        ASSERT_EQ(byVariable.GetSize(), 1);
        std::u16string id;
        byVariable[0].GetProperty(u"Id", id);
        EXPECT_EQ(id, value);

        XMLNodeArray byLiteral;
        // The second way builds the value into the path as a literal and must lead to the very
        // same node.
        ASSERT_TRUE(rows.SelectChildNodes(u"Row[@Id=" + partfam::XPathLiteral(value) + u"]", byLiteral));
        ASSERT_EQ(byLiteral.GetSize(), 1);
        EXPECT_TRUE(byLiteral[0].IsSameNode(byVariable[0]));

        XMLNode first;
        EXPECT_TRUE(rows.GetChildNode(u"Row[@Id=$id]", first, {{"id", value}}));
        EXPECT_TRUE(first.IsSameNode(byVariable[0]));
    }
    // Variables are bound for one query only.
    XMLNodeArray list;
    // The same path succeeded in the loop; without a binding it is refused, so no earlier value of
    // $id has remained.
    EXPECT_FALSE(rows.SelectChildNodes(u"Row[@Id=$id]", list));
    EXPECT_TRUE(rows.RemoveChildNode(u"Row[@Id=$id]", {{"id", u"it's"}}));
    // Nine rows less the removed one leave eight, the number of values.
    EXPECT_EQ(rows.GetChildCount(), static_cast<int>(values.size()));
    EXPECT_TRUE(rows.RemoveChildNode("Row[@Id=$id]", {{"id", u"no such row"}}));
    EXPECT_EQ(rows.GetChildCount(), static_cast<int>(values.size()));
}

TEST(XmlQuery, XPathLiteralQuotesEveryValue) {
    EXPECT_EQ(partfam::XPathLiteral(u"abc"), u"'abc'");
    EXPECT_EQ(partfam::XPathLiteral(u""), u"''");
    EXPECT_EQ(partfam::XPathLiteral(u"it's"), u"\"it's\"");
    EXPECT_EQ(partfam::XPathLiteral(u"say \"hi\""), u"'say \"hi\"'");
    // XPath 1.0 has no escape inside a literal, so a value with both kinds of quotes cannot be
    // written as one. It is cut at the apostrophe and joined again by concat: a, then the
    // apostrophe in double quotes, then b"c in single ones.
    EXPECT_EQ(partfam::XPathLiteral(u"a'b\"c"), u"concat('a', \"'\", 'b\"c')");
    // Neighbouring apostrophes stay together in one piece, and no empty pieces appear at the ends.
    EXPECT_EQ(partfam::XPathLiteral(u"''\"\""), u"concat(\"''\", '\"\"')");
}

TEST(XmlQuery, SelectionResultsAndRefusals) {
    XMLParser parser = Parse("<r xmlns:n='urn:n'><a i='1'/><b i='2'/><a i='3'>text</a></r>");
    XMLNode root = parser.GetRootNode();
    XMLNodeArray list;
    // a[2] counts only the a elements, so it is the one with i='3'. The order in which the path
    // names the parts has no influence on the result.
    ASSERT_TRUE(root.SelectChildNodes("a[2] | b | a[1]", list));
    EXPECT_EQ(Names(list, "i"), (std::vector<std::string>{"1", "2", "3"})) << "document order";
    ASSERT_TRUE(root.SelectChildNodes("./a", list));
    EXPECT_EQ(list.GetSize(), 2);
    ASSERT_TRUE(root.SelectChildNodes("//a/@i", list));
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(Name(list[0]), "i");
    EXPECT_FALSE(list[0].GetParentNode().IsNode()) << "attributes have no parent in the DOM";

    // Namespace nodes in a result are copies made for the query: they are never handed out.
    EXPECT_TRUE(root.SelectChildNodes("namespace::*", list));
    // The query itself is valid, so it succeeds with an empty list, while GetChildNode has no node
    // to give and returns false.
    EXPECT_TRUE(list.IsEmpty());
    XMLNode node;
    EXPECT_FALSE(root.GetChildNode("namespace::*", node));

    EXPECT_TRUE(root.SelectChildNodes("nothing", list));
    EXPECT_TRUE(list.IsEmpty());
    // A valid expression, but its result is a number.
    EXPECT_FALSE(root.SelectChildNodes("count(a)", list)) << "not a node set";
    EXPECT_FALSE(root.SelectChildNodes("a[", list));
    EXPECT_FALSE(root.SelectChildNodes("", list));
    EXPECT_FALSE(root.SelectChildNodes("undeclared:a", list));
    EXPECT_FALSE(root.SelectChildNodes("$unbound", list));
    EXPECT_FALSE(XMLNode().SelectChildNodes("a", list));

    // GetChildNode leaves the node to fill as it was when nothing matches.
    node = Child(root, "b");
    EXPECT_FALSE(root.GetChildNode("c", node));
    EXPECT_EQ(Attr(node, "i"), "2");
    EXPECT_FALSE(root.GetChildNode("a[", node));
    EXPECT_EQ(Attr(node, "i"), "2");
    EXPECT_TRUE(root.GetChildNode("//a[last()]", node));
    EXPECT_EQ(Attr(node, "i"), "3");
    EXPECT_TRUE(root.GetChildNode("/", node));
    EXPECT_EQ(Name(node), "#document");

    // RemoveChildNode: true when nothing matches, false when the path is refused.
    EXPECT_TRUE(root.RemoveChildNode("c"));
    EXPECT_FALSE(root.RemoveChildNode("a["));
    // The path is valid and finds an attribute, so this false has another reason than the refused
    // path above.
    EXPECT_FALSE(root.RemoveChildNode("a/@i")) << "an attribute is no child to remove";
    EXPECT_TRUE(root.RemoveChildNode(u"a[@i='3']"));
    EXPECT_EQ(Xml(root), "<r xmlns:n=\"urn:n\"><a i=\"1\"/><b i=\"2\"/></r>");
}

// Plain child paths and "//" paths select what XPath selects: elements in no namespace only, in
// document order across several parents, nothing below a node that is no element.
TEST(XmlQuery, PlainPathsKeepTheirXPathMeaning) {
    // Besides the plain t elements there is one in a default namespace (x) and one with a prefix
    // (y), which an unprefixed path must pass over, and deeper ones (deep, nested) that only a
    // longer path or "//" may reach.
    XMLParser parser = Parse("<r xmlns:p='urn:p'><s><t Name='1'/><t xmlns='urn:d' Name='x'/><p:t Name='y'/>"
                             "<u><t Name='deep'/></u></s><v/><s><t Name='2'><t Name='nested'/></t></s></r>");
    XMLNode root = parser.GetRootNode();
    const std::vector<std::pair<std::u16string, std::vector<std::string>>> cases = {
        {u"s/t", {"1", "2"}},
        {u"s/t | s/u/t", {"1", "deep", "2"}},
        {u"s//t", {"1", "deep", "2", "nested"}},
        {u"s/u/t", {"deep"}},
        {u"t", {}},
        {u"S/t", {}},
    };
    for (const auto& [path, names] : cases) {
        EXPECT_EQ(Select(root, path), names) << partfam::ToUtf8(path);
        XMLNode first;
        // The single-node query must agree with the list: true exactly when the list has entries,
        // and then its first entry.
        EXPECT_EQ(root.GetChildNode(path, first), !names.empty()) << partfam::ToUtf8(path);
        if (!names.empty()) {
            EXPECT_EQ(Attr(first, "Name"), names.front()) << partfam::ToUtf8(path);
        }
    }
    EXPECT_EQ(Select(parser.GetRootNode().GetParentNode(), u"r/s/t"), (std::vector<std::string>{"1", "2"}))
        << "from the document node";
    XMLNodeArray list;
    ASSERT_TRUE(root.SelectChildNodes("s/t/@Name", list));
    ASSERT_EQ(list.GetSize(), 2);
    // A copy, because the next query refills the list this node comes from.
    const XMLNode attribute = list[0];
    EXPECT_TRUE(attribute.SelectChildNodes("t", list)) << "an attribute has no children";
    EXPECT_TRUE(list.IsEmpty());
}

TEST(XmlQuery, GetOrAddNodeFindsOrAppends) {
    XMLParser parser = Parse("<Family><Table/></Family>");
    XMLNode root = parser.GetRootNode();
    XMLNode table = root.GetOrAddNode(u"Table");
    EXPECT_TRUE(table.IsSameNode(Child(root, "Table")));
    // Table has no Rows yet, so this call adds it; the second call must return that same node and
    // add no other.
    XMLNode rows = table.GetOrAddNode("Rows");
    ASSERT_TRUE(rows.IsNode());
    EXPECT_TRUE(table.GetOrAddNode(u"Rows").IsSameNode(rows));
    EXPECT_EQ(Xml(root), "<Family><Table><Rows/></Table></Family>");
    EXPECT_FALSE(root.GetOrAddNode(u"not a name").IsNode());
    EXPECT_FALSE(XMLNode().GetOrAddNode(u"Rows").IsNode());
}

TEST(XmlQuery, ErrorsAreNeverPrinted) {
    XMLParser parser = Parse("<r/>");
    XMLNode root = parser.GetRootNode();
    XMLNodeArray list;
    ::testing::internal::CaptureStderr();
    root.SelectChildNodes("a[[", list);
    root.SelectChildNodes("ms:nope()", list);
    root.SelectChildNodes("ms:string-compare()", list);
    root.SelectChildNodes("$x", list);
    root.SelectChildNodes("1 div", list);
    parser.SetXml(std::string("<r><unclosed></r>"));
    parser.SetXml(std::string("<!DOCTYPE r SYSTEM 'http://example.invalid/r.dtd'><r>&undefined;</r>"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
