#include "CommandLine.h"

#include <cstdio>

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
    // Invalid UTF-8 from a file must not abort the output: it is replaced, not thrown.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void PrintJson(const Json& document) {
    const std::string text = JsonText(document);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace partfam::cli
