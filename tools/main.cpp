// The dispatcher: one CLI::App with a subcommand per registered command. Parsing errors are one
// line on standard error with the command's usage, --help goes to standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "Batch.h"
#include "Command.h"
#include "Documentation.h"
#include "platform/Files.h"

#ifndef PARTFAM_VERSION
#define PARTFAM_VERSION "unknown"
#endif

namespace partfam::cli {

// The function-local static is built on first use, so commands can register during static
// initialization, whatever order the source files are initialized in.
static std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

// The constant result lets a registration serve as a variable's initializer.
bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

// Sorts the shared registry in place on each call, because registration order is arbitrary. A
// later registration can move the elements and invalidate references and pointers into the list.
const std::vector<Command>& Commands() {
    auto& commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

void PrintError(const std::string& message) {
    if (std::string* sink = BatchMessageSink()) {
        *sink += "partfam: " + message + "\n";
        return;
    }
    std::fprintf(stderr, "partfam: %s\n", message.c_str());
}

namespace {

// A positive count of bytes, with an optional binary unit: K, M, G or T, alone or followed by
// "iB" or "B", in either case.
bool ParseSize(const std::string& text, uint64_t& bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 15)
        return false;
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    int shift = 0;
    if (!unit.empty()) {
        const char* const units = "KMGT";
        const char* found = std::strchr(units, unit[0]);
        const std::string rest = unit.substr(1);
        if (!found || !(rest.empty() || rest == "B" || rest == "IB"))
            return false;
        shift = 10 * static_cast<int>(found - units + 1);
    }
    const uint64_t count = std::stoull(text.substr(0, digits));
    if (count == 0 || count > (~uint64_t(0) >> shift))
        return false;
    bytes = count << shift;
    return true;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string ToolUsage() {
    std::string text = "usage: partfam COMMAND [ARGS...]\n"
                       "       partfam --version\n\n"
                       "Reads, evaluates and writes families of parametric parts.\n\ncommands:\n";
    // The longest name sets the column width. With names of four and six letters the width is 6,
    // so the shorter one gets two padding spaces and the summaries line up.
    int width = 0;
    for (const Command& c : Commands())
        width = std::max(width, static_cast<int>(std::strlen(c.name)));
    for (const Command& c : Commands()) {
        // The buffer holds 159 characters plus the terminator. Indent, padded name, summary and
        // newline must fit in that, as snprintf cuts off the rest.
        char line[160];
        std::snprintf(line, sizeof line, "  %-*s %s\n", width, c.name, c.summary);
        text += line;
    }
    return text + "\n'partfam COMMAND --help' describes one command.\n";
}

// A command's --help: its synopsis first, as people look for it there, then what it does and
// the options as the parser knows them.
class CommandFormatter : public CLI::Formatter {
public:
    explicit CommandFormatter(const Command& command) : m_command(command) {}
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        std::string text;
        std::istringstream synopsis(m_command.synopsis);
        std::string line;
        // The first synopsis line follows "usage: " and later ones get seven spaces, the same
        // width, so alternative forms align.
        for (bool first = true; std::getline(synopsis, line); first = false)
            text += (first ? "usage: " : "       ") + line + "\n";
        text += std::string("\n") + m_command.details;
        return text + make_positionals(app) + make_groups(app, mode);
    }

private:
    // Held by reference, so the command must outlive the formatter. Run passes an element of the
    // registry.
    const Command& m_command;
};

// The synopsis on one line, for the error line.
std::string OneLineUsage(const Command& command) {
    std::string text = command.synopsis;
    // Each search resumes at the replacement, which contains no newline, so the loop ends. "a\nb"
    // becomes "a | b".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, " | ");
    return "usage: " + text;
}

// Edits (insert, delete, replace, swap two neighbours) from one word to the other.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known word nearest to a mistyped one, as " (did you mean 'x'?)"; empty when none is near
// enough to be what was meant (a third of the word's letters, at least one, may be wrong) or the
// word begins a known one ("--form" is taken as "--format" by nobody, so it is offered too).
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::max<size_t>(1, typed.size() / 3) + 1;
    for (const std::string& word : known) {
        size_t distance = Distance(typed, word);
        if (typed.size() >= 3 && word.rfind(typed, 0) == 0)
            distance = std::min<size_t>(distance, 1);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = word;
        }
    }
    return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames())
            names.push_back("--" + name);
        for (const std::string& name : option->get_snames())
            names.push_back("-" + name);
    }
    return names;
}

// CLI11's wording, turned into the tool's.
std::string ParseMessage(const CLI::ParseError& error, const CLI::App& app) {
    std::string message = error.what();
    const std::string extras = "The following argument was not expected: ";
    if (message.rfind(extras, 0) == 0) {
        const std::string arg = message.substr(extras.size());
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            return "unknown option '" + arg + "'" + DidYouMean(name, OptionNames(app));
        }
        return "unexpected operand '" + arg + "'";
    }
    const std::string extrasMany = "The following arguments were not expected: ";
    if (message.rfind(extrasMany, 0) == 0)
        return "unexpected arguments: " + message.substr(extrasMany.size());
    return message;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(ToolUsage().c_str(), stderr);
        return ExitUnusable;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(ToolUsage().c_str(), stdout);
        return ExitOk;
    }
    if (first == "--version") {
        std::printf("partfam %s\n", PARTFAM_VERSION);
        return ExitOk;
    }
    // For the build, which installs what they print; not listed in the help.
    if (first == "--man-page" || first == "--bash-completion") {
        const std::string text = first == "--man-page" ? ManPage(PARTFAM_VERSION) : BashCompletion();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return ExitOk;
    }
    const Command* command = FindCommand(first);
    if (!command) {
        std::vector<std::string> names;
        for (const Command& c : Commands())
            names.push_back(c.name);
        const bool option = first.size() > 1 && first[0] == '-';
        std::string hint = DidYouMean(first, option ? std::vector<std::string>{"--help", "--version"} : names);
        PrintError((option ? "unknown option '" : "unknown command '") + first + "'" +
                   (hint.empty() ? " (see 'partfam --help')" : hint));
        return ExitUnusable;
    }
    CLI::App app(command->summary, std::string("partfam ") + command->name);
    app.formatter(std::make_shared<CommandFormatter>(*command));
    const Runner run = command->setup(app);
    // Every command reads files: one bound for all of them.
    std::string maxSize;
    app.add_option("--max-size", maxSize,
                   "the largest file read, in bytes or with K, M, G or T (binary: 4G is 4 GiB); default 2G")
        ->type_name("SIZE");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return ExitOk;
    } catch (const CLI::ParseError& error) {
        PrintError(std::string(command->name) + ": " + ParseMessage(error, app) + "; " + OneLineUsage(*command));
        return ExitUnusable;
    }
    if (!maxSize.empty()) {
        uint64_t bytes = 0;
        if (!ParseSize(maxSize, bytes)) {
            PrintError(std::string(command->name) + ": --max-size takes a size such as 512M or 4G, not '" + maxSize +
                       "'; " + OneLineUsage(*command));
            return ExitUnusable;
        }
        platform::SetMaxReadBytes(bytes);
    }
    return run();
}

} // namespace
} // namespace partfam::cli

namespace {

// What a command printed may still sit in the buffer: a full disk or a closed output shows only
// when it goes out, and a run whose output was lost has failed, whatever the command found.
int WithOutputWritten(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if ((flushed && !std::ferror(stdout)) || status == partfam::cli::ExitUnusable)
        return status; // written, or already a failure with its own message
    partfam::cli::PrintError(std::string("cannot write the output") +
                             (!flushed && errno ? std::string(" (") + std::strerror(errno) + ")" : ""));
    return partfam::cli::ExitUnusable;
}

} // namespace

int main(int argc, char** argv) {
    int status = partfam::cli::ExitUnusable;
    try {
        status = partfam::cli::Run(argc, argv);
    } catch (const std::exception& e) {
        partfam::cli::PrintError(e.what());
    }
    return WithOutputWritten(status);
}
