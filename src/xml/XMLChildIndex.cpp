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
    m_last = nullptr;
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
    m_unique = true;
    for (size_t i = 1; i < m_entries.size() && m_unique; ++i)
        m_unique = !(m_entries[i].hash == m_entries[i - 1].hash &&
                     KeyOf(m_entries[i].element, m_attribute) == KeyOf(m_entries[i - 1].element, m_attribute));
    return true;
}

// The element after the one found last, when it is the one wanted: readers go through a row's
// cells in the order they were written. Only when every value is unique, so that the element is
// also the first of its value.
xmlNodePtr XMLChildIndex::NextInOrder(const std::u16string& value) const {
    if (!m_unique || !m_last)
        return nullptr;
    xmlNodePtr next = m_last->next;
    while (next && next->type != XML_ELEMENT_NODE)
        next = next->next;
    if (!next || !NameEquals(next, m_name))
        return nullptr;
    const std::string_view key = KeyOf(next, m_attribute);
    // Compared as ASCII; a value outside ASCII takes the hash path.
    if (key.size() != value.size())
        return nullptr;
    for (size_t i = 0; i < key.size(); ++i)
        if (value[i] >= 0x80 || static_cast<unsigned char>(key[i]) != value[i])
            return nullptr;
    return FindAttribute(next, m_attribute) ? next : nullptr;
}

xmlNodePtr XMLChildIndex::Lookup(const XMLNode& parent, const std::u16string& value) {
    xmlNodePtr node = parent.GetNode();
    if (!Refresh(node)) {
        // The walk FindChildElement makes.
        XMLNode found;
        return parent.FindChildElement(m_name, m_attribute, value, found) ? found.GetNode() : nullptr;
    }
    if (xmlNodePtr next = NextInOrder(value))
        return m_last = next;
    const std::string wanted = partfam::ToUtf8(value);
    const size_t hash = std::hash<std::string_view>()(wanted);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                               [](const Entry& entry, size_t key) { return entry.hash < key; });
    for (; it != m_entries.end() && it->hash == hash; ++it)
        if (KeyOf(it->element, m_attribute) == wanted)
            return m_last = it->element;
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
