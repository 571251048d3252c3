// partfam delete-column: deletes one column with its cells, strings and ties.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

struct DeleteColumnOptions {
    std::string path, id;
    bool force = false;
    OutputOptions output;
};

// Opens the family, finds the column, checks who reads it and only then deletes. Each failure
// after opening leaves through Refuse, and only a completed deletion reaches Finish.
int RunDeleteColumn(const DeleteColumnOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    std::string error;
    CEncapFamilyColumn* column = ColumnOf(session, options.id, error);
    if (!column)
        return Refuse(session, error);
    // A copy, because the ID is still needed for the closing message once the column is gone.
    const std::u16string id = column->ColumnID();
    // Their formulas would name a column that is gone, and every one of their cells would fail.
    std::string readers;
    for (const std::u16string& other : session.loaded.table->GetAllColumnIDs()) {
        CEncapFamilyColumn* candidate = session.loaded.table->GetFamilyColumnByID(other);
        // The column itself is skipped, so a formula that refers to its own column does not block
        // the deletion.
        if (candidate != column && column->GetDependantColumns().count(candidate))
            readers += (readers.empty() ? "" : ", ") + ToUtf8(other);
    }
    // All readers are gathered before refusing, so one run names the full list, such as "B, C".
    if (!readers.empty() && !options.force)
        return Refuse(session, "column " + ToUtf8(id) + " is read by the formulas of " + readers +
                                   "; --force deletes it all the same");
    if (!session.loaded.table->DeleteColumn(session.loaded.table->GetFamilyColumnIndexByID(id)))
        return Refuse(session, "the column could not be deleted");
    return Finish(session, "deleted column " + ToUtf8(id));
}

Runner SetupDeleteColumn(CLI::App& app) {
    // Shared with the returned lambda, because the parser fills these fields after this function
    // has returned and the runner reads them later still.
    auto options = std::make_shared<DeleteColumnOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--column,--id", options->id, "the column's ID")->required()->type_name("C");
    app.add_flag("--force", options->force, "delete it even when other columns' formulas read it");
    AddOutputOptions(app, options->output);
    return [options] { return RunDeleteColumn(*options); };
}

} // namespace
} // namespace partfam::cli

// The arguments fill Command's fields in their declared order, from name to setup, and
// registration happens during static initialization, before main can look the command up.
PARTFAM_COMMAND("delete-column", "delete a column",
                "partfam delete-column FAMILY.xml --column C [--force] (-o OUT.xml | --in-place)",
                "Deletes the column, its cells in every member and its ties to parameters. A column that\n"
                "other columns' formulas read is refused, naming them, unless --force. --id is another\n"
                "name of --column. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupDeleteColumn)
