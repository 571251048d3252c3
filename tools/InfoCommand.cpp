// partfam info: what a family is made of.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam info FAMILY.xml [--strings FILE ...]\n\n"
                      "Prints the family's header properties, its languages, its columns (type, unit, key\n"
                      "weight, formula, flags), its number of members, its category parameters with the\n"
                      "column or constant that answers each, and its templates with their parameter trees\n"
                      "and the columns that feed each parameter.\n";

void Line(const char* label, const std::u16string& value) {
    if (!value.empty())
        std::printf("%-16s %s\n", label, ToUtf8(value).c_str());
}

std::string Flags(const CEncapFamilyColumn& column) {
    std::string flags;
    auto add = [&](bool on, const char* name) {
        if (on)
            flags += (flags.empty() ? "" : ",") + std::string(name);
    };
    add(column.IsKeyColumn(), "key");
    add(column.IsCustom(), "custom");
    add(column.IsHidden(), "hidden");
    add(column.IsStatusColumn(), "status");
    add(column.IsLocalized(), "localized");
    add(column.IsGeometryColumn(), "geometry");
    add(column.ColRavikData() != nullptr, "host-property");
    add(column.IsMaterial(), "material");
    return flags;
}

void PrintCategoryParameters(CEncapFamily& family) {
    XMLNode root;
    XMLNodeArray parameters;
    family.GetFamilyXML().GetNode(root);
    if (!root.SelectChildNodes(u"Categories/Category//CategoryParameter", parameters) || parameters.IsEmpty())
        return;
    std::printf("\n%-38s %-9s %s\n", "Category parameter", "From", "Value");
    for (int i = 0; i < parameters.GetSize(); ++i) {
        std::u16string name;
        if (!parameters[i].GetProperty("InternalName", name))
            continue;
        const CEncapFamilyColumn* column = family.GetCategoryParamColumn(name);
        const auto* constant = dynamic_cast<const CEncapConstFamilyColumn*>(column);
        const char* from = constant ? "constant" : column ? "column" : "-";
        const std::u16string value = constant ? constant->GetConstantValue() : column ? column->ColumnID() : u"";
        std::printf("%-38s %-9s %s\n", ToUtf8(name).c_str(), from, ToUtf8(value).c_str());
    }
}

// One parameter and its subtree, with the columns that feed it.
void PrintParameter(const CEncapFamilyMapping& mapping, const std::u16string& templateName,
                    const CEncapFamilyTemplateParameter& parameter, int depth) {
    std::u16string type, key, subObject;
    parameter.GetObjectType(type);
    parameter.GetObjectReferenceKey(key);
    parameter.GetSubObjectId(subObject);
    std::vector<std::u16string> columns;
    std::u16string fedBy;
    if (mapping.GetParameterColumns(templateName, parameter.GetId(), columns))
        for (const std::u16string& column : columns)
            fedBy += (fedBy.empty() ? u"  <- " : u", ") + column;
    std::printf("%*s%-4d %-30s %s%s%s%s\n", 4 + 2 * depth, "", parameter.GetId(), ToUtf8(type).c_str(),
                ToUtf8(key).c_str(), subObject.empty() ? "" : " / ", ToUtf8(subObject).c_str(), ToUtf8(fedBy).c_str());
    std::vector<int> children;
    parameter.GetChildIds(children);
    for (int id : children)
        PrintParameter(mapping, templateName, *parameter.GetChild(id), depth + 1);
}

void PrintTemplates(const CEncapFamilyMapping& mapping) {
    if (mapping.GetTemplateNames().empty())
        return;
    std::printf("\nTemplates (parameter id, object type, key / sub-object  <- columns feeding it)\n");
    std::vector<std::u16string> shown;
    for (const std::u16string& name : mapping.GetTemplateNames()) {
        const CEncapFamilyTemplate* found = mapping.GetFamilyTemplate(name);
        // A name given twice denotes the later template; show it once.
        bool seen = false;
        for (const std::u16string& earlier : shown)
            seen = seen || EqualsNoCase(earlier, name);
        if (!found || seen)
            continue;
        shown.push_back(name);
        std::u16string file;
        found->GetFileName(file);
        std::printf("  %s  (%s)\n", ToUtf8(name).c_str(), ToUtf8(file).c_str());
        std::vector<int> ids;
        found->GetParameterIds(ids);
        for (int id : ids)
            PrintParameter(mapping, name, *found->GetParameter(id), 0);
    }
}

int RunInfo(const std::vector<std::string>& args) {
    const Arguments arguments(args, {"strings"}, {"help"});
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (!arguments.Ok() || arguments.Operands().size() != 1) {
        PrintError(arguments.Ok() ? "info needs exactly one FAMILY.xml" : arguments.Error());
        std::fputs(kUsage, stderr);
        return ExitUnusable;
    }
    LoadedFamily loaded;
    std::string error;
    if (!LoadFamily(arguments.Operands()[0], arguments.Values("strings"), loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    CEncapFamily& family = *loaded.family;
    struct Property {
        const char* label;
        FamilyPropType type;
    };
    const Property properties[] = {
        {"Display name", DisplayNameProp}, {"Description", DescriptionProp},   {"Internal name", InternalNameProp},
        {"Standard", StandardProp},        {"Standards org", StandardOrgProp}, {"Manufacturer", ManufacturerProp},
        {"Folder", FolderNameProp},        {"Revision", RevisionIDProp},       {"Library", LibInterNameProp},
    };
    for (const Property& property : properties) {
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
    std::printf("%-16s %llu\n\n", "Members", static_cast<unsigned long long>(loaded.table->GetRowsCount()));

    std::printf("%-20s %-8s %-6s %-3s %-28s %s\n", "Column", "Type", "Unit", "Key", "Formula", "Flags");
    for (const std::u16string& id : loaded.table->GetAllColumnIDs()) {
        const CEncapFamilyColumn* column = loaded.table->GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        std::printf("%-20s %-8s %-6s %-3d %-28s %s\n", ToUtf8(id).c_str(),
                    ToUtf8(DataTypes::DataTypeNum2Str(column->GetDataType())).c_str(),
                    ToUtf8(column->UnitType()).c_str(), column->GetKeyWeight(), ToUtf8(formula).c_str(),
                    Flags(*column).c_str());
    }
    PrintCategoryParameters(family);
    if (const CEncapFamilyMapping* mapping = family.GetEncapFamilyMapping())
        PrintTemplates(*mapping);
    return ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("info", "show a family's header, languages and columns", partfam::cli::RunInfo)
