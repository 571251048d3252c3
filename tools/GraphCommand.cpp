// partfam graph: the columns' dependency graph as a Graphviz picture.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct GraphOptions {
    std::string path;
    std::string format;
    std::string out;
};

// A DOT string literal: column IDs come from the file and must not end the literal.
std::string DotQuoted(const std::u16string& text) {
    std::string quoted = "\"";
    for (char c : ToUtf8(text)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n' || c == '\r')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// Strongly connected components (Tarjan), walked without recursion: formula chains may be long.
// Two columns share a component exactly when each depends on the other through some chain.
std::vector<int> Components(const std::vector<std::vector<int>>& edges) {
    const int n = static_cast<int>(edges.size());
    std::vector<int> index(n, -1), low(n, 0), component(n, -1), stack;
    std::vector<bool> onStack(n, false);
    int nextIndex = 0, nextComponent = 0;
    for (int root = 0; root < n; ++root) {
        if (index[root] >= 0)
            continue;
        std::vector<std::pair<int, size_t>> work{{root, 0}};
        while (!work.empty()) {
            auto& [v, next] = work.back();
            if (next == 0 && index[v] < 0) {
                index[v] = low[v] = nextIndex++;
                stack.push_back(v);
                onStack[v] = true;
            }
            if (next < edges[v].size()) {
                const int w = edges[v][next++];
                if (index[w] < 0)
                    work.emplace_back(w, 0);
                else if (onStack[w])
                    low[v] = std::min(low[v], index[w]);
                continue;
            }
            if (low[v] == index[v]) {
                int w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[w] = false;
                    component[w] = nextComponent;
                } while (w != v);
                ++nextComponent;
            }
            const int done = v;
            work.pop_back();
            if (!work.empty())
                low[work.back().first] = std::min(low[work.back().first], low[done]);
        }
    }
    return component;
}

std::string Dot(CEncapFamily& family, CEncapFamilyTable& table) {
    const auto& ids = table.GetAllColumnIDs();
    std::map<const CEncapFamilyColumn*, int> position;
    for (size_t i = 0; i < ids.size(); ++i)
        position[table.GetFamilyColumnByID(ids[i])] = static_cast<int>(i);
    std::vector<std::vector<int>> edges(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        for (CEncapFamilyColumn* dependent : table.GetFamilyColumnByID(ids[i])->GetDependantColumns())
            if (position.count(dependent))
                edges[i].push_back(position[dependent]);
    const std::vector<int> component = Components(edges);
    std::vector<int> componentSize(ids.size(), 0);
    for (int c : component)
        ++componentSize[c];
    const auto inCycle = [&](int from, int to) {
        return component[from] == component[to] && (from == to || componentSize[component[from]] > 1);
    };

    std::u16string name;
    family.GetDisplayName(name);
    std::string dot = "digraph " + DotQuoted(name) + " {\n  rankdir=LR;\n  node [shape=box, fontname=\"Helvetica\"];\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        const CEncapFamilyColumn* column = table.GetFamilyColumnByID(ids[i]);
        std::u16string formula;
        column->GetFormula(formula);
        std::string attributes;
        if (!formula.empty())
            attributes += "shape=ellipse";
        if (column->IsKeyColumn())
            attributes += std::string(attributes.empty() ? "" : ", ") + "style=bold, peripheries=2";
        bool cyclic = false;
        for (int j : edges[i])
            cyclic = cyclic || inCycle(static_cast<int>(i), j);
        if (cyclic)
            attributes += std::string(attributes.empty() ? "" : ", ") + "color=red, fontcolor=red";
        dot += "  " + DotQuoted(ids[i]) + (attributes.empty() ? "" : " [" + attributes + "]") + ";\n";
    }
    for (size_t i = 0; i < ids.size(); ++i)
        for (int j : edges[i])
            dot += "  " + DotQuoted(ids[i]) + " -> " + DotQuoted(ids[j]) +
                   (inCycle(static_cast<int>(i), j) ? " [color=red]" : "") + ";\n";
    return dot + "}\n";
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

int RunGraph(const GraphOptions& options) {
    LoadedFamily loaded;
    std::string error;
    if (!LoadFamily(options.path, {}, loaded, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    const std::string dot = Dot(*loaded.family, *loaded.table);
    if (options.format == "dot") {
        std::fwrite(dot.data(), 1, dot.size(), stdout);
        return ExitOk;
    }
    if (!OnPath("dot")) {
        PrintError("--format svg needs Graphviz's dot, which is not installed (Debian: apt install graphviz); "
                   "--format dot prints the graph without it");
        return ExitUnusable;
    }
    std::fflush(stdout);
    // A fixed command line: nothing from the family reaches the shell, only dot's standard input.
    std::FILE* renderer = popen("dot -Tsvg", "w");
    if (!renderer) {
        PrintError("cannot start Graphviz's dot");
        return ExitUnusable;
    }
    std::fwrite(dot.data(), 1, dot.size(), renderer);
    if (pclose(renderer) != 0) {
        PrintError(options.path + ": Graphviz's dot could not render the graph");
        return ExitUnusable;
    }
    return ExitOk;
}

Runner SetupGraph(CLI::App& app) {
    auto options = std::make_shared<GraphOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    AddFormatOption(app, options->format, {"dot", "svg"});
    AddPrintOutputOption(app, options->out);
    return [options] { return PrintTo(options->out, {options->path}, [options] { return RunGraph(*options); }); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("graph", "draw the columns' dependency graph (Graphviz DOT or SVG)",
                "partfam graph FAMILY.xml [--format dot|svg] [-o FILE]",
                "Prints the dependency graph of the family's columns in Graphviz's DOT language: an edge\n"
                "from each referenced column to each column whose formula references it. Formula\n"
                "columns are ellipses, key columns bold with a double border, columns and edges of a\n"
                "circular reference red. --format svg renders the picture with Graphviz's dot, which\n"
                "must be installed.\n",
                partfam::cli::SetupGraph)
