// partfam.Family: opening, header properties and saving.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "Bindings.h"
#include "Views.h"
#include "platform/Files.h"

namespace partfam::python {

// Resetting in the body destroys the family while the handle's other members are still alive,
// since members go only after the body has run.
FamilyHandle::~FamilyHandle() {
    family.reset(); // a Python evaluator takes the interpreter lock itself to let go of its object
}

py::object FamilyHandle::TakeEvaluatorError() {
    return TakeError(evaluator);
}

void FamilyLock::RaiseReentered() {
    Raise(Errors().busy, "the family is in use by this thread: its evaluator called back into it");
}

void FamilyLock::Wait(Mode mode) {
    ++m_handle.users;
    // Until the quick operation that holds the family through the interpreter lock alone ends; it
    // only gives that lock up for Python code it runs, so this is seldom more than one turn.
    while (m_handle.quickInside) {
        py::gil_scoped_release released;
        std::this_thread::yield();
    }
    if (mode == Released) {
        m_released = PyEval_SaveThread();
        m_handle.mutex.lock();
    } else if (!m_handle.mutex.try_lock()) {
        py::gil_scoped_release released;
        m_handle.mutex.lock();
    }
}

void FamilyLock::Leave() {
    m_handle.mutex.unlock();
    if (m_released)
        PyEval_RestoreThread(m_released);
    --m_handle.users;
}

void FamilyLock::ClearEvaluatorError() {
    ClearError(m_handle.evaluator);
}

namespace {

using Path = std::filesystem::path;

// Why a document could not be had; raised once the interpreter lock is back.
struct Failure {
    // Null means success: operator bool tests nothing else, so a default-constructed Failure is
    // what the checks return when all is well.
    PyObject* type = nullptr;
    int error = 0; // errno for FileError
    std::string message;
    std::string path;

    explicit operator bool() const { return type != nullptr; }
    [[noreturn]] void Raise() const {
        // PyErr_SetObject turns a tuple into the constructor arguments of the exception, so a file
        // error carries errno, message and path as separate values rather than one joined text.
        if (type == Errors().file) {
            PyErr_SetObject(type, py::make_tuple(error, message, path).ptr());
            throw py::error_already_set();
        }
        // The qualified name is needed, since the member Raise hides the namespace function. With
        // a path the message reads "a.xml: not an XML document"; without one it stands alone.
        python::Raise(type, path.empty() ? message : path + ": " + message);
    }
};

// A file that cannot be read (or a cache folder that cannot be made) is a FileError, a document
// that is no family a FormatError.
[[noreturn]] void RaiseOpenProblem(const FamilyOpenProblem& problem) {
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

// Carries an evaluator from MakeProvider to Build. The owned pointer ends up with the family;
// python does not own anything and stays null unless a Python evaluator is used, and Build keeps
// it in the handle so that errors can be cleared and fetched.
struct Provider {
    std::unique_ptr<IEvaluatorProvider> owned;
    PythonEvaluator* python = nullptr;
};

// Inspects Python objects, so Open and FromXml call it before they release the interpreter lock.
// None selects the built-in evaluator with its defaults.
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
        // A Python subclass of the built-in evaluator ends up here too, because the test above is
        // for the exact type. Copying such an object as the base class would drop what the
        // subclass adds.
        provider.owned = MakePythonEvaluator(evaluator, provider.python);
    }
    return provider;
}

// The texts as the documents parsed them, for saves that keep them.
void RememberTexts(FamilyHandle& handle, const std::u16string& familyText, const std::vector<std::u16string>& strings) {
    const auto utf8 = [](const std::u16string& text) {
        return ToUtf8(!text.empty() && text[0] == u'\uFEFF' ? std::u16string_view(text).substr(1) : text);
    };
    handle.sources.push_back(utf8(familyText));
    for (const std::u16string& text : strings)
        handle.sources.push_back(utf8(text));
}

// A file's name for the record of what it held: its canonical path, links resolved.
std::string FileKey(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return canonical.empty() ? path : canonical.string();
}

std::pair<uint64_t, uint64_t> Fingerprint(std::string_view bytes) {
    return {bytes.size(), platform::ContentHash(bytes)};
}

// After an open: what the family's file held (its bytes are the first source), and the string
// documents' bytes, read again (a save checks that they still are the documents' texts).
void RememberSources(FamilyHandle& handle, const FamilySource& source) {
    if (!handle.sources.empty())
        handle.files[FileKey(source.path)] = Fingerprint(handle.sources.front());
    for (const std::string& file : source.strings) {
        std::string bytes;
        if (!platform::ReadFile(file, bytes))
            continue;
        handle.files[FileKey(file)] = Fingerprint(bytes);
        handle.sources.push_back(std::move(bytes));
    }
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
        // The family's bytes are kept for saves; the family is opened from their decoded text.
        std::string bytes, text, error;
        if (platform::ReadFile(source.path, bytes) && (text = bytes, DecodeDocumentBytesInPlace(text, error))) {
            handle->sources.push_back(std::move(bytes));
            source.text = &text;
        }
        handle->family = OpenFamilyFiles(source, provider.owned.release(), problem);
    }
    if (handle->family) {
        RememberSources(*handle, source);
        return handle;
    }
    handle->evaluator = nullptr;
    RaiseOpenProblem(problem);
}

FamilyRef FromXml(const std::u16string& familyText, const std::vector<std::u16string>& strings,
                  const std::optional<Path>& cacheDir, const py::object& evaluator) {
    Provider provider = MakeProvider(evaluator);
    FamilyOpenProblem problem;
    auto handle = std::make_shared<FamilyHandle>();
    handle->evaluator = provider.python;
    {
        py::gil_scoped_release released;
        handle->family = OpenFamilyTexts(familyText, strings, cacheDir ? cacheDir->string() : std::string(),
                                         provider.owned.release(), problem);
        if (handle->family)
            RememberTexts(*handle, familyText, strings);
    }
    if (handle->family)
        return handle;
    handle->evaluator = nullptr;
    RaiseOpenProblem(problem);
}

// Why a save did not happen: the message and the errno-like number of the file error raised.
struct SaveFailure {
    std::string message, path;
    int error = 0;
};

// Saves a document so that its file keeps what the edits did not change, from the bytes it was
// read from (one of the handle's sources), under a lock on the target for the whole save. A target
// that this family read or saved before and that another program changed since is refused; so
// is a target another writer keeps locked past the usual wait.
bool SaveKeeping(FamilyHandle& self, const XMLParser& document, const std::string& target, SaveFailure& failure) {
    failure = SaveFailure();
    failure.path = target;
    platform::LockedFile lock;
    std::string reason;
    if (!lock.Lock(target, platform::kDefaultLockWait, reason)) {
        failure.message = reason;
        failure.error = EWOULDBLOCK;
        return false;
    }
    const std::string key = FileKey(target);
    const auto known = self.files.find(key);
    if (lock.Exists() && known != self.files.end()) {
        std::string now;
        if (!lock.Read(now, reason) || Fingerprint(now) != known->second) {
            failure.message = target + ": changed since it was read; nothing written";
            failure.error = EBUSY;
            return false;
        }
    }
    const std::string* source = nullptr;
    for (const std::string& bytes : self.sources)
        if (document.KeepsLayoutOf(bytes)) {
            source = &bytes;
            break;
        }
    std::string bytes;
    bool made = false;
    if (source) {
        made = document.WriteKeepingLayout(*source, [&](std::string_view piece) {
            bytes.append(piece.data(), piece.size());
            return true;
        });
    } else {
        std::string text;
        XMLParser copy;
        made = document.GetXml(text) && copy.SetXml(text);
        if (made) {
            XMLParser::FormatXml(copy.GetDocument(), nullptr, 0);
            made = copy.EncodeForFile(bytes);
        }
    }
    if (!made) {
        failure.message = "Cannot write the file";
        failure.error = ENOMEM;
        return false;
    }
    if (!lock.Unchanged(nullptr, reason)) {
        failure.message = target + ": " + reason;
        failure.error = EBUSY;
        return false;
    }
    if (!platform::WriteFileAtomically(target, bytes, &reason)) {
        failure.message = reason.empty() ? "Cannot write the file" : reason;
        failure.error = EIO;
        return false;
    }
    self.files[key] = Fingerprint(bytes);
    return true;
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
    SaveFailure failure;
    bool failed = false;
    {
        FamilyLock lock(self, FamilyLock::Released);
        failed = !SaveKeeping(self, self.family->GetFamilyXML(), path.string(), failure);
        for (const auto& [index, target] : targets) {
            XMLParser document;
            if (failed)
                break;
            failed =
                !self.family->GetStringsFamilyXML(index, document) || !SaveKeeping(self, document, target, failure);
            if (failed && failure.message.empty()) {
                failure.message = "Cannot write the file";
                failure.path = target;
                failure.error = EIO;
            }
        }
    }
    if (failed) {
        PyErr_SetObject(Errors().file, py::make_tuple(failure.error, failure.message, failure.path).ptr());
        throw py::error_already_set();
    }
}

using Getter = void (CEncapFamily::*)(std::u16string&) const;
using Setter = void (CEncapFamily::*)(const std::u16string&);

// One row for each header property: its Python name and the pair of member functions behind it.
// The loop in BindFamily turns every row into a property, so a new one needs just a row in the
// table below.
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

// FamilyRef is the holder type, so Python shares ownership of the handle with the table and column
// views. A view therefore keeps its family alive after the script has dropped the Family object.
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
    // The lambdas capture the member pointers by value, so they do not depend on the loop variable
    // once the loop has ended.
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
                // Converted before the lock is taken, so a value that fails to convert raises
                // without the family being locked at all.
                const std::u16string text = ToU16(value);
                FamilyLock lock(self, FamilyLock::Quick);
                (self.family.get()->*set)(text);
            });
}

} // namespace partfam::python
