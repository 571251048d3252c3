// Loading a wide family and asking what `info` asks of each column (its localization, the column
// of each category parameter, the columns feeding each template parameter), and reading every
// cell, at 2,000 to 16,000 columns of 20 members. "per_column" is the time per column: flat when loading is linear in
// the number of columns, growing with it when some step asks a question of the whole document per column.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

const partfam::bench::WideFamily& FamilyWith(int columns) {
    static std::map<int, std::unique_ptr<partfam::bench::WideFamily>> families;
    auto& family = families[columns];
    if (!family) {
        partfam::bench::FamilyShape shape;
        shape.members = 20;
        shape.columns = columns;
        family =
            std::make_unique<partfam::bench::WideFamily>(partfam::bench::Widen(partfam::bench::GenerateFamily(shape)));
    }
    return *family;
}

size_t AskPerColumn(CEncapFamily& family) {
    size_t answers = 0;
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    for (int i = 0; i < static_cast<int>(table->GetColumnsCount()); ++i)
        answers += table->GetFamilyColumnByIndex(i)->IsLocalized();
    XMLNode root;
    XMLNodeArray parameters;
    family.GetFamilyXML().GetNode(root);
    root.SelectChildNodes(u"Categories/Category//CategoryParameter", parameters);
    std::u16string name;
    for (int i = 0; i < parameters.GetSize(); ++i)
        if (parameters[i].GetProperty("InternalName", name))
            answers += family.GetCategoryParamColumn(name) != nullptr;
    const CEncapFamilyMapping& mapping = *family.GetEncapFamilyMapping();
    std::vector<std::u16string> fed;
    for (const std::u16string& templateName : mapping.GetTemplateNames()) {
        std::vector<int> ids;
        mapping.GetFamilyTemplate(templateName)->GetParameterIds(ids);
        for (int id : ids)
            answers += mapping.GetParameterColumns(templateName, id, fed);
    }
    return answers;
}

void BM_OpenWideFamily(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const partfam::bench::WideFamily& input = FamilyWith(columns);
    for (auto _ : state) {
        CEncapFamily family(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
        benchmark::DoNotOptimize(AskPerColumn(family));
    }
    state.counters["per_column"] =
        benchmark::Counter(columns, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenWideFamily)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// Every cell of the same families read once after opening: the first row teaches the value store
// its columns one by one.
void BM_EvaluateWideFamily(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const partfam::bench::WideFamily& input = FamilyWith(columns);
    for (auto _ : state) {
        state.PauseTiming();
        auto family = std::make_unique<CEncapFamily>(input.familyXml, input.stringXmls, u"",
                                                     new CDefaultEvaluatorProvider, false);
        state.ResumeTiming();
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        std::u16string value;
        size_t length = 0;
        for (const std::u16string& member : table->GetAllRowIDs())
            for (const std::u16string& column : table->GetAllColumnIDs())
                if (table->GetValue(member, column, value) == CTableEvaluator::EvalSuccess)
                    length += value.size();
        benchmark::DoNotOptimize(length);
        state.PauseTiming();
        family.reset();
        state.ResumeTiming();
    }
    state.counters["per_column"] =
        benchmark::Counter(columns, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateWideFamily)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
