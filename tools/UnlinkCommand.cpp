// partfam unlink: undo a family's link to its source family.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"
#include "FamilyOutput.h"

namespace partfam::cli {
namespace {

struct UnlinkOptions {
    std::string path;
    OutputOptions output;
};

int RunUnlink(const UnlinkOptions& options) {
    const std::string& path = options.path;
    std::string error, note;
    LoadedFamily loaded;
    FamilyWriter writer;
    if (!writer.Open(options.output, path, {}, error) || !writer.Load({}, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    const bool linked = loaded.family->IsLinked();
    loaded.family->ClearLink();
    if (!writer.Write(*loaded.family, note, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    std::FILE* report = writer.ToStandardOutput() ? stderr : stdout;
    std::fprintf(report, linked ? "unlinked %s\n" : "%s was not linked\n", path.c_str());
    if (!note.empty())
        std::fprintf(report, "%s\n", note.c_str());
    return ExitOk;
}

Runner SetupUnlink(CLI::App& app) {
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
