// Private to src/xml: the bookkeeping that ties XMLParser/XMLNode handles to libxml2's trees.
//
// Every xmlDoc the layer has seen carries a DocCore in doc->_private. Every other node carries in
// its own _private the number of XMLNode handles that refer to it (an integer, not a pointer: it
// costs no allocation, and libxml2 neither reads the field nor copies it into copies). The core
// counts all handles to nodes of its document plus the parser documents (DocHolder) showing it; the
// xmlDoc is freed with the last of them. Moving a subtree to another document moves its handles'
// counts along with it, so a handle always keeps alive the document its node is in.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/Utf.h"
#include "util/detail/Guarded.h"
#include "xml/XMLParser.h"

namespace partfam::xmlimpl {

struct DocCore {
    xmlDocPtr doc = nullptr;
    long refs = 0;
    DocHolder* holder = nullptr; // the parser document that shows this xmlDoc now; not owned
    bool hasDeclaration = false;
    xmlXPathContextPtr xpath = nullptr; // made on first query
    uint64_t revision = 0;              // see Touch
    // The text the document was parsed from, for saves that keep its layout (XMLLayout.cpp): its
    // size and hash, and whether the marks of every edit since still describe the differences.
    bool layoutKnown = false;
    uint64_t sourceSize = 0;
    uint64_t sourceHash = 0;
};

// What the copies of one XMLParser share: SetXml through any of them swaps the xmlDoc for all.
struct DocHolder {
    DocCore* core = nullptr; // one counted reference; null when no document could be made
    long refs = 1;
    std::string parseError;
};

// Every public operation runs through the library's one guard.
using partfam::Guarded;
using partfam::NoteGuardedFailure;

// The wide form of a getter that fills UTF-8: the text is emptied first and stays empty on
// failure.
template <class FillUtf8> bool Widened(std::u16string& text, FillUtf8&& fill) noexcept {
    return Guarded(false, [&] {
        text.clear();
        std::string utf8;
        if (!fill(utf8))
            return false;
        AppendUtf16(text, utf8);
        return true;
    });
}

// What libxml2 hands out, freed when the scope ends, also when an exception leaves it.
struct XmlCharsFree {
    void operator()(xmlChar* chars) const { xmlFree(chars); }
};
using XmlChars = std::unique_ptr<xmlChar, XmlCharsFree>;
struct XPathObjectFree {
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

inline bool IsDocumentNode(const xmlNode* node) {
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

inline uintptr_t HandleCount(const xmlNode* node) {
    return reinterpret_cast<uintptr_t>(node->_private);
}
inline uintptr_t HandleCount(const xmlAttr* attr) {
    return reinterpret_cast<uintptr_t>(attr->_private);
}

inline DocCore* ExistingCore(xmlDocPtr doc) {
    return static_cast<DocCore*>(doc->_private);
}

// The document's core, made (and the document adopted) when it has none yet; null only when
// memory runs out.
DocCore* CoreOf(xmlDocPtr doc);
// Marks the document as changed: its revision takes a value no document has had before, so a
// cache that remembers a revision can tell whether anything changed since, also across SetXml.
void Touch(xmlDocPtr doc);
// The revision given last to any document; see XMLParser::NewestRevision.
uint64_t NewestRevision();
void RetainCore(DocCore* core);

// Edits mark what they change, so that a save can keep the rest of the text as it was read. Call
// NoteChange before the edit with the node whose own content changes: an element whose children
// or attributes (kTagChangedMark) change, a text node whose value changes, an attribute (which
// marks its element). A node linked in from elsewhere is new where it lands (ForgetOrigin).
// Edits that bypass the marks (indenting) make the layout unknown.
enum : unsigned { kChangedMark = 1, kTagChangedMark = 2 };
void NoteChange(xmlNodePtr node, unsigned marks = kChangedMark);
void ForgetOrigin(xmlNodePtr node);
void ForgetLayout(xmlDocPtr doc);
// Remembers the text a document was just parsed from.
void RecordSource(DocCore& core, std::string_view text);
uint64_t HashSource(std::string_view text);
// The document as UTF-8: `source` (the text it was read from) with only what changed rewritten.
// False with the reason when the source is not that text or the layout is not known.
bool SerializeKeepingLayout(const DocCore& core, std::string_view source, std::string& out, std::string& error);
// The same handed to a sink in pieces, long runs of the source without a copy.
using LayoutSink = std::function<bool(std::string_view piece)>;
bool WriteKeepingLayout(const DocCore& core, std::string_view source, const LayoutSink& sink, std::string& error);
bool IsChangedSinceRead(const DocCore& core);
// The same for the bytes of the file the document was read from, encoded as they were.
bool EncodeKeepingLayout(const DocCore& core, std::string fileBytes, std::string& bytes, std::string& error);
void ReleaseCore(DocCore* core);

// Counts one more handle to the node; false when the node cannot be referred to (null, no
// document, out of memory).
bool RetainNode(xmlNodePtr node);
void ReleaseNode(xmlNodePtr node);

// Frees the tree that holds the node when that tree is detached and no handle refers to any of its
// nodes. Call it after a node lost its last handle and after a node left a detached tree.
void CollectIfOrphaned(xmlNodePtr node);

// Node kinds the layer lets callers move, remove and insert. Declarations (DTD, entities) and
// attributes stay where libxml2 put them: other nodes point into them.
bool IsMovable(const xmlNode* node);
// Whether navigation shows the node's children (entity references and DTDs have engine-internal
// children that must not be handed out).
bool ShowsChildren(const xmlNode* node);

// Links child as last child of parent (before == null) or before the sibling `before`, moving it
// out of wherever it was, across documents too. Never merges text. False when refused; the tree
// is then unchanged.
bool LinkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before);
// Unlinks the node from its parent, keeping it usable on its own (namespaces it uses are declared
// on it), then collects what became unreachable (the node itself when nobody refers to it).
void Detach(xmlNodePtr node);

// DOM name of a node.
void AppendNodeName(const xmlNode* node, std::u16string& out);
void AppendNodeNameUtf8(const xmlNode* node, std::string& out);
// Whether the node's DOM name equals the UTF-8 name.
bool NameEquals(const xmlNode* node, std::string_view name);

// Element and attribute names as the engine accepts them: XML qualified names.
bool IsValidName(std::string_view name);
// A new element in the document, its prefix bound to a namespace in scope at parent when declared
// there; null for an invalid name.
xmlNodePtr NewElement(xmlDocPtr doc, xmlNodePtr parent, std::string_view name);

// Whether a name (with its prefix) equals the one sought, remembered for the last name met: the
// parser keeps one copy of each name, so among a row's cells the same name comes at the same
// address again and again, and comparing its text each time was most of a lookup.
class NameMemo {
public:
    template <class Node, class Equals> bool Matches(const Node* node, Equals&& equals) {
        const xmlChar* prefix = node->ns ? node->ns->prefix : nullptr;
        if (!m_known || node->name != m_name || prefix != m_prefix) {
            m_known = true;
            m_name = node->name;
            m_prefix = prefix;
            m_equal = equals(node);
        }
        return m_equal;
    }

private:
    bool m_known = false, m_equal = false;
    const xmlChar* m_name = nullptr;
    const xmlChar* m_prefix = nullptr;
};

// The attribute with that DOM name ("xml:lang" finds the xml-namespace attribute, a plain name an
// attribute without namespace), or null.
xmlAttrPtr FindAttribute(const xmlNode* element, std::string_view name);
// Whether the attribute has that DOM name, as FindAttribute tells it.
bool AttributeNameEquals(const xmlAttr* attr, std::string_view name);
// The attribute's value; `scratch` receives it when it is not held as one plain text node, and the
// view then points into scratch.
std::string_view AttributeValue(const xmlAttr* attr, std::string& scratch);
bool WriteAttribute(xmlNodePtr element, std::string_view name, std::string_view value);

// Serialisation in UTF-8 without declaration (the document node: with this layer's declaration).
bool SerializeNode(xmlNodePtr node, std::string& out);
bool SerializeDocument(const DocCore& core, std::string& out);
void AppendDeclaration(const DocCore& core, std::string& out);

// Saves the document for a file in the encoding its declaration names (UTF-8 without one).
bool EncodeDocumentForFile(const DocCore& core, std::string& out);

// libxml2's one-time set-up (and our external entity loader); cheap after the first call.
void InitializeEngine();
// An encoding name as a declaration may hold one.
bool IsValidEncodingName(std::string_view name);

// The options of every parse (with XML_PARSE_IGNORE_ENC: the layer decodes before it parses).
extern const int kParseOptions;

// Parsing UTF-8 text; a declared encoding is only recorded. Internal entities are expanded, within
// a budget. Returns a document or null, with the first error in `error`.
xmlDocPtr ParseMemory(std::string_view text, std::string& error, bool& hasDeclaration);

// The bytes of a file as UTF-8: decoded from a byte-order mark's encoding, else from the one the
// declaration names, else checked as UTF-8. False (with the reason) for an encoding we cannot
// decode and for bytes the encoding does not define.
bool DecodeFileBytes(std::string_view bytes, std::string& utf8, std::string& error);
// The same in place, so that a UTF-8 file (the usual case) is never held twice; on failure the
// bytes are left as they were.
bool DecodeFileBytesInPlace(std::string& bytes, std::string& error);

// Decodes file bytes and parses them into the holder, as SetXml does with text; bytes that do not
// decode are a failed parse.
bool ParseFileIntoHolder(DocHolder* holder, std::string_view bytes);

// XPath with the layer's context for the node's document; null on any error. The caller frees the
// result with xmlXPathFreeObject.
xmlXPathObjectPtr Evaluate(xmlNodePtr context, std::string_view path, const XPathVariables* variables);
// A path of plain child steps ("Rows/Row": names without prefix, predicate or axis) selects what
// XPath selects, in document order, by walking the children: the nodes are appended (only the
// first when `firstOnly`) and true returned. False, nothing appended, for any other path or
// context; the caller then evaluates it.
bool SelectChildSteps(xmlNodePtr context, std::string_view path, bool firstOnly, std::vector<xmlNodePtr>& nodes);
void FreeXPathContext(DocCore& core);

// Silences libxml2's global error channels for the scope, optionally collecting the first error.
class ErrorScope {
public:
    explicit ErrorScope(std::string* firstError = nullptr);
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    static void Structured(void* context, xmlErrorPtr error);
    static void Generic(void* context, const char* message, ...);
    xmlGenericErrorFunc m_oldGeneric;
    void* m_oldGenericContext;
    xmlStructuredErrorFunc m_oldStructured;
    void* m_oldStructuredContext;
    std::string* m_firstError;
};

// Access to the handles' private parts for the layer's own code.
struct Access {
    static XMLNode Adopt(xmlNodePtr node) { return XMLNode(node, XMLNode::Adopt{}); }
    // A handle to the node (empty when it cannot be referred to).
    static XMLNode Wrap(xmlNodePtr node);
    static std::vector<XMLNode>& Nodes(XMLNodeArray& list) { return list.m_nodes; }
    static DocHolder* Holder(const XMLParser& parser) { return parser.m_holder; }
};

// Appends a handle for the node; false when memory runs out.
bool AppendHandle(XMLNodeArray& list, xmlNodePtr node);

} // namespace partfam::xmlimpl
