// What the pieces of the Python module share: text conversion, the exception types, and the
// handle through which every Python object reaches its family.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "partfam.h"

namespace partfam::python {

namespace py = pybind11;

// --- Text ------------------------------------------------------------------------------------
// Python str <-> UTF-16 without a detour through a codec object: these run once or twice per
// cell read. A str holding a NUL or a lone surrogate raises ValueError: no family can hold one,
// and the engine would cut or replace it, so that what was stored is not what was given (and no
// ID of a family holds one, so nothing that could be found is refused). Every std::u16string
// argument of the module goes through ToU16 too (the caster below).
std::u16string ToU16(py::handle text);            // raises TypeError for anything but str
void ToU16(py::handle text, std::u16string& out); // reuses out's buffer
py::str ToPy(std::u16string_view text);

} // namespace partfam::python

// pybind11's own caster would pass a NUL through to be cut off by the engine; this one converts
// as ToU16 does, refusals included. More specialized than pybind11's caster of all strings, so it
// is the one every signature of the module uses.
namespace pybind11::detail {
template <> struct type_caster<std::u16string> {
    PYBIND11_TYPE_CASTER(std::u16string, const_name("str"));
    bool load(handle source, bool) {
        if (!source || !PyUnicode_Check(source.ptr()))
            return false;
        partfam::python::ToU16(source, value);
        return true;
    }
    static handle cast(const std::u16string& text, return_value_policy, handle) {
        return partfam::python::ToPy(text).release();
    }
};
} // namespace pybind11::detail

namespace partfam::python {

// --- Exceptions ------------------------------------------------------------------------------
// partfam.Error and its subclasses, created when the module loads.
struct ErrorTypes {
    PyObject* error = nullptr;     // partfam.Error
    PyObject* notFound = nullptr;  // partfam.NotFoundError (also a KeyError)
    PyObject* file = nullptr;      // partfam.FileError (also an OSError)
    PyObject* format = nullptr;    // partfam.FormatError (also a ValueError)
    PyObject* busy = nullptr;      // partfam.BusyError
    PyObject* edit = nullptr;      // partfam.EditError (also a ValueError)
    PyObject* evalError = nullptr; // partfam.EvalError
    PyObject* unitless = nullptr;  // partfam.UnitlessWarning (a warning and a partfam.Error)
    PyObject* byResult[9] = {};    // the EvalError subclass of each result code (0 unused)
};
const ErrorTypes& Errors();

[[noreturn]] void Raise(PyObject* type, const std::string& message);
[[noreturn]] void RaiseNotFound(const char* what, const std::u16string& id);
// Raises the EvalError subclass of the result, with code, member, column and text attributes and,
// when a Python evaluator failed during the call, that failure as its cause. A reason (the
// evaluator's GetLastFailure) ends the message and is the reason attribute (else None).
[[noreturn]] void RaiseEvalError(CTableEvaluator::EvaluateResult result, const std::u16string& member,
                                 const std::u16string& column, const std::u16string& text, py::object cause,
                                 const std::string& reason = std::string());
// Raises partfam.InvalidValueError for a value the column refuses (CheckCellValue's reason).
[[noreturn]] void RaiseInvalidValue(const std::u16string& member, const std::u16string& column,
                                    const std::u16string& text, const std::string& reason);

// A value that could only be computed without units is returned, with a UnitlessWarning naming
// the cell (and, for many cells, how many). Raises when the caller made the warning an error.
void WarnUnitless(const std::u16string& member, const std::u16string& column, size_t count = 1);

// --- Families --------------------------------------------------------------------------------
class PythonEvaluator;

// One open family. Python objects that belong to it (its table, columns) hold the handle, so the
// family lives as long as any of them. A family serves one thread at a time: every operation
// takes its mutex, and long ones let go of the interpreter lock while they run, so that other
// threads (with other families) go on meanwhile.
struct FamilyHandle {
    std::unique_ptr<CEncapFamily> family;
    PythonEvaluator* evaluator = nullptr; // owned by the family when the evaluator is Python code
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    // Read and written with the interpreter lock held: the operations under way or waiting, and
    // whether one of them holds the family through the interpreter lock alone (see FamilyLock).
    int users = 0;
    bool quickInside = false;
    // For table[member, column], which walks call for every cell: the last member key object and
    // its ID (found in the table), and the columns of the column key objects seen, so that a walk
    // converts and looks up each member once and each column name never again. Python strings
    // never change, so the same object means the same ID; the cache holds a reference to each
    // key so that its address is not reused. Used with the family locked. Whatever inserts,
    // deletes or renames members or columns calls ForgetKeys.
    py::object memberKey;
    std::u16string member, text;
    size_t memberIndex = 0; // where the member's ID was in the table's list of IDs
    struct ColumnKey {
        py::object key;
        CEncapFamilyColumn* column;
    };
    // In the order first seen. A walk asks for the columns in the same order for every member,
    // so the entry after the last one found is tried before the index.
    std::vector<ColumnKey> columnKeys;
    std::unordered_map<PyObject*, size_t> columnKeyIndex;
    size_t nextColumnKey = 0;
    CEncapFamilyColumn* KnownColumn(PyObject* key) {
        if (nextColumnKey >= columnKeys.size())
            nextColumnKey = 0;
        if (nextColumnKey < columnKeys.size() && columnKeys[nextColumnKey].key.ptr() == key)
            return columnKeys[nextColumnKey++].column;
        const auto known = columnKeyIndex.find(key);
        if (known == columnKeyIndex.end())
            return nullptr;
        nextColumnKey = known->second + 1;
        return columnKeys[known->second].column;
    }
    void RememberColumn(PyObject* key, CEncapFamilyColumn* column) {
        if (columnKeys.size() >= 4096) // a script making up new key objects all the time
            ForgetColumns();
        columnKeyIndex.emplace(key, columnKeys.size());
        columnKeys.push_back({py::reinterpret_borrow<py::object>(key), column});
        nextColumnKey = columnKeys.size();
    }
    void ForgetColumns() {
        columnKeyIndex.clear();
        columnKeys.clear();
        nextColumnKey = 0;
    }
    void ForgetKeys() {
        memberKey = py::object();
        ForgetColumns();
    }

    // The documents' bytes as they were read (the family's first, then the string documents', or
    // their texts as UTF-8 when the family was made from texts), so that a save can keep what was
    // not changed; and for each file read or saved, the size and hash of what it held then, so
    // that a save over a file that another program changed meanwhile is refused.
    std::vector<std::string> sources;
    std::map<std::string, std::pair<uint64_t, uint64_t>> files;

    ~FamilyHandle();
    CEncapFamilyTable& Table() const { return *family->GetEncapFamilyTable(); }
    // The first exception a Python evaluator raised during the current operation (a null object
    // when none); clears it.
    py::object TakeEvaluatorError();
};
using FamilyRef = std::shared_ptr<FamilyHandle>;

// Holds the family for one operation; made and ended with the interpreter lock held. Quick
// operations keep the interpreter lock and only give it up when another thread holds the family
// (never wait for the family while holding the interpreter lock: that thread's Python evaluator
// may be waiting for it). Released operations give it up until they end, so that other threads
// run meanwhile. A Python evaluator that calls back into its own family gets BusyError instead
// of a deadlock.
//
// A quick operation on a family without a Python evaluator, when no other operation is under
// way or waiting, holds the family through the interpreter lock alone: nothing else can start
// while it holds that, and every other operation registers with the interpreter lock held before
// it waits. This spares the two locked instructions of the mutex, a tenth of a cell read. Should
// such an operation give up the interpreter lock after all (Python code run by a warning or a
// finalizer), the operations that come meanwhile wait until it ends.
#if defined(__GNUC__)
#define PARTFAM_PYTHON_INLINE inline __attribute__((always_inline))
#else
#define PARTFAM_PYTHON_INLINE inline
#endif

// The quick path is here, where a cell read inlines it.
class FamilyLock {
public:
    enum Mode { Quick, Released };
    PARTFAM_PYTHON_INLINE FamilyLock(FamilyHandle& handle, Mode mode) : m_handle(handle) {
        // The owner is only ever compared with the asking thread's own ID, and a thread sees its
        // own stores in order, so it can never mistake itself for the owner or miss being it:
        // relaxed loads and stores are enough, and spare every operation two locked instructions.
        // Re-entry is refused before anything waits, so it can still raise.
        const std::thread::id self = std::this_thread::get_id();
        if (handle.owner.load(std::memory_order_relaxed) == self)
            RaiseReentered();
        if (mode == Quick && handle.users == 0 && !handle.evaluator) {
            handle.users = 1;
            m_quickInside = handle.quickInside = true;
        } else {
            Wait(mode);
        }
        handle.owner.store(self, std::memory_order_relaxed);
        // What an evaluator raised belongs to the operation it failed in.
        if (handle.evaluator)
            ClearEvaluatorError();
    }
    PARTFAM_PYTHON_INLINE ~FamilyLock() {
        m_handle.owner.store(std::thread::id(), std::memory_order_relaxed);
        if (m_quickInside) {
            m_handle.quickInside = false;
            --m_handle.users;
        } else {
            Leave();
        }
    }
    FamilyLock(const FamilyLock&) = delete;
    FamilyLock& operator=(const FamilyLock&) = delete;

private:
    [[noreturn]] static void RaiseReentered();
    void Wait(Mode mode);
    void Leave();
    void ClearEvaluatorError();

    FamilyHandle& m_handle;
    bool m_quickInside = false;
    PyThreadState* m_released = nullptr; // the interpreter lock given up by a released operation
};

// --- Module parts ----------------------------------------------------------------------------
void BindErrors(py::module_& m);
void BindEvaluator(py::module_& m);
void BindFamily(py::module_& m);
void BindMapping(py::module_& m); // after BindFamily: it adds to Family
void BindTable(py::module_& m);
void BindToc(py::module_& m);

// For the family: a new provider over a Python object with the five evaluator methods (checked
// here, TypeError when one is missing); `python` is set to it.
std::unique_ptr<IEvaluatorProvider> MakePythonEvaluator(py::object evaluator, PythonEvaluator*& python);
// The first failure of a Python evaluator since it was last cleared (a null object when none).
// Both take the interpreter lock themselves.
py::object TakeError(PythonEvaluator* evaluator);
void ClearError(PythonEvaluator* evaluator);
// Whether the evaluator raised something that is no failure of the call (KeyboardInterrupt,
// SystemExit: a BaseException that is not an Exception) during the current operation. From then
// on it calls no Python code until the operation ends, so the library's read finishes at once,
// and the operation raises that exception itself. May be asked without the interpreter lock.
bool Interrupted(PythonEvaluator* evaluator);
// Raises the error itself when it is such an exception; does nothing otherwise.
void RaiseIfInterrupt(const py::object& error);

} // namespace partfam::python
