// Peak memory of a CSV import per byte of the table, for tables of 1 to 10 MiB of short rows
// (",3" each, every row a new member, the costliest shape per byte), in a dry run and for the
// reader alone. Each figure is a child process's peak resident size (ru_maxrss from wait4) less
// that of a child that makes the same text and stops, so the program, the family and the text
// itself are not counted. The run prints the figure per byte at each size and the ratio of the
// largest to the smallest (flat is 1).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "partfam.h"

namespace {

const char16_t kFamily[] = uR"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="l" ValueType="double" UnitType="mm" KeyWeight="2"/>
</Columns><Rows>
  <Row RowId="a"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">10</Cell></Row>
</Rows></FamilyTable></Family>)";

std::string ShortRows(size_t bytes) {
    std::string csv = "RowId,d\n";
    csv.reserve(bytes + 3);
    while (csv.size() < bytes)
        csv += ",3\n";
    return csv;
}

enum class Work { TextOnly, Reader, DryRun };

// The child's peak resident size in bytes, or -1 when it failed.
double ChildPeak(size_t bytes, Work work) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string csv = ShortRows(bytes);
        bool ok = true;
        if (work == Work::Reader) {
            partfam::CsvTable table;
            std::string error;
            ok = partfam::ReadCsv(csv, table, error) && table.RecordCount() > 0;
        } else if (work == Work::DryRun) {
            CEncapFamily family(kFamily, {}, u"", new CDefaultEvaluatorProvider, false);
            partfam::TableImportOptions options;
            options.dryRun = true;
            partfam::TableImportReport report;
            ok = partfam::ImportTableCsv(*family.GetEncapFamilyTable(), csv, options, report) &&
                 !report.addedMembers.empty();
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) * 1024; // in KiB on Linux
}

std::map<std::string, std::map<size_t, double>> g_perByte; // by work, by size

void Measure(benchmark::State& state, Work work, const char* name) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    double perByte = 0;
    for (auto _ : state) {
        const double base = ChildPeak(bytes, Work::TextOnly), peak = ChildPeak(bytes, work);
        if (base < 0 || peak < 0) {
            state.SkipWithError("the child failed");
            return;
        }
        perByte = (peak - base) / static_cast<double>(bytes);
    }
    state.counters["peak_bytes_per_input_byte"] = perByte;
    g_perByte[name][bytes >> 20] = perByte;
}

void BM_CsvReaderPeak(benchmark::State& state) {
    Measure(state, Work::Reader, "reader");
}
void BM_CsvImportDryRunPeak(benchmark::State& state) {
    Measure(state, Work::DryRun, "import --dry-run");
}
BENCHMARK(BM_CsvReaderPeak)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImportDryRunPeak)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, sizes] : g_perByte) {
        std::printf("%-18s", name.c_str());
        for (const auto& [mib, perByte] : sizes)
            std::printf("  %2zu MiB: %5.2f B/B", mib, perByte);
        if (sizes.size() > 1 && sizes.begin()->second > 0)
            std::printf("  largest/smallest = %.2f", sizes.rbegin()->second / sizes.begin()->second);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
