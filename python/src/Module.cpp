/*
 * Defines the Python extension module _partfam and fills it by calling one binder per area.
 */
#include "Bindings.h"

PYBIND11_MODULE(_partfam, m) {
    m.doc() = "Families of parametric parts: read, evaluate, edit and write them.";
    namespace pp = partfam::python;
    pp::BindErrors(m);
    pp::BindTable(m);
    pp::BindEvaluator(m);
    pp::BindFamily(m);
    pp::BindMapping(m);
    pp::BindToc(m);
}
