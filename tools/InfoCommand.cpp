// partfam info: what a family is made of.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam info FAMILY.xml [--strings FILE ...]\n\n"
                      "Prints the family's header properties, its languages, its columns (type, unit, key\n"
                      "weight, formula, flags), its number of members and its category parameters with\n"
                      "the column or constant that answers each.\n";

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
    return ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("info", "show a family's header, languages and columns", partfam::cli::RunInfo)
