// partfam export: the raw family table as a spreadsheet, CSV or XLSX.
#include <sys/stat.h>

#include <cstdio>

#include "Batch.h"
#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// Filled by the option parser and only read afterwards. RunExport insists on exactly one of out
// and outDir.
struct ExportOptions {
    BatchOptions batch;
    std::string out, outDir;
    FamilyOptions family;
};

// Ignores the case of text only, so end must be given in lower case: "Parts.XLSX" against ".xlsx"
// compares from index 10 - 5 = 5 and matches. The size check keeps that subtraction from wrapping
// around for a shorter text.
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size())
        return false;
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

// Compares device and inode rather than the names, so two spellings of a path, a symbolic link or
// a hard link count as the same file. A path that cannot be examined, such as an output not
// created yet, gives false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// One family's table to `out` (a workbook, a CSV file, or "-" for standard output, which it
// leaves in `text`); false with the message printed.
bool ExportFamily(const std::string& path, const ExportOptions& options, const std::string& out, bool last,
                  std::string& text) {
    LoadedFamily loaded;
    // Declared after loaded and so destroyed before it, on every return below.
    const CloseUnlessLast closing{loaded, last};
    std::string error;
    if (!LoadFamily(path, options.family, loaded, error)) {
        PrintError(error);
        return false;
    }
    TableExportOptions exportOptions;
    exportOptions.language = ToUtf16(options.family.language);
    // The name alone picks the format: whatever does not end in .xlsx, "-" included, gets CSV.
    if (EndsWith(out, ".xlsx")) {
        if (!ExportTableXlsx(*loaded.table, exportOptions, out, error)) {
            PrintError(out + ": " + error);
            return false;
        }
        return true;
    }
    if (!ExportTableCsv(*loaded.table, exportOptions, text, error)) {
        PrintError(path + ": " + error);
        return false;
    }
    // The text stays with the caller, which prints it when this family's turn comes.
    if (out == "-")
        return true;
    const bool written = WriteOutputFile(out, text);
    // Cleared even when the write failed: RunExport sends whatever is left in text to standard
    // output.
    text.clear();
    return written;
}

int RunExport(const ExportOptions& options) {
    std::vector<BatchFamily> families;
    std::vector<std::string> outputs;
    std::string error;
    if (!SelectFamilies(options.batch, families, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // Equal means both empty or both given, and either is refused; the message then tells which.
    if (options.out.empty() == options.outDir.empty()) {
        PrintError(options.out.empty() ? "say where to write: -o TABLE or --out-dir DIR"
                                       : "give either -o TABLE or --out-dir DIR, not both");
        return ExitUnusable;
    }
    // After this block outputs is parallel to families, and the run below takes both by the same
    // index. In a folder the names are made with .csv, so a workbook comes only from -o.
    if (!options.out.empty()) {
        if (families.size() > 1) {
            PrintError("several families write one table each: give --out-dir DIR");
            return ExitUnusable;
        }
        // Writing the table there would replace the family it is read from. "-" is a stream and
        // not a file of that name, and a family that already has an error is left to the run
        // below, which reports it.
        if (options.out != "-" && families[0].error.empty() && SameFile(options.out, families[0].path)) {
            PrintError(options.out + ": is the family; name the table's own file");
            return ExitUnusable;
        }
        outputs.assign(1, options.out);
    } else if (!OutputFiles(families, options.outDir, ".csv", outputs, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    bool unusable = false;
    // The first callback does one family's work and hands back its outcome; only the second
    // touches unusable and standard output. A family that fails does not stop the others, but a
    // single one makes the exit code ExitUnusable.
    RunInOrder<FamilyOutput>(
        families.size(), BatchThreads(options.batch, families.size()),
        [&](size_t i) {
            FamilyOutput output;
            if (!families[i].error.empty()) {
                PrintError(families[i].error);
                output.unusable = true;
            } else {
                // True only for the final index, so of three families the one at index 2 counts as
                // last.
                output.unusable =
                    !ExportFamily(families[i].path, options, outputs[i], i + 1 == families.size(), output.text);
            }
            return output;
        },
        [&](size_t, FamilyOutput& output) {
            unusable = unusable || output.unusable;
            std::fwrite(output.text.data(), 1, output.text.size(), stdout);
        });
    return unusable ? ExitUnusable : ExitOk;
}

Runner SetupExport(CLI::App& app) {
    // Shared because the parser keeps references to these fields and fills them after this
    // function has returned; the runner's copy of the pointer keeps them alive until the command
    // runs.
    auto options = std::make_shared<ExportOptions>();
    AddBatchOptions(app, options->batch);
    app.add_option("-o,--output", options->out, "the table: .xlsx for a workbook, else CSV; - for standard output")
        ->type_name("TABLE");
    AddOutDirOption(app, options->outDir);
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    return [options] { return RunExport(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("export", "write the family table as a spreadsheet (CSV or XLSX)",
                "partfam export FAMILY.xml [--strings FILE]... [--lang L] -o TABLE.csv|TABLE.xlsx|-\n"
                "partfam export (FAMILY.xml... | --catalog CATALOG.xml [--all]) --out-dir DIR [--jobs N] [OPTIONS]",
                "Writes the raw table: a header row of RowId and the column IDs, then one row per member\n"
                "with its ID and its cells as stored. A member without a cell of a column has an empty\n"
                "field there, so formula columns keep their formulas and overrides show as values. With\n"
                "--lang, localized columns hold the member's text in that language (for reading: import\n"
                "writes the family's own cells). CSV is UTF-8 with RFC 4180 quoting and CRLF line ends;\n"
                "a workbook holds numbers of number columns as numbers and everything else as text.\n"
                "With --out-dir, each family's table goes to DIR/NAME.csv, NAME being its file name without\n"
                ".xml; --jobs N exports N families at once.\n",
                partfam::cli::SetupExport)
