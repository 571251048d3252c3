/*
 * Produces the man page and the bash completion script as text by going through the registered
 * commands. For each command a new parser is passed to the command's setup, and the option names,
 * value types and descriptions are read back from it; no command is run. An option's type name
 * therefore does double duty: it is printed in the man page and decides what the shell offers
 * after that option.
 */
#include "Documentation.h"

#include <sstream>

#include "Command.h"

namespace partfam::cli {
namespace {

// roff takes a leading "." or "'" as a request and "\" as an escape.
std::string Roff(const std::string& text) {
    std::string out;
    // The beginning of the text counts as a line start, as does whatever follows a newline.
    bool lineStart = true;
    for (char c : text) {
        // The \& prints nothing but keeps the character from being first on its line: ".x" becomes
        // "\&.x".
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The options a command declares, as its parser knows them.
std::vector<const CLI::Option*> Options(CLI::App& app, const Command& command) {
    // Needs a parser without these options, since declaring a name twice throws. The runner that
    // setup returns is dropped, and with it the storage the options write to, so app may be
    // queried afterwards but must not parse. The pointers returned belong to app, which has to
    // outlive them.
    command.setup(app);
    // The const reference selects the overload that returns pointers to const options.
    const CLI::App& declared = app;
    return declared.get_options([](const CLI::Option* option) { return option->nonpositional(); });
}

bool TakesValue(const CLI::Option* option) {
    // A flag expects no values, so its minimum is 0.
    return option->get_expected_min() > 0;
}

std::string Names(const CLI::Option* option) {
    std::string names;
    // The parser keeps names without their dashes, so they are put back here: "o" and "output"
    // give "-o, --output".
    for (const std::string& s : option->get_snames())
        names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames())
        names += (names.empty() ? "--" : ", --") + l;
    return names;
}

} // namespace

std::string ManPage(const std::string& version) {
    std::string page = ".TH PARTFAM 1 \"\" \"partfam " + version +
                       "\" \"User Commands\"\n"
                       ".SH NAME\npartfam \\- read, evaluate and compare families of parametric parts\n"
                       ".SH SYNOPSIS\n.B partfam\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIOPERANDS\\fR]\n.br\n"
                       ".B partfam \\-\\-version\n"
                       ".SH DESCRIPTION\nOptions may come before or after the operands; \\fB\\-\\-\\fR ends the "
                       "options. Every command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n"
                       ".SH COMMANDS\n";
    for (const Command& command : Commands()) {
        CLI::App app;
        const auto options = Options(app, command);
        page += ".SS " + std::string(command.name) + "\n";
        std::istringstream synopsis(command.synopsis);
        // A break after each line keeps roff from joining the synopsis lines into one paragraph.
        for (std::string line; std::getline(synopsis, line);)
            page += Roff(line) + "\n.br\n";
        page += ".PP\n" + Roff(command.details);
        for (const CLI::Option* option : options) {
            // Every command has the help option, and the description above already covers it.
            if (option->get_lnames() == std::vector<std::string>{"help"})
                continue;
            const std::string value = TakesValue(option) ? " " + option->get_type_name() : "";
            page += ".TP\n.B " + Roff(Names(option)) + Roff(value) + "\n" + Roff(option->get_description()) + "\n";
        }
    }
    page += ".SH EXIT STATUS\n0 when all is well, 1 when \\fBcheck\\fR found problems or \\fBdiff\\fR found "
            "differences, 2 for unusable input or a refused request.\n";
    return page;
}

std::string BashCompletion() {
    std::string commands, cases;
    for (const Command& command : Commands()) {
        commands += (commands.empty() ? "" : " ") + std::string(command.name);
        CLI::App app;
        std::string words, values;
        for (const CLI::Option* option : Options(app, command)) {
            for (const std::string& l : option->get_lnames())
                words += " --" + l;
            for (const std::string& s : option->get_snames())
                words += " -" + s;
            // Only long names get a case, so after a short one such as -o the script goes on to
            // its general completion, which offers file names.
            if (!TakesValue(option) || option->get_lnames().empty())
                continue;
            // The value's name says what it is: choices ("text|json"), a folder, a file, or text
            // the shell cannot guess (a language, column IDs).
            const std::string type = option->get_type_name();
            // The default is an empty reply, so that file names are not offered where they make no
            // sense.
            std::string reply = "COMPREPLY=()";
            if (type.find('|') != std::string::npos) {
                std::string choices = type;
                for (char& c : choices)
                    c = c == '|' ? ' ' : c;
                reply = "COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\"))";
            } else if (type == "DIR") {
                reply = "COMPREPLY=($(compgen -d -- \"$cur\"))";
            } else if (type == "FILE" || type.rfind("OUT", 0) == 0) {
                reply = "COMPREPLY=($(compgen -f -- \"$cur\"))";
            }
            // The return ends the shell function here, before the command's option list is
            // considered.
            values += "            --" + option->get_lnames().front() + ") " + reply + "; return ;;\n";
        }
        // words starts with a space, which substr drops; with no words it must start at 0, because
        // position 1 of an empty string throws.
        cases += "    " + std::string(command.name) + ")\n        case \"$prev\" in\n" + values +
                 "        esac\n        options=\"" + words.substr(words.empty() ? 0 : 1) + "\" ;;\n";
    }
    return "# bash completion for partfam\n"
           "_partfam() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} options\n"
           "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
           commands +
           " --help --version\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case \"${COMP_WORDS[1]}\" in\n" +
           cases +
           "    *) return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _partfam partfam\n";
}

} // namespace partfam::cli
