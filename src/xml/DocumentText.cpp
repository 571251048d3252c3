#include "xml/DocumentText.h"

#include "platform/Files.h"
#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

namespace partfam {

bool DecodeDocumentBytes(std::string_view bytes, std::u16string& text, std::string& error) {
    text.clear();
    try {
        std::string utf8;
        if (!xmlimpl::DecodeFileBytes(bytes, utf8, error))
            return false;
        text = ToUtf16(utf8);
        return true;
    } catch (...) {
        error = "out of memory";
        return false;
    }
}

bool ReadDocumentFile(const std::string& path, std::u16string& text, std::string& error) {
    text.clear();
    try {
        std::string bytes;
        if (!platform::ReadFile(path, bytes, &error))
            return false;
        return DecodeDocumentBytes(bytes, text, error);
    } catch (...) {
        error = "out of memory";
        return false;
    }
}

} // namespace partfam
