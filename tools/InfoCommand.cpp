// partfam info: what a family is made of.
#include <cstdio>
#include <utility>
#include <vector>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// family carries the --strings files. out is used by the runner in SetupInfo; RunInfo itself does
// not look at it.
struct InfoOptions {
    std::string path;
    FamilyOptions family;
    std::string format;
    std::string out;
};

// A value that is empty gets no line at all, so a sparse header prints short. InfoJson differs: it
// writes the property with an empty string.
void Line(const char* label, const std::u16string& value) {
    if (!value.empty())
        std::printf("%-16s %s\n", label, ToUtf8(value).c_str());
}

// The order of the calls is the order in the output, in the text's Flags column as well as in the
// JSON array. A column with none of these traits gives an empty list.
std::vector<std::string> Flags(const CEncapFamilyColumn& column) {
    std::vector<std::string> flags;
    auto add = [&](bool on, const char* name) {
        if (on)
            flags.emplace_back(name);
    };
    add(column.IsKeyColumn(), "key");
    add(column.IsCustom(), "custom");
    add(column.IsHidden(), "hidden");
    add(column.IsStatusColumn(), "status");
    add(column.IsLocalized(), "localized");
    add(column.IsGeometryColumn(), "geometry");
    // Having the data at all is what sets the flag; its content is not looked at.
    add(column.ColRavikData() != nullptr, "host-property");
    add(column.IsMaterial(), "material");
    return flags;
}

// Any source other than a column or a constant gives "-". InfoJson tests for Nothing first and
// writes null instead, so the dash is meant for the text output.
const char* SourceName(CEncapFamily::CategoryParameterSource::From from) {
    return from == CEncapFamily::CategoryParameterSource::Column     ? "column"
           : from == CEncapFamily::CategoryParameterSource::Constant ? "constant"
                                                                     : "-";
}

// One parameter and its subtree, with the columns that feed it.
void PrintParameter(const CEncapFamilyMapping& mapping, const std::u16string& templateName,
                    const CEncapFamilyTemplateParameter& parameter, int depth) {
    // Each getter writes into its own string, and one that stays empty simply prints as nothing.
    // The same three are read in ParameterJson; a change to what a parameter shows belongs in
    // both.
    std::u16string type, key, subObject;
    parameter.GetObjectType(type);
    parameter.GetObjectReferenceKey(key);
    parameter.GetSubObjectId(subObject);
    std::vector<std::u16string> columns;
    // The arrow is part of the first column's prefix, so columns D and L give "  <- D, L" and a
    // parameter fed by no column gets no arrow.
    std::u16string fedBy;
    if (mapping.GetParameterColumns(templateName, parameter.GetId(), columns))
        for (const std::u16string& column : columns)
            fedBy += (fedBy.empty() ? u"  <- " : u", ") + column;
    // The * takes the width for the empty string from the arguments, which makes the indent: 4
    // spaces at depth 0, 6 at depth 1, 8 at depth 2. The slash is printed only when there is a
    // sub-object after it.
    std::printf("%*s%-4d %-30s %s%s%s%s\n", 4 + 2 * depth, "", parameter.GetId(), ToUtf8(type).c_str(),
                ToUtf8(key).c_str(), subObject.empty() ? "" : " / ", ToUtf8(subObject).c_str(), ToUtf8(fedBy).c_str());
    // Children follow their parent directly, one level deeper, so the lines read as a tree. The
    // IDs come from this same parameter, which is why the result of GetChild is dereferenced
    // without a null test.
    std::vector<int> children;
    parameter.GetChildIds(children);
    for (int id : children)
        PrintParameter(mapping, templateName, *parameter.GetChild(id), depth + 1);
}

// The templates in the mapping's order, each once: a name given twice denotes the later template.
std::vector<std::pair<std::u16string, const CEncapFamilyTemplate*>>
DistinctTemplates(const CEncapFamilyMapping& mapping) {
    // The pointers lead into the mapping, which has to outlive the returned list.
    std::vector<std::pair<std::u16string, const CEncapFamilyTemplate*>> templates;
    for (const std::u16string& name : mapping.GetTemplateNames()) {
        // The lookup goes by name, so a repeated name would return the same template again and
        // print its tree twice.
        const CEncapFamilyTemplate* found = mapping.GetFamilyTemplate(name);
        bool seen = false;
        // Names are compared without case: "Bolt", "Nut", "bolt" give two entries, with the
        // spelling and place of the first "Bolt". The search is linear over the templates kept so
        // far.
        for (const auto& earlier : templates)
            seen = seen || EqualsNoCase(earlier.first, name);
        // A name for which the mapping returns no template is dropped, so callers can dereference
        // each pointer in the list.
        if (found && !seen)
            templates.emplace_back(name, found);
    }
    return templates;
}

void PrintTemplates(const CEncapFamilyMapping& mapping) {
    // Tested before the heading, so that a mapping without templates does not leave a heading with
    // nothing under it.
    if (mapping.GetTemplateNames().empty())
        return;
    std::printf("\nTemplates (parameter id, object type, key / sub-object  <- columns feeding it)\n");
    for (const auto& [name, found] : DistinctTemplates(mapping)) {
        std::u16string file;
        found->GetFileName(file);
        std::printf("  %s  (%s)\n", ToUtf8(name).c_str(), ToUtf8(file).c_str());
        std::vector<int> ids;
        found->GetParameterIds(ids);
        for (int id : ids)
            PrintParameter(mapping, name, *found->GetParameter(id), 0);
    }
}

// The same tree for JSON.
Json ParameterJson(const CEncapFamilyMapping& mapping, const std::u16string& templateName,
                   const CEncapFamilyTemplateParameter& parameter) {
    std::u16string type, key, subObject;
    parameter.GetObjectType(type);
    parameter.GetObjectReferenceKey(key);
    parameter.GetSubObjectId(subObject);
    std::vector<std::u16string> columns;
    mapping.GetParameterColumns(templateName, parameter.GetId(), columns);
    // Both start as arrays because a default Json is null: a parameter without columns or children
    // then shows [] and readers can loop over it without a special case.
    Json fedBy = Json::array(), children = Json::array();
    for (const std::u16string& column : columns)
        fedBy.push_back(ToUtf8(column));
    std::vector<int> ids;
    parameter.GetChildIds(ids);
    // Each child's object holds its own subtree, so the nesting of the JSON replaces the indent
    // that PrintParameter works out from depth.
    for (int id : ids)
        children.push_back(ParameterJson(mapping, templateName, *parameter.GetChild(id)));
    return {{"id", parameter.GetId()},        {"objectType", ToUtf8(type)}, {"key", ToUtf8(key)},
            {"subObject", ToUtf8(subObject)}, {"columns", fedBy},           {"parameters", children}};
}

Json TemplatesJson(const CEncapFamilyMapping* mapping) {
    Json templates = Json::array();
    // A family without a mapping gives an empty array, so "templates" has the same type in each
    // report.
    if (!mapping)
        return templates;
    for (const auto& [name, found] : DistinctTemplates(*mapping)) {
        std::u16string file;
        found->GetFileName(file);
        Json parameters = Json::array();
        std::vector<int> ids;
        found->GetParameterIds(ids);
        for (int id : ids)
            parameters.push_back(ParameterJson(*mapping, name, *found->GetParameter(id)));
        templates.push_back({{"name", ToUtf8(name)}, {"file", ToUtf8(file)}, {"parameters", parameters}});
    }
    return templates;
}

// Whether text is still empty decides if a separator is due, so an empty first item would get none
// after it. The names from Flags are not empty, and "key", "hidden" gives "key,hidden".
std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

void PrintText(CEncapFamily& family, CEncapFamilyTable& table) {
    // The same property list drives the text and the JSON: label is the name printed here, key the
    // name InfoJson uses. A property added to the list shows up in both.
    for (const HeaderProperty& property : HeaderProperties()) {
        std::u16string value;
        family.GetFamilyProperty(property.type, value);
        Line(property.label, value);
    }
    std::u16string languages;
    for (const std::u16string& language : family.GetLanguages())
        languages += (languages.empty() ? u"" : u", ") + language;
    Line("Languages", languages);
    std::u16string templateFile;
    family.GetTemplateFileName(templateFile);
    Line("Template", templateFile);
    // The cast makes the argument match %llu whatever integer type the count has; a mismatch in
    // printf is undefined behaviour.
    std::printf("%-16s %llu\n\n", "Members", static_cast<unsigned long long>(table.GetRowsCount()));

    std::printf("%-20s %-8s %-6s %-3s %-28s %s\n", "Column", "Type", "Unit", "Key", "Formula", "Flags");
    // The IDs come from the table itself, so each lookup is expected to find its column and the
    // pointer is used without a test.
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        const CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        // The widths match those of the heading above and have to change together with it. They
        // are minimums: a longer ID or formula is not cut but pushes the rest of its line to the
        // right.
        std::printf("%-20s %-8s %-6s %-3d %-28s %s\n", ToUtf8(id).c_str(),
                    ToUtf8(DataTypes::DataTypeNum2Str(column->GetDataType())).c_str(),
                    ToUtf8(column->UnitType()).c_str(), column->GetKeyWeight(), ToUtf8(formula).c_str(),
                    Joined(Flags(*column), ",").c_str());
    }
    const auto parameters = family.GetCategoryParameterSources();
    // Guards the heading alone; the loop below prints nothing for an empty list anyway.
    if (!parameters.empty())
        std::printf("\n%-38s %-9s %s\n", "Category parameter", "From", "Value");
    for (const auto& parameter : parameters)
        std::printf("%-38s %-9s %s\n", ToUtf8(parameter.parameter).c_str(), SourceName(parameter.from),
                    ToUtf8(parameter.value).c_str());
    // A family may have no mapping; the report then ends with the category parameters.
    if (const CEncapFamilyMapping* mapping = family.GetEncapFamilyMapping())
        PrintTemplates(*mapping);
}

// The same facts as PrintText, but with empty values kept, and with the member count and key
// weights as numbers, so that a program can rely on each key being there.
Json InfoJson(const std::string& path, CEncapFamily& family, CEncapFamilyTable& table) {
    Json properties = Json::object();
    for (const HeaderProperty& property : HeaderProperties()) {
        std::u16string value;
        family.GetFamilyProperty(property.type, value);
        properties[property.key] = ToUtf8(value);
    }
    Json languages = Json::array();
    for (const std::u16string& language : family.GetLanguages())
        languages.push_back(ToUtf8(language));
    std::u16string templateFile;
    family.GetTemplateFileName(templateFile);
    Json columns = Json::array();
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        const CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        columns.push_back({{"id", ToUtf8(id)},
                           {"type", ToUtf8(DataTypes::DataTypeNum2Str(column->GetDataType()))},
                           {"unit", ToUtf8(column->UnitType())},
                           {"keyWeight", column->GetKeyWeight()},
                           {"formula", ToUtf8(formula)},
                           {"flags", Flags(*column)}});
    }
    // A parameter that nothing answers gets null for "from", which a reader can tell from the
    // names "column" and "constant".
    Json parameters = Json::array();
    for (const auto& parameter : family.GetCategoryParameterSources())
        parameters.push_back({{"name", ToUtf8(parameter.parameter)},
                              {"from", parameter.from == CEncapFamily::CategoryParameterSource::Nothing
                                           ? Json(nullptr)
                                           : Json(SourceName(parameter.from))},
                              {"value", ToUtf8(parameter.value)}});
    return {{"file", path},
            {"properties", properties},
            {"languages", languages},
            {"template", ToUtf8(templateFile)},
            {"members", table.GetRowsCount()},
            {"columns", columns},
            {"categoryParameters", parameters},
            {"templates", TemplatesJson(family.GetEncapFamilyMapping())}};
}

int RunInfo(const InfoOptions& options) {
    LoadedFamily loaded;
    std::string error;
    if (!LoadFamily(options.path, options.family, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // Anything but "json" prints text, so a format added in SetupInfo needs its own branch here.
    if (options.format == "json")
        PrintJson(InfoJson(options.path, *loaded.family, *loaded.table));
    else
        PrintText(*loaded.family, *loaded.table);
    // Comes after the printing because both printers work on references into loaded.
    KeepUntilExit(loaded);
    return ExitOk;
}

Runner SetupInfo(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    AddStringsOption(app, options->family);
    AddFormatOption(app, options->format, {"text", "json"});
    AddPrintOutputOption(app, options->out);
    return [options] {
        // Gathered inside the runner, not in SetupInfo, because the options are still empty before
        // parsing. The list names each strings file and the family, the files this run reads, and
        // goes to PrintTo along with the output path.
        std::vector<std::string> inputs = options->family.strings;
        inputs.push_back(options->path);
        return PrintTo(options->out, inputs, [options] { return RunInfo(*options); });
    };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("info", "show a family's header, languages and columns",
                "partfam info FAMILY.xml [--strings FILE]... [--format text|json] [-o FILE]",
                "Prints the family's header properties, its languages, its columns (type, unit, key\n"
                "weight, formula, flags), its number of members, its category parameters with the\n"
                "column or constant that answers each, and its templates with their parameter trees\n"
                "and the columns that feed each parameter.\n",
                partfam::cli::SetupInfo)
