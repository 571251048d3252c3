// Fuzzes the XML layer: parsing as UTF-8 and as UTF-16 text, serialising, queries with the input's
// first line as path and as variable value, and edits that move, clone, import, detach and release
// nodes across two documents in an order the input decides.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/Utf.h"
#include "xml/XMLParser.h"

namespace {

// Hostile paths can cost exponential time on any XPath engine; a short path still reaches every
// part of the query code.
constexpr size_t kMaxPath = 48;
constexpr size_t kMaxInput = 16 * 1024;

void Edit(XMLNode node, XMLParser& home, XMLParser& other, const std::u16string& value, unsigned op) {
    XMLNode root = home.GetRootNode();
    XMLNode otherRoot = other.GetRootNode();
    switch (op % 12) {
    case 0:
        node.AddNode("Added", value.c_str(), "v", value.c_str());
        break;
    case 1:
        root.AppendChild(node.CloneNode(op & 16));
        break;
    case 2:
        otherRoot.ImportNode(node, op & 16);
        break;
    case 3:
        node.RemoveThisNode(op & 16);
        break;
    case 4:
        otherRoot.AppendChild(node); // moves between documents
        break;
    case 5: {
        XMLNode copy = node;
        if (node.RemoveThisNode(false))
            root.InsertChild(copy, static_cast<int>(op >> 5) % 4 - 1);
        break;
    }
    case 6:
        node.SetNodeText(value);
        break;
    case 7:
        node.SetProperty(u"p", 1.5);
        node.RemoveProperty("p");
        node.SetNodeValue(value);
        break;
    case 8:
        node.AddNodeBefore(u"Before", nullptr, u"a", value.c_str());
        break;
    case 9:
        node.ImportNode(node.GetParentNode(), true);
        break;
    case 10:
        XMLParser::FormatXml(home.GetDocument(), node.GetChildNodes(), static_cast<int>(op >> 4) % 50);
        break;
    default:
        home.RemoveNodesByTag(u"Added");
        break;
    }
    std::u16string text;
    node.GetXml(text);
    node.GetNodeText(text);
    bool flag = false;
    int number = 0;
    node.GetProperty("v", flag);
    node.GetProperty("v", number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string path = input.substr(0, input.find('\n'));
    if (path.size() > kMaxPath)
        path.resize(kMaxPath);
    const std::u16string value = partfam::ToUtf16(path);

    XMLParser utf8;
    utf8.SetXml(input);
    XMLParser utf16(partfam::ToUtf16(input));
    std::u16string xml;
    utf8.GetXml(xml);
    XMLParser reparsed(xml);

    XMLNode root = utf8.GetRootNode();
    XMLNodeArray found;
    root.SelectChildNodes(path.c_str(), found);
    XMLNode first;
    root.GetChildNode(path.c_str(), first);
    XMLNodeArray byValue;
    root.SelectChildNodes("//*[@v=$v or .=$v]|//@*[.=$v]", byValue, {{"v", value}});
    root.SelectChildNodes(u"//*[ms:string-compare(name(), " + partfam::XPathLiteral(value) + u", '', 'i') = 0]",
                          byValue);
    root.RemoveChildNode(u"*[@v=$v]", {{"v", value}});

    XMLNodeArray all;
    utf8.GetNodesByTag(u"*", all);
    all.Append(found);
    all.Append(byValue);
    unsigned op = size > 0 ? data[size - 1] : 0;
    for (int i = 0; i < all.GetSize() && i < 24; ++i) {
        op = op * 31 + static_cast<unsigned>(i) + (size > static_cast<size_t>(i) ? data[i] : 0);
        Edit(all[i], (op & 1) ? utf8 : utf16, (op & 1) ? utf16 : utf8, value, op >> 1);
        if (op & 64)
            all.RemoveAt(i); // drop a handle early: frees what nothing else refers to
    }
    if (!(op & 2))
        utf8 = XMLParser(); // parsers go before their nodes
    XMLParser::FormatXml(utf16.GetDocument(), nullptr, 0);
    utf16.GetXml(xml);
    utf8.GetXml(xml);
    reparsed.SetDocument(utf16.GetDocument());
    reparsed.GetXml(xml);
    return 0;
}
