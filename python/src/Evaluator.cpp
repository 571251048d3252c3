// Evaluators written in Python, and the built-in evaluator as a Python class (for Python
// evaluators that handle some expressions themselves and hand the rest on).
#include "Bindings.h"

#include <atomic>
#include <cmath>

namespace partfam::python {

namespace {

const char* const kMethods[] = {"evaluate_expression", "convert_unit", "base_unit", "resolve_material_name",
                                "resolve_material_ref_key"};

// The failure code of an exception a Python evaluator raised: its integer `code` attribute when
// negative (DefaultEvaluator's failures carry the built-in codes), else -1.
int FailureCode(const py::error_already_set& error) {
    const py::object value = error.value();
    if (value && py::hasattr(value, "code")) {
        const py::object code = value.attr("code");
        if (PyLong_Check(code.ptr()) && !PyBool_Check(code.ptr())) {
            const long number = PyLong_AsLong(code.ptr());
            if (!PyErr_Occurred() && number < 0 && number >= INT32_MIN)
                return static_cast<int>(number);
            PyErr_Clear();
        }
    }
    return -1;
}

} // namespace

// A provider whose five operations call the Python object's methods. The library calls it with
// or without the interpreter lock held, so each call takes the lock. A method returns its result
// or raises; the first exception of a family operation is kept so that the EvalError that
// operation raises can name it as its cause.
class PythonEvaluator : public IEvaluatorProvider {
public:
    PythonEvaluator(py::object target, std::u16string identity)
        : m_target(std::move(target)), m_identity(std::move(identity)) {}
    ~PythonEvaluator() override {
        py::gil_scoped_acquire gil;
        m_error = py::object();
        m_target = py::object();
    }

    int EvaluateExpression(const std::u16string& expression, const std::u16string& unit, double& value) override {
        return Call([&] { value = ToDouble(m_target.attr("evaluate_expression")(ToPy(expression), ToPy(unit))); });
    }
    int ConvertUnit(const std::u16string& value, const std::u16string& fromUnit, const std::u16string& toUnit,
                    double& result) override {
        return Call(
            [&] { result = ToDouble(m_target.attr("convert_unit")(ToPy(value), ToPy(fromUnit), ToPy(toUnit))); });
    }
    int GetBaseUnit(const std::u16string& unit, std::u16string& baseUnit) override {
        return Call([&] { baseUnit = ToU16(m_target.attr("base_unit")(ToPy(unit))); });
    }
    int ResolveMaterialName(const std::u16string& refKey, std::u16string& name) override {
        return Call([&] { TextOrNone(m_target.attr("resolve_material_name")(ToPy(refKey)), name); });
    }
    int ResolveMaterialRefKey(const std::u16string& text, std::u16string& refKey) override {
        return Call([&] { TextOrNone(m_target.attr("resolve_material_ref_key")(ToPy(text)), refKey); });
    }

    // Read from the object when the family opens, under the interpreter lock.
    std::u16string GetCacheIdentity() const override { return m_identity; }

    // Both may be called without the interpreter lock (from inside a family operation).
    py::object TakeError() {
        py::gil_scoped_acquire gil;
        py::object error = std::move(m_error);
        m_error = py::object();
        return error ? error : py::none();
    }
    void ClearError() {
        py::gil_scoped_acquire gil;
        m_error = py::object();
        m_interrupted = false;
    }
    bool Interrupted() const { return m_interrupted; }

private:
    template <typename Body> int Call(Body&& body) {
        if (m_interrupted)
            return -1;
        py::gil_scoped_acquire gil;
        try {
            body();
            return 0;
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) {
                // Not the call's failure but the program's: it ends the operation and is what
                // the operation raises, whatever failed before it.
                m_error = error.value();
                m_interrupted = true;
                return -1;
            }
            if (!m_error)
                m_error = error.value();
            return FailureCode(error);
        } catch (const py::builtin_exception& error) {
            // A result of the wrong type (TypeError from ToU16): kept like the method's own.
            error.set_error();
            py::error_already_set fetched;
            if (!m_error)
                m_error = fetched.value();
            return -1;
        } catch (...) {
            // Nothing is thrown into the library; it is told that the call failed.
            return -1;
        }
    }

    static double ToDouble(const py::object& result) {
        const double value = PyFloat_AsDouble(result.ptr());
        if (value == -1.0 && PyErr_Occurred())
            throw py::error_already_set();
        return value;
    }

    static void TextOrNone(const py::object& result, std::u16string& out) {
        if (!result.is_none())
            out = ToU16(result);
    }

    py::object m_target;
    py::object m_error;
    std::u16string m_identity;
    std::atomic<bool> m_interrupted{false};
};

namespace {

// The evaluator's cache_identity: a text, or a method that gives one. None, absent or empty: no
// identity, and the family keeps no disk cache. A subclass of DefaultEvaluator does not inherit
// the built-in identity, since its methods may answer otherwise.
std::u16string IdentityOf(const py::object& evaluator) {
    if (!py::hasattr(evaluator, "cache_identity"))
        return std::u16string();
    py::object identity = evaluator.attr("cache_identity");
    if (PyCallable_Check(identity.ptr()))
        identity = identity();
    if (identity.is_none())
        return std::u16string();
    if (!PyUnicode_Check(identity.ptr()))
        throw py::type_error("the evaluator's cache_identity must be a str (or None)");
    return ToU16(identity);
}

} // namespace

std::unique_ptr<IEvaluatorProvider> MakePythonEvaluator(py::object evaluator, PythonEvaluator*& python) {
    std::string missing;
    for (const char* method : kMethods)
        if (!py::hasattr(evaluator, method) || !PyCallable_Check(evaluator.attr(method).ptr()))
            missing += std::string(missing.empty() ? "" : ", ") + method;
    if (!missing.empty())
        throw py::type_error("the evaluator lacks the method(s) " + missing);
    std::u16string identity = IdentityOf(evaluator);
    auto provider = std::make_unique<PythonEvaluator>(std::move(evaluator), std::move(identity));
    python = provider.get();
    return provider;
}

py::object TakeError(PythonEvaluator* evaluator) {
    return evaluator ? evaluator->TakeError() : py::object();
}

void ClearError(PythonEvaluator* evaluator) {
    if (evaluator)
        evaluator->ClearError();
}

bool Interrupted(PythonEvaluator* evaluator) {
    return evaluator && evaluator->Interrupted();
}

void RaiseIfInterrupt(const py::object& error) {
    if (!error || error.is_none() || PyObject_IsInstance(error.ptr(), PyExc_Exception) != 0 ||
        !PyExceptionInstance_Check(error.ptr()))
        return;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

namespace {

// The built-in provider's failures raise partfam.Error with the provider's negative code.
[[noreturn]] void RaiseCode(int code, const char* operation) {
    py::object error = py::reinterpret_borrow<py::object>(Errors().error)(std::string(operation) +
                                                                          " failed with code " + std::to_string(code));
    error.attr("code") = code;
    PyErr_SetObject(Errors().error, error.ptr());
    throw py::error_already_set();
}

} // namespace

void BindEvaluator(py::module_& m) {
    py::class_<CDefaultEvaluatorProvider>(m, "DefaultEvaluator",
                                          "The built-in evaluator: arithmetic with units, unit conversion and a small "
                                          "catalogue of materials. Failures raise Error with the negative code in its "
                                          "code attribute.")
        .def(py::init([](const std::string& separator) {
                 const std::u16string wide = ToUtf16(separator);
                 if (wide.size() != 1)
                     throw py::value_error("decimal_separator must be one character");
                 return std::make_unique<CDefaultEvaluatorProvider>(wide[0]);
             }),
             py::arg("decimal_separator") = ".")
        .def(
            "evaluate_expression",
            [](CDefaultEvaluatorProvider& self, const std::u16string& expression, const std::u16string& unit) {
                double value = 0.0;
                if (const int code = self.EvaluateExpression(expression, unit, value); code < 0)
                    RaiseCode(code, "evaluate_expression");
                return value;
            },
            py::arg("expression"), py::arg("unit"))
        .def(
            "convert_unit",
            [](CDefaultEvaluatorProvider& self, const std::u16string& value, const std::u16string& fromUnit,
               const std::u16string& toUnit) {
                double result = 0.0;
                if (const int code = self.ConvertUnit(value, fromUnit, toUnit, result); code < 0)
                    RaiseCode(code, "convert_unit");
                return result;
            },
            py::arg("value"), py::arg("from_unit"), py::arg("to_unit"))
        .def(
            "base_unit",
            [](CDefaultEvaluatorProvider& self, const std::u16string& unit) {
                std::u16string base;
                if (const int code = self.GetBaseUnit(unit, base); code < 0)
                    RaiseCode(code, "base_unit");
                return ToPy(base);
            },
            py::arg("unit"))
        .def(
            "resolve_material_name",
            [](CDefaultEvaluatorProvider& self, const std::u16string& refKey) {
                std::u16string name;
                self.ResolveMaterialName(refKey, name);
                return ToPy(name);
            },
            py::arg("ref_key"))
        .def(
            "resolve_material_ref_key",
            [](CDefaultEvaluatorProvider& self, const std::u16string& text) {
                std::u16string key;
                self.ResolveMaterialRefKey(text, key);
                return ToPy(key);
            },
            py::arg("text"))
        .def(
            "add_material",
            [](CDefaultEvaluatorProvider& self, const std::u16string& refKey, const std::u16string& name) {
                if (!self.AddMaterial(refKey, name))
                    throw py::value_error("a material needs a key and a name");
            },
            py::arg("ref_key"), py::arg("name"));
}

} // namespace partfam::python
