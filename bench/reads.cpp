// Fast reads: what a host pays to open a family and read its cells, at 10,000 and 50,000 members
// of 30 columns, each figure set against a baseline measured in the same run, so that the noise
// of a shared machine cancels. Each runs three times; after the usual table the run prints the
// ratios of the medians:
//
//   warm read         GetValue over every row x column, against a hash lookup of the row ID and
//                     a copy of one of its cells held by column position
//   unitless read     a cell whose value comes only without units (evaluated anew at each read),
//                     against the same lookup
//   cold evaluation   reading every cell of a fresh family, against opening it
//   cached reopen     reading every cell after a reopen with the disk cache, against the warm read
//   open              CEncapFamily construction, against a bare libxml2 parse and walk
//   open from UTF-8   the same from the file's UTF-8 text, as the tool opens a family
//   info              `partfam info FILE`, against `xmllint --noout FILE`, in time and peak memory
//
// and, for the per-cell figures, the cost per cell at 50,000 members over that at 10,000.
//
// The repetitions of all benchmarks run interleaved in a random order
// (--benchmark_enable_random_interleaving, on unless the command line says otherwise), so the
// two sides of a ratio meet the same load on a shared machine rather than one minute apart.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "partfam.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/ChildProcess.h"
#include "support/FamilyGenerator.h"
#include "support/TableReads.h"

namespace {

namespace gen = partfam::bench;

const int kSizes[] = {10000, 50000};

// One generated family per size, its texts, and a folder of its own for files.
struct Input {
    gen::GeneratedFamily generated;
    gen::WideFamily wide;
    std::string folder;
    std::string familyFile;
    std::u16string unitlessColumn = gen::Widen(gen::kUnitlessColumn);
};

std::string MakeFolder() {
    std::string pattern = partfam::platform::JoinPath(partfam::platform::TempFolder(), "bench-reads-XXXXXX");
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

std::map<std::pair<int, bool>, std::unique_ptr<Input>>& Inputs() {
    static std::map<std::pair<int, bool>, std::unique_ptr<Input>> inputs;
    return inputs;
}

// The family of the other figures has no unitless column, whose reads would dominate theirs.
const Input& InputFor(int members, bool unitlessColumn = false) {
    auto& input = Inputs()[{members, unitlessColumn}];
    if (!input) {
        partfam::platform::SetUserLocaleOverride("en_US");
        gen::FamilyShape shape;
        shape.members = members;
        shape.columns = 30;
        shape.formulaColumns = 6;
        shape.unitlessColumn = unitlessColumn;
        input = std::make_unique<Input>();
        input->generated = gen::GenerateFamily(shape);
        input->wide = gen::Widen(input->generated);
        input->folder = MakeFolder();
        input->familyFile = partfam::platform::JoinPath(input->folder, "family.xml");
        std::ofstream(input->familyFile, std::ios::binary) << input->generated.familyXml;
    }
    return *input;
}

std::u16string CacheFolder(const Input& input) {
    return partfam::ToUtf16(partfam::platform::JoinPath(input.folder, "cache"));
}

std::unique_ptr<CEncapFamily> Open(const Input& input, bool cached = false) {
    return std::make_unique<CEncapFamily>(input.wide.familyXml, input.wide.stringXmls,
                                          cached ? CacheFolder(input) : std::u16string(), new CDefaultEvaluatorProvider,
                                          false);
}

// A family opened and read once, for the warm reads.
CEncapFamily& WarmFamily(int members, bool unitlessColumn = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<CEncapFamily>> families;
    auto& family = families[{members, unitlessColumn}];
    if (!family) {
        family = Open(InputFor(members, unitlessColumn));
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        partfam::bench::ReadEveryCell(table);
        // Every value stored after a unitless cell's read ends its plan; a second read of the
        // column, with all values in place, keeps the plans the timed reads then use.
        if (unitlessColumn) {
            std::u16string value;
            for (const std::u16string& row : table.GetAllRowIDs())
                table.GetValue(row, InputFor(members, true).unitlessColumn, value);
        }
    }
    return *family;
}

void PerCell(benchmark::State& state, size_t cells) {
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(cells) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The least a warm read can be: the row's cells found by a hash lookup of its ID, one of them
// copied out by column position.
void BM_Baseline(benchmark::State& state) {
    CEncapFamilyTable& table = *WarmFamily(static_cast<int>(state.range(0))).GetEncapFamilyTable();
    const auto& rows = table.GetAllRowIDs();
    const auto& columns = table.GetAllColumnIDs();
    std::unordered_map<std::u16string, std::vector<std::u16string>> values;
    for (const std::u16string& row : rows) {
        std::vector<std::u16string>& cells = values[row];
        for (const std::u16string& column : columns) {
            cells.emplace_back();
            table.GetValue(row, column, cells.back());
        }
    }
    for (auto _ : state) {
        size_t bytes = 0;
        std::u16string value;
        for (const std::u16string& row : rows)
            for (size_t c = 0; c < columns.size(); ++c) {
                value = values.find(row)->second[c];
                bytes += value.size();
            }
        benchmark::DoNotOptimize(bytes);
    }
    PerCell(state, rows.size() * columns.size());
}

void BM_WarmRead(benchmark::State& state) {
    CEncapFamilyTable& table = *WarmFamily(static_cast<int>(state.range(0))).GetEncapFamilyTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
    PerCell(state, table.GetRowsCount() * table.GetColumnsCount());
}

void BM_UnitlessRead(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)), true);
    CEncapFamilyTable& table = *WarmFamily(static_cast<int>(state.range(0)), true).GetEncapFamilyTable();
    const auto& rows = table.GetAllRowIDs();
    std::u16string value;
    for (auto _ : state)
        for (const std::u16string& row : rows) {
            if (table.GetValue(row, input.unitlessColumn, value) != CTableEvaluator::EvalUnitless)
                state.SkipWithError("the unitless column gave another result");
            benchmark::DoNotOptimize(value);
        }
    PerCell(state, rows.size());
}

void BM_Open(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto family = Open(input);
        benchmark::DoNotOptimize(family->GetEncapFamilyTable()->GetRowsCount());
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
}

void BM_OpenUtf8(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto family = std::make_unique<CEncapFamily>(input.generated.familyXml, input.generated.stringXmls,
                                                     std::u16string(), new CDefaultEvaluatorProvider, false);
        benchmark::DoNotOptimize(family->GetEncapFamilyTable()->GetRowsCount());
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
}

void BM_ColdEvaluation(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open(input);
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        cells = table.GetRowsCount() * table.GetColumnsCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    PerCell(state, cells);
}

// The reads of a session that found the disk cache; opening and closing are not timed.
void BM_CachedReopenRead(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    std::error_code ignored;
    std::filesystem::remove_all(partfam::ToUtf8(CacheFolder(input)), ignored);
    std::filesystem::create_directories(partfam::ToUtf8(CacheFolder(input)), ignored);
    {
        auto family = Open(input, true);
        partfam::bench::ReadEveryCell(*family->GetEncapFamilyTable());
    }
    size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto family = Open(input, true);
        CEncapFamilyTable& table = *family->GetEncapFamilyTable();
        cells = table.GetRowsCount() * table.GetColumnsCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    PerCell(state, cells);
}

// Every element's attributes read into wide strings, as any loader of the document must.
size_t Walk(xmlNode* node) {
    size_t count = 0;
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
            const std::u16string wide = partfam::ToUtf16(reinterpret_cast<const char*>(value));
            count += wide.size();
            xmlFree(value);
        }
        count += Walk(node->children);
    }
    return count;
}

void BM_BareParseAndWalk(benchmark::State& state) {
    const std::string& text = InputFor(static_cast<int>(state.range(0))).generated.familyXml;
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(Walk(xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
    }
}

void RunTool(benchmark::State& state, const std::vector<std::string>& command) {
    std::vector<std::string> argv = command;
    argv.push_back(InputFor(static_cast<int>(state.range(0))).familyFile);
    long peak = 0;
    for (auto _ : state) {
        const auto [seconds, kib] = partfam::bench::RunProgram(argv);
        if (seconds < 0) {
            state.SkipWithError(("cannot run " + argv[0]).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        peak = std::max(peak, kib);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_Xmllint(benchmark::State& state) {
    RunTool(state, {"xmllint", "--noout"});
}

void BM_Info(benchmark::State& state) {
    RunTool(state, {PARTFAM_TOOL, "info"});
}

// Three repetitions of each, of which the ratios take the medians.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes)
        b->Arg(size);
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Baseline)->Apply(Sizes);
BENCHMARK(BM_WarmRead)->Apply(Sizes);
BENCHMARK(BM_UnitlessRead)->Apply(Sizes);
BENCHMARK(BM_Open)->Apply(Sizes)->MinWarmUpTime(0.5);
BENCHMARK(BM_OpenUtf8)->Apply(Sizes)->MinWarmUpTime(0.5);
BENCHMARK(BM_ColdEvaluation)->Apply(Sizes);
BENCHMARK(BM_CachedReopenRead)->Apply(Sizes);
BENCHMARK(BM_BareParseAndWalk)->Apply(Sizes)->MinWarmUpTime(0.5);
BENCHMARK(BM_Xmllint)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_Info)->Apply(Sizes)->UseManualTime();

// After the usual table: each figure's median over its baseline's, and the per-cell costs at 50,000
// members over those at 10,000.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            // Of repeated runs only the median counts: one slow repetition on a shared machine
            // should not move a ratio.
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
                continue;
            if (run.run_name.args.empty())
                continue;
            Figures& figures = m_figures[std::stoi(run.run_name.args)];
            const std::string& what = run.run_name.function_name;
            figures.time[what] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters)
                figures.counters[what + "." + counter] = value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Ratio {
            const char* label;
            const char* what;
            const char* against;
            const char* counter; // empty: time
        };
        const Ratio ratios[] = {
            {"warm read / hash lookup and copy", "BM_WarmRead", "BM_Baseline", "ns_per_cell"},
            {"unitless read / hash lookup and copy", "BM_UnitlessRead", "BM_Baseline", "ns_per_cell"},
            {"cold evaluation / open", "BM_ColdEvaluation", "BM_Open", ""},
            {"cached reopen read / warm read", "BM_CachedReopenRead", "BM_WarmRead", "ns_per_cell"},
            {"open / bare parse and walk", "BM_Open", "BM_BareParseAndWalk", ""},
            {"open from UTF-8 / bare parse and walk", "BM_OpenUtf8", "BM_BareParseAndWalk", ""},
            {"info / xmllint --noout, time", "BM_Info", "BM_Xmllint", ""},
            {"info / xmllint --noout, peak memory", "BM_Info", "BM_Xmllint", "peak_MiB"},
        };
        std::printf("\nratios in this run (members: 10,000 | 50,000):\n");
        for (const Ratio& ratio : ratios) {
            std::printf("  %-40s", ratio.label);
            for (int size : kSizes)
                std::printf(
                    " %8s",
                    Format(Value(size, ratio.what, ratio.counter), Value(size, ratio.against, ratio.counter)).c_str());
            std::printf("\n");
        }
        std::printf("\ncost per cell, 50,000 members / 10,000 members (1.0 = flat):\n");
        for (const char* what :
             {"BM_Baseline", "BM_WarmRead", "BM_UnitlessRead", "BM_ColdEvaluation", "BM_CachedReopenRead"})
            std::printf("  %-40s %8s\n", what,
                        Format(Value(kSizes[1], what, "ns_per_cell"), Value(kSizes[0], what, "ns_per_cell")).c_str());
    }

private:
    struct Figures {
        std::map<std::string, double> time;
        std::map<std::string, double> counters;
    };

    double Value(int size, const std::string& what, const std::string& counter) const {
        const auto figures = m_figures.find(size);
        if (figures == m_figures.end())
            return 0;
        const auto& map = counter.empty() ? figures->second.time : figures->second.counters;
        const auto it = map.find(counter.empty() ? what : what + "." + counter);
        return it == map.end() ? 0 : it->second;
    }

    static std::string Format(double value, double baseline) {
        if (value <= 0 || baseline <= 0)
            return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", value / baseline);
        return text;
    }

    std::map<int, Figures> m_figures;
};

} // namespace

int main(int argc, char** argv) {
    if (int exitCode = 0; partfam::bench::RunAsMeasuringChild(argc, argv, exitCode))
        return exitCode;
    std::vector<char*> args(argv, argv + argc);
    const std::string interleave = "--benchmark_enable_random_interleaving";
    if (std::none_of(args.begin(), args.end(),
                     [&](const char* arg) { return std::string(arg).rfind(interleave, 0) == 0; }))
        args.insert(args.begin() + 1, const_cast<char*>("--benchmark_enable_random_interleaving=true"));
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    for (const auto& [size, input] : Inputs())
        if (input && !input->folder.empty())
            std::filesystem::remove_all(input->folder, ignored);
    return 0;
}
