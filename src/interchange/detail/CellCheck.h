// The check of one value against its column, shared by the table import and the standard-part
// import.
#pragma once

#include <string>

class CEncapFamilyColumn;
class CEncapFamilyTable;

namespace partfam {

// Whether the value suits the column in the member (the row ID may name no member yet), and why
// not, in a few words.
bool IsValueValid(CEncapFamilyTable& table, const std::u16string& rowId, CEncapFamilyColumn& column,
                  const std::u16string& value, std::string& reason);

} // namespace partfam
