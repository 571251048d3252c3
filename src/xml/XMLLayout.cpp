// Saving a document so that the file keeps what nobody changed.
//
// Parsing drops the white space between elements, so the tree alone cannot say how the file was
// laid out. What it can say is which nodes an edit touched: every edit through this layer calls
// NoteChange first, which marks the node and its ancestors (in the nodes' psvi field, which
// libxml2 leaves alone and never copies) and numbers the children of each newly marked node in
// their original order. A save then walks only the marked nodes, re-reading their original
// text: an unmarked node is copied byte for byte from it, a marked one is rebuilt from its
// original start tag, its original children and the white space between them, and a new node is
// written in the layout of its neighbours. The original text is the caller's (it is usually
// still on disk); the document keeps only its size and hash, to refuse any other text.
#include <libxml/tree.h>

#include <cstring>
#include <unicode/ucnv.h>

#include "platform/Files.h"
#include "xml/detail/XMLEscape.h"
#include "xml/detail/XMLInternal.h"

namespace partfam::xmlimpl {

namespace {

// --- marks -----------------------------------------------------------------------------------------
//
// A node's mark: bit 0 "changed" (something in its subtree, or its own value, differs from the
// text), bit 1 "tag changed" (its attributes; for the document, its declaration); above them its
// position among its parent's children when it was read, plus one (0: not numbered, a node added
// since or one whose parent was never changed); and above that, for a changed node, how many
// children it had when it was first changed. The count lives in the node rather than in a table
// by the node's address, which a freed node's successor could take over.

constexpr unsigned kOrdinalShift = 2;
constexpr unsigned kFieldBits = (sizeof(uintptr_t) * 8 - kOrdinalShift) / 2;
constexpr unsigned kCountShift = kOrdinalShift + kFieldBits;
constexpr uintptr_t kFieldMax = (uintptr_t(1) << kFieldBits) - 1;
constexpr uintptr_t kOrdinalBits = kFieldMax << kOrdinalShift;

uintptr_t MarkOf(const xmlNode* node) {
    const void* field = IsDocumentNode(node) ? reinterpret_cast<const xmlDoc*>(node)->psvi : node->psvi;
    return reinterpret_cast<uintptr_t>(field);
}

void SetMark(xmlNodePtr node, uintptr_t mark) {
    void* value = reinterpret_cast<void*>(mark);
    if (IsDocumentNode(node))
        reinterpret_cast<xmlDocPtr>(node)->psvi = value;
    else
        node->psvi = value;
}

// The node's position among its parent's children as read, or -1 for a node added since.
long OrdinalOf(const xmlNode* node) {
    return static_cast<long>((MarkOf(node) & kOrdinalBits) >> kOrdinalShift) - 1;
}

// How many children a changed node had when it was first changed.
size_t ChildrenRead(const xmlNode* node) {
    return static_cast<size_t>(MarkOf(node) >> kCountShift);
}

DocCore* CoreOfNode(const xmlNode* node) {
    const xmlDoc* doc = IsDocumentNode(node) ? reinterpret_cast<const xmlDoc*>(node) : node->doc;
    return doc ? ExistingCore(const_cast<xmlDocPtr>(doc)) : nullptr;
}

// Numbers the children and records their count in the node. A parent with more children than
// the fields hold (only where pointers are narrow) gives up keeping the document's layout.
void NumberChildren(xmlNodePtr node) {
    uintptr_t ordinal = 1;
    for (xmlNodePtr child = node->children; child; child = child->next, ++ordinal) {
        if (ordinal > kFieldMax) {
            if (DocCore* core = CoreOfNode(node))
                core->layoutKnown = false;
            return;
        }
        SetMark(child, (MarkOf(child) & ~kOrdinalBits) | (ordinal << kOrdinalShift));
    }
    const uintptr_t count = ordinal - 1;
    SetMark(node, (MarkOf(node) & ((uintptr_t(1) << kCountShift) - 1)) | (count << kCountShift));
}

bool HasLayout(const xmlNode* node) {
    const xmlDoc* doc = IsDocumentNode(node) ? reinterpret_cast<const xmlDoc*>(node) : node->doc;
    const DocCore* core = doc ? ExistingCore(const_cast<xmlDocPtr>(doc)) : nullptr;
    return core && core->layoutKnown;
}

} // namespace

void NoteChange(xmlNodePtr node, unsigned marks) {
    if (!node)
        return;
    if (node->type == XML_ATTRIBUTE_NODE) {
        node = node->parent;
        marks = kTagChangedMark;
        if (!node)
            return;
    }
    if (!HasLayout(node))
        return;
    uintptr_t add = marks | kChangedMark;
    for (xmlNodePtr n = node; n; n = IsDocumentNode(n) ? nullptr : n->parent) {
        const uintptr_t mark = MarkOf(n);
        if (mark & kChangedMark) {
            // Its children are numbered and its ancestors marked already.
            SetMark(n, mark | add);
            return;
        }
        if (n->type == XML_ELEMENT_NODE || IsDocumentNode(n))
            NumberChildren(n);
        SetMark(n, MarkOf(n) | add);
        add = kChangedMark;
    }
}

void ForgetOrigin(xmlNodePtr node) {
    if (node && !IsDocumentNode(node))
        SetMark(node, 0);
}

void ForgetLayout(xmlDocPtr doc) {
    if (DocCore* core = doc ? ExistingCore(doc) : nullptr)
        core->layoutKnown = false;
}

uint64_t HashSource(std::string_view text) {
    return platform::ContentHash(text);
}

void RecordSource(DocCore& core, std::string_view text) {
    const xmlDoc* doc = core.doc;
    // References to internal entities were replaced by what they stand for, so the tree no
    // longer follows the text node for node.
    core.layoutKnown = !(doc->intSubset && doc->intSubset->entities);
    core.sourceSize = text.size();
    core.sourceHash = core.layoutKnown ? HashSource(text) : 0;
}

namespace {

// --- reading the original text ----------------------------------------------------------------

enum class Kind { Element, Text, CData, Comment, PI, Doctype };

struct Token {
    Kind kind;
    size_t begin, end;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
    return text.size() >= at + prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

void AppendCodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character a reference at `at` ("&#...;", "&amp;", ...) stands for, appended; the position
// after it, or npos for a reference to anything else.
size_t DecodeReference(std::string_view text, size_t at, std::string& out) {
    const size_t semicolon = text.find(';', at);
    if (semicolon == std::string_view::npos || semicolon - at > 12)
        return std::string_view::npos;
    const std::string_view name = text.substr(at + 1, semicolon - at - 1);
    if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && name[1] == 'x';
        uint32_t value = 0;
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return std::string_view::npos;
        for (char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || value > 0x10FFFF)
                return std::string_view::npos;
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        }
        AppendCodePoint(out, value);
        return semicolon + 1;
    }
    static const std::pair<std::string_view, char> kPredefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kPredefined)
        if (name == entity) {
            out += c;
            return semicolon + 1;
        }
    return std::string_view::npos;
}

// What the parser made of a run of character data: whether it is all white space, and whether
// it holds a line break.
void ClassifyRun(std::string_view run, bool& blank, bool& lineBreak) {
    blank = true;
    lineBreak = false;
    std::string decoded;
    for (size_t i = 0; i < run.size();) {
        if (run[i] == '&') {
            decoded.clear();
            const size_t next = DecodeReference(run, i, decoded);
            if (next == std::string_view::npos || decoded.size() != 1 || !IsBlank(decoded[0])) {
                blank = false;
                return;
            }
            lineBreak = lineBreak || decoded[0] == '\n' || decoded[0] == '\r';
            i = next;
            continue;
        }
        if (!IsBlank(run[i])) {
            blank = false;
            return;
        }
        lineBreak = lineBreak || run[i] == '\n' || run[i] == '\r';
        ++i;
    }
}

class Source {
public:
    explicit Source(std::string_view text) : m_text(text) {}
    std::string_view Text() const { return m_text; }
    std::string_view Span(size_t begin, size_t end) const { return m_text.substr(begin, end - begin); }

    // The end of the start tag at `at` (after its ">"); npos when the text breaks off.
    size_t StartTagEnd(size_t at, bool& selfClosing) const {
        for (size_t i = at + 1; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '"' || c == '\'') {
                i = m_text.find(c, i + 1);
                if (i == std::string_view::npos)
                    return i;
            } else if (c == '>') {
                selfClosing = m_text[i - 1] == '/';
                return i + 1;
            }
        }
        return std::string_view::npos;
    }

    // One piece of markup at `at` (a "<"): its kind and end; `depth` is raised by a start tag that
    // is not self-closing and lowered by an end tag.
    size_t Markup(size_t at, Kind& kind, int& depth) const {
        // Start and end tags first: they are nearly all the markup there is.
        const char next = at + 1 < m_text.size() ? m_text[at + 1] : '\0';
        if (next == '/') {
            kind = Kind::Element;
            --depth;
            const size_t close = m_text.find('>', at);
            return close == std::string_view::npos ? close : close + 1;
        }
        if (next == '?')
            return After(m_text.find("?>", at + 2), 2, kind, Kind::PI);
        if (next == '!') {
            if (StartsWith(m_text, at, "<!--"))
                return After(m_text.find("-->", at + 4), 3, kind, Kind::Comment);
            if (StartsWith(m_text, at, "<![CDATA["))
                return After(m_text.find("]]>", at + 9), 3, kind, Kind::CData);
            return DoctypeEnd(at, kind);
        }
        kind = Kind::Element;
        bool selfClosing = false;
        const size_t end = StartTagEnd(at, selfClosing);
        if (!selfClosing)
            ++depth;
        return end;
    }

    // The end of the element whose start tag is at `at`, found by walking the markup inside. The
    // ends of large elements met on the way are remembered: a save walks an edit's ancestors one
    // level after the other, and each level would otherwise walk the same text again.
    size_t ElementEnd(size_t at) const {
        const auto known = m_knownEnds.find(at);
        if (known != m_knownEnds.end())
            return known->second;
        std::vector<size_t> open;
        for (size_t pos = at;;) {
            const char next = pos + 1 < m_text.size() ? m_text[pos + 1] : '\0';
            size_t end;
            if (next == '/') {
                end = m_text.find('>', pos);
                if (end == std::string_view::npos || open.empty())
                    return std::string_view::npos;
                ++end;
                const size_t start = open.back();
                open.pop_back();
                if (end - start >= kLargeElement)
                    m_knownEnds.emplace(start, end);
                if (open.empty())
                    return end;
            } else if (next == '!' || next == '?') {
                Kind kind;
                int depth = 0;
                end = Markup(pos, kind, depth);
            } else {
                bool selfClosing = false;
                end = StartTagEnd(pos, selfClosing);
                if (end == std::string_view::npos)
                    return end;
                if (!selfClosing)
                    open.push_back(pos);
                if (open.empty())
                    return end;
            }
            if (end == std::string_view::npos)
                return end;
            pos = m_text.find('<', end);
            if (pos == std::string_view::npos)
                return pos;
        }
    }

    // The children of [begin, end) as the parser kept them, with the white space it dropped
    // between them left out: the pieces between consecutive tokens are the gaps.
    // `count`, when known, is how many children the parser kept: the last element among them then
    // ends at the end tag that closes the content, and its text need not be walked (a large one is
    // most of the document: the table in the family, the rows in the table).
    bool Children(size_t begin, size_t end, bool preserve, std::vector<Token>& tokens, size_t count = 0) const {
        tokens.clear();
        for (size_t pos = begin; pos < end;) {
            if (count && tokens.size() + 1 == count && m_text[pos] == '<') {
                const size_t last = LastElementEnd(pos, end);
                if (last != std::string_view::npos) {
                    tokens.push_back({Kind::Element, pos, last});
                    pos = last;
                    continue;
                }
            }
            if (m_text[pos] != '<') {
                size_t stop = m_text.find('<', pos);
                if (stop == std::string_view::npos || stop > end)
                    stop = end;
                bool blank = false, lineBreak = false;
                ClassifyRun(m_text.substr(pos, stop - pos), blank, lineBreak);
                // As the parser keeps it: text that is not all white space, or any under
                // xml:space="preserve".
                if (!blank || preserve)
                    tokens.push_back({Kind::Text, pos, stop});
                pos = stop;
                continue;
            }
            Kind kind = Kind::Element;
            const char next = pos + 1 < end ? m_text[pos + 1] : '/';
            size_t stop;
            if (next == '/') {
                return false; // an end tag inside the content
            } else if (next == '!' || next == '?') {
                int depth = 0;
                stop = Markup(pos, kind, depth);
            } else {
                stop = ElementEnd(pos);
            }
            if (stop == std::string_view::npos || stop > end)
                return false;
            tokens.push_back({kind, pos, stop});
            pos = stop;
        }
        return true;
    }

    // The end of an element that starts at `at` and is the last thing in [at, end) but white
    // space, when its end tag closes that text; otherwise npos.
    size_t LastElementEnd(size_t at, size_t end) const {
        if (at + 1 >= end || m_text[at + 1] == '/' || m_text[at + 1] == '!' || m_text[at + 1] == '?')
            return std::string_view::npos;
        bool selfClosing = false;
        const size_t tagEnd = StartTagEnd(at, selfClosing);
        if (tagEnd == std::string_view::npos || selfClosing || tagEnd > end)
            return std::string_view::npos;
        size_t back = end;
        while (back > tagEnd && IsBlank(m_text[back - 1]))
            --back;
        if (back <= tagEnd || m_text[back - 1] != '>')
            return std::string_view::npos;
        const size_t open = m_text.rfind('<', back - 1);
        if (open == std::string_view::npos || open < tagEnd || m_text[open + 1] != '/')
            return std::string_view::npos;
        size_t nameEnd = open + 2;
        while (nameEnd < back - 1 && !IsBlank(m_text[nameEnd]))
            ++nameEnd;
        return m_text.substr(open + 2, nameEnd - open - 2) == TagName(at) ? back : std::string_view::npos;
    }

    // The name in a start tag at `at`.
    std::string_view TagName(size_t at) const {
        size_t i = at + 1;
        while (i < m_text.size() && !IsBlank(m_text[i]) && m_text[i] != '/' && m_text[i] != '>')
            ++i;
        return m_text.substr(at + 1, i - at - 1);
    }

private:
    static size_t After(size_t found, size_t length, Kind& kind, Kind is) {
        kind = is;
        return found == std::string_view::npos ? found : found + length;
    }

    size_t DoctypeEnd(size_t at, Kind& kind) const {
        kind = Kind::Doctype;
        int brackets = 0;
        for (size_t i = at + 2; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '"' || c == '\'') {
                i = m_text.find(c, i + 1);
                if (i == std::string_view::npos)
                    return i;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }

    static constexpr size_t kLargeElement = 64 * 1024;
    std::string_view m_text;
    mutable std::unordered_map<size_t, size_t> m_knownEnds;
};

// --- writing -------------------------------------------------------------------------------------

void AppendQualifiedName(const xmlNode* node, std::string& out) {
    if (node->ns && node->ns->prefix) {
        out += reinterpret_cast<const char*>(node->ns->prefix);
        out += ':';
    }
    if (node->name)
        out += reinterpret_cast<const char*>(node->name);
}

// An attribute value as the parser read it: references replaced, white space normalised.
bool DecodeValue(std::string_view raw, std::string& out) {
    out.clear();
    for (size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            const size_t next = DecodeReference(raw, i, out);
            if (next == std::string_view::npos)
                return false;
            i = next;
        } else if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            ++i;
        } else {
            out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
            ++i;
        }
    }
    return true;
}

std::string_view NodeText(const xmlNode* node) {
    return node->content ? std::string_view(reinterpret_cast<const char*>(node->content)) : std::string_view();
}

bool IsTextual(const xmlNode* node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE;
}

// How new elements are laid out: the indentation before them and the step for each level below;
// `compact` lays them out without any white space.
struct Layout {
    std::string indent;
    std::string step = "  ";
    bool compact = false;
    bool compactChildren = false; // the element itself is indented, its children are not
};

class LayoutWriter {
public:
    LayoutWriter(std::string_view source, const LayoutSink& sink) : m_source(source), m_sink(sink) {}

    // Hands the rest of the output to the sink; false when the sink failed at any point.
    bool Flush() {
        if (!m_out.empty() && !m_failed)
            m_failed = !m_sink(m_out);
        m_out.clear();
        return !m_failed;
    }

    bool Document(xmlDocPtr doc, bool declarationChanged, bool hasDeclaration, const DocCore& core) {
        std::string_view text = m_source.Text();
        size_t pos = 0;
        if (StartsWith(text, 0, "\xEF\xBB\xBF"))
            pos = 3;
        m_out.append(text.data(), pos);
        size_t declarationEnd = pos;
        if (StartsWith(text, pos, "<?xml") && text.size() > pos + 5 && IsBlank(text[pos + 5])) {
            const size_t close = text.find("?>", pos);
            if (close == std::string_view::npos)
                return false;
            declarationEnd = close + 2;
        }
        if (!declarationChanged) {
            m_out.append(text.data() + pos, declarationEnd - pos);
        } else if (hasDeclaration) {
            std::string declaration;
            AppendDeclaration(core, declaration);
            if (declarationEnd > pos && !declaration.empty() && declaration.back() == '\n')
                declaration.pop_back(); // the line break after it is the text's own
            m_out += declaration;
        }
        std::vector<Token> tokens;
        if (!m_source.Children(declarationEnd, text.size(), false, tokens,
                               ChildrenRead(reinterpret_cast<xmlNodePtr>(doc))))
            return false;
        Layout top;
        top.indent = "\n";
        top.step.clear();
        Children(reinterpret_cast<xmlNodePtr>(doc), tokens, declarationEnd, text.size(), top);
        return true;
    }

private:
    // Long runs of the text go to the sink as they are, without a copy.
    void Copy(size_t begin, size_t end) {
        const std::string_view span = m_source.Span(begin, end);
        if (span.size() < kDirectCopy) {
            m_out.append(span.data(), span.size());
            if (m_out.size() >= kDirectCopy)
                Flush();
            return;
        }
        Flush();
        if (!m_failed)
            m_failed = !m_sink(span);
    }
    static constexpr size_t kDirectCopy = 64 * 1024;

    bool Matches(const xmlNode* node, const Token& token) const {
        switch (token.kind) {
        case Kind::Element: {
            if (node->type != XML_ELEMENT_NODE || !node->name)
                return false;
            std::string_view tag = m_source.TagName(token.begin);
            if (node->ns && node->ns->prefix) {
                const std::string_view prefix(reinterpret_cast<const char*>(node->ns->prefix));
                if (tag.size() <= prefix.size() || tag.compare(0, prefix.size(), prefix) != 0 ||
                    tag[prefix.size()] != ':')
                    return false;
                tag.remove_prefix(prefix.size() + 1);
            }
            return tag == reinterpret_cast<const char*>(node->name);
        }
        case Kind::Text:
            return node->type == XML_TEXT_NODE;
        case Kind::CData:
            return node->type == XML_CDATA_SECTION_NODE;
        case Kind::Comment:
            return node->type == XML_COMMENT_NODE;
        case Kind::PI:
            return node->type == XML_PI_NODE;
        case Kind::Doctype:
            return node->type == XML_DTD_NODE;
        }
        return false;
    }

    // The children of a changed element or document between `begin` and `end` of the text, whose
    // kept children as read were `tokens`.
    void Children(xmlNodePtr parent, const std::vector<Token>& tokens, size_t begin, size_t end,
                  const Layout& fallback) {
        const auto original = [&](const xmlNode* child) -> const Token* {
            const long ordinal = OrdinalOf(child);
            if (ordinal < 0 || static_cast<size_t>(ordinal) >= tokens.size() || !Matches(child, tokens[ordinal]))
                return nullptr;
            return &tokens[ordinal];
        };
        const auto gapBefore = [&](size_t index) {
            const size_t from = index == 0 ? begin : tokens[index - 1].end;
            return m_source.Span(from, index < tokens.size() ? tokens[index].begin : end);
        };
        bool mixed = false;
        for (xmlNodePtr child = parent->children; child; child = child->next)
            mixed = mixed || IsTextual(child);
        for (const Token& token : tokens)
            mixed = mixed || token.kind == Kind::Text || token.kind == Kind::CData;

        long previous = -1; // the last original child written
        bool wroteAny = false;
        for (xmlNodePtr child = parent->children; child; child = child->next) {
            if (const Token* token = original(child)) {
                const size_t index = static_cast<size_t>(token - tokens.data());
                const std::string_view gap = gapBefore(index);
                m_out.append(gap.data(), gap.size());
                Node(child, *token);
                previous = static_cast<long>(index);
                wroteAny = true;
                continue;
            }
            // A new node: never white space next to text, which would change it; otherwise the
            // white space before its nearest original sibling.
            Layout layout = fallback;
            if (mixed || IsTextual(child)) {
                layout.compact = true;
                layout.indent.clear();
            } else if (previous >= 0 || !tokens.empty()) {
                size_t model = previous >= 0 ? static_cast<size_t>(previous) : 0;
                for (xmlNodePtr next = child->next; previous < 0 && next; next = next->next)
                    if (const Token* token = original(next)) {
                        model = static_cast<size_t>(token - tokens.data());
                        break;
                    }
                layout.indent = std::string(gapBefore(model));
                layout.compact = layout.indent.find('\n') == std::string::npos;
                Model(tokens, layout);
            }
            if (!layout.compact)
                m_out += layout.indent;
            Fresh(child, layout);
            wroteAny = true;
        }
        if (wroteAny) {
            const std::string_view gap = gapBefore(tokens.size());
            if (!tokens.empty())
                m_out.append(gap.data(), gap.size());
            else if (!fallback.compact && fallback.indent.size() > fallback.step.size())
                m_out += fallback.indent.substr(0, fallback.indent.size() - fallback.step.size());
        }
    }

    // The step of indentation per level, from an original element among the siblings that has
    // element children: the white space before its first child less the one before itself.
    void Model(const std::vector<Token>& tokens, Layout& layout) {
        for (const Token& token : tokens) {
            if (token.kind != Kind::Element)
                continue;
            bool selfClosing = false;
            const size_t tagEnd = m_source.StartTagEnd(token.begin, selfClosing);
            if (selfClosing || tagEnd == std::string_view::npos)
                continue;
            const size_t first = m_source.Text().find('<', tagEnd);
            if (first == std::string_view::npos || first >= token.end)
                continue;
            const std::string_view inner = m_source.Span(tagEnd, first);
            bool blank = false, lineBreak = false;
            ClassifyRun(inner, blank, lineBreak);
            if (!blank || StartsWith(m_source.Text(), first, "</"))
                continue; // text content: no model for elements inside
            if (!lineBreak) {
                layout.compactChildren = true;
                return;
            }
            if (inner.size() > layout.indent.size() && inner.compare(0, layout.indent.size(), layout.indent) == 0)
                layout.step = std::string(inner.substr(layout.indent.size()));
            return;
        }
    }

    // An original node that may have changed.
    void Node(xmlNodePtr node, const Token& token) {
        if (!(MarkOf(node) & kChangedMark)) {
            Copy(token.begin, token.end);
            return;
        }
        if (node->type == XML_ELEMENT_NODE)
            Element(node, token);
        else {
            Layout inline_;
            inline_.compact = true;
            Fresh(node, inline_);
        }
    }

    void Element(xmlNodePtr node, const Token& token) {
        bool selfClosing = false;
        const size_t tagEnd = m_source.StartTagEnd(token.begin, selfClosing);
        size_t headEnd = tagEnd - (selfClosing ? 2 : 1);
        while (headEnd > token.begin && IsBlank(m_source.Text()[headEnd - 1]))
            --headEnd;
        if (MarkOf(node) & kTagChangedMark)
            Head(node, token.begin, headEnd);
        else
            Copy(token.begin, headEnd);
        // The indentation this element stands at, for children it did not have before.
        Layout layout = IndentationAt(token.begin);
        if (selfClosing) {
            if (!node->children) {
                Copy(headEnd, tagEnd);
                return;
            }
            Copy(headEnd, tagEnd - 2);
            m_out += '>';
            Children(node, {}, tagEnd, tagEnd, layout);
            m_out += "</";
            m_out += m_source.TagName(token.begin);
            m_out += '>';
            return;
        }
        Copy(headEnd, tagEnd);
        const size_t endTag = m_source.Text().rfind('<', token.end - 1);
        std::vector<Token> tokens;
        if (endTag == std::string_view::npos || endTag < tagEnd ||
            !m_source.Children(tagEnd, endTag, xmlNodeGetSpacePreserve(node) == 1, tokens, ChildrenRead(node)))
            tokens.clear();
        Children(node, tokens, tagEnd, endTag, layout);
        Copy(endTag, token.end);
    }

    // The white space before the line of the text at `at`, plus one step.
    Layout IndentationAt(size_t at) const {
        const std::string_view text = m_source.Text();
        size_t lineStart = at;
        while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t'))
            --lineStart;
        Layout layout;
        if (lineStart == 0 || text[lineStart - 1] != '\n') {
            layout.compact = true;
            return layout;
        }
        layout.indent = "\n" + std::string(text.substr(lineStart, at - lineStart)) + layout.step;
        return layout;
    }

    // A start tag with the attributes as they are now: each attribute that kept its value is
    // copied as written (quotes, references and spacing), a changed one keeps its place and quote
    // character, a removed one goes with the space before it, and new ones follow the others.
    void Head(xmlNodePtr node, size_t begin, size_t end) {
        const std::string_view text = m_source.Text();
        size_t pos = begin + 1 + m_source.TagName(begin).size();
        std::vector<const xmlAttr*> attributes;
        for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
            attributes.push_back(attr);
        std::vector<bool> written(attributes.size(), false);
        std::string start(text.substr(begin, pos - begin)), name, decoded, scratch;
        std::vector<std::string> declared;
        while (pos < end) {
            const size_t spaceBegin = pos;
            while (pos < end && IsBlank(text[pos]))
                ++pos;
            const size_t nameBegin = pos;
            while (pos < end && !IsBlank(text[pos]) && text[pos] != '=')
                ++pos;
            name.assign(text.substr(nameBegin, pos - nameBegin));
            while (pos < end && text[pos] != '"' && text[pos] != '\'')
                ++pos;
            if (pos >= end || name.empty()) {
                FreshHead(node);
                return;
            }
            const char quote = text[pos];
            const size_t valueBegin = pos + 1;
            const size_t valueEnd = text.find(quote, valueBegin);
            if (valueEnd == std::string_view::npos || valueEnd >= end) {
                FreshHead(node);
                return;
            }
            pos = valueEnd + 1;
            if (name == "xmlns" || name.compare(0, 6, "xmlns:") == 0) {
                declared.push_back(name.size() > 6 ? name.substr(6) : std::string());
                start.append(text.substr(spaceBegin, pos - spaceBegin));
                continue;
            }
            for (size_t i = 0; i < attributes.size(); ++i) {
                if (written[i])
                    continue;
                std::string current;
                AppendQualifiedName(reinterpret_cast<const xmlNode*>(attributes[i]), current);
                if (current != name)
                    continue;
                written[i] = true;
                const std::string_view value = AttributeValue(attributes[i], scratch);
                if (DecodeValue(text.substr(valueBegin, valueEnd - valueBegin), decoded) && decoded == value) {
                    start.append(text.substr(spaceBegin, pos - spaceBegin));
                } else {
                    start.append(text.substr(spaceBegin, valueBegin - spaceBegin));
                    AppendEscapedValue(value, quote, start);
                    start += quote;
                }
                break;
            }
        }
        m_out += start;
        for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
            const std::string prefix = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
            bool known = false;
            for (const std::string& had : declared)
                known = known || had == prefix;
            if (!known)
                Declaration(ns);
        }
        for (size_t i = 0; i < attributes.size(); ++i)
            if (!written[i])
                Attribute(attributes[i]);
    }

    void Declaration(const xmlNs* ns) {
        m_out += " xmlns";
        if (ns->prefix) {
            m_out += ':';
            m_out += reinterpret_cast<const char*>(ns->prefix);
        }
        m_out += "=\"";
        AppendEscapedValue(ns->href ? reinterpret_cast<const char*>(ns->href) : "", '"', m_out);
        m_out += '"';
    }

    void Attribute(const xmlAttr* attr) {
        std::string scratch;
        m_out += ' ';
        AppendQualifiedName(reinterpret_cast<const xmlNode*>(attr), m_out);
        m_out += "=\"";
        AppendEscapedValue(AttributeValue(attr, scratch), '"', m_out);
        m_out += '"';
    }

    void FreshHead(xmlNodePtr node) {
        m_out += '<';
        AppendQualifiedName(node, m_out);
        for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
            Declaration(ns);
        for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
            Attribute(attr);
    }

    // A node written anew, laid out below `layout.indent`.
    void Fresh(xmlNodePtr node, const Layout& layout) {
        switch (node->type) {
        case XML_ELEMENT_NODE: {
            FreshHead(node);
            if (!node->children) {
                m_out += "/>";
                return;
            }
            m_out += '>';
            bool textual = false;
            for (xmlNodePtr child = node->children; child; child = child->next)
                textual = textual || IsTextual(child);
            Layout inner = layout;
            inner.compact = layout.compact || layout.compactChildren || textual;
            inner.compactChildren = false;
            inner.indent = layout.indent + layout.step;
            for (xmlNodePtr child = node->children; child; child = child->next) {
                if (!inner.compact)
                    m_out += inner.indent;
                Fresh(child, inner);
            }
            if (!inner.compact)
                m_out += layout.indent;
            m_out += "</";
            AppendQualifiedName(node, m_out);
            m_out += '>';
            return;
        }
        case XML_TEXT_NODE:
            AppendEscapedText(NodeText(node), m_out);
            return;
        case XML_CDATA_SECTION_NODE: {
            const std::string_view text = NodeText(node);
            m_out += "<![CDATA[";
            for (size_t from = 0;;) {
                const size_t split = text.find("]]>", from);
                if (split == std::string_view::npos) {
                    m_out.append(text.substr(from));
                    break;
                }
                m_out.append(text.substr(from, split + 2 - from));
                m_out += "]]><![CDATA[";
                from = split + 2;
            }
            m_out += "]]>";
            return;
        }
        case XML_COMMENT_NODE:
            m_out += "<!--";
            m_out.append(NodeText(node));
            m_out += "-->";
            return;
        case XML_PI_NODE:
            m_out += "<?";
            m_out += node->name ? reinterpret_cast<const char*>(node->name) : "";
            if (!NodeText(node).empty()) {
                m_out += ' ';
                m_out.append(NodeText(node));
            }
            m_out += "?>";
            return;
        default: {
            std::string markup;
            if (SerializeNode(node, markup))
                m_out += markup;
            return;
        }
        }
    }

    Source m_source;
    const LayoutSink& m_sink;
    std::string m_out; // what is not yet handed to the sink
    bool m_failed = false;
};

} // namespace

bool WriteKeepingLayout(const DocCore& core, std::string_view source, const LayoutSink& sink, std::string& error) {
    if (!core.layoutKnown) {
        error = "the document's layout is not known (it was not read from a text, or was indented since)";
        return false;
    }
    if (source.size() != core.sourceSize || HashSource(source) != core.sourceHash) {
        error = "the text is not the one the document was read from";
        return false;
    }
    const xmlNode* docNode = reinterpret_cast<const xmlNode*>(core.doc);
    const uintptr_t mark = MarkOf(docNode);
    if (!(mark & kChangedMark)) {
        if (!sink(source)) {
            error = "cannot write";
            return false;
        }
        return true;
    }
    LayoutWriter writer(source, sink);
    if (!writer.Document(core.doc, (mark & kTagChangedMark) != 0, core.hasDeclaration, core)) {
        error = "the text does not follow the document";
        return false;
    }
    if (!writer.Flush()) {
        error = "cannot write";
        return false;
    }
    return true;
}

bool SerializeKeepingLayout(const DocCore& core, std::string_view source, std::string& out, std::string& error) {
    std::string text;
    text.reserve(source.size() + source.size() / 64);
    const LayoutSink append = [&](std::string_view piece) {
        text.append(piece.data(), piece.size());
        return true;
    };
    if (!WriteKeepingLayout(core, source, append, error))
        return false;
    out = std::move(text);
    return true;
}

bool IsChangedSinceRead(const DocCore& core) {
    return !core.layoutKnown || (MarkOf(reinterpret_cast<const xmlNode*>(core.doc)) & kChangedMark) != 0;
}

} // namespace partfam::xmlimpl

namespace partfam::xmlimpl {

namespace {

// How a file's bytes were encoded: the converter's name (empty: UTF-8) and the byte-order mark.
struct FileEncoding {
    std::string name;
    std::string mark;
};

FileEncoding EncodingOf(std::string_view bytes) {
    const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    const auto ascii = [&](size_t i) { return at(i) != 0 && at(i) < 0x80; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return {"", std::string(bytes.substr(0, 3))};
    if (at(0) == 0xFF && at(1) == 0xFE && !(at(2) == 0 && at(3) == 0))
        return {"UTF-16LE", std::string(bytes.substr(0, 2))};
    if (at(0) == 0xFE && at(1) == 0xFF)
        return {"UTF-16BE", std::string(bytes.substr(0, 2))};
    if (at(0) == 0xFF && at(1) == 0xFE)
        return {"UTF-32LE", std::string(bytes.substr(0, 4))};
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        return {"UTF-32BE", std::string(bytes.substr(0, 4))};
    if (ascii(0) && at(1) == 0 && ascii(2) && at(3) == 0)
        return {"UTF-16LE", ""};
    if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?')
        return {"UTF-16BE", ""};
    return {"", ""};
}

// UTF-8 text in another encoding; characters it lacks become character references.
bool Encode(const std::string& utf8, const std::string& encoding, std::string& out, std::string& error) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding.c_str(), &status);
    if (U_FAILURE(status) || !converter) {
        error = "the encoding '" + encoding + "' is not supported";
        return false;
    }
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &status);
    const std::u16string wide = ToUtf16(utf8);
    const size_t start = out.size();
    out.resize(start + 4 * wide.size() + 16);
    int32_t length = 0;
    if (U_SUCCESS(status) && out.size() - start < static_cast<size_t>(INT32_MAX))
        length =
            ucnv_fromUChars(converter, &out[start], static_cast<int32_t>(out.size() - start),
                            reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &status);
    else if (U_SUCCESS(status))
        status = U_BUFFER_OVERFLOW_ERROR;
    ucnv_close(converter);
    if (U_FAILURE(status)) {
        out.resize(start);
        error = "the text cannot be written in " + encoding;
        return false;
    }
    out.resize(start + static_cast<size_t>(length));
    return true;
}

// Eight-bit text names its encoding in its declaration; UTF-8 when it names none (or, by mistake,
// UTF-16). Empty for UTF-8.
std::string DeclaredEightBitEncoding(const DocCore& core) {
    const xmlChar* named = core.doc->encoding;
    const auto is = [&](const char* name) { return named && xmlStrcasecmp(named, BAD_CAST name) == 0; };
    if (named && !is("UTF-8") && !is("UTF8") && !is("UTF-16") && !is("UTF-16LE") && !is("UTF-16BE"))
        return reinterpret_cast<const char*>(named);
    return {};
}

} // namespace

bool EncodeKeepingLayout(const DocCore& core, std::string fileBytes, std::string& bytes, std::string& error) {
    FileEncoding encoding = EncodingOf(fileBytes);
    std::string declared;
    if (encoding.name.empty() && encoding.mark.empty())
        declared = DeclaredEightBitEncoding(core);
    if (!DecodeFileBytesInPlace(fileBytes, error))
        return false;
    std::string utf8;
    if (!SerializeKeepingLayout(core, fileBytes, utf8, error))
        return false;
    fileBytes = std::string();
    bytes.clear();
    if (!declared.empty())
        encoding.name = declared;
    if (encoding.name.empty()) {
        if (encoding.mark.empty()) {
            bytes = std::move(utf8);
        } else {
            bytes.reserve(encoding.mark.size() + utf8.size());
            bytes = encoding.mark;
            bytes += utf8;
        }
        return true;
    }
    bytes = encoding.mark;
    return Encode(utf8, encoding.name, bytes, error);
}

bool KeepsLayoutOf(const DocCore& core, std::string_view fileBytes) {
    if (!core.layoutKnown)
        return false;
    const FileEncoding encoding = EncodingOf(fileBytes);
    if (encoding.name.empty() && (!encoding.mark.empty() || DeclaredEightBitEncoding(core).empty())) {
        const std::string_view source = fileBytes.substr(encoding.mark.size());
        return source.size() == core.sourceSize && HashSource(source) == core.sourceHash;
    }
    std::string text, error;
    return DecodeFileBytes(fileBytes, text, error) && text.size() == core.sourceSize &&
           HashSource(text) == core.sourceHash;
}

bool WriteFileKeepingLayout(const DocCore& core, std::string_view fileBytes, const LayoutSink& sink,
                            std::string& error) {
    const FileEncoding encoding = EncodingOf(fileBytes);
    if (!encoding.name.empty() || (encoding.mark.empty() && !DeclaredEightBitEncoding(core).empty())) {
        std::string bytes;
        if (!EncodeKeepingLayout(core, std::string(fileBytes), bytes, error))
            return false;
        if (!sink(bytes)) {
            error = "cannot write";
            return false;
        }
        return true;
    }
    // UTF-8: the bytes after the mark are the text itself.
    const std::string_view source = fileBytes.substr(encoding.mark.size());
    if (encoding.mark.empty())
        return WriteKeepingLayout(core, source, sink, error);
    // The mark goes out with the first piece, so that a text that is refused writes nothing.
    bool marked = false;
    return WriteKeepingLayout(
        core, source,
        [&](std::string_view piece) {
            if (!marked) {
                marked = true;
                if (!sink(encoding.mark))
                    return false;
            }
            return sink(piece);
        },
        error);
}

} // namespace partfam::xmlimpl

using partfam::xmlimpl::Access;
using partfam::xmlimpl::DocCore;
using partfam::xmlimpl::DocHolder;
using partfam::xmlimpl::Guarded;

namespace {

// Runs `work` on the parser's document; what failed lands in `error`, "no document" when there is
// none and "out of memory" when the guard caught the failure before a reason was given.
template <class Work> bool WithDocument(const XMLParser& parser, std::string* error, Work&& work) {
    std::string reason;
    const bool ok = Guarded(false, [&] {
        DocHolder* holder = Access::Holder(parser);
        if (!holder || !holder->core) {
            reason = "no document";
            return false;
        }
        return work(*holder->core, reason);
    });
    if (!ok && error)
        *error = reason.empty() ? "out of memory" : reason;
    return ok;
}

} // namespace

bool XMLParser::GetXmlKeepingLayout(std::string_view source, std::string& xml, std::string* error) const {
    return WithDocument(*this, error, [&](const DocCore& core, std::string& reason) {
        std::string out;
        if (!partfam::xmlimpl::SerializeKeepingLayout(core, source, out, reason))
            return false;
        xml = std::move(out);
        return true;
    });
}

bool XMLParser::EncodeKeepingLayout(std::string fileBytes, std::string& bytes, std::string* error) const {
    return WithDocument(*this, error, [&](const DocCore& core, std::string& reason) {
        std::string out;
        if (!partfam::xmlimpl::EncodeKeepingLayout(core, std::move(fileBytes), out, reason))
            return false;
        bytes = std::move(out);
        return true;
    });
}

bool XMLParser::EncodeForFile(std::string& bytes) const {
    return Guarded(false, [&] {
        DocHolder* holder = Access::Holder(*this);
        std::string out;
        if (!holder || !holder->core || !partfam::xmlimpl::EncodeDocumentForFile(*holder->core, out))
            return false;
        bytes = std::move(out);
        return true;
    });
}

bool XMLParser::WriteKeepingLayout(std::string_view fileBytes, const std::function<bool(std::string_view)>& write,
                                   std::string* error) const {
    return WithDocument(*this, error, [&](const DocCore& core, std::string& reason) {
        return partfam::xmlimpl::WriteFileKeepingLayout(core, fileBytes, write, reason);
    });
}

bool XMLParser::IsChangedSinceRead() const {
    return Guarded(true, [&] {
        DocHolder* holder = Access::Holder(*this);
        return !holder || !holder->core || partfam::xmlimpl::IsChangedSinceRead(*holder->core);
    });
}

bool XMLParser::KeepsLayoutOf(std::string_view fileBytes) const {
    return Guarded(false, [&] {
        DocHolder* holder = Access::Holder(*this);
        return holder && holder->core && partfam::xmlimpl::KeepsLayoutOf(*holder->core, fileBytes);
    });
}

bool XMLParser::HasKnownLayout() const {
    return Guarded(false, [&] {
        DocHolder* holder = Access::Holder(*this);
        return holder && holder->core && holder->core->layoutKnown;
    });
}
