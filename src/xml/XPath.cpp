// Path queries: one XPath context per document (made on first use, with the "ms" prefix and its
// string comparison bound), compiled expressions cached per thread, outside values bound as
// variables for one evaluation only.
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <unordered_map>

#include "text/Text.h"
#include "text/Utf.h"
#include "xml/detail/XMLInternal.h"

namespace partfam::xmlimpl {

namespace {

// Our own namespace for the extension functions; queries only ever see it through the prefix.
const xmlChar kExtensionNamespace[] = "urn:partfam:xpath-extensions";

void IgnoreError(void*, xmlErrorPtr) {}

// ms:string-compare(a, b[, lang[, options]]): -1, 0 or 1. Options holding "i" compare the upper-
// case forms; otherwise the comparison is ordinal over UTF-16 code units.
void StringCompare(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs < 2 || nargs > 4)
        XP_ERROR(XPATH_INVALID_ARITY);
    if (ctxt->valueNr < ctxt->valueFrame + nargs)
        XP_ERROR(XPATH_STACK_ERROR);
    for (int i = 1; i <= nargs; ++i) {
        switch (ctxt->valueTab[ctxt->valueNr - i]->type) {
        case XPATH_NODESET:
        case XPATH_BOOLEAN:
        case XPATH_NUMBER:
        case XPATH_STRING:
            break;
        default:
            XP_ERROR(XPATH_INVALID_TYPE);
        }
    }
    xmlChar* options = nargs >= 4 ? xmlXPathPopString(ctxt) : nullptr;
    xmlChar* lang = nargs >= 3 ? xmlXPathPopString(ctxt) : nullptr;
    xmlChar* second = xmlXPathPopString(ctxt);
    xmlChar* first = xmlXPathPopString(ctxt);
    int result = 0;
    bool failed = ctxt->error != XPATH_EXPRESSION_OK || !first || !second;
    if (!failed) {
        try {
            const std::u16string a = ToUtf16(reinterpret_cast<const char*>(first));
            const std::u16string b = ToUtf16(reinterpret_cast<const char*>(second));
            const bool ignoreCase = options && xmlStrchr(options, 'i');
            if (ignoreCase)
                result = CompareNoCase(a, b);
            else
                result = a < b ? -1 : (b < a ? 1 : 0);
        } catch (...) {
            NoteGuardedFailure();
            failed = true;
        }
    }
    xmlFree(options);
    xmlFree(lang);
    xmlFree(second);
    xmlFree(first);
    if (failed) {
        if (ctxt->error == XPATH_EXPRESSION_OK)
            xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
        return;
    }
    xmlXPathReturnNumber(ctxt, result);
}

bool BindExtensions(xmlXPathContextPtr ctxt) {
    ctxt->error = IgnoreError;
    ctxt->userData = nullptr;
    return xmlXPathRegisterNs(ctxt, BAD_CAST "ms", kExtensionNamespace) == 0 &&
           xmlXPathRegisterFuncNS(ctxt, BAD_CAST "string-compare", kExtensionNamespace, StringCompare) == 0;
}

// Compiled expressions do not depend on a document (compiled without a dictionary), so one cache
// serves every document of the thread. Bounded: queries that embed quoted values would otherwise
// grow it without end.
class CompiledCache {
public:
    static constexpr size_t kCapacity = 512;

    ~CompiledCache() {
        Clear();
        if (m_compileContext)
            xmlXPathFreeContext(m_compileContext);
    }

    xmlXPathCompExprPtr Get(std::string_view path) {
        std::string key(path);
        auto found = m_entries.find(key);
        if (found != m_entries.end())
            return found->second;
        if (!m_compileContext) {
            m_compileContext = xmlXPathNewContext(nullptr);
            if (!m_compileContext || !BindExtensions(m_compileContext)) {
                if (m_compileContext)
                    xmlXPathFreeContext(m_compileContext);
                m_compileContext = nullptr;
                return nullptr;
            }
        }
        // The context's depth limit guards the compiler's recursion against hostile paths.
        m_compileContext->depth = 0;
        // libxml2 compiles a path without "[", "(" and "@" for its streaming evaluator, which
        // visits every node below the context wherever the path has a "//": a query of a few
        // header elements then walks a whole family table. In parentheses the path means the
        // same (it holds no "(" that a ")" of its own could close) and is evaluated step by step.
        const bool streamable = key.find_first_of("[(@") == std::string::npos;
        const std::string source = streamable ? "(" + key + ")" : key;
        xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(m_compileContext, BAD_CAST source.c_str());
        if (m_entries.size() >= kCapacity)
            Clear();
        m_entries.emplace(std::move(key), compiled); // failures are cached too: they stay failures
        return compiled;
    }

private:
    void Clear() {
        for (auto& entry : m_entries)
            if (entry.second)
                xmlXPathFreeCompExpr(entry.second);
        m_entries.clear();
    }

    std::unordered_map<std::string, xmlXPathCompExprPtr> m_entries;
    xmlXPathContextPtr m_compileContext = nullptr;
};

CompiledCache& Cache() {
    thread_local CompiledCache cache;
    return cache;
}

xmlXPathContextPtr ContextOf(DocCore& core) {
    if (core.xpath)
        return core.xpath;
    xmlXPathContextPtr ctxt = xmlXPathNewContext(core.doc);
    if (!ctxt)
        return nullptr;
    if (!BindExtensions(ctxt)) {
        xmlXPathFreeContext(ctxt);
        return nullptr;
    }
    core.xpath = ctxt;
    return ctxt;
}

} // namespace

void FreeXPathContext(DocCore& core) {
    if (core.xpath)
        xmlXPathFreeContext(core.xpath);
    core.xpath = nullptr;
}

xmlXPathObjectPtr Evaluate(xmlNodePtr context, std::string_view path, const XPathVariables* variables) {
    if (!context || path.empty() || path.find('\0') != std::string_view::npos)
        return nullptr;
    xmlDocPtr doc = IsDocumentNode(context) ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
    if (!doc)
        return nullptr;
    DocCore* core = ExistingCore(doc);
    if (!core)
        return nullptr;
    ErrorScope quiet;
    xmlXPathContextPtr ctxt = ContextOf(*core);
    if (!ctxt)
        return nullptr;
    xmlXPathCompExprPtr compiled;
    try {
        compiled = Cache().Get(path);
    } catch (...) {
        NoteGuardedFailure();
        return nullptr;
    }
    if (!compiled)
        return nullptr;
    bool bound = true;
    if (variables) {
        for (const auto& variable : *variables) {
            std::string value;
            try {
                value = ToUtf8(variable.second);
            } catch (...) {
                NoteGuardedFailure();
                bound = false;
                break;
            }
            xmlXPathObjectPtr object = xmlXPathNewString(BAD_CAST value.c_str());
            if (!object || xmlXPathRegisterVariable(ctxt, BAD_CAST variable.first.c_str(), object) != 0) {
                xmlXPathFreeObject(object);
                bound = false;
                break;
            }
        }
    }
    xmlXPathObjectPtr result = nullptr;
    if (bound) {
        ctxt->node = context;
        ctxt->contextSize = -1;
        ctxt->proximityPosition = -1;
        ctxt->depth = 0;
        result = xmlXPathCompiledEval(compiled, ctxt);
        ctxt->node = nullptr;
    }
    if (variables && !variables->empty())
        xmlXPathRegisteredVariablesCleanup(ctxt);
    return result;
}

namespace {

bool IsAsciiNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsAsciiNameChar(char c) {
    return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The names of a path made of plain child steps; false for anything XPath would read otherwise.
bool ChildSteps(std::string_view path, std::vector<std::string_view>& steps) {
    steps.clear();
    size_t start = 0;
    for (;;) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, slash - start);
        if (name.empty() || !IsAsciiNameStart(name[0]))
            return false;
        for (char c : name)
            if (!IsAsciiNameChar(c))
                return false;
        steps.push_back(name);
        if (slash == path.size())
            return true;
        start = slash + 1;
    }
}

// A name test without prefix: an element of that name in no namespace.
bool StepMatches(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && !node->ns && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// Appends the matches of steps[at..] below the node in document order; false once the first
// match was found and only that was asked for.
bool CollectSteps(const xmlNode* node, const std::vector<std::string_view>& steps, size_t at, bool firstOnly,
                  std::vector<xmlNodePtr>& nodes) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (!StepMatches(child, steps[at]))
            continue;
        if (at + 1 < steps.size()) {
            if (!CollectSteps(child, steps, at + 1, firstOnly, nodes))
                return false;
            continue;
        }
        nodes.push_back(child);
        if (firstOnly)
            return false;
    }
    return true;
}

} // namespace

bool SelectChildSteps(xmlNodePtr context, std::string_view path, bool firstOnly, std::vector<xmlNodePtr>& nodes) {
    if (!context || (context->type != XML_ELEMENT_NODE && context->type != XML_DOCUMENT_NODE))
        return false;
    xmlDocPtr doc = context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
    if (!doc || !ExistingCore(doc))
        return false;
    std::vector<std::string_view> steps;
    if (!ChildSteps(path, steps))
        return false;
    CollectSteps(context, steps, 0, firstOnly, nodes);
    return true;
}

} // namespace partfam::xmlimpl

namespace partfam {

namespace {

std::u16string Literal(std::u16string_view value) {
    const bool hasApostrophe = value.find(u'\'') != std::u16string_view::npos;
    const bool hasQuote = value.find(u'"') != std::u16string_view::npos;
    if (!hasApostrophe)
        return u"'" + std::u16string(value) + u"'";
    if (!hasQuote)
        return u"\"" + std::u16string(value) + u"\"";
    // Both kinds: runs without apostrophes go in apostrophes, runs of apostrophes in quotes.
    std::u16string out = u"concat(";
    bool first = true;
    size_t i = 0;
    while (i < value.size()) {
        const bool apostrophes = value[i] == u'\'';
        size_t j = i;
        while (j < value.size() && (value[j] == u'\'') == apostrophes)
            ++j;
        if (!first)
            out += u", ";
        first = false;
        const char16_t quote = apostrophes ? u'"' : u'\'';
        out += quote;
        out.append(value.substr(i, j - i));
        out += quote;
        i = j;
    }
    out += u')';
    return out;
}

} // namespace

std::u16string XPathLiteral(std::u16string_view value) {
    try {
        return Literal(value);
    } catch (...) {
        NoteGuardedFailure();
        return std::u16string(); // out of memory: no literal, so a query built with it is refused
    }
}

} // namespace partfam
