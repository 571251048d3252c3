// partfam set: writes one cell of a member.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// All four are kept as typed; RunSet looks up member and column in the loaded family, and value
// goes to SetCell unchanged.
struct SetOptions {
    std::string path, member, column, value;
    OutputOptions output;
};

int RunSet(const SetOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    std::string error;
    const int index = MemberIndex(session, options.member, error);
    // After a failed member lookup the column is not looked up, so error still holds the message
    // about the member. A null column thus covers both failures.
    CEncapFamilyColumn* column = index < 0 ? nullptr : ColumnOf(session, options.column, error);
    if (!column)
        return Refuse(session, error);
    CEncapFamilyTable& table = *session.loaded.table;
    // The index serves just to get the row ID; the reads and the write below all go by ID.
    const std::u16string rowId = table.GetRowIDByIndex(index);
    std::u16string before, after;
    // Has to come before SetCell, as the old value cannot be read from the table afterwards.
    table.GetValue(rowId, column->ColumnID(), before);
    if (!SetCell(session, rowId, *column, options.value, error))
        return Refuse(session, error);
    // Read back from the table instead of repeating options.value, so the message shows what the
    // cell now evaluates to, for instance the formula's result after an empty VALUE.
    table.GetValue(rowId, column->ColumnID(), after);
    // What the cell now holds ("5 in", or "1.000" for "1,000") and what it reads as (127 in a
    // column in mm) can differ: the user sees both.
    std::u16string held;
    table.GetCellText(rowId, column->ColumnID(), held);
    const std::u16string& unit = column->UnitType();
    // With "5 in" in a column in mm, held is "5 in" and after is "127", which adds "(stored as '5
    // in', read in mm)". A column without a unit leaves out the second part, and equal texts add
    // nothing.
    const std::string stored = held == after ? std::string()
                                             : " (stored as '" + ToUtf8(held) + "'" +
                                                   (unit.empty() ? std::string() : ", read in " + ToUtf8(unit)) + ")";
    return Finish(session, "member " + ToUtf8(rowId) + ", column " + ToUtf8(column->ColumnID()) + ": '" +
                               ToUtf8(before) + "' -> '" + ToUtf8(after) + "'" + stored);
}

Runner SetupSet(CLI::App& app) {
    auto options = std::make_shared<SetOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    // required() asks for the argument, not for text in it: "" is accepted and is the way to
    // remove a cell.
    app.add_option("VALUE", options->value, "the cell's new value; empty removes the cell")->required();
    app.add_option("--member", options->member, "the member's ID")->required()->type_name("ID");
    app.add_option("--column", options->column, "the column's ID")->required()->type_name("C");
    AddOutputOptions(app, options->output);
    return [options] { return RunSet(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("set", "write one cell of a member",
                "partfam set FAMILY.xml --member ID --column C VALUE (-o OUT.xml | --in-place)",
                "Writes VALUE into the member's cell of the column (an empty VALUE removes the cell, so the\n"
                "member takes the column's formula again) and prints the old and the new value. A value\n"
                "the column's type refuses is not written. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupSet)
