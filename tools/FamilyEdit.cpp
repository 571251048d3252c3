/*
 * Carries an edit of one family from opening to the written result, with an EditSession holding
 * the writer and the loaded family between the steps. OpenForEdit has to succeed first, since the
 * lookups and SetCell go straight to the loaded table. Those three print nothing: they fill in
 * error, which a command can pass to Refuse to end without writing. Finish writes the changed
 * family and reports it.
 */
#include "FamilyEdit.h"

#include <cstdio>

#include "Command.h"

namespace partfam::cli {

bool OpenForEdit(const std::string& input, const OutputOptions& output, EditSession& session,
                 const FamilyOptions& family, const std::vector<std::string>& otherInputs) {
    std::string error;
    // The string documents are inputs as well, so the writer is told of them along with the
    // caller's own files.
    std::vector<std::string> inputs = otherInputs;
    inputs.insert(inputs.end(), family.strings.begin(), family.strings.end());
    // Load runs only if Open succeeded, and either one leaves its message in error.
    if (!session.writer.Open(output, input, inputs, error) || !session.writer.Load(family, session.loaded, error)) {
        PrintError(error);
        return false;
    }
    session.input = input;
    session.output = session.writer.Output();
    return true;
}

// Negative when there is no such member; error is set only then.
int MemberIndex(const EditSession& session, const std::string& member, std::string& error) {
    const int index = session.loaded.table->GetFamilyRowIndexByID(ToUtf16(member));
    if (index < 0)
        error = "no member '" + member + "' in the family";
    return index;
}

// Null when there is no such column, with error set.
CEncapFamilyColumn* ColumnOf(const EditSession& session, const std::string& column, std::string& error) {
    CEncapFamilyColumn* found = session.loaded.table->GetFamilyColumnByID(ToUtf16(column));
    if (!found)
        error = "no column '" + column + "' in the family";
    return found;
}

bool SetCell(EditSession& session, const std::u16string& rowId, CEncapFamilyColumn& column, const std::string& value,
             std::string& error) {
    CEncapFamilyTable& table = *session.loaded.table;
    const std::u16string text = ToUtf16(value);
    std::string reason;
    // Checked before anything is stored, so a refused value leaves the table as it was.
    if (!table.CheckCellValue(rowId, column.ColumnID(), text, &reason)) {
        error =
            "member " + ToUtf8(rowId) + ", column " + ToUtf8(column.ColumnID()) + ": " + reason + ": '" + value + "'";
        return false;
    }
    table.SetValue(rowId, column.ColumnID(), text, true);
    return true;
}

// The change is reported only after the write succeeded; a failed one prints just the error.
int Finish(EditSession& session, const std::string& change) {
    std::string error, note;
    if (!session.writer.Write(*session.loaded.family, note, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // With -o - the document is standard output; the report then goes to standard error.
    std::FILE* report = session.writer.ToStandardOutput() ? stderr : stdout;
    std::fprintf(report, "%s\n", change.c_str());
    if (!note.empty())
        std::fprintf(report, "%s\n", note.c_str());
    return ExitOk;
}

// Returns the exit code, so a command can end with it in one statement.
int Refuse(const EditSession& session, const std::string& error) {
    PrintError(session.input + ": " + error);
    return ExitUnusable;
}

} // namespace partfam::cli
