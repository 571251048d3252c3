// partfam add-template: adds a part template whose user parameters the named columns feed.
#include <set>

#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// Adds a template to the family's mapping and ties columns to its new user parameters.
// RunAddTemplate first checks the mapping and the name, and ReadTies resolves every KEY=COLUMN
// into a key and a column pointer. Only then is the template created, with one parameter per tie
// that takes over the column's type and unit before the two are mapped. The column pointers are
// borrowed from the open session, which must outlive the ties.
struct AddTemplateOptions {
    std::string path, name, file;
    std::vector<std::string> maps; // KEY=COLUMN
    OutputOptions output;
};

// One resolved --map value. ReadTies appends it only after the column was found, so column is not
// null in the finished list.
struct Tie {
    std::u16string key;
    CEncapFamilyColumn* column = nullptr;
};

// Every KEY=COLUMN checked before the family changes, so that a refusal writes nothing.
bool ReadTies(const EditSession& session, const std::vector<std::string>& maps, std::vector<Tie>& ties,
              std::string& error) {
    std::set<std::u16string> keys; // a template's user parameters are told apart ignoring case
    for (const std::string& map : maps) {
        // The first '=' splits, so "D=A=B" is key D and column "A=B"; a key cannot contain '='.
        const size_t equals = map.find('=');
        // Refuses "D" (no '='), "=A" (empty key) and "D=" (empty column, where equals + 1 is 2,
        // the size).
        if (equals == std::string::npos || equals == 0 || equals + 1 == map.size()) {
            error = "'" + map + "' is not KEY=COLUMN";
            return false;
        }
        Tie tie;
        tie.key = ToUtf16(map.substr(0, equals));
        tie.column = ColumnOf(session, map.substr(equals + 1), error);
        if (!tie.column)
            return false;
        // insert reports false for a key already present: after "Dia=A", "DIA=B" is refused
        // because both are stored as DIA. One column may still feed several keys.
        if (!keys.insert(ToUpper(tie.key)).second) {
            error = "the key '" + map.substr(0, equals) + "' is given twice";
            return false;
        }
        ties.push_back(tie);
    }
    return true;
}

int RunAddTemplate(const AddTemplateOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    CEncapFamilyMapping* mapping = session.loaded.family->GetEncapFamilyMapping();
    if (!mapping)
        return Refuse(session, "the family has no template mapping");
    if (options.name.empty())
        return Refuse(session, "the template needs a name");
    // The ties below find the template by its name, not by pointer, so the name has to be unique
    // before it is added.
    if (mapping->GetFamilyTemplate(ToUtf16(options.name)))
        return Refuse(session, "a template named '" + options.name + "' exists already");
    std::vector<Tie> ties;
    std::string error;
    if (!ReadTies(session, options.maps, ties, error))
        return Refuse(session, error);

    // The sections must exist before the template goes in. If they cannot be made, the null
    // pointer leads to the same refusal as a failed add.
    CEncapFamilyTemplate* added =
        mapping->AddMissingSections() ? mapping->AddFamilyTemplate(ToUtf16(options.name)) : nullptr;
    if (!added || !added->SetFileName(ToUtf16(options.file)))
        return Refuse(session, "the template could not be added");
    std::string change = "added template " + options.name + " (" + options.file + ")";
    for (const Tie& tie : ties) {
        CEncapFamilyTemplateParameter* parameter = added->AddParameter(tie.key, u"");
        if (!parameter)
            return Refuse(session, "the parameter '" + ToUtf8(tie.key) + "' could not be added");
        parameter->SetObjectType(
            CEncapFamilyColRavikData::ColPropObjTypeToString(CEncapFamilyColRavikData::kUserParameterObject));
        // Type and unit are copied from the column at this moment, the type as text.
        parameter->SetValueType(DataTypes::DataTypeNum2Str(tie.column->GetDataType()));
        parameter->SetUnitType(tie.column->UnitType());
        // The mapping takes the parameter's own ID, not the key. A refusal here comes after the
        // template and earlier ties were added to the session's family, and returns without
        // reaching Finish.
        if (!mapping->MapColumnToParameter(tie.column, ToUtf16(options.name), parameter->GetId()))
            return Refuse(session, "column '" + ToUtf8(tie.column->ColumnID()) + "' could not be tied");
        // Comparing addresses finds the first tie, which works only while the loop variable is a
        // reference. Two ties give ": D <- A, L <- B".
        change += (&tie == &ties.front() ? ": " : ", ") + ToUtf8(tie.key) + " <- " + ToUtf8(tie.column->ColumnID());
    }
    return Finish(session, change);
}

Runner SetupAddTemplate(CLI::App& app) {
    // Shared with the runner, because parsing writes to the fields after this function has ended.
    auto options = std::make_shared<AddTemplateOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--name", options->name, "the new template's name")->required()->type_name("N");
    app.add_option("--file", options->file, "the template file, as the host finds it beside the family")
        ->required()
        ->type_name("FILE");
    // One value per occurrence, as --strings: a greedy list would swallow the operand.
    app.add_option("--map", options->maps, "a user parameter KEY of the template that COLUMN feeds (repeatable)")
        ->allow_extra_args(false)
        ->type_name("KEY=COLUMN");
    AddOutputOptions(app, options->output);
    return [options] { return RunAddTemplate(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("add-template", "add a part template fed by columns",
                "partfam add-template FAMILY.xml --name N --file FILE [--map KEY=COLUMN]... (-o OUT.xml | --in-place)",
                "Adds a part template of that name whose file is FILE, with a user parameter KEY for each\n"
                "--map, which the column feeds: for every member, the host sets the template's parameter\n"
                "KEY to the member's value of COLUMN. A name in use, an unknown column or a key given twice\n"
                "is refused. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupAddTemplate)
