/*
 * Turns the bytes of an XML document, given in memory or read from a file, into UTF-8 or UTF-16
 * text. The decoding itself is done by xmlimpl into UTF-8; the UTF-16 forms widen that result
 * afterwards. Exceptions end here as false with an error text.
 */
#include "xml/DocumentText.h"

#include "platform/Files.h"
#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

namespace partfam {

namespace {

// Runs a decoder into UTF-8 and widens its result: the UTF-16 forms of the two entry points.
template <class Decode> bool DecodeWide(std::u16string& text, std::string& error, Decode&& decode) {
    text.clear();
    try {
        std::string utf8;
        if (!decode(utf8))
            return false;
        // text is assigned only after decoding and widening have both succeeded, so a failure
        // leaves it empty.
        text = ToUtf16(utf8);
        return true;
    } catch (...) {
        error = "out of memory";
        return false;
    }
}

} // namespace

bool DecodeDocumentBytes(std::string_view bytes, std::u16string& text, std::string& error) {
    return DecodeWide(text, error, [&](std::string& utf8) { return xmlimpl::DecodeFileBytes(bytes, utf8, error); });
}

bool DecodeDocumentBytesInPlace(std::string& bytes, std::string& error) {
    try {
        return xmlimpl::DecodeFileBytesInPlace(bytes, error);
    } catch (...) {
        error = "out of memory";
        return false;
    }
}

bool ReadDocumentFile(const std::string& path, std::u16string& text, std::string& error) {
    // utf8 is a std::string, so this picks the UTF-8 overload below and does not call itself.
    return DecodeWide(text, error, [&](std::string& utf8) { return ReadDocumentFile(path, utf8, error); });
}

bool ReadDocumentFile(const std::string& path, std::string& utf8, std::string& error) {
    utf8.clear();
    try {
        if (platform::ReadFile(path, utf8, &error) && xmlimpl::DecodeFileBytesInPlace(utf8, error))
            return true;
        // The buffer may still hold the file's raw bytes when decoding fails; they must not pass
        // for decoded text.
        utf8.clear();
        return false;
    } catch (...) {
        utf8.clear();
        error = "out of memory";
        return false;
    }
}

} // namespace partfam
