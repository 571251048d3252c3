// partfam check: every formula checked and every cell evaluated; one line per problem.
#include <cstdio>

#include "Command.h"
#include "FamilyInput.h"

namespace partfam::cli {
namespace {

const char kUsage[] = "usage: partfam check FAMILY.xml... [--strings FILE ...]\n\n"
                      "Checks every column's formula, evaluates every cell and looks for ties of the parameter\n"
                      "map to a column, template or parameter that does not exist. Prints one line per\n"
                      "problem: file, member, column and result name, or the broken tie. Exit status 0 when\n"
                      "clean, 1 when problems were found, 2 for unusable input.\n";

// Problems of one family; counts them.
size_t CheckFamily(const std::string& path, LoadedFamily& loaded) {
    CEncapFamilyTable& table = *loaded.table;
    size_t problems = 0;
    auto report = [&](const std::u16string& member, const std::u16string& column,
                      CTableEvaluator::EvaluateResult result, const char* what) {
        std::printf("%s: member %s, column %s: %s (%s)\n", path.c_str(), ToUtf8(member).c_str(), ToUtf8(column).c_str(),
                    CTableEvaluator::GetResultName(result), what);
        ++problems;
    };
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        if (formula.empty())
            continue;
        const auto result = table.IsFormulaValid(id, formula);
        if (result != CTableEvaluator::EvalSuccess)
            report(u"-", id, result, "formula");
    }
    if (const CEncapFamilyMapping* mapping = loaded.family->GetEncapFamilyMapping()) {
        std::vector<CEncapFamilyMapping::BrokenTie> ties;
        mapping->GetBrokenTies(ties);
        for (const CEncapFamilyMapping::BrokenTie& tie : ties) {
            const std::string source = (tie.fromConstant ? "constant " : "column ") + ToUtf8(tie.source);
            if (tie.problem == CEncapFamilyMapping::BrokenTie::MissingColumn)
                std::printf("%s: broken tie: %s: no such column\n", path.c_str(), source.c_str());
            else
                std::printf("%s: broken tie: %s -> template %s parameter %s: no such %s\n", path.c_str(),
                            source.c_str(), ToUtf8(tie.templateName).c_str(), ToUtf8(tie.parameterId).c_str(),
                            tie.problem == CEncapFamilyMapping::BrokenTie::MissingTemplate ? "template" : "parameter");
            ++problems;
        }
    }
    const auto& rows = table.GetAllRowIDs();
    Progress progress("checking", rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const std::u16string& column : table.GetAllColumnIDs()) {
            std::u16string value;
            const auto result = table.GetValue(rows[r], column, value);
            if (result != CTableEvaluator::EvalSuccess)
                report(rows[r], column, result,
                       result == CTableEvaluator::EvalUnitless ? "evaluated without units" : "cell");
        }
        progress.Step(r + 1);
    }
    return problems;
}

int RunCheck(const std::vector<std::string>& args) {
    const Arguments arguments(args, {"strings"}, {"help"});
    if (arguments.Has("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (!arguments.Ok() || arguments.Operands().empty()) {
        PrintError(arguments.Ok() ? "check needs at least one FAMILY.xml" : arguments.Error());
        std::fputs(kUsage, stderr);
        return ExitUnusable;
    }
    size_t problems = 0;
    bool unusable = false;
    for (const std::string& path : arguments.Operands()) {
        LoadedFamily loaded;
        std::string error;
        if (!LoadFamily(path, arguments.Values("strings"), loaded, error)) {
            PrintError(error);
            unusable = true;
            continue;
        }
        problems += CheckFamily(path, loaded);
    }
    if (unusable)
        return ExitUnusable;
    return problems ? ExitProblems : ExitOk;
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("check", "check every formula and evaluate every cell of families", partfam::cli::RunCheck)
