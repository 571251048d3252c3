// partfam.Family: opening, header properties and saving.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "Bindings.h"
#include "Views.h"

namespace partfam::python {

FamilyHandle::~FamilyHandle() {
    family.reset(); // a Python evaluator takes the interpreter lock itself to let go of its object
}

py::object FamilyHandle::TakeEvaluatorError() {
    return TakeError(evaluator);
}

void CheckNotReentered(const FamilyHandle& handle) {
    if (handle.owner.load() == std::this_thread::get_id())
        Raise(Errors().busy, "the family is in use by this thread: its evaluator called back into it");
}

FamilyLock::FamilyLock(FamilyHandle& handle, Mode mode) : m_handle(handle) {
    if (mode == Quick) {
        CheckNotReentered(handle);
        if (!handle.mutex.try_lock()) {
            py::gil_scoped_release released;
            handle.mutex.lock();
        }
    } else {
        handle.mutex.lock();
    }
    handle.owner.store(std::this_thread::get_id());
    // What an evaluator raised belongs to the operation it failed in.
    ClearError(handle.evaluator);
}

FamilyLock::~FamilyLock() {
    m_handle.owner.store(std::thread::id());
    m_handle.mutex.unlock();
}

namespace {

using Path = std::filesystem::path;

// Why a document could not be had; raised once the interpreter lock is back.
struct Failure {
    PyObject* type = nullptr;
    int error = 0; // errno for FileError
    std::string message;
    std::string path;

    explicit operator bool() const { return type != nullptr; }
    [[noreturn]] void Raise() const {
        if (type == Errors().file) {
            PyErr_SetObject(type, py::make_tuple(error, message, path).ptr());
            throw py::error_already_set();
        }
        python::Raise(type, path.empty() ? message : path + ": " + message);
    }
};

// The family skips string documents that do not parse; a caller handing one in has made a
// mistake worth hearing about.
Failure CheckStringDocument(const std::u16string& text, const std::string& where) {
    XMLParser check;
    if (check.SetXml(text))
        return {};
    std::u16string message;
    check.GetParseError(message);
    return {Errors().format, 0, "not an XML document" + (message.empty() ? "" : " (" + ToUtf8(message) + ")"), where};
}

Failure CheckFamilyDocument(CEncapFamily& family, const std::string& where) {
    XMLParser& document = family.GetFamilyXML();
    std::u16string message;
    if (document.GetParseError(message) || !family.GetEncapFamilyTable())
        return {Errors().format, 0, "not an XML document" + (message.empty() ? "" : " (" + ToUtf8(message) + ")"),
                where};
    XMLNode root, table;
    document.GetNode(root);
    if (!root.GetChildNode(u"FamilyTable", table))
        return {Errors().format, 0, "not a family document (its root element has no FamilyTable)", where};
    return {};
}

struct Provider {
    std::unique_ptr<IEvaluatorProvider> owned;
    PythonEvaluator* python = nullptr;
};

Provider MakeProvider(const py::object& evaluator) {
    Provider provider;
    if (evaluator.is_none()) {
        provider.owned = std::make_unique<CDefaultEvaluatorProvider>();
    } else if (Py_TYPE(evaluator.ptr()) ==
               reinterpret_cast<PyTypeObject*>(py::type::of<CDefaultEvaluatorProvider>().ptr())) {
        // The built-in evaluator itself needs no round trip through Python: the family gets a
        // copy (same separator and materials).
        provider.owned = std::make_unique<CDefaultEvaluatorProvider>(evaluator.cast<CDefaultEvaluatorProvider&>());
    } else {
        provider.owned = MakePythonEvaluator(evaluator, provider.python);
    }
    return provider;
}

// Builds the family from its texts with the interpreter lock released; the texts are read by
// the caller (from files or given) and checked here.
FamilyRef Build(const std::u16string& familyText, const std::vector<std::u16string>& strings,
                const std::optional<Path>& cacheDir, Provider provider, const std::string& where, Failure& failure) {
    auto handle = std::make_shared<FamilyHandle>();
    handle->evaluator = provider.python;
    const std::u16string cacheFolder = cacheDir ? ToUtf16(cacheDir->string()) : std::u16string();
    handle->family = std::make_unique<CEncapFamily>(familyText, strings, cacheFolder, provider.owned.release(), false);
    failure = CheckFamilyDocument(*handle->family, where);
    return failure ? nullptr : handle;
}

FamilyRef Open(const Path& path, const std::vector<Path>& stringPaths, const std::optional<Path>& cacheDir,
               const py::object& evaluator) {
    Provider provider = MakeProvider(evaluator);
    FamilySource source;
    source.path = path.string();
    for (const Path& strings : stringPaths)
        source.strings.push_back(strings.string());
    if (cacheDir)
        source.cacheFolder = cacheDir->string();
    FamilyOpenProblem problem;
    auto handle = std::make_shared<FamilyHandle>();
    handle->evaluator = provider.python;
    {
        py::gil_scoped_release released;
        handle->family = OpenFamilyFiles(source, provider.owned.release(), problem);
    }
    if (handle->family)
        return handle;
    handle->evaluator = nullptr;
    Failure failure;
    failure.message = problem.message;
    failure.path = problem.file;
    if (problem.kind == FamilyOpenProblem::Unreadable) {
        failure.type = Errors().file;
        failure.error = problem.errorNumber;
    } else {
        failure.type = problem.kind == FamilyOpenProblem::CacheFolder ? Errors().file : Errors().format;
        failure.error = problem.kind == FamilyOpenProblem::CacheFolder ? ENOTDIR : 0;
    }
    failure.Raise();
}

FamilyRef FromXml(const std::u16string& familyText, const std::vector<std::u16string>& strings,
                  const std::optional<Path>& cacheDir, const py::object& evaluator) {
    Provider provider = MakeProvider(evaluator);
    Failure failure;
    FamilyRef handle;
    {
        py::gil_scoped_release released;
        for (size_t i = 0; i < strings.size() && !failure; ++i)
            failure = CheckStringDocument(strings[i], "string document " + std::to_string(i));
        if (!failure)
            handle = Build(familyText, strings, cacheDir, std::move(provider), "", failure);
    }
    if (failure)
        failure.Raise();
    return handle;
}

// Saves a document indented, through a copy: indenting adds text nodes, which the family's own
// tree must not get.
bool SaveIndented(const XMLParser& document, const std::string& path) {
    std::string text;
    XMLParser copy;
    return document.GetXml(text) && copy.SetXml(text) && copy.SaveXmlDocument(path, true);
}

void Save(FamilyHandle& self, const Path& path, const std::map<std::u16string, Path>& strings) {
    // Every language is checked before anything is written.
    std::vector<std::pair<int, std::string>> targets;
    {
        FamilyLock lock(self, FamilyLock::Quick);
        const std::vector<std::u16string>& languages = self.family->GetLanguages();
        for (const auto& [language, target] : strings) {
            int index = -1;
            for (size_t i = 0; i < languages.size(); ++i)
                if (languages[i] == language)
                    index = static_cast<int>(i);
            if (index < 0)
                RaiseNotFound("language", language);
            targets.emplace_back(index, target.string());
        }
    }
    CheckNotReentered(self);
    std::string failed;
    {
        py::gil_scoped_release released;
        FamilyLock lock(self, FamilyLock::Released);
        if (!SaveIndented(self.family->GetFamilyXML(), path.string()))
            failed = path.string();
        for (const auto& [index, target] : targets) {
            XMLParser document;
            if (failed.empty() &&
                !(self.family->GetStringsFamilyXML(index, document) && SaveIndented(document, target)))
                failed = target;
        }
    }
    if (!failed.empty()) {
        PyErr_SetObject(Errors().file, py::make_tuple(EIO, "Cannot write the file", failed).ptr());
        throw py::error_already_set();
    }
}

using Getter = void (CEncapFamily::*)(std::u16string&) const;
using Setter = void (CEncapFamily::*)(const std::u16string&);

struct HeaderProperty {
    const char* name;
    Getter get;
    Setter set;
};

const HeaderProperty kHeaderProperties[] = {
    {"internal_name", &CEncapFamily::GetInternalName, &CEncapFamily::SetInternalName},
    {"display_name", &CEncapFamily::GetDisplayName, &CEncapFamily::SetDisplayName},
    {"description", &CEncapFamily::GetDescription, &CEncapFamily::SetDescription},
    {"manufacturer", &CEncapFamily::GetManufacturer, &CEncapFamily::SetManufacturer},
    {"standard_org", &CEncapFamily::GetStandardOrg, &CEncapFamily::SetStandardOrg},
    {"standard", &CEncapFamily::GetStandard, &CEncapFamily::SetStandard},
    {"folder_name", &CEncapFamily::GetFolderName, &CEncapFamily::SetFolderName},
    {"family_revision", &CEncapFamily::GetFamilyRevision, &CEncapFamily::SetFamilyRevision},
    {"standard_revision", &CEncapFamily::GetStandardRevision, &CEncapFamily::SetStandardRevision},
    {"revision_id", &CEncapFamily::GetRevisionID, &CEncapFamily::SetRevisionID},
};

} // namespace

void BindFamily(py::module_& m) {
    py::class_<FamilyHandle, FamilyRef> family(m, "Family",
                                               "A family of parts: its header, its table and its string documents.");
    family
        .def_static("open", &Open, py::arg("path"), py::arg("strings") = std::vector<Path>(),
                    py::arg("cache_dir") = py::none(), py::arg("evaluator") = py::none(),
                    "Opens a family document with its string documents (one per language, the first is the "
                    "language values are read in).")
        .def_static("from_xml", &FromXml, py::arg("text"), py::arg("strings") = std::vector<std::u16string>(),
                    py::arg("cache_dir") = py::none(), py::arg("evaluator") = py::none(),
                    "A family from the text of its document and of its string documents.")
        .def_property_readonly("table", [](const FamilyRef& self) { return TableView{self}; })
        .def_property_readonly("languages",
                               [](FamilyHandle& self) {
                                   FamilyLock lock(self, FamilyLock::Quick);
                                   py::list languages;
                                   for (const std::u16string& language : self.family->GetLanguages())
                                       languages.append(ToPy(language));
                                   return languages;
                               })
        .def_property_readonly("language",
                               [](FamilyHandle& self) {
                                   FamilyLock lock(self, FamilyLock::Quick);
                                   std::u16string language;
                                   self.family->GetActualLanguage(language);
                                   return ToPy(language);
                               })
        .def("save", &Save, py::arg("path"), py::arg("strings") = std::map<std::u16string, Path>(),
             "Writes the family document, and the string documents named in strings ({language: path}). "
             "Each file is written beside its target and renamed over it.")
        .def("__repr__", [](FamilyHandle& self) {
            FamilyLock lock(self, FamilyLock::Quick);
            std::u16string name;
            self.family->GetDisplayName(name);
            return "<partfam.Family " + py::repr(ToPy(name)).cast<std::string>() + ", " +
                   std::to_string(self.Table().GetRowsCount()) + " members>";
        });
    for (const HeaderProperty& property : kHeaderProperties)
        family.def_property(
            property.name,
            [get = property.get](FamilyHandle& self) {
                FamilyLock lock(self, FamilyLock::Quick);
                std::u16string value;
                (self.family.get()->*get)(value);
                return ToPy(value);
            },
            [set = property.set](FamilyHandle& self, py::handle value) {
                const std::u16string text = ToU16(value);
                FamilyLock lock(self, FamilyLock::Quick);
                (self.family.get()->*set)(text);
            });
}

} // namespace partfam::python
