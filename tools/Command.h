// The partfam tool's commands. Each command lives in its own file and registers itself with
// PARTFAM_COMMAND, so adding a command touches nothing but that file: the dispatcher (main.cpp)
// gives it a subcommand to declare its options and operands on, parses the command line and
// runs what the command returned.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace partfam::cli {

// Exit statuses shared by every command, as diff(1) has them.
enum ExitStatus { ExitOk = 0, ExitProblems = 1, ExitUnusable = 2 };

// What runs a command once its command line has been parsed into the variables it bound.
using Runner = std::function<int()>;

struct Command {
    const char* name;
    const char* summary;  // one line for the tool's --help
    const char* synopsis; // "partfam NAME OPERANDS [OPTIONS]" lines, separated by '\n'
    const char* details;  // what the command does, below the synopsis in its --help
    // Declares the options and operands on the command's subcommand; the runner it returns
    // reads them after parsing.
    Runner (*setup)(CLI::App& app);
};

bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

// One clear line on standard error, prefixed with the tool's name.
void PrintError(const std::string& message);

} // namespace partfam::cli

#define PARTFAM_CLI_CONCAT2(a, b) a##b
#define PARTFAM_CLI_CONCAT(a, b) PARTFAM_CLI_CONCAT2(a, b)
#define PARTFAM_COMMAND(...)                                                                                           \
    namespace {                                                                                                        \
    const bool PARTFAM_CLI_CONCAT(registeredCommand, __LINE__) = ::partfam::cli::RegisterCommand({__VA_ARGS__});       \
    }
