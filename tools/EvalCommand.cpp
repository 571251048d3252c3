// partfam eval: the evaluated family table, as an aligned text table, CSV or XML.
#include <cstdio>
#include <iostream>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct EvalOptions {
    BatchOptions batch;
    FamilyOptions family;
    std::string format;
    std::vector<std::string> columns;
    std::string outDir;
    std::string out;
};

struct Grid {
    std::vector<std::u16string> columns;
    std::vector<DataTypes::ColumnDataType> types;
    std::vector<std::u16string> rows;
    std::vector<std::vector<std::u16string>> cells; // by row, then column
    std::vector<std::vector<CTableEvaluator::EvaluateResult>> results;
    // Where the evaluator said why a cell failed: the first such cell, and how many there were.
    std::string firstReason;
    size_t reasons = 0;
};

// A value computed without units is shown like any other; whether it counts is for its reader.
bool HasValue(CTableEvaluator::EvaluateResult result) {
    return result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
}

std::u16string FailedCell(CTableEvaluator::EvaluateResult result) {
    return u"#" + ToUtf16(CTableEvaluator::GetResultName(result));
}

void EvaluateAll(CEncapFamilyTable& table, const std::u16string& language, Grid& grid) {
    grid.rows = table.GetAllRowIDs();
    Progress progress("evaluating", grid.rows.size());
    grid.cells.assign(grid.rows.size(), {});
    grid.results.assign(grid.rows.size(), {});
    // Each column found once, not once per cell.
    std::vector<CEncapFamilyColumn*> columns;
    for (const std::u16string& id : grid.columns)
        columns.push_back(table.GetFamilyColumnByID(id));
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        // One block per row for its cells, each value moved in: the grid holds every cell.
        grid.cells[r].reserve(grid.columns.size());
        grid.results[r].reserve(grid.columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            std::u16string value;
            const auto result =
                columns[c] ? columns[c]->GetValue(grid.rows[r], language, value) : CTableEvaluator::EvalFailed;
            grid.cells[r].push_back(HasValue(result) ? std::move(value) : FailedCell(result));
            grid.results[r].push_back(result);
            const CTableEvaluator* evaluator = table.GetEvaluator();
            if (!HasValue(result) && evaluator && !evaluator->GetLastFailure().empty() && grid.reasons++ == 0)
                grid.firstReason = "member " + ToUtf8(grid.rows[r]) + ", column " + ToUtf8(grid.columns[c]) + ": " +
                                   evaluator->GetLastFailure();
        }
        progress.Step(r + 1);
    }
}

// The table and CSV have no room for them: one line per column on standard error, with the
// count and the first members.
void WarnAboutUnitless(const std::string& path, const Grid& grid) {
    for (size_t c = 0; c < grid.columns.size(); ++c) {
        size_t count = 0;
        std::string first;
        for (size_t r = 0; r < grid.rows.size(); ++r) {
            if (grid.results[r][c] != CTableEvaluator::EvalUnitless)
                continue;
            if (++count <= 3)
                first += (count > 1 ? ", " : "") + ToUtf8(grid.rows[r]);
        }
        if (count)
            PrintWarning(path + ": column " + ToUtf8(grid.columns[c]) + ": " + std::to_string(count) +
                         (count == 1 ? " value" : " values") + " evaluated without units (" + first +
                         (count > 3 ? ", ...)" : ")"));
    }
}

size_t DisplayWidth(const std::string& utf8) {
    size_t width = 0;
    for (unsigned char c : utf8)
        width += (c & 0xC0) != 0x80;
    return width;
}

void PrintTable(const Grid& grid, std::string& out) {
    std::vector<std::vector<std::string>> lines;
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
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& line : lines)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    for (size_t l = 0; l < lines.size(); ++l) {
        for (size_t c = 0; c < lines[l].size(); ++c) {
            const std::string& text = lines[l][c];
            const std::string pad(widths[c] - DisplayWidth(text), ' ');
            out += c == 0 ? pad + text : "  " + text + (c + 1 < lines[l].size() ? pad : "");
        }
        out += '\n';
        if (l == 0) {
            for (size_t c = 0; c < widths.size(); ++c)
                out += (c ? "  " : "") + std::string(widths[c], '-');
            out += '\n';
        }
    }
}

void PrintCsv(const Grid& grid, std::string& out) {
    CsvWriter writer;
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
    // Handed over, not copied: the text is the size of the file, beside the whole family.
    if (out.empty())
        out = writer.Take();
    else
        out += writer.Text();
}

// The library's evaluated export: the table element with every cell evaluated.
bool PrintXml(CEncapFamilyTable& table, std::string& out) {
    std::u16string xml;
    if (!table.GetEvaluatedXml(xml))
        return false;
    std::string text = ToUtf8(xml);
    // The text names the encoding of the library's UTF-16 string; what is written is UTF-8.
    const std::string declared = "encoding=\"UTF-16\"";
    const size_t end = text.rfind("<?xml", 0) == 0 ? text.find("?>") : std::string::npos;
    const size_t at = text.find(declared);
    if (end != std::string::npos && at < end)
        text.replace(at, declared.size(), "encoding=\"UTF-8\"");
    if (text.empty() || text.back() != '\n')
        text += '\n';
    out += text;
    return true;
}

void PrintJsonGrid(const std::string& path, const std::u16string& language, const Grid& grid, std::string& out) {
    Json columns = Json::array();
    for (const auto& column : grid.columns)
        columns.push_back(ToUtf8(column));
    Json members = Json::array();
    for (size_t r = 0; r < grid.rows.size(); ++r) {
        Json values = Json::object(), errors = Json::object(), warnings = Json::object(), texts = Json::object();
        for (size_t c = 0; c < grid.columns.size(); ++c) {
            const std::string column = ToUtf8(grid.columns[c]);
            const auto result = grid.results[r][c];
            if (!HasValue(result)) {
                errors[column] = CTableEvaluator::GetResultName(result);
                continue;
            }
            bool exact = true;
            values[column] = TypedValue(grid.types[c], grid.cells[r][c], exact);
            if (!exact)
                texts[column] = ToUtf8(grid.cells[r][c]);
            if (result != CTableEvaluator::EvalSuccess)
                warnings[column] = CTableEvaluator::GetResultName(result);
        }
        Json member = {{"id", ToUtf8(grid.rows[r])}, {"values", values}, {"errors", errors}, {"warnings", warnings}};
        if (!texts.empty())
            member["texts"] = texts;
        members.push_back(std::move(member));
    }
    out += JsonText({{"file", path}, {"language", ToUtf8(language)}, {"columns", columns}, {"members", members}});
}

// One family's output, in the chosen format; false (with the message printed) for unusable input.
bool EvalFamily(const std::string& path, const EvalOptions& options, bool last, std::string& out) {
    LoadedFamily loaded;
    const CloseUnlessLast closing{loaded, last};
    std::string error;
    if (!LoadFamily(path, options.family, loaded, error)) {
        PrintError(error);
        return false;
    }
    if (options.format == "xml") {
        // The export is the whole table in the family's own language.
        std::u16string own;
        loaded.family->GetActualLanguage(own);
        if (!options.columns.empty() || loaded.language != own) {
            PrintError(path + ": --format xml exports every column in the family's language (" + ToUtf8(own) +
                       "); --column and another --lang do not apply");
            return false;
        }
        if (PrintXml(*loaded.table, out))
            return true;
        PrintError(path + ": the family table has a row or cell without its ID");
        return false;
    }
    Grid grid;
    if (!options.columns.empty()) {
        for (const std::string& id : options.columns) {
            const CEncapFamilyColumn* column = loaded.table->GetFamilyColumnByID(ToUtf16(id));
            if (!column) {
                PrintError(path + ": the family has no column '" + id + "'");
                return false;
            }
            grid.columns.push_back(column->ColumnID());
        }
    } else {
        grid.columns = loaded.table->GetAllColumnIDs();
    }
    for (const std::u16string& id : grid.columns)
        grid.types.push_back(loaded.table->GetFamilyColumnByID(id)->GetDataType());
    EvaluateAll(*loaded.table, loaded.language, grid);
    // The cells show only their codes; one line says why, where the evaluator could.
    if (grid.reasons)
        PrintError(path + ": " + grid.firstReason +
                   (grid.reasons > 1 ? " (and " + std::to_string(grid.reasons - 1) + " more cells)" : ""));
    if (options.format != "json")
        WarnAboutUnitless(path, grid);
    if (options.format == "csv")
        PrintCsv(grid, out);
    else if (options.format == "json")
        PrintJsonGrid(path, loaded.language, grid, out);
    else
        PrintTable(grid, out);
    return true;
}

const char* Extension(const std::string& format) {
    return format == "table" ? ".txt" : format == "csv" ? ".csv" : format == "json" ? ".json" : ".xml";
}

int Evaluate(const EvalOptions& options) {
    std::vector<BatchFamily> families;
    std::vector<std::string> outputs;
    std::string error;
    if (!SelectFamilies(options.batch, families, error) ||
        !OutputFiles(families, options.outDir, Extension(options.format), outputs, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    if (!options.family.cacheDir.empty() && families.size() > 1) {
        PrintError("--cache-dir is the cache of one family: evaluate one FAMILY.xml with it");
        return ExitUnusable;
    }
    bool unusable = false;
    RunInOrder<FamilyOutput>(
        families.size(), BatchThreads(options.batch, families.size()),
        [&](size_t i) {
            FamilyOutput output;
            if (!families[i].error.empty()) {
                PrintError(families[i].error);
                output.unusable = true;
            } else {
                output.unusable = !EvalFamily(families[i].path, options, i + 1 == families.size(), output.text) ||
                                  !WriteOutputFile(outputs[i], output.text);
                // Written to its file, the text need not wait for the families before it.
                if (!outputs[i].empty())
                    std::string().swap(output.text);
            }
            return output;
        },
        [&](size_t, FamilyOutput& output) {
            unusable = unusable || output.unusable;
            if (options.outDir.empty() && !output.unusable)
                std::fwrite(output.text.data(), 1, output.text.size(), stdout);
        });
    return unusable ? ExitUnusable : ExitOk;
}

int RunEval(const EvalOptions& options) {
    std::vector<std::string> inputs = options.batch.paths;
    inputs.insert(inputs.end(), options.family.strings.begin(), options.family.strings.end());
    if (!options.batch.catalog.empty())
        inputs.push_back(options.batch.catalog);
    return PrintTo(options.out, inputs, [&] { return Evaluate(options); });
}

Runner SetupEval(CLI::App& app) {
    auto options = std::make_shared<EvalOptions>();
    AddBatchOptions(app, options->batch);
    AddOutDirOption(app, options->outDir);
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    AddCacheDirOption(app, options->family);
    AddFormatOption(app, options->format, {"table", "csv", "xml", "json"});
    app.add_option("--column,--columns", options->columns, "only these columns, in this order (repeatable, or A,B)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("A,B");
    AddPrintOutputOption(app, options->out);
    return [options] { return RunEval(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND(
    "eval", "evaluate every cell of a family table (text table, CSV, XML or JSON)",
    "partfam eval FAMILY.xml [--strings FILE]... [--lang L] [--cache-dir DIR] [--format table|csv|xml|json] "
    "[--column A,B,...] [-o FILE]\n"
    "partfam eval (FAMILY.xml... | --catalog CATALOG.xml [--all]) --out-dir DIR [--jobs N] [OPTIONS]",
    "Evaluates every cell of the family table and prints the table. A cell that cannot be\n"
    "evaluated shows its result name (for example #EvalSyntaxError). A value that could only be\n"
    "computed without units is shown, with a warning per column on standard error (in JSON, its\n"
    "result in the member's warnings). --format xml is the family table with every cell\n"
    "evaluated and a cell for every column that evaluates. --columns is another name of --column.\n"
    "With --out-dir, each family goes to DIR/NAME.csv (.json, .xml, .txt for a table), NAME being\n"
    "its file name without .xml; several families, or a catalog's, need it. --jobs N evaluates N\n"
    "families at once. A family that cannot be read is reported and the rest are evaluated.\n",
    partfam::cli::SetupEval)
