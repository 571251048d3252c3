// The file side of XMLParser: loading, saving (optionally indented) and temporary file names.
#include <algorithm>
#include <vector>

#include "platform/Files.h"
#include "platform/detail/Guid.h"
#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

using namespace partfam::xmlimpl;
using partfam::ToUtf16;
using partfam::ToUtf8;

namespace {

bool Load(DocHolder* holder, const std::string& path) {
    if (!holder || !holder->core)
        return false;
    if (!partfam::platform::FileExists(path))
        return false;
    // Something that cannot be read (a folder, a pipe, no permission, too large) is no document:
    // keep what we have.
    std::string bytes;
    if (!partfam::platform::ReadFile(path, bytes))
        return false;
    return ParseFileIntoHolder(holder, bytes);
}

bool Save(XMLParser& parser, std::string target, bool format) {
    DocHolder* holder = Access::Holder(parser);
    if (!holder || !holder->core)
        return false;
    if (target.empty()) {
        std::u16string generated;
        XMLParser::GenericXmlFilename(generated);
        target = ToUtf8(generated);
    }
    if (format)
        XMLParser::FormatXml(holder->core->doc, nullptr, 0);
    std::string bytes;
    if (!EncodeDocumentForFile(*holder->core, bytes))
        return false;
    // Written beside the target and renamed over it: a failed save leaves the old file.
    return partfam::platform::WriteFileAtomically(target, bytes);
}

// Links a new text node next to `node` by hand: libxml2's sibling functions would merge it into a
// neighbouring text node.
void InsertIndentation(xmlNodePtr node, const xmlChar* text, bool after) {
    xmlNodePtr indent = xmlNewDocText(node->doc, text);
    if (!indent)
        return;
    xmlNodePtr parent = node->parent;
    indent->parent = parent;
    if (after) {
        indent->prev = node;
        indent->next = node->next;
        if (node->next)
            node->next->prev = indent;
        else if (parent)
            parent->last = indent;
        node->next = indent;
    } else {
        indent->next = node;
        indent->prev = node->prev;
        if (node->prev)
            node->prev->next = indent;
        else if (parent)
            parent->children = indent;
        node->prev = indent;
    }
}

} // namespace

bool XMLParser::LoadXmlDocument(const std::u16string& path) {
    return Guarded(false, [&] { return Load(m_holder, ToUtf8(path)); });
}

bool XMLParser::LoadXmlDocument(const std::string& path) {
    return Guarded(false, [&] { return Load(m_holder, path); });
}

bool XMLParser::SaveXmlDocument(const char16_t* path, bool format) {
    return Guarded(false, [&] { return Save(*this, path ? ToUtf8(path) : std::string(), format); });
}

bool XMLParser::SaveXmlDocument(const std::u16string& path, bool format) {
    return Guarded(false, [&] { return !path.empty() && Save(*this, ToUtf8(path), format); });
}

bool XMLParser::SaveXmlDocument(const std::string& path, bool format) {
    return Guarded(false, [&] { return !path.empty() && Save(*this, path, format); });
}

void XMLParser::FormatXml(_xmlDoc* document, _xmlNode* list, int level) {
    if (!list) {
        xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
        if (!root || !root->children)
            return;
        list = root->children;
    }
    Touch(list->doc);
    ForgetLayout(list->doc); // the indentation is linked in by hand, past the change marks
    // Indentation is a line feed and two spaces per level, cut from 78 spaces at most.
    static const std::string kIndent = "\n" + std::string(78, ' ');
    const auto indentation = [](int depth) {
        const long long spaces = std::clamp(2LL * depth, 0LL, 78LL);
        return kIndent.substr(0, static_cast<size_t>(spaces) + 1);
    };
    try {
        // Each list is indented on its own, so the lists can be worked off in any order; an
        // explicit stack keeps deep documents off the call stack.
        std::vector<std::pair<xmlNodePtr, int>> work{{list, level}};
        while (!work.empty()) {
            const auto [first, depth] = work.back();
            work.pop_back();
            const std::string before = indentation(depth + 1);
            const std::string closing = indentation(depth);
            for (xmlNodePtr node = first; node; node = node->next) {
                if (node->type == XML_TEXT_NODE || node->type == XML_ENTITY_REF_NODE)
                    continue; // text is never indented or wrapped
                InsertIndentation(node, BAD_CAST before.c_str(), false);
                if (!node->next)
                    InsertIndentation(node, BAD_CAST closing.c_str(), true);
                if (node->type == XML_ELEMENT_NODE && node->children)
                    work.emplace_back(node->children, depth + 1);
            }
        }
    } catch (...) {
        // Out of memory part way: the indentation made so far stays, as any engine step would.
    }
}

bool XMLParser::GenericXmlFilename(std::u16string& path) {
    try {
        const std::string name = "{" + partfam::platform::FormatGuid(partfam::platform::NewGuid()) + "}.xml";
        path = ToUtf16(partfam::platform::JoinPath(partfam::platform::TempFolder(), name));
    } catch (...) {
        path.clear();
    }
    return true;
}
