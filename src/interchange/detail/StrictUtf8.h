// The one UTF-8 check of the readers of outside tables: a file in another encoding is refused
// rather than read with replacement characters, which would change its data without a word.
#pragma once

#include <cstddef>
#include <string_view>

namespace partfam {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF are not), or npos when every byte does.
size_t FindInvalidUtf8(std::string_view bytes);

} // namespace partfam
