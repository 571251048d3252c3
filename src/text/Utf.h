// UTF-8 <-> UTF-16 conversion for the library's wide strings. Invalid input never fails: broken
// sequences become U+FFFD, so a hostile document can make a text ugly but never make it vanish.
#pragma once

#include <string>
#include <string_view>

namespace partfam {

std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// Appending forms for hot paths that reuse a buffer.
void AppendUtf16(std::u16string& out, std::string_view utf8);
void AppendUtf8(std::string& out, std::u16string_view utf16);

} // namespace partfam
