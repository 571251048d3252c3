// XMLParser: documents, their declaration, text in and out, and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "platform/Files.h"

using namespace xmltest;

namespace {

TEST(XmlDocument, NewDocumentsTakeTheirFirstElementAsRoot) {
    XMLParser parser;
    XMLNode document = parser.GetRootNode();
    EXPECT_EQ(Name(document), "#document") << "no root element yet: the document node";
    EXPECT_EQ(parser.GetNodesCount(), 0);
    // Without a name, GetNode gives the same node as GetRootNode, here still the document node.
    XMLNode node = document;
    EXPECT_TRUE(parser.GetNode(node));
    EXPECT_EQ(Name(node), "#document");
    XMLNode root = parser.AddNode(u"Family", u"text", u"a", u"1");
    ASSERT_TRUE(root.IsNode());
    // The document has a root now, so this second node goes inside Family, behind its text, and
    // not beside it.
    XMLNode child = parser.AddNode("Child", nullptr, "b", u"2");
    ASSERT_TRUE(child.IsNode());
    EXPECT_EQ(Xml(parser), "<Family a=\"1\">text<Child b=\"2\"/></Family>\n");
    // The count covers the child nodes of the root, text included: "text" and Child make 2. Family
    // itself is not counted.
    EXPECT_EQ(parser.GetNodesCount(), 2);

    EXPECT_TRUE(parser.GetNode(u"Family", node));
    EXPECT_TRUE(node.IsSameNode(root));
    EXPECT_FALSE(parser.GetNode(u"Other", node));
    EXPECT_FALSE(node.IsNode()) << "the node is emptied first";
    // A null name sets no condition, so the root is returned. The cast picks the wide overload.
    EXPECT_TRUE(parser.GetNode(static_cast<const char16_t*>(nullptr), node));
    EXPECT_TRUE(node.IsSameNode(root));
}

TEST(XmlDocument, TheDeclarationIsAPropertyOfTheDocument) {
    XMLParser parser = Parse("<Family><Table/></Family>");
    // The declaration is added to a document that already has content, and the content stays.
    ASSERT_TRUE(parser.CreateXmlDocument(u"UTF-16"));
    EXPECT_EQ(Xml(parser), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Family><Table/></Family>\n");
    EXPECT_EQ(parser.GetNodesCount(), 1);
    EXPECT_TRUE(parser.CreateXmlDocument(u"UTF-16")) << "a second call does not add a second declaration";
    // The search starts at 1 to skip the declaration at position 0; a hit would be a second one.
    EXPECT_EQ(Xml(parser).find("<?xml", 1), std::string::npos);
    // The quote in this name would end the encoding value early and turn the rest into a further
    // attribute, so the name is refused and not written out.
    EXPECT_FALSE(parser.CreateXmlDocument(u"UTF-16' standalone='yes")) << "no encoding name";

    // A later SetXml replaces it with whatever the text has.
    ASSERT_TRUE(parser.SetXml(std::string("<Other/>")));
    EXPECT_EQ(Xml(parser), "<Other/>\n");
    // The quotes of the source are not kept by a plain GetXml: the declaration comes out with
    // double quotes. No encoding was given, so none is added.
    ASSERT_TRUE(parser.SetXml(std::string("<?xml version='1.0' standalone='yes'?><Other/>")));
    EXPECT_EQ(Xml(parser), "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Other/>\n");

    XMLParser empty;
    ASSERT_TRUE(empty.CreateXmlDocument(u"UTF-16"));
    ASSERT_TRUE(empty.SetXml(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Family/>"))
        << "the text is decoded already: a UTF-16 declaration must not decode it again";
    EXPECT_EQ(Xml(empty), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Family/>\n");
}

TEST(XmlDocument, TextRoundTripsEveryCharacter) {
    const std::u16string text = u"<r a=\"\U0001F529 \u00e4\u20ac\">\U0001D11E caf\u00e9 &amp; &lt;</r>";
    // The byte order mark in front is accepted and is not part of the document, as the comparison
    // below without it shows.
    XMLParser parser(u"\uFEFF" + text);
    std::u16string xml;
    ASSERT_TRUE(parser.GetXml(xml));
    // The whole document ends with a line break that the source did not have, whereas the markup
    // of a single node, checked further down, gets none.
    EXPECT_EQ(xml, text + u"\n") << "characters outside the BMP stay characters, no references";
    std::u16string attribute;
    parser.GetRootNode().GetProperty(u"a", attribute);
    EXPECT_EQ(attribute, u"\U0001F529 \u00e4\u20ac");
    std::u16string element;
    ASSERT_TRUE(parser.GetRootNode().GetXml(element));
    EXPECT_EQ(element, text) << "a node's markup keeps every character too";

    // This overload frees the string the pointer holds before it stores the new one, so the
    // pointer must be null or come from malloc. The content of this block does not matter.
    char16_t* buffer = static_cast<char16_t*>(std::malloc(4));
    ASSERT_TRUE(parser.GetXml(&buffer)) << "the old string is freed (a leak in the sanitizer build otherwise)";
    EXPECT_EQ(std::u16string(buffer), xml);
    ASSERT_TRUE(parser.GetXml(&buffer));
    // The second GetXml released the first string; the last one is the caller's to free.
    XMLParser::FreeXml(buffer);
    EXPECT_FALSE(parser.GetXml(static_cast<char16_t**>(nullptr)));
}

TEST(XmlDocument, LayoutTextIsNotContent) {
    XMLParser parser = Parse("<r>\n  <a>  x  </a>\n  <b>   </b>\n  <c xml:space='preserve'> <d> </d> </c>\n"
                             "  <e> <!--k-->\t<f xml:space='preserve'><g xml:space='default'> </g></f></e></r>");
    XMLNode root = parser.GetRootNode();
    // The elements a, b, c and e. The line breaks and indentation between them make no nodes.
    EXPECT_EQ(root.GetChildCount(), 4);
    EXPECT_EQ(Text(Child(root, "a")), "  x  ") << "text with content keeps its blanks";
    EXPECT_EQ(Child(root, "b").GetChildCount(), 0);
    // A blank, the element d and another blank. The setting is inherited, so the blank inside d
    // stays as well.
    EXPECT_EQ(Child(root, "c").GetChildCount(), 3) << "xml:space='preserve' keeps blanks";
    EXPECT_EQ(Child(root, "c/d").GetChildCount(), 1);
    EXPECT_EQ(Child(root, "e").GetChildCount(), 2) << "blanks around a comment go too";
    EXPECT_EQ(Child(root, "e/f/g").GetChildCount(), 0) << "xml:space='default' ends the preserving";
}

// Layout text made by character references, beside and inside entity references (whose text the
// parser reads apart from the document), and in elements deeper than entities reach.
TEST(XmlDocument, LayoutTextAroundReferences) {
    // Entity e brings blanks of its own inside an element and ends in text; entity s is nothing
    // but a blank. Around the references stand further blanks, some before and some after
    // elements. In b the blanks are written as character references, and in c as CDATA.
    XMLParser parser = Parse("<!DOCTYPE r [<!ENTITY e '<i> <k> </k> </i>text'><!ENTITY s ' '>]>\n"
                             "<r><a>t<x/> &e; <y/>\n </a><b>&#32;&#x9;</b><c><![CDATA[ ]]></c>"
                             "<d> <p><q><u/> </q> &e; </p> &s; <v/> </d></r>");
    XMLNode root = parser.GetRootNode();
    // Blanks go whether typed, written as character references or brought in by e, so b ends up
    // empty. The CDATA section keeps its blank. The blank before v in d comes from s; those typed
    // around the reference are gone.
    EXPECT_EQ(Xml(root), "<r><a>t<x/><i><k/></i>text<y/></a><b/><c><![CDATA[ ]]></c>"
                         "<d><p><q><u/></q><i><k/></i>text</p> <v/></d></r>")
        << "only the blank the entity s stands for, expanded after the parse, stays";
}

TEST(XmlDocument, FailedParsesEmptyTheDocumentAndSayWhy) {
    XMLParser parser = Parse("<Family/>");
    XMLNode old = parser.GetRootNode();
    // The closing tag does not match the open element, which makes the text malformed. The Family
    // document parsed before must not survive this failure.
    EXPECT_FALSE(parser.SetXml(std::string("<Family><Unclosed></Family>")));
    EXPECT_EQ(Name(parser.GetRootNode()), "#document");
    EXPECT_EQ(Xml(parser), "");
    std::u16string message;
    ASSERT_TRUE(parser.GetParseError(message));
    EXPECT_NE(message.find(u"line 1"), std::u16string::npos) << partfam::ToUtf8(message);
    EXPECT_EQ(Name(old), "Family") << "nodes of the replaced document stay valid";
    EXPECT_TRUE(parser.SetXml(u"<Family/>"));
    // The successful parse in between has cleared the error, so there is no message to fetch.
    EXPECT_FALSE(parser.GetParseError(message));

    XMLParser fromText(u"not xml");
    EXPECT_EQ(Name(fromText.GetRootNode()), "#document");
    EXPECT_TRUE(fromText.AddNode(u"Usable").IsNode()) << "a failed parse leaves an empty, usable document";
    // Empty text has no root element and counts as a failed parse, not as an empty document.
    EXPECT_FALSE(XMLParser().SetXml(std::string()));
}

// The engine's allocations, numbered while armed; the one numbered failAt fails.
struct EngineAllocations {
    long count = 0;
    long failAt = 0;
    // The count goes up before the comparison, so allocations are numbered from 1 and a failAt of
    // 0 fails none. As the count moves on, exactly one call fails and later ones succeed again.
    bool Fails() { return ++count == failAt; }
};
// Global because the engine's memory hooks are plain function pointers that get no context
// argument.
EngineAllocations g_engine;

void* FailingMalloc(size_t size) {
    return g_engine.Fails() ? nullptr : std::malloc(size);
}
// On a simulated failure the old block stays valid and still belongs to the caller, as with the
// real realloc.
void* FailingRealloc(void* block, size_t size) {
    return g_engine.Fails() ? nullptr : std::realloc(block, size);
}
char* FailingStrdup(const char* text) {
    return g_engine.Fails() ? nullptr : strdup(text);
}

TEST(XmlDocument, MemoryThatRunsOutIsReportedAsSuch) {
    // Each of the engine's allocations while a document is parsed fails once in turn: the parse
    // either succeeds or says that memory ran out, never that the document is not one.
    const std::string text = "<?xml version='1.0'?><Family a='1'><FamilyTable><Columns>"
                             "<Column ColumnId='d' ValueType='double'>t&amp;</Column></Columns></FamilyTable>"
                             "<!-- note --><Strings xml:lang='en-US'>\xc3\xa4</Strings></Family>";
    XMLParser warmUp;
    ASSERT_TRUE(warmUp.SetXml(text)); // the engine's one-time set-up is not swept
    xmlFreeFunc oldFree;
    xmlMallocFunc oldMalloc;
    xmlReallocFunc oldRealloc;
    xmlStrdupFunc oldStrdup;
    // The current functions are saved first, since each round must put them back. Without them the
    // rest of the program would keep allocating through the failing set.
    ASSERT_EQ(xmlMemGet(&oldFree, &oldMalloc, &oldRealloc, &oldStrdup), 0);
    std::vector<std::string> wrong;
    bool parsed = false;
    // The failing number moves up by one each round until a parse succeeds, at the latest when the
    // number lies beyond the last allocation a parse makes. The bound ends the loop if that does
    // not happen.
    for (long failAt = 1; !parsed && failAt < 10000; ++failAt) {
        // Built before the hooks are swapped, so that the numbering starts with the parse and not
        // with the constructor.
        XMLParser parser;
        g_engine = EngineAllocations{0, failAt};
        // The hooks are in place for the one SetXml call. Blocks handed out meanwhile are freed
        // later through the old functions, when the parser goes out of scope, so the failing set
        // must return ordinary malloc blocks.
        xmlMemSetup(std::free, FailingMalloc, FailingRealloc, FailingStrdup);
        parsed = parser.SetXml(text);
        xmlMemSetup(oldFree, oldMalloc, oldRealloc, oldStrdup);
        std::u16string message;
        parser.GetParseError(message);
        // Wrong messages are collected with their allocation number and compared once at the end,
        // so a single run shows all the places that misreport.
        if (!parsed && message != u"out of memory")
            wrong.push_back(std::to_string(failAt) + ": " + partfam::ToUtf8(message));
    }
    EXPECT_TRUE(parsed) << "some allocation always failed";
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(XmlDocument, NodesByTagInDocumentOrder) {
    XMLParser parser = Parse("<r><a i='1'><a i='2'/></a><b><a i='3'/></b></r>");
    XMLNodeArray list;
    ASSERT_TRUE(parser.GetNodesByTag(u"a", list));
    ASSERT_EQ(list.GetSize(), 3);
    // Nested matches count too: node 2 lies inside node 1 and follows it, as its start tag comes
    // later in the text.
    EXPECT_EQ(Attr(list[0], "i") + Attr(list[1], "i") + Attr(list[2], "i"), "123");
    ASSERT_TRUE(parser.GetNodesByTag(u"*", list));
    // The star matches every element, the root included: r, three times a, and b.
    EXPECT_EQ(list.GetSize(), 5);
    // Finding nothing is still a success and empties the list from the call before; an empty tag
    // name is an error.
    ASSERT_TRUE(parser.GetNodesByTag(u"none", list));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(parser.GetNodesByTag(u"", list));

    // The second a lies inside the first, so removing the outer one takes along a node that is
    // itself a match. The call has to cope with that.
    parser.RemoveNodesByTag(u"a");
    EXPECT_EQ(Xml(parser), "<r><b/></r>\n");
    // The root may be removed as well. The document is then empty, and the document node takes its
    // place.
    parser.RemoveNodesByTag(u"r");
    EXPECT_EQ(Name(parser.GetRootNode()), "#document");
}

// Each level refers ten times to the one below, so lol10 stands for ten to the power of ten copies
// of "lol", 30,000,000,000 characters, from a document of less than a kilobyte.
std::string BillionLaughs(bool inAttribute) {
    std::string xml = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol0 'lol'>";
    for (int level = 1; level <= 10; ++level) {
        xml += "<!ENTITY lol" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i)
            xml += "&lol" + std::to_string(level - 1) + ";";
        xml += "'>";
    }
    xml += inAttribute ? "]><lolz a='&lol10;'/>" : "]><lolz>&lol10;</lolz>";
    return xml;
}

TEST(XmlDocument, HostileInputIsRefusedQuickly) {
    struct Case {
        const char* what;
        std::string xml;
    };
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    // The tags are balanced, so the depth of 100,000 is the one thing left to refuse.
    for (int i = 0; i < 100000; ++i)
        nested += "</a>";
    const Case cases[] = {{"entity bomb in text", BillionLaughs(false)},
                          {"entity bomb in an attribute", BillionLaughs(true)},
                          {"deep nesting", nested}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        XMLParser parser;
        EXPECT_FALSE(parser.SetXml(c.xml));
        std::u16string message;
        EXPECT_TRUE(parser.GetParseError(message));
        // Refusing is not enough: a parser that first expanded the entities and then gave up would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(XmlDocument, InternalEntitiesExpandOnceIntoPlainNodes) {
    XMLParser parser = Parse("<!DOCTYPE r [<!ENTITY name 'M&#228;nner'><!ENTITY both '&name; &amp; <b>&name;</b>'>]>"
                             "<r a='&name;-&name;'>x&both;y</r>");
    XMLNode root = parser.GetRootNode();
    std::string value;
    // The attribute takes the entity twice, with the hyphen between; the reference &#228; inside
    // it has become one character, two bytes in UTF-8.
    ASSERT_TRUE(root.GetProperty("a", value));
    EXPECT_EQ(value, "M\xC3\xA4nner-M\xC3\xA4nner");
    EXPECT_EQ(Text(root), "xM\xC3\xA4nner & M\xC3\xA4nnery");
    // "x", the entity's two texts and element, "y": no reference is left for a read to expand again.
    EXPECT_EQ(root.GetChildCount(), 5);
    XMLNode b;
    ASSERT_TRUE(root.GetChildNode(u"b", b));
    EXPECT_EQ(Text(b), "M\xC3\xA4nner");
}

// Builds a document that refers to the entity e the given number of times, in an attribute or in
// text. With nested set, the references go to a second entity n, which holds ten blanks and 50
// references to e, so each of them yields 50 copies.
std::string Amplified(const std::string& entity, int references, bool inAttribute, bool nested = false) {
    std::string xml = "<!DOCTYPE Family [<!ENTITY e '" + entity + "'>";
    if (nested)
        xml += "<!ENTITY n '" + std::string(10, ' ') + [] {
            std::string refs;
            for (int i = 0; i < 50; ++i)
                refs += "&e;";
            return refs;
        }() + "'>";
    std::string refs;
    for (int i = 0; i < references; ++i)
        refs += nested ? "&n;" : "&e;";
    xml += "]>";
    return xml + (inAttribute ? "<Family a='" + refs + "'/>" : "<Family>" + refs + "</Family>");
}

TEST(XmlDocument, EntitiesThatExpandBeyondTheBudgetAreRefused) {
    // The expanded sizes are 100,000 x 1,000 = 100 million characters, 200 million, 100 x 20,000 =
    // 2 million from about 60,000 characters of source, and for the nested case 10,000 x 50 x 200
    // = 100 million.
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"a large entity, often in an attribute", Amplified(std::string(100000, 'x'), 1000, true)},
        {"a large entity, often in text", Amplified(std::string(100000, 'x'), 2000, false)},
        {"ten times the document, in small steps", Amplified(std::string(100, 'x'), 20000, false)},
        {"nested", Amplified(std::string(10000, 'x'), 200, false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        EXPECT_FALSE(parser.SetXml(c.xml));
        std::u16string message;
        EXPECT_TRUE(parser.GetParseError(message));
        // The message must name the entities, which tells this refusal from a parse that failed
        // for another reason.
        EXPECT_NE(partfam::ToUtf8(message).find("entities"), std::string::npos) << partfam::ToUtf8(message);
    }
    // Within the budget a document keeps its entities.
    EXPECT_TRUE(XMLParser().SetXml(Amplified(std::string(100, 'x'), 500, false)));
}

TEST(XmlDocument, ExternalEntitiesAreNeverRead) {
    // The process id keeps test runs that go on at the same time from sharing the file.
    const std::string secret = ::testing::TempDir() + "xml_secret_" + std::to_string(::getpid()) + ".txt";
    // The file must exist and be readable, or the searches below would find nothing even if the
    // parser did follow the references.
    ASSERT_TRUE(partfam::platform::WriteFileAtomically(secret, std::string("TOPSECRET")));
    // Four ways to name a file from within a document: a general entity, a parameter entity, an
    // external DTD and an XInclude element.
    const std::string texts[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + secret + "'>]><r a='x'>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + secret + "'> %p;]><r/>",
        "<!DOCTYPE r SYSTEM 'file://" + secret + "'><r/>",
        "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='file://" + secret + "' parse='text'/></r>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        XMLParser parser;
        // The result is not checked on purpose: refusing the document and parsing it without the
        // file's content are both acceptable.
        parser.SetXml(text);
        const std::string xml = Xml(parser);
        EXPECT_EQ(xml.find("TOPSECRET"), std::string::npos);
        EXPECT_EQ(Text(parser.GetRootNode()).find("TOPSECRET"), std::string::npos);
        XMLNodeArray list;
        // Text nodes are also looked at one by one, beside the markup and the joined text of the
        // root.
        parser.GetRootNode().SelectChildNodes("//text()", list);
        for (int i = 0; i < list.GetSize(); ++i)
            EXPECT_EQ(Text(list[i]).find("TOPSECRET"), std::string::npos);
    }
    std::remove(secret.c_str());
}

TEST(XmlDocument, TheRevisionChangesWithEveryEdit) {
    XMLParser parser = Parse("<r a='1'><b>t</b></r>");
    XMLNode root = parser.GetRootNode();
    uint64_t last = parser.GetRevision();
    // Compares with the revision at the last call and then moves on to the current one, so a check
    // covers just what was done since the check before.
    const auto changed = [&]() {
        const uint64_t now = parser.GetRevision();
        const bool differs = now != last;
        last = now;
        return differs;
    };
    std::string text;
    XMLNodeArray list;
    root.GetXml(text);
    root.SelectChildNodes("//*", list);
    root.GetProperty("a", text);
    EXPECT_FALSE(changed()) << "reading is no edit";
    // The order matters: RemoveThisNode needs the c that AddNode made, SetNodeValue needs the text
    // node that SetNodeText leaves, and SetXml comes last because it replaces the whole document.
    // The functions hold references, so they see the current root.
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"AddNode", [&] { root.AddNode("c"); }},
        {"SetProperty", [&] { root.SetProperty("a", 2); }},
        {"RemoveProperty", [&] { root.RemoveProperty("a"); }},
        {"SetNodeText", [&] { Child(root, "b").SetNodeText(u"u"); }},
        {"SetNodeValue", [&] { Child(root, "b/text()").SetNodeValue(u"v"); }},
        {"RemoveThisNode", [&] { Child(root, "c").RemoveThisNode(true); }},
        {"ImportNode", [&] { root.ImportNode(Parse("<x y='1'/>").GetRootNode(), true); }},
        {"CreateXmlDocument", [&] { parser.CreateXmlDocument(u"UTF-16"); }},
        {"FormatXml", [&] { XMLParser::FormatXml(parser.GetDocument(), nullptr, 0); }},
        {"SetXml", [&] { parser.SetXml(std::string("<r/>")); }},
    };
    for (const auto& [what, edit] : edits) {
        edit();
        EXPECT_TRUE(changed()) << what;
        // Fetched anew because an edit may replace the document; the old node would still be valid
        // but belong to the former one.
        root = parser.GetRootNode();
    }
    XMLParser other = Parse("<r/>");
    EXPECT_NE(other.GetRevision(), parser.GetRevision()) << "no two documents share a revision";
}

TEST(XmlDocument, ParsersWithoutDocumentFailEverything) {
    XMLParser parser;
    // Differs from a new parser, which has an empty document and can take nodes. Here there is no
    // document, and the calls must fail without touching one.
    parser.SetDocument(nullptr);
    XMLNodeArray list;
    XMLNode node;
    std::u16string text;
    EXPECT_FALSE(parser.GetRootNode().IsNode());
    EXPECT_FALSE(parser.GetNode(node));
    EXPECT_FALSE(parser.GetNode(u"x", node));
    EXPECT_FALSE(parser.AddNode(u"x").IsNode());
    EXPECT_FALSE(parser.GetNodesByTag(u"*", list));
    EXPECT_FALSE(parser.GetXml(text));
    EXPECT_FALSE(parser.CreateXmlDocument(u"UTF-16"));
    EXPECT_FALSE(parser.SaveXmlDocument(static_cast<const char16_t*>(nullptr), false));
    EXPECT_FALSE(parser.LoadXmlDocument(std::string("/nonexistent")));
    EXPECT_EQ(parser.GetNodesCount(), 0);
    // Returns nothing to check; the point is that it comes back without a crash.
    parser.RemoveNodesByTag(u"x");
}

} // namespace
