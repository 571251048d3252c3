// Parsing documents safely: no network, no external entities or DTDs, errors collected instead of
// printed, and white-space-only text dropped the way the library's documents expect.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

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

// Which open elements may have a text child of white space only, by their depth (the parser's
// node count), so that EndElementWithoutBlanks looks at the children of those alone. Every run of
// characters that is all blanks marks its element: such a text node can be made of nothing else.
// An element's mark is cleared when it ends (and, while the handler that expands entities
// watches, when it starts); a mark left over would only cost a look. A depth beyond the marks
// (deeper than the parser allows) counts as marked.
class BlankTexts {
public:
    void Track() { m_tracking = true; }
    void Mark(int depth) {
        if (depth >= 0 && static_cast<size_t>(depth) < sizeof m_marked)
            m_marked[depth] = 1;
    }
    void Clear(int depth) {
        if (depth >= 0 && static_cast<size_t>(depth) < sizeof m_marked)
            m_marked[depth] = 0;
    }
    // Whether the element at that depth may have such a child; clears its mark.
    bool Take(int depth) {
        if (!m_tracking || depth < 0 || static_cast<size_t>(depth) >= sizeof m_marked)
            return true;
        const bool marked = m_marked[depth] != 0;
        m_marked[depth] = 0;
        return marked;
    }

private:
    bool m_tracking = false;
    unsigned char m_marked[1024] = {};
};

class EntityExpander;

// What the handlers of one parse share, through the context's _private. libxml2 parses an
// entity's replacement text in a context of its own that shares the handlers and _private; its
// depths are not the document's, so there the blank marks are neither set, taken nor cleared
// and every element's children are looked at.
struct ParseState {
    xmlParserCtxtPtr document = nullptr;
    EntityExpander* expander = nullptr;
    BlankTexts blanks;
};

ParseState& StateOf(void* context) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

bool IsBlankRun(const xmlChar* text, int length) {
    for (int i = 0; i < length; ++i)
        if (!IsXmlBlank(static_cast<char>(text[i])))
            return false;
    return true;
}

void CharactersNotingBlanks(void* context, const xmlChar* text, int length) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    ParseState& state = StateOf(context);
    if (ctxt == state.document && IsBlankRun(text, length))
        state.blanks.Mark(ctxt->nodeNr);
    xmlSAX2Characters(context, text, length);
}

// Text nodes of white space only are not part of the documents' content: they are layout. Keeping
// them would make child counts and indexes depend on whether a file was saved indented. The parser
// (NOBLANKS) skips most of them itself; the rest go when their element ends, while its children
// are still in the cache. The parser's xml:space state is still the element's own at that point.
void EndElementWithoutBlanks(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    xmlNodePtr element = ctxt->node;
    const bool preserve = ctxt->space && *ctxt->space == 1;
    ParseState& state = StateOf(context);
    const bool mayHaveBlanks = ctxt != state.document || state.blanks.Take(ctxt->nodeNr);
    if (element && element->type == XML_ELEMENT_NODE && !preserve && mayHaveBlanks) {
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

// --- entities -------------------------------------------------------------------------------------
//
// libxml2 keeps a reference to an internal entity as a node and expands it again each time text is
// read, without limit: one entity of 100 KB referenced a thousand times is 100 MB at every read. So
// the references are expanded once, right after the parse, into ordinary text and elements, and a
// document that would expand beyond a budget is refused. The budget counts the bytes the expanded
// references stand for (text, names, attribute values).

constexpr uint64_t kMaxExpansionBytes = uint64_t(16) << 20;
constexpr uint64_t kExpansionFactor = 10;
// Small documents may still use entities for what they repeat.
constexpr uint64_t kMinExpansionBytes = uint64_t(64) << 10;

class EntityExpander {
public:
    explicit EntityExpander(size_t inputBytes)
        : m_budget(std::min(kMaxExpansionBytes, std::max(kMinExpansionBytes, kExpansionFactor * inputBytes))) {}

    // Counts what the references of the parse stand for as the parser meets them, and stops the
    // parse at the budget: a document over it never gets to hold millions of reference nodes.
    void Watch(xmlParserCtxtPtr ctxt) {
        if (!ctxt->sax)
            return;
        StateOf(ctxt).expander = this;
        if (ctxt->sax->reference == xmlSAX2Reference)
            ctxt->sax->reference = OnReference;
        if (ctxt->sax->startElementNs == xmlSAX2StartElementNs)
            ctxt->sax->startElementNs = OnStartElement;
    }
    bool Exceeded() const { return m_exceeded; }

    // Expands the parsed document's references; false when it expands beyond the budget (or
    // memory runs out).
    bool Run(xmlDocPtr doc) {
        m_doc = doc;
        m_spent = 0;
        xmlNodePtr node = m_doc->children;
        while (node) {
            if (node->type == XML_ENTITY_REF_NODE && node->parent) {
                if (xmlEntityPtr entity = Expandable(node)) {
                    xmlNodePtr prev = node->prev, parent = node->parent;
                    xmlNodePtr first = nullptr;
                    if (!Replace(node, entity, first))
                        return false;
                    // The copies are walked next, as if they had been there all along.
                    node = first ? first : prev ? After(prev) : parent->children ? parent->children : After(parent);
                    continue;
                }
            } else if (node->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
                    if (!ExpandAttribute(attr))
                        return false;
                if (node->children) {
                    node = node->children;
                    continue;
                }
            }
            node = After(node);
        }
        return true;
    }

private:
    static EntityExpander* Of(void* context) { return StateOf(context).expander; }

    void SpendWhileParsing(xmlParserCtxtPtr ctxt, const xmlChar* name) {
        m_doc = ctxt->myDoc;
        if (m_exceeded || !m_doc)
            return;
        xmlEntityPtr entity = xmlGetDocEntity(m_doc, name);
        if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY && !Spend(entity)) {
            m_exceeded = true;
            xmlStopParser(ctxt);
        }
    }

    static void OnReference(void* context, const xmlChar* name) {
        Of(context)->SpendWhileParsing(static_cast<xmlParserCtxtPtr>(context), name);
        xmlSAX2Reference(context, name);
    }

    // Attribute values come with their references as "&name;" (a literal "&" as "&#38;").
    static void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                               int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                               const xmlChar** attributes) {
        EntityExpander* self = Of(context);
        auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
        // A reference can only name an entity declared before the root element starts.
        const xmlDoc* doc = ctxt->myDoc;
        const bool declared =
            doc && ((doc->intSubset && doc->intSubset->entities) || (doc->extSubset && doc->extSubset->entities));
        // Without any, no attribute of the document can hold a reference: its other elements go
        // straight to libxml2's handler (an element's blank mark is also taken when it ends).
        if (!declared && ctxt == StateOf(context).document && ctxt->sax->startElementNs == OnStartElement)
            ctxt->sax->startElementNs = xmlSAX2StartElementNs;
        std::string name;
        for (int i = 0; declared && i < attributeCount && !self->m_exceeded; ++i) {
            const xmlChar* value = attributes[5 * i + 3];
            const xmlChar* end = attributes[5 * i + 4];
            for (const xmlChar* at = value; at && at < end; ++at) {
                at = static_cast<const xmlChar*>(std::memchr(at, '&', static_cast<size_t>(end - at)));
                if (!at)
                    break;
                if (at + 1 >= end || at[1] == '#')
                    continue;
                const xmlChar* semicolon = at + 1;
                while (semicolon < end && *semicolon != ';')
                    ++semicolon;
                name.assign(reinterpret_cast<const char*>(at + 1), static_cast<size_t>(semicolon - at - 1));
                self->SpendWhileParsing(ctxt, BAD_CAST name.c_str());
                at = semicolon;
            }
        }
        if (self->m_exceeded)
            return;
        xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                              attributes);
        if (ctxt == StateOf(context).document)
            StateOf(context).blanks.Clear(ctxt->nodeNr);
    }

    static bool IsTextLike(const xmlNode* node) {
        return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
    }

    // The internal entity a reference names, when it has anything to expand.
    xmlEntityPtr Expandable(const xmlNode* ref) const {
        xmlEntityPtr entity = xmlGetDocEntity(m_doc, ref->name);
        if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY)
            return nullptr; // external entities are never read; predefined ones are text already
        return entity;
    }

    // What the entity's replacement stands for, each nested entity counted once per use.
    bool SizeOf(xmlEntityPtr entity, uint64_t& size) {
        auto known = m_sizes.find(entity);
        if (known != m_sizes.end()) {
            size = known->second;
            return size != kInProgress;
        }
        m_sizes[entity] = kInProgress; // a loop libxml2 let through ends here
        uint64_t total = 0;
        if (!entity->children && entity->content)
            total = static_cast<uint64_t>(xmlStrlen(entity->content));
        for (xmlNodePtr node = entity->children; node;) {
            uint64_t part = 0;
            if (node->type == XML_ENTITY_REF_NODE) {
                if (xmlEntityPtr nested = Expandable(node))
                    if (!SizeOf(nested, part))
                        return false;
            } else if (IsTextLike(node) || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
                part = static_cast<uint64_t>(xmlStrlen(node->content)) + 1;
            } else if (node->type == XML_ELEMENT_NODE) {
                part = 2 * static_cast<uint64_t>(xmlStrlen(node->name)) + 5;
                for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
                    part += static_cast<uint64_t>(xmlStrlen(attr->name)) + 4;
                    for (xmlNodePtr value = attr->children; value; value = value->next) {
                        uint64_t piece = 0;
                        if (value->type == XML_ENTITY_REF_NODE) {
                            if (xmlEntityPtr nested = Expandable(value))
                                if (!SizeOf(nested, piece))
                                    return false;
                        } else {
                            piece = static_cast<uint64_t>(xmlStrlen(value->content));
                        }
                        part += piece;
                    }
                }
            }
            total += part;
            if (total > m_budget)
                return false;
            if (node->type == XML_ELEMENT_NODE && node->children) {
                node = node->children;
                continue;
            }
            while (node && !node->next && node->parent && node->parent != reinterpret_cast<xmlNodePtr>(entity))
                node = node->parent;
            node = node ? node->next : nullptr;
        }
        m_sizes[entity] = total;
        size = total;
        return true;
    }

    bool Spend(xmlEntityPtr entity) {
        uint64_t size = 0;
        if (!SizeOf(entity, size) || size > m_budget - m_spent)
            return false;
        m_spent += size;
        return true;
    }

    // Appends the text a list of attribute-value nodes stands for.
    bool AppendText(xmlNodePtr list, std::string& out, int depth) {
        if (depth > 64)
            return false;
        for (xmlNodePtr node = list; node; node = node->next) {
            if (node->type == XML_ENTITY_REF_NODE) {
                xmlEntityPtr entity = Expandable(node);
                if (!entity)
                    continue;
                if (entity->children) {
                    if (!AppendText(entity->children, out, depth + 1))
                        return false;
                } else if (entity->content) {
                    out += reinterpret_cast<const char*>(entity->content);
                }
            } else if (node->content) {
                out += reinterpret_cast<const char*>(node->content);
            } else if (node->children && node->type == XML_ELEMENT_NODE) {
                if (!AppendText(node->children, out, depth + 1))
                    return false;
            }
        }
        return true;
    }

    bool ExpandAttribute(xmlAttrPtr attr) {
        bool hasReference = false;
        for (xmlNodePtr value = attr->children; value; value = value->next)
            if (value->type == XML_ENTITY_REF_NODE) {
                xmlEntityPtr entity = Expandable(value);
                if (entity && !Spend(entity))
                    return false;
                hasReference = true;
            }
        if (!hasReference)
            return true;
        std::string text;
        if (!AppendText(attr->children, text, 0))
            return false;
        xmlNodePtr replacement = xmlNewDocText(m_doc, BAD_CAST text.c_str());
        if (!replacement)
            return false;
        xmlNodePtr old = attr->children;
        replacement->parent = reinterpret_cast<xmlNodePtr>(attr);
        attr->children = attr->last = replacement;
        xmlFreeNodeList(old);
        return true;
    }

    // The next node in document order that is not inside `node`.
    static xmlNodePtr After(xmlNodePtr node) {
        while (node && !node->next) {
            node = node->parent;
            if (node && IsDocumentNode(node))
                return nullptr;
        }
        return node ? node->next : nullptr;
    }

    // Puts copies of the entity's content where the reference was, linked by hand so that no
    // text is merged; `first` is the first copy, null for an empty entity.
    bool Replace(xmlNodePtr ref, xmlEntityPtr entity, xmlNodePtr& first) {
        first = nullptr;
        if (!Spend(entity))
            return false;
        xmlNodePtr copies = nullptr;
        if (entity->children) {
            copies = xmlDocCopyNodeList(m_doc, entity->children);
            if (!copies)
                return false;
        } else if (entity->content && *entity->content) {
            copies = xmlNewDocText(m_doc, entity->content);
            if (!copies)
                return false;
        }
        xmlNodePtr parent = ref->parent;
        xmlNodePtr last = copies;
        for (xmlNodePtr copy = copies; copy; copy = copy->next) {
            copy->parent = parent;
            last = copy;
        }
        if (copies) {
            copies->prev = ref->prev;
            last->next = ref->next;
            if (ref->prev)
                ref->prev->next = copies;
            else
                parent->children = copies;
            if (ref->next)
                ref->next->prev = last;
            else
                parent->last = last;
            ref->prev = ref->next = ref->parent = nullptr;
        } else {
            xmlUnlinkNode(ref);
        }
        xmlFreeNode(ref);
        first = copies;
        return true;
    }

    static constexpr uint64_t kInProgress = ~uint64_t(0);
    xmlDocPtr m_doc = nullptr;
    bool m_exceeded = false;
    uint64_t m_budget;
    uint64_t m_spent = 0;
    std::unordered_map<xmlEntityPtr, uint64_t> m_sizes;
};

} // namespace

// COMPACT keeps a text shorter than two pointers inside its node (most cells and many attribute
// values), which saves an allocation and a free for each; libxml2's tree functions know such
// texts, and the layer itself only ever reads a text node's content.
const int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;

void InitializeEngine() {
    InitializeOnce();
}

bool IsValidEncodingName(std::string_view name) {
    return IsEncodingName(name);
}

xmlDocPtr ParseMemory(std::string_view text, std::string& error, bool& hasDeclaration) {
    error.clear();
    hasDeclaration = false;
    InitializeOnce();
    if (text.size() > static_cast<size_t>(INT_MAX)) {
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
    // Entities are not substituted by the parser (never NOENT) but expanded below under a budget;
    // no DTD is loaded or applied, nothing is fetched. The text is UTF-8 already, so a declared
    // encoding must not decode it a second time.
    // NOBLANKS lets the parser skip most layout text before it becomes nodes; it drops a subset of
    // what EndElementWithoutBlanks drops (and respects xml:space), so it only saves work.
    ParseState state;
    state.document = ctxt;
    ctxt->_private = &state;
    if (ctxt->sax && ctxt->sax->endElementNs == xmlSAX2EndElementNs) {
        ctxt->sax->endElementNs = EndElementWithoutBlanks; // this context's own handler table
        // Every handler that can make a text node notes blank ones; only then may elements whose
        // children hold none be passed over.
        if (ctxt->sax->characters == xmlSAX2Characters &&
            (ctxt->sax->ignorableWhitespace == xmlSAX2Characters ||
             ctxt->sax->ignorableWhitespace == xmlSAX2IgnorableWhitespace)) {
            ctxt->sax->characters = CharactersNotingBlanks;
            if (ctxt->sax->ignorableWhitespace == xmlSAX2Characters)
                ctxt->sax->ignorableWhitespace = CharactersNotingBlanks;
            state.blanks.Track();
        }
    }
    EntityExpander expander(text.size());
    expander.Watch(ctxt);
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      kParseOptions | XML_PARSE_IGNORE_ENC);
    // The parser may run out of memory where it can no longer report it through the handler.
    const bool outOfMemory = ctxt->errNo == XML_ERR_NO_MEMORY;
    xmlFreeParserCtxt(ctxt);
    if (outOfMemory) {
        if (doc)
            xmlFreeDoc(doc);
        error = "out of memory";
        return nullptr;
    }
    static const char kTooLarge[] = "its entities expand to more than ten times the document (or 16 MiB)";
    if (!doc || expander.Exceeded()) {
        if (doc)
            xmlFreeDoc(doc);
        if (expander.Exceeded())
            error = kTooLarge;
        else if (error.empty())
            error = "the text is not a well-formed document";
        return nullptr;
    }
    error.clear();
    if (doc->intSubset && doc->intSubset->entities) {
        bool expanded = false;
        try {
            expanded = expander.Run(doc);
        } catch (...) {
            expanded = false;
        }
        if (!expanded) {
            xmlFreeDoc(doc);
            error = kTooLarge;
            return nullptr;
        }
    }
    text = text.substr(SkipByteOrderMark(text));
    hasDeclaration = StartsWithDeclaration(text);
    const std::string encoding = DeclaredEncoding(text);
    if (doc->encoding)
        xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = encoding.empty() ? nullptr : xmlStrdup(BAD_CAST encoding.c_str());
    return doc;
}

namespace {

// Whether two encoding names are the same, as ICU's aliases would match them loosely.
bool SameEncoding(std::string_view a, std::string_view b) {
    const auto squeeze = [](std::string_view name) {
        std::string out;
        for (char c : name)
            if (c != '-' && c != '_')
                out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return out;
    };
    return squeeze(a) == squeeze(b);
}

bool Convert(std::string_view bytes, const char* encoding, std::string& utf8, std::string& error) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &status);
    if (U_FAILURE(status) || !converter) {
        error = std::string("the encoding '") + encoding + "' is not supported";
        return false;
    }
    // Bytes the encoding does not define stop the conversion: nothing is replaced behind the
    // reader's back.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string wide;
    if (U_SUCCESS(status) && bytes.size() > static_cast<size_t>(INT32_MAX / 2 - 1))
        status = U_BUFFER_OVERFLOW_ERROR;
    if (U_SUCCESS(status)) {
        wide.resize(2 * bytes.size() + 2);
        const int32_t length =
            ucnv_toUChars(converter, reinterpret_cast<UChar*>(&wide[0]), static_cast<int32_t>(wide.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_SUCCESS(status))
            wide.resize(static_cast<size_t>(length));
    }
    ucnv_close(converter);
    if (U_FAILURE(status)) {
        error = std::string("the file holds bytes that are not ") + encoding;
        return false;
    }
    utf8 = ToUtf8(wide);
    return true;
}

bool ValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    for (int64_t i = 0; i < length;) {
        // Markup and most text are ASCII: 32 bytes at a time while no byte has its high bit.
        uint64_t words[4];
        if (i + 32 <= length && (std::memcpy(words, data + i, 32),
                                 ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0)) {
            i += 32;
            continue;
        }
        uint64_t word;
        if (i + 8 <= length && (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace

namespace {

// How file bytes become UTF-8: converted from `encoding`, or (null encoding) taken as they are
// from `offset` on once they are known to be UTF-8. False with the reason when they cannot be.
struct Decoding {
    const char* encoding = nullptr;
    std::string declared; // keeps a declared encoding's name alive
    size_t offset = 0;
};

bool PlanDecoding(std::string_view bytes, Decoding& plan, std::string& error) {
    error.clear();
    const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    // Eight-bit XML text never holds a NUL byte: an ASCII character paired with a zero byte is UTF-16.
    const auto ascii = [&](size_t i) { return at(i) != 0 && at(i) < 0x80; };
    if (at(0) == 0xFF && at(1) == 0xFE && !(at(2) == 0 && at(3) == 0))
        plan.encoding = "UTF-16LE", plan.offset = 2;
    else if (at(0) == 0xFE && at(1) == 0xFF)
        plan.encoding = "UTF-16BE", plan.offset = 2;
    else if (at(0) == 0xFF && at(1) == 0xFE)
        plan.encoding = "UTF-32LE", plan.offset = 4;
    else if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        plan.encoding = "UTF-32BE", plan.offset = 4;
    else if (ascii(0) && at(1) == 0 && ascii(2) && at(3) == 0)
        plan.encoding = "UTF-16LE"; // also without declaration, as the string files are written
    else if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?')
        plan.encoding = "UTF-16BE";
    if (plan.encoding)
        return true;

    // Eight-bit text: the declaration says what it is, UTF-8 when it says nothing. A declaration
    // naming UTF-16 over eight-bit bytes is a mislabelled UTF-8 file (text saved from a wide
    // string with its declaration kept), read as libxml2 reads it.
    plan.offset = SkipByteOrderMark(bytes);
    const std::string_view text = bytes.substr(plan.offset);
    plan.declared = plan.offset ? std::string() : DeclaredEncoding(text);
    const std::string& declared = plan.declared;
    const bool utf8Family = declared.empty() || SameEncoding(declared, "UTF-8") || SameEncoding(declared, "UTF-16") ||
                            SameEncoding(declared, "UTF-16LE") || SameEncoding(declared, "UTF-16BE");
    if (!utf8Family) {
        plan.encoding = declared.c_str();
        return true;
    }
    if (!ValidUtf8(text)) {
        error = "the file holds bytes that are not UTF-8";
        return false;
    }
    return true;
}

} // namespace

bool DecodeFileBytes(std::string_view bytes, std::string& utf8, std::string& error) {
    Decoding plan;
    if (!PlanDecoding(bytes, plan, error))
        return false;
    if (plan.encoding)
        return Convert(bytes.substr(plan.offset), plan.encoding, utf8, error);
    utf8.assign(bytes.data() + plan.offset, bytes.size() - plan.offset);
    return true;
}

bool DecodeFileBytesInPlace(std::string& bytes, std::string& error) {
    Decoding plan;
    if (!PlanDecoding(bytes, plan, error))
        return false;
    if (!plan.encoding) {
        bytes.erase(0, plan.offset);
        return true;
    }
    std::string utf8;
    if (!Convert(std::string_view(bytes).substr(plan.offset), plan.encoding, utf8, error))
        return false;
    bytes = std::move(utf8);
    return true;
}

} // namespace partfam::xmlimpl
