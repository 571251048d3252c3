#include "Command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace partfam::cli {

static std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<Command>& Commands() {
    auto& commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "partfam: %s\n", message.c_str());
}

static void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: partfam COMMAND [ARGS...]\n\n"
                      "Reads, evaluates and writes families of parametric parts.\n\ncommands:\n");
    for (const Command& c : Commands())
        std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'partfam COMMAND --help' describes one command.\n");
}

} // namespace partfam::cli

int main(int argc, char** argv) {
    using namespace partfam::cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return ExitUnusable;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return ExitOk;
    }
    for (const Command& c : Commands()) {
        if (name == c.name) {
            try {
                return c.run(std::vector<std::string>(argv + 2, argv + argc));
            } catch (const std::exception& e) {
                PrintError(e.what());
                return ExitUnusable;
            }
        }
    }
    PrintError("unknown command '" + name + "' (see 'partfam --help')");
    return ExitUnusable;
}
