// partfam add-column: adds a column with a type, a unit and a formula.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

const char kUsage[] =
    "usage: partfam add-column FAMILY.xml --id C --type string|double|integer|boolean [--unit U] [--formula F]\n"
    "                          (-o OUT.xml | --in-place)\n\n"
    "Adds a column last. The ID is a letter followed by letters, digits, '_' or '-'. A formula that\n"
    "does not parse, names a column the family lacks or depends on itself is refused.\n";

const char* const kTypes[] = {"string", "double", "integer", "boolean"};

const char* FormulaProblem(CTableEvaluator::EvaluateResult result) {
    switch (result) {
    case CTableEvaluator::EvalSyntaxError:
        return "does not parse";
    case CTableEvaluator::EvalInvalidReference:
        return "names a column the family does not have";
    case CTableEvaluator::EvalCircularReference:
        return "depends on itself";
    default:
        return "is refused";
    }
}

int RunAddColumn(const std::vector<std::string>& args) {
    std::vector<std::string> options = kOutputOptions;
    options.insert(options.end(), {"id", "type", "unit", "formula"});
    const Arguments arguments(args, options, kOutputFlags);
    EditSession session;
    int status = ExitOk;
    if (!OpenForEdit(arguments, 1, kUsage, session, status))
        return status;
    CEncapFamilyTable& table = *session.loaded.table;
    const std::string id = arguments.Value("id"), type = arguments.Value("type");
    if (!table.IsValidNewColumnName(ToUtf16(id)))
        return Refuse(session, id.empty() ? "add-column needs --id"
                                          : "'" + id +
                                                "' is no new column ID (in use, or not a letter followed by letters, "
                                                "digits, '_' or '-')");
    DataTypes::ColumnDataType dataType = DataTypes::String;
    bool known = false;
    for (const char* name : kTypes)
        if (type == name) {
            known = true;
            dataType = DataTypes::DataTypeStr2Num(ToUtf16(name));
        }
    if (!known)
        return Refuse(session, "unknown column type '" + type + "' (string, double, integer or boolean)");
    CEncapFamilyColumn* column = table.InsertNewColumn(static_cast<int>(table.GetColumnsCount()), ToUtf16(id));
    if (!column)
        return Refuse(session, "the column could not be added");
    column->SetDataType(dataType);
    column->SetUnitType(ToUtf16(arguments.Value("unit")));
    const std::string formula = arguments.Value("formula");
    if (!formula.empty())
        if (const auto result = column->SetFormula(ToUtf16(formula)))
            return Refuse(session, "the formula '" + formula + "' " + FormulaProblem(result));
    return Finish(session, "added column " + id + " (" + type +
                               (arguments.Value("unit").empty() ? "" : ", " + arguments.Value("unit")) +
                               (formula.empty() ? "" : ", = " + formula) + ")");
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("add-column", "add a column", partfam::cli::RunAddColumn)
