/*
 * Answers lookups of a child element by attribute value from a cached array of the children's
 * values. Each lookup first has Refresh compare the parent and the document's revision with those
 * of the cache and rebuild it when either differs. Lookup then scans a short array, filtered by
 * tags, or searches sorted hashes in a long one; when the index cannot be used it falls back to
 * the ordinary child walk. Wanted and Prepared give Lookup the same probe interface, for a
 * one-time value and for a reusable Key.
 */
#include "xml/XMLChildIndex.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "xml/detail/XMLInternal.h"

using namespace partfam::xmlimpl;

namespace {

// The attribute's value as stored, when it is one text node; false for an absent attribute or
// one whose value is made of several nodes (entity references), which the index does not order.
// The attribute is found as FindAttribute finds it, its name told through the memo.
bool SimpleValue(const xmlNode* element, std::string_view attribute, NameMemo& names, std::string_view& value,
                 bool& present) {
    const xmlAttr* attr = element->properties;
    while (attr && !names.Matches(attr, [&](const xmlAttr* a) { return AttributeNameEquals(a, attribute); }))
        attr = attr->next;
    present = attr != nullptr;
    // An absent attribute answers true with present false: Refresh then passes over this child. A
    // false answer, in contrast, makes the whole index unusable.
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

// A word a lookup compares before the text: the length and three of the bytes of a value, the
// unit at position i given by byte(i) (ASCII texts are their own UTF-8 form).
template <class Byte> uint32_t Tag(size_t size, Byte byte) {
    if (size == 0)
        return 0;
    const auto at = [&](size_t i) { return static_cast<uint32_t>(byte(i)) & 0xFF; };
    // "Width" has 5 bytes and gives 'W', 'd' and 'h' at positions 0, 2 and 4, so its tag is
    // 0x68645705. The length keeps only its low 8 bits and the other bytes are not seen, so equal
    // tags still need a comparison of the texts.
    return (static_cast<uint32_t>(size) & 0xFF) | at(0) << 8 | at(size / 2) << 16 | at(size - 1) << 24;
}

uint32_t TagOfBytes(std::string_view value) {
    return Tag(value.size(), [&](size_t i) { return static_cast<unsigned char>(value[i]); });
}

// The value as the document would hold it: in UTF-8, kept only when it is not ASCII, so that the
// usual lookup compares code units directly.
class Wanted {
public:
    // m_value is a reference, so the string must outlive the probe; the lookups build the probe as
    // a temporary that lives until Lookup returns.
    explicit Wanted(const std::u16string& value) : m_value(value) {
        for (char16_t c : value)
            if (c >= 0x80) {
                m_utf8 = partfam::ToUtf8(value);
                m_ascii = false;
                break;
            }
    }
    // The Tag of the value's UTF-8 form.
    uint32_t Tag() const {
        if (!m_ascii)
            return ::Tag(m_utf8.size(), [&](size_t i) { return static_cast<unsigned char>(m_utf8[i]); });
        return ::Tag(m_value.size(), [&](size_t i) { return m_value[i]; });
    }
    bool Matches(std::string_view text) const {
        if (!m_ascii)
            return text == m_utf8;
        // For an ASCII value the UTF-8 length equals the number of UTF-16 units, so the sizes
        // compare directly. A stored byte of 0x80 or more cannot equal an ASCII unit.
        if (text.size() != m_value.size())
            return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) != m_value[i])
                return false;
        return true;
    }
    // The hash must be taken over UTF-8 bytes, as Refresh takes it over the stored values. An
    // ASCII value is converted only here, which a scanned index never needs.
    size_t Hash() const { return std::hash<std::string_view>()(m_ascii ? partfam::ToUtf8(m_value) : m_utf8); }

private:
    const std::u16string& m_value;
    std::string m_utf8;
    bool m_ascii = true;
};

// A prepared key's probe.
class Prepared {
public:
    Prepared(const std::string& utf8, uint32_t tag) : m_utf8(utf8), m_tag(tag) {}
    uint32_t Tag() const { return m_tag; }
    bool Matches(std::string_view text) const { return text == m_utf8; }
    size_t Hash() const { return std::hash<std::string_view>()(m_utf8); }

private:
    const std::string& m_utf8;
    uint32_t m_tag;
};

uint64_t TagBit(uint32_t tag) {
    // The product wraps at 32 bits and its top six bits choose one of 64 positions. Equal tags
    // share a bit, so a clear bit proves a tag absent, while a set bit proves nothing.
    return uint64_t(1) << ((tag * 0x9E3779B9u) >> 26);
}

} // namespace

// The members are initialised in the order of their declaration, so m_utf8 is ready when the tag
// is computed from it.
XMLChildIndex::Key::Key(const std::u16string& value)
    : m_value(value), m_utf8(partfam::ToUtf8(value)), m_tag(TagOfBytes(m_utf8)) {}

bool XMLChildIndex::Refresh(xmlNodePtr parent) {
    // Without a core there is no revision to tell when stored pointers go stale, so nothing is
    // cached.
    const DocCore* core = parent && parent->doc ? ExistingCore(parent->doc) : nullptr;
    if (!core)
        return false;
    // Revisions come from one counter for all documents, so a parent of another document at a
    // reused address does not match. An unusable result is remembered as well, until the revision
    // changes.
    if (parent == m_parent && core->revision == m_revision)
        return m_usable;
    m_parent = parent;
    m_revision = core->revision;
    m_entries.clear();
    m_hashed.clear();
    m_usable = true;
    m_distinct = true;
    m_tagBits = 0;
    if (!ShowsChildren(parent))
        return true;
    size_t children = 0;
    for (xmlNodePtr child = parent->children; child; child = child->next)
        ++children;
    m_entries.reserve(children); // one block per row, not a doubling series
    NameMemo elementNames, attributeNames;
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE ||
            !elementNames.Matches(child, [&](const xmlNode* n) { return NameEquals(n, m_name); }))
            continue;
        std::string_view value;
        bool present = false;
        // One unreadable value rules out the whole index: that child might be the first match, and
        // leaving it out could make a later child win.
        if (!SimpleValue(child, m_attribute, attributeNames, value, present) || value.size() > UINT32_MAX) {
            m_usable = false;
            m_entries.clear();
            return false;
        }
        // The entry points into the document's own text, which is why a changed revision must
        // discard the entries before they are read again.
        if (present)
            m_entries.push_back({value.data(), static_cast<uint32_t>(value.size()), TagOfBytes(value), child});
    }
    if (m_entries.size() <= kScanLimit) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const uint64_t bit = TagBit(m_entries[i].tag);
            // A duplicate has the same tag and hence the same bit, so earlier entries are compared
            // only when the bit is already set.
            if (m_distinct && (m_tagBits & bit))
                for (size_t j = 0; j < i; ++j)
                    if (m_entries[j].tag == m_entries[i].tag && m_entries[j].Value() == m_entries[i].Value())
                        m_distinct = false;
            m_tagBits |= bit;
        }
    } else {
        m_hashed.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_hashed.push_back({std::hash<std::string_view>()(m_entries[i].Value()), i});
        // Equal hashes are ordered by entry index, so the first match Lookup meets among them is
        // also the first in document order.
        std::sort(m_hashed.begin(), m_hashed.end(), [](const Hashed& a, const Hashed& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.entry < b.entry;
        });
    }
    return true;
}

template <class Probe>
xmlNodePtr XMLChildIndex::Lookup(const XMLNode& parent, const std::u16string& value, const Probe& probe,
                                 uint32_t* hint) {
    xmlNodePtr node = parent.GetNode();
    if (!Refresh(node)) {
        // The walk FindChildElement makes.
        XMLNode found;
        // The names came in as C strings, so data() is terminated. The returned pointer stays
        // valid after found is gone, because the node hangs below the parent that the caller
        // holds.
        return parent.FindChildElement(m_name.data(), m_attribute.data(), value, found) ? found.GetNode() : nullptr;
    }
    if (m_hashed.empty()) {
        const uint32_t tag = probe.Tag();
        if (!(m_tagBits & TagBit(tag)))
            return nullptr;
        // The hint may come from another row, so its range is checked first. It is used only when
        // the values are distinct; with duplicates it could name a later one and miss the first.
        if (hint && m_distinct && *hint < m_entries.size()) {
            const Entry& entry = m_entries[*hint];
            if (entry.tag == tag && probe.Matches(entry.Value()))
                return entry.element;
        }
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].tag == tag && probe.Matches(m_entries[i].Value())) {
                if (hint)
                    *hint = static_cast<uint32_t>(i);
                return m_entries[i].element;
            }
        return nullptr;
    }
    const size_t hash = probe.Hash();
    auto it = std::lower_bound(m_hashed.begin(), m_hashed.end(), hash,
                               [](const Hashed& hashed, size_t key) { return hashed.hash < key; });
    // Different values can share a hash, so each candidate's text is compared until the hash
    // changes.
    for (; it != m_hashed.end() && it->hash == hash; ++it)
        if (probe.Matches(m_entries[it->entry].Value()))
            return m_entries[it->entry].element;
    return nullptr;
}

bool XMLChildIndex::Find(const XMLNode& parent, const std::u16string& value, XMLNode& element) {
    return Guarded(false, [&] {
        xmlNodePtr found = Lookup(parent, value, Wanted(value), nullptr);
        if (!found)
            return false;
        element.SetNode(found);
        return element.IsNode();
    });
}

bool XMLChildIndex::ReadText(xmlNodePtr found, std::u16string& text) {
    // One text child, the usual cell, is read in place; anything else as GetNodeText reads it.
    const xmlNode* child = found->children;
    // An element without children has an empty text, which counts as found. The text is appended
    // below, so callers clear it beforehand.
    if (!child)
        return true;
    if (child->type == XML_TEXT_NODE && !child->next) {
        if (child->content)
            partfam::AppendUtf16(text, reinterpret_cast<const char*>(child->content));
        return true;
    }
    return XMLNode(found).GetNodeText(text);
}

bool XMLChildIndex::FindText(const XMLNode& parent, const std::u16string& value, std::u16string& text) {
    return Guarded(false, [&] {
        text.clear();
        xmlNodePtr found = Lookup(parent, value, Wanted(value), nullptr);
        return found && ReadText(found, text);
    });
}

bool XMLChildIndex::FindText(const XMLNode& parent, const Key& key, std::u16string& text) {
    return Guarded(false, [&] {
        text.clear();
        // The lookup updates m_hint although the key is const, so a Key must not be used by two
        // threads at once.
        xmlNodePtr found = Lookup(parent, key.m_value, Prepared(key.m_utf8, key.m_tag), &key.m_hint);
        return found && ReadText(found, text);
    });
}
