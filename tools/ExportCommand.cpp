// partfam export: the raw family table as a spreadsheet, CSV or XLSX.
#include <sys/stat.h>

#include <cstdio>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct ExportOptions {
    std::string path, out;
    FamilyOptions family;
};

// Only text is lowered, so end must be given in lower case: "T.XLSX" ends with ".xlsx", but
// nothing ends with ".XLSX".
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size())
        return false;
    // The cast matters because tolower is undefined for negative values, which bytes outside ASCII
    // can be where char is signed.
    for (size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

// Compares device and inode, so links and different spellings of one path are recognised. If
// either file does not exist the answer is false, which lets a new output file through.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int RunExport(const ExportOptions& options) {
    // Tested before anything is loaded or written, because exporting onto the family would replace
    // it with the table.
    if (options.out != "-" && SameFile(options.out, options.path)) {
        PrintError(options.out + ": is the family; name the table's own file");
        return ExitUnusable;
    }
    LoadedFamily loaded;
    std::string error;
    if (!LoadFamily(options.path, options.family, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    TableExportOptions exportOptions;
    // Taken from the option and not from loaded.language, as eval does, because stored cells are
    // wanted unless --lang asks for texts.
    exportOptions.language = ToUtf16(options.family.language);
    // The name alone picks the format, so "-" and any other ending give CSV.
    if (EndsWith(options.out, ".xlsx")) {
        if (!ExportTableXlsx(*loaded.table, exportOptions, options.out, error)) {
            PrintError(options.out + ": " + error);
            return ExitUnusable;
        }
        return ExitOk;
    }
    std::string csv;
    if (!ExportTableCsv(*loaded.table, exportOptions, csv, error)) {
        PrintError(options.path + ": " + error);
        return ExitUnusable;
    }
    // The CSV is complete in memory by now, so a failed export has put nothing on standard output
    // or in the file.
    if (options.out == "-") {
        std::fwrite(csv.data(), 1, csv.size(), stdout);
    } else if (!platform::WriteFileAtomically(options.out, csv)) {
        PrintError(options.out + ": cannot write the file");
        return ExitUnusable;
    }
    return ExitOk;
}

Runner SetupExport(CLI::App& app) {
    auto options = std::make_shared<ExportOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("-o,--output", options->out, "the table: .xlsx for a workbook, else CSV; - for standard output")
        ->required()
        ->type_name("TABLE");
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    return [options] { return RunExport(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("export", "write the family table as a spreadsheet (CSV or XLSX)",
                "partfam export FAMILY.xml [--strings FILE]... [--lang L] -o TABLE.csv|TABLE.xlsx|-",
                "Writes the raw table: a header row of RowId and the column IDs, then one row per member\n"
                "with its ID and its cells as stored. A member without a cell of a column has an empty\n"
                "field there, so formula columns keep their formulas and overrides show as values. With\n"
                "--lang, localized columns hold the member's text in that language (for reading: import\n"
                "writes the family's own cells). CSV is UTF-8 with RFC 4180 quoting and CRLF line ends;\n"
                "a workbook holds numbers of number columns as numbers and everything else as text.\n",
                partfam::cli::SetupExport)
