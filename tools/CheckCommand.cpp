// partfam check: every formula checked and every cell evaluated; one line per problem.
#include <algorithm>
#include <cstdio>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct CheckOptions {
    BatchOptions batch;
    FamilyOptions family;
    std::string format;
};

// One problem, as its text line and its JSON entry.
struct Problem {
    std::string line;
    Json entry;
};

Problem CellProblem(const std::string& path, const std::u16string& member, const std::u16string& column,
                    CTableEvaluator::EvaluateResult result, const char* what) {
    const std::string name = member.empty() ? "-" : ToUtf8(member);
    return {path + ": member " + name + ", column " + ToUtf8(column) + ": " + CTableEvaluator::GetResultName(result) +
                " (" + what + ")",
            {{"member", member.empty() ? Json(nullptr) : Json(ToUtf8(member))},
             {"column", ToUtf8(column)},
             {"result", CTableEvaluator::GetResultName(result)},
             {"what", what}}};
}

Problem TieProblem(const std::string& path, const CEncapFamilyMapping::BrokenTie& tie) {
    const std::string source = (tie.fromConstant ? "constant " : "column ") + ToUtf8(tie.source);
    const char* missing = tie.problem == CEncapFamilyMapping::BrokenTie::MissingColumn     ? "column"
                          : tie.problem == CEncapFamilyMapping::BrokenTie::MissingTemplate ? "template"
                                                                                           : "parameter";
    const std::string line = tie.problem == CEncapFamilyMapping::BrokenTie::MissingColumn
                                 ? path + ": broken tie: " + source + ": no such column"
                                 : path + ": broken tie: " + source + " -> template " + ToUtf8(tie.templateName) +
                                       " parameter " + ToUtf8(tie.parameterId) + ": no such " + missing;
    return {line,
            {{"what", "broken tie"},
             {"source", ToUtf8(tie.source)},
             {"fromConstant", tie.fromConstant},
             {"template", ToUtf8(tie.templateName)},
             {"parameter", ToUtf8(tie.parameterId)},
             {"missing", missing}}};
}

Problem ValueProblem(const std::string& path, const std::u16string& member, const std::u16string& column,
                     const std::u16string& value) {
    return {
        path + ": member " + ToUtf8(member) + ", column " + ToUtf8(column) + ": value \"" + ToUtf8(value) +
            "\" does not suit the column's type or range",
        {{"member", ToUtf8(member)}, {"column", ToUtf8(column)}, {"what", "refused value"}, {"value", ToUtf8(value)}}};
}

Problem FileNameProblem(const std::string& path, const std::u16string& member, const std::u16string& column,
                        const std::string& why) {
    const std::string name = member.empty() ? "-" : ToUtf8(member);
    return {path + ": member " + name + ", column " + ToUtf8(column) + ": custom-part file name is not unique (" + why +
                ")",
            {{"member", member.empty() ? Json(nullptr) : Json(ToUtf8(member))},
             {"column", ToUtf8(column)},
             {"what", "custom-part file name not unique"},
             {"why", why}}};
}

// A custom part takes its file name from the file name column: a member with a file name of its
// own, or a custom column the formula does not depend on, gives several parts one name.
void CheckCustomPartFileNames(const std::string& path, CEncapFamilyTable& table, std::vector<Problem>& problems) {
    std::vector<std::u16string> missing;
    CEncapFamilyColumn* fileName = table.GetFamilyColumnByType(CEncapFamilyColumn::FileNameColumn);
    if (!fileName || !table.HasCustomColumns() || table.FileNameOfCustomPartIsUnique(missing))
        return;
    std::vector<std::u16string> overrides;
    if (fileName->GetExpressionColumnOverrides(overrides)) {
        for (const std::u16string& member : overrides)
            problems.push_back(FileNameProblem(path, member, fileName->ColumnID(), "the member has its own"));
        return;
    }
    const size_t before = problems.size();
    std::u16string title;
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        column->GetTitle(title);
        if (column->IsCustom() && std::find(missing.begin(), missing.end(), title) != missing.end())
            problems.push_back(FileNameProblem(path, u"", id, ToUtf8(fileName->ColumnID()) + " does not depend on it"));
    }
    if (problems.size() == before)
        problems.push_back(FileNameProblem(path, u"", fileName->ColumnID(), "its formula cannot be analysed"));
}

std::vector<Problem> CheckFamily(const std::string& path, LoadedFamily& loaded) {
    CEncapFamilyTable& table = *loaded.table;
    std::vector<Problem> problems;
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        if (formula.empty())
            continue;
        const auto result = table.IsFormulaValid(id, formula);
        if (result != CTableEvaluator::EvalSuccess)
            problems.push_back(CellProblem(path, u"", id, result, "formula"));
    }
    if (const CEncapFamilyMapping* mapping = loaded.family->GetEncapFamilyMapping()) {
        std::vector<CEncapFamilyMapping::BrokenTie> ties;
        mapping->GetBrokenTies(ties);
        for (const CEncapFamilyMapping::BrokenTie& tie : ties)
            problems.push_back(TieProblem(path, tie));
    }
    CheckCustomPartFileNames(path, table, problems);
    const auto& rows = table.GetAllRowIDs();
    Progress progress("checking", rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const std::u16string& column : table.GetAllColumnIDs()) {
            std::u16string value;
            const auto result = table.GetValue(rows[r], column, loaded.language, value);
            if (result != CTableEvaluator::EvalSuccess)
                problems.push_back(
                    CellProblem(path, rows[r], column, result,
                                result == CTableEvaluator::EvalUnitless ? "evaluated without units" : "cell"));
            if (result != CTableEvaluator::EvalSuccess && result != CTableEvaluator::EvalUnitless)
                continue;
            std::u16string checked = value;
            if (!table.IsCellValueValid(rows[r], column, checked))
                problems.push_back(ValueProblem(path, rows[r], column, value));
        }
        progress.Step(r + 1);
    }
    return problems;
}

// What checking one family gives: its lines or its JSON entry, ready to print in its turn.
struct FamilyCheck {
    std::string text;
    Json entry;
    size_t problems = 0;
    bool unusable = false;
};

FamilyCheck CheckOne(const BatchFamily& selected, const CheckOptions& options, bool last) {
    FamilyCheck check;
    const std::string& path = selected.path;
    LoadedFamily loaded;
    const CloseUnlessLast closing{loaded, last};
    std::string error = selected.error;
    if (!error.empty() || !LoadFamily(path, options.family, loaded, error)) {
        PrintError(error);
        check.entry = {{"file", path}, {"error", error}};
        check.unusable = true;
        return check;
    }
    const std::vector<Problem> found = CheckFamily(path, loaded);
    check.problems = found.size();
    Json entries = Json::array();
    for (const Problem& problem : found) {
        if (options.format == "json")
            entries.push_back(problem.entry);
        else
            check.text += problem.line + "\n";
    }
    check.entry = {{"file", path}, {"problems", entries}};
    return check;
}

int RunCheck(const CheckOptions& options) {
    std::vector<BatchFamily> families;
    std::string error;
    if (!SelectFamilies(options.batch, families, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    if (!options.family.cacheDir.empty() && families.size() > 1) {
        // The cache folder holds the cache of one family: several would overwrite each other's.
        PrintError("--cache-dir is the cache of one family: check one FAMILY.xml with it");
        return ExitUnusable;
    }
    size_t problems = 0;
    bool unusable = false;
    Json files = Json::array();
    RunInOrder<FamilyCheck>(
        families.size(), BatchThreads(options.batch, families.size()),
        [&](size_t i) { return CheckOne(families[i], options, i + 1 == families.size()); },
        [&](size_t, FamilyCheck& check) {
            std::fwrite(check.text.data(), 1, check.text.size(), stdout);
            problems += check.problems;
            unusable = unusable || check.unusable;
            files.push_back(std::move(check.entry));
        });
    if (options.format == "json")
        PrintJson({{"files", files}, {"problems", problems}});
    if (unusable)
        return ExitUnusable;
    return problems ? ExitProblems : ExitOk;
}

Runner SetupCheck(CLI::App& app) {
    auto options = std::make_shared<CheckOptions>();
    AddBatchOptions(app, options->batch);
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    AddCacheDirOption(app, options->family);
    AddFormatOption(app, options->format, {"text", "json"});
    return [options] { return RunCheck(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND(
    "check", "check every formula and evaluate every cell of families",
    "partfam check (FAMILY.xml... | --catalog CATALOG.xml [--all]) [--jobs N] [--strings FILE]... [--lang L] "
    "[--cache-dir DIR] [--format text|json]",
    "Checks every column's formula, evaluates every cell, checks each value against its\n"
    "column's type and range, checks that custom parts get file names of their own, and looks\n"
    "for ties of the parameter map to a column, template or parameter that does not exist.\n"
    "Prints one line per problem: file, member, column and what is wrong, or the broken tie.\n"
    "--catalog checks every family the catalog lists (FolderName/InternalName.xml beside the\n"
    "catalog; hidden ones only with --all). --jobs N checks N families at once; the output is\n"
    "the same as without it. A family that cannot be read is reported and the rest are checked.\n"
    "Exit status 0 when clean, 1 when problems were found, 2 for unusable input.\n",
    partfam::cli::SetupCheck)
