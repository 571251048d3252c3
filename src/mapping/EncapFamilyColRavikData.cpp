/*
 * Converts the kind of host object between its number and its stored text, both ways through one
 * array whose positions are the enum's values, so a new kind needs its name at the matching index.
 */
#include "mapping/EncapFamilyColRavikData.h"

#include "text/Text.h"

namespace {

// Indexed by value; index 0 is the text of every value without a name of its own.
const char16_t* const kTypeNames[] = {
    u"Unknown",
    u"kUserParameterObject",
    u"kPropertyObject",
    u"kPartComponentDefinitionObject",
    u"kPartDocumentObject",
    u"kModelParameterObject",
    u"kPartFeatureObject",
    u"kRenderStyleObject",
};
constexpr int32_t kTypeCount = static_cast<int32_t>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

} // namespace

std::u16string CEncapFamilyColRavikData::ColPropObjTypeToString(ColPropertyObjectType type) {
    const int32_t value = type;
    // The range test guards the array: 7 gives "kRenderStyleObject", while -1 and 8 take index 0.
    return kTypeNames[value > 0 && value < kTypeCount ? value : 0];
}

CEncapFamilyColRavikData::ColPropertyObjectType
CEncapFamilyColRavikData::StringToColPropObjType(const std::u16string& text) {
    for (int32_t value = 1; value < kTypeCount; ++value)
        if (partfam::EqualsNoCase(text, kTypeNames[value]))
            return static_cast<ColPropertyObjectType>(value);
    return kUnknown;
}
