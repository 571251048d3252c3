// Runs the partfam tool as a user would, for the tests of its commands: the tool is the one
// named by the PARTFAM_CLI environment variable (set by CTest); its output and messages are
// caught in files of a folder the test owns.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace partfam::test {

struct ToolRun {
    int status = -1; // exit status; -1 when the tool did not exit normally
    std::string out, err;
};

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tool's path, or empty when PARTFAM_CLI names none (tests then skip).
inline std::string ToolPath() {
    const char* cli = std::getenv("PARTFAM_CLI");
    return cli ? cli : "";
}

inline ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& folder) {
    std::string command = ShellQuote(tool);
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    const std::string out = folder + "/stdout.txt", err = folder + "/stderr.txt";
    const int raw = std::system((command + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null").c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFileText(out);
    run.err = ReadFileText(err);
    return run;
}

} // namespace partfam::test
