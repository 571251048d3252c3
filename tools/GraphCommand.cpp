// partfam graph: the columns' dependency graph as a Graphviz picture.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// Filled by the command line parser and read when the command runs; format is "dot" or "svg".
struct GraphOptions {
    std::string path;
    std::string format;
    std::string out;
};

// A DOT string literal: column IDs come from the file and must not end the literal.
std::string DotQuoted(const std::u16string& text) {
    // The text a"b becomes "a\"b", and a line break becomes the two characters \n. Going byte by
    // byte is fine in UTF-8, where no multibyte character contains these ASCII bytes.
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
    // With edges 0 to 1, 1 to 0 and 2 to 0 the result is 0, 0, 1: node 1 reaches back to 0, so
    // both leave the stack together, while 2 finds 0 already finished and gets a component of its
    // own.
    const int n = static_cast<int>(edges.size());
    // An index of -1 marks a node not yet visited. low holds the smallest index known to be
    // reachable within the current walk, and stack holds visited nodes whose component is still
    // open.
    std::vector<int> index(n, -1), low(n, 0), component(n, -1), stack;
    std::vector<bool> onStack(n, false);
    int nextIndex = 0, nextComponent = 0;
    for (int root = 0; root < n; ++root) {
        if (index[root] >= 0)
            continue;
        // Stands in for the call stack: each entry is a node and the position of its next edge to
        // follow.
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
                // A visited node that has left the stack belongs to a finished component and must
                // not lower low, or separate components would be merged.
                if (index[w] < 0)
                    work.emplace_back(w, 0);
                else if (onStack[w])
                    low[v] = std::min(low[v], index[w]);
                // Goes back to fetch the top entry again: emplace_back may have moved the vector's
                // storage, after which v and next refer to nothing.
                continue;
            }
            // No path leads from v to an earlier open node, so v and everything above it on the
            // stack form one component.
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
            // v refers into the entry about to be popped, so its number is copied first; the
            // parent then takes over the low value, as it would after a recursive call.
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
    // Maps each column to its place in the ID list, the node number used by edges, component and
    // inCycle.
    std::map<const CEncapFamilyColumn*, int> position;
    for (size_t i = 0; i < ids.size(); ++i)
        position[table.GetFamilyColumnByID(ids[i])] = static_cast<int>(i);
    // Edges run from a column to those that depend on it. A dependent that is not in the table's
    // own list has no number and is left out.
    std::vector<std::vector<int>> edges(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        for (CEncapFamilyColumn* dependent : table.GetFamilyColumnByID(ids[i])->GetDependantColumns())
            if (position.count(dependent))
                edges[i].push_back(position[dependent]);
    const std::vector<int> component = Components(edges);
    std::vector<int> componentSize(ids.size(), 0);
    for (int c : component)
        ++componentSize[c];
    // Meant for existing edges only, so from == to stands for a column that references itself.
    // Otherwise a cycle needs two or more columns in one component, since a component of size 1 is
    // simply a column on its own.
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
        // Attributes add up: a key column with a formula in a cycle gets "shape=ellipse,
        // style=bold, peripheries=2, color=red, fontcolor=red", and a plain column gets no
        // brackets at all.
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

// Lets RunGraph tell a missing program, with a hint on installing it, from one that fails to
// start.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= also visits an empty entry at the end: "/bin:" has size 5, and the second pass starts
    // at 5. An empty entry means the current folder.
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

// NotStarted means a pipe or the spawn failed. Failed means dot ran but exited with an error, was
// ended by a signal or did not take the whole graph.
enum class RenderResult { Rendered, NotStarted, Failed };

// The first line dot wrote to its standard error, without its line end.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Runs "dot -Tsvg" (a fixed command line, no shell: nothing from the family reaches one) with the
// graph on its standard input and its picture on ours. Its standard error is collected while the
// graph is written, so that a dot that stops early (and closes its input) is reported with its
// own words instead of ending the tool by a broken pipe. `message` is that first line, or why dot
// did not start.
RenderResult Render(const std::string& graph, std::string& message) {
    int input[2], errors[2];
    // Both pipes close on exec, so the child keeps only the copies made by the dup2 actions below,
    // which do not carry that flag. A stray copy of input[1] in the child would keep dot from ever
    // seeing the end of its input.
    if (::pipe2(input, O_CLOEXEC) != 0)
        return message = std::strerror(errno), RenderResult::NotStarted;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        message = std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return RenderResult::NotStarted;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    char program[] = "dot", format[] = "-Tsvg";
    char* arguments[] = {program, format, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "dot", &actions, nullptr, arguments, environ);
    // The child's ends are closed here whether or not the spawn worked. With errors[1] still open
    // in this process, reading dot's messages would never reach the end and the loop below would
    // not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(errors[0]);
        message = std::strerror(spawned);
        return RenderResult::NotStarted;
    }
    // A write to a dot that is gone fails with EPIPE instead of killing the tool.
    struct sigaction ignore = {}, previous = {};
    // Set after the spawn on purpose: an ignored signal stays ignored across exec, and dot would
    // have started with SIGPIPE ignored.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
    std::string said;
    size_t written = 0;
    bool writing = true, reading = true;
    // Runs until dot's standard error ends, not until the graph is written, so messages that come
    // after the last byte of input are collected as well.
    while (reading) {
        // Closing the pipe is what tells dot that the graph is complete.
        if (writing && written == graph.size()) {
            ::close(input[1]);
            writing = false;
        }
        // poll skips a negative descriptor and reports no events for it, which turns the second
        // slot off once writing is over.
        pollfd fds[2] = {{errors[0], POLLIN, 0}, {writing ? input[1] : -1, POLLOUT, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents) {
            char chunk[4096];
            const ssize_t got = ::read(errors[0], chunk, sizeof chunk);
            // Past 64 KiB the text is still read but dropped; if reading stopped, dot could block
            // on a full pipe and never exit.
            if (got > 0 && said.size() < 65536)
                said.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                reading = false;
        }
        if (writing && fds[1].revents) {
            // The pipe is non-blocking, so this takes only what fits and written remembers where
            // to go on. A blocking write could wait on dot while dot waits for its messages to be
            // read.
            const ssize_t put = ::write(input[1], graph.data() + written, graph.size() - written);
            if (put > 0) {
                written += static_cast<size_t>(put);
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                ::close(input[1]); // dot stopped reading; what it says tells why
                writing = false;
            }
        }
    }
    // Still open when dot closed its standard error before taking the whole graph, or when poll
    // failed.
    if (writing)
        ::close(input[1]);
    ::close(errors[0]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    // Collects the child so that no zombie is left, trying again when a signal interrupts the
    // wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    message = FirstLine(said);
    // A zero exit alone is not enough: the whole graph must also have been handed over, or the
    // picture could show only part of it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && written == graph.size())
        return RenderResult::Rendered;
    // A dot that failed silently is described by how it ended, for example "ended by signal 11".
    if (message.empty())
        message = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                      : "exit status " + std::to_string(WEXITSTATUS(status));
    return RenderResult::Failed;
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
    // dot writes straight to the same descriptor, so text still buffered here would otherwise land
    // after the picture.
    std::fflush(stdout);
    std::string message;
    switch (Render(dot, message)) {
    case RenderResult::Rendered:
        return ExitOk;
    case RenderResult::NotStarted:
        PrintError("cannot start Graphviz's dot (" + message + ")");
        return ExitUnusable;
    case RenderResult::Failed:
        PrintError(options.path + ": Graphviz's dot could not render the graph" +
                   (message.empty() ? std::string() : ": " + message));
        return ExitUnusable;
    }
    return ExitUnusable;
}

Runner SetupGraph(CLI::App& app) {
    // The parser fills this object after SetupGraph has returned, so it lives on the heap and the
    // returned runner shares its ownership.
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
