// partfam add-member: adds a member, empty or as a copy of another, and writes its cells.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

const char kUsage[] =
    "usage: partfam add-member FAMILY.xml [--after ID] [--copy-of ID] [C=VALUE ...] (-o OUT.xml | --in-place)\n\n"
    "Adds a member with a new ID, last or after the member --after names; --copy-of takes the\n"
    "cells of another member first. Each C=VALUE then writes a cell. Prints the new member's ID.\n";

int RunAddMember(const std::vector<std::string>& args) {
    std::vector<std::string> options = kOutputOptions;
    options.insert(options.end(), {"after", "copy-of"});
    const Arguments arguments(args, options, kOutputFlags);
    // Every operand after FAMILY.xml is a C=VALUE.
    std::vector<std::string> cells;
    for (size_t i = 1; i < arguments.Operands().size(); ++i)
        cells.push_back(arguments.Operands()[i]);
    EditSession session;
    int status = ExitOk;
    if (!OpenForEdit(arguments, 1 + cells.size(), kUsage, session, status))
        return status;
    CEncapFamilyTable& table = *session.loaded.table;
    std::string error;
    int position = static_cast<int>(table.GetRowsCount());
    if (arguments.Has("after")) {
        const int after = MemberIndex(session, arguments.Value("after"), error);
        if (after < 0)
            return Refuse(session, error);
        position = after + 1;
    }
    std::vector<std::pair<CEncapFamilyColumn*, std::string>> values;
    for (const std::string& cell : cells) {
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
    if (arguments.Has("copy-of")) {
        const int source = MemberIndex(session, arguments.Value("copy-of"), error);
        if (source < 0)
            return Refuse(session, error);
        row = table.CopyRow(table.GetRowIDByIndex(source));
        from = ", a copy of " + ToUtf8(table.GetRowIDByIndex(source));
    } else {
        row = table.InsertNewRow(position, u"");
    }
    if (!row)
        return Refuse(session, "the member could not be added");
    std::u16string rowId;
    row->GetRowID(rowId);
    table.ChangeRowIndex(rowId, position);
    for (const auto& [column, value] : values)
        if (!SetCell(session, rowId, *column, value, error))
            return Refuse(session, error);
    return Finish(session, "added member " + ToUtf8(rowId) + " at position " + std::to_string(position + 1) + from);
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("add-member", "add a member, optionally a copy of another", partfam::cli::RunAddMember)
