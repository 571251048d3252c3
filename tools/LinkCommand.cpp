// partfam link: make a family a linked copy of its source family.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"
#include "FamilyOutput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam link SOURCE.xml TARGET.xml [--inactive] (-o OUT.xml | --in-place)\n\n"
                      "Links TARGET to SOURCE, the family it was copied from: records the source's library\n"
                      "and internal name and each member's revision in the source. --inactive records the\n"
                      "link as inactive. TARGET itself is changed only with --in-place.\n";

int RunLink(const std::vector<std::string>& args) {
    const Arguments arguments(args, {"o"}, {"help", "inactive", "in-place"});
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (!arguments.Ok() || arguments.Operands().size() != 2) {
        PrintError(arguments.Ok() ? "link needs SOURCE.xml and TARGET.xml" : arguments.Error());
        return ExitUnusable;
    }
    const std::string& sourcePath = arguments.Operands()[0];
    const std::string& targetPath = arguments.Operands()[1];
    std::string output, error;
    LoadedFamily source, target;
    if (!OutputPath(arguments, targetPath, output, error) || !LoadFamily(sourcePath, {}, source, error) ||
        !LoadFamily(targetPath, {}, target, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // The library refuses these silently; say which one it is.
    if (source.family->IsLinked()) {
        PrintError(sourcePath + ": is itself linked to a source family; link to that one");
        return ExitUnusable;
    }
    const bool hasRevisions = target.table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION") != nullptr;
    if (!hasRevisions) {
        CEncapFamilyColumn* revisions = source.table->GetFamilyColumnByID(u"MEMBER_REVISION");
        if (!revisions || !target.table->GetFamilyColumnByID(u"MEMBER_REVISION")) {
            PrintError((revisions ? targetPath : sourcePath) + ": has no MEMBER_REVISION column");
            return ExitUnusable;
        }
        for (const std::u16string& member : target.table->GetAllRowIDs()) {
            std::u16string value;
            if (revisions->GetValue(member, value) != CTableEvaluator::EvalSuccess) {
                PrintError(sourcePath + ": has no revision of member " + ToUtf8(member));
                return ExitUnusable;
            }
        }
    }
    const bool active = !arguments.Has("inactive");
    target.family->SetLink(source.family.get(), active);
    std::u16string moniker, internalName;
    target.family->GetSourceMoniker(moniker);
    source.family->GetInternalName(internalName);
    if (!target.family->IsLinked() || moniker != internalName || target.family->IsSrcActive() != active ||
        !target.table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION")) {
        PrintError(targetPath + ": cannot be linked to " + sourcePath);
        return ExitUnusable;
    }
    if (!WriteFamily(*target.family, output, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    std::printf("linked %s to %s (%s)%s\n", targetPath.c_str(), ToUtf8(internalName).c_str(),
                active ? "active" : "inactive", hasRevisions ? "; kept its source revisions" : "");
    return ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("link", "link a family to the family it was copied from", partfam::cli::RunLink)
