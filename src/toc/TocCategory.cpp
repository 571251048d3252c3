/*
 * Reads a category's attributes and neighbouring elements through the XMLNode it derives from,
 * under fixed attribute and element names. The view holds no data of its own, so each call asks
 * the node again and nothing needs refreshing after an edit.
 */
#include "toc/TocCategory.h"

CTocCategory::~CTocCategory() = default;

bool CTocCategory::GetInternalName(std::u16string& name) const {
    return GetProperty("InternalName", name);
}

bool CTocCategory::GetDisplayName(std::u16string& name) const {
    return GetProperty("DisplayName", name);
}

bool CTocCategory::GetRevisionID(std::u16string& revision) const {
    return GetProperty("RevisionId", revision);
}

bool CTocCategory::GetLibraryID(std::u16string& library) const {
    return GetProperty("Library", library);
}

bool CTocCategory::GetDomain(std::u16string& domain) const {
    return GetProperty("Domain", domain);
}

bool CTocCategory::IsHidden() const {
    bool hidden = false;
    // The value counts only if the attribute could be read, so a missing one means not hidden.
    return GetProperty("Hidden", hidden) && hidden;
}

bool CTocCategory::SpecialAuthoring() const {
    bool special = false;
    return GetProperty("SpecialAuthoring", special) && special;
}

bool CTocCategory::GetReferencedFamilies(std::set<std::u16string>& families) const {
    try {
        // Emptied before the query, so a failed query leaves no names from an earlier call.
        families.clear();
        XMLNodeArray references;
        if (!SelectChildNodes("FamilyReference", references))
            return false;
        std::u16string name;
        for (int i = 0; i < references.GetSize(); ++i) {
            // A reference without a name is not skipped; it adds an empty text, and several such
            // references share one entry in the set.
            references[i].GetProperty("InternalName", name);
            families.insert(name);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CTocCategory::GetReferencedFamilies(std::vector<std::u16string>& families) const {
    try {
        families.clear();
        XMLNodeArray references;
        if (!SelectChildNodes("FamilyReference", references))
            return false;
        // One name is added per reference, so this is the exact final size. References to A, B, A
        // give three entries here and two in the set.
        families.reserve(static_cast<size_t>(references.GetSize()));
        std::u16string name;
        for (int i = 0; i < references.GetSize(); ++i) {
            references[i].GetProperty("InternalName", name);
            families.push_back(name);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CTocCategory::GetParent(CTocCategory& parent) const {
    // The parent is fetched before the assignment, so a view may be passed as its own output to
    // climb one level. The output is replaced even when the result is false.
    parent = CTocCategory(GetParentNode());
    return parent.IsCategoryNode();
}

bool CTocCategory::IsCategoryNode() const {
    std::u16string name;
    return IsNode() && GetNodeName(name) && name == u"Category";
}

bool CTocCategory::GetSubCategoryNodes(XMLNodeArray& categories) const {
    return GetChildNodes("Category", categories);
}
