/*
 * Builds the family list in two passes over a private copy of the table of contents. The first
 * walks the categories and gathers which families are referenced at all and which from a category
 * visible along its whole path. The second walks the family index, sets the hidden flag from the
 * entry and those two sets, and joins base folder, entry folder and file name. A refused name
 * leaves its error and an empty path in that entry, and the walk goes on.
 */
#include "toc/CatalogFamilies.h"

#include <set>

#include "text/Utf.h"
#include "toc/TocCategory.h"
#include "toc/TocFamily.h"

namespace partfam {
namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// The folder's parts joined with "/", or false when a part would leave the catalog's folder.
bool RelativeFolder(const std::u16string& folder, std::string& joined, std::string& error) {
    // The colon in second place catches a drive, so "C:x" is refused as well as "C:\x".
    if (!folder.empty() && (IsSeparator(folder[0]) || (folder.size() > 1 && folder[1] == u':'))) {
        error = "its folder '" + ToUtf8(folder) + "' is not inside the catalog's folder";
        return false;
    }
    joined.clear();
    size_t start = 0;
    // The bound includes size(), so an empty folder gives one empty part and leaves joined empty.
    // For "a\b//./c" the empty part and "." are dropped and joined becomes "a/b/c/".
    while (start <= folder.size()) {
        size_t end = start;
        while (end < folder.size() && !IsSeparator(folder[end]))
            ++end;
        const std::u16string part = folder.substr(start, end - start);
        if (part == u"..") {
            error = "its folder '" + ToUtf8(folder) + "' leaves the catalog's folder";
            return false;
        }
        if (part.find(u'\0') != std::u16string::npos) {
            error = "its folder name holds a NUL character";
            return false;
        }
        if (!part.empty() && part != u".")
            joined += ToUtf8(part) + "/";
        start = end + 1;
    }
    return true;
}

bool FileName(const std::u16string& internalName, std::string& name, std::string& error) {
    bool plain = !internalName.empty() && internalName != u"." && internalName != u"..";
    for (char16_t c : internalName)
        plain = plain && !IsSeparator(c) && c != u'\0';
    if (!plain) {
        error = "its internal name '" + ToUtf8(internalName) + "' cannot be a file name";
        return false;
    }
    name = ToUtf8(internalName) + ".xml";
    return true;
}

// The path starts with the category itself, so its own flag counts as well as those of its
// ancestors.
bool InHiddenCategory(const CToc& toc, const std::u16string& category) {
    XMLNodeArray path;
    toc.GetCategoryPath(category, path);
    for (int i = 0; i < path.GetSize(); ++i)
        if (CTocCategory(path[i]).IsHidden())
            return true;
    return false;
}

} // namespace

std::vector<CatalogFamily> CatalogFamilies(const CToc& toc, const std::string& folder) {
    // The iterations belong to the object; a copy walks without moving the caller's.
    CToc walk(toc);
    std::set<std::u16string> listed, listedVisibly;
    walk.ResetCatIter();
    XMLNode node;
    while (walk.NextCategory(node)) {
        const CTocCategory category(node);
        std::u16string name;
        std::vector<std::u16string> references;
        if (!category.GetInternalName(name) || !category.GetReferencedFamilies(references))
            continue;
        const bool hidden = InHiddenCategory(walk, name);
        for (const std::u16string& reference : references) {
            listed.insert(reference);
            if (!hidden)
                listedVisibly.insert(reference);
        }
    }
    // An empty folder stays empty: a lone "/" would make the path start at the root.
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    std::vector<CatalogFamily> families;
    walk.ResetIter();
    while (walk.NextNode(node)) {
        const CTocFamily entry(node);
        CatalogFamily family;
        entry.GetInternalName(family.internalName);
        bool hiddenEntry = false;
        // A family listed in one hidden and one visible category is in both sets and stays
        // visible, unless its own entry hides it.
        family.hidden = (entry.GetProperty("Hidden", hiddenEntry) && hiddenEntry) ||
                        (listed.count(family.internalName) && !listedVisibly.count(family.internalName));
        std::u16string folderName;
        entry.GetFamilyProperty(FolderNameProp, folderName);
        std::string relative, file;
        // The file name is checked only after the folder passed, so the error tells of the first
        // failure.
        if (RelativeFolder(folderName, relative, family.error) && FileName(family.internalName, file, family.error))
            family.path = base + relative + file;
        families.push_back(std::move(family));
    }
    return families;
}

} // namespace partfam
