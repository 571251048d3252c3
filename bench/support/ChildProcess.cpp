/*
 * Measures a program through two nested processes and a pipe. RunProgram forks and re-executes
 * this binary with a flag; in that copy, RunAsMeasuringChild recognises the flag, has
 * RunAndMeasure fork and time the program, and prints the figures to stdout, which is the pipe.
 * RunProgram then parses them. Failure travels back as a negative time and a nonzero exit code.
 */
#include "support/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace partfam::bench {
namespace {

constexpr const char* kMeasureFlag = "--measure-child";

std::pair<double, long> RunAndMeasure(char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Silenced after the fork only, because the measuring copy's own stdout must still carry
        // the report.
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(127);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 yields the usage of this one child; a failed exec arrives here as exit code 127.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1.0, 0};
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), usage.ru_maxrss};
}

} // namespace

std::pair<double, long> RunProgram(const std::vector<std::string>& command) {
    int channel[2];
    if (::pipe(channel) != 0)
        return {-1.0, 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::close(channel[1]);
        std::vector<char*> args{const_cast<char*>("/proc/self/exe"), const_cast<char*>(kMeasureFlag)};
        for (const std::string& arg : command)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[128];
    // Reads until end of file, which needs the parent's write end closed first.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    double seconds = -1.0;
    long kib = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(report.c_str(), "%lf %ld", &seconds, &kib) != 2)
        return {-1.0, 0};
    return {seconds, kib};
}

bool RunAsMeasuringChild(int argc, char** argv, int& exitCode) {
    // With argc at least 3, argv + 2 starts with a program name and keeps the terminating null
    // execvp needs.
    if (argc <= 2 || std::string(argv[1]) != kMeasureFlag)
        return false;
    const auto [seconds, kib] = RunAndMeasure(argv + 2);
    std::printf("%.6f %ld\n", seconds, kib);
    exitCode = seconds < 0 ? 1 : 0;
    return true;
}

} // namespace partfam::bench
