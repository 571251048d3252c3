// Fuzzes what entities and declared encodings can do to a document read from a file: the bytes go
// through the file decoder, the parse with its entity budget and every read that expands text.
// Inputs may be large (amplification needs room) and the dictionary (xml_entities.dict) holds the
// DTD tokens a mutator would hardly find on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xml/DocumentText.h"
#include "xml/XMLParser.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

void ReadEverything(XMLParser& parser) {
    XMLNodeArray all;
    parser.GetNodesByTag(u"*", all);
    std::u16string text;
    for (int i = 0; i < all.GetSize() && i < 256; ++i) {
        all[i].GetNodeText(text);
        XMLNodeArray attributes;
        all[i].SelectChildNodes(u"@*", attributes);
        for (int j = 0; j < attributes.GetSize() && j < 16; ++j)
            attributes[j].GetNodeValue(text);
    }
    parser.GetXml(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::u16string text;
    std::string error;
    if (partfam::DecodeDocumentBytes(bytes, text, error)) {
        XMLParser parser;
        if (parser.SetXml(text))
            ReadEverything(parser);
    }
    XMLParser raw; // the same bytes taken as UTF-8 text
    if (raw.SetXml(bytes))
        ReadEverything(raw);
    return 0;
}
