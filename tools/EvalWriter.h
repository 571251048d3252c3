// The output of `partfam eval` for one family, fed a member at a time as its cells are known. CSV
// and JSON go out as the members come, so that no copy of the evaluated table is ever held; the
// text table (its columns are as wide as their widest cell) is written once every member is in.
// Whatever produces the values (an evaluation, a cache) gives the same text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "partfam.h"

namespace partfam::cli {

// A cell as eval shows it: its result, and its value when the result has one (EvalHasValue).
struct EvalCell {
    CTableEvaluator::EvaluateResult result = CTableEvaluator::EvalFailed;
    std::u16string value;
};

// A value computed without units is shown like any other; whether it counts is for its reader.
inline bool EvalHasValue(CTableEvaluator::EvaluateResult result) {
    return result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
}

enum class EvalFormat { Table, Csv, Json };

class EvalWriter {
public:
    // `columns` and their `types` in the order of every member's cells; `path` names the family in
    // messages and JSON, `language` is the one of its localized values. The text goes to `out`.
    EvalWriter(EvalFormat format, std::string path, std::u16string language, std::vector<std::u16string> columns,
               std::vector<DataTypes::ColumnDataType> types, std::FILE* out);
    ~EvalWriter();
    EvalWriter(const EvalWriter&) = delete;
    EvalWriter& operator=(const EvalWriter&) = delete;

    const std::vector<std::u16string>& Columns() const { return m_columns; }

    // The next member: its ID and one cell for each column.
    void Member(const std::u16string& rowId, const std::vector<EvalCell>& cells);
    // Why a cell of that member and column (its index) failed, as the evaluator said: the first
    // reason is printed, the others counted.
    void FailureReason(const std::u16string& rowId, size_t column, const std::string& reason);
    // After the last member: the messages on standard error (why cells failed; for the table and
    // CSV, the values without units), and the rest of the text written out. False when the text could
    // not be written, errno then saying why.
    bool Finish();

private:
    struct Held;
    void Flush();

    const EvalFormat m_format;
    const std::string m_path;
    const std::u16string m_language;
    const std::vector<std::u16string> m_columns;
    const std::vector<DataTypes::ColumnDataType> m_types;
    std::FILE* const m_out;
    CsvWriter m_csv;
    std::string m_json;           // JSON not written yet
    size_t m_members = 0;         // in the JSON so far
    std::unique_ptr<Held> m_held; // the text table until Finish
    // By column: the members evaluated without units, and the first three of them.
    std::vector<size_t> m_unitless;
    std::vector<std::string> m_firstUnitless;
    std::string m_firstReason;
    size_t m_reasons = 0;
    bool m_failed = false; // a write of the CSV failed
    int m_writeError = 0;  // and why
};

} // namespace partfam::cli
