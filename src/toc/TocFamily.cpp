/*
 * Reads a family entry's attributes, either through a getter per attribute or by a FamilyPropType
 * that is first translated to an attribute name. Both ways end in GetProperty of the underlying
 * node, and nothing is cached.
 */
#include "toc/TocFamily.h"

CTocFamily::~CTocFamily() = default;

bool CTocFamily::GetInternalName(std::u16string& name) const {
    return GetProperty("InternalName", name);
}

bool CTocFamily::GetDisplayName(std::u16string& name) const {
    return GetProperty("DisplayName", name);
}

bool CTocFamily::GetSourceLib(std::u16string& library) const {
    // This attribute is not the one behind LibInterNameProp, which reads Library, so the two
    // cannot stand in for each other.
    return GetProperty("FromSource", library);
}

bool CTocFamily::GetSourceFamily(std::u16string& family) const {
    return GetProperty("SourceMoniker", family);
}

bool CTocFamily::GetStandardOrg(std::u16string& org) const {
    return GetProperty("StandardsOrg", org);
}

bool CTocFamily::GetSourceRevision(std::u16string& revision) const {
    return GetProperty("SourceRevisionId", revision);
}

bool CTocFamily::GetRevision(std::u16string& revision) const {
    return GetProperty("RevisionId", revision);
}

// Returns string literals, so the pointer is never null, stays valid for the whole run and must
// not be freed. A new property type needs a case here before GetFamilyProperty can read it.
const char* CTocFamily::GetFamilyStringId(FamilyPropType type) {
    switch (type) {
    case DisplayNameProp:
        return "DisplayName";
    case DescriptionProp:
        return "Description";
    case StandardProp:
        return "Standard";
    case StandardOrgProp:
        return "StandardsOrg";
    case ManufacturerProp:
        return "Manufacturer";
    case FolderNameProp:
        return "FolderName";
    case RevisionIDProp:
        return "RevisionId";
    case InternalNameProp:
        return "InternalName";
    case LibInterNameProp:
        return "Library";
    case SourceMonikerProp:
        return "SourceMoniker";
    case SrcActiveProp:
        return "SrcActive";
    case LastModifiedTimeProp:
        return "LastModifiedTime";
    default:
        return "";
    }
}

bool CTocFamily::GetFamilyProperty(FamilyPropType type, std::u16string& value) const {
    const char* attribute = GetFamilyStringId(type);
    // A type without an attribute name ends here, before the node is asked, and the output is
    // emptied so that no earlier value passes for an answer.
    if (!*attribute) {
        value.clear();
        return false;
    }
    return GetProperty(attribute, value);
}
