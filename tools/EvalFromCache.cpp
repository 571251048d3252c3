#include "EvalFromCache.h"

#include <algorithm>
#include <unordered_set>

#include "Command.h"

namespace partfam::cli {

CachedEval PrepareWarmEval(const std::string& path, const FamilyOptions& options,
                           const std::vector<std::string>& columns, const std::string& format, WarmEval& warm,
                           std::string& familyText, bool& textRead) {
    textRead = false;
    // A string document is always a file to the library; "-" would be standard input here.
    if (options.cacheDir.empty() || (format != "csv" && format != "table" && format != "json") ||
        std::find_if(options.strings.begin(), options.strings.end(), IsStandardStream) != options.strings.end())
        return CachedEval::NotCached;
    std::string error;
    if (!ReadTextFile(path, familyText, error)) {
        // Standard input is gone once read: its failure is told here, as opening would tell it.
        if (!IsStandardStream(path))
            return CachedEval::NotCached;
        PrintError(error);
        return CachedEval::Refused;
    }
    textRead = true;
    std::vector<std::string> strings(options.strings.size());
    for (size_t i = 0; i < strings.size(); ++i)
        if (!ReadTextFile(options.strings[i], strings[i], error))
            return CachedEval::NotCached;
    CachedTable& table = warm.table;
    if (!table.Open(options.cacheDir, familyText, strings, false, CDefaultEvaluatorProvider().GetCacheIdentity()))
        return CachedEval::NotCached;

    std::u16string known;
    std::string languageWarning;
    if (!ChooseLanguage(table.Languages(), ToUtf16(options.language), warm.language, &known))
        languageWarning = path + ": has no strings for the language '" + options.language + "' (" +
                          (known.empty() ? std::string("it has none") : "it has " + ToUtf8(known)) + ")";
    warm.columns.clear();
    const std::string* unknown = nullptr; // a column asked for that the family lacks
    if (columns.empty()) {
        for (size_t c = 0; c < table.ColumnCount(); ++c)
            warm.columns.push_back(c);
    } else {
        for (const std::string& id : columns) {
            const int found = table.FindColumn(ToUtf16(id));
            if (found < 0) {
                unknown = &id;
                break;
            }
            warm.columns.push_back(static_cast<size_t>(found));
        }
    }
    // The rows' IDs come with the values, and the checks of the string documents need them.
    if (!table.ReadValues(warm.language, unknown ? std::vector<size_t>() : warm.columns))
        return CachedEval::NotCached;
    std::vector<std::string> warnings;
    if (!strings.empty()) {
        std::unordered_set<std::u16string, UpperCaseHash, UpperCaseEqual> rows;
        for (size_t r = 0; r < table.RowCount(); ++r)
            rows.emplace(table.RowId(r));
        const FamilyIds ids{[&](const std::u16string& id) { return table.FindColumn(id) >= 0; },
                            [&](const std::u16string& id) { return rows.count(id) > 0; }};
        FamilyOpenProblem problem;
        if (!CheckStringDocuments(strings, options.strings, ids, problem, warnings))
            return CachedEval::NotCached;
    }

    // What opening the family would say, then what the command says.
    for (const std::string& warning : warnings)
        PrintWarning(warning);
    if (!languageWarning.empty())
        PrintWarning(languageWarning);
    if (unknown) {
        PrintError(path + ": the family has no column '" + *unknown + "'");
        return CachedEval::Refused;
    }
    // Not needed any more: the table's values are about the size of the file.
    std::string().swap(familyText);
    textRead = false;
    return CachedEval::Ready;
}

bool WriteWarmEval(const WarmEval& warm, EvalFormat format, const std::string& path, std::FILE* out) {
    const CachedTable& table = warm.table;
    std::vector<std::u16string> ids;
    std::vector<DataTypes::ColumnDataType> types;
    for (size_t column : warm.columns) {
        ids.push_back(table.ColumnIds()[column]);
        types.push_back(table.ColumnType(column));
    }
    EvalWriter writer(format, path, warm.language, std::move(ids), std::move(types), out);
    // Every value was evaluated before: each cell succeeds. The buffers serve every member.
    std::vector<EvalCell> cells(warm.columns.size());
    for (EvalCell& cell : cells)
        cell.result = CTableEvaluator::EvalSuccess;
    std::u16string rowId;
    for (size_t r = 0; r < table.RowCount(); ++r) {
        rowId.assign(table.RowId(r));
        for (size_t c = 0; c < cells.size(); ++c)
            cells[c].value.assign(table.Value(r, c));
        writer.Member(rowId, cells);
    }
    return writer.Finish();
}

} // namespace partfam::cli
