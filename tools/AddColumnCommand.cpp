// partfam add-column: adds a column with a type, a unit and a formula.
#include "Command.h"
#include "CommandLine.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// Appends one column to a family's table and hands the edited family to Finish. SetupAddColumn
// binds the arguments to an options object, which the returned runner passes to RunAddColumn. That
// opens an EditSession, checks the ID and the type name, inserts the column, then sets its data
// type, unit and formula. A refusal at any of these checks returns early, so Finish is reached
// only when all of them passed.
const char* const kTypes[] = {"string", "double", "integer", "boolean"};

struct AddColumnOptions {
    std::string path, id, type, unit, formula;
    OutputOptions output;
};

// The text completes the sentence "the formula '...' ", so each one has to start with a verb.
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

int RunAddColumn(const AddColumnOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    CEncapFamilyTable& table = *session.loaded.table;
    const std::string& id = options.id;
    const std::string& type = options.type;
    if (!table.IsValidNewColumnName(ToUtf16(id)))
        return Refuse(session, "'" + id +
                                   "' is no new column ID (in use, or not a letter followed by letters, "
                                   "digits, '_' or '-')");
    // String is only a starting value; known decides whether it counts. The match is exact, so
    // "Double" leaves known false and is refused instead of becoming a string column.
    DataTypes::ColumnDataType dataType = DataTypes::String;
    bool known = false;
    for (const char* name : kTypes)
        if (type == name) {
            known = true;
            dataType = DataTypes::DataTypeStr2Num(ToUtf16(name));
        }
    // Checked here rather than by the parser, so that the refusal names the family as every other does.
    if (!known)
        return Refuse(session, "unknown column type '" + type + "' (string, double, integer or boolean)");
    // The count is the index just past the last column: with four columns at 0 to 3, the new one
    // goes in at 4.
    CEncapFamilyColumn* column = table.InsertNewColumn(static_cast<int>(table.GetColumnsCount()), ToUtf16(id));
    if (!column)
        return Refuse(session, "the column could not be added");
    column->SetDataType(dataType);
    column->SetUnitType(ToUtf16(options.unit));
    // An empty formula skips SetFormula. The result is tested as a number, so this relies on
    // success being zero.
    if (!options.formula.empty())
        if (const auto result = column->SetFormula(ToUtf16(options.formula))) {
            size_t at = 0;
            std::string what;
            // A position is looked for only in numeric columns, as CheckFormulas does. When no
            // syntax error is found, as with a formula that depends on itself, FormulaProblem
            // words the refusal.
            if ((dataType == DataTypes::Real || dataType == DataTypes::Integer) &&
                FindFormulaSyntaxError(ToUtf16(options.formula), at, what))
                return Refuse(session, "the formula '" + options.formula + "' has a syntax error at character " +
                                           std::to_string(at) + ": " + what);
            return Refuse(session, "the formula '" + options.formula + "' " + FormulaProblem(result));
        }
    // With ID W, type double, unit mm and formula A*2 this reads "added column W (double, mm, =
    // A*2)"; without unit and formula, "(double)".
    return Finish(session, "added column " + id + " (" + type + (options.unit.empty() ? "" : ", " + options.unit) +
                               (options.formula.empty() ? "" : ", = " + options.formula) + ")");
}

Runner SetupAddColumn(CLI::App& app) {
    // The parser fills these fields after this function has returned, so the runner's copy of the
    // shared pointer keeps them alive.
    auto options = std::make_shared<AddColumnOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--column,--id", options->id, "the new column's ID")->required()->type_name("C");
    app.add_option("--type", options->type, "the column's value type")
        ->required()
        ->type_name("string|double|integer|boolean");
    app.add_option("--unit", options->unit, "the column's unit")->type_name("U");
    app.add_option("--formula", options->formula, "the column's formula, for members without a cell")->type_name("F");
    AddOutputOptions(app, options->output);
    return [options] { return RunAddColumn(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("add-column", "add a column",
                "partfam add-column FAMILY.xml --id C --type string|double|integer|boolean [--unit U] [--formula F]"
                " (-o OUT.xml | --in-place)",
                "Adds a column last. The ID is a letter followed by letters, digits, '_' or '-'. A formula that\n"
                "does not parse, names a column the family lacks or depends on itself is refused. FAMILY\n"
                "itself is changed only with --in-place.\n",
                partfam::cli::SetupAddColumn)
