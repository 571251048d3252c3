// partfam toc: a catalog's category tree, the path of one category, or the categories that list
// one family.
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// Loads a catalog into a CToc and answers one query about it: the whole tree, the path to a
// category, or the categories listing a family. RunToc picks the query, and TocCommand gathers the
// answer in memory, as indented text or as a JSON document. Print writes it out only after the
// query has succeeded, so a failed lookup gives an error and no partial output. Queries that scan
// the catalog share the CToc's iterators, so each scan resets its iterator first.
struct TocOptions {
    std::string path;
    std::string family;
    std::string category;
    bool hideHidden = false;
    std::string format;
};

// The internal name is bracketed so that it can't be taken for a display name: "Bolt" and "B1"
// give "Bolt [B1]", "B1" alone gives "[B1]", and two empty names give "(unnamed)".
std::string Label(const std::u16string& display, const std::u16string& internal) {
    if (display.empty())
        return internal.empty() ? "(unnamed)" : "[" + ToUtf8(internal) + "]";
    return internal.empty() ? ToUtf8(display) : ToUtf8(display) + " [" + ToUtf8(internal) + "]";
}

std::string CategoryLabel(const CTocCategory& category) {
    std::u16string internal, display;
    category.GetInternalName(internal);
    category.GetDisplayName(display);
    return Label(display, internal) + (category.IsHidden() ? " (hidden)" : "");
}

// A category may refer to a family that has no entry of its own. Such a family still gets a label,
// marked as missing, so the reference stays visible.
std::string FamilyLabel(const CToc& toc, const std::u16string& internal) {
    XMLNode node;
    if (!toc.GetFamilyInfo(internal, node))
        return "[" + ToUtf8(internal) + "] (not in Families)";
    std::u16string display;
    CTocFamily(node).GetDisplayName(display);
    return Label(display, internal);
}

Json CategoryJson(const CTocCategory& category) {
    std::u16string internal, display;
    category.GetInternalName(internal);
    category.GetDisplayName(display);
    return {{"internalName", ToUtf8(internal)}, {"displayName", ToUtf8(display)}, {"hidden", category.IsHidden()}};
}

// An unknown family keeps the same three keys, with an empty displayName and inFamilies false, so
// readers of the JSON need no special case.
Json FamilyJson(const CToc& toc, const std::u16string& internal) {
    XMLNode node;
    const bool known = toc.GetFamilyInfo(internal, node);
    std::u16string display;
    if (known)
        CTocFamily(node).GetDisplayName(display);
    return {{"internalName", ToUtf8(internal)}, {"displayName", ToUtf8(display)}, {"inFamilies", known}};
}

// The path array runs from the category up to its top-level ancestor, so it is read backwards to
// put the top of the tree first.
Json PathJson(const XMLNodeArray& path) {
    Json list = Json::array();
    for (int i = path.GetSize() - 1; i >= 0; --i)
        list.push_back(CategoryJson(CTocCategory(path[i])));
    return list;
}

// Answers one query per object: m_out is only ever appended to, so a second query would add its
// text to the first. The CToc is held by reference and must outlive the object.
class TocCommand {
public:
    TocCommand(CToc& toc, bool hideHidden, bool json) : m_toc(toc), m_hideHidden(hideHidden), m_json(json) {}

    void PrintTree() {
        if (!m_json) {
            if (!Walk([&](size_t depth, const CTocCategory& category, const std::vector<std::u16string>& families) {
                    Line(depth, CategoryLabel(category));
                    for (const std::u16string& family : families)
                        Line(depth + 1, "- " + FamilyLabel(m_toc, family));
                }))
                Line(0, "(no categories)");
            return;
        }
        // levels[d] is the list the categories of depth d go into. The walk is depth first, so a
        // list that grows has no open descendants whose pointers it could invalidate.
        m_document = {{"categories", Json::array()}};
        std::vector<Json*> levels{&m_document["categories"]};
        Walk([&](size_t depth, const CTocCategory& category, const std::vector<std::u16string>& families) {
            Json entry = CategoryJson(category);
            entry["families"] = Json::array();
            for (const std::u16string& family : families)
                entry["families"].push_back(FamilyJson(m_toc, family));
            entry["categories"] = Json::array();
            // Drops the lists of branches already finished. After a category at depth 2, levels
            // holds four lists; a following one at depth 1 cuts it to two, and levels[1] is its
            // parent's list. A category is visited only after its parent, so this never grows the
            // vector with null pointers.
            levels.resize(depth + 1);
            levels[depth]->push_back(std::move(entry));
            // The pointer must be to the element stored in the document, since entry itself has
            // been moved from.
            levels.push_back(&levels[depth]->back()["categories"]);
        });
    }

    bool PrintCategoryPath(const std::string& name, std::string& error) {
        std::u16string internal;
        if (!FindCategory(ToUtf16(name), internal, error))
            return false;
        XMLNodeArray path;
        // Finding the category is not enough: the lookup can succeed and the trace through its
        // parents still fail, which is reported as a separate error.
        if (!m_toc.GetCategoryPath(internal, path)) {
            error = "category '" + name + "' cannot be traced to the top of the category tree";
            return false;
        }
        // The path includes the category itself, so this one test covers both a hidden category
        // and a visible one below a hidden ancestor.
        if (m_hideHidden && AnyHidden(path)) {
            error = "category '" + name + "' is hidden (or lies in a hidden category)";
            return false;
        }
        if (m_json)
            m_document = {{"path", PathJson(path)}};
        // The indent is the distance from the top: with three entries, i runs 2, 1, 0 and the
        // depths are 0, 1, 2.
        for (int i = path.GetSize() - 1; i >= 0 && !m_json; --i)
            Line(static_cast<size_t>(path.GetSize() - 1 - i), CategoryLabel(path[i]));
        return true;
    }

    // Fails only when the family can't be found. A family that no category lists is a valid answer
    // and returns true.
    bool PrintFamilyCategories(const std::string& name, std::string& error) {
        std::u16string internal;
        if (!FindFamily(ToUtf16(name), internal, error))
            return false;
        Line(0, FamilyLabel(m_toc, internal));
        // Filled in text mode too, as Line is filled in only for text; Print later picks the one
        // that was asked for.
        m_document = {{"family", FamilyJson(m_toc, internal)}, {"categories", Json::array()}};
        bool listed = false;
        XMLNode node;
        m_toc.ResetCatIter();
        while (m_toc.NextCategory(node)) {
            std::set<std::u16string> families;
            const CTocCategory category(node);
            std::u16string categoryName;
            category.GetInternalName(categoryName);
            XMLNodeArray path;
            // The tests run in this order so that a path is traced only for categories that list
            // the family. A category whose path can't be traced is left out without an error.
            if (!category.GetReferencedFamilies(families) || !families.count(internal) ||
                !m_toc.GetCategoryPath(categoryName, path) || (m_hideHidden && AnyHidden(path)))
                continue;
            m_document["categories"].push_back({{"path", PathJson(path)}});
            std::string text;
            for (int i = path.GetSize() - 1; i >= 0; --i)
                text += CategoryLabel(path[i]) + (i ? " / " : "");
            Line(1, text);
            listed = true;
        }
        // Also reached when hidden categories were the only ones listing the family and they were
        // left out. In JSON the same case is an empty "categories" array.
        if (!listed)
            Line(1, "(listed in no category)");
        return true;
    }

    void Print() const {
        if (m_json)
            PrintJson(m_document);
        else
            std::fwrite(m_out.data(), 1, m_out.size(), stdout);
    }

private:
    using Visit =
        std::function<void(size_t depth, const CTocCategory& category, const std::vector<std::u16string>& families)>;

    // The whole tree, walked with an explicit stack: catalogs may nest categories very deeply.
    // False when there is no category at all.
    bool Walk(const Visit& visit) {
        XMLNodeArray top;
        if (!m_toc.GetFirstLevelCategories(top) || top.IsEmpty())
            return false;
        // Nodes still to visit, each with its depth. Siblings are pushed last to first, so they
        // pop in catalog order: for A and B, A is on top, and its children land above B and are
        // finished before B is reached.
        std::vector<std::pair<XMLNode, size_t>> pending;
        for (int i = top.GetSize() - 1; i >= 0; --i)
            pending.emplace_back(top[i], 0);
        while (!pending.empty()) {
            const CTocCategory category(pending.back().first);
            const size_t depth = pending.back().second;
            pending.pop_back();
            // Skipping before the children are pushed drops the whole subtree, so no ancestor
            // needs checking here.
            if (m_hideHidden && category.IsHidden())
                continue;
            std::vector<std::u16string> families;
            category.GetReferencedFamilies(families);
            visit(depth, category, families);
            XMLNodeArray children;
            category.GetSubCategoryNodes(children);
            for (int i = children.GetSize() - 1; i >= 0; --i)
                pending.emplace_back(children[i], depth + 1);
        }
        // True even if each top-level category was skipped as hidden; false is kept for a catalog
        // without categories.
        return true;
    }

private:
    void Line(size_t depth, const std::string& text) {
        if (m_json)
            return;
        m_out.append(2 * depth, ' ');
        m_out += text;
        m_out += '\n';
    }

    static bool AnyHidden(const XMLNodeArray& path) {
        for (int i = 0; i < path.GetSize(); ++i)
            if (CTocCategory(path[i]).IsHidden())
                return true;
        return false;
    }

    // By internal name, else by display name when exactly one entry has it.
    template <class Lookup, class Reset, class Next, class DisplayName>
    static bool Find(const std::u16string& name, std::u16string& internal, std::string& error, const char* what,
                     Lookup lookup, Reset reset, Next next, DisplayName displayName) {
        // An internal name that matches wins at once, even if another entry has the same text as
        // its display name.
        XMLNode node;
        if (lookup(name, node)) {
            internal = name;
            return true;
        }
        int matches = 0;
        reset();
        while (next(node)) {
            std::u16string display;
            // Only the first match stores its internal name, but the scan goes on to notice a
            // second. After an ambiguous search, internal holds that first match, so callers must
            // not use it when the result is false.
            if (displayName(node, display) && display == name && ++matches == 1)
                node.GetProperty("InternalName", internal);
        }
        if (matches == 1)
            return true;
        // No match gives "no family named 'X' in the catalog"; several give "more than one family
        // named 'X' in the catalog (give its internal name)".
        error = std::string(matches ? "more than one " : "no ") + what + " named '" + ToUtf8(name) +
                "' in the catalog" + (matches ? " (give its internal name)" : "");
        return false;
    }

    bool FindCategory(const std::u16string& name, std::u16string& internal, std::string& error) {
        return Find(
            name, internal, error, "category",
            [&](const std::u16string& n, XMLNode& node) { return m_toc.GetCategoryInfo(n, node); },
            [&] { m_toc.ResetCatIter(); }, [&](XMLNode& node) { return m_toc.NextCategory(node); },
            [](const XMLNode& node, std::u16string& display) { return CTocCategory(node).GetDisplayName(display); });
    }

    bool FindFamily(const std::u16string& name, std::u16string& internal, std::string& error) {
        if (Find(
                name, internal, error, "family",
                [&](const std::u16string& n, XMLNode& node) { return m_toc.GetFamilyInfo(n, node); },
                [&] { m_toc.ResetIter(); }, [&](XMLNode& node) { return m_toc.NextNode(node); },
                [](const XMLNode& node, std::u16string& display) { return CTocFamily(node).GetDisplayName(display); }))
            return true;
        // A family that only the categories mention still has its categories.
        std::map<std::u16string, std::u16string> listed;
        m_toc.GetFam2CatMap(listed, false);
        if (!listed.count(name))
            return false;
        // The name as typed is used as the internal name. The error text from Find is still set
        // here, so callers must go by the return value and not by whether error is empty.
        internal = name;
        return true;
    }

    CToc& m_toc;
    bool m_hideHidden;
    bool m_json;
    std::string m_out;
    Json m_document;
};

int RunToc(const TocOptions& options) {
    const std::string& path = options.path;
    std::string error;
    std::u16string text;
    if (!ReadTextFile(path, text, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    XMLParser parser;
    if (!parser.SetXml(text)) {
        PrintError(ParseFailure(path, parser));
        return ExitUnusable;
    }
    XMLNode root;
    if (!parser.GetNode(u"TableOfContents", root)) {
        PrintError(path + ": not a catalog (its root element is not TableOfContents)");
        return ExitUnusable;
    }
    CToc toc;
    toc.SetToc(parser);
    TocCommand command(toc, options.hideHidden, options.format == "json");
    bool ok = true;
    // An empty string stands for an option not given; with neither name, the whole tree is
    // printed.
    if (!options.category.empty())
        ok = command.PrintCategoryPath(options.category, error);
    else if (!options.family.empty())
        ok = command.PrintFamilyCategories(options.family, error);
    else
        command.PrintTree();
    if (!ok) {
        PrintError(path + ": " + error);
        return ExitUnusable;
    }
    command.Print();
    return ExitOk;
}

Runner SetupToc(CLI::App& app) {
    // The parser writes into these fields after this function has returned, so the options live on
    // the heap and the returned runner shares their ownership.
    auto options = std::make_shared<TocOptions>();
    app.add_option("CATALOG.xml", options->path, "the catalog")->required();
    auto* family =
        app.add_option("--family", options->family, "the categories that list one family, each with its path")
            ->type_name("NAME");
    app.add_option("--category", options->category, "the path of one category, from the top of the tree down to it")
        ->type_name("NAME")
        ->excludes(family);
    app.add_flag("--hide-hidden", options->hideHidden, "leave out hidden categories and everything below them");
    AddFormatOption(app, options->format, {"text", "json"});
    return [options] { return RunToc(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("toc", "show a catalog's categories and the families they list",
                "partfam toc CATALOG.xml [--family NAME | --category NAME] [--hide-hidden] [--format text|json]",
                "Prints the catalog's category tree with the families each category lists: display names\n"
                "where the catalog has them, internal names in brackets. NAME is an internal name, or a\n"
                "display name when no internal name matches.\n",
                partfam::cli::SetupToc)
