// The catalog table of contents at catalog size: 50,000 families in 2,000 categories (40 top-level
// categories of 49 sub-categories each; every family listed in one sub-category, every fifth also
// in a hidden top-level one). Times building the indexes, lookups by internal name (beside the
// same lookup as a path query over the document, for scale) and the family-to-category map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "partfam.h"

namespace {

// Writes a synthetic catalog as XML text, parses it once and runs the table of contents over it.
// The catalog and the table of contents used for reading are statics filled on first use, and the
// benchmarks fetch them outside their loops, so building them is not timed. The catalog also keeps
// the names it wrote, and the lookups step through these in a ring.
constexpr int kFamilies = 50000;
constexpr int kTopCategories = 40;
constexpr int kSubCategories = 49;

// 7919 shares no factor with 50,000, so the indexes 0 to 49,999 give 50,000 different names in a
// scattered order: 1 gives fam-7919, and 7 gives 55,433 % 50,000, fam-5433. The largest product,
// 395,942,081, still fits an int.
std::string FamilyName(int i) {
    return "fam-" + std::to_string(i * 7919 % kFamilies);
}

struct Catalog {
    XMLParser parser;
    std::vector<std::u16string> familyNames; // in a shuffled order, for lookups
    std::vector<std::u16string> categoryNames;
};

const Catalog& TheCatalog() {
    static const Catalog catalog = [] {
        Catalog c;
        std::string xml = "<TableOfContents><Families>";
        for (int i = 0; i < kFamilies; ++i)
            xml += "<Family InternalName=\"" + FamilyName(i) + "\" DisplayName=\"Family " + std::to_string(i) +
                   "\" RevisionId=\"r" + std::to_string(i) + "\"/>";
        xml += "</Families><Categories>";
        const int leaves = kTopCategories * kSubCategories;
        int family = 0;
        for (int t = 0; t < kTopCategories; ++t) {
            const std::string top = "cat-" + std::to_string(t);
            xml += "<Category InternalName=\"" + top + "\"" + (t % 10 == 9 ? " Hidden=\"true\">" : ">");
            c.categoryNames.push_back(partfam::ToUtf16(top));
            // The hidden categories are 9, 19, 29 and 39. The step is 5 * 40 / 4 = 50, so category
            // 9 refers to families 9, 59, 109 and so on, 1,000 in all. The four starting points
            // differ by less than a step, so no family is in two of these lists.
            if (t % 10 == 9)
                for (int f = t; f < kFamilies; f += 5 * kTopCategories / 4)
                    xml += "<FamilyReference InternalName=\"" + FamilyName(f) + "\"/>";
            for (int s = 0; s < kSubCategories; ++s) {
                const std::string sub = top + "-" + std::to_string(s);
                xml += "<Category InternalName=\"" + sub + "\">";
                c.categoryNames.push_back(partfam::ToUtf16(sub));
                const int leaf = t * kSubCategories + s;
                // The family counter runs on across sub-categories, so each family is placed in
                // exactly one. The bound spreads 50,000 families over 1,960 leaves without losing
                // the remainder: leaf 0 stops at 25, leaf 1 at 51, and the last one at exactly
                // 50,000.
                for (; family < kFamilies * (leaf + 1) / leaves; ++family)
                    xml += "<FamilyReference InternalName=\"" + FamilyName(family) + "\"/>";
                xml += "</Category>";
            }
            xml += "</Category>";
        }
        xml += "</Categories></TableOfContents>";
        c.parser.SetXml(xml);
        for (int i = 0; i < kFamilies; ++i)
            c.familyNames.push_back(partfam::ToUtf16(FamilyName(i)));
        // The fixed seed repeats the same order in each run with the same standard library, and
        // the shuffle keeps the lookups from following document order.
        std::shuffle(c.familyNames.begin(), c.familyNames.end(), std::mt19937(42));
        return c;
    }();
    return catalog;
}

const CToc& TheToc() {
    static const CToc toc = [] {
        CToc t;
        // Fetching the catalog in here completes it before this object, so it is also destroyed
        // later and the document outlives the table of contents.
        t.SetToc(TheCatalog().parser);
        return t;
    }();
    return toc;
}

void BM_SetToc(benchmark::State& state) {
    const Catalog& catalog = TheCatalog();
    for (auto _ : state) {
        CToc toc;
        toc.SetToc(catalog.parser);
        benchmark::DoNotOptimize(toc.GetCategoryCount());
    }
    state.counters["families"] = kFamilies;
    state.counters["categories"] = static_cast<double>(TheToc().GetCategoryCount());
}

void BM_GetFamilyInfo(benchmark::State& state) {
    const Catalog& catalog = TheCatalog();
    const CToc& toc = TheToc();
    size_t i = 0;
    XMLNode node;
    for (auto _ : state) {
        benchmark::DoNotOptimize(toc.GetFamilyInfo(catalog.familyNames[i], node));
        i = (i + 1) % catalog.familyNames.size();
    }
}

void BM_GetCategoryInfo(benchmark::State& state) {
    const Catalog& catalog = TheCatalog();
    const CToc& toc = TheToc();
    size_t i = 0;
    XMLNode node;
    for (auto _ : state) {
        benchmark::DoNotOptimize(toc.GetCategoryInfo(catalog.categoryNames[i], node));
        i = (i + 1) % catalog.categoryNames.size();
    }
}

// For scale: what a lookup would cost if it searched the document.
void BM_FamilyByPathQuery(benchmark::State& state) {
    const Catalog& catalog = TheCatalog();
    XMLNode families, node;
    catalog.parser.GetRootNode().FindChildElement("Families", families);
    size_t i = 0;
    for (auto _ : state) {
        // The name is passed as a query variable, so the path text stays the same for each lookup.
        benchmark::DoNotOptimize(
            families.GetChildNode("*[@InternalName = $name]", node, {{"name", catalog.familyNames[i]}}));
        i = (i + 1) % catalog.familyNames.size();
    }
}

void BM_GetFam2CatMap(benchmark::State& state) {
    const CToc& toc = TheToc();
    const bool excludeHidden = state.range(0) != 0;
    size_t entries = 0;
    for (auto _ : state) {
        // A new map per iteration, so each pass pays for all its insertions and for freeing them.
        std::map<std::u16string, std::u16string> map;
        toc.GetFam2CatMap(map, excludeHidden);
        entries = map.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_SetToc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFamilyInfo);
BENCHMARK(BM_GetCategoryInfo);
BENCHMARK(BM_FamilyByPathQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetFam2CatMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
