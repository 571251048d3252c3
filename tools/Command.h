// The partfam tool's commands. Each command lives in its own file and registers itself with
// PARTFAM_COMMAND, so adding a command touches nothing but that file.
#pragma once

#include <string>
#include <vector>

namespace partfam::cli {

// Exit statuses shared by every command.
enum ExitStatus { ExitOk = 0, ExitProblems = 1, ExitUnusable = 2 };

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* summary; // one line for the tool's --help
    CommandFn run;       // gets the arguments after the command name
};

bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

// One clear line on standard error, prefixed with the tool's name.
void PrintError(const std::string& message);

} // namespace partfam::cli

#define PARTFAM_CLI_CONCAT2(a, b) a##b
#define PARTFAM_CLI_CONCAT(a, b) PARTFAM_CLI_CONCAT2(a, b)
#define PARTFAM_COMMAND(name, summary, fn)                                                                             \
    namespace {                                                                                                        \
    const bool PARTFAM_CLI_CONCAT(registeredCommand, __LINE__) = ::partfam::cli::RegisterCommand({name, summary, fn}); \
    }
