// partfam import: applies a CSV table to the family, as export wrote it or a spreadsheet edited it.
#include <algorithm>
#include <cstdio>

#include "Command.h"
#include "CommandLine.h"
#include "FamilyEdit.h"

namespace partfam::cli {
namespace {

// delimiter is the text as typed; import.delimiter is the character RunImport makes of it. The
// flags are bound straight to import.
struct ImportOptions {
    std::string path, table, delimiter;
    OutputOptions output;
    TableImportOptions import;
};

// The quotes tell an empty cell from text: no value prints (none), while a cell holding that very
// word prints '(none)'.
std::string Cell(const std::u16string& text) {
    return text.empty() ? "(none)" : "'" + ToUtf8(text) + "'";
}

// Row by row, as the table has them: the member a row names by its key, the row's changed cells,
// or the new member it makes.
void PrintChanges(const TableImportReport& report) {
    // New columns belong to no row, so they come before the merge by row.
    for (const auto& column : report.addedColumns)
        std::printf("new column %s\n", ToUtf8(column).c_str());
    const auto& matches = report.matches;
    const auto& changes = report.changes;
    const auto& added = report.addedMembers;
    // A three-way merge, with one index into each list. It relies on each list being in ascending
    // row order; otherwise the lines come out of order. Each pass takes at least one entry from
    // the list that supplied the smallest row, so the loop ends.
    size_t m = 0, c = 0, a = 0;
    // The largest size_t stands for a list that is used up, so it loses against any real row in
    // the minimum below.
    const size_t end = size_t(-1);
    while (m < matches.size() || c < changes.size() || a < added.size()) {
        // With matches at rows 2 and 5, changes at 2, 2 and 3 and a new member at 4, the passes
        // handle rows 2, 3, 4 and 5, and the first one prints both changes of row 2.
        const size_t row = std::min({m < matches.size() ? matches[m].row : end,
                                     c < changes.size() ? changes[c].row : end, a < added.size() ? added[a].row : end});
        // A match by RowId prints nothing but still has to be stepped over: left at the head of
        // its list, it would give the same row on the next pass and the loop would not end.
        for (; m < matches.size() && matches[m].row == row; ++m)
            if (matches[m].byKey)
                std::printf("row %zu: member %s, matched by its key\n", row, ToUtf8(matches[m].rowId).c_str());
        for (; c < changes.size() && changes[c].row == row; ++c)
            std::printf("row %zu, member %s, column %s: %s -> %s\n", row, ToUtf8(changes[c].rowId).c_str(),
                        ToUtf8(changes[c].columnId).c_str(), Cell(changes[c].before).c_str(),
                        Cell(changes[c].after).c_str());
        // A row that gives no ID for its new member has an empty rowId here, shown as (new ID).
        for (; a < added.size() && added[a].row == row; ++a)
            std::printf("row %zu: new member %s\n", row,
                        added[a].rowId.empty() ? "(new ID)" : ToUtf8(added[a].rowId).c_str());
    }
    // Deleted members are those no row names, so they have no place in the merge and follow it.
    for (const auto& id : report.deletedMembers)
        std::printf("deleted member %s\n", ToUtf8(id).c_str());
}

// Shared by the dry run and the real import, so both report the same counts in the same words.
std::string Summary(const TableImportReport& report) {
    return std::to_string(report.changes.size()) + " cells changed, " + std::to_string(report.addedMembers.size()) +
           " members added, " + std::to_string(report.deletedMembers.size()) + " deleted, " +
           std::to_string(report.addedColumns.size()) + " columns added";
}

// A refusal that concerns the whole row has no column: "row 4: reason" against "row 4, column L:
// reason".
std::string Describe(const TableImportRefusal& refusal) {
    return "row " + std::to_string(refusal.row) + (refusal.column.empty() ? "" : ", column " + ToUtf8(refusal.column)) +
           ": " + refusal.reason;
}

// "," ";" "|" or a tab (also written as \t, as a shell passes it).
bool DelimiterOption(const std::string& text, char& delimiter) {
    // No --delimiter, or an empty one, is valid: 0 means that none was chosen, and the header line
    // then decides between ';' and ','.
    if (text.empty()) {
        delimiter = 0;
        return true;
    }
    // Backslash and t, two characters, become a tab; one character stands for itself; anything
    // else, such as ";;", becomes 0, which the test below refuses. That is why the empty text has
    // to return before this point.
    delimiter = text == "\\t" ? '\t' : text.size() == 1 ? text[0] : 0;
    return delimiter == ',' || delimiter == ';' || delimiter == '|' || delimiter == '\t';
}

// options is not const because the parsed delimiter is stored in options.import, which
// ImportTableCsv reads.
int RunImport(ImportOptions& options) {
    if (!DelimiterOption(options.delimiter, options.import.delimiter)) {
        PrintError("--delimiter '" + options.delimiter + "': use ',', ';', '|' or a tab");
        return ExitUnusable;
    }
    EditSession session;
    std::string error;
    // A dry run needs no output, so it loads the family without OpenForEdit, which is the branch
    // that takes the output options. The session is still filled, since a table with several
    // refusals ends in Refuse(session) in a dry run too.
    if (options.import.dryRun) {
        if (!LoadFamily(options.path, {}, session.loaded, error)) {
            PrintError(error);
            return ExitUnusable;
        }
        // Set by hand here because this branch does not go through OpenForEdit.
        session.input = options.path;
    } else if (!OpenForEdit(options.path, options.output, session, FamilyOptions{}, {options.table})) {
        return ExitUnusable;
    }
    // The family is loaded before the table is read, so when both are unusable the message is
    // about the family.
    std::string csv;
    if (!platform::ReadFile(options.table, csv, &error)) {
        PrintError(options.table + ": " + error);
        return ExitUnusable;
    }
    TableImportReport report;
    // False covers two cases. report.error is set when the table as a whole cannot be used;
    // otherwise report.refusals says which rows or cells were refused. error is tested first
    // because it leaves no refusals to count.
    if (!ImportTableCsv(*session.loaded.table, csv, options.import, report)) {
        if (!report.error.empty()) {
            PrintError(options.table + ": " + report.error);
            return ExitUnusable;
        }
        // A single refusal fits on one line together with "(nothing written)"; several get a line
        // each and then a closing count.
        if (report.refusals.size() == 1) {
            PrintError(options.table + ": " + Describe(report.refusals[0]) + " (nothing written)");
            return ExitUnusable;
        }
        // Set by any one refusal, so the hint about --add-columns appears once, after the list,
        // however many columns are unknown.
        bool unknownColumn = false;
        for (const auto& refusal : report.refusals) {
            PrintError(options.table + ": " + Describe(refusal));
            // The hint depends on the wording of the reason. If the importer's text "no such
            // column" changes, this search has to change with it, or the hint disappears without
            // an error.
            unknownColumn = unknownColumn || refusal.reason.find("no such column") != std::string::npos;
        }
        return Refuse(session, "nothing written: " + std::to_string(report.refusals.size()) + " refused" +
                                   (unknownColumn ? " (--add-columns adds unknown columns)" : ""));
    }
    // This return is what keeps a dry run from reaching Finish, which ends a real import. The test
    // comes after the refusals, so a dry run reports those as a real import does.
    if (options.import.dryRun) {
        PrintChanges(report);
        std::printf("dry run: %s; nothing written\n", Summary(report).c_str());
        return ExitOk;
    }
    return Finish(session, Summary(report));
}

Runner SetupImport(CLI::App& app) {
    // The options outlive this function through the runner's copy of the pointer, as CLI11 writes
    // to them later, during parsing.
    auto options = std::make_shared<ImportOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("TABLE.csv", options->table, "the table, as export writes it")->required();
    AddOutputOptions(app, options->output);
    app.add_flag("--delete-missing", options->import.deleteMissing, "delete the members the table does not name");
    app.add_flag("--add-columns", options->import.addColumns, "add a string column for each unknown column");
    app.add_flag("--dry-run", options->import.dryRun, "print what would change and write nothing");
    // Bound to a string and not to the char in options->import, so that DelimiterOption can accept
    // the two characters \t and report a bad value in full.
    app.add_option("--delimiter", options->delimiter,
                   "the field separator: ',', ';', '|' or a tab (default: ';' when the header line has ';' and no ',', "
                   "else ',')")
        ->type_name("CHAR");
    return [options] { return RunImport(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("import", "apply a CSV table to the family",
                "partfam import FAMILY.xml TABLE.csv (-o OUT.xml | --in-place | --dry-run) [--delete-missing]\n"
                "               [--add-columns] [--delimiter CHAR]",
                "Applies a table of the shape export writes (UTF-8 CSV, header RowId and column IDs), or a\n"
                "table without RowId, such as a supplier's. A row names its member by RowId, else by the\n"
                "values of the family's key columns; a row that names none is a new member. A table\n"
                "without RowId must have every key column, filled in every row. Only cells that differ from\n"
                "the family's are written, through the table, so member revisions and cached values follow\n"
                "as for any edit; columns the table leaves out and members it does not name stay (unless\n"
                "--delete-missing). Every changed value is checked against its column first: any refusal\n"
                "(a refused cell, a key several members share, two rows for one member) lists each (row,\n"
                "column, reason), exits 2 and writes nothing. --dry-run prints each change, and the member\n"
                "each row matched by its key, instead. Fields are separated by ',' or, when the header line\n"
                "has ';' and no ',', by ';' (--delimiter sets it). FAMILY is changed only with --in-place.\n",
                partfam::cli::SetupImport)
