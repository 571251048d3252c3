// The text of an XML file as the library's documents take it: decoded the way an XML reader
// decodes a file, never guessed at.
#pragma once

#include <string>
#include <string_view>

namespace partfam {

// Decodes the bytes of an XML file into UTF-16: by its byte-order mark, else by the encoding its
// declaration names, else as UTF-8. False with the reason in `error` for an encoding that cannot
// be decoded and for bytes that the encoding does not define; nothing is ever replaced.
bool DecodeDocumentBytes(std::string_view bytes, std::u16string& text, std::string& error);

// The same into UTF-8, in place: a UTF-8 file's bytes (the usual case) are never held twice. On
// failure the bytes are left as they were.
bool DecodeDocumentBytesInPlace(std::string& bytes, std::string& error);

// Reads a regular file of bounded size (platform::ReadFile) and decodes it. False with the reason
// in `error`, in a few words without the path.
bool ReadDocumentFile(const std::string& path, std::u16string& text, std::string& error);

// The same as UTF-8, the form the XML engine parses: CEncapFamily's UTF-8 constructor takes it
// without a round trip through UTF-16, and a UTF-8 file is held once, not twice.
bool ReadDocumentFile(const std::string& path, std::string& utf8, std::string& error);

} // namespace partfam
