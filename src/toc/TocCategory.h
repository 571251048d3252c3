// CTocCategory: a typed view onto one Category element, of a catalog's table of contents or of a
// family document's Categories section. The view is an XMLNode; copies view the same element.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "xml/XMLParser.h"

class CTocCategory : public XMLNode {
public:
    CTocCategory() = default;
    // Not explicit: index entries and query results are wrapped where they are used.
    CTocCategory(const XMLNode& node) : XMLNode(node) {}
    CTocCategory(const CTocCategory& other) = default;
    CTocCategory& operator=(const CTocCategory& other) = default;
    ~CTocCategory() override;

    // Text attributes: the output is emptied first; false when the attribute is missing.
    bool GetInternalName(std::u16string& name) const;
    bool GetDisplayName(std::u16string& name) const;
    bool GetRevisionID(std::u16string& revision) const;
    bool GetLibraryID(std::u16string& library) const;
    bool GetDomain(std::u16string& domain) const;

    // Boolean attributes ("true" in any case or a non-zero number); false when absent.
    bool IsHidden() const;
    bool SpecialAuthoring() const;

    // The InternalName of every direct FamilyReference child (empty when a reference has none).
    // The set collapses duplicates; the list keeps document order and duplicates. False when the
    // view is empty.
    bool GetReferencedFamilies(std::set<std::u16string>& families) const;
    bool GetReferencedFamilies(std::vector<std::u16string>& families) const;

    // The parent element as a category view; true only when it is a Category itself, so a
    // top-level category yields its Categories element and false.
    bool GetParent(CTocCategory& parent) const;
    // Element names are case-sensitive: only "Category" is a category.
    bool IsCategoryNode() const;
    // Direct Category children in document order; false only when the view is empty.
    bool GetSubCategoryNodes(XMLNodeArray& categories) const;
};
