// partfam unlink: undo a family's link to its source family.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"
#include "FamilyOutput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam unlink FAMILY.xml (-o OUT.xml | --in-place)\n\n"
                      "Removes the family's link to its source family and the source revisions of its\n"
                      "members. FAMILY itself is changed only with --in-place.\n";

int RunUnlink(const std::vector<std::string>& args) {
    const Arguments arguments(args, {"o"}, {"help", "in-place"});
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (!arguments.Ok() || arguments.Operands().size() != 1) {
        PrintError(arguments.Ok() ? "unlink needs exactly one FAMILY.xml" : arguments.Error());
        return ExitUnusable;
    }
    const std::string& path = arguments.Operands()[0];
    std::string output, error;
    LoadedFamily loaded;
    if (!OutputPath(arguments, path, output, error) || !LoadFamily(path, {}, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    const bool linked = loaded.family->IsLinked();
    loaded.family->ClearLink();
    if (!WriteFamily(*loaded.family, output, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    std::printf(linked ? "unlinked %s\n" : "%s was not linked\n", path.c_str());
    return ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("unlink", "remove a family's link to its source family", partfam::cli::RunUnlink)
