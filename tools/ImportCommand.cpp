// partfam import: applies a CSV table to the family, as export wrote it or a spreadsheet edited it.
#include <cstdio>

#include "Command.h"
#include "CommandLine.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// import goes to ImportTableCsv unchanged, and its dryRun also steers RunImport: it decides how
// the family is opened and whether the result is printed or saved.
struct ImportOptions {
    std::string path, table;
    OutputOptions output;
    TableImportOptions import;
};

// The quotes set a cell that holds blanks apart from an empty one: a single space prints as ' ',
// empty text as (none).
std::string Cell(const std::u16string& text) {
    return text.empty() ? "(none)" : "'" + ToUtf8(text) + "'";
}

// Prints the dry run's details in a fixed order: new columns, changed cells, new members, deleted
// members. The strings from ToUtf8 and Cell are temporaries that live until the end of their
// printf statement, so their c_str() pointers must not be kept beyond it.
void PrintChanges(const TableImportReport& report) {
    for (const auto& column : report.addedColumns)
        std::printf("new column %s\n", ToUtf8(column).c_str());
    for (const auto& change : report.changes)
        std::printf("row %zu, member %s, column %s: %s -> %s\n", change.row, ToUtf8(change.rowId).c_str(),
                    ToUtf8(change.columnId).c_str(), Cell(change.before).c_str(), Cell(change.after).c_str());
    // A new member may have no ID in the report; "(new ID)" then takes its place, and the row
    // number tells which table row it is.
    for (const auto& member : report.addedMembers)
        std::printf("row %zu: new member %s\n", member.row,
                    member.rowId.empty() ? "(new ID)" : ToUtf8(member.rowId).c_str());
    for (const auto& id : report.deletedMembers)
        std::printf("deleted member %s\n", ToUtf8(id).c_str());
}

// Used for the dry run as well as the real import, so both report in the same words, for example
// "3 cells changed, 1 members added, 0 deleted, 0 columns added".
std::string Summary(const TableImportReport& report) {
    return std::to_string(report.changes.size()) + " cells changed, " + std::to_string(report.addedMembers.size()) +
           " members added, " + std::to_string(report.deletedMembers.size()) + " deleted, " +
           std::to_string(report.addedColumns.size()) + " columns added";
}

int RunImport(const ImportOptions& options) {
    EditSession session;
    std::string error;
    // A dry run writes nothing and so needs no output choice: it loads the family directly and
    // leaves options.output unread. OpenForEdit is bypassed, which is why session.input is filled
    // in by hand below.
    if (options.import.dryRun) {
        if (!LoadFamily(options.path, {}, session.loaded, error)) {
            PrintError(error);
            return ExitUnusable;
        }
        session.input = options.path;
    } else if (!OpenForEdit(options.path, options.output, session)) {
        return ExitUnusable;
    }
    std::string csv;
    if (!platform::ReadFile(options.table, csv, &error)) {
        PrintError(options.table + ": " + error);
        return ExitUnusable;
    }
    TableImportReport report;
    // A false result has two forms. A filled report.error means the table as a whole could not be
    // used and is printed alone; otherwise report.refusals lists the single refusals, which are
    // printed one per line before the closing message.
    if (!ImportTableCsv(*session.loaded.table, csv, options.import, report)) {
        if (!report.error.empty()) {
            PrintError(options.table + ": " + report.error);
            return ExitUnusable;
        }
        // A refusal without a column concerns the row as a whole, so the column part is dropped:
        // "T.csv: row 4: reason" instead of "T.csv: row 4, column C: reason".
        for (const auto& refusal : report.refusals)
            PrintError(options.table + ": row " + std::to_string(refusal.row) +
                       (refusal.column.empty() ? "" : ", column " + ToUtf8(refusal.column)) + ": " + refusal.reason);
        // The hint about --add-columns depends on the wording of the refusal reason. If the text
        // "no such column" changes where reasons are made, the hint disappears without any error,
        // so both places must change together.
        bool unknownColumn = false;
        for (const auto& refusal : report.refusals)
            unknownColumn = unknownColumn || refusal.reason.find("no such column") != std::string::npos;
        return Refuse(session, "nothing written: " + std::to_string(report.refusals.size()) + " refused" +
                                   (unknownColumn ? " (--add-columns adds unknown columns)" : ""));
    }
    // Has to come before Finish, which is the path for a real import; returning here is what keeps
    // a dry run from reaching it.
    if (options.import.dryRun) {
        PrintChanges(report);
        std::printf("dry run: %s; nothing written\n", Summary(report).c_str());
        return ExitOk;
    }
    return Finish(session, Summary(report));
}

Runner SetupImport(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("TABLE.csv", options->table, "the table, as export writes it")->required();
    AddOutputOptions(app, options->output);
    app.add_flag("--delete-missing", options->import.deleteMissing, "delete the members the table does not name");
    app.add_flag("--add-columns", options->import.addColumns, "add a string column for each unknown column");
    app.add_flag("--dry-run", options->import.dryRun, "print what would change and write nothing");
    return [options] { return RunImport(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("import", "apply a CSV table to the family",
                "partfam import FAMILY.xml TABLE.csv (-o OUT.xml | --in-place | --dry-run) [--delete-missing]\n"
                "               [--add-columns]",
                "Applies a table of the shape export writes (UTF-8 CSV, header RowId and column IDs). A row\n"
                "names its member by RowId, else by the values of the family's key columns; a row that\n"
                "names none is a new member. Only cells that differ from the family's are written, through\n"
                "the table, so member revisions and cached values follow as for any edit; columns the table\n"
                "leaves out and members it does not name stay (unless --delete-missing). Every changed\n"
                "value is checked against its column's type and range first: any refusal lists each\n"
                "refused cell (row, column, reason), exits 2 and writes nothing. --dry-run prints each\n"
                "change instead. FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupImport)
