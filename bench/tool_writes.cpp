// What a one-cell edit of a large family costs as a whole process, against reading it:
// `partfam set FILE --member M --column C V --in-place` of the 50,000-member generated family
// against `partfam info FILE`, in wall time and peak memory. The two run in turn in every round
// (info, then set on a fresh copy), so that the noise of a shared machine falls on both alike;
// the figures are the medians of the rounds' ratios:
//
//   set --in-place / info, time     at most 1.3: the save writes what the edit changed and copies
//                                   the rest of the file as it was read
//   set --in-place / info, memory   at most 1.2: the file's text is not held twice
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/FamilyGenerator.h"

namespace {

namespace gen = partfam::bench;

constexpr const char* kMeasureFlag = "--measure-child";

struct Input {
    std::string folder, original, edited, member;
};

const Input& TheInput() {
    static Input input = [] {
        Input made;
        std::string pattern = partfam::platform::JoinPath(partfam::platform::TempFolder(), "bench-writes-XXXXXX");
        made.folder = ::mkdtemp(&pattern[0]) ? pattern : std::string();
        gen::FamilyShape shape;
        shape.members = 50000;
        const gen::GeneratedFamily family = gen::GenerateFamily(shape);
        made.original = made.folder + "/family.xml";
        made.edited = made.folder + "/edited.xml";
        made.member = family.rowIds.front();
        std::ofstream(made.original, std::ios::binary) << family.familyXml;
        return made;
    }();
    return input;
}

// Runs a program with its output thrown away; its wall time in seconds and peak resident size in
// KiB, or a negative time when it failed.
std::pair<double, long> RunAndMeasure(char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(127);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1.0, 0};
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), usage.ru_maxrss};
}

// A child forked from this large process would count its pages as its own peak, so the program
// is started from a fresh, small copy of this one, which reports the figures through a pipe.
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_OneCellSetOverInfo(benchmark::State& state) {
    const Input& input = TheInput();
    std::vector<double> timeRatios, memoryRatios;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(input.original, input.edited, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        const auto info = RunProgram({PARTFAM_TOOL, "info", input.original});
        const auto set = RunProgram({PARTFAM_TOOL, "set", input.edited, "--member", input.member, "--column",
                                     gen::kDiameterColumn, "17", "--in-place"});
        if (info.first < 0 || set.first < 0) {
            state.SkipWithError("cannot run the tool");
            return;
        }
        state.SetIterationTime(set.first);
        timeRatios.push_back(set.first / info.first);
        memoryRatios.push_back(static_cast<double>(set.second) / static_cast<double>(info.second));
    }
    state.counters["time_ratio"] = Median(timeRatios);
    state.counters["memory_ratio"] = Median(memoryRatios);
}
BENCHMARK(BM_OneCellSetOverInfo)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == kMeasureFlag) {
        const auto [seconds, kib] = RunAndMeasure(argv + 2);
        std::printf("%.6f %ld\n", seconds, kib);
        return seconds < 0 ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    if (!TheInput().folder.empty())
        std::filesystem::remove_all(TheInput().folder, ignored);
    return 0;
}
