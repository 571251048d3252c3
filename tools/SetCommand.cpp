// partfam set: writes one cell of a member.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam set FAMILY.xml --member ID --column C VALUE (-o OUT.xml | --in-place)\n\n"
                      "Writes VALUE into the member's cell of the column (an empty VALUE removes the cell, so the\n"
                      "member takes the column's formula again) and prints the old and the new value.\n";

int RunSet(const std::vector<std::string>& args) {
    std::vector<std::string> options = kOutputOptions;
    options.insert(options.end(), {"member", "column"});
    const Arguments arguments(args, options, kOutputFlags);
    EditSession session;
    int status = ExitOk;
    if (!OpenForEdit(arguments, 2, kUsage, session, status))
        return status;
    std::string error;
    const int index = MemberIndex(session, arguments.Value("member"), error);
    CEncapFamilyColumn* column = index < 0 ? nullptr : ColumnOf(session, arguments.Value("column"), error);
    if (!column)
        return Refuse(session, error);
    CEncapFamilyTable& table = *session.loaded.table;
    const std::u16string rowId = table.GetRowIDByIndex(index);
    std::u16string before, after;
    table.GetValue(rowId, column->ColumnID(), before);
    if (!SetCell(session, rowId, *column, arguments.Operands()[1], error))
        return Refuse(session, error);
    table.GetValue(rowId, column->ColumnID(), after);
    return Finish(session, "member " + ToUtf8(rowId) + ", column " + ToUtf8(column->ColumnID()) + ": '" +
                               ToUtf8(before) + "' -> '" + ToUtf8(after) + "'");
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("set", "write one cell of a member", partfam::cli::RunSet)
