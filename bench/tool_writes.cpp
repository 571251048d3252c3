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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/ChildProcess.h"
#include "support/FamilyGenerator.h"

namespace {

namespace gen = partfam::bench;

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
        const auto info = partfam::bench::RunProgram({PARTFAM_TOOL, "info", input.original});
        const auto set = partfam::bench::RunProgram({PARTFAM_TOOL, "set", input.edited, "--member", input.member,
                                                     "--column", gen::kDiameterColumn, "17", "--in-place"});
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
    if (int exitCode = 0; partfam::bench::RunAsMeasuringChild(argc, argv, exitCode))
        return exitCode;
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
