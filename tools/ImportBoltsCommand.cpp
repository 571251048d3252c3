// partfam import-bolts: a family from one class of a BOLTS standard-part table.
#include <cstdio>
#include <set>

#include "Command.h"
#include "FamilyOutput.h"

namespace partfam::cli {
namespace {

// Far beyond any table of the library; a larger file is not one.
constexpr uint64_t kMaxBoltsBytes = uint64_t(16) << 20;

// path is the BOLTS table that is read; output.out is the family that is written. SetupImportBolts
// binds both, with classId, to the command line.
struct ImportBoltsOptions {
    std::string path, classId;
    OutputOptions output;
};

// Each ID once, in the file's order.
std::string ClassList(const BoltsCollection& collection) {
    // The set serves to spot repeats and list keeps the order, so IDs B, A, B give "B, A". An
    // empty collection gives "none", which keeps the error message in RunImportBolts readable.
    std::string list;
    std::set<std::u16string> listed;
    for (const auto& id : collection.classIds)
        if (listed.insert(id).second)
            list += (list.empty() ? "" : ", ") + ToUtf8(id);
    return list.empty() ? "none" : list;
}

int RunImportBolts(const ImportBoltsOptions& options) {
    std::string error, note;
    // required() makes sure that --class is present, not that it has text: --class "" still gets
    // here.
    if (options.classId.empty()) {
        PrintError("--class needs the ID of a class");
        return ExitUnusable;
    }
    FamilyWriter writer;
    // The output is opened before the table is read, so an output that cannot be used is reported
    // without reading up to 16 MiB first.
    if (!writer.Open(options.output, options.path, {}, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    std::string text;
    BoltsCollection collection;
    // ReadBolts runs only when the read succeeded, and both leave their reason in error, so one
    // message serves either failure.
    if (!platform::ReadFile(options.path, text, &error, kMaxBoltsBytes) ||
        !ReadBolts(text, collection, error, ToUtf16(options.classId))) {
        PrintError(options.path + ": " + error);
        return ExitUnusable;
    }
    // An ID the table does not have is no read error: ReadBolts succeeds with classes empty, and
    // classIds still supplies the list for the message. found points into collection, which has to
    // stay unchanged until the counts are printed at the end.
    const BoltsClass* found = collection.classes.empty() ? nullptr : &collection.classes.front();
    if (!found) {
        PrintError(options.path + ": no class '" + options.classId + "' (classes: " + ClassList(collection) + ")");
        return ExitUnusable;
    }
    const std::unique_ptr<CEncapFamily> family = MakeBoltsFamily(*found, error);
    if (!family) {
        PrintError(options.path + ": " + error);
        return ExitUnusable;
    }
    writer.Adopt();
    if (!writer.Write(*family, note, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    // When the family itself goes to standard output, this line goes to stderr so that it does not
    // end up inside the XML.
    std::fprintf(writer.ToStandardOutput() ? stderr : stdout, "%s: %zu members, %zu columns\n", options.classId.c_str(),
                 found->rows.size(), found->columns.size());
    return ExitOk;
}

Runner SetupImportBolts(CLI::App& app) {
    // CLI11 fills the bound fields while parsing, after this function has returned. The runner's
    // copy of the shared_ptr keeps them alive until then.
    auto options = std::make_shared<ImportBoltsOptions>();
    app.add_option("FILE.blt", options->path, "the BOLTS table")->required();
    app.add_option("--class", options->classId, "the class to make a family of")->required()->type_name("ID");
    app.add_option("-o,--output", options->output.out, "the family to write")->required()->type_name("FAMILY.xml");
    return [options] { return RunImportBolts(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("import-bolts", "make a family of a BOLTS standard-part class",
                "partfam import-bolts FILE.blt --class ID -o FAMILY.xml",
                "Makes a family of one class of a BOLTS table: one member per table row, the index as key\n"
                "column and one column per table column, typed with its unit (\"Length (mm)\" is a real\n"
                "column in mm). Values are kept as the table has them; \"None\" leaves the cell empty.\n",
                partfam::cli::SetupImportBolts)
