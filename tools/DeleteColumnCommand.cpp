// partfam delete-column: deletes one column with its cells, strings and ties.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

struct DeleteColumnOptions {
    std::string path, id;
    OutputOptions output;
};

int RunDeleteColumn(const DeleteColumnOptions& options) {
    EditSession session;
    // OpenForEdit has printed its own error by now, so only the exit status is left to return;
    // later failures go through Refuse, which prints.
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    std::string error;
    CEncapFamilyColumn* column = ColumnOf(session, options.id, error);
    if (!column)
        return Refuse(session, error);
    // Copied out before the deletion, because the column pointer may not outlive it and the
    // closing message still needs the ID.
    const std::u16string id = column->ColumnID();
    // The table deletes by index, so the ID is turned into one here. On failure Finish is not
    // reached, and the edited family is not written.
    if (!session.loaded.table->DeleteColumn(session.loaded.table->GetFamilyColumnIndexByID(id)))
        return Refuse(session, "the column could not be deleted");
    return Finish(session, "deleted column " + ToUtf8(id));
}

Runner SetupDeleteColumn(CLI::App& app) {
    auto options = std::make_shared<DeleteColumnOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--id", options->id, "the column's ID")->required()->type_name("C");
    AddOutputOptions(app, options->output);
    // The parser writes into the fields of options, so the runner shares ownership to keep them
    // alive after setup returns.
    return [options] { return RunDeleteColumn(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("delete-column", "delete a column", "partfam delete-column FAMILY.xml --id C (-o OUT.xml | --in-place)",
                "Deletes the column, its cells in every member and its ties to parameters. FAMILY itself\n"
                "is changed only with --in-place.\n",
                partfam::cli::SetupDeleteColumn)
