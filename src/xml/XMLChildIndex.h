// XMLChildIndex: the direct child elements of one element, found by the value of one attribute
// as XMLNode::FindChildElement(name, attribute, value) finds them (exact comparison; the first
// in document order), without walking the children at each lookup.
//
// The index keeps engine pointers with a hash of the attribute's value, sorted by it, so that a
// lookup touches one small array and the one node it finds; it rebuilds itself at the
// first lookup after the document changed (GetRevision), whoever changed it: a pointer is never
// used after an edit that could have freed its node. A family table reads the cells of one row
// this way, many times between edits.
#pragma once

#include <cstdint>
#include <string>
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

private:
    _xmlNode* Lookup(const XMLNode& parent, const std::u16string& value);
    bool Refresh(_xmlNode* parent);
    _xmlNode* NextInOrder(const std::u16string& value) const;

    const char* m_name;
    const char* m_attribute;
    _xmlNode* m_parent = nullptr;
    uint64_t m_revision = 0;
    struct Entry {
        size_t hash; // of the attribute's value
        _xmlNode* element;
    };
    bool m_usable = false;        // false: an attribute value the index cannot read in place (entities)
    bool m_unique = false;        // no two children hold the same value
    _xmlNode* m_last = nullptr;   // the child found last, under the same revision
    std::vector<Entry> m_entries; // by hash, document order within one hash
};
