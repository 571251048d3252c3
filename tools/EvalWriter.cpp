#include "EvalWriter.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// CSV and JSON are handed to the stream in pieces of about this size.
constexpr size_t kFlushBytes = 64 * 1024;

std::string FailedCell(CTableEvaluator::EvaluateResult result) {
    return std::string("#") + CTableEvaluator::GetResultName(result);
}

size_t DisplayWidth(std::string_view utf8) {
    size_t width = 0;
    for (unsigned char c : utf8)
        width += (c & 0xC0) != 0x80;
    return width;
}

} // namespace

// The text table's cells as UTF-8 in one buffer (the number column is the line's), with the widths
// known so far.
struct EvalWriter::Held {
    std::string text;
    std::vector<size_t> ends; // of every cell, by line then column, the header line first
    std::vector<size_t> widths;
    size_t lines = 0;

    void Cell(std::string_view utf8, size_t column) {
        text.append(utf8);
        ends.push_back(text.size());
        widths[column] = std::max(widths[column], DisplayWidth(utf8));
    }
    std::string_view CellAt(size_t at) const {
        const size_t begin = at == 0 ? 0 : ends[at - 1];
        return std::string_view(text).substr(begin, ends[at] - begin);
    }
};

EvalWriter::EvalWriter(EvalFormat format, std::string path, std::u16string language,
                       std::vector<std::u16string> columns, std::vector<DataTypes::ColumnDataType> types,
                       std::FILE* out)
    : m_format(format), m_path(std::move(path)), m_language(std::move(language)), m_columns(std::move(columns)),
      m_types(std::move(types)), m_out(out), m_unitless(m_columns.size(), 0), m_firstUnitless(m_columns.size()) {
    if (m_format == EvalFormat::Csv) {
        m_csv.Field(kRowIdHeader);
        for (const auto& column : m_columns)
            m_csv.Field(column);
        m_csv.EndRecord();
        return;
    }
    if (m_format == EvalFormat::Json) {
        // The document as JsonText writes it, its members written one by one into its empty list
        // as the members come: the text up to the list's "[" now, its end after the last member.
        Json columns = Json::array();
        for (const auto& column : m_columns)
            columns.push_back(ToUtf8(column));
        m_json = JsonText(
            {{"file", m_path}, {"language", ToUtf8(m_language)}, {"columns", columns}, {"members", Json::array()}});
        m_json.resize(m_json.rfind("[]") + 1);
        return;
    }
    m_held = std::make_unique<Held>();
    m_held->widths.assign(m_columns.size() + 1, 0);
    m_held->Cell("#", 0);
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_held->Cell(ToUtf8(m_columns[c]), c + 1);
    m_held->lines = 1;
}

EvalWriter::~EvalWriter() = default;

void EvalWriter::Member(const std::u16string& rowId, const std::vector<EvalCell>& cells) {
    if (cells.size() != m_columns.size())
        throw std::invalid_argument("a member of the evaluated table has not one cell per column");
    for (size_t c = 0; c < cells.size(); ++c)
        if (cells[c].result == CTableEvaluator::EvalUnitless && ++m_unitless[c] <= 3)
            m_firstUnitless[c] += (m_unitless[c] > 1 ? ", " : "") + ToUtf8(rowId);
    if (m_format == EvalFormat::Csv) {
        m_csv.Field(rowId);
        for (const EvalCell& cell : cells)
            if (EvalHasValue(cell.result))
                m_csv.Field(cell.value);
            else
                m_csv.Field(FailedCell(cell.result));
        m_csv.EndRecord();
        if (m_csv.Text().size() >= kFlushBytes)
            Flush();
        return;
    }
    if (m_format == EvalFormat::Table) {
        Held& held = *m_held;
        held.Cell(std::to_string(held.lines), 0);
        std::string utf8;
        for (size_t c = 0; c < cells.size(); ++c) {
            utf8.clear();
            if (EvalHasValue(cells[c].result))
                AppendUtf8(utf8, cells[c].value);
            else
                utf8 = FailedCell(cells[c].result);
            held.Cell(utf8, c + 1);
        }
        ++held.lines;
        return;
    }
    Json values = Json::object(), errors = Json::object(), warnings = Json::object(), texts = Json::object();
    for (size_t c = 0; c < cells.size(); ++c) {
        const std::string column = ToUtf8(m_columns[c]);
        const auto result = cells[c].result;
        if (!EvalHasValue(result)) {
            errors[column] = CTableEvaluator::GetResultName(result);
            continue;
        }
        bool exact = true;
        values[column] = TypedValue(m_types[c], cells[c].value, exact);
        if (!exact)
            texts[column] = ToUtf8(cells[c].value);
        if (result != CTableEvaluator::EvalSuccess)
            warnings[column] = CTableEvaluator::GetResultName(result);
    }
    Json member = {{"id", ToUtf8(rowId)}, {"values", values}, {"errors", errors}, {"warnings", warnings}};
    if (!texts.empty())
        member["texts"] = texts;
    // A member of the list is indented by two levels of two spaces, on each of its lines (a line
    // break within a text is written as "\n").
    const std::string text = member.dump(2, ' ', false, Json::error_handler_t::replace);
    m_json += m_members++ ? ",\n    " : "\n    ";
    for (const char c : text) {
        m_json += c;
        if (c == '\n')
            m_json += "    ";
    }
    if (m_json.size() >= kFlushBytes)
        Flush();
}

void EvalWriter::FailureReason(const std::u16string& rowId, size_t column, const std::string& reason) {
    if (reason.empty() || m_reasons++ != 0)
        return;
    m_firstReason = "member " + ToUtf8(rowId) + ", column " +
                    (column < m_columns.size() ? ToUtf8(m_columns[column]) : std::string("?")) + ": " + reason;
}

void EvalWriter::Flush() {
    const std::string_view text = m_format == EvalFormat::Csv ? m_csv.Text() : std::string_view(m_json);
    // After a failed write the rest is evaluated (for the messages) but not written.
    if (!m_failed && !text.empty() && std::fwrite(text.data(), 1, text.size(), m_out) != text.size()) {
        m_failed = true;
        m_writeError = errno;
    }
    m_csv.Clear();
    m_json.clear();
}

bool EvalWriter::Finish() {
    // The cells show only their codes; one line says why, where the evaluator could.
    if (m_reasons)
        PrintError(m_path + ": " + m_firstReason +
                   (m_reasons > 1 ? " (and " + std::to_string(m_reasons - 1) + " more cells)" : ""));
    // The table and CSV have no room for them: one line per column, with the count and the
    // first members.
    if (m_format != EvalFormat::Json)
        for (size_t c = 0; c < m_columns.size(); ++c)
            if (const size_t count = m_unitless[c])
                PrintWarning(m_path + ": column " + ToUtf8(m_columns[c]) + ": " + std::to_string(count) +
                             (count == 1 ? " value" : " values") + " evaluated without units (" + m_firstUnitless[c] +
                             (count > 3 ? ", ...)" : ")"));
    if (m_format != EvalFormat::Table) {
        if (m_format == EvalFormat::Json)
            m_json += m_members ? "\n  ]\n}\n" : "]\n}\n";
        Flush();
        errno = m_writeError;
        return !m_failed;
    }
    std::string out;
    {
        const Held& held = *m_held;
        const size_t width = m_columns.size() + 1;
        for (size_t l = 0; l < held.lines; ++l) {
            for (size_t c = 0; c < width; ++c) {
                const std::string_view text = held.CellAt(l * width + c);
                const std::string pad(held.widths[c] - DisplayWidth(text), ' ');
                if (c == 0) {
                    out += pad;
                    out += text;
                } else {
                    out += "  ";
                    out += text;
                    if (c + 1 < width)
                        out += pad;
                }
            }
            out += '\n';
            if (l == 0) {
                for (size_t c = 0; c < width; ++c)
                    out += (c ? "  " : "") + std::string(held.widths[c], '-');
                out += '\n';
            }
        }
    }
    m_held.reset();
    return std::fwrite(out.data(), 1, out.size(), m_out) == out.size() && !m_failed;
}

} // namespace partfam::cli
