// partfam delete-member: deletes one member.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam delete-member FAMILY.xml --member ID (-o OUT.xml | --in-place)\n\n"
                      "Deletes the member and its cells.\n";

int RunDeleteMember(const std::vector<std::string>& args) {
    std::vector<std::string> options = kOutputOptions;
    options.push_back("member");
    const Arguments arguments(args, options, kOutputFlags);
    EditSession session;
    int status = ExitOk;
    if (!OpenForEdit(arguments, 1, kUsage, session, status))
        return status;
    std::string error;
    const int index = MemberIndex(session, arguments.Value("member"), error);
    if (index < 0)
        return Refuse(session, error);
    const std::u16string rowId = session.loaded.table->GetRowIDByIndex(index);
    if (!session.loaded.table->DeleteRow(index))
        return Refuse(session, "the member could not be deleted");
    return Finish(session, "deleted member " + ToUtf8(rowId));
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("delete-member", "delete a member", partfam::cli::RunDeleteMember)
