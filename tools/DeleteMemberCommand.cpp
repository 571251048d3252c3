// partfam delete-member: deletes one member.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

struct DeleteMemberOptions {
    std::string path, member;
    OutputOptions output;
};

int RunDeleteMember(const DeleteMemberOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    std::string error;
    // Index 0 is a real member, so only a negative result means that none was found; error is then
    // already filled in.
    const int index = MemberIndex(session, options.member, error);
    if (index < 0)
        return Refuse(session, error);
    // Read before the deletion: afterwards the same index no longer stands for this member, and
    // the message needs its ID.
    const std::u16string rowId = session.loaded.table->GetRowIDByIndex(index);
    // The row goes from the loaded table only; the document is written by Finish, which a refusal
    // never reaches.
    if (!session.loaded.table->DeleteRow(index))
        return Refuse(session, "the member could not be deleted");
    return Finish(session, "deleted member " + ToUtf8(rowId));
}

Runner SetupDeleteMember(CLI::App& app) {
    auto options = std::make_shared<DeleteMemberOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--member", options->member, "the member's ID")->required()->type_name("ID");
    AddOutputOptions(app, options->output);
    // Captured by value, so the shared options that the parser fills stay alive until the runner
    // has used them.
    return [options] { return RunDeleteMember(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("delete-member", "delete a member",
                "partfam delete-member FAMILY.xml --member ID (-o OUT.xml | --in-place)",
                "Deletes the member and its cells. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupDeleteMember)
