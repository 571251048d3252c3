// Handle bookkeeping, tree surgery without text merging, names and attributes, serialisation and
// error silencing: the pieces every XML operation shares.
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <atomic>
#include <cstring>
#include <new>

#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

namespace partfam::xmlimpl {

namespace {

bool IsXmlNamespace(const xmlNs* ns) {
    return ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST "xml");
}

// Whether navigation below this node reaches nodes that handles may refer to.
bool DescendsInto(const xmlNode* node) {
    // An entity reference's children lead to the entity's declaration, which belongs to the DTD;
    // following them would leave the subtree. Attributes are not in the child list and need
    // separate treatment by the visitors.
    return node->children &&
           (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE || IsDocumentNode(node));
}

// Visits the top node and every node below it that navigation reaches, in document order,
// until the visitor returns false; returns whether the walk ran to its end.
template <class Visit> bool WalkSubtree(xmlNodePtr top, Visit&& visit) {
    xmlNodePtr cur = top;
    for (;;) {
        if (!visit(cur))
            return false;
        if (DescendsInto(cur)) {
            cur = cur->children;
            continue;
        }
        // Climbs until a node has a next sibling, but never above top, so top's own siblings are
        // not visited. The walk follows links after the visit, so the visitor must not unlink or
        // free nodes.
        while (cur != top && !cur->next)
            cur = cur->parent;
        if (cur == top)
            return true;
        cur = cur->next;
    }
}

// The handles of a node and of its attributes.
uintptr_t OwnHandles(const xmlNode* node) {
    // The subtree walk does not reach attributes, so an element answers for their handles too.
    // Without that, an element could be freed while a handle to one of its attributes is still in
    // use.
    uintptr_t count = HandleCount(node);
    if (node->type == XML_ELEMENT_NODE)
        for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
            count += HandleCount(attr);
    return count;
}

bool SubtreeHasHandles(xmlNodePtr top) {
    // The visitor stops the walk at the first node with a handle, so a walk that did not finish
    // means that one was found.
    return !WalkSubtree(top, [](xmlNodePtr node) { return OwnHandles(node) == 0; });
}

uintptr_t SubtreeHandleSum(xmlNodePtr top) {
    uintptr_t sum = 0;
    WalkSubtree(top, [&](xmlNodePtr node) {
        sum += OwnHandles(node);
        return true;
    });
    return sum;
}

// Whether an element subtree refers to namespace declarations (other than the built-in xml one,
// which the document itself owns).
bool UsesNamespaces(xmlNodePtr top) {
    return !WalkSubtree(top, [](xmlNodePtr node) {
        if (node->type != XML_ELEMENT_NODE)
            return true;
        if (node->ns && !IsXmlNamespace(node->ns))
            return false;
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
            if (attr->ns && !IsXmlNamespace(attr->ns))
                return false;
        return true;
    });
}

// The node must already be unlinked, since freeing it does not mend the pointers of a parent or
// sibling.
void FreeTop(xmlNodePtr top) {
    if (top->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(top));
    else
        xmlFreeNode(top);
}

// A detached attribute keeps its namespace through a declaration owned by the document, since
// the element that declared it may be freed while the attribute lives on.
void AnchorAttributeNamespace(xmlAttrPtr attr) {
    xmlDocPtr doc = attr->doc;
    if (!attr->ns || IsXmlNamespace(attr->ns) || !doc)
        return;
    // The document's first extra declaration must stay the xml one: libxml2 looks it up there.
    xmlNsPtr xmlDecl = xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), BAD_CAST "xml");
    xmlNsPtr copy = xmlNewNs(nullptr, attr->ns->href, attr->ns->prefix);
    // When either declaration is missing, the attribute gives up its namespace rather than keep a
    // pointer that may outlive its owner.
    if (!xmlDecl || !copy) {
        if (copy)
            xmlFreeNs(copy);
        attr->ns = nullptr;
        return;
    }
    // The copy goes in second place, behind the xml declaration, and is freed together with the
    // document's list.
    copy->next = xmlDecl->next;
    xmlDecl->next = copy;
    attr->ns = copy;
}

// Namespaces of a node that now lives elsewhere must be declared in its new scope, or it would
// point into declarations that are freed with their old owner.
void KeepNamespacesValid(xmlNodePtr node) {
    if (node->type == XML_ELEMENT_NODE) {
        // Reconciling is needed only when something in the subtree refers to a declaration, so
        // plain subtrees are spared it.
        if (UsesNamespaces(node))
            xmlDOMWrapReconcileNamespaces(nullptr, node, 0);
    } else if (node->type == XML_ATTRIBUTE_NODE && !node->parent) {
        AnchorAttributeNamespace(reinterpret_cast<xmlAttrPtr>(node));
    }
}

bool AdoptInto(xmlNodePtr node, xmlDocPtr target, xmlNodePtr targetParent) {
    // Each handle counts once on its node and once in the core of its document. A node that
    // changes documents must therefore take its share of references along: an element with two
    // handles and one on an attribute moves 3. Otherwise the new document could be freed under
    // live handles.
    DocCore* source = ExistingCore(node->doc);
    DocCore* destination = CoreOf(target);
    if (!source || !destination)
        return false;
    const uintptr_t handles = SubtreeHandleSum(node);
    if (xmlDOMWrapAdoptNode(nullptr, node->doc, node, target,
                            targetParent && targetParent->type == XML_ELEMENT_NODE ? targetParent : nullptr, 0) != 0)
        return false;
    destination->refs += static_cast<long>(handles);
    source->refs -= static_cast<long>(handles); // the caller holds the source, so it stays above 0
    return true;
}

// The DOM names of node kinds whose name is fixed; null for the others.
const char* FixedName(const xmlNode* node) {
    switch (node->type) {
    case XML_TEXT_NODE:
        return "#text";
    case XML_CDATA_SECTION_NODE:
        return "#cdata-section";
    case XML_COMMENT_NODE:
        return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return "#document";
    case XML_DOCUMENT_FRAG_NODE:
        return "#document-fragment";
    default:
        return nullptr;
    }
}

void AppendName(const xmlNode* node, std::string& out) {
    if (const char* fixed = FixedName(node)) {
        out += fixed;
        return;
    }
    // A bound prefix is stored apart from the local name, so the two are joined again as "p:item".
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix) {
        out += reinterpret_cast<const char*>(node->ns->prefix);
        out += ':';
    }
    if (node->name)
        out += reinterpret_cast<const char*>(node->name);
}

bool EqualsCString(const xmlChar* text, std::string_view expected) {
    // expected is taken by its length, since callers pass parts of a qualified name. Without the
    // test of the terminator, "ab" would match a stored "abc".
    return std::strncmp(reinterpret_cast<const char*>(text), expected.data(), expected.size()) == 0 &&
           text[expected.size()] == 0;
}

int WriteToString(void* context, const char* buffer, int length) {
    // libxml2 calls this from C code, which an exception must not pass through. The result -1
    // reports the failed write, and the noted failure lets outer operations learn of it.
    try {
        static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(length));
        return length;
    } catch (...) {
        NoteGuardedFailure();
        return -1;
    }
}

int CloseNothing(void*) {
    return 0;
}

// Appends to out the serialised form of either doc or node; the caller passes null for the other.
bool Save(std::string& out, const char* encoding, int options, xmlNodePtr node, xmlDocPtr doc) {
    ErrorScope quiet;
    xmlSaveCtxtPtr save = xmlSaveToIO(WriteToString, CloseNothing, &out, encoding, options);
    if (!save)
        return false;
    // libxml2 writes attribute values of a node as character references unless the document names
    // an encoding (a whole document gets the save's encoding for the duration of the save).
    xmlDocPtr owner = node ? node->doc : nullptr;
    const xmlChar* ownEncoding = owner ? owner->encoding : nullptr;
    // The document only borrows this literal. Its own pointer must be back in place before
    // returning, or the document would later try to free the literal and would have lost its
    // encoding.
    if (owner)
        owner->encoding = BAD_CAST "UTF-8";
    const long written = doc ? xmlSaveDoc(save, doc) : xmlSaveTree(save, node);
    if (owner)
        owner->encoding = ownEncoding;
    // xmlSaveDoc can report success after a failed write; the close tells.
    const int closed = xmlSaveClose(save);
    return written != -1 && closed != -1;
}

} // namespace

// --- errors ------------------------------------------------------------------------------------

ErrorScope::ErrorScope(std::string* firstError)
    : m_oldGeneric(xmlGenericError), m_oldGenericContext(xmlGenericErrorContext), m_oldStructured(xmlStructuredError),
      m_oldStructuredContext(xmlStructuredErrorContext), m_firstError(firstError) {
    // The scope registers its own address as context and puts the earlier handlers back when
    // destroyed, so scopes must end in the reverse order of their creation.
    xmlSetGenericErrorFunc(this, &ErrorScope::Generic);
    xmlSetStructuredErrorFunc(this, &ErrorScope::Structured);
}

ErrorScope::~ErrorScope() {
    xmlSetGenericErrorFunc(m_oldGenericContext, m_oldGeneric);
    xmlSetStructuredErrorFunc(m_oldStructuredContext, m_oldStructured);
}

void ErrorScope::Structured(void* context, xmlErrorPtr error) {
    auto* self = static_cast<ErrorScope*>(context);
    // Keeps the first message only, as later ones are often consequences of it. Warnings are
    // dropped, and a scope without a string merely silences.
    if (!self || !self->m_firstError || !self->m_firstError->empty() || !error || error->level < XML_ERR_ERROR)
        return;
    try {
        // Memory that ran out is no fault of the document, and says so in the words other
        // readers use for it.
        if (error->code == XML_ERR_NO_MEMORY) {
            *self->m_firstError = "out of memory";
            return;
        }
        std::string message = error->message ? error->message : "error";
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        if (error->line > 0)
            message = "line " + std::to_string(error->line) + ": " + message;
        *self->m_firstError = message;
    } catch (...) {
    }
}

void ErrorScope::Generic(void*, const char*, ...) {}

// --- cores and handles ---------------------------------------------------------------------------

namespace {
// Shared by all documents, so that no two changes get the same number. The first revision handed
// out is 1, so a cache that starts with 0 cannot match by accident.
std::atomic<uint64_t> g_revisions{0};

uint64_t NextRevision() {
    return ++g_revisions;
}
} // namespace

uint64_t NewestRevision() {
    // Relaxed order is enough for reading the number alone; it does not make another thread's
    // document changes visible.
    return g_revisions.load(std::memory_order_relaxed);
}

DocCore* CoreOf(xmlDocPtr doc) {
    if (DocCore* core = ExistingCore(doc))
        return core;
    // Allocation does not throw here. Callers get null, and the failure is noted because a result
    // such as an empty handle would not reveal it.
    auto* core = new (std::nothrow) DocCore;
    if (!core) {
        NoteGuardedFailure();
        return nullptr;
    }
    core->doc = doc;
    // A document that names no encoding starts out as one without a declaration, and
    // SerializeDocument then writes none.
    core->hasDeclaration = doc->encoding != nullptr;
    core->revision = NextRevision();
    doc->_private = core;
    return core;
}

// Must accompany each change that can free or replace nodes or values, since caches such as
// XMLChildIndex trust their pointers as long as the revision stays the same. A document without a
// core has no such caches to warn.
void Touch(xmlDocPtr doc) {
    if (DocCore* core = doc ? ExistingCore(doc) : nullptr)
        core->revision = NextRevision();
}

void RetainCore(DocCore* core) {
    ++core->refs;
}

void ReleaseCore(DocCore* core) {
    // The last reference frees the document and the core, so neither may be used after this call
    // unless the caller holds another reference.
    if (--core->refs > 0)
        return;
    // The XPath context refers to the document and has to go first. The back pointer is cleared
    // before the core is deleted, so the document does not hold a dangling one while it is freed.
    FreeXPathContext(*core);
    xmlDocPtr doc = core->doc;
    doc->_private = nullptr;
    delete core;
    xmlFreeDoc(doc);
}

bool RetainNode(xmlNodePtr node) {
    // A namespace declaration is an xmlNs, laid out differently from xmlNode, so the fields used
    // below must not be read from it.
    if (!node || node->type == XML_NAMESPACE_DECL)
        return false;
    if (IsDocumentNode(node)) {
        // A document handle is counted in the core alone, because the document's _private field
        // holds the core and has no room for a count.
        DocCore* core = CoreOf(reinterpret_cast<xmlDocPtr>(node));
        if (!core)
            return false;
        ++core->refs;
        return true;
    }
    if (!node->doc)
        return false;
    DocCore* core = CoreOf(node->doc);
    if (!core)
        return false;
    // The field holds the count itself as an integer, not a pointer to anything.
    node->_private = reinterpret_cast<void*>(HandleCount(node) + 1);
    ++core->refs;
    return true;
}

void ReleaseNode(xmlNodePtr node) {
    if (IsDocumentNode(node)) {
        ReleaseCore(ExistingCore(reinterpret_cast<xmlDocPtr>(node)));
        return;
    }
    // The core is fetched first because the node may be freed below. Each call must answer one
    // successful RetainNode, or the count would wrap below zero.
    DocCore* core = ExistingCore(node->doc);
    const uintptr_t count = HandleCount(node) - 1;
    node->_private = reinterpret_cast<void*>(count);
    if (count == 0)
        CollectIfOrphaned(node); // while the document (and its dictionary) is still held
    ReleaseCore(core);
}

void CollectIfOrphaned(xmlNodePtr node) {
    if (!node || IsDocumentNode(node))
        return;
    xmlNodePtr top = node;
    for (;;) {
        // A handle on the node or on an ancestor keeps the whole tree alive, since navigation from
        // that handle can still reach the node.
        if (HandleCount(top) != 0)
            return;
        xmlNodePtr parent = top->parent;
        if (!parent)
            break;
        if (IsDocumentNode(parent))
            return; // attached: the document owns it
        top = parent;
    }
    // These kinds are not freed as ordinary detached trees, so they are left alone.
    if (top->type == XML_DTD_NODE || top->type == XML_ENTITY_DECL || top->type == XML_NAMESPACE_DECL)
        return;
    if (top->type == XML_ATTRIBUTE_NODE) {
        if (!top->prev && !top->next)
            FreeTop(top);
        return;
    }
    // A detached top normally stands alone; should it head a sibling list, the list goes whole.
    xmlNodePtr first = top;
    while (first->prev)
        first = first->prev;
    // One handle anywhere in the list keeps all of it, because a holder can walk from there to
    // every sibling.
    for (xmlNodePtr sibling = first; sibling; sibling = sibling->next)
        if (SubtreeHasHandles(sibling))
            return;
    if (first->next)
        xmlFreeNodeList(first);
    else
        FreeTop(first);
}

bool IsMovable(const xmlNode* node) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        return true;
    default:
        return false;
    }
}

bool ShowsChildren(const xmlNode* node) {
    // Attributes and entity references have child lists as well, but these are not offered as
    // child nodes.
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE || IsDocumentNode(node);
}

bool LinkChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
    if (!parent || !child || !IsMovable(child) || !child->doc)
        return false;
    // before must be a child of parent; null means to append at the end.
    if (before && before->parent != parent)
        return false;
    const bool parentIsDocument = IsDocumentNode(parent);
    if (!parentIsDocument && parent->type != XML_ELEMENT_NODE)
        return false;
    // Starting at the parent itself, this refuses to hang a node below itself or its own
    // descendant, which would close the tree into a loop.
    for (xmlNodePtr ancestor = parent; ancestor; ancestor = ancestor->parent)
        if (ancestor == child)
            return false;
    if (parentIsDocument) {
        if (child->type == XML_ELEMENT_NODE) {
            xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
            // A document has one root element. The root itself may be moved, for example past a
            // comment, so it is not counted against itself.
            if (root && root != child)
                return false;
        } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) {
            return false;
        }
    }
    // The node already stands where it is wanted; returning here also avoids linking it in front
    // of itself after it was unlinked.
    if (before == child)
        return true;

    xmlDocPtr target = parentIsDocument ? reinterpret_cast<xmlDocPtr>(parent) : parent->doc;
    DocCore* source = CoreOf(child->doc);
    if (!source || !CoreOf(target))
        return false;
    RetainCore(source); // the source document must outlive the move
    ErrorScope quiet;
    xmlNodePtr oldParent = child->parent;
    NoteChange(parent);
    if (oldParent && oldParent != parent)
        NoteChange(oldParent);
    ForgetOrigin(child);
    xmlUnlinkNode(child);
    const bool sameDocument = child->doc == target;
    bool linked = sameDocument || AdoptInto(child, target, parent);
    if (linked) {
        // The links are set by hand because xmlAddChild merges adjacent text nodes and frees the
        // one passed in, which a handle may still refer to.
        child->parent = parent;
        if (before) {
            child->next = before;
            // before->prev is read after the unlinking, so it is right even when child stood
            // directly in front of before.
            child->prev = before->prev;
            if (before->prev)
                before->prev->next = child;
            else
                parent->children = child;
            before->prev = child;
        } else {
            child->next = nullptr;
            child->prev = parent->last;
            if (parent->last)
                parent->last->next = child;
            else
                parent->children = child;
            parent->last = child;
        }
        // Within one document the namespaces still have to be matched to the new position; for a
        // move between documents the adoption has dealt with them.
        if (sameDocument)
            KeepNamespacesValid(child);
    } else {
        KeepNamespacesValid(child);
    }
    if (linked) {
        Touch(target);
        // The source lost a subtree, so its caches are outdated as well as those of the target.
        if (source->doc != target)
            Touch(source->doc);
    }
    // A detached old parent may have been kept alive only by a handle on the child or below it.
    // With the child gone, nothing may hold it any longer.
    if (oldParent)
        CollectIfOrphaned(oldParent);
    if (!linked)
        CollectIfOrphaned(child);
    // This comes last because it may free the source document together with its core.
    ReleaseCore(source);
    return linked;
}

// Takes the node out of its tree. Without handles it is freed at once and the caller's pointer is
// dead; with handles it lives on as a detached tree until the last of them is released.
void Detach(xmlNodePtr node) {
    Touch(node->doc);
    NoteChange(node->type == XML_ATTRIBUTE_NODE ? node : node->parent);
    xmlNodePtr oldParent = node->parent;
    xmlUnlinkNode(node);
    if (SubtreeHasHandles(node)) {
        ErrorScope quiet;
        KeepNamespacesValid(node);
    } else {
        FreeTop(node);
    }
    if (oldParent)
        CollectIfOrphaned(oldParent);
}

// --- names ---------------------------------------------------------------------------------------

void AppendNodeNameUtf8(const xmlNode* node, std::string& out) {
    AppendName(node, out);
}

void AppendNodeName(const xmlNode* node, std::u16string& out) {
    // An unprefixed name is one stored string and is converted straight into the result; a
    // prefixed or fixed name is put together in UTF-8 first.
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && !(node->ns && node->ns->prefix)) {
        if (node->name)
            AppendUtf16(out, reinterpret_cast<const char*>(node->name));
        return;
    }
    std::string name;
    AppendName(node, name);
    AppendUtf16(out, name);
}

bool NameEquals(const xmlNode* node, std::string_view name) {
    if (const char* fixed = FixedName(node))
        return name == fixed;
    if (!node->name)
        return false;
    // A node with a bound prefix matches only the qualified form: "p:item" matches, "item" does
    // not. For other nodes the whole name is compared, colon included.
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix) {
        const size_t colon = name.find(':');
        return colon != std::string_view::npos && EqualsCString(node->ns->prefix, name.substr(0, colon)) &&
               EqualsCString(node->name, name.substr(colon + 1));
    }
    return EqualsCString(node->name, name);
}

bool IsValidName(std::string_view name) {
    // The validator reads up to the first zero byte, so a name with one inside would be judged by
    // its beginning alone.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    const std::string text(name);
    return xmlValidateQName(BAD_CAST text.c_str(), 0) == 0;
}

// Returns an element that is not linked yet, so the caller must link or free it. The parent serves
// only to look up the prefix: with p declared there, "p:item" becomes "item" bound to that
// namespace; otherwise the whole text, colon included, is stored as the name.
xmlNodePtr NewElement(xmlDocPtr doc, xmlNodePtr parent, std::string_view name) {
    if (!doc || !IsValidName(name))
        return nullptr;
    const std::string text(name);
    const size_t colon = text.find(':');
    if (colon != std::string::npos && parent && parent->type == XML_ELEMENT_NODE) {
        const std::string prefix = text.substr(0, colon);
        if (xmlNsPtr ns = xmlSearchNs(doc, parent, BAD_CAST prefix.c_str()))
            return xmlNewDocNode(doc, ns, BAD_CAST(text.c_str() + colon + 1), nullptr);
    }
    return xmlNewDocNode(doc, nullptr, BAD_CAST text.c_str(), nullptr);
}

// --- attributes --------------------------------------------------------------------------------

bool AttributeNameEquals(const xmlAttr* attr, std::string_view name) {
    if (!attr->name)
        return false;
    if (!attr->ns || !attr->ns->prefix)
        return EqualsCString(attr->name, name);
    const size_t colon = name.find(':');
    return colon != std::string_view::npos && EqualsCString(attr->ns->prefix, name.substr(0, colon)) &&
           EqualsCString(attr->name, name.substr(colon + 1));
}

xmlAttrPtr FindAttribute(const xmlNode* element, std::string_view name) {
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
        if (AttributeNameEquals(attr, name))
            return attr;
    return nullptr;
}

// The result points either into the document or into scratch, so it must be used before the
// attribute or scratch changes.
std::string_view AttributeValue(const xmlAttr* attr, std::string& scratch) {
    const xmlNode* child = attr->children;
    if (!child)
        return {};
    if (child->type == XML_TEXT_NODE && !child->next)
        return child->content ? std::string_view(reinterpret_cast<const char*>(child->content)) : std::string_view();
    // Several nodes mean entity references in the value; libxml2 joins them into one string with
    // the entities replaced. That string is a fresh allocation, hence the copy and the free.
    xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
    scratch = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return scratch;
}

bool WriteAttribute(xmlNodePtr element, std::string_view name, std::string_view value) {
    if (!element || element->type != XML_ELEMENT_NODE || !IsValidName(name))
        return false;
    // The views need not be zero-terminated, while libxml2 expects C strings.
    const std::string nameText(name);
    const std::string valueText(value);
    ErrorScope quiet;
    // Setting a property frees the old value's text, into which indexes may point, so the revision
    // has to move on.
    Touch(element->doc);
    NoteChange(element, kTagChangedMark);
    // xmlSetProp stores the value as it stands (no entity parsing) and binds a declared prefix.
    return xmlSetProp(element, BAD_CAST nameText.c_str(), BAD_CAST valueText.c_str()) != nullptr;
}

// --- serialisation -------------------------------------------------------------------------------

bool SerializeNode(xmlNodePtr node, std::string& out) {
    if (IsDocumentNode(node)) {
        DocCore* core = ExistingCore(reinterpret_cast<xmlDocPtr>(node));
        return core && SerializeDocument(*core, out);
    }
    if (!Save(out, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML, node, nullptr))
        return false;
    // libxml2 writes an attribute with the blank that separates it from the tag name. The blank is
    // looked for at position 0, so out should be empty on entry.
    if (node->type == XML_ATTRIBUTE_NODE && !out.empty() && out[0] == ' ')
        out.erase(0, 1);
    return true;
}

void AppendDeclaration(const DocCore& core, std::string& out) {
    const xmlDoc* doc = core.doc;
    out += "<?xml version=\"";
    out += doc->version ? reinterpret_cast<const char*>(doc->version) : "1.0";
    out += '"';
    if (doc->encoding) {
        out += " encoding=\"";
        out += reinterpret_cast<const char*>(doc->encoding);
        out += '"';
    }
    // Only 1 and 0 stand for a written standalone value; for others the declaration says nothing
    // about it.
    if (doc->standalone == 1)
        out += " standalone=\"yes\"";
    else if (doc->standalone == 0)
        out += " standalone=\"no\"";
    out += "?>\n";
}

bool SerializeDocument(const DocCore& core, std::string& out) {
    if (core.hasDeclaration)
        AppendDeclaration(core, out);
    // Saved as UTF-8 whatever the declaration says, so every character stays a character.
    return Save(out, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML, nullptr, core.doc);
}

bool EncodeDocumentForFile(const DocCore& core, std::string& out) {
    const xmlChar* encoding = core.doc->encoding;
    const auto named = [&](const char* name) { return encoding && xmlStrcasecmp(encoding, BAD_CAST name) == 0; };
    // These documents are already in their file form, since the serialisation is UTF-8.
    if (!encoding || named("UTF-8") || named("UTF8"))
        return SerializeDocument(core, out);
    if (named("UTF-16") || named("UTF16") || named("UTF-16LE") || named("UTF-16BE")) {
        std::string utf8;
        if (!SerializeDocument(core, utf8))
            return false;
        const std::u16string wide = ToUtf16(utf8);
        const bool bigEndian = named("UTF-16BE");
        // Room for the two bytes of the byte-order mark and two for each UTF-16 unit.
        out.reserve(out.size() + 2 + 2 * wide.size());
        out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t unit : wide) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            // 'A' (0x0041) is written as 00 41 in big-endian order and as 41 00 otherwise. Plain
            // "UTF-16" is written little-endian, and the mark in front tells a reader so.
            out += bigEndian ? high : low;
            out += bigEndian ? low : high;
        }
        return true;
    }
    // Any other encoding: libxml2 encodes, and writes the declaration a reader needs to decode.
    return Save(out, reinterpret_cast<const char*>(encoding), XML_SAVE_AS_XML, nullptr, core.doc);
}

// --- handles -------------------------------------------------------------------------------------

XMLNode Access::Wrap(xmlNodePtr node) {
    // RetainNode has already counted the handle, and Adopt takes that count over. A node that
    // cannot be retained gives an empty handle.
    if (!RetainNode(node))
        return XMLNode();
    return Adopt(node);
}

bool AppendHandle(XMLNodeArray& list, xmlNodePtr node) {
    if (!RetainNode(node))
        return false;
    // From here on the count belongs to handle, so when the list cannot grow, its destruction
    // gives the count back.
    XMLNode handle = Access::Adopt(node);
    try {
        Access::Nodes(list).push_back(std::move(handle));
        return true;
    } catch (...) {
        NoteGuardedFailure();
        return false;
    }
}

} // namespace partfam::xmlimpl
