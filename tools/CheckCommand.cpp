// partfam check: every formula checked and every cell evaluated; the problems summed up by column and cause.
#include <algorithm>
#include <cstdio>
#include <map>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct CheckOptions {
    BatchOptions batch;
    FamilyOptions family;
    std::string format;
    bool all = false, quiet = false, strict = false;
};

// A value that could only be computed without units is still a value: it is shown, and a
// careful user may make it count (--strict).
enum class Severity { Error, Warning };

// One problem: its line for --all, its JSON entry, and the group it is summed up in by default.
// Cell problems of one column and cause form one group; every other problem is its own.
struct Problem {
    Severity severity = Severity::Error;
    std::string line;
    Json entry;
    std::string group;  // empty: a group of its own
    std::string member; // of a cell problem
};

const char* SeverityName(Severity severity) {
    return severity == Severity::Warning ? "warning" : "error";
}

Problem Make(Severity severity, std::string line, Json entry, std::string group = std::string(),
             std::string member = std::string()) {
    entry["severity"] = SeverityName(severity);
    return {severity, std::move(line), std::move(entry), std::move(group), std::move(member)};
}

// The reason, when the evaluator gave one, ends the cause and is the entry's "reason".
Problem CellProblem(const std::u16string& member, const std::u16string& column, CTableEvaluator::EvaluateResult result,
                    const char* what, const std::string& reason = std::string()) {
    const std::string name = member.empty() ? "-" : ToUtf8(member);
    const Severity severity = result == CTableEvaluator::EvalUnitless ? Severity::Warning : Severity::Error;
    const std::string cause =
        std::string(CTableEvaluator::GetResultName(result)) + " (" + what + ")" + (reason.empty() ? "" : ": " + reason);
    Json entry{{"member", member.empty() ? Json(nullptr) : Json(ToUtf8(member))},
               {"column", ToUtf8(column)},
               {"result", CTableEvaluator::GetResultName(result)},
               {"what", what}};
    if (!reason.empty())
        entry["reason"] = reason;
    return Make(severity, "member " + name + ", column " + ToUtf8(column) + ": " + cause, std::move(entry),
                member.empty() ? std::string() : "column " + ToUtf8(column) + ": " + cause, ToUtf8(member));
}

Problem FormulaSyntaxProblem(const std::u16string& column, const std::u16string& formula, size_t at,
                             const std::string& what) {
    return Make(Severity::Error,
                "member -, column " + ToUtf8(column) + ": formula syntax error at character " + std::to_string(at) +
                    ": " + what + " (" + ToUtf8(formula) + ")",
                {{"member", nullptr},
                 {"column", ToUtf8(column)},
                 {"result", CTableEvaluator::GetResultName(CTableEvaluator::EvalSyntaxError)},
                 {"what", "formula"},
                 {"position", at},
                 {"reason", what}});
}

Problem TieProblem(const CEncapFamilyMapping::BrokenTie& tie) {
    const std::string source = (tie.fromConstant ? "constant " : "column ") + ToUtf8(tie.source);
    const char* missing = tie.problem == CEncapFamilyMapping::BrokenTie::MissingColumn     ? "column"
                          : tie.problem == CEncapFamilyMapping::BrokenTie::MissingTemplate ? "template"
                                                                                           : "parameter";
    const std::string line = tie.problem == CEncapFamilyMapping::BrokenTie::MissingColumn
                                 ? "broken tie: " + source + ": no such column"
                                 : "broken tie: " + source + " -> template " + ToUtf8(tie.templateName) +
                                       " parameter " + ToUtf8(tie.parameterId) + ": no such " + missing;
    return Make(Severity::Error, line,
                {{"what", "broken tie"},
                 {"source", ToUtf8(tie.source)},
                 {"fromConstant", tie.fromConstant},
                 {"template", ToUtf8(tie.templateName)},
                 {"parameter", ToUtf8(tie.parameterId)},
                 {"missing", missing}});
}

// Reported in the words of the one check every write path applies, so that check refuses what a
// write would.
Problem ValueProblem(const std::u16string& member, const std::u16string& column, const std::u16string& value,
                     const std::string& reason) {
    const std::string cause = "value refused: " + reason;
    return Make(Severity::Error,
                "member " + ToUtf8(member) + ", column " + ToUtf8(column) + ": value \"" + ToUtf8(value) +
                    "\" refused: " + reason,
                {{"member", ToUtf8(member)},
                 {"column", ToUtf8(column)},
                 {"what", "refused value"},
                 {"value", ToUtf8(value)},
                 {"reason", reason}},
                "column " + ToUtf8(column) + ": " + cause, ToUtf8(member));
}

Problem FileNameProblem(const std::u16string& member, const std::u16string& column, const std::string& why) {
    const std::string name = member.empty() ? "-" : ToUtf8(member);
    return Make(Severity::Error,
                "member " + name + ", column " + ToUtf8(column) + ": custom-part file name is not unique (" + why + ")",
                {{"member", member.empty() ? Json(nullptr) : Json(ToUtf8(member))},
                 {"column", ToUtf8(column)},
                 {"what", "custom-part file name not unique"},
                 {"why", why}});
}

// A custom part takes its file name from the file name column: a member with a file name of its
// own, or a custom column the formula does not depend on, gives several parts one name.
void CheckCustomPartFileNames(CEncapFamilyTable& table, std::vector<Problem>& problems) {
    std::vector<std::u16string> missing;
    CEncapFamilyColumn* fileName = table.GetFamilyColumnByType(CEncapFamilyColumn::FileNameColumn);
    if (!fileName || !table.HasCustomColumns() || table.FileNameOfCustomPartIsUnique(missing))
        return;
    std::vector<std::u16string> overrides;
    if (fileName->GetExpressionColumnOverrides(overrides)) {
        for (const std::u16string& member : overrides)
            problems.push_back(FileNameProblem(member, fileName->ColumnID(), "the member has its own"));
        return;
    }
    const size_t before = problems.size();
    std::u16string title;
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        column->GetTitle(title);
        if (column->IsCustom() && std::find(missing.begin(), missing.end(), title) != missing.end())
            problems.push_back(FileNameProblem(u"", id, ToUtf8(fileName->ColumnID()) + " does not depend on it"));
    }
    if (problems.size() == before)
        problems.push_back(FileNameProblem(u"", fileName->ColumnID(), "its formula cannot be analysed"));
}

// Members are told apart by their keys: two with equal keys are one part to whoever picks one.
// The keys of every member are gathered in one block, a row after the other (a tree of key
// lists held a dozen blocks per member). The groups come in the order of their keys, each member
// in the table's order.
class EqualKeys {
public:
    explicit EqualKeys(CEncapFamilyTable& table)
        : m_columns(KeyColumns(table)), m_rows(table.GetAllRowIDs()), m_values(m_rows.size() * m_columns.size()) {}

    std::u16string& Value(size_t row, size_t key) { return m_values[row * m_columns.size() + key]; }
    // Every key read as the table reads it, for when no other pass over the cells does.
    void ReadAll() {
        for (size_t r = 0; r < m_rows.size(); ++r)
            for (size_t k = 0; k < m_columns.size(); ++k)
                m_columns[k]->GetValue(m_rows[r], Value(r, k));
    }

    void Report(std::vector<Problem>& problems) const {
        const size_t width = m_columns.size();
        if (width == 0)
            return;
        const auto keysOf = [&](size_t row) { return m_values.begin() + static_cast<std::ptrdiff_t>(row * width); };
        const auto before = [&](size_t a, size_t b) {
            return std::lexicographical_compare(keysOf(a), keysOf(a) + width, keysOf(b), keysOf(b) + width);
        };
        // Members sorted by a hash of their keys first: most keys are unique, and sorting every
        // member by its key texts was most of the search. Only members of one hash are compared
        // by their texts, and only the groups found are put in the order of their keys.
        std::vector<std::pair<size_t, size_t>> hashed(m_rows.size()); // hash, row
        for (size_t r = 0; r < m_rows.size(); ++r) {
            size_t hash = 0;
            for (size_t k = 0; k < width; ++k)
                hash = hash * 1000003u ^ HashText(m_values[r * width + k]);
            hashed[r] = {hash, r};
        }
        std::sort(hashed.begin(), hashed.end());
        std::vector<std::vector<size_t>> groups; // each in the table's order
        std::vector<size_t> run;
        for (size_t first = 0, last = 0; first < hashed.size(); first = last) {
            for (last = first + 1; last < hashed.size() && hashed[last].first == hashed[first].first; ++last) {
            }
            if (last - first < 2)
                continue;
            run.clear();
            for (size_t i = first; i < last; ++i)
                run.push_back(hashed[i].second);
            std::stable_sort(run.begin(), run.end(), before);
            for (size_t from = 0, to = 0; from < run.size(); from = to) {
                for (to = from + 1; to < run.size() && !before(run[from], run[to]); ++to) {
                }
                if (to - from >= 2)
                    groups.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(from),
                                        run.begin() + static_cast<std::ptrdiff_t>(to));
            }
        }
        std::sort(groups.begin(), groups.end(),
                  [&](const std::vector<size_t>& a, const std::vector<size_t>& b) { return before(a[0], b[0]); });
        for (const std::vector<size_t>& group : groups) {
            std::string keys, names;
            Json ids = Json::array(), values = Json::object();
            for (size_t k = 0; k < width; ++k) {
                const std::string column = ToUtf8(m_columns[k]->ColumnID());
                const std::string value = ToUtf8(m_values[group[0] * width + k]);
                keys += (keys.empty() ? "" : ", ") + column + "=" + value;
                values[column] = value;
            }
            for (const size_t row : group) {
                const std::string member = ToUtf8(m_rows[row]);
                names += (names.empty() ? "" : ", ") + member;
                ids.push_back(member);
            }
            problems.push_back(Make(Severity::Error, "members " + names + ": equal keys (" + keys + ")",
                                    {{"what", "equal keys"}, {"members", ids}, {"keys", values}}));
        }
    }

private:
    const std::vector<CEncapFamilyColumn*> m_columns;
    const std::vector<std::u16string>& m_rows;
    std::vector<std::u16string> m_values;
};

// A unit the evaluator does not know makes every number of the column fail, each on its own line.
void CheckUnits(CEncapFamily& family, CEncapFamilyTable& table, std::vector<Problem>& problems) {
    IEvaluatorProvider* provider = family.GetEvaluatorProvider();
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        const CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        const std::u16string& unit = column->UnitType();
        std::u16string base;
        if (unit.empty() || !provider || provider->GetBaseUnit(unit, base) >= 0)
            continue;
        problems.push_back(
            Make(Severity::Error,
                 "member -, column " + ToUtf8(id) + ": unit '" + ToUtf8(unit) + "' is not known to the evaluator",
                 {{"member", nullptr}, {"column", ToUtf8(id)}, {"what", "unknown unit"}, {"unit", ToUtf8(unit)}}));
    }
}

// A link to the family itself would make its members their own source.
void CheckSelfLink(CEncapFamily& family, std::vector<Problem>& problems) {
    if (!family.IsLinked())
        return;
    // Internal names are GUIDs: the source's being this family's own is this family.
    std::u16string moniker, internalName;
    family.GetSourceMoniker(moniker);
    family.GetInternalName(internalName);
    if (moniker.empty() || !EqualsNoCase(moniker, internalName))
        return;
    problems.push_back(Make(Severity::Error, "the family is linked to itself (" + ToUtf8(internalName) + ")",
                            {{"what", "linked to itself"}, {"source", ToUtf8(moniker)}}));
}

void CheckFormulas(CEncapFamilyTable& table, std::vector<Problem>& problems) {
    for (const std::u16string& id : table.GetAllColumnIDs()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
        std::u16string formula;
        column->GetFormula(formula);
        if (formula.empty())
            continue;
        const auto result = table.IsFormulaValid(id, formula);
        if (result == CTableEvaluator::EvalSuccess)
            continue;
        size_t position = 0;
        std::string what;
        const auto type = column->GetDataType();
        if ((type == DataTypes::Real || type == DataTypes::Integer) && FindFormulaSyntaxError(formula, position, what))
            problems.push_back(FormulaSyntaxProblem(id, formula, position, what));
        else
            problems.push_back(CellProblem(u"", id, result, "formula"));
    }
}

std::vector<Problem> CheckFamily(LoadedFamily& loaded) {
    CEncapFamilyTable& table = *loaded.table;
    std::vector<Problem> problems;
    CheckFormulas(table, problems);
    CheckUnits(*loaded.family, table, problems);
    CheckSelfLink(*loaded.family, problems);
    if (const CEncapFamilyMapping* mapping = loaded.family->GetEncapFamilyMapping()) {
        std::vector<CEncapFamilyMapping::BrokenTie> ties;
        mapping->GetBrokenTies(ties);
        for (const CEncapFamilyMapping::BrokenTie& tie : ties)
            problems.push_back(TieProblem(tie));
    }
    CheckCustomPartFileNames(table, problems);
    // The keys are read in the table's language; when that is the language of the check, the
    // pass over every cell below gathers them instead of a walk over the table of their own,
    // and their problems go in here when it is done.
    EqualKeys equalKeys(table);
    const bool keysInPass = loaded.language == table.ActualLanguage();
    const size_t keysAt = problems.size();
    if (!keysInPass) {
        equalKeys.ReadAll();
        equalKeys.Report(problems);
    }
    const auto& rows = table.GetAllRowIDs();
    Progress progress("checking", rows.size());
    // Each column found once, not once per cell.
    std::vector<CEncapFamilyColumn*> columns;
    // The keys in the order KeyColumns finds them: the key columns among the columns found.
    std::vector<int> keyIndex;
    int keys = 0;
    const auto& columnIds = table.GetAllColumnIDs();
    for (const std::u16string& id : columnIds) {
        columns.push_back(table.GetFamilyColumnByID(id));
        const bool key = columns.back() && columns.back()->IsKeyColumn();
        keyIndex.push_back(keysInPass && key ? keys : -1);
        keys += key ? 1 : 0;
    }
    // One buffer for every value: most cells pass, and a value of their own each was a block
    // per long value.
    std::u16string value;
    std::string reason;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::u16string& column = columnIds[c];
            value.clear();
            const auto result =
                columns[c] ? columns[c]->GetValue(rows[r], loaded.language, value) : CTableEvaluator::EvalFailed;
            if (keyIndex[c] >= 0)
                equalKeys.Value(r, static_cast<size_t>(keyIndex[c])) = value;
            if (result != CTableEvaluator::EvalSuccess)
                problems.push_back(
                    CellProblem(rows[r], column, result,
                                result == CTableEvaluator::EvalUnitless ? "evaluated without units" : "cell",
                                table.GetEvaluator() ? table.GetEvaluator()->GetLastFailure() : std::string()));
            if (result != CTableEvaluator::EvalSuccess && result != CTableEvaluator::EvalUnitless)
                continue;
            reason.clear();
            if (!table.CheckCellValue(rows[r], *columns[c], value, &reason))
                problems.push_back(ValueProblem(rows[r], column, value, reason));
        }
        progress.Step(r + 1);
    }
    if (keysInPass) {
        std::vector<Problem> keyProblems;
        equalKeys.Report(keyProblems);
        problems.insert(problems.begin() + static_cast<std::ptrdiff_t>(keysAt),
                        std::make_move_iterator(keyProblems.begin()), std::make_move_iterator(keyProblems.end()));
    }
    return problems;
}

// By default one line per group: its cause, how many members and the first of them.
std::string Summary(const std::string& path, const std::vector<Problem>& problems) {
    std::string text;
    constexpr size_t kShown = 3;
    struct Group {
        const Problem* first;
        std::vector<const std::string*> members;
    };
    std::vector<Group> groups;
    std::map<std::string, size_t> byName;
    for (const Problem& problem : problems) {
        if (problem.group.empty()) {
            groups.push_back({&problem, {}});
            continue;
        }
        auto found = byName.emplace(problem.group, groups.size());
        if (found.second)
            groups.push_back({&problem, {}});
        groups[found.first->second].members.push_back(&problem.member);
    }
    for (const Group& group : groups) {
        const Problem& problem = *group.first;
        const std::string prefix = path + ": " + (problem.severity == Severity::Warning ? "warning: " : "");
        if (problem.group.empty()) {
            text += prefix + problem.line + "\n";
            continue;
        }
        std::string members;
        for (size_t i = 0; i < group.members.size() && i < kShown; ++i)
            members += (i ? ", " : "") + *group.members[i];
        if (group.members.size() > kShown)
            members += ", ...";
        const size_t count = group.members.size();
        text += prefix + problem.group + ": " + std::to_string(count) + (count == 1 ? " member (" : " members (") +
                members + ")\n";
    }
    return text;
}

// What checking one family gives: its lines or its JSON entry, ready to print in its turn.
struct FamilyCheck {
    std::string text;
    Json entry;
    size_t errors = 0, warnings = 0;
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
    const std::vector<Problem> found = CheckFamily(loaded);
    const bool json = options.format == "json";
    Json entries = Json::array();
    for (const Problem& problem : found) {
        (problem.severity == Severity::Warning ? check.warnings : check.errors) += 1;
        if (json)
            entries.push_back(problem.entry);
        else if (options.all && !options.quiet)
            check.text +=
                path + ": " + (problem.severity == Severity::Warning ? "warning: " : "") + problem.line + "\n";
    }
    if (!json && !options.all && !options.quiet)
        check.text = Summary(path, found);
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
    size_t errors = 0, warnings = 0;
    bool unusable = false;
    Json files = Json::array();
    RunInOrder<FamilyCheck>(
        families.size(), BatchThreads(options.batch, families.size()),
        [&](size_t i) { return CheckOne(families[i], options, i + 1 == families.size()); },
        [&](size_t, FamilyCheck& check) {
            std::fwrite(check.text.data(), 1, check.text.size(), stdout);
            errors += check.errors;
            warnings += check.warnings;
            unusable = unusable || check.unusable;
            files.push_back(std::move(check.entry));
        });
    if (options.format == "json" && !options.quiet)
        PrintJson({{"files", files}, {"problems", errors + warnings}, {"errors", errors}, {"warnings", warnings}});
    if (unusable)
        return ExitUnusable;
    return errors || (options.strict && warnings) ? ExitProblems : ExitOk;
}

Runner SetupCheck(CLI::App& app) {
    auto options = std::make_shared<CheckOptions>();
    // --all is every problem's line here; the catalog's hidden families are --hidden.
    AddBatchOptions(app, options->batch, false);
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    AddCacheDirOption(app, options->family);
    AddFormatOption(app, options->format, {"text", "json"});
    app.add_flag("--all", options->all, "one line per problem instead of one per column and cause");
    app.add_flag("-q,--quiet", options->quiet, "print nothing: the exit status alone tells");
    app.add_flag("--strict", options->strict, "warnings count as problems for the exit status");
    return [options] { return RunCheck(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND(
    "check", "check every formula and evaluate every cell of families",
    "partfam check (FAMILY.xml... | --catalog CATALOG.xml [--hidden]) [--jobs N] [--strings FILE]... [--lang L] "
    "[--cache-dir DIR] [--format text|json] [--all | --quiet] [--strict]",
    "Checks every column's formula (a syntax error with its place), every column's unit, every\n"
    "cell and each value against its column's type and range; looks for members with equal\n"
    "keys, a family linked to itself, custom parts without file names of their own, and ties\n"
    "of the parameter map to a column, template or parameter that does not exist.\n"
    "Prints one line per column and cause with the count and the first members, every problem\n"
    "with --all, nothing with --quiet. A value computed without units is a warning.\n"
    "--catalog checks every family the catalog lists (FolderName/InternalName.xml beside the\n"
    "catalog; hidden ones only with --hidden, since --all means every problem here). --jobs N\n"
    "checks N families at once; the output is the same as without it. A family that cannot be\n"
    "read is reported and the rest are checked.\n"
    "Exit status 0 when there are no errors (warnings too with --strict), 1 when there are,\n"
    "2 for unusable input.\n",
    partfam::cli::SetupCheck)
