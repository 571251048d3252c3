// What the template mapping adds to opening a family: 10,000 members of 30 columns, opened once
// with a mapping section (3 templates of 50 parameters, every column tied to a parameter of each
// template, five columns feeding category parameters) and once without FamilyTemplates and
// ParameterMap. The run ends with the ratio of the two. The lookups the table makes per column
// (record and category) are measured on their own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

// Each template gets kParameters parameters, so the mapping section holds 150 of them in all.
constexpr int kMembers = 10000;
constexpr int kTemplates = 3;
constexpr int kParameters = 50;

// Both documents share the string documents and column IDs, so the two opening benchmarks differ
// only in the mapping section.
struct Input {
    std::u16string withMapping, withoutMapping;
    std::vector<std::u16string> stringXmls;
    std::vector<std::u16string> columnIds;
};

// Removes the first stretch from open through the end of close. With "<X" and "</X>", "a<X>b</X>c"
// has begin 1 and end 5, so 5 + 4 - 1 = 8 characters go and "ac" is left. If either mark is
// absent, the text stays as it is. Callers leave the ">" off open so that a tag with attributes
// matches too.
void Erase(std::string& text, const std::string& open, const std::string& close) {
    const size_t begin = text.find(open);
    const size_t end = text.find(close, begin);
    if (begin != std::string::npos && end != std::string::npos)
        text.erase(begin, end + close.size() - begin);
}

// Ties the column at index c to parameter c + 1 of every template; the two halves of the section
// agree only through this numbering and the shared template names. Column IDs are pasted into
// attributes unescaped, so they must not contain XML markup characters.
std::string MappingSection(const std::vector<std::string>& columns) {
    std::string out = "<FamilyTemplates>";
    for (int t = 1; t <= kTemplates; ++t) {
        out +=
            "<FamilyTemplate Name=\"Template" + std::to_string(t) + "\" FileName=\"t" + std::to_string(t) + ".tpl\">";
        for (int p = 1; p <= kParameters; ++p) {
            // Parameter IDs count from 1, columns from 0. With 30 columns, parameters 1 to 30
            // carry a column ID as their key and 31 to 50 get "P31" to "P50". Every fifth tied
            // parameter is written as kPropertyObject, like the untied ones, but keeps its column
            // ID.
            const bool tied = p <= static_cast<int>(columns.size());
            out += "<GeneralizedParameter Id=\"" + std::to_string(p) + "\" ObjectType=\"" +
                   (tied && p % 5 ? "kUserParameterObject" : "kPropertyObject") + "\" ObjectReferenceKey=\"" +
                   (tied ? columns[p - 1] : "P" + std::to_string(p)) +
                   "\" SubObjectId=\"\" ValueType=\"double\" "
                   "UnitType=\"mm\"/>";
        }
        out += "</FamilyTemplate>";
    }
    out += "</FamilyTemplates><ParameterMap><MemberParametersMap><ColumnsToTemplate>";
    for (size_t c = 0; c < columns.size(); ++c) {
        out += "<ColumnToTemplate TableColumn=\"" + columns[c] + "\"><TemplatesParameter>";
        // One reference per template, so 30 columns produce 90 of them.
        for (int t = 1; t <= kTemplates; ++t)
            out += "<TemplateParameter TemplateName=\"Template" + std::to_string(t) + "\" ParameterId=\"" +
                   std::to_string(c + 1) + "\"/>";
        out += "</TemplatesParameter></ColumnToTemplate>";
    }
    out += "</ColumnsToTemplate><ParamsToColumn>";
    // Only the first five columns get a category parameter, "param-0" to "param-4"; a family with
    // fewer columns gets one for each.
    for (size_t c = 0; c < 5 && c < columns.size(); ++c)
        out += "<ParamToColumn TableColumn=\"" + columns[c] +
               "\"><CategoryParameterRef Category=\"cat\" "
               "CategoryParameter=\"param-" +
               std::to_string(c) + "\"/></ParamToColumn>";
    out += "</ParamsToColumn></MemberParametersMap></ParameterMap>";
    return out;
}

const Input& TheInput() {
    // Built once, on the first call. The benchmarks make that call before their timed loops, so
    // generating and widening the documents is not measured.
    static const Input input = [] {
        partfam::bench::FamilyShape shape;
        shape.members = kMembers;
        shape.columns = 30;
        const auto generated = partfam::bench::GenerateFamily(shape);
        std::string bare = generated.familyXml;
        // Any mapping the generator wrote is removed first, so the mapped document is the bare one
        // plus exactly the section built here.
        Erase(bare, "<FamilyTemplates", "</FamilyTemplates>");
        Erase(bare, "<ParameterMap", "</ParameterMap>");
        std::string mapped = bare;
        std::vector<std::string> columns(generated.columnIds.begin(),
                                         generated.columnIds.begin() +
                                             std::min<size_t>(30, generated.columnIds.size()));
        // The section goes directly before the family table. The generated document must contain
        // that tag, because insert throws std::out_of_range when find returns npos.
        mapped.insert(mapped.find("<FamilyTable"), MappingSection(columns));
        Input made;
        made.withMapping = partfam::bench::Widen(mapped);
        made.withoutMapping = partfam::bench::Widen(bare);
        made.stringXmls = partfam::bench::Widen(generated).stringXmls;
        for (const std::string& id : generated.columnIds)
            made.columnIds.push_back(partfam::bench::Widen(id));
        return made;
    }();
    return input;
}

// Construction and destruction of the family both fall inside the timed loop, for either document.
void Open(benchmark::State& state, const std::u16string& familyXml) {
    const Input& input = TheInput();
    for (auto _ : state) {
        CEncapFamily family(familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
        benchmark::DoNotOptimize(family.GetEncapFamilyTable()->GetRowsCount());
    }
}

void BM_OpenWithoutMapping(benchmark::State& state) {
    Open(state, TheInput().withoutMapping);
}

void BM_OpenWithMapping(benchmark::State& state) {
    Open(state, TheInput().withMapping);
}

// Per column: its record, its category and its localization, as the table asks at load.
void BM_ColumnLookups(benchmark::State& state) {
    const Input& input = TheInput();
    // Opened once outside the loop, so only the lookups are timed. The family must outlive the
    // loop because mapping is obtained from it.
    CEncapFamily family(input.withMapping, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
    const CEncapFamilyMapping& mapping = *family.GetEncapFamilyMapping();
    std::u16string category;
    for (auto _ : state)
        for (const std::u16string& id : input.columnIds) {
            benchmark::DoNotOptimize(mapping.GetColumnToTemplate(id));
            benchmark::DoNotOptimize(mapping.GetColumnCategory(id, category));
            benchmark::DoNotOptimize(mapping.IsFamilyColumnLocalized(id));
        }
    // One item is one column with its three lookups, so the reported rate is columns per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.columnIds.size()));
}

BENCHMARK(BM_OpenWithoutMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnLookups);

// Keeps the time per iteration of every run so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean or median are left out. When a benchmark is repeated, a later
        // run overwrites the earlier one under the same name, so the last repetition counts.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

// A main of its own instead of BENCHMARK_MAIN, because the reporter's times are needed after the
// run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto with = reporter.times.find("BM_OpenWithMapping");
    const auto without = reporter.times.find("BM_OpenWithoutMapping");
    // A command-line filter can leave out either benchmark; then no ratio is printed. Times of 220
    // ms with the mapping and 200 ms without would print 1.100.
    if (with != reporter.times.end() && without != reporter.times.end() && without->second > 0)
        std::printf("opening with the mapping / without: %.3f\n", with->second / without->second);
    benchmark::Shutdown();
    return 0;
}
