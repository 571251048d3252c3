// Opening a family: CEncapFamily construction beside a bare libxml2 parse and walk of the same
// document, at 10,000 and 20,000 members of 30 columns.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>

#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace {

using partfam::bench::FamilyShape;
using partfam::bench::GeneratedFamily;

// The same document in two encodings: the narrow text in generated feeds the bare libxml2 parse,
// and the wide copies feed CEncapFamily.
struct Input {
    GeneratedFamily generated;
    std::u16string familyXml;
    std::vector<std::u16string> stringXmls;
};

// Builds the input for a size on first request and keeps it for the rest of the run. Both
// benchmarks call this before their loops, so generating the family is not timed. The reference
// stays valid when another size is added, because the map holds pointers.
const Input& InputFor(int members) {
    static std::map<int, std::unique_ptr<Input>> inputs;
    auto& input = inputs[members];
    if (!input) {
        FamilyShape shape;
        shape.members = members;
        shape.columns = 30;
        input = std::make_unique<Input>();
        input->generated = partfam::bench::GenerateFamily(shape);
        auto wide = partfam::bench::Widen(input->generated);
        input->familyXml = std::move(wide.familyXml);
        input->stringXmls = std::move(wide.stringXmls);
    }
    return *input;
}

// Every element's attributes read into wide strings, as any loader of the document must.
size_t Walk(xmlNode* node) {
    // Counts UTF-16 units, so the conversions yield a result the caller can hand to DoNotOptimize.
    // Siblings are looped over and only children recurse, so the stack grows with nesting depth,
    // not with the number of siblings.
    size_t count = 0;
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            // libxml2 returns a fresh copy that belongs to the caller, hence the xmlFree once it
            // has been widened.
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
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    const std::string& text = input.generated.familyXml;
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        benchmark::DoNotOptimize(Walk(xmlDocGetRootElement(doc)));
        // Freed inside the loop, so tearing down the tree is timed here just as the family's
        // destructor is in BM_OpenFamily.
        xmlFreeDoc(doc);
    }
    state.counters["members"] = static_cast<double>(state.range(0));
}

void BM_OpenFamily(benchmark::State& state) {
    const Input& input = InputFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CEncapFamily family(input.familyXml, input.stringXmls, u"", new CDefaultEvaluatorProvider, false);
        benchmark::DoNotOptimize(family.GetEncapFamilyTable()->GetRowsCount());
    }
    state.counters["members"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_BareParseAndWalk)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFamily)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
