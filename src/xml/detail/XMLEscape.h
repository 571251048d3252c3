// Private to src/xml: the escapes of written XML text, the ones libxml2's own serialiser uses, so
// that every writer of the layer writes a character as a plain save of the document would.
#pragma once

#include <string>
#include <string_view>

namespace partfam::xmlimpl {

// Character data: '&', '<', '>' and a carriage return (which a reader would turn into a line feed);
// quotes, line feeds and tabs stand as they are.
void AppendEscapedText(std::string_view text, std::string& out);

// An attribute value written between `quote` marks ('"' or '\''): as text, plus that quote mark
// and the line feeds and tabs a reader would normalise into spaces. The other quote mark stands.
void AppendEscapedValue(std::string_view value, char quote, std::string& out);

} // namespace partfam::xmlimpl
