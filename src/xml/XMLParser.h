// XMLParser, XMLNode and XMLNodeArray: the library's document layer over libxml2.
//
// Handles are shared references. Copies of an XMLParser share one document, copies of an XMLNode
// denote the same node, and a node keeps its document alive after the last parser is gone. A
// node removed from its tree stays usable for as long as a handle refers to it (it can be put back
// with AppendChild or InsertChild); a detached or cloned subtree that nobody refers to any more is
// freed at once. Inserting never merges adjacent text nodes, so child counts and child indexes
// stay what the caller built.
//
// Engine handles: GetDocument/SetDocument hand libxml2's xmlDoc across, GetNode/SetNode and the
// node constructor its xmlNode (the document node is the xmlDoc itself, seen as an xmlNode), and
// GetChildNodes() without arguments the first child of the node's children list (follow ->next).
// This header does not need libxml2's headers; the engine types are only forward-declared. The
// layer keeps its own bookkeeping in the _private fields of every xmlDoc and xmlNode it sees:
// hosts must not use those fields on documents they hand to it. A document that no parser or node
// holds yet is adopted when it is handed in (SetDocument, the node constructor): from then on the
// layer frees it with its last reference, and the host must not free it itself.
//
// Texts are UTF-16 (std::u16string). Where a "std::string" form exists beside a u16string form it
// holds UTF-8 and behaves alike. The "const char*" name overloads are the fast forms for loaders:
// they take UTF-8 names (ASCII in practice) and skip the conversion of the name.
//
// Path queries are XPath 1.0, evaluated with the node as context. The prefix "ms" is bound in every
// query, with ms:string-compare(a, b[, lang[, options]]) returning -1, 0 or 1; options containing
// "i" compare without regard to case (Unicode case mapping), otherwise the comparison is ordinal
// (by UTF-16 code units; the language argument is accepted and not used).
// Values from outside belong in XPath variables (the XPathVariables overloads, "Row[@RowId=$id]")
// or, where a query must be built as text, in partfam::XPathLiteral; never paste them in raw.
//
// Parsing never reads the network, external entities or external DTDs, and collects its errors
// instead of printing them (GetParseError). Text nodes that hold only white space are not kept
// (except under xml:space="preserve"), so a document reads back with the same children whether or
// not it was saved indented.
//
// The XML declaration is not a node here: it is a property of the document (its version, its
// encoding, whether it has one at all). CreateXmlDocument sets it, SetXml/LoadXmlDocument take it
// from the text, GetXml writes it at the start, SaveXmlDocument encodes the file as it says.
//
// Platform variant values (VARIANT) have no counterpart on this platform: the GetProperty and
// SetProperty forms for them are left out. Every other described target and value kind exists.
//
// No operation throws; failures are a false result, an empty node, 0 or nothing done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

class XMLNode;
class XMLNodeArray;
class XMLParser;

namespace partfam {

// Variables bound for the duration of one query: (name without "$", value). A value is always an
// XPath string, whatever characters it holds.
using XPathVariables = std::vector<std::pair<std::string, std::u16string>>;

// A correctly quoted XPath string literal for any value: 'value' or "value", or
// concat('...', "'", '...') when the value holds both quote characters.
std::u16string XPathLiteral(std::u16string_view value);

namespace xmlimpl {
struct DocHolder;
struct Access;
} // namespace xmlimpl

} // namespace partfam

class XMLNode {
public:
    using XPathVariables = partfam::XPathVariables;

    XMLNode() = default;
    // Refers to that engine node (null gives an empty node; so does a node without a document).
    explicit XMLNode(_xmlNode* node);
    XMLNode(const XMLNode& other);
    XMLNode(XMLNode&& other) noexcept;
    XMLNode& operator=(const XMLNode& other);
    XMLNode& operator=(XMLNode&& other) noexcept;
    virtual ~XMLNode();

    // --- identity and navigation ---------------------------------------------------------------
    bool IsNode() const { return m_node != nullptr; }
    // Identity, not equal content; two empty nodes are the same, an empty and a non-empty are not.
    bool IsSameNode(const XMLNode& other) const { return m_node == other.m_node; }
    // The parent; the document node for the root element; empty for the document, for an
    // attribute (which has no parent in the DOM) and for a detached node.
    XMLNode GetParentNode() const;

    // True when the path selects at least one node; the first in document order is stored. When
    // nothing is selected (or the path is refused) the node to fill is left unchanged.
    bool GetChildNode(const std::u16string& path, XMLNode& node) const;
    bool GetChildNode(const std::u16string& path, XMLNode& node, const XPathVariables& variables) const;
    bool GetChildNode(const char* path, XMLNode& node) const;
    bool GetChildNode(const char* path, XMLNode& node, const XPathVariables& variables) const;
    // False when this node is empty or the path is refused (also when it yields no node set);
    // otherwise the list holds every selected node in document order. The list is emptied first.
    bool SelectChildNodes(const std::u16string& path, XMLNodeArray& list) const;
    bool SelectChildNodes(const std::u16string& path, XMLNodeArray& list, const XPathVariables& variables) const;
    bool SelectChildNodes(const char* path, XMLNodeArray& list) const;
    bool SelectChildNodes(const char* path, XMLNodeArray& list, const XPathVariables& variables) const;

    // Fast lookups without XPath for loaders: the first direct child element with exactly that name
    // (and with that attribute holding exactly that value). False, node unchanged, when none.
    bool FindChildElement(const std::u16string& name, XMLNode& element) const;
    bool FindChildElement(const char* name, XMLNode& element) const;
    bool FindChildElement(const std::u16string& name, const std::u16string& attribute, const std::u16string& value,
                          XMLNode& element) const;
    bool FindChildElement(const char* name, const char* attribute, const std::u16string& value, XMLNode& element) const;
    // The next following sibling element with exactly that name: the node to fill (which may be
    // this very node) becomes it, or empty; the result says which. With FindChildElement this
    // walks a table in one pass over memory, the fastest way to load large documents:
    //   for (bool more = rows.FindChildElement("Row", row); more; more = row.GetNextSiblingElement("Row", row))
    bool GetNextSiblingElement(const char* name, XMLNode& element) const;
    bool GetNextSiblingElement(const std::u16string& name, XMLNode& element) const;

    // Direct children whose name equals the name exactly (any kind: "#text" gives text children).
    // False only when this node is empty. The list is emptied first.
    bool GetChildNodes(const std::u16string& name, XMLNodeArray& list) const;
    bool GetChildNodes(const char* name, XMLNodeArray& list) const;
    // All direct children of every kind, in order. The list is emptied first.
    bool GetChildNodes(XMLNodeArray& list) const;
    // The engine's list of direct children: the first child (follow ->next), null when there are
    // none or this node is empty.
    _xmlNode* GetChildNodes() const;
    // GetChildCount and GetChildNodeByIdx walk the children list (libxml2 keeps no index): loops
    // over large lists use GetChildNodes or the sibling steps instead.
    int GetChildCount() const;
    // True when 0 <= index < GetChildCount(); the child is stored. Otherwise the node is unchanged.
    bool GetChildNodeByIdx(int index, XMLNode& node) const;
    // False only when this node is empty; the node to fill becomes the first child or empty.
    bool GetFirstChildNode(XMLNode& node) const;
    // True when there is a last child, which is stored; otherwise false and the node is unchanged.
    bool GetLastChildNode(XMLNode& node) const;
    // The node to fill becomes the following sibling or empty; the result says which. The node to
    // fill may be this very node, which then steps along the sibling chain.
    bool GetNextSibling(XMLNode& node) const;
    bool GetChildNames(std::vector<std::u16string>& names) const;
    // Attribute names in document order (namespace declarations are not attributes here); false
    // for an empty node and for nodes other than elements. The list is emptied first.
    bool GetProperties(std::vector<std::u16string>& names) const;

    _xmlNode* GetNode() const { return m_node; }
    void SetNode(_xmlNode* node);

    // --- content --------------------------------------------------------------------------------
    // DOM names: the tag, the attribute name, "#text", "#comment", "#cdata-section", "#document",
    // a processing instruction's target.
    bool GetNodeName(std::u16string& name) const;
    bool GetNodeName(std::string& name) const;
    // All text of the node and its descendants, in document order.
    bool GetNodeText(std::u16string& text) const;
    bool GetNodeText(std::string& text) const;
    // An element's children are all replaced by one text node (none for an empty text); other
    // nodes get the text as their value. False for an empty node and for the document.
    bool SetNodeText(const std::u16string& text);
    // The value of a text, CDATA, comment, processing-instruction or attribute node; false for
    // elements, documents and the rest.
    bool GetNodeValue(std::u16string& value) const;
    bool GetNodeValue(std::string& value) const;
    bool SetNodeValue(const std::u16string& value);
    // The markup of the node and its subtree (for the document node, the whole document with its
    // declaration).
    bool GetXml(std::u16string& xml) const;
    bool GetXml(std::string& xml) const;

    // --- typed attribute access (elements only; false for every other node) ---------------------
    // Text: emptied first; false when the attribute is missing.
    bool GetProperty(const std::u16string& name, std::u16string& value) const;
    bool GetProperty(const std::u16string& name, std::string& value) const;
    // Double: set to 0.0 first; the leading number of the text in the "C" locale ("1.5x" is 1.5,
    // "1,5" is 1.0, no number is 0.0 with result true).
    bool GetProperty(const std::u16string& name, double& value) const;
    // int and short: set to 0 first; long: left unchanged on failure. The text converts as the
    // platform's number conversion does in the user's locale: blanks around it, a sign, the
    // user's group separators and decimal separator; a fraction rounds half to even. Not a number
    // or out of range: false (and 0, or unchanged for long).
    bool GetProperty(const std::u16string& name, int& value) const;
    bool GetProperty(const std::u16string& name, long& value) const;
    bool GetProperty(const std::u16string& name, short& value) const;
    // Boolean: set to false first; "true"/"false" in any case, else a number in the user's locale
    // is true when not zero, else false; the result is true whenever the attribute exists.
    bool GetProperty(const std::u16string& name, bool& value) const;

    bool GetProperty(const char* name, std::u16string& value) const;
    bool GetProperty(const char* name, std::string& value) const;
    bool GetProperty(const char* name, double& value) const;
    bool GetProperty(const char* name, int& value) const;
    bool GetProperty(const char* name, long& value) const;
    bool GetProperty(const char* name, short& value) const;
    bool GetProperty(const char* name, bool& value) const;
    // Whether the element has the attribute.
    bool HasProperty(const char* name) const;
    bool HasProperty(const std::u16string& name) const;

    // Creates or replaces the attribute. A null text pointer writes nothing and yields false.
    // Doubles are written "%.12f" in the "C" locale ("2.500000000000"), integers in decimal,
    // booleans as "true"/"false". Invalid attribute names are refused (false).
    bool SetProperty(const std::u16string& name, const char16_t* value);
    bool SetProperty(const std::u16string& name, const std::u16string& value);
    bool SetProperty(const std::u16string& name, const char* value); // UTF-8
    bool SetProperty(const std::u16string& name, int value);
    bool SetProperty(const std::u16string& name, long value);
    bool SetProperty(const std::u16string& name, double value);
    bool SetProperty(const std::u16string& name, bool value);
    bool SetProperty(const char* name, const char16_t* value);
    bool SetProperty(const char* name, const std::u16string& value);
    bool SetProperty(const char* name, const char* value); // UTF-8
    bool SetProperty(const char* name, int value);
    bool SetProperty(const char* name, long value);
    bool SetProperty(const char* name, double value);
    bool SetProperty(const char* name, bool value);

    // Flags as the family document stores them: false when missing (the boolean is unchanged),
    // otherwise true and the boolean is whether the value is "true" in any letter case.
    bool GetStrBoolProperty(const std::u16string& name, bool& value) const;
    bool GetStrBoolProperty(const char* name, bool& value) const;
    bool SetStrBoolProperty(const std::u16string& name, bool value);
    bool SetStrBoolProperty(const char* name, bool value);
    // True when this is an element (whether or not it had the attribute).
    bool RemoveProperty(const std::u16string& name);
    bool RemoveProperty(const char* name);

    // --- building and rearranging ----------------------------------------------------------------
    // A new element appended as last child, with its text when given and not empty, and each
    // attribute whose name and value are both given. Refusals (invalid names, a second root
    // element) give an empty node; what was done before the refusal stays done.
    XMLNode AddNode(const std::u16string& name, const char16_t* text = nullptr, const char16_t* attribute1 = nullptr,
                    const char16_t* value1 = nullptr, const char16_t* attribute2 = nullptr,
                    const char16_t* value2 = nullptr, const char16_t* attribute3 = nullptr,
                    const char16_t* value3 = nullptr);
    XMLNode AddNode(const char* name, const char16_t* text = nullptr, const char* attribute1 = nullptr,
                    const char16_t* value1 = nullptr, const char* attribute2 = nullptr,
                    const char16_t* value2 = nullptr, const char* attribute3 = nullptr,
                    const char16_t* value3 = nullptr);
    // The same, inserted as the preceding sibling of this node.
    XMLNode AddNodeBefore(const std::u16string& name, const char16_t* text = nullptr,
                          const char16_t* attribute1 = nullptr, const char16_t* value1 = nullptr,
                          const char16_t* attribute2 = nullptr, const char16_t* value2 = nullptr);
    XMLNode AddNodeBefore(const char* name, const char16_t* text = nullptr, const char* attribute1 = nullptr,
                          const char16_t* value1 = nullptr, const char* attribute2 = nullptr,
                          const char16_t* value2 = nullptr);
    // The first node the name selects as a path, else a new last child element of that name.
    XMLNode GetOrAddNode(const std::u16string& name);
    XMLNode GetOrAddNode(const char* name);
    // Moves the node (from anywhere, also from another document) to be the last child. Empty node
    // when either is empty or the move is refused (an ancestor under its descendant, a second
    // root element, a node kind that cannot go there).
    XMLNode AppendChild(const XMLNode& node);
    // Inserts before the child at the index (children of every kind count); a negative index or
    // one not below the child count appends. On success the argument refers to the inserted node.
    XMLNode InsertChild(XMLNode& node, int index);
    // Inserts before the reference, which must be a child of this node; an empty reference
    // appends. Unlike InsertChild it needs no walk of the children. On success the argument
    // refers to the inserted node; otherwise the result is empty and nothing moved.
    XMLNode InsertBefore(XMLNode& node, const XMLNode& reference);
    // A detached copy in this node's document: deep with all descendants, else with attributes only.
    XMLNode CloneNode(bool deep) const;
    // Copies an element (of any document) as last child: its name and attributes, with deep its
    // child elements likewise, and for an element without child elements its text. Anything but
    // an element as source gives an empty node and changes nothing.
    XMLNode ImportNode(const XMLNode& source, bool deep);
    // Detaches the node from its parent; with release this handle becomes empty, else it keeps the
    // detached node. False when the node has no parent or cannot be removed.
    bool RemoveThisNode(bool release);
    // Removes and releases the first node the path selects; true when it selects nothing.
    bool RemoveChildNode(const std::u16string& path);
    bool RemoveChildNode(const std::u16string& path, const XPathVariables& variables);
    bool RemoveChildNode(const char* path);
    bool RemoveChildNode(const char* path, const XPathVariables& variables);

private:
    friend struct partfam::xmlimpl::Access;
    struct Adopt {};
    // Takes over one reference that the caller already counted.
    XMLNode(_xmlNode* node, Adopt) noexcept : m_node(node) {}

    _xmlNode* m_node = nullptr;
};

// An ordered list of nodes with the container operations of the platform's class library.
// Indexes run from 0 to GetSize() - 1. An index outside that range never reads or writes outside
// the list: GetAt returns an empty node, ElementAt and operator[] return a scratch empty node owned
// by the array (whatever is stored in it is discarded at the next such access), SetAt, InsertAt,
// RemoveAt and SetSize refuse with false. Allocation failures are refused the same way.
class XMLNodeArray {
public:
    XMLNodeArray() = default;
    XMLNodeArray(const XMLNodeArray& other);
    XMLNodeArray(XMLNodeArray&& other) noexcept;
    XMLNodeArray& operator=(const XMLNodeArray& other);
    XMLNodeArray& operator=(XMLNodeArray&& other) noexcept;
    virtual ~XMLNodeArray();

    int GetSize() const { return static_cast<int>(m_nodes.size()); }
    int GetCount() const { return static_cast<int>(m_nodes.size()); }
    bool IsEmpty() const { return m_nodes.empty(); }
    int GetUpperBound() const { return static_cast<int>(m_nodes.size()) - 1; }

    const XMLNode& GetAt(int index) const;
    XMLNode& ElementAt(int index);
    const XMLNode& ElementAt(int index) const;
    XMLNode& operator[](int index) { return ElementAt(index); }
    const XMLNode& operator[](int index) const { return GetAt(index); }

    bool SetAt(int index, const XMLNode& node);
    // Grows the list with empty nodes as needed; false for a negative index.
    bool SetAtGrow(int index, const XMLNode& node);
    // Index of the new entry, -1 when it could not be added.
    int Add(const XMLNode& node);
    int Add(XMLNode&& node);
    // Index of the first appended entry (the old size), -1 on failure.
    int Append(const XMLNodeArray& other);
    void Copy(const XMLNodeArray& other);
    // Inserts count copies at the index; an index past the end first grows the list with empty
    // nodes. False for a negative index or count.
    bool InsertAt(int index, const XMLNode& node, int count = 1);
    bool InsertAt(int startIndex, const XMLNodeArray& list);
    // False (nothing removed) unless 0 <= index and index + count <= size.
    bool RemoveAt(int index, int count = 1);
    void RemoveAll();
    // New entries are empty nodes; growBy -1 keeps the current growth step.
    bool SetSize(int newSize, int growBy = -1);
    void FreeExtra();
    // The entries as one contiguous block (null when the list is empty).
    XMLNode* GetData() { return m_nodes.empty() ? nullptr : m_nodes.data(); }
    const XMLNode* GetData() const { return m_nodes.empty() ? nullptr : m_nodes.data(); }

    // One name per entry, in order; false at the first empty entry (the names so far stay).
    bool GetNodeNames(std::vector<std::u16string>& names) const;

private:
    friend struct partfam::xmlimpl::Access;
    std::vector<XMLNode> m_nodes;
    int m_growBy = 0;
    XMLNode m_scratch;
};

class XMLParser {
public:
    // A new empty document without declaration.
    XMLParser();
    // A document parsed from the text; when it does not parse, an empty document.
    explicit XMLParser(const std::u16string& xml);
    XMLParser(const XMLParser& other);
    XMLParser(XMLParser&& other) noexcept;
    XMLParser& operator=(const XMLParser& other);
    XMLParser& operator=(XMLParser&& other) noexcept;
    virtual ~XMLParser();

    // Gives the document the declaration version "1.0" with this encoding (the library passes
    // "UTF-16"). False without a document or for a name that is no encoding name.
    bool CreateXmlDocument(const std::u16string& encoding);
    // Replaces the document's content by the parsed text (every copy of this parser sees it);
    // true when the text parsed, otherwise the document is empty. The text is already decoded: a
    // declaration's encoding only says how SaveXmlDocument writes the file.
    bool SetXml(const std::u16string& xml);
    bool SetXml(const std::string& xml); // UTF-8
    // The whole document, declaration included.
    bool GetXml(std::u16string& xml) const;
    bool GetXml(std::string& xml) const;
    // Frees what *xml holds (null or a string from this function), then stores a new
    // NUL-terminated copy, allocated with std::malloc; release it with FreeXml (or std::free).
    bool GetXml(char16_t** xml) const;
    static void FreeXml(char16_t* xml);
    // The first error of the last parse (SetXml, LoadXmlDocument, the text constructor); false
    // when that parse succeeded.
    bool GetParseError(std::u16string& message) const;

    // The root element; the document node while there is none; empty without a document.
    XMLNode GetRootNode() const;
    bool GetNode(XMLNode& node) const;
    // The root element when its name equals the name exactly (null: the root element or the
    // document node); false otherwise. The node is emptied first.
    bool GetNode(const char16_t* name, XMLNode& node) const;
    bool GetNode(const std::u16string& name, XMLNode& node) const;
    // A new last child of the root element (the new root while there is none).
    XMLNode AddNode(const std::u16string& name, const char16_t* text = nullptr, const char16_t* attribute1 = nullptr,
                    const char16_t* value1 = nullptr, const char16_t* attribute2 = nullptr,
                    const char16_t* value2 = nullptr);
    XMLNode AddNode(const char* name, const char16_t* text = nullptr, const char* attribute1 = nullptr,
                    const char16_t* value1 = nullptr, const char* attribute2 = nullptr,
                    const char16_t* value2 = nullptr);
    // Every element of that name ("*": every element) in document order. False without a
    // document or for an empty name. The list is emptied first.
    bool GetNodesByTag(const std::u16string& name, XMLNodeArray& list) const;
    // Detaches every element of that name; elements inside one of them go with it.
    void RemoveNodesByTag(const std::u16string& name);
    // Children of every kind of the root element; 0 without a root element.
    int GetNodesCount() const;

    // A number that changes whenever the document is edited through this layer or replaced
    // (SetXml, LoadXmlDocument, SetDocument), and that no other document state ever had; a
    // cache of what the document holds keeps it to know when to rebuild. 0 without a document.
    uint64_t GetRevision() const;
    // The revision given last to any document of the process: while it stays the same, no
    // document changed, so a memo of several documents' revisions still holds. It moves with
    // every edit anywhere, so a memo keyed on it alone is only a shortcut, never stale.
    static uint64_t NewestRevision();

    _xmlDoc* GetDocument() const;
    // This parser (not its copies) now refers to that document, sharing it with whatever parser
    // already holds it; a document nobody holds yet is adopted. Null leaves it without document.
    void SetDocument(_xmlDoc* document);

    // True when the file exists and parsed; a missing or unreadable file leaves the document as it
    // was, a file that does not parse leaves it empty. UTF-8 and UTF-16 files (with byte-order
    // mark or declaration) are read.
    bool LoadXmlDocument(const std::u16string& path);
    bool LoadXmlDocument(const std::string& path);
    // Writes the document (indented first with FormatXml when format is true) beside the target and
    // renames it over, so a failed save leaves the old file. Encoded as the declaration says:
    // UTF-16 little-endian with byte-order mark for "UTF-16", UTF-8 without declaration encoding.
    // A null path writes to a new file from GenericXmlFilename.
    bool SaveXmlDocument(const char16_t* path, bool format);
    bool SaveXmlDocument(const std::u16string& path, bool format);
    bool SaveXmlDocument(const std::string& path, bool format);

    // Saves that keep the file: the text the document was last parsed from (SetXml,
    // LoadXmlDocument), with only what was changed since through this layer written anew. Every
    // other node keeps its bytes: white space, comments, CDATA sections, references, quotes and
    // attribute order. A new element is laid out like its siblings (a new element among indented
    // ones gets their indentation, one in a one-line list stays on that line), a removed one takes
    // the white space before it along, and text is never re-indented. An unchanged document gives
    // back the text itself. The caller supplies the text (a document does not keep it): `source`
    // is the parsed UTF-8 text, `fileBytes` the bytes of the file (decoded as LoadXmlDocument
    // decodes them), and the result of EncodeKeepingLayout is encoded as those bytes were. False,
    // with the reason, for any other text, after an indenting save (FormatXml) and for a
    // document with internal entities (their references were expanded when it was read). Edits
    // made directly on the engine's nodes are not seen. The formatted save above is unchanged.
    bool GetXmlKeepingLayout(std::string_view source, std::string& xml, std::string* error = nullptr) const;
    // The bytes SaveXmlDocument(path, false) writes, for callers that write them themselves.
    bool EncodeForFile(std::string& bytes) const;
    bool EncodeKeepingLayout(std::string fileBytes, std::string& bytes, std::string* error = nullptr) const;
    // The same handed to `write` in pieces: for a UTF-8 file the unchanged runs of fileBytes go to
    // it as they are, so a large document is never copied. False when `write` returns false.
    bool WriteKeepingLayout(std::string_view fileBytes, const std::function<bool(std::string_view)>& write,
                            std::string* error = nullptr) const;
    // Whether the document's layout is known: it was parsed from a text, has no internal entities
    // and was not indented since.
    bool HasKnownLayout() const;
    // Whether the save above can keep the layout with these file bytes.
    bool KeepsLayoutOf(std::string_view fileBytes) const;
    // Whether anything changed through this layer since the last parse (true when not known).
    bool IsChangedSinceRead() const;

    // Inserts indentation text nodes (a line feed and two spaces per level, at most 78) before
    // every non-text node of the list and its descendants, and after the last one of each list.
    // Without a list, the children of the document's root element at the given level.
    static void FormatXml(_xmlDoc* document, _xmlNode* list, int level);
    // The temporary folder, "/", a new braced upper-case GUID and ".xml". Always true.
    static bool GenericXmlFilename(std::u16string& path);

private:
    friend struct partfam::xmlimpl::Access;
    partfam::xmlimpl::DocHolder* m_holder = nullptr;
};
