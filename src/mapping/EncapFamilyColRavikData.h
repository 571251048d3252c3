// CEncapFamilyColRavikData: the host document property a column feeds, named by the host's
// object reference key, a sub-object inside it and the kind of object. A plain value: the
// mapping creates records, a column owns the one it holds.
#pragma once

#include <cstdint>
#include <string>

class CEncapFamilyColRavikData {
public:
    // The kind of host object a template parameter or a property tie addresses. The underlying
    // type is fixed, so any integer read from a document converts to it without harm; values
    // outside the list below read as "Unknown".
    enum ColPropertyObjectType : int32_t {
        kUnknown = 0,
        kUserParameterObject = 1,
        kPropertyObject = 2,
        kPartComponentDefinitionObject = 3,
        kPartDocumentObject = 4,
        kModelParameterObject = 5,
        kPartFeatureObject = 6,
        kRenderStyleObject = 7,
    };

    CEncapFamilyColRavikData() = default;
    CEncapFamilyColRavikData(const std::u16string& objectRefKey, const std::u16string& subObjectId,
                             ColPropertyObjectType type)
        : m_objectRefKey(objectRefKey), m_subObjectId(subObjectId), m_type(type) {}

    std::u16string ObjectRefKey() const { return m_objectRefKey; }
    std::u16string SubObjectId() const { return m_subObjectId; }
    ColPropertyObjectType PropObjType() const { return m_type; }
    std::u16string PropObjTypeStr() const { return ColPropObjTypeToString(m_type); }

    void SetObjectRefKey(const std::u16string& key) { m_objectRefKey = key; }
    void SetSubObjectId(const std::u16string& subObjectId) { m_subObjectId = subObjectId; }
    void SetPropObjType(ColPropertyObjectType type) { m_type = type; }
    void SetPropObjTypeStr(const std::u16string& type) { m_type = StringToColPropObjType(type); }

    // The text form written in a parameter's ObjectType; "Unknown" for anything outside 1 to 7.
    static std::u16string ColPropObjTypeToString(ColPropertyObjectType type);
    // The value whose text form equals the text ignoring case; kUnknown for anything else.
    static ColPropertyObjectType StringToColPropObjType(const std::u16string& text);

private:
    std::u16string m_objectRefKey;
    std::u16string m_subObjectId;
    ColPropertyObjectType m_type = kUnknown;
};
