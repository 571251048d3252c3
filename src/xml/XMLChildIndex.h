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

    // The child of parent whose attribute holds exactly that value; false, element unchanged, when none.
    bool Find(const XMLNode& parent, const std::u16string& value, XMLNode& element);
    // The text of that child as XMLNode::GetNodeText gives it; false, text emptied, when none.
    bool FindText(const XMLNode& parent, const std::u16string& value, std::u16string& text);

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

    _xmlNode* Lookup(const XMLNode& parent, const std::u16string& value);
    bool Refresh(_xmlNode* parent);

    std::string_view m_name;
    std::string_view m_attribute;
    _xmlNode* m_parent = nullptr;
    uint64_t m_revision = 0;
    bool m_usable = false;        // false: an attribute value the index cannot read in place (entities)
    std::vector<Entry> m_entries; // document order
    std::vector<Hashed> m_hashed; // by hash, then document order; only past kScanLimit entries
};
