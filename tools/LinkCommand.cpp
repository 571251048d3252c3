// partfam link: make a family a linked copy of its source family.
#include "Command.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// The link is active unless --inactive is given; RunLink turns the flag round before it calls
// SetLink.
struct LinkOptions {
    std::string sourcePath, targetPath;
    bool inactive = false;
    OutputOptions output;
};

int RunLink(const LinkOptions& options) {
    const std::string& sourcePath = options.sourcePath;
    const std::string& targetPath = options.targetPath;
    std::string error;
    // source is loaded on its own and only read from; the session belongs to the target, the one
    // family that is changed and written.
    LoadedFamily source;
    EditSession session; // the target
    // A second name for the session's family, not a copy: what is done to target is what Finish
    // finds in the session.
    LoadedFamily& target = session.loaded;
    // The steps run in this order and stop at the first failure, whose reason is in error. Open is
    // also given the source path, as a further input beside the target.
    if (!session.writer.Open(options.output, targetPath, {sourcePath}, error) ||
        !LoadFamily(sourcePath, {}, source, error) || !session.writer.Load({}, target, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // The library refuses these silently; say which one it is.
    std::u16string sourceName, targetName;
    source.family->GetInternalName(sourceName);
    target.family->GetInternalName(targetName);
    // Two families without an internal name are not taken for the same one: an empty name says
    // nothing about identity, hence the first test.
    if (!sourceName.empty() && EqualsNoCase(sourceName, targetName)) {
        PrintError(targetPath + ": is the same family as " + sourcePath + " (internal name " + ToUtf8(sourceName) +
                   "); a family cannot be its own source");
        return ExitUnusable;
    }
    // Links do not form chains: the source has to be a family that is not linked itself.
    if (source.family->IsLinked()) {
        PrintError(sourcePath + ": is itself linked to a source family; link to that one");
        return ExitUnusable;
    }
    // A target that already has this column skips the checks below and keeps the revisions it
    // recorded; the closing message says so.
    const bool hasRevisions = target.table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION") != nullptr;
    if (!hasRevisions) {
        CEncapFamilyColumn* revisions = source.table->GetFamilyColumnByID(u"MEMBER_REVISION");
        // Both families need the column. If the source lacks it the message names the source,
        // otherwise the target.
        if (!revisions || !target.table->GetFamilyColumnByID(u"MEMBER_REVISION")) {
            PrintError((revisions ? targetPath : sourcePath) + ": has no MEMBER_REVISION column");
            return ExitUnusable;
        }
        // Each member of the target has to have a revision in the source under the same row ID, so
        // a member added after the copy was made stops the link. Extra members in the source do no
        // harm. The value itself is not used; the loop exists to name the member that would fail.
        for (const std::u16string& member : target.table->GetAllRowIDs()) {
            std::u16string value;
            if (revisions->GetValue(member, value) != CTableEvaluator::EvalSuccess) {
                PrintError(sourcePath + ": has no revision of member " + ToUtf8(member));
                return ExitUnusable;
            }
        }
    }
    const bool active = !options.inactive;
    target.family->SetLink(source.family.get(), active);
    std::u16string moniker, internalName;
    target.family->GetSourceMoniker(moniker);
    source.family->GetInternalName(internalName);
    // The outcome is read back from the target instead of being assumed: linked, to this source,
    // with the requested state, and with the revision column in place. If one of these does not
    // hold, the command stops before Finish.
    if (!target.family->IsLinked() || moniker != internalName || target.family->IsSrcActive() != active ||
        !target.table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION")) {
        PrintError(targetPath + ": cannot be linked to " + sourcePath);
        return ExitUnusable;
    }
    return Finish(session, "linked " + targetPath + " to " + ToUtf8(internalName) + " (" +
                               (active ? "active" : "inactive") + ")" +
                               (hasRevisions ? "; kept its source revisions" : ""));
}

Runner SetupLink(CLI::App& app) {
    // Shared with the runner, because parsing fills the fields after this function has returned.
    auto options = std::make_shared<LinkOptions>();
    app.add_option("SOURCE.xml", options->sourcePath, "the family TARGET was copied from")->required();
    app.add_option("TARGET.xml", options->targetPath, "the copy")->required();
    app.add_flag("--inactive", options->inactive, "record the link as inactive");
    AddOutputOptions(app, options->output);
    return [options] { return RunLink(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("link", "link a family to the family it was copied from",
                "partfam link SOURCE.xml TARGET.xml [--inactive] (-o OUT.xml | --in-place)",
                "Links TARGET to SOURCE, the family it was copied from: records the source's library\n"
                "and internal name and each member's revision in the source. --inactive records the\n"
                "link as inactive. TARGET itself is changed only with --in-place.\n",
                partfam::cli::SetupLink)
