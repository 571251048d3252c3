// FamilyPropType: the selector of a family header property, shared by the family and the
// catalog's family entries.
#pragma once

enum FamilyPropType {
    DisplayNameProp = 0,
    DescriptionProp = 1,
    StandardProp = 2,
    StandardOrgProp = 3,
    ManufacturerProp = 4,
    StandardRevisionProp = 5,
    FamilyRevisionProp = 6,
    FolderNameProp = 7,
    RevisionIDProp = 8,
    InternalNameProp = 9,
    LibInterNameProp = 10,
    ThumbnailPathProp = 11,
    SourceMonikerProp = 12,
    // 13 and 14 are reserved: no operation supports them, but stored selectors keep their values.
    ReservedProp13 = 13,
    ReservedProp14 = 14,
    SrcActiveProp = 15,
    LastModifiedTimeProp = 16,
};
