// partfam eval: the evaluated family table, as an aligned text table, CSV or XML.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"
#include "EvalFromCache.h"
#include "EvalWriter.h"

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

// Evaluates the members in order and hands each to the writer, its cells' buffers used again
// for the next member.
void EvaluateMembers(CEncapFamilyTable& table, const std::u16string& language, bool showProgress, EvalWriter& writer) {
    // The table's own list, not a copy: a read of one of its entries finds the row's slot in the
    // value store without hashing or comparing the ID. Nothing below edits the rows.
    const std::vector<std::u16string>& rows = table.GetAllRowIDs();
    Progress progress("evaluating", showProgress ? rows.size() : 0);
    // Each column found once, not once per cell.
    std::vector<CEncapFamilyColumn*> columns;
    for (const std::u16string& id : writer.Columns())
        columns.push_back(table.GetFamilyColumnByID(id));
    std::vector<EvalCell> cells(columns.size());
    const CTableEvaluator* evaluator = table.GetEvaluator();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            EvalCell& cell = cells[c];
            cell.value.clear();
            cell.result =
                columns[c] ? columns[c]->GetValue(rows[r], language, cell.value) : CTableEvaluator::EvalFailed;
            if (!EvalHasValue(cell.result) && evaluator)
                writer.FailureReason(rows[r], c, evaluator->GetLastFailure());
        }
        writer.Member(rows[r], cells);
        progress.Step(r + 1);
    }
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

// Hands the writing to standard output (empty output), or to the output file, which is replaced
// only once it is written in full. False with the message printed when the text cannot be written.
bool Deliver(const std::string& output, const std::function<bool(std::FILE*)>& write) {
    std::string error;
    if (output.empty()) {
        // Flushed here, so that a full disk or a closed pipe is this family's failure, not lost at exit.
        errno = 0;
        if (write(stdout) && std::fflush(stdout) == 0 && !std::ferror(stdout))
            return true;
        error = std::string("cannot write the output") + (errno ? std::string(" (") + std::strerror(errno) + ")" : "");
    } else {
        // The save abandons the file on an exception; it still ends the run as it would without a
        // file.
        std::exception_ptr failure;
        const bool written = platform::WriteFileAtomically(
            output,
            [&](std::FILE* file) {
                try {
                    return write(file);
                } catch (...) {
                    failure = std::current_exception();
                    return false;
                }
            },
            &error);
        if (failure)
            std::rethrow_exception(failure);
        if (written)
            return true;
    }
    PrintError(error);
    return false;
}

// One family's output, in the chosen format, to standard output or (not empty) its output file;
// false (with the message printed) for unusable input or an output that cannot be written.
bool EvalFamily(const std::string& path, const EvalOptions& options, bool last, const std::string& output) {
    LoadedFamily loaded;
    const CloseUnlessLast closing{loaded, last};
    const EvalFormat format = options.format == "csv"    ? EvalFormat::Csv
                              : options.format == "json" ? EvalFormat::Json
                                                         : EvalFormat::Table;
    std::string error, text;
    bool textRead = false;
    WarmEval warm;
    switch (PrepareWarmEval(path, options.family, options.columns, options.format, warm, text, textRead)) {
    case CachedEval::Ready:
        return Deliver(output, [&](std::FILE* out) { return WriteWarmEval(warm, format, path, out); });
    case CachedEval::Refused:
        return false;
    case CachedEval::NotCached:
        break;
    }
    if (!(textRead ? LoadFamilyText(path, &text, options.family, loaded, error)
                   : LoadFamily(path, options.family, loaded, error))) {
        PrintError(error);
        return false;
    }
    std::string().swap(text);
    std::function<bool(std::FILE*)> write;
    if (options.format == "xml") {
        // The export is the whole table in the family's own language.
        std::u16string own;
        loaded.family->GetActualLanguage(own);
        if (!options.columns.empty() || loaded.language != own) {
            PrintError(path + ": --format xml exports every column in the family's language (" + ToUtf8(own) +
                       "); --column and another --lang do not apply");
            return false;
        }
        std::string text;
        if (!PrintXml(*loaded.table, text)) {
            PrintError(path + ": the family table has a row or cell without its ID");
            return false;
        }
        write = [&](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); };
        return Deliver(output, write);
    }
    std::vector<std::u16string> columns;
    if (!options.columns.empty()) {
        for (const std::string& id : options.columns) {
            const CEncapFamilyColumn* column = loaded.table->GetFamilyColumnByID(ToUtf16(id));
            if (!column) {
                PrintError(path + ": the family has no column '" + id + "'");
                return false;
            }
            columns.push_back(column->ColumnID());
        }
    } else {
        columns = loaded.table->GetAllColumnIDs();
    }
    std::vector<DataTypes::ColumnDataType> types;
    for (const std::u16string& id : columns)
        types.push_back(loaded.table->GetFamilyColumnByID(id)->GetDataType());
    write = [&](std::FILE* out) {
        EvalWriter writer(format, path, loaded.language, std::move(columns), std::move(types), out);
        // CSV shown on a terminal as it comes is its own progress; a counter would cut into it.
        const bool streamed = format == EvalFormat::Csv && isatty(fileno(out));
        EvaluateMembers(*loaded.table, loaded.language, !streamed, writer);
        return writer.Finish();
    };
    return Deliver(output, write);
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
    // Each family writes its own output as it goes (several of them need a file each).
    RunInOrder<bool>(
        families.size(), BatchThreads(options.batch, families.size()),
        [&](size_t i) {
            if (families[i].error.empty())
                return EvalFamily(families[i].path, options, i + 1 == families.size(), outputs[i]);
            PrintError(families[i].error);
            return false;
        },
        [&](size_t, bool& done) { unusable = unusable || !done; });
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
