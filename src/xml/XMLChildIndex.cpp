#include "xml/XMLChildIndex.h"

#include <algorithm>
#include <functional>

#include "xml/detail/XMLInternal.h"

using namespace partfam::xmlimpl;

namespace {

// The attribute's value as stored, when it is one text node; false for an absent attribute or
// one whose value is made of several nodes (entity references), which the index does not order.
bool SimpleValue(const xmlNode* element, const char* attribute, std::string_view& value, bool& present) {
    const xmlAttr* attr = FindAttribute(element, attribute);
    present = attr != nullptr;
    if (!attr)
        return true;
    const xmlNode* child = attr->children;
    if (!child) {
        value = {};
        return true;
    }
    if (child->type != XML_TEXT_NODE || child->next)
        return false;
    value = child->content ? std::string_view(reinterpret_cast<const char*>(child->content)) : std::string_view();
    return true;
}

std::string_view KeyOf(const xmlNode* element, const char* attribute) {
    std::string_view value;
    bool present = false;
    SimpleValue(element, attribute, value, present);
    return value;
}

} // namespace

bool XMLChildIndex::Refresh(xmlNodePtr parent) {
    const DocCore* core = parent && parent->doc ? ExistingCore(parent->doc) : nullptr;
    if (!core)
        return false;
    if (parent == m_parent && core->revision == m_revision)
        return m_usable;
    m_parent = parent;
    m_revision = core->revision;
    m_entries.clear();
    m_usable = true;
    if (!ShowsChildren(parent))
        return true;
    size_t children = 0;
    for (xmlNodePtr child = parent->children; child; child = child->next)
        ++children;
    m_entries.reserve(children); // one block per index, not a doubling series
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !NameEquals(child, m_name))
            continue;
        std::string_view value;
        bool present = false;
        if (!SimpleValue(child, m_attribute, value, present)) {
            m_usable = false;
            m_entries.clear();
            return false;
        }
        if (present)
            m_entries.push_back({std::hash<std::string_view>()(value), child});
    }
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
    return true;
}

xmlNodePtr XMLChildIndex::Lookup(const XMLNode& parent, const std::u16string& value) {
    xmlNodePtr node = parent.GetNode();
    const std::string wanted = partfam::ToUtf8(value);
    if (!Refresh(node)) {
        // The walk FindChildElement makes.
        XMLNode found;
        return parent.FindChildElement(m_name, m_attribute, value, found) ? found.GetNode() : nullptr;
    }
    const size_t hash = std::hash<std::string_view>()(wanted);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                               [](const Entry& entry, size_t key) { return entry.hash < key; });
    for (; it != m_entries.end() && it->hash == hash; ++it)
        if (KeyOf(it->element, m_attribute) == wanted)
            return it->element;
    return nullptr;
}

bool XMLChildIndex::Find(const XMLNode& parent, const std::u16string& value, XMLNode& element) {
    return Guarded(false, [&] {
        xmlNodePtr found = Lookup(parent, value);
        if (!found)
            return false;
        element.SetNode(found);
        return element.IsNode();
    });
}

bool XMLChildIndex::FindText(const XMLNode& parent, const std::u16string& value, std::u16string& text) {
    return Guarded(false, [&] {
        text.clear();
        xmlNodePtr found = Lookup(parent, value);
        if (!found)
            return false;
        // One text child, the usual cell, is read in place; anything else as GetNodeText reads it.
        const xmlNode* child = found->children;
        if (!child)
            return true;
        if (child->type == XML_TEXT_NODE && !child->next) {
            if (child->content)
                partfam::AppendUtf16(text, reinterpret_cast<const char*>(child->content));
            return true;
        }
        return XMLNode(found).GetNodeText(text);
    });
}
