#include "Bindings.h"

#include <cstdio>
#include <cstring>

namespace partfam::python {

std::u16string ToU16(py::handle text) {
    std::u16string out;
    ToU16(text, out);
    return out;
}

namespace {

// A family's documents can hold neither (XML has no NUL and UTF-8 no lone surrogate): the engine
// would cut a text at a NUL and write U+FFFD for a surrogate, so a text that reaches a family
// differently from how it was given is refused at once.
[[noreturn]] void RaiseUnstorable(const char* what, unsigned unit, size_t at) {
    char text[160];
    if (unit == 0)
        std::snprintf(text, sizeof text, "a text holds %s (at index %zu), which no family can hold", what, at);
    else
        std::snprintf(text, sizeof text, "a text holds %s U+%04X (at index %zu), which no family can hold", what, unit,
                      at);
    throw py::value_error(text);
}

template <typename Unit> void CheckStorable(const Unit* data, Py_ssize_t length) {
    for (Py_ssize_t i = 0; i < length; ++i) {
        const uint32_t c = data[i];
        if (c == 0)
            RaiseUnstorable("a NUL character", 0, static_cast<size_t>(i));
        // In a str, any code point in this range stands alone: a pair is one code point above it.
        if (c >= 0xD800 && c <= 0xDFFF)
            RaiseUnstorable("a lone surrogate", c, static_cast<size_t>(i));
    }
}

} // namespace

void ToU16(py::handle text, std::u16string& out) {
    PyObject* object = text.ptr();
    if (!PyUnicode_Check(object))
        throw py::type_error(std::string("expected str, got ") + Py_TYPE(object)->tp_name);
    if (PyUnicode_READY(object) != 0)
        throw py::error_already_set();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
    switch (PyUnicode_KIND(object)) {
    case PyUnicode_1BYTE_KIND: {
        const Py_UCS1* data = PyUnicode_1BYTE_DATA(object);
        if (std::memchr(data, 0, static_cast<size_t>(length)))
            CheckStorable(data, length);
        out.assign(data, data + length);
        break;
    }
    case PyUnicode_2BYTE_KIND: {
        const Py_UCS2* data = PyUnicode_2BYTE_DATA(object);
        CheckStorable(data, length);
        out.assign(data, data + length);
        break;
    }
    default: {
        const Py_UCS4* data = PyUnicode_4BYTE_DATA(object);
        CheckStorable(data, length);
        out.clear();
        out.reserve(static_cast<size_t>(length) + 8);
        for (Py_ssize_t i = 0; i < length; ++i) {
            const Py_UCS4 c = data[i];
            if (c < 0x10000) {
                out += static_cast<char16_t>(c);
            } else {
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
    }
    }
}

py::str ToPy(std::u16string_view text) {
    // Most texts of a family (IDs, numbers) are ASCII: those are copied straight into a new str,
    // and the copy finds out whether the text was ASCII after all.
    const auto length = static_cast<Py_ssize_t>(text.size());
    PyObject* object = PyUnicode_New(length, 127);
    if (!object)
        throw py::error_already_set();
    Py_UCS1* data = PyUnicode_1BYTE_DATA(object);
    char16_t widest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        widest |= text[i];
        data[i] = static_cast<Py_UCS1>(text[i]);
    }
    if (widest >= 0x80) {
        Py_DECREF(object);
        int byteOrder = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : -1; // as char16_t lies in memory
        object =
            PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                  static_cast<Py_ssize_t>(text.size() * sizeof(char16_t)), "surrogatepass", &byteOrder);
        if (!object)
            throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(object);
}

} // namespace partfam::python
