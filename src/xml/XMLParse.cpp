// Parsing documents safely: no network, no external entities or DTDs, errors collected instead of
// printed, and white-space-only text dropped the way the library's documents expect.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <mutex>

#include "xml/detail/XMLInternal.h"

namespace partfam::xmlimpl {

namespace {

xmlExternalEntityLoader g_previousLoader = nullptr;
thread_local int t_parsing = 0;

// libxml2 has one loader per process. Ours refuses everything while this layer parses and hands
// every other request to the loader that was installed before, so the host's own use of libxml2
// keeps working as it did.
xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (t_parsing > 0)
        return nullptr;
    return g_previousLoader ? g_previousLoader(url, id, ctxt) : nullptr;
}

void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        g_previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(RefusingLoader);
    });
}

struct ParsingScope {
    ParsingScope() { ++t_parsing; }
    ~ParsingScope() { --t_parsing; }
};

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsBlankText(const xmlChar* text) {
    if (!text)
        return true;
    for (; *text; ++text)
        if (!IsXmlBlank(static_cast<char>(*text)))
            return false;
    return true;
}

// Text nodes of white space only are not part of the documents' content: they are layout. Keeping
// them would make child counts and indexes depend on whether a file was saved indented. The parser
// (NOBLANKS) skips most of them itself; the rest go when their element ends, while its children
// are still in the cache. The parser's xml:space state is still the element's own at that point.
void EndElementWithoutBlanks(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    xmlNodePtr element = ctxt->node;
    const bool preserve = ctxt->space && *ctxt->space == 1;
    if (element && element->type == XML_ELEMENT_NODE && !preserve) {
        for (xmlNodePtr child = element->children; child;) {
            xmlNodePtr next = child->next;
            if (child->type == XML_TEXT_NODE && IsBlankText(child->content)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }
    xmlSAX2EndElementNs(context, localName, prefix, uri);
}

size_t SkipByteOrderMark(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF
               ? 3
               : 0;
}

bool StartsWithDeclaration(std::string_view text) {
    return text.size() > 5 && text.compare(0, 5, "<?xml") == 0 && IsXmlBlank(text[5]);
}

// Whether the raw bytes of a file begin with an XML declaration, in UTF-8 or UTF-16.
bool BytesStartWithDeclaration(std::string_view bytes) {
    if (StartsWithDeclaration(bytes.substr(SkipByteOrderMark(bytes))))
        return true;
    auto unit = [&](size_t i, bool littleEndian) -> int {
        if (2 * i + 1 >= bytes.size())
            return -1;
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (littleEndian ? 1 : 0)]);
        return lo | (hi << 8);
    };
    for (bool littleEndian : {true, false}) {
        size_t start = unit(0, littleEndian) == 0xFEFF ? 1 : 0;
        std::string ascii;
        for (size_t i = start; i < start + 6; ++i) {
            const int c = unit(i, littleEndian);
            if (c < 0 || c >= 0x80)
                break;
            ascii += static_cast<char>(c);
        }
        if (StartsWithDeclaration(ascii))
            return true;
    }
    return false;
}

bool IsEncodingName(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0]))
        return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The encoding named in a declaration at the start of the text, or empty.
std::string DeclaredEncoding(std::string_view text) {
    if (!StartsWithDeclaration(text))
        return {};
    const size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return {};
    const std::string_view decl = text.substr(0, end);
    size_t at = decl.find("encoding");
    while (at != std::string_view::npos && !(at > 0 && IsXmlBlank(decl[at - 1])))
        at = decl.find("encoding", at + 1);
    if (at == std::string_view::npos)
        return {};
    size_t i = at + 8;
    while (i < decl.size() && IsXmlBlank(decl[i]))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return {};
    ++i;
    while (i < decl.size() && IsXmlBlank(decl[i]))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return {};
    const char quote = decl[i++];
    const size_t close = decl.find(quote, i);
    if (close == std::string_view::npos)
        return {};
    const std::string_view name = decl.substr(i, close - i);
    return IsEncodingName(name) ? std::string(name) : std::string();
}

} // namespace

const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;

void InitializeEngine() {
    InitializeOnce();
}

bool IsValidEncodingName(std::string_view name) {
    return IsEncodingName(name);
}

xmlDocPtr ParseMemory(std::string_view bytes, bool decoded, std::string& error, bool& hasDeclaration) {
    error.clear();
    hasDeclaration = false;
    InitializeOnce();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "the document is too large";
        return nullptr;
    }
    ErrorScope errors(&error);
    ParsingScope parsing;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = "out of memory";
        return nullptr;
    }
    // Entities stay references (never NOENT), no DTD is loaded or applied, nothing is fetched.
    // Decoded text is UTF-8 already, so a declared encoding must not decode it a second time.
    // NOBLANKS lets the parser skip most layout text before it becomes nodes; it drops a subset of
    // what EndElementWithoutBlanks drops (and respects xml:space), so it only saves work.
    const int options = kParseOptions | (decoded ? XML_PARSE_IGNORE_ENC : 0);
    if (ctxt->sax && ctxt->sax->endElementNs == xmlSAX2EndElementNs)
        ctxt->sax->endElementNs = EndElementWithoutBlanks; // this context's own handler table
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    xmlFreeParserCtxt(ctxt);
    if (!doc) {
        if (error.empty())
            error = "the text is not a well-formed document";
        return nullptr;
    }
    error.clear();
    if (decoded) {
        const std::string_view text = bytes.substr(SkipByteOrderMark(bytes));
        hasDeclaration = StartsWithDeclaration(text);
        const std::string encoding = DeclaredEncoding(text);
        if (doc->encoding)
            xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = encoding.empty() ? nullptr : xmlStrdup(BAD_CAST encoding.c_str());
    } else {
        hasDeclaration = BytesStartWithDeclaration(bytes);
    }
    return doc;
}

} // namespace partfam::xmlimpl
