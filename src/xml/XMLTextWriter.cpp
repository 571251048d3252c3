/*
 * Builds an XML document as text in one growing buffer and hands it over as UTF-16 at the end. A
 * start tag stays unclosed after StartElement so that Attribute can still add to it; text, a
 * copied node or a child element closes it first. A stack of open names supplies the end tags. A
 * recorded failure makes Finish refuse the document.
 */
#include "xml/detail/XMLTextWriter.h"

#include <libxml/tree.h>

#include "text/Utf.h"
#include "xml/detail/XMLEscape.h"
#include "xml/detail/XMLInternal.h"

namespace partfam {
namespace {

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
    std::string text;
    if (ns && ns->prefix) {
        text += reinterpret_cast<const char*>(ns->prefix);
        text += ':';
    }
    text += reinterpret_cast<const char*>(name);
    return text;
}

} // namespace

XMLTextWriter::XMLTextWriter(const char* encoding) {
    m_out = "<?xml version=\"1.0\" encoding=\"";
    m_out += encoding;
    m_out += "\"?>\n";
}

void XMLTextWriter::CloseStartTag() {
    if (m_startTagOpen)
        m_out += '>';
    m_startTagOpen = false;
}

void XMLTextWriter::StartElement(const char* name) {
    CloseStartTag();
    m_out += '<';
    m_out += name;
    m_open.emplace_back(name);
    m_startTagOpen = true;
}

// Repeats the element's name, namespace declarations and attributes but not its children; the tag
// stays open for further attributes.
void XMLTextWriter::StartElement(const XMLNode& like) {
    const xmlNode* element = like.GetNode();
    if (!element || element->type != XML_ELEMENT_NODE) {
        m_failed = true;
        return;
    }
    StartElement(QualifiedName(element->name, element->ns).c_str());
    for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
        m_out += ns->prefix ? " xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : " xmlns";
        m_out += "=\"";
        xmlimpl::AppendEscapedValue(ns->href ? reinterpret_cast<const char*>(ns->href) : "", '"', m_out);
        m_out += '"';
    }
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        m_out += ' ';
        m_out += QualifiedName(attribute->name, attribute->ns);
        m_out += "=\"";
        // The 1 has entity references replaced by their text, so the value is escaped afresh; a
        // null result gives an empty attribute.
        xmlChar* value = xmlNodeListGetString(element->doc, attribute->children, 1);
        if (value)
            xmlimpl::AppendEscapedValue(reinterpret_cast<const char*>(value), '"', m_out);
        xmlFree(value);
        m_out += '"';
    }
}

void XMLTextWriter::Attribute(const char* name, const std::u16string& value) {
    if (!m_startTagOpen)
        return;
    m_out += ' ';
    m_out += name;
    m_out += "=\"";
    xmlimpl::AppendEscapedValue(ToUtf8(value), '"', m_out);
    m_out += '"';
}

void XMLTextWriter::Text(const std::u16string& text) {
    // Keeps the start tag open, so an element given only empty text still ends in the short form.
    if (text.empty())
        return;
    CloseStartTag();
    xmlimpl::AppendEscapedText(ToUtf8(text), m_out);
}

bool XMLTextWriter::Copy(const XMLNode& node) {
    if (!node.GetNode())
        return false;
    CloseStartTag();
    if (!xmlimpl::SerializeNode(node.GetNode(), m_out))
        m_failed = true;
    // Also false after an earlier failure, even if this node was written.
    return !m_failed;
}

void XMLTextWriter::EndElement() {
    if (m_open.empty())
        return;
    if (m_startTagOpen) {
        m_out += "/>";
        m_startTagOpen = false;
    } else {
        m_out += "</" + m_open.back() + '>';
    }
    m_open.pop_back();
}

bool XMLTextWriter::Finish(std::u16string& xml) {
    while (!m_open.empty())
        EndElement();
    // On failure the caller's string keeps its old content.
    if (m_failed)
        return false;
    m_out += '\n';
    xml.clear();
    AppendUtf16(xml, m_out);
    return true;
}

} // namespace partfam
