// Small helpers shared by the XML layer's tests.
#pragma once

#include <string>

#include "text/Utf.h"
#include "xml/XMLParser.h"

namespace xmltest {

inline std::string Xml(const XMLParser& parser) {
    std::string xml;
    parser.GetXml(xml);
    return xml;
}

inline std::string Xml(const XMLNode& node) {
    std::string xml;
    node.GetXml(xml);
    return xml;
}

inline std::string Name(const XMLNode& node) {
    std::string name;
    node.GetNodeName(name);
    return name;
}

inline std::string Text(const XMLNode& node) {
    std::string text;
    node.GetNodeText(text);
    return text;
}

// Only the string comes back, so a test that has to tell a missing property from an empty one must
// call GetProperty itself.
inline std::string Attr(const XMLNode& node, const char* name) {
    std::string value;
    node.GetProperty(name, value);
    return value;
}

// The node is returned by value so that calls nest: Text(Child(root, "R")) reads a child's text
// within one expectation.
inline XMLNode Child(const XMLNode& node, const char* path) {
    XMLNode found;
    node.GetChildNode(path, found);
    return found;
}

// A parser over the text, which must parse.
inline XMLParser Parse(const std::string& xml) {
    XMLParser parser;
    parser.SetXml(xml);
    return parser;
}

} // namespace xmltest
