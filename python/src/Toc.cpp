// partfam.Toc: a catalog's table of contents, its families and its category tree.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "Bindings.h"

namespace partfam::python {
namespace {

// Text attributes as str, or None when the entry does not have them.
template <typename View> py::object Attribute(const View& view, bool (View::*get)(std::u16string&) const) {
    // The getter's return value alone decides between None and a str: a getter that returns true
    // with an empty text gives "", so Python code can tell a blank attribute from an absent one.
    std::u16string value;
    if (!(view.*get)(value))
        return py::none();
    return ToPy(value);
}

// Wraps the nodes one by one in array order, so the order that filled the array is the order
// Python sees. An empty array gives an empty list, not None. Each call makes new wrappers, so
// reading a property twice yields equal entries but distinct Python objects.
py::list Categories(const XMLNodeArray& nodes) {
    py::list list;
    for (int i = 0; i < nodes.GetSize(); ++i)
        list.append(CTocCategory(nodes[i]));
    return list;
}

// The last step shared by Open and FromXml. The prefix must bring its own separator, since it is
// joined directly to the message: "a.xml: " gives "a.xml: not an XML document (...)", and an empty
// prefix leaves the message bare.
std::unique_ptr<CToc> Load(XMLParser document, const std::string& where) {
    std::u16string message;
    // Asked before the root is looked up, so that a broken text is reported with the parser's own
    // message and not as a document of the wrong kind.
    if (document.GetParseError(message))
        Raise(Errors().format, where + "not an XML document (" + ToUtf8(message) + ")");
    // Fetched only to prove that the root element is there; the table of contents is given the
    // whole document below, not this node.
    XMLNode root;
    if (!document.GetNode(u"TableOfContents", root))
        Raise(Errors().format, where + "not a table of contents (its root element is not TableOfContents)");
    auto toc = std::make_unique<CToc>();
    toc->SetToc(document);
    return toc;
}

// Goes from file to bytes to UTF-16 to parsed document, stopping at the first step that fails.
// Trouble in reading raises the file error, trouble with the content the format error, so callers
// can tell the two apart.
std::unique_ptr<CToc> Open(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::string bytes, error;
    // The read is skipped when the file does not exist, so the error text is still empty in that
    // case and a fixed message takes its place below.
    if (!platform::FileExists(name) || !platform::ReadFile(name, bytes, &error)) {
        // Either half of the condition can lead here, so existence is asked again to choose the
        // code: ENOENT for a file that is not there, EIO with the reader's message for one that
        // is. A file that vanishes between check and read counts as missing.
        const bool missing = !platform::FileExists(name);
        // The tuple has the layout of OSError's arguments: error number, message, file name. The
        // Python error must be set before the throw, because error_already_set picks up the
        // pending one.
        PyErr_SetObject(Errors().file,
                        py::make_tuple(missing ? ENOENT : EIO, missing ? "No such file" : error, name).ptr());
        throw py::error_already_set();
    }
    std::u16string text;
    if (!DecodeDocumentBytes(bytes, text, error))
        Raise(Errors().format, name + ": " + error);
    XMLParser document;
    document.SetXml(text);
    return Load(document, name + ": ");
}

std::unique_ptr<CToc> FromXml(const std::u16string& text) {
    XMLParser document;
    document.SetXml(text);
    return Load(document, "");
}

} // namespace

// The entry types are registered before Toc because pybind11 writes signatures into docstrings at
// definition time; a type not yet registered would appear there under its C++ name.
void BindToc(py::module_& m) {
    py::class_<CTocFamily>(m, "TocFamily", "A family entry of a table of contents.")
        .def_property_readonly("internal_name",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetInternalName); })
        .def_property_readonly("display_name",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetDisplayName); })
        .def_property_readonly("source_library",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetSourceLib); })
        .def_property_readonly("source_family",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetSourceFamily); })
        .def_property_readonly("standard_org",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetStandardOrg); })
        .def_property_readonly("source_revision",
                               [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetSourceRevision); })
        .def_property_readonly("revision", [](const CTocFamily& f) { return Attribute(f, &CTocFamily::GetRevision); })
        .def("__repr__", [](const CTocFamily& f) {
            // Going through Python's repr quotes and escapes the name and also copes with None: an
            // entry without a display name prints as <partfam.TocFamily None>.
            return "<partfam.TocFamily " + py::repr(Attribute(f, &CTocFamily::GetDisplayName)).cast<std::string>() +
                   ">";
        });

    py::class_<CTocCategory>(m, "TocCategory", "A category of a table of contents.")
        .def_property_readonly("internal_name",
                               [](const CTocCategory& c) { return Attribute(c, &CTocCategory::GetInternalName); })
        .def_property_readonly("display_name",
                               [](const CTocCategory& c) { return Attribute(c, &CTocCategory::GetDisplayName); })
        .def_property_readonly("revision",
                               [](const CTocCategory& c) { return Attribute(c, &CTocCategory::GetRevisionID); })
        .def_property_readonly("library",
                               [](const CTocCategory& c) { return Attribute(c, &CTocCategory::GetLibraryID); })
        .def_property_readonly("domain", [](const CTocCategory& c) { return Attribute(c, &CTocCategory::GetDomain); })
        .def_property_readonly("hidden", &CTocCategory::IsHidden)
        .def_property_readonly("special_authoring", &CTocCategory::SpecialAuthoring)
        .def_property_readonly(
            "families",
            [](const CTocCategory& c) {
                std::vector<std::u16string> families;
                c.GetReferencedFamilies(families);
                return families;
            },
            "Internal names of the families this category lists, in document order.")
        .def_property_readonly("subcategories",
                               [](const CTocCategory& c) {
                                   XMLNodeArray nodes;
                                   c.GetSubCategoryNodes(nodes);
                                   return Categories(nodes);
                               })
        .def_property_readonly("parent",
                               [](const CTocCategory& c) -> py::object {
                                   // The two returns differ in type, hence the lambda's declared
                                   // py::object. The cast copies this local, so the Python object
                                   // does not depend on it after the return.
                                   CTocCategory parent;
                                   if (!c.GetParent(parent))
                                       return py::none();
                                   return py::cast(parent);
                               })
        .def("__repr__", [](const CTocCategory& c) {
            return "<partfam.TocCategory " + py::repr(Attribute(c, &CTocCategory::GetDisplayName)).cast<std::string>() +
                   ">";
        });

    py::class_<CToc>(m, "Toc", "A catalog's table of contents.")
        .def_static("open", &Open, py::arg("path"))
        .def_static("from_xml", &FromXml, py::arg("text"))
        .def_property_readonly(
            "families",
            [](const CToc& toc) {
                // A copy walks without moving the iteration of the original.
                CToc walk(toc);
                // The copy may carry over a position in the middle of the original's iteration;
                // without the reset, the entries before it would be left out.
                walk.ResetIter();
                py::list families;
                // NextNode both fetches and advances, so the loop has no step of its own and ends
                // at the first false.
                for (XMLNode node; walk.NextNode(node);)
                    families.append(CTocFamily(node));
                return families;
            },
            "Every family entry, by internal name.")
        .def_property_readonly(
            "categories",
            [](const CToc& toc) {
                CToc walk(toc);
                walk.ResetCatIter();
                py::list categories;
                for (XMLNode node; walk.NextCategory(node);)
                    categories.append(CTocCategory(node));
                return categories;
            },
            "Every category at any depth, by internal name.")
        .def_property_readonly("top_categories",
                               [](const CToc& toc) {
                                   XMLNodeArray nodes;
                                   toc.GetFirstLevelCategories(nodes);
                                   return Categories(nodes);
                               })
        .def(
            "family",
            [](const CToc& toc, const std::u16string& name) {
                XMLNode node;
                // Unlike parent, which answers None, an unknown name raises here. The return below
                // relies on that, as the node would otherwise be wrapped unfilled.
                if (!toc.GetFamilyInfo(name, node))
                    RaiseNotFound("family", name);
                return CTocFamily(node);
            },
            py::arg("internal_name"))
        .def(
            "category",
            [](const CToc& toc, const std::u16string& name) {
                XMLNode node;
                if (!toc.GetCategoryInfo(name, node))
                    RaiseNotFound("category", name);
                return CTocCategory(node);
            },
            py::arg("internal_name"))
        .def(
            "category_path",
            [](const CToc& toc, const std::u16string& name) {
                XMLNodeArray nodes;
                // A false result alone does not raise: if some nodes were collected, that partial
                // path is returned. Only false together with an empty array counts as not found.
                if (!toc.GetCategoryPath(name, nodes) && nodes.GetSize() == 0)
                    RaiseNotFound("category", name);
                return Categories(nodes);
            },
            py::arg("internal_name"), "The category, then each enclosing one up to the top.")
        .def(
            "family_categories",
            [](const CToc& toc, bool excludeHidden) {
                // Being sorted by key, the map fills the dict in UTF-16 code unit order of the
                // family names, not in document order.
                std::map<std::u16string, std::u16string> map;
                toc.GetFam2CatMap(map, excludeHidden);
                return map;
            },
            py::arg("exclude_hidden") = false,
            "{family internal name: category internal name}; a family in several categories maps to one.")
        .def(
            "family_files",
            [](const CToc& toc, const std::string& folder) {
                py::list files;
                // A family with an error stays in the list, with the error as its third item.
                // Empty strings become None, and the casts to py::object give both branches of
                // each conditional a common type.
                for (const CatalogFamily& family : CatalogFamilies(toc, folder))
                    files.append(py::make_tuple(
                        ToPy(family.internalName), family.path.empty() ? py::object(py::none()) : py::str(family.path),
                        family.error.empty() ? py::object(py::none()) : py::str(family.error), family.hidden));
                return files;
            },
            py::arg("folder") = "",
            "(internal name, file, error, hidden) of every family: the file is folder/FolderName/InternalName.xml, "
            "or None with the error when the entry's names would leave the folder.")
        .def_property_readonly("category_count", &CToc::GetCategoryCount);
}

} // namespace partfam::python
