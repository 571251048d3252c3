#include "EvalFromCache.h"

#include "Command.h"

namespace partfam::cli {

CachedEval PrepareWarmEval(const std::string& path, const FamilyOptions& options,
                           const std::vector<std::string>& columns, const std::string& format, WarmEval& warm,
                           std::string& familyText, bool& textRead) {
    textRead = false;
    // String documents add warnings of their own while they open: the full path says those.
    if (options.cacheDir.empty() || !options.strings.empty() ||
        (format != "csv" && format != "table" && format != "json"))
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
    CachedTable& table = warm.table;
    if (!table.Open(options.cacheDir, familyText, {}, false, CDefaultEvaluatorProvider().GetCacheIdentity()))
        return CachedEval::NotCached;

    // What opening the family would say before the table is written.
    std::u16string known;
    std::string warning;
    if (!ChooseLanguage(table.Languages(), ToUtf16(options.language), warm.language, &known))
        warning = path + ": has no strings for the language '" + options.language + "' (" +
                  (known.empty() ? std::string("it has none") : "it has " + ToUtf8(known)) + ")";
    warm.columns.clear();
    if (columns.empty()) {
        for (size_t c = 0; c < table.ColumnCount(); ++c)
            warm.columns.push_back(c);
    } else {
        for (const std::string& id : columns) {
            const int found = table.FindColumn(ToUtf16(id));
            if (found < 0) {
                if (!warning.empty())
                    PrintWarning(warning);
                PrintError(path + ": the family has no column '" + id + "'");
                return CachedEval::Refused;
            }
            warm.columns.push_back(static_cast<size_t>(found));
        }
    }
    if (!table.ReadValues(warm.language, warm.columns))
        return CachedEval::NotCached;
    if (!warning.empty())
        PrintWarning(warning);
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
