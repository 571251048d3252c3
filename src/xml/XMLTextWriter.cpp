/*
 * Builds an XML text front to back in the UTF-8 string m_out, without creating a tree, and hands
 * it over as UTF-16 at the end. A start tag stays unclosed after StartElement so that Attribute
 * can still extend it; the first text, child element or copied node writes the pending ">". The
 * stack m_open holds the names that EndElement needs for the end tags. A failure is remembered in
 * m_failed and makes Finish return false, so callers may check once at the end.
 */
#include "xml/detail/XMLTextWriter.h"

#include <libxml/tree.h>

#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

namespace partfam {
namespace {

// The escapes of libxml2's own serialiser, so that a written text equals a saved one.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    // Going byte by byte is sound in UTF-8, because every byte of a multi-byte character is above
    // the ASCII range tested here.
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\r':
            // A parser turns a raw carriage return into a line feed, so only the character
            // reference survives reading back.
            out += "&#13;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\n':
            // Attribute values have raw line feeds and tabs normalised to spaces on parsing, hence
            // references there, while element text keeps them as they are.
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
}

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

// The encoding name is only written into the declaration; it converts nothing.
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

void XMLTextWriter::StartElement(const XMLNode& like) {
    const xmlNode* element = like.GetNode();
    if (!element || element->type != XML_ELEMENT_NODE) {
        // Nothing is written or pushed on m_open here.
        m_failed = true;
        return;
    }
    StartElement(QualifiedName(element->name, element->ns).c_str());
    // libxml2 keeps namespace declarations apart from the attributes, so they need their own loop.
    for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
        m_out += ns->prefix ? " xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : " xmlns";
        m_out += "=\"";
        AppendEscaped(m_out, ns->href ? reinterpret_cast<const char*>(ns->href) : "", true);
        m_out += '"';
    }
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        m_out += ' ';
        m_out += QualifiedName(attribute->name, attribute->ns);
        m_out += "=\"";
        xmlChar* value = xmlNodeListGetString(element->doc, attribute->children, 1);
        // An attribute without content can yield null, which is written as an empty value.
        if (value)
            AppendEscaped(m_out, reinterpret_cast<const char*>(value), true);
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
    AppendEscaped(m_out, ToUtf8(value), true);
    m_out += '"';
}

void XMLTextWriter::Text(const std::u16string& text) {
    if (text.empty())
        return;
    CloseStartTag();
    AppendEscaped(m_out, ToUtf8(text), false);
}

bool XMLTextWriter::Copy(const XMLNode& node) {
    if (!node.GetNode())
        return false;
    CloseStartTag();
    if (!xmlimpl::SerializeNode(node.GetNode(), m_out))
        m_failed = true;
    return !m_failed;
}

void XMLTextWriter::EndElement() {
    if (m_open.empty())
        return;
    // A tag still pending means the element got no content: "<a" becomes "<a/>", otherwise "</a>"
    // is added.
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
    if (m_failed)
        return false;
    m_out += '\n';
    // Reached only on success, so a failed run leaves the caller's string unchanged.
    xml.clear();
    AppendUtf16(xml, m_out);
    return true;
}

} // namespace partfam
