/*
 * Declares options that several commands share, turns results into JSON and steers a command's
 * output into a file. The option helpers bind the caller's variables by reference, so these must
 * live until parsing is done and the runner has read them. Output goes through stdout in both
 * cases: PrintJson writes there, and PrintTo points the descriptor beneath it at a temporary file
 * while the command runs, so commands need no code of their own for files.
 */
#include "CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Command.h"

namespace partfam::cli {

void AddStringsOption(CLI::App& app, FamilyOptions& options) {
    // One value per occurrence: a greedy list would swallow the operands that follow it.
    app.add_option("--strings", options.strings, "string document of one language (repeatable, or FILE,FILE)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("FILE");
}

void AddLanguageOption(CLI::App& app, FamilyOptions& options) {
    app.add_option("--lang", options.language, "language of localized values (default: the first string document's)")
        ->type_name("L");
}

void AddCacheDirOption(CLI::App& app, FamilyOptions& options) {
    app.add_option("--cache-dir", options.cacheDir,
                   "the family's disk cache folder: a second run reads the values instead of evaluating")
        ->type_name("DIR");
}

void AddFormatOption(CLI::App& app, std::string& format, const std::vector<std::string>& choices) {
    // Set before parsing, so it holds the default when the option is not given; choices must
    // therefore not be empty.
    format = choices.front();
    std::string names;
    for (const std::string& choice : choices)
        names += (names.empty() ? "" : "|") + choice;
    // The choices show as the value's name ("table|csv"), which the completion script reads too.
    CLI::Validator member = CLI::IsMember(choices);
    member.description("");
    app.add_option("--format", format, "output format (default: " + choices.front() + ")")
        ->check(member)
        ->type_name(names);
}

std::string JsonText(const Json& document) {
    // Seeded first because the ordered object keeps insertion order; a "format" member in document
    // would replace the value but keep this place.
    Json versioned = {{"format", kJsonFormat}};
    for (const auto& item : document.items())
        versioned[item.key()] = item.value();
    // Invalid UTF-8 from a file must not abort the output: it is replaced, not thrown.
    return versioned.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void PrintJson(const Json& document) {
    const std::string text = JsonText(document);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace partfam::cli

namespace partfam::cli {

bool FindFormulaSyntaxError(const std::u16string& formula, size_t& character, std::string& what) {
    size_t position = 0;
    if (!CDefaultEvaluatorProvider().FindSyntaxError(formula, position, what))
        return false;
    // People count characters, not UTF-16 units: the second half of a pair is not one.
    character = 1;
    // With a surrogate pair and one letter before the error, position is 3 and the count goes 1,
    // 2, 2, 3: the error is at character 3.
    for (size_t i = 0; i < position && i < formula.size(); ++i)
        character += formula[i] < 0xDC00 || formula[i] > 0xDFFF;
    return true;
}

} // namespace partfam::cli

namespace partfam::cli {

Json TypedValue(DataTypes::ColumnDataType type, const std::u16string& text, bool& exact) {
    exact = true;
    const std::u16string trimmed = Trim(text);
    if (type == DataTypes::Real || type == DataTypes::Integer) {
        if (trimmed.empty()) {
            // A cell of blanks also becomes null, but is not exact, since null alone would not
            // tell it from an empty one.
            exact = text.empty();
            return nullptr;
        }
        size_t consumed = 0;
        const double number = ParseLeadingDouble(trimmed, &consumed);
        // Text left over, as in "12 mm", or a value that is not finite, which JSON cannot express,
        // falls through to the plain text at the end with exact still true.
        if (consumed == trimmed.size() && std::isfinite(number)) {
            // A whole number prints without a fraction, as the table shows it.
            const Json value = std::trunc(number) == number && std::fabs(number) < 9.0e15
                                   ? Json(static_cast<long long>(number))
                                   : Json(number);
            // Compared with the untrimmed text, so "2.50" gives 2.5 and " 5" gives 5, both with
            // exact false.
            exact = value.dump() == ToUtf8(text);
            return value;
        }
    } else if (type == DataTypes::Boolean) {
        if (trimmed.empty()) {
            exact = text.empty();
            return nullptr;
        }
        bool truth = false;
        if (CStringUtil::ReadLogicalValue(text.c_str(), truth)) {
            exact = text == (truth ? u"true" : u"false");
            return truth;
        }
    }
    return ToUtf8(text);
}

void AddPrintOutputOption(CLI::App& app, std::string& file) {
    app.add_option("-o,--output", file, "write to FILE instead of standard output")->type_name("FILE");
}

int PrintTo(const std::string& file, const std::vector<std::string>& inputs, const std::function<int()>& run) {
    if (file.empty() || file == "-")
        return run();
    struct stat out, in;
    const bool exists = ::stat(file.c_str(), &out) == 0;
    if (!exists && errno == ELOOP) {
        PrintError(file + ": is a loop of symbolic links; not replaced");
        return ExitUnusable;
    }
    // Device and inode identify the file, so another path, a symbolic link or a hard link to an
    // input is caught too.
    for (const std::string& input : inputs)
        if (exists && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            PrintError(file + ": is the input " + input + "; name a file of its own");
            return ExitUnusable;
        }
    // The temporary file must share the target's folder, because rename cannot cross file systems:
    // "out/a.json" gives "out/.partfam-output-XXXXXX".
    const size_t slash = file.rfind('/');
    std::string temporary =
        (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + ".partfam-output-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        PrintError(file + ": cannot write beside it");
        return ExitUnusable;
    }
    // mkstemp makes it private; the file gets the mode any new file of the user's would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // Text still buffered from before belongs to the old output and would otherwise land in the
    // file.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    int status = run();
    // Must come before the descriptor is restored, or the buffered rest of the result would go to
    // the original output.
    const bool flushed = std::fflush(stdout) == 0 && fsync(STDOUT_FILENO) == 0;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // ExitProblems still replaces the file, as its result is complete; a failed flush or rename
    // turns into ExitUnusable, so the temporary file is removed below.
    if (status != ExitUnusable && (!flushed || std::rename(temporary.c_str(), file.c_str()) != 0)) {
        PrintError(file + ": cannot write the file");
        status = ExitUnusable;
    }
    if (status == ExitUnusable)
        unlink(temporary.c_str());
    return status;
}

} // namespace partfam::cli
