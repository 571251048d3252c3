// The evaluated export of a 10,000-member family (GetEvaluatedXml, from a cold table) against
// what it cannot do without: evaluating every cell cold and serialising the family document
// once. Both run here, and the ratio of the two is printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

std::unique_ptr<CEncapFamily> Open() {
    const auto& input = partfam::bench::EvaluationBenchmarkFamily();
    return std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
}

// Every iteration starts from a freshly opened family, so nothing is cached; opening and
// destroying it are not timed.
template <typename Work> void Cold(benchmark::State& state, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open();
        state.ResumeTiming();
        benchmark::DoNotOptimize(work(*family));
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
}

void BM_EvaluateAndSerialise(benchmark::State& state) {
    Cold(state, [](CEncapFamily& family) {
        CEncapFamilyTable& table = *family.GetEncapFamilyTable();
        size_t size = 0;
        std::u16string value;
        for (const std::u16string& row : table.GetAllRowIDs())
            for (const std::u16string& column : table.GetAllColumnIDs()) {
                table.GetValue(row, column, value);
                size += value.size();
            }
        std::u16string xml;
        family.GetFamilyXML().GetXml(xml);
        return size + xml.size();
    });
}

void BM_EvaluatedXml(benchmark::State& state) {
    Cold(state, [](CEncapFamily& family) {
        std::u16string xml;
        family.GetEncapFamilyTable()->GetEvaluatedXml(xml);
        return xml.size();
    });
}

BENCHMARK(BM_EvaluateAndSerialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluatedXml)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions, the median stands for the benchmark.
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !times.count(name))
                times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto baseline = reporter.times.find("BM_EvaluateAndSerialise");
    const auto exported = reporter.times.find("BM_EvaluatedXml");
    if (baseline != reporter.times.end() && exported != reporter.times.end() && baseline->second > 0)
        std::printf("GetEvaluatedXml / (cold evaluation + one serialisation): %.2f (at most 1.5)\n",
                    exported->second / baseline->second);
    return 0;
}
