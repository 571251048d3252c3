// partfam unlink: undo a family's link to its source family.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// Opens a family for editing, clears its link and hands the session to Finish together with a
// message about what was done.
struct UnlinkOptions {
    std::string path;
    OutputOptions output;
};

int RunUnlink(const UnlinkOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session))
        return ExitUnusable;
    // Read before ClearLink, because the message depends on the state the family had when it was
    // loaded. A family without a link still goes through Finish and differs only in the message.
    const bool linked = session.loaded.family->IsLinked();
    session.loaded.family->ClearLink();
    return Finish(session, linked ? "unlinked " + options.path : options.path + " was not linked");
}

Runner SetupUnlink(CLI::App& app) {
    // Shared with the returned runner, since parsing fills the fields only after setup has
    // returned.
    auto options = std::make_shared<UnlinkOptions>();
    app.add_option("FAMILY.xml", options->path, "the linked family")->required();
    AddOutputOptions(app, options->output);
    return [options] { return RunUnlink(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("unlink", "remove a family's link to its source family",
                "partfam unlink FAMILY.xml (-o OUT.xml | --in-place)",
                "Removes the family's link to its source family and the source revisions of its\n"
                "members. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupUnlink)
