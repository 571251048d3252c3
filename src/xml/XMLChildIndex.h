// XMLChildIndex: the direct child elements of one element, found by the value of one attribute
// as XMLNode::FindChildElement(name, attribute, value) finds them (exact comparison; the first
// in document order), without walking the children at each lookup.
//
// The index keeps engine pointers with each child's value in place, in document order, so that a
// lookup touches one small array and the one node it finds; a parent with many children also
// gets the values' hashes, sorted. It rebuilds itself at the first lookup after the document
// changed (GetRevision), whoever changed it: a pointer is never used after an edit that could
// have freed its node. A family table reads the cells of one row this way, many times between
// edits, and visits most rows once after opening, so building is as cheap as finding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XMLParser.h"

class XMLChildIndex {
public:
    // Element and attribute names are kept as given: pass texts that outlive the index.
    XMLChildIndex(const char* name, const char* attribute) : m_name(name), m_attribute(attribute) {}

    // A value looked up again and again (in the index of every row): prepared once, and it
    // remembers where it was found last, which is where the next row usually has it too.
    class Key {
    public:
        explicit Key(const std::u16string& value = std::u16string());
        const std::u16string& Value() const { return m_value; }

    private:
        friend class XMLChildIndex;
        std::u16string m_value;
        std::string m_utf8;
        uint32_t m_tag = 0;
        mutable uint32_t m_hint = 0; // the entry the value was found at last
    };

    // The child of parent whose attribute holds exactly that value; false, element unchanged, when none.
    bool Find(const XMLNode& parent, const std::u16string& value, XMLNode& element);
    // The text of that child as XMLNode::GetNodeText gives it; false, text emptied, when none.
    bool FindText(const XMLNode& parent, const std::u16string& value, std::u16string& text);
    bool FindText(const XMLNode& parent, const Key& key, std::u16string& text);

    // Up to this many children are searched in order; more get the sorted hashes.
    static constexpr size_t kScanLimit = 48;

private:
    struct Entry {
        const char* value; // the attribute's value in the document, UTF-8
        uint32_t size;
        uint32_t tag; // its length and three of its bytes: most entries a lookup passes differ in it
        _xmlNode* element;
        std::string_view Value() const { return std::string_view(value, size); }
    };
    struct Hashed {
        size_t hash;  // of the attribute's value
        size_t entry; // index into m_entries
    };

    // The lookup for a probe of the value (its tag, a comparison with an entry's value, its hash);
    // hint, when given, names the entry to try first and learns where the value was found.
    template <class Probe>
    _xmlNode* Lookup(const XMLNode& parent, const std::u16string& value, const Probe& probe, uint32_t* hint);
    bool Refresh(_xmlNode* parent);
    // FindText's reading of the found child's text.
    static bool ReadText(_xmlNode* found, std::u16string& text);

    std::string_view m_name;
    std::string_view m_attribute;
    _xmlNode* m_parent = nullptr;
    uint64_t m_revision = 0;
    bool m_usable = false; // false: an attribute value the index cannot read in place (entities)
    // Up to kScanLimit entries: whether no two hold the same value (a hint is then the one match
    // wherever it lies), and one bit per tag seen, so that most values no child holds are told at once.
    bool m_distinct = true;
    uint64_t m_tagBits = 0;
    std::vector<Entry> m_entries; // document order
    std::vector<Hashed> m_hashed; // by hash, then document order; only past kScanLimit entries
};
