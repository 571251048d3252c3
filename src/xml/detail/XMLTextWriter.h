// XMLTextWriter: the text of a document written piece by piece, as XMLParser::GetXml would write
// a document built of those pieces, without building it. For exports that copy most of another
// document and change a little: the copied parts are read where they are, and nothing is
// allocated per node.
#pragma once

#include <string>
#include <vector>

#include "xml/XMLParser.h"

namespace partfam {

class XMLTextWriter {
public:
    // Begins with the declaration of a document that names this encoding.
    explicit XMLTextWriter(const char* encoding);

    // Opens an element with the name, namespace declarations and attributes of that element
    // (of any document), or with a plain name. Attribute adds to the element just opened.
    void StartElement(const XMLNode& like);
    void StartElement(const char* name);
    void Attribute(const char* name, const std::u16string& value);
    void Text(const std::u16string& text);
    // The node and its subtree, as they stand.
    bool Copy(const XMLNode& node);
    void EndElement();

    // Closes what is open; the whole text. False when a copy failed.
    bool Finish(std::u16string& xml);

private:
    void CloseStartTag();

    std::string m_out;
    std::vector<std::string> m_open; // names of the open elements
    bool m_startTagOpen = false;
    bool m_failed = false;
};

} // namespace partfam
