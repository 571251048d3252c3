#include "FamilyEdit.h"

#include <cstdio>

#include "Command.h"

namespace partfam::cli {

bool OpenForEdit(const std::string& input, const OutputOptions& output, EditSession& session,
                 const FamilyOptions& family) {
    std::string error;
    if (!OutputPath(output, input, session.output, error) || !LoadFamily(input, family, session.loaded, error)) {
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

bool SetCell(EditSession& session, const std::u16string& rowId, CEncapFamilyColumn& column, const std::string& value,
             std::string& error) {
    CEncapFamilyTable& table = *session.loaded.table;
    const std::u16string text = ToUtf16(value);
    std::string reason;
    if (!table.CheckCellValue(rowId, column.ColumnID(), text, &reason)) {
        error =
            "member " + ToUtf8(rowId) + ", column " + ToUtf8(column.ColumnID()) + ": " + reason + ": '" + value + "'";
        return false;
    }
    table.SetValue(rowId, column.ColumnID(), text, true);
    return true;
}

int Finish(EditSession& session, const std::string& change) {
    std::string error;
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
