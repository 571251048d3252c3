// XMLNode: navigation, content, typed attributes and tree building.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "XmlTestSupport.h"
#include "platform/Locale.h"
#include "xml/XMLChildIndex.h"

using namespace xmltest;

namespace {

// Sets the user locale override for the lifetime of one scope. The destructor also runs when a
// failing ASSERT returns early from a test, so later tests do not inherit the locale. It makes a
// fixed second call and does not restore the name set before, so nested objects would not unwind
// to the outer locale.
class UserLocale {
public:
    explicit UserLocale(const char* name) { partfam::platform::SetUserLocaleOverride(name); }
    ~UserLocale() { partfam::platform::SetUserLocaleOverride(""); }
};

TEST(XmlNode, NamesFollowTheDom) {
    XMLParser parser = Parse("<?pi data?><r xmlns:p='urn:p' a='1' p:b='2'>t<![CDATA[c]]><!--k--><p:e/></r>");
    XMLNode root = parser.GetRootNode();
    std::vector<std::u16string> names;
    ASSERT_TRUE(root.GetChildNames(names));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"#text", u"#cdata-section", u"#comment", u"p:e"}));
    // The same vector takes both lists, so a call replaces the old contents instead of appending.
    // The declaration xmlns:p is not reported among the properties, which leaves a and p:b.
    ASSERT_TRUE(root.GetProperties(names));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"p:b"}));
    EXPECT_EQ(Name(root.GetParentNode()), "#document");
    XMLNode pi;
    // The processing instruction stands ahead of the root element, so it is the first child of the
    // document node.
    root.GetParentNode().GetFirstChildNode(pi);
    EXPECT_EQ(Name(pi), "pi");
    EXPECT_EQ(Attr(root, "p:b"), "2");
    EXPECT_EQ(Attr(root, "b"), "") << "a plain name does not find a namespaced attribute";

    XMLNodeArray list;
    ASSERT_TRUE(root.GetChildNodes(u"#comment", list));
    ASSERT_EQ(list.GetSize(), 1);
    ASSERT_TRUE(root.GetChildNodes("p:e", list));
    EXPECT_EQ(list.GetSize(), 1);
    // Finding no match is not a failure: the call returns true and empties the list that still
    // held the p:e hit. False is what an empty XMLNode gives, two lines below.
    EXPECT_TRUE(root.GetChildNodes(u"P:E", list));
    EXPECT_TRUE(list.IsEmpty()) << "names compare exactly";
    EXPECT_FALSE(XMLNode().GetChildNodes(u"x", list));
    EXPECT_FALSE(XMLNode().GetNodeName(names.emplace_back()));
}

TEST(XmlNode, NavigationCountsEveryKindOfChild) {
    XMLParser parser = Parse("<r>one<a/><!--c--><b/></r>");
    XMLNode root = parser.GetRootNode();
    EXPECT_EQ(root.GetChildCount(), 4);
    // The parser's count equals the number of children of the root element: text, a, comment and
    // b. The root itself is not included, or the result would be 5.
    EXPECT_EQ(parser.GetNodesCount(), 4);
    XMLNode node;
    // Indexes start at 0 and count text and comments: text is 0, a is 1, the comment is 2 and b is
    // 3. Index 4 is therefore the first one past the end.
    ASSERT_TRUE(root.GetChildNodeByIdx(2, node));
    EXPECT_EQ(Name(node), "#comment");
    EXPECT_FALSE(root.GetChildNodeByIdx(4, node));
    EXPECT_FALSE(root.GetChildNodeByIdx(-1, node));
    EXPECT_EQ(Name(node), "#comment") << "a refused index leaves the node to fill unchanged";

    // The node to fill may be the node itself: it then steps along the siblings.
    ASSERT_TRUE(root.GetFirstChildNode(node));
    std::vector<std::string> seen{Name(node)};
    // The last step past b returns false and also empties the node, which ends the loop and is
    // checked after it.
    while (node.GetNextSibling(node))
        seen.push_back(Name(node));
    EXPECT_EQ(seen, (std::vector<std::string>{"#text", "a", "#comment", "b"}));
    EXPECT_FALSE(node.IsNode());

    XMLNode leaf = Child(root, "a");
    // The node is preset to root so that an emptied target can be told from an untouched one. The
    // two calls differ on a childless element: GetFirstChildNode succeeds and clears the target,
    // GetLastChildNode fails and leaves it alone.
    node = root;
    EXPECT_TRUE(leaf.GetFirstChildNode(node)) << "no children: true and an empty node";
    EXPECT_FALSE(node.IsNode());
    node = root;
    EXPECT_FALSE(leaf.GetLastChildNode(node));
    EXPECT_TRUE(node.IsSameNode(root));
    ASSERT_TRUE(root.GetLastChildNode(node));
    EXPECT_EQ(Name(node), "b");
    EXPECT_FALSE(XMLNode().GetFirstChildNode(node));

    ASSERT_TRUE(root.FindChildElement("b", node));
    EXPECT_EQ(Name(node), "b");
    EXPECT_FALSE(root.FindChildElement(u"#comment", node)) << "elements only";
}

TEST(XmlNode, FastElementLookups) {
    XMLParser parser = Parse("<Row><Cell ColumnId='A'>1</Cell><x/><Cell ColumnId='B'>2</Cell><Cell>3</Cell></Row>");
    XMLNode row = parser.GetRootNode();
    XMLNode cell;
    ASSERT_TRUE(row.FindChildElement("Cell", "ColumnId", u"B", cell));
    EXPECT_EQ(Text(cell), "2");
    // Values compare case-sensitively, so b does not match B. The failed lookup leaves cell at its
    // former element, which is why its text is still 2 afterwards.
    EXPECT_FALSE(row.FindChildElement(u"Cell", u"ColumnId", u"b", cell));
    EXPECT_EQ(Text(cell), "2");
    std::string texts;
    // The cell is both the starting point and the target of each step. The x element between the
    // first two cells is skipped, and the step after the third cell returns false and empties the
    // handle, unlike the failed attribute lookup above.
    for (bool more = row.FindChildElement("Cell", cell); more; more = cell.GetNextSiblingElement("Cell", cell))
        texts += Text(cell);
    EXPECT_EQ(texts, "123");
    EXPECT_FALSE(cell.IsNode());

    // Names told apart by their prefixes too, whichever came before; the first attribute of the
    // name is the one compared, and a value is matched whole ("D" is not "DD").
    XMLParser prefixed =
        Parse("<Row xmlns:p='urn:p'><p:Cell ColumnId='A'>1</p:Cell><Cell p:ColumnId='A'>2</Cell>"
              "<Cell ColumnId='A'>3</Cell><p:Cell p:ColumnId='C'>4</p:Cell>"
              "<Cell x='D' ColumnId='E' p:ColumnId='D'>5</Cell><Cell ColumnId='DD'>7</Cell><Cell ColumnId='D'>6</Cell>"
              "</Row>");
    row = prefixed.GetRootNode();
    // Each row gives an element name, an attribute name, a value and the text of the cell that
    // must be found. For Cell, ColumnId and D, the fifth cell must be passed over although its x
    // and p:ColumnId both hold D, and so must the DD cell, which leaves the one with text 6.
    const struct {
        const char* name;
        const char* attribute;
        std::u16string value;
        const char* text;
    } lookups[] = {
        {"Cell", "ColumnId", u"A", "3"},     {"p:Cell", "ColumnId", u"A", "1"}, {"Cell", "p:ColumnId", u"A", "2"},
        {"p:Cell", "p:ColumnId", u"C", "4"}, {"Cell", "ColumnId", u"E", "5"},   {"Cell", "ColumnId", u"D", "6"},
        {"Cell", "p:ColumnId", u"D", "5"},   {"Cell", "ColumnId", u"DD", "7"},
    };
    for (const auto& lookup : lookups) {
        ASSERT_TRUE(row.FindChildElement(lookup.name, lookup.attribute, lookup.value, cell))
            << lookup.name << " " << lookup.attribute;
        EXPECT_EQ(Text(cell), lookup.text) << lookup.name << " " << lookup.attribute;
    }
    // The only p:Cell with the value C carries it in p:ColumnId, so asking for the plain attribute
    // name must miss.
    EXPECT_FALSE(row.FindChildElement("p:Cell", "ColumnId", u"C", cell));

    // Values are told apart from the ones they begin or end with, and an empty one is a value.
    XMLParser values =
        Parse("<Row><Cell ColumnId='AB'>two</Cell><Cell ColumnId=''>empty</Cell>"
              "<Cell ColumnId='A&amp;B'>amp</Cell><Cell ColumnId='A'>a<!--x--><![CDATA[b]]></Cell></Row>");
    row = values.GetRootNode();
    // A null text marks a value that must not be found. B is the end of both AB and A&B, and ABC
    // is longer than AB, so a comparison of only part of the value would show up here. The text ab
    // for A joins plain text and CDATA across a comment.
    for (const auto& [value, text] : std::vector<std::pair<std::u16string, const char*>>{
             {u"A", "ab"}, {u"AB", "two"}, {u"", "empty"}, {u"A&B", "amp"}, {u"ABC", nullptr}, {u"B", nullptr}}) {
        EXPECT_EQ(row.FindChildElement("Cell", "ColumnId", value, cell), text != nullptr) << partfam::ToUtf8(value);
        if (text) {
            EXPECT_EQ(Text(cell), text) << partfam::ToUtf8(value);
        }
    }
}

TEST(XmlNode, TextAndValues) {
    XMLParser parser = Parse("<r a='v'>x<b>y<c>z</c></b><!--note--></r>");
    XMLNode root = parser.GetRootNode();
    EXPECT_EQ(Text(root), "xyz") << "comments are no text";
    std::string value = "stale";
    EXPECT_FALSE(root.GetNodeValue(value)) << "elements have no value";
    EXPECT_FALSE(root.GetParentNode().GetNodeValue(value));
    XMLNode node;
    root.GetLastChildNode(node);
    ASSERT_TRUE(node.GetNodeValue(value));
    EXPECT_EQ(value, "note");
    ASSERT_TRUE(node.SetNodeValue(u"changed & <escaped>"));
    // The path @a yields the attribute itself as a node, so setting its value writes through to
    // the element, as the serialized a="w" shows.
    ASSERT_TRUE(root.GetChildNode("@a", node));
    ASSERT_TRUE(node.SetNodeValue(u"w"));
    // Comment content is written out raw: & and < stay as they are here, whereas the same
    // characters in element text are escaped further down.
    EXPECT_EQ(Xml(root), "<r a=\"w\">x<b>y<c>z</c></b><!--changed & <escaped>--></r>");
    EXPECT_FALSE(root.SetNodeValue(u"no"));

    XMLNode b = Child(root, "b");
    // Setting the text replaces the whole content: b held the text y and the element c, and
    // afterwards has one text child. The character outside the 16-bit range takes four bytes in
    // the UTF-8 output and must come back unchanged through the wide getter.
    ASSERT_TRUE(b.SetNodeText(u"a < b & \U0001F529"));
    EXPECT_EQ(b.GetChildCount(), 1);
    EXPECT_EQ(Xml(b), "<b>a &lt; b &amp; \xF0\x9F\x94\xA9</b>");
    std::u16string wide;
    ASSERT_TRUE(b.GetNodeText(wide));
    EXPECT_EQ(wide, u"a < b & \U0001F529");
    // Empty text removes the content without leaving an empty text node, so the child count falls
    // to 0.
    ASSERT_TRUE(b.SetNodeText(u""));
    EXPECT_EQ(b.GetChildCount(), 0);
    EXPECT_FALSE(root.GetParentNode().SetNodeText(u"x"));
    EXPECT_FALSE(XMLNode().SetNodeText(u"x"));
}

TEST(XmlNode, WritingAttributes) {
    XMLParser parser = Parse("<r/>");
    XMLNode root = parser.GetRootNode();
    // Doubles are written with twelve decimals, even for whole numbers, so -3.0 becomes
    // -3.000000000000. Attributes appear in the output in the order in which they were first set,
    // so the order of these calls matters to the comparison below.
    EXPECT_TRUE(root.SetProperty(u"d1", 0.1));
    EXPECT_TRUE(root.SetProperty("d2", -3.0));
    EXPECT_TRUE(root.SetProperty(u"i", -42));
    EXPECT_TRUE(root.SetProperty("l", 7L));
    EXPECT_TRUE(root.SetProperty(u"b", true));
    // In the output the double quote, <, & and > become entities while the apostrophe stays,
    // because attribute values are delimited by double quotes.
    EXPECT_TRUE(root.SetProperty("s", u"a\"b'<&>"));
    EXPECT_TRUE(root.SetProperty(u"e", u""));
    EXPECT_TRUE(root.SetStrBoolProperty(u"f", false));
    EXPECT_TRUE(root.SetProperty("xml:lang", u"de-DE"));
    EXPECT_EQ(Xml(root), "<r d1=\"0.100000000000\" d2=\"-3.000000000000\" i=\"-42\" l=\"7\" b=\"true\" "
                         "s=\"a&quot;b'&lt;&amp;&gt;\" e=\"\" f=\"false\" xml:lang=\"de-DE\"/>");
    EXPECT_EQ(Attr(root, "xml:lang"), "de-DE");

    EXPECT_TRUE(root.SetProperty(u"i", 5)) << "replacing keeps the attribute's place";
    std::vector<std::u16string> names;
    root.GetProperties(names);
    // The attributes d1 and d2 were set first, so i must still be at index 2 after its value
    // changed from -42 to 5.
    EXPECT_EQ(names[2], u"i");
    // The cast picks the string overload for a null pointer. The refusal must not leave an
    // attribute behind, which the HasProperty check on x confirms.
    EXPECT_FALSE(root.SetProperty(u"x", static_cast<const char16_t*>(nullptr)));
    EXPECT_FALSE(root.SetProperty(u"bad name", u"v"));
    EXPECT_FALSE(root.SetProperty("", u"v"));
    EXPECT_FALSE(root.HasProperty("x"));
    EXPECT_TRUE(root.RemoveProperty(u"i"));
    EXPECT_TRUE(root.RemoveProperty("i")) << "true for an element whether or not it had the attribute";
    EXPECT_FALSE(root.HasProperty(u"i"));
    XMLNode document = root.GetParentNode();
    EXPECT_FALSE(document.RemoveProperty("i"));
    EXPECT_FALSE(document.SetProperty("i", 1));
    EXPECT_FALSE(XMLNode().SetProperty("i", 1));
}

TEST(XmlNode, ReadingDoublesIgnoresTheUserLocale) {
    // The German locale uses a comma as its decimal sign. It stays in force for the whole test, so
    // both reading and writing doubles are shown to keep the point.
    UserLocale german("de_DE.UTF-8");
    XMLParser parser = Parse("<r a='-3.000000000000' b=' 1.5x' c='1,5' d='abc' e='2.5e3'/>");
    XMLNode root = parser.GetRootNode();
    // Conversion takes the longest leading number. The blank before 1.5 is skipped and the x after
    // it ignored, 1,5 stops at the comma and gives 1, and abc gives 0. The call still returns true
    // for each, because the attribute exists.
    const std::pair<const char*, double> cases[] = {{"a", -3.0}, {"b", 1.5}, {"c", 1.0}, {"d", 0.0}, {"e", 2500.0}};
    for (const auto& [name, expected] : cases) {
        double value = 99;
        EXPECT_TRUE(root.GetProperty(name, value)) << name;
        EXPECT_DOUBLE_EQ(value, expected) << name;
    }
    // A missing attribute returns false and sets the target to 0, so the caller's earlier value is
    // lost.
    double value = 99;
    EXPECT_FALSE(root.GetProperty(u"missing", value));
    EXPECT_EQ(value, 0.0);
    ASSERT_TRUE(root.SetProperty("w", 2.5));
    EXPECT_EQ(Attr(root, "w"), "2.500000000000");
}

// One conversion to check: the attribute text is read under the named locale, through both the int
// and the long overload.
struct IntegerCase {
    const char* locale;
    const char* text;
    bool ok;
    // What the int overload leaves in its target. On failure that is 0, not the value the caller
    // had.
    int value;
};

TEST(XmlNode, ReadingIntegersAsTheUserLocaleReadsNumbers) {
    // Fractions round to the nearest integer, and exact halves go to the even one: 2.5 gives 2,
    // 3.5 gives 4 and -2.5 gives -2. Separators follow the locale, so 1,234 is 1234 in English but
    // 1.234, hence 1, in German. Trailing letters, exponents and results outside the int range are
    // refused.
    const IntegerCase cases[] = {
        {"en_US.UTF-8", " 42 ", true, 42},
        {"en_US.UTF-8", "+7", true, 7},
        {"en_US.UTF-8", "-13", true, -13},
        {"en_US.UTF-8", "abc", false, 0},
        {"en_US.UTF-8", "", false, 0},
        {"en_US.UTF-8", "12abc", false, 0},
        {"en_US.UTF-8", "1,234", true, 1234},
        {"en_US.UTF-8", "2.5", true, 2},
        {"en_US.UTF-8", "3.5", true, 4},
        {"en_US.UTF-8", "-2.5", true, -2},
        {"en_US.UTF-8", "2.51", true, 3},
        {"en_US.UTF-8", "0.4", true, 0},
        {"en_US.UTF-8", "2147483647", true, INT_MAX},
        {"en_US.UTF-8", "-2147483648", true, INT_MIN},
        {"en_US.UTF-8", "2147483648", false, 0},
        {"en_US.UTF-8", "99999999999999999999", false, 0},
        {"en_US.UTF-8", "1e3", false, 0},
        {"de_DE.UTF-8", "1.234,5", true, 1234},
        {"de_DE.UTF-8", "2,5", true, 2},
        {"de_DE.UTF-8", "1,234", true, 1},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
        // Declared inside the loop so that the override ends with each case and the next one
        // starts with its own locale.
        UserLocale locale(c.locale);
        XMLParser parser;
        parser.AddNode("r");
        XMLNode root = parser.GetRootNode();
        root.SetProperty("v", c.text);
        // The preset 99 is not an expected result in the table, so it shows whether the target was
        // written. On failure the int overload writes 0 while the long overload leaves 99.
        int i = 99;
        EXPECT_EQ(root.GetProperty("v", i), c.ok);
        EXPECT_EQ(i, c.value);
        long l = 99;
        EXPECT_EQ(root.GetProperty(u"v", l), c.ok);
        EXPECT_EQ(l, c.ok ? c.value : 99) << "a failed long conversion leaves the target as it was";
    }
    // These values sit on the edges of a 16-bit short: 32767 and -32768 fit, and 32768 is one too
    // many. That refusal sets the target to 0, as with int.
    XMLParser parser = Parse("<r s='32767' t='32768' u='-32768'/>");
    XMLNode root = parser.GetRootNode();
    short s = 1;
    EXPECT_TRUE(root.GetProperty("s", s));
    EXPECT_EQ(s, 32767);
    EXPECT_FALSE(root.GetProperty(u"t", s));
    EXPECT_EQ(s, 0);
    EXPECT_TRUE(root.GetProperty("u", s));
    EXPECT_EQ(s, -32768);
    int i = 5;
    EXPECT_FALSE(root.GetProperty("missing", i));
    EXPECT_EQ(i, 0);
    // For a missing attribute the long overload again keeps the caller's 5, where the int overload
    // has just written 0. Code that switches between the two types must not rely on a default of
    // 0.
    long l = 5;
    EXPECT_FALSE(root.GetProperty("missing", l));
    EXPECT_EQ(l, 5);
}

TEST(XmlNode, ReadingBooleans) {
    XMLParser parser = Parse("<r a='TRUE' b='0' c='yes' d='False' e=' 2 ' f='true' g='True' h='1' i=''/>");
    XMLNode root = parser.GetRootNode();
    const std::pair<const char*, bool> cases[] = {{"a", true}, {"b", false}, {"c", false}, {"d", false}, {"e", true},
                                                  {"f", true}, {"g", true},  {"h", true},  {"i", false}};
    for (const auto& [name, expected] : cases) {
        // Starting from the opposite of the expected result makes a call that writes nothing fail
        // the comparison.
        bool value = !expected;
        EXPECT_TRUE(root.GetProperty(name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    bool value = true;
    // The return value tells only whether the attribute exists. Unreadable text such as yes gives
    // true with a false value, while a missing attribute gives false and also sets the value to
    // false.
    EXPECT_FALSE(root.GetProperty(u"missing", value));
    EXPECT_FALSE(value);

    // The family's flags: true only for "true" in any case; a missing flag leaves the target.
    const std::pair<const char*, bool> flags[] = {{"g", true}, {"a", true}, {"h", false}, {"c", false}};
    for (const auto& [name, expected] : flags) {
        bool flag = !expected;
        EXPECT_TRUE(root.GetStrBoolProperty(name, flag)) << name;
        EXPECT_EQ(flag, expected) << name;
    }
    bool flag = true;
    EXPECT_FALSE(root.GetStrBoolProperty(u"missing", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(XMLNode().GetStrBoolProperty("a", flag));
}

TEST(XmlNode, TextTargetsAndNonElements) {
    XMLParser parser = Parse("<r a='x\xE2\x82\xAC'>text</r>");
    XMLNode root = parser.GetRootNode();
    std::u16string wide = u"stale";
    EXPECT_TRUE(root.GetProperty(u"a", wide));
    EXPECT_EQ(wide, u"x€");
    // A missing attribute clears the string, so the text of the previous read does not linger.
    EXPECT_FALSE(root.GetProperty(u"b", wide));
    EXPECT_EQ(wide, u"");
    XMLNode text;
    root.GetFirstChildNode(text);
    std::vector<std::u16string> names{u"stale"};
    // A text node has no attributes to list: the call fails, and it still empties the vector that
    // held an old entry.
    EXPECT_FALSE(text.GetProperties(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(text.GetProperty(u"a", wide));
    double d = 5;
    EXPECT_FALSE(text.GetProperty("a", d));
    EXPECT_EQ(d, 0.0);
}

TEST(XmlNode, AddNodeAppendsWithTextAndAttributesInOrder) {
    XMLParser parser = Parse("<r/>");
    XMLNode root = parser.GetRootNode();
    // After the name and the text come pairs of attribute name and value. A null value drops its
    // pair, so skipped does not appear, while an empty value writes y="". The empty text adds no
    // text child.
    XMLNode a = root.AddNode(u"a", u"", u"skipped", nullptr, u"z", u"1", u"y", u"");
    ASSERT_TRUE(a.IsNode());
    XMLNode b = root.AddNode("b", u"text", "k", u"v");
    ASSERT_TRUE(b.IsNode());
    EXPECT_EQ(Xml(root), "<r><a z=\"1\" y=\"\"/><b k=\"v\">text</b></r>");
    EXPECT_EQ(a.GetChildCount(), 0);

    // Refusals: an invalid element name adds nothing, an invalid attribute name keeps what was done.
    EXPECT_FALSE(root.AddNode(u"1bad").IsNode());
    EXPECT_FALSE(root.AddNode(u"").IsNode());
    // Text and attributes are applied from left to right. The element c, its text and ok="1" are
    // already in the tree when the second name is refused, so an empty result does not mean that
    // the tree is unchanged.
    EXPECT_FALSE(root.AddNode("c", u"t", "ok", u"1", "bad name", u"2").IsNode());
    EXPECT_EQ(Xml(root), "<r><a z=\"1\" y=\"\"/><b k=\"v\">text</b><c ok=\"1\">t</c></r>");
    EXPECT_FALSE(XMLNode().AddNode(u"x").IsNode());
    XMLNode text;
    b.GetFirstChildNode(text);
    EXPECT_FALSE(text.AddNode(u"x").IsNode()) << "text has no children";
    EXPECT_FALSE(root.GetParentNode().AddNode(u"second").IsNode()) << "one root element";

    // The new element becomes a sibling just ahead of b, which puts pre between a and b. The
    // arguments work as in AddNode.
    XMLNode before = b.AddNodeBefore(u"pre", u"p", u"n", u"1");
    ASSERT_TRUE(before.IsNode());
    EXPECT_FALSE(root.AddNodeBefore(u"x").IsNode()) << "a second root element is refused";
    EXPECT_FALSE(b.AddNodeBefore(u"bad name").IsNode());
    EXPECT_EQ(Xml(root), "<r><a z=\"1\" y=\"\"/><pre n=\"1\">p</pre><b k=\"v\">text</b><c ok=\"1\">t</c></r>");
    // A clone starts without a parent, so there is no place for a sibling.
    XMLNode detached = root.CloneNode(false);
    EXPECT_FALSE(detached.AddNodeBefore(u"x").IsNode()) << "no parent";
}

TEST(XmlNode, PrefixedNamesBindToDeclaredNamespaces) {
    XMLParser parser = Parse("<r xmlns:p='urn:p'/>");
    XMLNode root = parser.GetRootNode();
    XMLNode e = root.AddNode(u"p:e", nullptr, u"p:a", u"1");
    ASSERT_TRUE(e.IsNode());
    EXPECT_EQ(Xml(root), "<r xmlns:p=\"urn:p\"><p:e p:a=\"1\"/></r>");
    XMLNode found;
    // The serialized form shows only prefixes. Asking for the local name and the namespace URI
    // proves that p was bound to the declaration on the root and is not just part of the name.
    EXPECT_TRUE(root.GetChildNode("*[local-name()='e' and namespace-uri()='urn:p']", found));
    EXPECT_EQ(Attr(found, "p:a"), "1");
}

TEST(XmlNode, InsertingNeverMergesText) {
    XMLParser parser = Parse("<r>a<b/>c</r>");
    XMLNode root = parser.GetRootNode();
    XMLNode first;
    root.GetFirstChildNode(first);
    XMLNode copy = first.CloneNode(true);
    // The copy lands directly beside the text c, and the next insertion lands beside the first a.
    // Both must remain separate nodes, so the count goes from 3 to 4 and then to 5.
    ASSERT_TRUE(root.AppendChild(copy).IsNode());
    EXPECT_EQ(root.GetChildCount(), 4);
    XMLNode another = first.CloneNode(true);
    ASSERT_TRUE(root.InsertChild(another, 0).IsNode());
    EXPECT_EQ(root.GetChildCount(), 5);
    ASSERT_TRUE(Child(root, "b").RemoveThisNode(true));
    EXPECT_EQ(root.GetChildCount(), 4) << "the text on both sides of a removed element stays apart";
    EXPECT_EQ(Text(root), "aaca");
    XMLNode node;
    // After b is gone the children are a, a, c and a, so index 3 is the appended copy. Changing
    // its value alters only the last letter.
    ASSERT_TRUE(root.GetChildNodeByIdx(3, node));
    EXPECT_TRUE(node.IsSameNode(copy)) << "the inserted text node is the one handed out";
    ASSERT_TRUE(node.SetNodeValue(u"Z"));
    EXPECT_EQ(Xml(root), "<r>aacZ</r>");
}

TEST(XmlNode, InsertChildByIndex) {
    XMLParser parser = Parse("<r>t<a/><!--c--><b/></r>");
    XMLNode root = parser.GetRootNode();
    // An existing child of that name is moved. Otherwise AddNode first appends a new element, and
    // InsertChild then moves it from the end to the index.
    auto insert = [&](const char* name, int index) {
        XMLNode node = Child(root, name).IsNode() ? Child(root, name) : root.AddNode(name);
        return root.InsertChild(node, index).IsNode();
    };
    EXPECT_TRUE(insert("x", 2));
    EXPECT_EQ(Xml(root), "<r>t<a/><x/><!--c--><b/></r>") << "indexes count text and comments";
    // The index -1 puts the node at the end.
    EXPECT_TRUE(insert("y", -1));
    // The count is taken before the lambda adds z, so it is 6. By the time InsertChild runs, z
    // itself is at index 6 and stays last.
    EXPECT_TRUE(insert("z", root.GetChildCount()));
    EXPECT_TRUE(insert("b", 0)) << "a node already in the tree moves";
    EXPECT_EQ(Xml(root), "<r><b/>t<a/><x/><!--c--><y/><z/></r>");
    XMLNode a = Child(root, "a");
    EXPECT_TRUE(root.InsertChild(a, 2).IsNode()) << "inserting before itself changes nothing";
    EXPECT_EQ(Xml(root), "<r><b/>t<a/><x/><!--c--><y/><z/></r>");

    // A separate handle is passed so that the next check can show that a refused insertion leaves
    // the argument pointing at its node.
    XMLNode rootArgument = root;
    EXPECT_FALSE(a.InsertChild(rootArgument, 0).IsNode()) << "an ancestor cannot go below its descendant";
    EXPECT_TRUE(rootArgument.IsSameNode(root));
    XMLNode empty;
    EXPECT_FALSE(root.InsertChild(empty, 0).IsNode());
}

TEST(XmlNode, AppendChildMovesAndRefuses) {
    XMLParser parser = Parse("<r><a><b/></a><c/></r>");
    XMLNode root = parser.GetRootNode();
    XMLNode a = Child(root, "a");
    XMLNode b = Child(a, "b");
    EXPECT_FALSE(b.AppendChild(a).IsNode()) << "a node cannot go below itself";
    EXPECT_FALSE(a.AppendChild(a).IsNode());
    EXPECT_FALSE(a.AppendChild(XMLNode()).IsNode());
    EXPECT_FALSE(root.GetParentNode().AppendChild(Child(root, "c")).IsNode()) << "one root element";
    // The handle stays usable after this removal, and the detached element can be put under c.
    ASSERT_TRUE(b.RemoveThisNode(false));
    ASSERT_TRUE(Child(root, "c").AppendChild(b).IsNode());
    EXPECT_EQ(Xml(root), "<r><a/><c><b/></c></r>");
    EXPECT_FALSE(root.AppendChild(root.GetParentNode()).IsNode()) << "the document is no child";
    EXPECT_FALSE(root.GetParentNode().RemoveThisNode(false));

    // The root element can leave its document and a new one can take its place.
    XMLNode document = root.GetParentNode();
    ASSERT_TRUE(root.RemoveThisNode(false));
    // With no root element left, GetRootNode answers with the document node instead of an empty
    // one. Callers cannot use IsNode to detect a document without a root.
    EXPECT_EQ(Name(parser.GetRootNode()), "#document");
    // At this point b still sits under c in the detached tree. Appending it moves it out of there
    // and makes it the new root element.
    ASSERT_TRUE(document.AppendChild(b).IsNode());
    EXPECT_EQ(Xml(parser), "<b/>\n");
}

TEST(XmlNode, CloneNodeCopiesIntoTheSameDocument) {
    XMLParser parser = Parse("<r><a k='v'><b>x</b></a></r>");
    XMLNode a = Child(parser.GetRootNode(), "a");
    XMLNode deep = a.CloneNode(true);
    XMLNode shallow = a.CloneNode(false);
    EXPECT_EQ(Xml(deep), "<a k=\"v\"><b>x</b></a>");
    EXPECT_EQ(Xml(shallow), "<a k=\"v\"/>");
    EXPECT_FALSE(deep.GetParentNode().IsNode());
    // The path / leads from any node to its document, so equal pointers prove shared ownership
    // even though the clone has no parent.
    EXPECT_EQ(Child(deep, "/").GetNode(), Child(a, "/").GetNode()) << "the copy belongs to the same document";
    EXPECT_FALSE(XMLNode().CloneNode(true).IsNode());
    EXPECT_FALSE(a.GetParentNode().GetParentNode().CloneNode(true).IsNode()) << "not the document node";
}

TEST(XmlNode, ImportNodeCopiesElementsByNameAndValue) {
    XMLParser source = Parse("<s><e a='1' b='2'>lead<c>x</c>mixed<!--k--><d/></e><leaf>only text</leaf></s>");
    XMLParser target = Parse("<t/>");
    XMLNode into = target.GetRootNode();
    XMLNode e = Child(source.GetRootNode(), "e");
    // The import appends the copy below the target node and returns it. For an element with child
    // elements only those children follow, so lead, mixed and the comment are dropped, while an
    // element holding just text, like leaf, keeps it.
    XMLNode copy = into.ImportNode(e, true);
    ASSERT_TRUE(copy.IsNode());
    EXPECT_EQ(Xml(copy), "<e a=\"1\" b=\"2\"><c>x</c><d/></e>") << "text between elements and comments stay behind";
    EXPECT_EQ(Xml(into.ImportNode(Child(source.GetRootNode(), "leaf"), true)), "<leaf>only text</leaf>");
    EXPECT_EQ(Xml(into.ImportNode(e, false)), "<e a=\"1\" b=\"2\"/>");

    XMLNode text;
    e.GetFirstChildNode(text);
    // The target already holds the earlier imports, so its current state is recorded for
    // comparison instead of the original <t/>.
    const std::string before = Xml(target);
    EXPECT_FALSE(into.ImportNode(text, true).IsNode());
    EXPECT_EQ(Xml(target), before) << "importing a text node changes nothing";
    EXPECT_FALSE(XMLNode().ImportNode(e, true).IsNode());
    EXPECT_FALSE(into.ImportNode(XMLNode(), true).IsNode());

    // Into its own subtree: what was there before the import began is copied, once.
    XMLNode c = Child(source.GetRootNode(), "e/c");
    // Here c lies inside e, so the copy is added to the subtree being copied. The inner c must
    // hold just x, since following the nodes added on the way would copy the copy again.
    ASSERT_TRUE(c.ImportNode(e, true).IsNode());
    EXPECT_EQ(Xml(c), "<c>x<e a=\"1\" b=\"2\"><c>x</c><d/></e></c>");
}

} // namespace

// The index answers as FindChildElement does, also after the document was edited through any
// handle: the first match in document order, exact values, entity values, no stale element.
TEST(XmlChildIndex, AnswersAsTheWalkDoesAcrossEdits) {
    XMLParser parser = Parse("<Row><Cell ColumnId='a'>1</Cell><Other ColumnId='b'>x</Other><Cell ColumnId='b'>2</Cell>"
                             "<Cell ColumnId='a'>3</Cell><Cell>4</Cell><Cell ColumnId='&amp;'>5</Cell></Row>");
    XMLNode row = parser.GetRootNode();
    XMLChildIndex index("Cell", "ColumnId");
    // A miss becomes a marker text, so found and not found can be compared in one expression. Both
    // lambdas capture row by reference and therefore follow its reassignment after SetXml.
    auto text = [&](const char16_t* id) {
        std::u16string value;
        return index.FindText(row, id, value) ? value : u"<none>";
    };
    auto walk = [&](const char16_t* id) {
        XMLNode cell;
        std::u16string value;
        return row.FindChildElement("Cell", "ColumnId", id, cell) && cell.GetNodeText(value) ? value : u"<none>";
    };
    // Compares the index with the plain walk, including a value in other case, an empty value and
    // an absent one. It proves agreement only, so separate checks pin the actual texts.
    auto agree = [&] {
        for (const char16_t* id : {u"a", u"b", u"A", u"", u"&", u"c"})
            EXPECT_EQ(text(id), walk(id)) << std::string(id, id + std::char_traits<char16_t>::length(id));
    };
    // Querying before the first edit gives the index a chance to hold entries that the following
    // edits make out of date.
    agree();
    EXPECT_EQ(text(u"a"), u"1");
    EXPECT_EQ(text(u"&"), u"5");

    XMLNode first;
    ASSERT_TRUE(index.Find(row, u"a", first));
    first.RemoveThisNode(true);
    EXPECT_EQ(text(u"a"), u"3") << "a removed cell is not answered";
    XMLNode b;
    ASSERT_TRUE(index.Find(row, u"b", b));
    // The edit goes through the node handle and the index is not told. The second cell must stop
    // answering to b and start answering to c.
    b.SetProperty("ColumnId", u"c");
    agree();
    EXPECT_EQ(text(u"c"), u"2");
    row.AddNode(u"Cell", u"6", u"ColumnId", u"d");
    EXPECT_EQ(text(u"d"), u"6");
    // The old row handle belongs to the replaced content, so row has to be fetched again before
    // the next query.
    parser.SetXml(u"<Row><Cell ColumnId='a'>7</Cell></Row>");
    row = parser.GetRootNode();
    EXPECT_EQ(text(u"a"), u"7") << "a new document is indexed anew";
}

// A short row is searched in order, a long one through sorted hashes; either must give what the
// walk gives in every order, with repeated values and with values outside ASCII, also through
// prepared keys that remember where another row had them.
TEST(XmlChildIndex, ShortAndLongRowsAnswerAsTheWalkDoes) {
    // Declared outside the loops so that the same keys are used against all three rows. A position
    // remembered from one row is then wrong or absent in the next, and the lookup must still be
    // right.
    std::map<std::u16string, XMLChildIndex::Key> keys;
    std::string longRow = "<Row>";
    // The modulus is ten less than the number of cells, so the last ten repeat the values c0 to
    // c9. The earlier cell has to win for these, and the count puts the row above the scan limit.
    for (size_t i = 0; i < XMLChildIndex::kScanLimit + 20; ++i)
        longRow += "<Cell ColumnId='c" + std::to_string(i % (XMLChildIndex::kScanLimit + 10)) + "'>" +
                   std::to_string(i) + "</Cell>";
    longRow += "<Cell ColumnId='a'>1</Cell><Cell ColumnId='\xc3\xa9'>3</Cell><Other ColumnId='x'>x</Other></Row>";
    for (const std::string& xml :
         {std::string("<Row><Cell ColumnId='b'>2</Cell><!--k--><Cell ColumnId='c'>4</Cell>"
                      "<Cell ColumnId='a'>1</Cell><Cell ColumnId='\xc3\xa9'>3</Cell></Row>"),
          std::string("<Row><Cell ColumnId='a'>1</Cell><Cell ColumnId='b'>2</Cell><Cell ColumnId='a'>3</Cell>"
                      "<Other ColumnId='c'>x</Other><Cell ColumnId='c'>4</Cell></Row>"),
          longRow}) {
        SCOPED_TRACE(xml);
        XMLParser parser = Parse(xml.c_str());
        XMLNode row = parser.GetRootNode();
        // One index serves both query orders, so the second order meets whatever state the first
        // one left.
        XMLChildIndex index("Cell", "ColumnId");
        for (const std::vector<std::u16string>& order :
             {std::vector<std::u16string>{u"a", u"b", u"\u00e9", u"c", u"a", u"b", u"c3", u"c12", u"c3"},
              {u"c", u"b", u"a", u"a", u"x", u"b", u"\u00c3\u00a9", u"c", u"c57", u"c1", u"", u"C1"}}) {
            for (const std::u16string& id : order) {
                std::u16string indexed, walked;
                XMLNode cell;
                const bool found = index.FindText(row, id, indexed);
                EXPECT_EQ(found, row.FindChildElement("Cell", "ColumnId", id, cell)) << partfam::ToUtf8(id);
                if (found && cell.GetNodeText(walked)) {
                    EXPECT_EQ(indexed, walked) << partfam::ToUtf8(id);
                }
                std::u16string keyed;
                // The key is built from the id the first time it is seen and reused afterwards, so
                // repeated ids run through a key that has already been used.
                const XMLChildIndex::Key& key = keys.try_emplace(id, id).first->second;
                EXPECT_EQ(index.FindText(row, key, keyed), found) << partfam::ToUtf8(id);
                // Also compared after a miss: both strings are new in each round, so neither
                // lookup may leave different text behind when nothing was found.
                EXPECT_EQ(keyed, indexed) << partfam::ToUtf8(id);
            }
        }
    }
}
