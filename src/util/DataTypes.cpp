/*
 * Converts column data types to and from two sets of names, one stored and one displayed. Both
 * name tables are indexed by the enumerator's number, so their order must follow ColumnDataType.
 * No state is kept: a name without a match falls back to String, a number outside the tables to
 * the empty text.
 */
#include "util/DataTypes.h"

#include "text/Text.h"

namespace {
const char16_t* const kStoredNames[] = {u"string", u"double", u"integer", u"boolean"};
const char16_t* const kDisplayNames[] = {u"String", u"Real", u"Integer", u"Boolean"};
constexpr unsigned kTypeCount = 4;
} // namespace

std::vector<std::u16string> DataTypes::GetTypes() {
    return {std::begin(kStoredNames), std::end(kStoredNames)};
}

std::vector<std::u16string> DataTypes::GetItems() {
    return {std::begin(kDisplayNames), std::end(kDisplayNames)};
}

DataTypes::ColumnDataType DataTypes::DataTypeStr2Num(const std::u16string& name) {
    for (unsigned i = 0; i < kTypeCount; ++i)
        if (partfam::EqualsNoCase(name, kStoredNames[i]))
            return static_cast<ColumnDataType>(i);
    return String;
}

DataTypes::ColumnDataType DataTypes::ItemTypeStr2Num(const std::u16string& name) {
    for (unsigned i = 0; i < kTypeCount; ++i)
        if (name == kDisplayNames[i])
            return static_cast<ColumnDataType>(i);
    return String;
}

std::u16string DataTypes::DataTypeNum2Str(ColumnDataType type) {
    // A negative value becomes a very large unsigned one, so this single comparison rejects both
    // ends of the range.
    const auto index = static_cast<unsigned>(type);
    return index < kTypeCount ? kStoredNames[index] : u"";
}

std::u16string DataTypes::ItemTypeNum2Str(ColumnDataType type) {
    const auto index = static_cast<unsigned>(type);
    return index < kTypeCount ? kDisplayNames[index] : u"";
}
