// Reading every cell of the 10,000-member benchmark family from Python, against the same loop in
// C++ in the same run. The interpreter is embedded, and the Python loops read through the module
// as a script would. Each Python benchmark reports x_cpp: its time per cell over the C++ loop's.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"
#include "support/TableReads.h"

namespace py = pybind11;

namespace {

const char kScript[] = R"(
import partfam

def open_family(text, strings):
    return partfam.Family.from_xml(text, strings)

def read_cells(table, members, columns):
    count = 0
    for member in members:
        for column in columns:
            try:
                table[member, column]
            except partfam.EvalError:
                pass
            count += 1
    return count

def read_rows(table):
    return len(table.to_rows(errors="none"))
)";

void BM_ReadCellsCpp(benchmark::State& state) {
    const auto& input = partfam::bench::EvaluationBenchmarkFamily();
    CEncapFamily family(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
    CEncapFamilyTable& table = *family.GetEncapFamilyTable();
    partfam::bench::ReadEveryCell(table);
    const double cells = static_cast<double>(table.GetRowsCount() * table.GetColumnsCount());
    for (auto _ : state)
        benchmark::DoNotOptimize(partfam::bench::ReadEveryCell(table));
    state.counters["ns_per_cell"] =
        benchmark::Counter(cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct PythonFamily {
    py::dict scope;
    py::object family, table, members, columns;
    double cells = 0.0;

    PythonFamily() {
        py::exec(kScript, scope);
        const auto& input = partfam::bench::EvaluationBenchmarkFamily();
        family = scope["open_family"](input.familyXml, input.stringXmls);
        table = family.attr("table");
        members = table.attr("members");
        py::list ids;
        for (py::handle column : table.attr("columns"))
            ids.append(column.attr("id"));
        columns = ids;
        cells = static_cast<double>(py::len(members) * py::len(columns));
        scope["read_cells"](table, members, columns); // warm
    }
};

// Wall time, as the C++ loop's, so that the ratio compares like with like.
void Report(benchmark::State& state, double cells) {
    state.counters["ns_per_cell"] =
        benchmark::Counter(cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadCellsPython(benchmark::State& state) {
    PythonFamily python;
    py::object read = python.scope["read_cells"];
    for (auto _ : state)
        benchmark::DoNotOptimize(read(python.table, python.members, python.columns));
    Report(state, python.cells);
}

void BM_ReadRowsPython(benchmark::State& state) {
    PythonFamily python;
    py::object read = python.scope["read_rows"];
    for (auto _ : state)
        benchmark::DoNotOptimize(read(python.table));
    Report(state, python.cells);
}

BENCHMARK(BM_ReadCellsCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCellsPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRowsPython)->Unit(benchmark::kMillisecond);

// Adds x_cpp to each Python run: its time over the C++ run's of the same kind (a single run, or
// the mean or median of repetitions). Every run reads the same cells.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> copy = runs;
        for (Run& run : copy) {
            const std::string kind = run.run_type == Run::RT_Aggregate ? run.aggregate_name : "";
            if (kind != "" && kind != "mean" && kind != "median")
                continue;
            if (run.benchmark_name().find("Cpp") != std::string::npos)
                m_cpp[kind] = run.GetAdjustedRealTime();
            else if (m_cpp.count(kind))
                run.counters["x_cpp"] = run.GetAdjustedRealTime() / m_cpp[kind];
        }
        ConsoleReporter::ReportRuns(copy);
    }

private:
    std::map<std::string, double> m_cpp;
};

} // namespace

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, PARTFAM_PYTHON_MODULE_DIR);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
