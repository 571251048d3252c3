/*
 * Builds the module's Python exception classes and turns failures found in C++ into Python errors.
 * BindErrors creates the classes and fills g_errors, which the raising functions and the exception
 * translator then read, so it has to run before them. The raising functions set a Python error and
 * throw pybind11's error_already_set, which unwinds the C++ frames and becomes that Python error
 * again at the binding boundary. Since they create and set Python objects, they need the
 * interpreter lock held.
 */
#include "Bindings.h"

namespace partfam::python {
namespace {

// Null pointers until BindErrors has run. They own nothing: the module's attributes hold the
// references that keep the classes alive.
ErrorTypes g_errors;

// The order of the bases is the order in which Python looks up inherited methods. The result is a
// borrowed pointer, good for as long as the module keeps the class.
PyObject* NewType(py::module_& m, const char* name, std::initializer_list<PyObject*> bases, const char* doc) {
    py::tuple baseTuple(bases.size());
    size_t i = 0;
    for (PyObject* base : bases)
        baseTuple[i++] = py::reinterpret_borrow<py::object>(base);
    const std::string qualified = std::string("partfam.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, baseTuple.ptr(), nullptr);
    if (!type)
        throw py::error_already_set();
    m.add_object(name, py::reinterpret_borrow<py::object>(type)); // the module keeps a reference
    // Drops the reference from the creation, leaving the one that the module took in add_object.
    Py_DECREF(type);
    return type;
}

struct ResultError {
    CTableEvaluator::EvaluateResult result;
    const char* name;
    const char* doc;
};

// BindErrors uses the result as the index into byResult, which has nine slots, so a result belongs
// here only if its value is below 9. A larger one needs a longer array and a higher bound in
// RaiseEvalError.
const ResultError kResultErrors[] = {
    {CTableEvaluator::EvalCircularReference, "CircularReferenceError", "The cell's formula reaches itself."},
    {CTableEvaluator::EvalSyntaxError, "FormulaSyntaxError", "The formula cannot be read."},
    {CTableEvaluator::EvalFailed, "EvaluationFailedError", "The evaluator could not compute the cell."},
    {CTableEvaluator::EvalInvalidRange, "InvalidRangeError", "The value lies outside the column's range."},
    {CTableEvaluator::EvalInvalidReference, "InvalidReferenceError", "The formula names a column that is not there."},
    {CTableEvaluator::EvalInvalidValue, "InvalidValueError",
     "The value does not fit the column (data type, range, units); raised at a read, and at an assignment "
     "or insert_member that is refused, with nothing written (the reason attribute says why)."},
    {CTableEvaluator::EvalNoValue, "NoValueError", "The cell has no value."},
    {CTableEvaluator::EvalUnitless, "UnitlessError",
     "Not raised by reads, which return a value computed without units with UnitlessWarning; kept "
     "for code that catches it."},
};

} // namespace

const ErrorTypes& Errors() {
    return g_errors;
}

// The Python error must be set before the throw, because error_already_set picks up the pending
// error when it is constructed.
void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void RaiseNotFound(const char* what, const std::u16string& id) {
    py::str name = ToPy(id);
    // For the kind "member" and the ID A1 the message reads: no member 'A1'.
    py::object error = py::reinterpret_borrow<py::object>(g_errors.notFound)(py::str("no {} {!r}").format(what, name));
    error.attr("kind") = what;
    error.attr("id") = name;
    // An instance of the class is raised as it is, so the attributes set above reach the caller's
    // except clause.
    PyErr_SetObject(g_errors.notFound, error.ptr());
    throw py::error_already_set();
}

void RaiseEvalError(CTableEvaluator::EvaluateResult result, const std::u16string& member, const std::u16string& column,
                    const std::u16string& text, py::object cause, const std::string& reason) {
    RaiseIfInterrupt(cause); // an interrupt is raised as itself, not as the cell's failure
    const int code = static_cast<int>(result);
    // Codes 1 to 8 select their own subclass when one is registered; 0, 9 or an empty slot falls
    // back to plain EvalError, so the array is not read out of bounds.
    PyObject* type = code > 0 && code < 9 && g_errors.byResult[code] ? g_errors.byResult[code] : g_errors.evalError;
    const std::string message = std::string(CTableEvaluator::GetResultName(result)) + " in member " + ToUtf8(member) +
                                ", column " + ToUtf8(column) + (reason.empty() ? "" : ": " + reason);
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("reason") = reason.empty() ? py::object(py::none()) : py::object(py::str(reason));
    error.attr("code") = py::module_::import("partfam").attr("Result")(code);
    error.attr("member") = ToPy(member);
    error.attr("column") = ToPy(column);
    error.attr("text") = ToPy(text);
    // PyException_SetCause takes over the reference, hence the release. A null or None cause is
    // skipped, leaving __cause__ as None.
    if (cause && !cause.is_none())
        PyException_SetCause(error.ptr(), cause.release().ptr());
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

void RaiseInvalidValue(const std::u16string& member, const std::u16string& column, const std::u16string& text,
                       const std::string& reason) {
    // No fallback is needed as in RaiseEvalError, because the table above has an entry for this
    // result.
    PyObject* type = g_errors.byResult[CTableEvaluator::EvalInvalidValue];
    // With the reason "too large" and the text 12, this gives: member A1, column D: too large:
    // '12'.
    const std::string message =
        "member " + ToUtf8(member) + ", column " + ToUtf8(column) + ": " + reason + ": '" + ToUtf8(text) + "'";
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("code") =
        py::module_::import("partfam").attr("Result")(static_cast<int>(CTableEvaluator::EvalInvalidValue));
    error.attr("member") = ToPy(member);
    error.attr("column") = ToPy(column);
    error.attr("text") = ToPy(text);
    error.attr("reason") = reason;
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

void WarnUnitless(const std::u16string& member, const std::u16string& column, size_t count) {
    std::string message = "member " + ToUtf8(member) + ", column " + ToUtf8(column) + ": evaluated without units";
    // The count includes the cell named in the message, so 3 adds "(and 2 more cells)" and 1 adds
    // nothing.
    if (count > 1)
        message += " (and " + std::to_string(count - 1) + " more cells)";
    // A negative return means that the warning filters made the warning an exception, which is
    // already set and only has to be carried out through C++.
    if (PyErr_WarnEx(g_errors.unitless, message.c_str(), 1) < 0)
        throw py::error_already_set();
}

// Order matters: Error comes first because the other classes derive from it, and EvalError has to
// exist before the loop that makes its subclasses.
void BindErrors(py::module_& m) {
    g_errors.error = NewType(m, "Error", {PyExc_Exception}, "Base of every failure the partfam module reports.");
    g_errors.notFound = NewType(m, "NotFoundError", {g_errors.error, PyExc_KeyError},
                                "No member, column, family or category with that ID (attributes kind and id).");
    // KeyError would show the message with repr() quotes.
    py::setattr(g_errors.notFound, "__str__", py::handle(PyExc_Exception).attr("__str__"));
    g_errors.file = NewType(m, "FileError", {g_errors.error, PyExc_OSError}, "A file could not be read or written.");
    g_errors.format = NewType(m, "FormatError", {g_errors.error, PyExc_ValueError},
                              "A document is not XML, or not the kind of document asked for.");
    g_errors.edit = NewType(m, "EditError", {g_errors.error, PyExc_ValueError},
                            "The table refused an edit (an ID taken or not valid); nothing was changed.");
    g_errors.busy = NewType(m, "BusyError", {g_errors.error}, "A family was used again from inside its own evaluator.");
    g_errors.evalError = NewType(m, "EvalError", {g_errors.error},
                                 "A cell could not be evaluated. Attributes: code (a Result), member, column, and "
                                 "text (what the library returned for the cell).");
    // A value a column refuses is raised at the assignment as well as at a read: there it is a
    // ValueError of the caller's, as any other argument a function refuses.
    for (const ResultError& entry : kResultErrors)
        g_errors.byResult[entry.result] =
            entry.result == CTableEvaluator::EvalInvalidValue
                ? NewType(m, entry.name, {g_errors.evalError, PyExc_ValueError}, entry.doc)
                : NewType(m, entry.name, {g_errors.evalError}, entry.doc);
    // A warning, so that a value computed without units is still read; and a partfam.Error, so
    // that a caller who makes it an error (warnings.simplefilter("error", UnitlessWarning))
    // catches it with every other failure.
    g_errors.unitless = NewType(m, "UnitlessWarning", {g_errors.error, PyExc_UserWarning},
                                "A value could only be computed without units; it is returned all the same.");

    // Whatever C++ exception would otherwise reach Python becomes a partfam.Error (or
    // MemoryError); pybind11's own exceptions keep their meaning.
    py::register_exception_translator([](std::exception_ptr pointer) {
        // The handlers run from specific to general: pybind11's two exception types and bad_alloc
        // all derive from std::exception, whose handler would otherwise turn them into
        // partfam.Error.
        try {
            if (pointer)
                std::rethrow_exception(pointer);
        } catch (const py::error_already_set&) {
            // Throwing out of a translator hands the exception to the one registered before it, in
            // the end pybind11's own, which restores the Python error held inside.
            throw;
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::exception& error) {
            PyErr_SetString(g_errors.error, error.what());
        } catch (...) {
            PyErr_SetString(g_errors.error, "unknown C++ exception");
        }
    });
}

} // namespace partfam::python
