// partfam delete-column: deletes one column with its cells, strings and ties.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam delete-column FAMILY.xml --id C (-o OUT.xml | --in-place)\n\n"
                      "Deletes the column, its cells in every member and its ties to parameters.\n";

int RunDeleteColumn(const std::vector<std::string>& args) {
    std::vector<std::string> options = kOutputOptions;
    options.push_back("id");
    const Arguments arguments(args, options, kOutputFlags);
    EditSession session;
    int status = ExitOk;
    if (!OpenForEdit(arguments, 1, kUsage, session, status))
        return status;
    std::string error;
    CEncapFamilyColumn* column = ColumnOf(session, arguments.Value("id"), error);
    if (!column)
        return Refuse(session, error);
    const std::u16string id = column->ColumnID();
    if (!session.loaded.table->DeleteColumn(session.loaded.table->GetFamilyColumnIndexByID(id)))
        return Refuse(session, "the column could not be deleted");
    return Finish(session, "deleted column " + ToUtf8(id));
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("delete-column", "delete a column", partfam::cli::RunDeleteColumn)
