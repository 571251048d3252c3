/*
 * Lets several parser handles share one libxml2 document through a counted holder, and moves text
 * into and out of that document. Each handle points to a holder, and the holder keeps one counted
 * reference on a document core, which points back to the holder showing it. Parsing puts a new
 * core into the existing holder, so every copy of the parser sees the new document, while
 * assignment and SetDocument change only the one handle. A handle may have no holder, and a holder
 * no core, so lookups go through GetDocument and treat null as "no document".
 */
#include "xml/XMLParser.h"

#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

using namespace partfam::xmlimpl;
using partfam::AppendUtf16;
using partfam::ToUtf8;

namespace {

// Gives up one parser's reference. Only the last one releases the core, and the document outlives
// that if node handles still count on it.
void DropHolder(DocHolder* holder) {
    if (!holder || --holder->refs > 0)
        return;
    if (DocCore* core = holder->core) {
        // The back pointer must not outlive the holder, because SetDocument follows it to find a
        // holder to share.
        if (core->holder == holder)
            core->holder = nullptr;
        ReleaseCore(core);
    }
    delete holder;
}

// Makes the holder show the document (which gets a core if it has none); false when no core
// could be made, the holder then keeps what it had.
bool Show(DocHolder* holder, xmlDocPtr doc) {
    DocCore* core = CoreOf(doc);
    if (!core)
        return false;
    RetainCore(core);
    // The old core is released last, once the holder and the new core already point to each other.
    DocCore* old = holder->core;
    holder->core = core;
    core->holder = holder;
    if (old) {
        if (old->holder == holder)
            old->holder = nullptr;
        ReleaseCore(old);
    }
    return true;
}

// A fresh document for the holder: the parsed one, or an empty one when the parse failed.
bool Replace(DocHolder* holder, xmlDocPtr parsed, bool hasDeclaration, const std::string& error) {
    // Takes ownership of the parsed document. The result tells whether the parse succeeded, not
    // whether the holder has a document: after a syntax error the holder shows an empty document
    // and the result is false.
    const bool ok = parsed != nullptr;
    holder->parseError = ok ? std::string() : error;
    xmlDocPtr doc = parsed ? parsed : xmlNewDoc(BAD_CAST "1.0");
    if (!doc)
        return false;
    // A new document has no core yet, so Show makes one and the declaration goes with it.
    if (!Show(holder, doc)) {
        // No core took the document over, so it is still owned here and would leak.
        xmlFreeDoc(doc);
        return false;
    }
    holder->core->hasDeclaration = ok && hasDeclaration;
    return ok;
}

// The document node stands in for a missing root, so adding a child to the result creates the root
// element.
xmlNodePtr RootOrDocument(xmlDocPtr doc) {
    if (!doc)
        return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    return root ? root : reinterpret_cast<xmlNodePtr>(doc);
}

bool ParseInto(DocHolder* holder, std::string_view text) {
    if (!holder || !holder->core)
        return false;
    std::string error;
    bool hasDeclaration = false;
    xmlDocPtr doc = ParseMemory(text, error, hasDeclaration);
    const bool parsed = Replace(holder, doc, hasDeclaration, error);
    // Recorded only after Replace, because the source belongs to the new core; before that call
    // the holder still has the old one.
    if (parsed)
        RecordSource(*holder->core, text);
    return parsed;
}

// Elements of the document in document order; with `skipInside`, not below a match.
template <class Visit> void ForEachElement(xmlDocPtr doc, std::string_view name, bool skipInside, Visit&& visit) {
    const bool all = name == "*";
    xmlNodePtr node = doc->children;
    while (node) {
        bool descend = node->type == XML_ELEMENT_NODE && node->children;
        if (node->type == XML_ELEMENT_NODE && (all || NameEquals(node, name))) {
            if (!visit(node))
                return;
            if (skipInside)
                descend = false;
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Climbs until an ancestor has a following sibling. In <a><b><c/></b><d/></a>, c has none,
        // so the walk climbs to b and goes on with d; after d it climbs through a to the document
        // node and ends.
        while (node && !node->next) {
            node = node->parent;
            if (node && IsDocumentNode(node))
                node = nullptr;
        }
        if (node)
            node = node->next;
    }
}

} // namespace

namespace partfam::xmlimpl {
bool ParseFileIntoHolder(DocHolder* holder, std::string_view bytes) {
    if (!holder || !holder->core)
        return false;
    std::string utf8, error;
    // Bytes that cannot be decoded count as a failed parse: the old content goes and the decoding
    // error is kept for GetParseError.
    if (!DecodeFileBytes(bytes, utf8, error))
        return Replace(holder, nullptr, false, error);
    return ParseInto(holder, utf8);
}
} // namespace partfam::xmlimpl

XMLParser::XMLParser() {
    InitializeEngine();
    m_holder = new (std::nothrow) DocHolder;
    if (!m_holder) {
        NoteGuardedFailure();
        return;
    }
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // If this fails the holder stays without a core, and the parser behaves as one without a
    // document.
    if (doc && !Show(m_holder, doc))
        xmlFreeDoc(doc);
}

XMLParser::XMLParser(const std::u16string& xml) : XMLParser() {
    SetXml(xml);
}

XMLParser::XMLParser(const XMLParser& other) : m_holder(other.m_holder) {
    if (m_holder)
        ++m_holder->refs;
}

XMLParser::XMLParser(XMLParser&& other) noexcept : m_holder(other.m_holder) {
    other.m_holder = nullptr;
}

XMLParser& XMLParser::operator=(const XMLParser& other) {
    // Counting up before dropping makes self-assignment harmless: a count of 1 goes to 2 and back
    // to 1, never to 0.
    if (other.m_holder)
        ++other.m_holder->refs;
    DocHolder* old = m_holder;
    m_holder = other.m_holder;
    DropHolder(old);
    return *this;
}

XMLParser& XMLParser::operator=(XMLParser&& other) noexcept {
    // Without this test a self-move would null the handle and drop its own holder.
    if (this != &other) {
        DocHolder* old = m_holder;
        m_holder = other.m_holder;
        other.m_holder = nullptr;
        DropHolder(old);
    }
    return *this;
}

XMLParser::~XMLParser() {
    DropHolder(m_holder);
}

bool XMLParser::CreateXmlDocument(const std::u16string& encoding) {
    return Guarded(false, [&] {
        xmlDocPtr doc = GetDocument();
        const std::string name = ToUtf8(encoding);
        if (!doc || !IsValidEncodingName(name))
            return false;
        // Both strings are allocated before either old one is freed, so a failed allocation leaves
        // the declaration as it was.
        xmlChar* copy = xmlStrdup(BAD_CAST name.c_str());
        xmlChar* version = xmlStrdup(BAD_CAST "1.0");
        if (!copy || !version) {
            xmlFree(copy);
            xmlFree(version);
            return false;
        }
        xmlFree(const_cast<xmlChar*>(doc->encoding));
        xmlFree(const_cast<xmlChar*>(doc->version));
        doc->encoding = copy;
        doc->version = version;
        NoteChange(reinterpret_cast<xmlNodePtr>(doc), kTagChangedMark);
        m_holder->core->hasDeclaration = true;
        Touch(doc);
        return true;
    });
}

bool XMLParser::SetXml(const std::u16string& xml) {
    return Guarded(false, [&] {
        std::u16string_view text(xml);
        // A leading byte-order mark is not part of the markup. One is removed here; the UTF-8
        // overload passes its text on as given.
        if (!text.empty() && text[0] == u'\uFEFF')
            text.remove_prefix(1);
        return ParseInto(m_holder, ToUtf8(text));
    });
}

bool XMLParser::SetXml(const std::string& xml) {
    return Guarded(false, [&] { return ParseInto(m_holder, xml); });
}

bool XMLParser::GetXml(std::string& xml) const {
    return Guarded(false, [&] {
        xml.clear();
        return m_holder && m_holder->core && SerializeDocument(*m_holder->core, xml);
    });
}

bool XMLParser::GetXml(std::u16string& xml) const {
    return Widened(xml, [&](std::string& utf8) { return GetXml(utf8); });
}

bool XMLParser::GetXml(char16_t** xml) const {
    if (!xml)
        return false;
    // The incoming pointer is freed, so it must be initialised. It is then nulled at once, so a
    // failure never leaves the caller a dangling pointer.
    FreeXml(*xml);
    *xml = nullptr;
    return Guarded(false, [&] {
        std::u16string text;
        if (!GetXml(text))
            return false;
        // One extra unit for the terminator: a text of 3 units takes 8 bytes.
        auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
        if (!copy)
            return false;
        std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
        copy[text.size()] = 0;
        *xml = copy;
        return true;
    });
}

void XMLParser::FreeXml(char16_t* xml) {
    std::free(xml);
}

bool XMLParser::GetParseError(std::u16string& message) const {
    return Guarded(false, [&] {
        message.clear();
        if (!m_holder || m_holder->parseError.empty())
            return false;
        AppendUtf16(message, m_holder->parseError);
        return true;
    });
}

XMLNode XMLParser::GetRootNode() const {
    return Access::Wrap(RootOrDocument(GetDocument()));
}

bool XMLParser::GetNode(XMLNode& node) const {
    node = XMLNode();
    xmlNodePtr start = RootOrDocument(GetDocument());
    if (!start)
        return false;
    node.SetNode(start);
    return node.IsNode();
}

bool XMLParser::GetNode(const char16_t* name, XMLNode& node) const {
    return Guarded(false, [&] {
        node = XMLNode();
        xmlNodePtr start = RootOrDocument(GetDocument());
        if (!start)
            return false;
        if (!name) {
            node.SetNode(start);
            return node.IsNode();
        }
        const std::string wanted = ToUtf8(name);
        // Tests the root and the siblings after it, not those before it. A document node is tested
        // alone.
        for (xmlNodePtr candidate = start; candidate; candidate = IsDocumentNode(candidate) ? nullptr : candidate->next)
            if (NameEquals(candidate, wanted)) {
                node.SetNode(candidate);
                return node.IsNode();
            }
        return false;
    });
}

bool XMLParser::GetNode(const std::u16string& name, XMLNode& node) const {
    // c_str() is never null, so an empty name is compared as a name and does not select the root
    // as a null pointer does.
    return GetNode(name.c_str(), node);
}

XMLNode XMLParser::AddNode(const std::u16string& name, const char16_t* text, const char16_t* attribute1,
                           const char16_t* value1, const char16_t* attribute2, const char16_t* value2) {
    XMLNode parent = GetRootNode();
    return parent.AddNode(name, text, attribute1, value1, attribute2, value2);
}

XMLNode XMLParser::AddNode(const char* name, const char16_t* text, const char* attribute1, const char16_t* value1,
                           const char* attribute2, const char16_t* value2) {
    XMLNode parent = GetRootNode();
    return parent.AddNode(name, text, attribute1, value1, attribute2, value2);
}

bool XMLParser::GetNodesByTag(const std::u16string& name, XMLNodeArray& list) const {
    return Guarded(false, [&] {
        list.RemoveAll();
        xmlDocPtr doc = GetDocument();
        if (!doc || name.empty())
            return false;
        bool ok = true;
        // The lambda both stores and returns the append result, so a failed append ends the walk
        // and the partial list is emptied below. No match is still a success, with an empty list.
        ForEachElement(doc, ToUtf8(name), false, [&](xmlNodePtr element) { return ok = AppendHandle(list, element); });
        if (!ok)
            list.RemoveAll();
        return ok;
    });
}

void XMLParser::RemoveNodesByTag(const std::u16string& name) {
    Guarded(false, [&] {
        xmlDocPtr doc = GetDocument();
        if (!doc || name.empty())
            return false;
        std::vector<xmlNodePtr> found;
        // Matches are collected first because detaching changes the links the walk follows. Nested
        // matches are skipped: for <a><a/></a> only the outer one is listed, as the inner one
        // leaves with it and its pointer could be dangling by the time its turn came.
        ForEachElement(doc, ToUtf8(name), true, [&](xmlNodePtr element) {
            found.push_back(element);
            return true;
        });
        for (xmlNodePtr element : found)
            Detach(element);
        return true;
    });
}

int XMLParser::GetNodesCount() const {
    xmlDocPtr doc = GetDocument();
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    int count = 0;
    // Walks the whole child list on each call, so avoid it as a loop condition.
    for (xmlNodePtr child = root ? root->children : nullptr; child; child = child->next)
        ++count;
    return count;
}

uint64_t XMLParser::GetRevision() const {
    return m_holder && m_holder->core ? m_holder->core->revision : 0;
}

uint64_t XMLParser::NewestRevision() {
    return partfam::xmlimpl::NewestRevision();
}

_xmlDoc* XMLParser::GetDocument() const {
    return m_holder && m_holder->core ? m_holder->core->doc : nullptr;
}

void XMLParser::SetDocument(_xmlDoc* document) {
    DocHolder* next = nullptr;
    if (document) {
        DocCore* core = CoreOf(document);
        if (!core)
            return;
        // A core has one back pointer, so a second holder for the same document would break the
        // sharing between parsers.
        if (core->holder) {
            next = core->holder; // the parser that already shows it: share, never own twice
            ++next->refs;
        } else {
            next = new (std::nothrow) DocHolder;
            if (!next) {
                NoteGuardedFailure();
                return;
            }
            RetainCore(core);
            next->core = core;
            core->holder = next;
        }
    } else {
        // A fresh holder without a core, so copies of this parser keep their document. SetXml on
        // this parser then returns false, because ParseInto needs a core to replace.
        next = new (std::nothrow) DocHolder;
        if (!next) {
            NoteGuardedFailure();
            return;
        }
    }
    // Dropped last: if the parser already showed this document, next and old are the same holder,
    // and the reference added above keeps it alive.
    DocHolder* old = m_holder;
    m_holder = next;
    DropHolder(old);
}
