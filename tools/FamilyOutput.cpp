/*
 * Turns the parsed output options into one target path, refusing unclear choices, and saves the
 * changed family's XML to the path it is given.
 */
#include "FamilyOutput.h"

#include <sys/stat.h>

namespace partfam::cli {

namespace {
// Compares device and inode, so a link or another spelling of the path still matches; a file that
// does not exist yet matches nothing.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
} // namespace

void AddOutputOptions(CLI::App& app, OutputOptions& options) {
    app.add_option("-o,--output", options.out, "write the changed family to OUT")->type_name("OUT");
    app.add_flag("--in-place", options.inPlace, "replace the input family");
}

bool OutputPath(const OutputOptions& options, const std::string& input, std::string& output, std::string& error) {
    const bool inPlace = options.inPlace;
    // Equal means both options or neither: true and true, or false and false.
    if (inPlace == !options.out.empty()) {
        error = inPlace ? "give either -o OUT or --in-place, not both" : "say where to write: -o OUT or --in-place";
        return false;
    }
    output = inPlace ? input : options.out;
    if (!inPlace && SameFile(output, input)) {
        error = output + ": is the input; use --in-place to change it";
        return false;
    }
    return true;
}

bool WriteFamily(CEncapFamily& family, const std::string& output, std::string& error) {
    if (!family.GetFamilyXML().SaveXmlDocument(output, true)) {
        error = output + ": cannot write the file";
        return false;
    }
    return true;
}

} // namespace partfam::cli
