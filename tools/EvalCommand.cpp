// partfam eval: the evaluated family table, as an aligned text table, CSV or XML.
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct EvalOptions {
    std::string path;
    FamilyOptions family;
    std::string format;
    std::vector<std::string> columns;
};

// The evaluated table between EvaluateAll and the printers. cells and failed have the same shape,
// with c counting through columns. The flags are kept apart because a real value may itself begin
// with "#".
struct Grid {
    std::vector<std::u16string> columns;
    std::vector<std::u16string> rows;
    std::vector<std::vector<std::u16string>> cells; // by row, then column
    std::vector<std::vector<bool>> failed;
};

// PrintJsonGrid cuts off exactly one leading character again, so the prefix must stay one
// character long.
std::u16string FailedCell(CTableEvaluator::EvaluateResult result) {
    return u"#" + ToUtf16(CTableEvaluator::GetResultName(result));
}

// The caller sets grid.columns first; rows, cells and failed are filled here. A failed cell does
// not stop the run but takes its result name as text.
void EvaluateAll(CEncapFamilyTable& table, const std::u16string& language, Grid& grid) {
    grid.rows = table.GetAllRowIDs();
    Progress progress("evaluating", grid.rows.size());
    grid.cells.assign(grid.rows.size(), {});
    grid.failed.assign(grid.rows.size(), {});
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        for (const std::u16string& column : grid.columns) {
            std::u16string value;
            const auto result = table.GetValue(grid.rows[r], column, language, value);
            // A result of EvalUnitless still carries a usable value, so it is not treated as a
            // failure.
            const bool ok = result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
            grid.cells[r].push_back(ok ? value : FailedCell(result));
            grid.failed[r].push_back(!ok);
        }
        progress.Step(r + 1);
    }
}

size_t DisplayWidth(const std::string& utf8) {
    size_t width = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "é", two bytes
    // long, counts as 1. Every code point counts as one column.
    for (unsigned char c : utf8)
        width += (c & 0xC0) != 0x80;
    return width;
}

void PrintTable(const Grid& grid) {
    std::vector<std::vector<std::string>> lines;
    // The first column numbers the rows from 1; the text table does not show row IDs, unlike CSV
    // and JSON.
    std::vector<std::string> header{"#"};
    for (const auto& column : grid.columns)
        header.push_back(ToUtf8(column));
    lines.push_back(header);
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        std::vector<std::string> line{std::to_string(r + 1)};
        for (const auto& cell : grid.cells[r])
            line.push_back(ToUtf8(cell));
        lines.push_back(std::move(line));
    }
    // The header's size fits every line, as each row has one cell for each column plus its number.
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& line : lines)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    std::string out;
    for (size_t l = 0; l < lines.size(); ++l) {
        for (size_t c = 0; c < lines[l].size(); ++c) {
            const std::string& text = lines[l][c];
            // Cannot go below zero, since the width is the maximum over these same lines.
            const std::string pad(widths[c] - DisplayWidth(text), ' ');
            // Numbers are aligned right, the other columns left, and the last is not padded, so
            // lines carry no trailing fill. With widths 2, 4 and 3, the cells 7, ab and x give " 7
            // ab    x".
            out += c == 0 ? pad + text : "  " + text + (c + 1 < lines[l].size() ? pad : "");
        }
        out += '\n';
        if (l == 0) {
            for (size_t c = 0; c < widths.size(); ++c)
                out += (c ? "  " : "") + std::string(widths[c], '-');
            out += '\n';
        }
    }
    // Written by length, so a percent sign or a NUL in a cell goes out as it is.
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void PrintCsv(const Grid& grid) {
    CsvWriter writer;
    // The row ID comes first under its own heading. Failed cells stay in the record as "#" and the
    // result name.
    writer.Field(kRowIdHeader);
    for (const auto& column : grid.columns)
        writer.Field(column);
    writer.EndRecord();
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        writer.Field(grid.rows[r]);
        for (const auto& cell : grid.cells[r])
            writer.Field(cell);
        writer.EndRecord();
    }
    std::fwrite(writer.Text().data(), 1, writer.Text().size(), stdout);
}

// The library's evaluated export: the table element with every cell evaluated.
bool PrintXml(CEncapFamilyTable& table) {
    std::u16string xml;
    if (!table.GetEvaluatedXml(xml))
        return false;
    std::string text = ToUtf8(xml);
    // The text names the encoding of the library's UTF-16 string; what is written is UTF-8.
    const std::string declared = "encoding=\"UTF-16\"";
    // The encoding is replaced only inside a declaration that opens the text, so the same words in
    // a cell are left alone. When the words are not found, at is npos, which is not below end, and
    // nothing is replaced.
    const size_t end = text.rfind("<?xml", 0) == 0 ? text.find("?>") : std::string::npos;
    const size_t at = text.find(declared);
    if (end != std::string::npos && at < end)
        text.replace(at, declared.size(), "encoding=\"UTF-8\"");
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
    return true;
}

void PrintJsonGrid(const std::string& path, const std::u16string& language, const Grid& grid) {
    Json columns = Json::array();
    for (const auto& column : grid.columns)
        columns.push_back(ToUtf8(column));
    Json members = Json::array();
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        Json values = Json::object(), errors = Json::object();
        for (size_t c = 0; c < grid.columns.size(); ++c) {
            // Each column of a member lands in either values or errors; the "#" is dropped, since
            // the place already marks the failure.
            if (grid.failed[r][c])
                errors[ToUtf8(grid.columns[c])] = ToUtf8(grid.cells[r][c].substr(1));
            else
                values[ToUtf8(grid.columns[c])] = ToUtf8(grid.cells[r][c]);
        }
        members.push_back({{"id", ToUtf8(grid.rows[r])}, {"values", values}, {"errors", errors}});
    }
    PrintJson({{"file", path}, {"language", ToUtf8(language)}, {"columns", columns}, {"members", members}});
}

int RunEval(const EvalOptions& options) {
    LoadedFamily loaded;
    std::string error;
    if (!LoadFamily(options.path, options.family, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // XML takes its own path because the library evaluates and writes the table itself, without a
    // Grid.
    if (options.format == "xml") {
        // The export is the whole table in the family's own language.
        std::u16string own;
        loaded.family->GetActualLanguage(own);
        // Options that the export cannot honour are refused rather than ignored. Naming the
        // family's own language with --lang passes, since the comparison is with the language in
        // use.
        if (!options.columns.empty() || loaded.language != own) {
            PrintError(options.path + ": --format xml exports every column in the family's language (" + ToUtf8(own) +
                       "); --columns and another --lang do not apply");
            return ExitUnusable;
        }
        if (PrintXml(*loaded.table))
            return ExitOk;
        PrintError(options.path + ": the family table has a row or cell without its ID");
        return ExitUnusable;
    }
    Grid grid;
    if (!options.columns.empty()) {
        // All the names are checked before any cell is evaluated, so a misspelt column fails at
        // once and without partial output. Order and repeats are kept: B,A,B prints three columns.
        for (const std::string& id : options.columns) {
            const CEncapFamilyColumn* column = loaded.table->GetFamilyColumnByID(ToUtf16(id));
            if (!column) {
                PrintError(options.path + ": the family has no column '" + id + "'");
                return ExitUnusable;
            }
            grid.columns.push_back(column->ColumnID());
        }
    } else {
        grid.columns = loaded.table->GetAllColumnIDs();
    }
    EvaluateAll(*loaded.table, loaded.language, grid);
    // Anything other than the formats tested here falls through to the text table.
    if (options.format == "csv")
        PrintCsv(grid);
    else if (options.format == "json")
        PrintJsonGrid(options.path, loaded.language, grid);
    else
        PrintTable(grid);
    return ExitOk;
}

Runner SetupEval(CLI::App& app) {
    auto options = std::make_shared<EvalOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    AddCacheDirOption(app, options->family);
    AddFormatOption(app, options->format, {"table", "csv", "xml", "json"});
    // Without allow_extra_args(false) a list option would go on taking arguments; with it,
    // "--columns A FAMILY.xml" leaves FAMILY.xml to be the operand.
    app.add_option("--columns", options->columns, "only these columns, in this order (repeatable, or A,B)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("A,B");
    return [options] { return RunEval(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND(
    "eval", "evaluate every cell of a family table (text table, CSV, XML or JSON)",
    "partfam eval FAMILY.xml [--strings FILE]... [--lang L] [--cache-dir DIR] [--format table|csv|xml|json] "
    "[--columns A,B,...]",
    "Evaluates every cell of the family table and prints the table. A cell that cannot be\n"
    "evaluated shows its result name (for example #EvalSyntaxError). --format xml is the family\n"
    "table with every cell evaluated and a cell for every column that evaluates.\n",
    partfam::cli::SetupEval)
