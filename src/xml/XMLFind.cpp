/*
 * Walks a parent's direct children in document order and wraps the first element that fits, by
 * name alone or by name plus one attribute value. Comparison is on UTF-8 bytes, so the UTF-16
 * arguments are converted once, before the loop. On a miss the output handle keeps what it held.
 */
#include "xml/XMLFind.h"

#include <libxml/tree.h>

#include <cstring>

#include "util/Utf.h"

namespace partfam {

namespace {

const char* Chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

// The attribute's value without copying when it is one text node, as the parser leaves it.
bool AttributeEquals(const xmlNode* element, const char* attribute, const std::string& value) {
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        // An attribute bound to a namespace is passed over, even when its local name fits.
        if (a->ns || std::strcmp(Chars(a->name), attribute) != 0)
            continue;
        const xmlNode* text = a->children;
        // An attribute written as a="" may have no children; it equals only the empty string. A
        // missing attribute equals nothing.
        if (!text)
            return value.empty();
        if (!text->next && text->type == XML_TEXT_NODE)
            return std::strcmp(text->content ? Chars(text->content) : "", value.c_str()) == 0;
        // Entity references split a value into several nodes; the 1 has them substituted while
        // joining.
        xmlChar* joined = xmlNodeListGetString(a->doc, a->children, 1);
        const bool equal = std::strcmp(joined ? Chars(joined) : "", value.c_str()) == 0;
        xmlFree(joined);
        return equal;
    }
    return false;
}

bool IsElementNamed(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(Chars(node->name), name) == 0;
}

} // namespace

bool FindChildElement(const XMLNode& parent, const char* name, const char* attribute, const std::u16string& value,
                      XMLNode& found) {
    const std::string utf8 = ToUtf8(value);
    // A value with an embedded NUL can equal no attribute text.
    if (utf8.find('\0') != std::string::npos)
        return false;
    for (xmlNode* child = parent.GetChildNodes(); child; child = child->next) {
        if (IsElementNamed(child, name) && AttributeEquals(child, attribute, utf8)) {
            found = XMLNode(child);
            return true;
        }
    }
    return false;
}

bool FindChildElement(const XMLNode& parent, const std::u16string& name, XMLNode& found) {
    const std::string utf8 = ToUtf8(name);
    for (xmlNode* child = parent.GetChildNodes(); child; child = child->next) {
        if (IsElementNamed(child, utf8.c_str())) {
            found = XMLNode(child);
            return true;
        }
    }
    return false;
}

} // namespace partfam
