// Direct lookups of child elements, for the loaders and the raw cell layer: no query is built,
// so a value is compared as text whatever characters it holds, and the children that do not
// match cost no node handle.
#pragma once

#include <string>

#include "xml/XMLParser.h"

namespace partfam {

// The first child element named name whose attribute equals value exactly (case-sensitive).
bool FindChildElement(const XMLNode& parent, const char* name, const char* attribute, const std::u16string& value,
                      XMLNode& found);

// The first child element with that name (exact).
bool FindChildElement(const XMLNode& parent, const std::u16string& name, XMLNode& found);

} // namespace partfam
