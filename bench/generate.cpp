// Cost of producing the benchmark families themselves, so the other benchmarks can tell how much
// of their set-up time is the generator.
//
// Given --write, the program writes one generated family to files instead, for trying the tool on
// families of any size:
//   bench_generate --write DIR [--members N] [--columns N]
// writes DIR/family.xml and DIR/family.LANG.xml for each language. Given --catalog, it writes a
// catalog of F families of M members each, every family with a seed of its own:
//   bench_generate --catalog DIR [--families F] [--members M] [--columns N]
// writes DIR/catalog.xml, a table of contents listing them in a few categories, and each family as
// DIR/GROUP/INTERNALNAME.xml, where the catalog's FolderName and InternalName put it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/FamilyGenerator.h"

namespace {

void BM_GenerateFamily(benchmark::State& state) {
    partfam::bench::FamilyShape shape;
    shape.members = static_cast<int>(state.range(0));
    shape.columns = static_cast<int>(state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const partfam::bench::GeneratedFamily family = partfam::bench::GenerateFamily(shape);
        bytes = family.familyXml.size();
        for (const std::string& strings : family.stringXmls)
            bytes += strings.size();
        benchmark::DoNotOptimize(family.familyXml.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GenerateFamily)->Args({1000, 30})->Args({10000, 30})->Unit(benchmark::kMillisecond);

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

int WriteFamily(int argc, char** argv) {
    partfam::bench::FamilyShape shape;
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--write"))
            folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "--members"))
            shape.members = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--columns"))
            shape.columns = std::atoi(argv[i + 1]);
    }
    if (folder.empty() || shape.members < 0 || shape.columns < 0) {
        std::fprintf(stderr, "usage: bench_generate --write DIR [--members N] [--columns N]\n");
        return 2;
    }
    const partfam::bench::GeneratedFamily family = partfam::bench::GenerateFamily(shape);
    bool ok = WriteText(folder + "/family.xml", family.familyXml);
    for (size_t i = 0; i < family.stringXmls.size(); ++i)
        ok = ok && WriteText(folder + "/family." + shape.languages[i] + ".xml", family.stringXmls[i]);
    if (!ok)
        std::fprintf(stderr, "bench_generate: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 2;
}

// A catalog is many families that differ: each has its own seed, so row IDs and values differ.
int WriteCatalog(int argc, char** argv) {
    partfam::bench::FamilyShape shape;
    // Families of a catalog are read without string documents, as the tool reads a catalog's.
    shape.languages.clear();
    shape.localizedColumn = false;
    std::string folder;
    int families = 32;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--catalog"))
            folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "--families"))
            families = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--members"))
            shape.members = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--columns"))
            shape.columns = std::atoi(argv[i + 1]);
    }
    if (folder.empty() || families < 0 || shape.members < 0 || shape.columns < 0) {
        std::fprintf(stderr, "usage: bench_generate --catalog DIR [--families F] [--members M] [--columns N]\n");
        return 2;
    }
    constexpr int kGroups = 4;
    std::string entries, categories[kGroups];
    bool ok = true;
    for (int f = 0; f < families && ok; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "family-%05d", f + 1);
        const std::string group = "group" + std::to_string(f % kGroups + 1);
        ok = std::filesystem::create_directories(folder + "/" + group) ||
             std::filesystem::is_directory(folder + "/" + group);
        shape.seed = static_cast<unsigned>(f + 1);
        ok = ok &&
             WriteText(folder + "/" + group + "/" + name + ".xml", partfam::bench::GenerateFamily(shape).familyXml);
        entries += std::string("    <Family InternalName=\"") + name + "\" DisplayName=\"Family " +
                   std::to_string(f + 1) + "\" FolderName=\"" + group + "\"/>\n";
        categories[f % kGroups] += std::string("      <FamilyReference InternalName=\"") + name + "\"/>\n";
    }
    std::string toc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TableOfContents>\n  <Families>\n" + entries +
                      "  </Families>\n  <Categories>\n";
    for (int g = 0; g < kGroups; ++g)
        toc += "    <Category InternalName=\"group" + std::to_string(g + 1) + "\" DisplayName=\"Group " +
               std::to_string(g + 1) + "\">\n" + categories[g] + "    </Category>\n";
    toc += "  </Categories>\n</TableOfContents>\n";
    ok = ok && WriteText(folder + "/catalog.xml", toc);
    if (!ok)
        std::fprintf(stderr, "bench_generate: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--write"))
            return WriteFamily(argc, argv);
        if (!std::strcmp(argv[i], "--catalog"))
            return WriteCatalog(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
