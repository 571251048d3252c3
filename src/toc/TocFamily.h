// CTocFamily: a typed view onto one family entry of a catalog's table of contents (a child of its
// Families element). The view is an XMLNode; copies view the same element.
#pragma once

#include <string>

#include "family/FamilyPropType.h"
#include "xml/XMLParser.h"

class CTocFamily : public XMLNode {
public:
    CTocFamily() = default;
    // Not explicit: index entries are wrapped where they are used.
    CTocFamily(const XMLNode& node) : XMLNode(node) {}
    CTocFamily(const CTocFamily& other) = default;
    CTocFamily& operator=(const CTocFamily& other) = default;
    ~CTocFamily() override;

    // Each reads one attribute into the output (emptied first); false when it is missing.
    bool GetInternalName(std::u16string& name) const;       // InternalName
    bool GetDisplayName(std::u16string& name) const;        // DisplayName
    bool GetSourceLib(std::u16string& library) const;       // FromSource: the library a copy came from
    bool GetSourceFamily(std::u16string& family) const;     // SourceMoniker
    bool GetStandardOrg(std::u16string& org) const;         // StandardsOrg
    bool GetSourceRevision(std::u16string& revision) const; // SourceRevisionId
    bool GetRevision(std::u16string& revision) const;       // RevisionId

    // The header property the selector names. Selectors that an entry does not carry (standard
    // and family revision, thumbnail path, the reserved values, anything unknown) give an empty
    // value and false, whatever attributes the entry has.
    bool GetFamilyProperty(FamilyPropType type, std::u16string& value) const;

private:
    // The attribute of a selector; "" for those without one.
    static const char* GetFamilyStringId(FamilyPropType type);
};
