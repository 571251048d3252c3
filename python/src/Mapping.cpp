// partfam.Template and partfam.TemplateParameter: a family's part templates, their parameter
// trees and the columns that feed each parameter, read and added through the family's mapping.
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "Bindings.h"

namespace partfam::python {

namespace {

// A template is named, a parameter numbered, and both are looked up again on every use, so that a
// Python object never points at what the family no longer has.
struct TemplateView {
    // Shared ownership: a view held in Python keeps the family alive even after the Family object
    // itself is dropped.
    FamilyRef family;
    std::u16string name;
};

// The id means something only together with the template name, as ParameterOf finds the template
// first and then the id inside it. Copies are cheap and carry no pointer into the document, so a
// view may outlive the parameter it names; using it then raises NotFoundError instead of reading
// freed memory.
struct ParameterView {
    FamilyRef family;
    std::u16string templateName;
    int id = 0;
};

// Takes no lock itself. The caller must hold a FamilyLock for as long as it uses the reference,
// which belongs to the family. Callers that can do without a mapping, such as the templates
// property, ask the family directly instead, because this raises FormatError.
CEncapFamilyMapping& MappingOf(const FamilyHandle& handle) {
    CEncapFamilyMapping* mapping = handle.family->GetEncapFamilyMapping();
    if (!mapping)
        Raise(Errors().format, "the family has no template mapping");
    return *mapping;
}

// The reference is valid only under the caller's FamilyLock and should not be kept beyond it. A
// family without a mapping raises FormatError here, before the name is looked at; an unknown name
// raises NotFoundError.
CEncapFamilyTemplate& TemplateOf(const FamilyHandle& handle, const std::u16string& name) {
    CEncapFamilyTemplate* found = MappingOf(handle).GetFamilyTemplate(name);
    if (!found)
        RaiseNotFound("template", name);
    return *found;
}

// Resolves in two steps, template then id, so the error tells which of the two is gone. The caller
// holds the FamilyLock. Some callers drop the result and use this purely as an existence check.
CEncapFamilyTemplateParameter& ParameterOf(const ParameterView& view) {
    CEncapFamilyTemplateParameter* found = TemplateOf(*view.family, view.templateName).GetParameter(view.id);
    if (!found)
        RaiseNotFound("parameter", ToUtf16(std::to_string(view.id)));
    return *found;
}

// The template's own spelling of its name, which ties compare exactly.
std::u16string NameOf(const CEncapFamilyTemplate& found, const std::u16string& asked) {
    // Falls back to the caller's spelling when the template yields no name, so a view still has
    // something to look up by.
    std::u16string name;
    return found.GetName(name) ? name : asked;
}

// The templates in the mapping's order, each once: a name given twice denotes the later template.
std::vector<std::u16string> DistinctNames(const CEncapFamilyMapping& mapping) {
    // Names are compared without case and the first spelling keeps its place: "Bolt", "Nut",
    // "BOLT" gives "Bolt", "Nut". The scan is quadratic in the number of names.
    std::vector<std::u16string> names;
    for (const std::u16string& name : mapping.GetTemplateNames()) {
        bool seen = false;
        for (const std::u16string& earlier : names)
            seen = seen || EqualsNoCase(earlier, name);
        // A name the mapping lists but cannot look up is left out, since a view made from it would
        // raise on first use.
        if (!seen && mapping.GetFamilyTemplate(name))
            names.push_back(name);
    }
    return names;
}

using TextGetter = bool (CEncapFamilyTemplateParameter::*)(std::u16string&) const;

// Takes the family's lock itself, so the property lambdas that call it hold none.
py::str ParameterText(const ParameterView& self, TextGetter get) {
    FamilyLock lock(*self.family, FamilyLock::Quick);
    // The getter's bool is dropped: when it leaves the text untouched, Python sees an empty
    // string, not an error.
    std::u16string text;
    (ParameterOf(self).*get)(text);
    return ToPy(text);
}

// Builds views without looking the ids up, so the ids must come from the template or parameter
// just read, under the lock the caller still holds.
py::list ParameterViews(const FamilyRef& family, const std::u16string& templateName, const std::vector<int>& ids) {
    py::list views;
    for (int id : ids)
        views.append(ParameterView{family, templateName, id});
    return views;
}

TemplateView AddTemplate(const FamilyRef& self, const std::u16string& name, const std::u16string& fileName) {
    FamilyLock lock(*self, FamilyLock::Quick);
    CEncapFamilyMapping& mapping = MappingOf(*self);
    // Both refusals come before the first change, so an empty or taken name leaves the family as
    // it was. The second test goes through the mapping's own lookup, which ignores case: with
    // "Bolt" present, "bolt" is refused too.
    if (name.empty())
        Raise(Errors().edit, "a template needs a name");
    if (mapping.GetFamilyTemplate(name))
        Raise(Errors().edit, "a template named " + ToUtf8(name) + " exists already");
    // The sections must exist before a template can be put in them. If they cannot be made, the
    // null pointer leads to the same EditError as a failed add.
    CEncapFamilyTemplate* added = mapping.AddMissingSections() ? mapping.AddFamilyTemplate(name) : nullptr;
    if (!added || !added->SetFileName(fileName))
        Raise(Errors().edit, "the template " + ToUtf8(name) + " could not be added");
    return TemplateView{self, name};
}

ParameterView AddParameter(const TemplateView& self, const std::u16string& key, const std::u16string& subObject,
                           const std::u16string& objectType, const std::optional<std::u16string>& valueType,
                           const std::optional<std::u16string>& unitType) {
    FamilyLock lock(*self.family, FamilyLock::Quick);
    CEncapFamilyTemplate& owner = TemplateOf(*self.family, self.name);
    CEncapFamilyTemplateParameter* parameter = owner.AddParameter(key, subObject);
    if (!parameter)
        Raise(Errors().edit, "the parameter " + ToUtf8(key) + " could not be added");
    // Set even when AddParameter handed back an existing parameter, so a repeated call that omits
    // object_type puts the default kind back.
    parameter->SetObjectType(objectType);
    // None leaves the type as it is, which matters for a parameter that existed already; an empty
    // string is a value and is passed on.
    if (valueType)
        parameter->SetValueType(*valueType);
    if (unitType)
        parameter->SetUnitType(*unitType);
    // The template's own spelling goes into the view, not the one asked with, because MapColumn
    // later hands this name to the mapping for a tie.
    return ParameterView{self.family, NameOf(owner, self.name), parameter->GetId()};
}

void MapColumn(const ParameterView& self, const std::u16string& columnId) {
    FamilyLock lock(*self.family, FamilyLock::Quick);
    // Called for its check alone: a parameter that is gone raises NotFoundError before the column
    // is looked up or any tie is made.
    ParameterOf(self);
    CEncapFamilyColumn* column = self.family->Table().GetFamilyColumnByID(columnId);
    if (!column)
        RaiseNotFound("column", columnId);
    if (!MappingOf(*self.family).MapColumnToParameter(column, self.templateName, self.id))
        Raise(Errors().edit, "column " + ToUtf8(columnId) + " could not be tied to the parameter");
}

} // namespace

// Must run after BindFamily, because the last part adds members to the Family class already in the
// module.
void BindMapping(py::module_& m) {
    py::class_<ParameterView>(m, "TemplateParameter",
                              "One parameter of a part template: what object of the template it addresses, "
                              "and the columns that feed it.")
        .def_property_readonly("id", [](const ParameterView& self) { return self.id; })
        .def_property_readonly("template", [](const ParameterView& self) { return ToPy(self.templateName); })
        .def_property_readonly(
            "object_type",
            [](const ParameterView& self) {
                return ParameterText(self, &CEncapFamilyTemplateParameter::GetObjectType);
            },
            "The kind of object, e.g. kUserParameterObject for a user parameter of the template.")
        .def_property_readonly(
            "key",
            [](const ParameterView& self) {
                return ParameterText(self, &CEncapFamilyTemplateParameter::GetObjectReferenceKey);
            },
            "The object's reference key in the template.")
        .def_property_readonly("sub_object",
                               [](const ParameterView& self) {
                                   return ParameterText(self, &CEncapFamilyTemplateParameter::GetSubObjectId);
                               })
        .def_property_readonly(
            "value_type",
            [](const ParameterView& self) { return ParameterText(self, &CEncapFamilyTemplateParameter::GetValueType); })
        .def_property_readonly(
            "unit_type",
            [](const ParameterView& self) { return ParameterText(self, &CEncapFamilyTemplateParameter::GetUnitType); })
        .def_property_readonly("children",
                               [](const ParameterView& self) {
                                   FamilyLock lock(*self.family, FamilyLock::Quick);
                                   std::vector<int> ids;
                                   ParameterOf(self).GetChildIds(ids);
                                   return ParameterViews(self.family, self.templateName, ids);
                               })
        .def_property_readonly(
            "columns",
            [](const ParameterView& self) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                // Checks that the parameter still exists, so a stale view raises NotFoundError; an
                // empty list therefore means a parameter without ties.
                ParameterOf(self);
                std::vector<std::u16string> ids;
                MappingOf(*self.family).GetParameterColumns(self.templateName, self.id, ids);
                py::list columns;
                for (const std::u16string& id : ids)
                    columns.append(ToPy(id));
                return columns;
            },
            "IDs of the columns whose ties name this parameter, in document order (a tie may name a "
            "column the table does not have).")
        .def("map_column", &MapColumn, py::arg("column"),
             "Ties the column to this parameter (once); the column is classified by the parameter's kind.")
        .def("__repr__", [](const ParameterView& self) {
            // No lock is taken here because ParameterText takes it. The key passes through UTF-8
            // and back to a Python str so that repr can quote and escape it.
            const std::string key = ParameterText(self, &CEncapFamilyTemplateParameter::GetObjectReferenceKey);
            return "<partfam.TemplateParameter " + std::to_string(self.id) + " " +
                   py::repr(py::str(key)).cast<std::string>() + ">";
        });

    py::class_<TemplateView>(m, "Template", "A part template of the family: its file and its parameter tree.")
        .def_property_readonly("name", [](const TemplateView& self) { return ToPy(self.name); })
        .def_property(
            "file_name",
            [](const TemplateView& self) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                std::u16string file;
                // The result is ignored; a template that gives no file name reads as an empty
                // string.
                TemplateOf(*self.family, self.name).GetFileName(file);
                return ToPy(file);
            },
            [](const TemplateView& self, const std::u16string& file) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                if (!TemplateOf(*self.family, self.name).SetFileName(file))
                    Raise(Errors().edit, "the template has no element to hold its file name");
            },
            "The template file, as the host finds it beside the family.")
        .def_property_readonly(
            "parameters",
            [](const TemplateView& self) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                std::vector<int> ids;
                TemplateOf(*self.family, self.name).GetParameterIds(ids);
                return ParameterViews(self.family, self.name, ids);
            },
            "The direct parameters, by ascending id.")
        .def(
            "parameter",
            [](const TemplateView& self, int id) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                // The view is built first because ParameterOf takes one; it is handed out only
                // once the lookup has succeeded.
                ParameterView view{self.family, self.name, id};
                ParameterOf(view);
                return view;
            },
            py::arg("id"), "The parameter with that id anywhere in the tree; NotFoundError when none has it.")
        .def("add_parameter", &AddParameter, py::arg("key"), py::arg("sub_object") = std::u16string(),
             py::arg("object_type") = std::u16string(u"kUserParameterObject"), py::arg("value_type") = py::none(),
             py::arg("unit_type") = py::none(),
             "The direct parameter with that key and sub-object (ignoring case), or a new one with the next id; "
             "its kind and types are set as given.")
        .def("__repr__", [](const TemplateView& self) {
            // Uses the stored name alone, with no lock or lookup, so it works even when the
            // template is gone.
            return "<partfam.Template " + py::repr(ToPy(self.name)).cast<std::string>() + ">";
        });

    // Borrows the existing Python class to extend it. Declaring Family a second time would make
    // pybind11 fail, as the type is already registered.
    auto family = py::reinterpret_borrow<py::class_<FamilyHandle, FamilyRef>>(m.attr("Family"));
    family
        .def_property_readonly(
            "templates",
            [](const FamilyRef& self) {
                FamilyLock lock(*self, FamilyLock::Quick);
                py::list templates;
                // A family without a mapping gives an empty list here, where MappingOf would
                // raise.
                if (const CEncapFamilyMapping* mapping = self->family->GetEncapFamilyMapping())
                    for (const std::u16string& name : DistinctNames(*mapping))
                        templates.append(TemplateView{self, name});
                return templates;
            },
            "The part templates, the default (first) one first.")
        .def(
            "template",
            [](const FamilyRef& self, const std::u16string& name) {
                FamilyLock lock(*self, FamilyLock::Quick);
                // Asking for "bolt" when the template is spelled "Bolt" gives a view named "Bolt".
                return TemplateView{self, NameOf(TemplateOf(*self, name), name)};
            },
            py::arg("name"), "The template of that name (ignoring case); NotFoundError when there is none.")
        .def_property_readonly(
            "template_file_name",
            [](FamilyHandle& self) {
                // Only text leaves this getter, so a plain reference to the handle will do; the
                // members that return views take a FamilyRef to share ownership.
                FamilyLock lock(self, FamilyLock::Quick);
                std::u16string file;
                self.family->GetTemplateFileName(file);
                return ToPy(file);
            },
            "The default template's file; empty when the family has no template.")
        .def("add_template", &AddTemplate, py::arg("name"), py::arg("file_name") = std::u16string(),
             "A new template of that name and file (the family gets the sections that hold templates when it "
             "lacks them); EditError when the name is in use.");
}

} // namespace partfam::python
