/*
 * Implements a counted handle over libxml2 tree nodes, with navigation, path selection, text and
 * attribute access, and tree building. Public methods convert names and values to UTF-8, mostly
 * inside a Guarded call given the value that stands for failure, and pass the raw node to the
 * helpers in the unnamed namespace. Selection first tries a direct walk over child steps and falls
 * back to XPath evaluation. Element construction and import go through LinkChild, and a new node
 * must be freed here until a parent or a handle has taken it. A handle holds one count on its node
 * from RetainNode to ReleaseNode, so replacing a node always takes the new count before the old
 * one is dropped.
 */
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "xml/detail/XMLConvert.h"
#include "xml/detail/XMLInternal.h"

using namespace partfam::xmlimpl;
using partfam::AppendUtf16;
using partfam::ToUtf16;
using partfam::ToUtf8;

namespace {

// The cast works because xmlDoc and xmlNode begin with the same fields, so a document can travel
// through this code as an xmlNodePtr. A null node gives a null document.
xmlDocPtr DocumentOf(xmlNodePtr node) {
    if (!node)
        return nullptr;
    return IsDocumentNode(node) ? reinterpret_cast<xmlDocPtr>(node) : node->doc;
}

// Accepts null, so callers can pass a handle's m_node without testing it first.
bool IsElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

// Nodes whose DOM value is their text.
bool HasValueText(const xmlNode* node) {
    // Elements and documents land in the default branch: they have text made of their descendants
    // but no value of their own. Attributes also answer false here, so SetValue and GetNodeValue
    // treat them before asking.
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    default:
        return false;
    }
}

// A string_view must not be built from a null pointer, so null becomes an empty name and goes
// through the ordinary lookup.
std::string_view Utf8Name(const char* name) {
    return name ? std::string_view(name) : std::string_view();
}

// -1 when the path is refused, 0 when it selects nothing, 1 when a node was stored.
int SelectFirst(xmlNodePtr context, std::string_view path, const partfam::XPathVariables* variables, XMLNode& out) {
    if (!context)
        return -1;
    // The direct walk knows nothing of variables, so it is tried only when there are none. When
    // SelectChildSteps returns false the path is not rejected yet: control falls through to the
    // full XPath evaluation below.
    if (!variables || variables->empty()) {
        std::vector<xmlNodePtr> nodes;
        if (SelectChildSteps(context, path, true, nodes)) {
            if (nodes.empty())
                return 0;
            // The node is wrapped in a local handle and moved to out only on success, so out keeps
            // its old node on the results 0 and -1. That matters when out is also the handle whose
            // node is the context.
            XMLNode first = Access::Wrap(nodes.front());
            if (!first.IsNode())
                return 0;
            out = std::move(first);
            return 1;
        }
    }
    // The result object owns the node table read below, so held has to outlive the loop.
    const XPathResult held(Evaluate(context, path, variables));
    xmlXPathObjectPtr result = held.get();
    if (!result)
        return -1;
    // A query such as count(a) evaluates to a number, not a node set, and counts as refused (-1).
    // An empty node set may come with a null nodesetval; it then stays at 0, which means nothing
    // was selected.
    int found = result->type == XPATH_NODESET ? 0 : -1;
    XMLNode first;
    if (found == 0 && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = result->nodesetval->nodeTab[i];
            if (!node || node->type == XML_NAMESPACE_DECL) // copies made for the query: never wrapped
                continue;
            // The first node that is not a namespace entry decides the outcome, even if it cannot
            // be wrapped: the loop ends either way and a failed wrap reports 0.
            first = Access::Wrap(node);
            found = first.IsNode() ? 1 : 0;
            break;
        }
    }
    if (found == 1)
        out = std::move(first);
    return found;
}

bool SelectAll(xmlNodePtr context, std::string_view path, const partfam::XPathVariables* variables,
               XMLNodeArray& list) {
    // Cleared before any test, so a false return does not leave nodes from an earlier query in the
    // list.
    list.RemoveAll();
    if (!context)
        return false;
    // Same two routes as in SelectFirst, but all matches are wanted. An empty selection is a
    // success here: the result is true with an empty list, and false means the path was refused or
    // a handle could not be added.
    if (!variables || variables->empty()) {
        std::vector<xmlNodePtr> nodes;
        if (SelectChildSteps(context, path, false, nodes)) {
            Access::Nodes(list).reserve(nodes.size());
            for (xmlNodePtr node : nodes)
                if (!AppendHandle(list, node)) {
                    // The result is all or nothing: one handle that cannot be appended empties the
                    // list, so a caller does not mistake a partial selection for a full one.
                    list.RemoveAll();
                    return false;
                }
            return true;
        }
    }
    const XPathResult held(Evaluate(context, path, variables));
    xmlXPathObjectPtr result = held.get();
    if (!result)
        return false;
    // A path that yields a number, string or boolean fails here. A node set whose nodesetval is
    // null passes and leaves the list empty.
    bool ok = result->type == XPATH_NODESET;
    if (ok && result->nodesetval) {
        Access::Nodes(list).reserve(static_cast<size_t>(result->nodesetval->nodeNr));
        for (int i = 0; ok && i < result->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = result->nodesetval->nodeTab[i];
            // XPath represents namespace nodes as xmlNs structures stored in the same table. They
            // do not have the layout of xmlNode beyond the type field, so they must be skipped and
            // not wrapped.
            if (node && node->type != XML_NAMESPACE_DECL)
                ok = AppendHandle(list, node);
        }
    }
    if (!ok)
        list.RemoveAll();
    return ok;
}

// Collects the direct children whose name matches, in document order. A node that does not show
// its children gives true with an empty list, so false is left for a null node or a handle that
// could not be added. Unlike FindElement there is no test for the element type; NameEquals alone
// decides.
bool ChildrenNamed(xmlNodePtr node, std::string_view name, XMLNodeArray& list) {
    list.RemoveAll();
    if (!node)
        return false;
    if (!ShowsChildren(node))
        return true;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (NameEquals(child, name) && !AppendHandle(list, child))
            return false;
    return true;
}

// Whether a text of the tree (null: empty) is the given one; it stops at the first byte that differs.
bool SameText(const xmlChar* text, std::string_view expected) {
    // A null text and a zero-length text are the same value, so null matches an empty expectation.
    if (!text)
        return expected.empty();
    // The zero test comes first so that the loop never runs past the terminator, even if expected
    // itself holds a zero byte. With text "ab" and expected "abc", i reaches 2, finds the
    // terminator and returns false.
    for (size_t i = 0; i < expected.size(); ++i)
        if (text[i] == 0 || text[i] != static_cast<xmlChar>(expected[i]))
            return false;
    // All expected bytes matched, so the text must end here too. With text "abc" and expected
    // "ab", position 2 holds 'c' and the prefix match is turned down.
    return text[expected.size()] == 0;
}

// Returns the first child element with the given name, and with the given attribute value if
// attribute is not null. A null attribute means no condition, while an empty attribute name is
// still a condition. The pointer returned is not counted; StoreFound turns it into a handle.
xmlNodePtr FindElement(xmlNodePtr node, std::string_view name, const char* attribute, std::string_view value) {
    if (!node || !ShowsChildren(node))
        return nullptr;
    std::string scratch;
    // The two wanted names each have their own memo, because the callbacks answer different
    // questions. Both live for this one search, in which the wanted names do not change.
    NameMemo element, attributeName;
    const std::string_view wanted = attribute ? std::string_view(attribute) : std::string_view();
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE ||
            !element.Matches(child, [&](const xmlNode* n) { return NameEquals(n, name); }))
            continue;
        if (!attribute)
            return child;
        // The first attribute of the name, as FindAttribute finds it.
        for (xmlAttrPtr attr = child->properties; attr; attr = attr->next) {
            if (!attributeName.Matches(attr, [&](const xmlAttr* a) { return AttributeNameEquals(a, wanted); }))
                continue;
            // Most values are one text node: compared where they are, without measuring them first.
            const xmlNode* text = attr->children;
            // The conditional covers both comparisons: a single text node is compared in place,
            // and everything else, such as an attribute without children or one with several
            // nodes, has its value assembled through scratch first.
            if (text && text->type == XML_TEXT_NODE && !text->next ? SameText(text->content, value)
                                                                   : AttributeValue(attr, scratch) == value)
                return child;
            // The attribute was found but its value differs, so its siblings need no look and the
            // search moves to the next child. Looking for c with r equal to "B2" in c r="A1", c
            // r="B2" leaves the first c here and returns the second.
            break;
        }
    }
    return nullptr;
}

// On a miss the caller's element is left as it was, unlike GetNextSiblingElement, which empties
// it. element may be the handle that was searched, since SetNode counts the new node before it
// releases the old one.
bool StoreFound(xmlNodePtr found, XMLNode& element) {
    if (!found)
        return false;
    element.SetNode(found);
    return element.IsNode();
}

// Only elements have a properties list, so the type test must come before FindAttribute. A null or
// non-element node looks the same to callers as an absent attribute.
xmlAttrPtr Attribute(xmlNodePtr node, std::string_view name) {
    return IsElement(node) ? FindAttribute(node, name) : nullptr;
}

// The value is cleared first, so a missing attribute gives false and an empty string, while an
// attribute that is present but empty gives true and an empty string.
bool ReadText(xmlNodePtr node, std::string_view name, std::u16string& value) {
    value.clear();
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    std::string scratch;
    AppendUtf16(value, AttributeValue(attr, scratch));
    return true;
}

bool ReadUtf8(xmlNodePtr node, std::string_view name, std::string& value) {
    value.clear();
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    // AttributeValue may return a view into scratch, so scratch has to stay alive until the view
    // has been copied into value.
    std::string scratch;
    value = AttributeValue(attr, scratch);
    return true;
}

// True means that the attribute exists, not that its text is a number; what unparsable text yields
// is up to ParseLeadingDouble. A missing attribute leaves 0.0.
bool ReadDouble(xmlNodePtr node, std::string_view name, double& value) {
    value = 0.0;
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    std::string scratch;
    value = partfam::ParseLeadingDouble(AttributeValue(attr, scratch));
    return true;
}

// Both a missing attribute and a text that ParseLocaleInteger does not accept for the given range
// return false. This overload does not reset value itself; the template below passes a local
// variable and copies it on success.
bool ReadInteger(xmlNodePtr node, std::string_view name, long long minimum, long long maximum, long long& value) {
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    std::string scratch;
    return ParseLocaleInteger(AttributeValue(attr, scratch), minimum, maximum, value);
}

// The described 32-bit "long" keeps the 32-bit range on platforms where long is wider.
template <class Integer> bool ReadInteger(xmlNodePtr node, std::string_view name, Integer& value, bool resetFirst) {
    // The range follows the size of the type but stops at 32 bits. "70000" is refused for a 2-byte
    // short and accepted for an int, and "3000000000" is refused for a long even where long has 64
    // bits.
    constexpr bool is16 = sizeof(Integer) == 2;
    // With resetFirst a failed read leaves 0; without it the caller's value survives and can serve
    // as a default. The int and short getters pass true, the long getters pass false.
    if (resetFirst)
        value = 0;
    long long read = 0;
    if (!ReadInteger(node, name, is16 ? INT16_MIN : INT32_MIN, is16 ? INT16_MAX : INT32_MAX, read))
        return false;
    // The cast cannot lose anything, because read was already limited to a range that fits
    // Integer.
    value = static_cast<Integer>(read);
    return true;
}

// Returns whether the attribute exists; its meaning goes to value. "TRUE" gives true, "False"
// gives false, a number gives true unless it is zero, and any other text gives false while the
// method still returns true.
bool ReadBoolean(xmlNodePtr node, std::string_view name, bool& value) {
    value = false;
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    std::string scratch;
    const std::string_view text = AttributeValue(attr, scratch);
    const std::u16string wide = ToUtf16(text);
    if (partfam::EqualsNoCase(wide, u"true")) {
        value = true;
    } else if (!partfam::EqualsNoCase(wide, u"false")) {
        bool nonZero = false;
        value = ParseLocaleNumberIsNonZero(text, nonZero) && nonZero;
    }
    return true;
}

// Stricter than ReadBoolean: only "true", in any case, counts, so "1" reads as false. A missing
// attribute leaves value untouched instead of clearing it, so a default set by the caller
// survives.
bool ReadStrBool(xmlNodePtr node, std::string_view name, bool& value) {
    xmlAttrPtr attr = Attribute(node, name);
    if (!attr)
        return false;
    std::string scratch;
    value = partfam::EqualsNoCase(ToUtf16(AttributeValue(attr, scratch)), u"true");
    return true;
}

bool Write(xmlNodePtr node, std::string_view name, std::string_view value) {
    return IsElement(node) && WriteAttribute(node, name, value);
}

// The goal is that the attribute is gone, so an element that never had it also returns true. False
// means that the node is null or not an element.
bool RemoveAttribute(xmlNodePtr node, std::string_view name) {
    if (!IsElement(node))
        return false;
    if (xmlAttrPtr attr = FindAttribute(node, name))
        Detach(reinterpret_cast<xmlNodePtr>(attr));
    return true;
}

// Appends a text node (never merged into a neighbour).
bool AppendText(xmlNodePtr parent, std::string_view text) {
    // libxml2 reads up to a zero byte, and a string_view need not end in one, so the text is
    // copied. xmlNewDocText takes it literally: "a&b" is stored as those three characters, not
    // parsed as an entity.
    const std::string content(text);
    xmlNodePtr node = xmlNewDocText(DocumentOf(parent), BAD_CAST content.c_str());
    if (!node)
        return false;
    if (!LinkChild(parent, node, nullptr)) {
        // The new node has no parent and no handle yet, so a refused link would leak it unless it
        // is freed here.
        xmlFreeNode(node);
        return false;
    }
    return true;
}

void RemoveChildren(xmlNodePtr node) {
    // The head of the list is read again on each pass, because Detach takes the child out of the
    // chain and its next pointer can no longer be followed. The loop ends when children becomes
    // null.
    while (xmlNodePtr child = node->children)
        Detach(child);
}

// An attribute on an element is handed to xmlSetNsProp, which finds it again by namespace and
// name. One without an element parent cannot be found that way, so its text children are replaced
// by hand. The change is announced before either branch edits the tree.
bool SetAttributeValue(xmlAttrPtr attr, const std::string& value) {
    Touch(attr->doc);
    NoteChange(reinterpret_cast<xmlNodePtr>(attr));
    if (attr->parent && attr->parent->type == XML_ELEMENT_NODE) {
        ErrorScope quiet;
        return xmlSetNsProp(attr->parent, attr->ns, attr->name, BAD_CAST value.c_str()) != nullptr;
    }
    // A detached attribute: nothing but this layer refers to its text children.
    if (attr->atype == XML_ATTRIBUTE_ID && attr->doc)
        xmlRemoveID(attr->doc, attr);
    attr->atype = static_cast<xmlAttributeType>(0);
    // The new text is created before the old children are freed, so a failed allocation keeps the
    // old value.
    xmlNodePtr text = xmlNewDocText(attr->doc, BAD_CAST value.c_str());
    if (!text)
        return false;
    xmlFreeNodeList(attr->children);
    text->parent = reinterpret_cast<xmlNodePtr>(attr);
    // An attribute's children form a list with a head and a tail pointer. With a single text node
    // both must point to it, otherwise last would refer to freed memory.
    attr->children = attr->last = text;
    return true;
}

// The shared setter behind SetNodeText and SetNodeValue, for nodes other than elements. The node
// must not be null. Kinds without a value of their own return false and are not modified.
bool SetValue(xmlNodePtr node, const std::u16string& value) {
    const std::string text = ToUtf8(value);
    if (node->type == XML_ATTRIBUTE_NODE)
        return SetAttributeValue(reinterpret_cast<xmlAttrPtr>(node), text);
    if (!HasValueText(node))
        return false;
    Touch(node->doc);
    NoteChange(node);
    xmlNodeSetContent(node, BAD_CAST text.c_str()); // raw for these kinds: no entity parsing
    return true;
}

// Builds, appends or inserts one element as AddNode and AddNodeBefore describe.
template <class Char>
XMLNode BuildElement(xmlNodePtr parent, xmlNodePtr before, std::string_view name, const char16_t* text,
                     const std::pair<const Char*, const char16_t*>* attributes, size_t count) {
    // Only an element or a document can take the new child; any other parent gives an empty handle
    // before anything is allocated.
    if (!parent || !(IsElement(parent) || IsDocumentNode(parent)))
        return XMLNode();
    xmlDocPtr doc = DocumentOf(parent);
    xmlNodePtr element = NewElement(doc, IsElement(parent) ? parent : nullptr, name);
    if (!element)
        return XMLNode();
    XMLNode handle = Access::Wrap(element); // from here on, dropping the handle frees a refused element
    if (!handle.IsNode()) {
        // No handle took the element and no parent holds it, so this is the last chance to free
        // it.
        xmlFreeNode(element);
        return XMLNode();
    }
    // Adds the text first and then the attributes. A null or empty text adds no node at all, so
    // the element stays empty instead of holding a zero-length text node.
    const auto fill = [&]() {
        if (text && *text && !AppendText(element, ToUtf8(text)))
            return false;
        for (size_t i = 0; i < count; ++i) {
            const Char* attributeName = attributes[i].first;
            const char16_t* value = attributes[i].second;
            // A pair counts only if both halves are given. That is how the optional arguments of
            // AddNode are left out: with attribute1 "x", value1 "1" and a null value2, only x="1"
            // is written. An empty string is not null and is written as an empty attribute.
            if (!attributeName || !value)
                continue;
            std::string utf8Name;
            // Char is the character type of the attribute names, so both families of AddNode
            // overloads share this code. The values are UTF-16 in either case.
            if constexpr (std::is_same_v<Char, char>)
                utf8Name = attributeName;
            else
                utf8Name = ToUtf8(attributeName);
            if (!WriteAttribute(element, utf8Name, ToUtf8(value)))
                return false;
        }
        return true;
    };
    if (before) {
        // Complete first, then insert: a refused insertion leaves the document untouched.
        if (!fill() || !LinkChild(parent, element, before))
            return XMLNode();
        return handle;
    }
    if (!LinkChild(parent, element, nullptr))
        return XMLNode();
    return fill() ? handle : XMLNode();
}

// One element of ImportNode: its name, namespace declarations and attributes, appended to parent.
xmlNodePtr ImportElement(xmlDocPtr doc, xmlNodePtr parent, xmlNodePtr source) {
    // Remembered because an element without a prefix can still have a namespace, through a default
    // declaration. The two cases are told apart when the copy's namespace is bound below.
    const bool prefixed = source->ns && source->ns->prefix;
    xmlNodePtr element = xmlNewDocNode(doc, nullptr, source->name, nullptr);
    if (!element)
        return nullptr;
    // The source's own declarations are copied before any lookup, so xmlSearchNs finds them on the
    // element itself ahead of those of the new ancestors.
    for (xmlNsPtr ns = source->nsDef; ns; ns = ns->next)
        xmlNewNs(element, ns->href, ns->prefix);
    // The copy has to be linked before its namespaces are resolved: xmlSearchNs climbs the parent
    // chain, and an unlinked element would not see the prefixes declared in the target document.
    if (!LinkChild(parent, element, nullptr)) {
        xmlFreeNode(element);
        return nullptr;
    }
    // The copy is named as the source. A prefix bound where the copy now is keeps that meaning;
    // an unbound one is declared with the source's namespace, so no namespace is lost.
    if (source->ns) {
        xmlNsPtr ns = xmlSearchNs(doc, element, source->ns->prefix);
        // For example, p:item whose p is declared on an ancestor of the source brings no
        // declaration of its own. If the target has p in scope, that one is used; if not, p is
        // declared on the copy with the source's address.
        if (!ns && (prefixed || source->ns->href))
            ns = xmlNewNs(element, source->ns->href, source->ns->prefix);
        if (ns)
            xmlSetNs(element, ns);
    }
    for (xmlAttrPtr attr = source->properties; attr; attr = attr->next) {
        // WriteAttribute receives just the name as text, without the source's namespace, so a
        // prefix must be declared before the call. The prefix xml is predefined by the XML
        // standard and needs no declaration.
        if (attr->ns && attr->ns->prefix && !xmlStrEqual(attr->ns->prefix, BAD_CAST "xml") &&
            !xmlSearchNs(doc, element, attr->ns->prefix))
            xmlNewNs(element, attr->ns->href, attr->ns->prefix);
        std::string name;
        AppendNodeNameUtf8(reinterpret_cast<xmlNodePtr>(attr), name);
        std::string scratch;
        const std::string_view value = AttributeValue(attr, scratch);
        if (!WriteAttribute(element, name, value))
            return nullptr;
    }
    return element;
}

// Used for source elements without child elements. xmlNodeGetContent joins text and CDATA and
// leaves out comments, so a<!--x-->b arrives as one text node "ab". No content, or empty content,
// adds nothing and is a success.
bool SetElementText(xmlNodePtr element, xmlNodePtr source) {
    const XmlChars content(xmlNodeGetContent(source));
    return !content || !*content || AppendText(element, reinterpret_cast<const char*>(content.get()));
}

XMLNode Import(xmlNodePtr parent, xmlNodePtr source, bool deep) {
    if (!parent || !source || source->type != XML_ELEMENT_NODE || !(IsElement(parent) || IsDocumentNode(parent)))
        return XMLNode();
    xmlDocPtr doc = DocumentOf(parent);
    // Importing an element into its own subtree must copy what was there before the copy began.
    xmlNodePtr snapshot = nullptr;
    // The danger exists only if source is parent itself or one of its ancestors, which climbing
    // from parent reveals. Importing A into its own child B would otherwise add a copy below B
    // that the walk over A later reaches and copies again, without end.
    for (xmlNodePtr ancestor = parent; ancestor; ancestor = ancestor->parent)
        if (ancestor == source) {
            snapshot = xmlDocCopyNode(source, source->doc, 1);
            if (!snapshot)
                return XMLNode();
            source = snapshot;
            break;
        }
    // Frees the private copy on every way out below. The guard is created after the loop, and the
    // one return before it happens when there is no copy to free.
    struct Snapshot {
        xmlNodePtr node;
        ~Snapshot() {
            if (node)
                xmlFreeNode(node);
        }
    } snapshotGuard{snapshot};

    xmlNodePtr top = ImportElement(doc, parent, source);
    if (!top)
        return XMLNode();
    XMLNode result = Access::Wrap(top);
    if (!deep)
        return result;
    // Pairs of a source element and its finished copy whose children are still to be imported. An
    // explicit stack is used instead of recursion, so the nesting depth of the document does not
    // consume call stack.
    std::vector<std::pair<xmlNodePtr, xmlNodePtr>> work{{source, top}};
    while (!work.empty()) {
        // The pair is copied out before it is popped, because the later emplace_back may reuse or
        // move its storage.
        const auto [from, to] = work.back();
        work.pop_back();
        bool anyElement = false;
        for (xmlNodePtr child = from->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue; // text between elements, comments and processing instructions stay behind
            anyElement = true;
            xmlNodePtr copy = ImportElement(doc, to, child);
            if (!copy)
                return XMLNode();
            // Children are appended to their parent in document order before any of them is
            // expanded. Taking work from the back therefore changes only which subtree is filled
            // next, not the order of siblings.
            work.emplace_back(child, copy);
        }
        // Text is kept only for elements without child elements. <a>x</a> keeps its "x", while
        // <a>x<b/>y</a> becomes <a><b/></a>.
        if (!anyElement && !SetElementText(to, from))
            return XMLNode();
    }
    return result;
}

// Counts from zero over children of all kinds, text and comments included, by walking the list.
// Index 2 follows next twice. A negative index or one past the end gives null, which InsertChild
// uses to mean the end.
xmlNodePtr ChildAt(xmlNodePtr node, int index) {
    if (!node || index < 0 || !ShowsChildren(node))
        return nullptr;
    xmlNodePtr child = node->children;
    for (int i = 0; child && i < index; ++i)
        child = child->next;
    return child;
}

} // namespace

// --- lifetime ----------------------------------------------------------------------------------

XMLNode::XMLNode(_xmlNode* node) {
    // The pointer is stored only if RetainNode accepted it, so the destructor releases exactly the
    // nodes that were counted.
    if (RetainNode(node))
        m_node = node;
}

XMLNode::XMLNode(const XMLNode& other) {
    if (other.m_node && RetainNode(other.m_node))
        m_node = other.m_node;
}

// The count passes from one handle to the other, so neither RetainNode nor ReleaseNode is called.
// other must be emptied, or its destructor would release a count it no longer holds.
XMLNode::XMLNode(XMLNode&& other) noexcept : m_node(other.m_node) {
    other.m_node = nullptr;
}

XMLNode& XMLNode::operator=(const XMLNode& other) {
    SetNode(other.m_node);
    return *this;
}

XMLNode& XMLNode::operator=(XMLNode&& other) noexcept {
    // Without this test a self-move would clear m_node and then release the node the handle was
    // meant to keep.
    if (this != &other) {
        xmlNodePtr old = m_node;
        m_node = other.m_node;
        // Both handles already have their final state when the old node is released, which comes
        // last because it may free the node.
        other.m_node = nullptr;
        if (old)
            ReleaseNode(old);
    }
    return *this;
}

XMLNode::~XMLNode() {
    if (m_node)
        ReleaseNode(m_node);
}

void XMLNode::SetNode(_xmlNode* node) {
    // Count the new reference before dropping the old one: both may be the same node.
    xmlNodePtr next = RetainNode(node) ? node : nullptr;
    // m_node gets its new value before the release, so the handle does not point to a node that is
    // being freed. A null or refused node leaves the handle empty.
    xmlNodePtr old = m_node;
    m_node = next;
    if (old)
        ReleaseNode(old);
}

// --- navigation ----------------------------------------------------------------------------------

XMLNode XMLNode::GetParentNode() const {
    // libxml2 stores the owning element as an attribute's parent, but in the DOM an attribute has
    // none, so that link is hidden. The parent of the root element is the document, which is
    // wrapped like any other node.
    if (!m_node || m_node->type == XML_ATTRIBUTE_NODE || IsDocumentNode(m_node) || !m_node->parent)
        return XMLNode();
    return Access::Wrap(m_node->parent);
}

// True only if a node was stored. A refused path and a path that selects nothing both give false
// here and leave node unchanged; RemoveChildNode is where the two differ.
bool XMLNode::GetChildNode(const std::u16string& path, XMLNode& node) const {
    return Guarded(false, [&] { return SelectFirst(m_node, ToUtf8(path), nullptr, node) == 1; });
}

bool XMLNode::GetChildNode(const std::u16string& path, XMLNode& node, const XPathVariables& variables) const {
    return Guarded(false, [&] { return SelectFirst(m_node, ToUtf8(path), &variables, node) == 1; });
}

// The path is tested before the call because SelectFirst takes a string_view, which must not be
// built from null.
bool XMLNode::GetChildNode(const char* path, XMLNode& node) const {
    return Guarded(false, [&] { return path && SelectFirst(m_node, path, nullptr, node) == 1; });
}

bool XMLNode::GetChildNode(const char* path, XMLNode& node, const XPathVariables& variables) const {
    return Guarded(false, [&] { return path && SelectFirst(m_node, path, &variables, node) == 1; });
}

// Unlike GetChildNode, this returns true for a valid path that selects nothing, so callers must
// look at the list to learn whether there were matches.
bool XMLNode::SelectChildNodes(const std::u16string& path, XMLNodeArray& list) const {
    return Guarded(false, [&] { return SelectAll(m_node, ToUtf8(path), nullptr, list); });
}

bool XMLNode::SelectChildNodes(const std::u16string& path, XMLNodeArray& list, const XPathVariables& variables) const {
    return Guarded(false, [&] { return SelectAll(m_node, ToUtf8(path), &variables, list); });
}

bool XMLNode::SelectChildNodes(const char* path, XMLNodeArray& list) const {
    return Guarded(false, [&] { return SelectAll(m_node, Utf8Name(path), nullptr, list); });
}

bool XMLNode::SelectChildNodes(const char* path, XMLNodeArray& list, const XPathVariables& variables) const {
    return Guarded(false, [&] { return SelectAll(m_node, Utf8Name(path), &variables, list); });
}

bool XMLNode::FindChildElement(const std::u16string& name, XMLNode& element) const {
    return Guarded(false, [&] { return StoreFound(FindElement(m_node, ToUtf8(name), nullptr, {}), element); });
}

bool XMLNode::FindChildElement(const char* name, XMLNode& element) const {
    return Guarded(false, [&] { return name && StoreFound(FindElement(m_node, name, nullptr, {}), element); });
}

bool XMLNode::FindChildElement(const std::u16string& name, const std::u16string& attribute, const std::u16string& value,
                               XMLNode& element) const {
    return Guarded(false, [&] {
        // FindElement takes the attribute as a C string, where null means no condition. The named
        // string keeps the characters alive for the call, and its c_str is never null, so the
        // condition always applies.
        const std::string attributeName = ToUtf8(attribute);
        return StoreFound(FindElement(m_node, ToUtf8(name), attributeName.c_str(), ToUtf8(value)), element);
    });
}

bool XMLNode::FindChildElement(const char* name, const char* attribute, const std::u16string& value,
                               XMLNode& element) const {
    return Guarded(false, [&] {
        return name && attribute && StoreFound(FindElement(m_node, name, attribute, ToUtf8(value)), element);
    });
}

// Finds the next element of that name among the following siblings. If there is none, or the name
// is null, element is emptied. Passing the handle itself as element steps through a run of
// siblings, because next is worked out before SetNode changes m_node.
bool XMLNode::GetNextSiblingElement(const char* name, XMLNode& element) const {
    return Guarded(false, [&] {
        xmlNodePtr next = nullptr;
        if (name && m_node && m_node->type != XML_ATTRIBUTE_NODE && !IsDocumentNode(m_node)) {
            const std::string_view wanted(name);
            for (next = m_node->next; next; next = next->next)
                if (next->type == XML_ELEMENT_NODE && NameEquals(next, wanted))
                    break;
        }
        element.SetNode(next);
        return element.IsNode();
    });
}

bool XMLNode::GetNextSiblingElement(const std::u16string& name, XMLNode& element) const {
    return Guarded(false, [&] { return GetNextSiblingElement(ToUtf8(name).c_str(), element); });
}

bool XMLNode::GetChildNodes(const std::u16string& name, XMLNodeArray& list) const {
    return Guarded(false, [&] { return ChildrenNamed(m_node, ToUtf8(name), list); });
}

bool XMLNode::GetChildNodes(const char* name, XMLNodeArray& list) const {
    return Guarded(false, [&] {
        // A null name matches nothing: the list is emptied, and the result only tells whether this
        // handle has a node.
        if (!name) {
            list.RemoveAll();
            return m_node != nullptr;
        }
        return ChildrenNamed(m_node, name, list);
    });
}

bool XMLNode::GetChildNodes(XMLNodeArray& list) const {
    list.RemoveAll();
    if (!m_node)
        return false;
    if (!ShowsChildren(m_node))
        return true;
    for (xmlNodePtr child = m_node->children; child; child = child->next)
        if (!AppendHandle(list, child))
            return false;
    return true;
}

// Returns the first child as a bare pointer without taking a count; the others follow through
// next. Wrap it in a handle if it has to outlive changes to the tree.
_xmlNode* XMLNode::GetChildNodes() const {
    return m_node && ShowsChildren(m_node) ? m_node->children : nullptr;
}

// Walks the whole child list on each call, so do not use it as the bound of a loop over
// GetChildNodeByIdx on long lists. Text and comment nodes count too. The INT_MAX limit stops the
// counter before it overflows.
int XMLNode::GetChildCount() const {
    if (!m_node || !ShowsChildren(m_node))
        return 0;
    int count = 0;
    for (xmlNodePtr child = m_node->children; child && count < INT_MAX; child = child->next)
        ++count;
    return count;
}

// An index without a child returns false and leaves node as it was.
bool XMLNode::GetChildNodeByIdx(int index, XMLNode& node) const {
    xmlNodePtr child = ChildAt(m_node, index);
    if (!child)
        return false;
    node.SetNode(child);
    return node.IsNode();
}

// Returns true for any handle that has a node, even without children: node is then empty, so test
// it with IsNode. GetLastChildNode differs, returning false and leaving node unchanged when there
// is no child.
bool XMLNode::GetFirstChildNode(XMLNode& node) const {
    if (!m_node)
        return false;
    node.SetNode(ShowsChildren(m_node) ? m_node->children : nullptr);
    return true;
}

bool XMLNode::GetLastChildNode(XMLNode& node) const {
    if (!m_node || !ShowsChildren(m_node) || !m_node->last)
        return false;
    node.SetNode(m_node->last);
    return node.IsNode();
}

// At the end of the list node is emptied and the result is false, so a loop that advances one
// handle stops by itself.
bool XMLNode::GetNextSibling(XMLNode& node) const {
    // An attribute has no siblings in the DOM; read before writing, node may be *this.
    xmlNodePtr next = m_node && m_node->type != XML_ATTRIBUTE_NODE && !IsDocumentNode(m_node) ? m_node->next : nullptr;
    node.SetNode(next);
    return node.IsNode();
}

// Each child adds one entry, whatever its kind, so position i in names belongs to the child that
// GetChildNodeByIdx returns for i.
bool XMLNode::GetChildNames(std::vector<std::u16string>& names) const {
    return Guarded(false, [&] {
        names.clear();
        if (!m_node)
            return false;
        if (!ShowsChildren(m_node))
            return true;
        for (xmlNodePtr child = m_node->children; child; child = child->next) {
            names.emplace_back();
            AppendNodeName(child, names.back());
        }
        return true;
    });
}

// Fails for nodes other than elements. libxml2 keeps namespace declarations in nsDef, apart from
// properties, so xmlns entries are not listed.
bool XMLNode::GetProperties(std::vector<std::u16string>& names) const {
    return Guarded(false, [&] {
        names.clear();
        if (!IsElement(m_node))
            return false;
        for (xmlAttrPtr attr = m_node->properties; attr; attr = attr->next) {
            names.emplace_back();
            AppendNodeName(reinterpret_cast<xmlNodePtr>(attr), names.back());
        }
        return true;
    });
}

// --- content -------------------------------------------------------------------------------------

bool XMLNode::GetNodeName(std::u16string& name) const {
    return Guarded(false, [&] {
        name.clear();
        if (!m_node)
            return false;
        AppendNodeName(m_node, name);
        return true;
    });
}

bool XMLNode::GetNodeName(std::string& name) const {
    return Guarded(false, [&] {
        name.clear();
        if (!m_node)
            return false;
        AppendNodeNameUtf8(m_node, name);
        return true;
    });
}

bool XMLNode::GetNodeText(std::string& text) const {
    return Guarded(false, [&] {
        text.clear();
        if (!m_node)
            return false;
        // These two kinds report an empty text and success, without asking libxml2 for their
        // content.
        if (m_node->type == XML_DTD_NODE || m_node->type == XML_ENTITY_DECL)
            return true;
        // An element of one text node (most cells) is that node's text: read where it is.
        const xmlNode* only = m_node->type == XML_ELEMENT_NODE ? m_node->children : nullptr;
        if (only && !only->next && only->type == XML_TEXT_NODE) {
            if (only->content)
                text = reinterpret_cast<const char*>(only->content);
            return true;
        }
        // The general case joins the text of all descendants: <a>x<b>y</b></a> gives "xy". libxml2
        // allocates the string, and content holds it until it has been copied. A null result
        // leaves text empty and still returns true.
        const XmlChars content(xmlNodeGetContent(m_node));
        if (content)
            text = reinterpret_cast<const char*>(content.get());
        return true;
    });
}

// The UTF-8 overload does the work and Widened turns its result into UTF-16, so the rules for each
// node kind exist once. GetNodeValue and GetXml follow the same pattern.
bool XMLNode::GetNodeText(std::u16string& text) const {
    return Widened(text, [&](std::string& utf8) { return GetNodeText(utf8); });
}

// On an element this replaces the entire content, child elements included, with one text node, or
// with nothing if the text is empty. Other nodes get the text as their value through SetValue, and
// a document is refused.
bool XMLNode::SetNodeText(const std::u16string& text) {
    return Guarded(false, [&] {
        if (!m_node || IsDocumentNode(m_node))
            return false;
        if (m_node->type != XML_ELEMENT_NODE)
            return SetValue(m_node, text);
        RemoveChildren(m_node);
        return text.empty() || AppendText(m_node, ToUtf8(text));
    });
}

// Follows the DOM: attributes, text, CDATA, comments and processing instructions have a value. An
// element returns false here even if it contains text; GetNodeText is the one to use for that.
bool XMLNode::GetNodeValue(std::string& value) const {
    return Guarded(false, [&] {
        value.clear();
        if (!m_node)
            return false;
        if (m_node->type == XML_ATTRIBUTE_NODE) {
            std::string scratch;
            value = AttributeValue(reinterpret_cast<xmlAttrPtr>(m_node), scratch);
            return true;
        }
        if (!HasValueText(m_node))
            return false;
        if (m_node->content)
            value = reinterpret_cast<const char*>(m_node->content);
        return true;
    });
}

bool XMLNode::GetNodeValue(std::u16string& value) const {
    return Widened(value, [&](std::string& utf8) { return GetNodeValue(utf8); });
}

bool XMLNode::SetNodeValue(const std::u16string& value) {
    return Guarded(false, [&] { return m_node && SetValue(m_node, value); });
}

bool XMLNode::GetXml(std::string& xml) const {
    return Guarded(false, [&] {
        xml.clear();
        return m_node && SerializeNode(m_node, xml);
    });
}

bool XMLNode::GetXml(std::u16string& xml) const {
    return Widened(xml, [&](std::string& utf8) { return GetXml(utf8); });
}

// --- attributes ----------------------------------------------------------------------------------

bool XMLNode::GetProperty(const std::u16string& name, std::u16string& value) const {
    return Guarded(false, [&] { return ReadText(m_node, ToUtf8(name), value); });
}
bool XMLNode::GetProperty(const std::u16string& name, std::string& value) const {
    return Guarded(false, [&] { return ReadUtf8(m_node, ToUtf8(name), value); });
}
bool XMLNode::GetProperty(const std::u16string& name, double& value) const {
    return Guarded(false, [&] { return ReadDouble(m_node, ToUtf8(name), value); });
}
bool XMLNode::GetProperty(const std::u16string& name, int& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, ToUtf8(name), value, true); });
}
// Unlike the int and short overloads, this one leaves value as it was when the attribute is
// missing or cannot be read as an integer in range.
bool XMLNode::GetProperty(const std::u16string& name, long& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, ToUtf8(name), value, false); });
}
bool XMLNode::GetProperty(const std::u16string& name, short& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, ToUtf8(name), value, true); });
}
bool XMLNode::GetProperty(const std::u16string& name, bool& value) const {
    return Guarded(false, [&] { return ReadBoolean(m_node, ToUtf8(name), value); });
}

// The overloads with a char name take it as UTF-8 without conversion. Their results and their
// handling of missing attributes match the UTF-16 overloads above, because both call the same
// readers.
bool XMLNode::GetProperty(const char* name, std::u16string& value) const {
    return Guarded(false, [&] { return ReadText(m_node, Utf8Name(name), value); });
}
bool XMLNode::GetProperty(const char* name, std::string& value) const {
    return Guarded(false, [&] { return ReadUtf8(m_node, Utf8Name(name), value); });
}
bool XMLNode::GetProperty(const char* name, double& value) const {
    return Guarded(false, [&] { return ReadDouble(m_node, Utf8Name(name), value); });
}
bool XMLNode::GetProperty(const char* name, int& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, Utf8Name(name), value, true); });
}
bool XMLNode::GetProperty(const char* name, long& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, Utf8Name(name), value, false); });
}
bool XMLNode::GetProperty(const char* name, short& value) const {
    return Guarded(false, [&] { return ReadInteger(m_node, Utf8Name(name), value, true); });
}
bool XMLNode::GetProperty(const char* name, bool& value) const {
    return Guarded(false, [&] { return ReadBoolean(m_node, Utf8Name(name), value); });
}

bool XMLNode::HasProperty(const char* name) const {
    return Guarded(false, [&] { return Attribute(m_node, Utf8Name(name)) != nullptr; });
}
bool XMLNode::HasProperty(const std::u16string& name) const {
    return Guarded(false, [&] { return Attribute(m_node, ToUtf8(name)) != nullptr; });
}

// A null value is refused and does not remove the attribute. The pointer overload is also needed
// for overload choice: without it a char16_t literal would convert to bool, a standard conversion,
// in preference to std::u16string.
bool XMLNode::SetProperty(const std::u16string& name, const char16_t* value) {
    return Guarded(false, [&] { return value && Write(m_node, ToUtf8(name), ToUtf8(value)); });
}
bool XMLNode::SetProperty(const std::u16string& name, const std::u16string& value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), ToUtf8(value)); });
}
bool XMLNode::SetProperty(const std::u16string& name, const char* value) {
    // Round-tripping replaces broken UTF-8, which would otherwise be written out as it stands.
    return Guarded(false, [&] { return value && Write(m_node, ToUtf8(name), ToUtf8(ToUtf16(value))); });
}
bool XMLNode::SetProperty(const std::u16string& name, int value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), std::to_string(value)); });
}
bool XMLNode::SetProperty(const std::u16string& name, long value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), std::to_string(value)); });
}
bool XMLNode::SetProperty(const std::u16string& name, double value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), ToUtf8(partfam::FormatFixed(value, 12))); });
}
// Written as a word, not as 0 or 1, which both ReadBoolean and the stricter ReadStrBool
// understand.
bool XMLNode::SetProperty(const std::u16string& name, bool value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), value ? "true" : "false"); });
}

bool XMLNode::SetProperty(const char* name, const char16_t* value) {
    return Guarded(false, [&] { return value && Write(m_node, Utf8Name(name), ToUtf8(value)); });
}
bool XMLNode::SetProperty(const char* name, const std::u16string& value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), ToUtf8(value)); });
}
// As with the char16_t overload, this keeps a string literal from being taken as a bool. The value
// passes through UTF-16 and back for the reason given at the overload with a UTF-16 name.
bool XMLNode::SetProperty(const char* name, const char* value) {
    return Guarded(false, [&] { return value && Write(m_node, Utf8Name(name), ToUtf8(ToUtf16(value))); });
}
bool XMLNode::SetProperty(const char* name, int value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), std::to_string(value)); });
}
bool XMLNode::SetProperty(const char* name, long value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), std::to_string(value)); });
}
bool XMLNode::SetProperty(const char* name, double value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), ToUtf8(partfam::FormatFixed(value, 12))); });
}
bool XMLNode::SetProperty(const char* name, bool value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), value ? "true" : "false"); });
}

bool XMLNode::GetStrBoolProperty(const std::u16string& name, bool& value) const {
    return Guarded(false, [&] { return ReadStrBool(m_node, ToUtf8(name), value); });
}
bool XMLNode::GetStrBoolProperty(const char* name, bool& value) const {
    return Guarded(false, [&] { return ReadStrBool(m_node, Utf8Name(name), value); });
}
// Writes the same text as SetProperty with a bool; only the reading side has a separate, stricter
// rule.
bool XMLNode::SetStrBoolProperty(const std::u16string& name, bool value) {
    return Guarded(false, [&] { return Write(m_node, ToUtf8(name), value ? "true" : "false"); });
}
bool XMLNode::SetStrBoolProperty(const char* name, bool value) {
    return Guarded(false, [&] { return Write(m_node, Utf8Name(name), value ? "true" : "false"); });
}

bool XMLNode::RemoveProperty(const std::u16string& name) {
    return Guarded(false, [&] { return RemoveAttribute(m_node, ToUtf8(name)); });
}
bool XMLNode::RemoveProperty(const char* name) {
    return Guarded(false, [&] { return RemoveAttribute(m_node, Utf8Name(name)); });
}

// --- building ------------------------------------------------------------------------------------

XMLNode XMLNode::AddNode(const std::u16string& name, const char16_t* text, const char16_t* attribute1,
                         const char16_t* value1, const char16_t* attribute2, const char16_t* value2,
                         const char16_t* attribute3, const char16_t* value3) {
    return Guarded(XMLNode(), [&] {
        // Unused arguments stay in the array as null pairs, which BuildElement skips. The count
        // passed below must equal the array's length.
        const std::pair<const char16_t*, const char16_t*> attributes[] = {
            {attribute1, value1}, {attribute2, value2}, {attribute3, value3}};
        return BuildElement(m_node, nullptr, ToUtf8(name), text, attributes, 3);
    });
}

XMLNode XMLNode::AddNode(const char* name, const char16_t* text, const char* attribute1, const char16_t* value1,
                         const char* attribute2, const char16_t* value2, const char* attribute3,
                         const char16_t* value3) {
    return Guarded(XMLNode(), [&] {
        const std::pair<const char*, const char16_t*> attributes[] = {
            {attribute1, value1}, {attribute2, value2}, {attribute3, value3}};
        return BuildElement(m_node, nullptr, Utf8Name(name), text, attributes, 3);
    });
}

XMLNode XMLNode::AddNodeBefore(const std::u16string& name, const char16_t* text, const char16_t* attribute1,
                               const char16_t* value1, const char16_t* attribute2, const char16_t* value2) {
    return Guarded(XMLNode(), [&] {
        // This node is the reference and its parent receives the new element, so a node without a
        // parent has no place to insert before. The result is a sibling of this node, not a child.
        if (!m_node || !IsMovable(m_node) || !m_node->parent)
            return XMLNode();
        const std::pair<const char16_t*, const char16_t*> attributes[] = {{attribute1, value1}, {attribute2, value2}};
        return BuildElement(m_node->parent, m_node, ToUtf8(name), text, attributes, 2);
    });
}

XMLNode XMLNode::AddNodeBefore(const char* name, const char16_t* text, const char* attribute1, const char16_t* value1,
                               const char* attribute2, const char16_t* value2) {
    return Guarded(XMLNode(), [&] {
        if (!m_node || !IsMovable(m_node) || !m_node->parent)
            return XMLNode();
        const std::pair<const char*, const char16_t*> attributes[] = {{attribute1, value1}, {attribute2, value2}};
        return BuildElement(m_node->parent, m_node, Utf8Name(name), text, attributes, 2);
    });
}

XMLNode XMLNode::GetOrAddNode(const std::u16string& name) {
    return Guarded(XMLNode(), [&] { return GetOrAddNode(ToUtf8(name).c_str()); });
}

XMLNode XMLNode::GetOrAddNode(const char* name) {
    return Guarded(XMLNode(), [&] {
        if (!m_node || !name)
            return XMLNode();
        XMLNode found;
        // The name is first looked up as a path from this node. The first match is returned as it
        // is, without touching its content; otherwise a new empty element is appended.
        if (SelectFirst(m_node, name, nullptr, found) == 1)
            return found;
        // The typed null pointer matches BuildElement's parameter. With a count of 0 it is never
        // dereferenced.
        const std::pair<const char*, const char16_t*>* none = nullptr;
        return BuildElement<char>(m_node, nullptr, name, nullptr, none, 0);
    });
}

// Returns a second handle to the same node, not to a copy, so changes through either handle are
// seen by both. An empty result means that the link was refused.
XMLNode XMLNode::AppendChild(const XMLNode& node) {
    return Guarded(XMLNode(), [&] {
        if (!m_node || !node.m_node || !LinkChild(m_node, node.m_node, nullptr))
            return XMLNode();
        return node;
    });
}

XMLNode XMLNode::InsertChild(XMLNode& node, int index) {
    return Guarded(XMLNode(), [&] {
        if (!m_node || !node.m_node)
            return XMLNode();
        // The position is looked up before the node is linked. With children a, b, c, index 1
        // inserts before b, while 3 or -1 finds no child and appends after c.
        xmlNodePtr before = ChildAt(m_node, index);
        if (!LinkChild(m_node, node.m_node, before))
            return XMLNode();
        return node;
    });
}

XMLNode XMLNode::InsertBefore(XMLNode& node, const XMLNode& reference) {
    return Guarded(XMLNode(), [&] {
        // A reference that is given must be a direct child of this node. An empty reference is
        // allowed and makes LinkChild append at the end.
        if (!m_node || !node.m_node || (reference.m_node && reference.m_node->parent != m_node))
            return XMLNode();
        if (!LinkChild(m_node, node.m_node, reference.m_node))
            return XMLNode();
        return node;
    });
}

XMLNode XMLNode::CloneNode(bool deep) const {
    return Guarded(XMLNode(), [&] {
        if (!m_node || !(IsMovable(m_node) || m_node->type == XML_ATTRIBUTE_NODE))
            return XMLNode();
        ErrorScope quiet;
        // For xmlDocCopyNode, 1 copies the whole subtree and 2 copies the node with its attributes
        // and namespaces but without children. A value of 0 would drop the attributes as well, so
        // a shallow clone has to pass 2.
        xmlNodePtr copy = xmlDocCopyNode(m_node, m_node->doc, deep ? 1 : 2);
        if (!copy)
            return XMLNode();
        XMLNode handle = Access::Wrap(copy);
        // The copy has no parent, so without a handle nothing would refer to it any more and it
        // must be freed here.
        if (!handle.IsNode())
            xmlFreeNode(copy);
        return handle;
    });
}

// Rebuilds the source element under this node with fresh nodes in this node's document, and the
// source stays where it is. CloneNode, by contrast, returns an unattached copy that belongs to the
// source's document.
XMLNode XMLNode::ImportNode(const XMLNode& source, bool deep) {
    return Guarded(XMLNode(), [&] {
        ErrorScope quiet;
        return Import(m_node, source.m_node, deep);
    });
}

bool XMLNode::RemoveThisNode(bool release) {
    if (!m_node || !IsMovable(m_node) || !m_node->parent)
        return false;
    Detach(m_node); // this handle keeps the node alive
    // Detaching has to come first, since clearing the handle also clears m_node. Without release
    // the caller keeps a handle to the removed node and can link it elsewhere.
    if (release)
        SetNode(nullptr);
    return true;
}

bool XMLNode::RemoveChildNode(const std::u16string& path) {
    return Guarded(false, [&] { return RemoveChildNode(ToUtf8(path).c_str()); });
}

bool XMLNode::RemoveChildNode(const std::u16string& path, const XPathVariables& variables) {
    return Guarded(false, [&] { return RemoveChildNode(ToUtf8(path).c_str(), variables); });
}

bool XMLNode::RemoveChildNode(const char* path) {
    return Guarded(false, [&] {
        XMLNode found;
        const int selected = path ? SelectFirst(m_node, path, nullptr, found) : -1;
        if (selected < 0)
            return false;
        // Nothing to remove counts as success; false means that the path was null or refused, or
        // that the selected node could not be removed. Only the first match goes, so call again to
        // remove more.
        return selected == 0 || found.RemoveThisNode(true);
    });
}

// Same outcome rules as the overload without variables. Passing a non-empty set sends SelectFirst
// straight to the XPath evaluation.
bool XMLNode::RemoveChildNode(const char* path, const XPathVariables& variables) {
    return Guarded(false, [&] {
        XMLNode found;
        const int selected = path ? SelectFirst(m_node, path, &variables, found) : -1;
        if (selected < 0)
            return false;
        return selected == 0 || found.RemoveThisNode(true);
    });
}
