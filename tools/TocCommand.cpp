// partfam toc: a catalog's category tree, the path of one category, or the categories that list
// one family.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "FamilyInput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam toc CATALOG.xml [--family NAME] [--category NAME] [--hide-hidden]\n\n"
                      "Prints the catalog's category tree with the families each category lists: display names\n"
                      "where the catalog has them, internal names in brackets.\n"
                      "  --category NAME  the path of one category, from the top of the tree down to it\n"
                      "  --family NAME    the categories that list one family, each with its path\n"
                      "  --hide-hidden    leaves out hidden categories and everything below them\n"
                      "NAME is an internal name, or a display name when no internal name matches.\n";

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

std::string FamilyLabel(const CToc& toc, const std::u16string& internal) {
    XMLNode node;
    if (!toc.GetFamilyInfo(internal, node))
        return "[" + ToUtf8(internal) + "] (not in Families)";
    std::u16string display;
    CTocFamily(node).GetDisplayName(display);
    return Label(display, internal);
}

class TocCommand {
public:
    TocCommand(CToc& toc, bool hideHidden) : m_toc(toc), m_hideHidden(hideHidden) {}

    // The whole tree, walked with an explicit stack: catalogs may nest categories very deeply.
    void PrintTree() {
        XMLNodeArray top;
        if (!m_toc.GetFirstLevelCategories(top) || top.IsEmpty())
            Line(0, "(no categories)");
        std::vector<std::pair<XMLNode, size_t>> pending;
        for (int i = top.GetSize() - 1; i >= 0; --i)
            pending.emplace_back(top[i], 0);
        while (!pending.empty()) {
            const CTocCategory category(pending.back().first);
            const size_t depth = pending.back().second;
            pending.pop_back();
            if (m_hideHidden && category.IsHidden())
                continue;
            Line(depth, CategoryLabel(category));
            std::vector<std::u16string> families;
            category.GetReferencedFamilies(families);
            for (const std::u16string& family : families)
                Line(depth + 1, "- " + FamilyLabel(m_toc, family));
            XMLNodeArray children;
            category.GetSubCategoryNodes(children);
            for (int i = children.GetSize() - 1; i >= 0; --i)
                pending.emplace_back(children[i], depth + 1);
        }
    }

    bool PrintCategoryPath(const std::string& name, std::string& error) {
        std::u16string internal;
        if (!FindCategory(ToUtf16(name), internal, error))
            return false;
        XMLNodeArray path;
        if (!m_toc.GetCategoryPath(internal, path)) {
            error = "category '" + name + "' cannot be traced to the top of the category tree";
            return false;
        }
        if (m_hideHidden && AnyHidden(path)) {
            error = "category '" + name + "' is hidden (or lies in a hidden category)";
            return false;
        }
        for (int i = path.GetSize() - 1; i >= 0; --i)
            Line(static_cast<size_t>(path.GetSize() - 1 - i), CategoryLabel(path[i]));
        return true;
    }

    bool PrintFamilyCategories(const std::string& name, std::string& error) {
        std::u16string internal;
        if (!FindFamily(ToUtf16(name), internal, error))
            return false;
        Line(0, FamilyLabel(m_toc, internal));
        bool listed = false;
        XMLNode node;
        m_toc.ResetCatIter();
        while (m_toc.NextCategory(node)) {
            std::set<std::u16string> families;
            const CTocCategory category(node);
            std::u16string categoryName;
            category.GetInternalName(categoryName);
            XMLNodeArray path;
            if (!category.GetReferencedFamilies(families) || !families.count(internal) ||
                !m_toc.GetCategoryPath(categoryName, path) || (m_hideHidden && AnyHidden(path)))
                continue;
            std::string text;
            for (int i = path.GetSize() - 1; i >= 0; --i)
                text += CategoryLabel(path[i]) + (i ? " / " : "");
            Line(1, text);
            listed = true;
        }
        if (!listed)
            Line(1, "(listed in no category)");
        return true;
    }

    const std::string& Output() const { return m_out; }

private:
    void Line(size_t depth, const std::string& text) {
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
        XMLNode node;
        if (lookup(name, node)) {
            internal = name;
            return true;
        }
        int matches = 0;
        reset();
        while (next(node)) {
            std::u16string display;
            if (displayName(node, display) && display == name && ++matches == 1)
                node.GetProperty("InternalName", internal);
        }
        if (matches == 1)
            return true;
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
        internal = name;
        return true;
    }

    CToc& m_toc;
    bool m_hideHidden;
    std::string m_out;
};

int RunToc(const std::vector<std::string>& args) {
    const Arguments arguments(args, {"family", "category"}, {"help", "hide-hidden"});
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    std::string error;
    if (!arguments.Ok())
        error = arguments.Error();
    else if (arguments.Operands().size() != 1)
        error = "toc needs exactly one CATALOG.xml";
    else if (arguments.Has("family") && arguments.Has("category"))
        error = "give --family or --category, not both";
    if (!error.empty()) {
        PrintError(error);
        std::fputs(kUsage, stderr);
        return ExitUnusable;
    }
    const std::string& path = arguments.Operands()[0];
    std::u16string text;
    if (!ReadTextFile(path, text, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    XMLParser parser;
    if (!parser.SetXml(text)) {
        std::u16string message;
        parser.GetParseError(message);
        PrintError(path + ": not an XML document" + (message.empty() ? "" : " (" + ToUtf8(message) + ")"));
        return ExitUnusable;
    }
    XMLNode root;
    if (!parser.GetNode(u"TableOfContents", root)) {
        PrintError(path + ": not a catalog (its root element is not TableOfContents)");
        return ExitUnusable;
    }
    CToc toc;
    toc.SetToc(parser);
    TocCommand command(toc, arguments.Has("hide-hidden"));
    bool ok = true;
    if (arguments.Has("category"))
        ok = command.PrintCategoryPath(arguments.Value("category"), error);
    else if (arguments.Has("family"))
        ok = command.PrintFamilyCategories(arguments.Value("family"), error);
    else
        command.PrintTree();
    if (!ok) {
        PrintError(path + ": " + error);
        return ExitUnusable;
    }
    std::fwrite(command.Output().data(), 1, command.Output().size(), stdout);
    return ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("toc", "show a catalog's categories and the families they list", partfam::cli::RunToc)
