/*
 * Holds the steps that editing commands share, all built around one EditSession: open, find the
 * member or column, change the table in memory, then finish or refuse. OpenForEdit has to succeed
 * first, since it fills in the family, the output and the input path that the others use. The
 * family is written only in Finish, so changes that end in Refuse are lost with the session.
 */
#include "FamilyEdit.h"

#include <cstdio>

#include "Command.h"

namespace partfam::cli {

bool OpenForEdit(const std::string& input, const OutputOptions& output, EditSession& session) {
    std::string error;
    // The output is settled first, so unusable output options are refused before the family is
    // loaded.
    if (!OutputPath(output, input, session.output, error) || !LoadFamily(input, {}, session.loaded, error)) {
        PrintError(error);
        return false;
    }
    session.input = input;
    return true;
}

int MemberIndex(const EditSession& session, const std::string& member, std::string& error) {
    const int index = session.loaded.table->GetFamilyRowIndexByID(ToUtf16(member));
    if (index < 0)
        error = "no member '" + member + "' in the family";
    return index;
}

CEncapFamilyColumn* ColumnOf(const EditSession& session, const std::string& column, std::string& error) {
    CEncapFamilyColumn* found = session.loaded.table->GetFamilyColumnByID(ToUtf16(column));
    if (!found)
        error = "no column '" + column + "' in the family";
    return found;
}

// A refused value is already in the table when this returns false, so the caller must not go on to
// Finish.
bool SetCell(EditSession& session, const std::u16string& rowId, CEncapFamilyColumn& column, const std::string& value,
             std::string& error) {
    CEncapFamilyTable& table = *session.loaded.table;
    table.SetValue(rowId, column.ColumnID(), ToUtf16(value), true);
    // An empty value is accepted without being evaluated.
    if (value.empty())
        return true;
    // The write cached the text as written; the column's judgement comes from evaluating it.
    table.ClearCachedValue(rowId, column.ColumnID());
    std::u16string evaluated;
    const auto result = table.GetValue(rowId, column.ColumnID(), evaluated);
    if (result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless)
        return true;
    error = "column '" + ToUtf8(column.ColumnID()) + "' (" + ToUtf8(DataTypes::DataTypeNum2Str(column.GetDataType())) +
            ") refuses the value '" + value + "'";
    return false;
}

int Finish(EditSession& session, const std::string& change) {
    std::string error;
    // The change is announced only after the write has succeeded.
    if (!WriteFamily(*session.loaded.family, session.output, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    std::printf("%s\n", change.c_str());
    return ExitOk;
}

int Refuse(const EditSession& session, const std::string& error) {
    PrintError(session.input + ": " + error);
    return ExitUnusable;
}

} // namespace partfam::cli
