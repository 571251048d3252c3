// partfam add-member: adds a member, empty or as a copy of another, and writes its cells.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

struct AddMemberOptions {
    std::string path, after, copyOf;
    std::vector<std::string> cells; // C=VALUE
    OutputOptions output;
};

// The --after member, the columns and the --copy-of member are all looked up before a row is
// added, so a wrong name is refused without one. A value that SetCell refuses is noticed only once
// the row exists.
int RunAddMember(const AddMemberOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    CEncapFamilyTable& table = *session.loaded.table;
    std::string error;
    int position = static_cast<int>(table.GetRowsCount());
    if (!options.after.empty()) {
        const int after = MemberIndex(session, options.after, error);
        if (after < 0)
            return Refuse(session, error);
        // Following the member at index 2 means position 3. Without --after the position stays at
        // the row count, one past the last index.
        position = after + 1;
    }
    std::vector<std::pair<CEncapFamilyColumn*, std::string>> values;
    for (const std::string& cell : options.cells) {
        // The split is at the first '=', so the value may contain more of them: "Note=a=b" gives
        // column Note the value "a=b". "C=" gives an empty value, while "C" and "=5" are refused.
        const size_t equals = cell.find('=');
        if (equals == std::string::npos || equals == 0)
            return Refuse(session, "'" + cell + "' is not C=VALUE");
        CEncapFamilyColumn* column = ColumnOf(session, cell.substr(0, equals), error);
        if (!column)
            return Refuse(session, error);
        values.emplace_back(column, cell.substr(equals + 1));
    }
    CEncapFamilyRow* row = nullptr;
    std::string from;
    if (!options.copyOf.empty()) {
        const int source = MemberIndex(session, options.copyOf, error);
        if (source < 0)
            return Refuse(session, error);
        row = table.CopyRow(table.GetRowIDByIndex(source));
        from = ", a copy of " + ToUtf8(table.GetRowIDByIndex(source));
    } else {
        row = table.InsertNewRow(position, u"");
    }
    if (!row)
        return Refuse(session, "the member could not be added");
    // No ID for the new member is given on the command line, so it is read back from the row for
    // the move, the cell writes and the message.
    std::u16string rowId;
    row->GetRowID(rowId);
    // CopyRow is given no position, so this move is what puts a copy in its place. With five rows
    // and no --after the position is 5, the last index now that there are six.
    table.ChangeRowIndex(rowId, position);
    // Cells are written after the copy so that a C=VALUE replaces what the copied member brought.
    // They go in command-line order, so the later of two for one column is written last.
    for (const auto& [column, value] : values)
        if (!SetCell(session, rowId, *column, value, error))
            return Refuse(session, error);
    // The user sees positions counted from 1: index 3 is reported as position 4.
    return Finish(session, "added member " + ToUtf8(rowId) + " at position " + std::to_string(position + 1) + from);
}

Runner SetupAddMember(CLI::App& app) {
    auto options = std::make_shared<AddMemberOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("C=VALUE", options->cells, "a cell of the new member");
    app.add_option("--after", options->after, "the member the new one follows (default: it comes last)")
        ->type_name("ID");
    app.add_option("--copy-of", options->copyOf, "the member whose cells the new one takes first")->type_name("ID");
    AddOutputOptions(app, options->output);
    return [options] { return RunAddMember(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("add-member", "add a member, optionally a copy of another",
                "partfam add-member FAMILY.xml [--after ID] [--copy-of ID] [C=VALUE ...] (-o OUT.xml | --in-place)",
                "Adds a member with a new ID, last or after the member --after names; --copy-of takes the\n"
                "cells of another member first. Each C=VALUE then writes a cell. Prints the new member's ID.\n"
                "FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupAddMember)
