// Reading every cell of the 10,000-member benchmark family from Python, against the same loop in
// C++ in the same run. The Python loops run in the interpreter the module is built for, in a child
// process, as a script would (an interpreter embedded through libpython runs the same loop about
// a tenth slower than the statically linked one that scripts start), and read through the module.
//
// Both sides do the same work: the C++ loop reads each cell by member and column ID through
// CEncapFamilyTable::GetValue and turns its text into the value of the column's type (a double, a
// whole number, a truth value or the text) with the library's own readers, as the module does
// before it makes the Python object. Each round of a benchmark runs the C++ loop and the Python
// loop once each, in an order that alternates between rounds, so that the two sides share the
// machine's state; the child times its own call. x_cpp is the median Python round over the median
// C++ round.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "partfam.h"
#include "support/FamilyGenerator.h"

extern char** environ;

namespace {

// Reads commands from standard input: "cells" or "rows" runs that loop once and answers its
// seconds, anything else ends the child.
const char kScript[] = R"(
import sys, time
sys.path.insert(0, sys.argv[1])
import partfam

def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()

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

family = partfam.Family.from_xml(read_text(sys.argv[2]), [read_text(path) for path in sys.argv[3:]])
table = family.table
members = table.members
columns = [column.id for column in table.columns]
read_cells(table, members, columns)  # warm, as the C++ side is
print(len(members) * len(columns), flush=True)
for command in sys.stdin:
    command = command.strip()
    start = time.perf_counter()
    if command == "cells":
        read_cells(table, members, columns)
    elif command == "rows":
        read_rows(table)
    else:
        break
    print(time.perf_counter() - start, flush=True)
)";

bool OnlyBlanks(const std::u16string& text, size_t from) {
    return text.find_first_not_of(u" \t", from) == std::u16string::npos;
}

// A cell as a C++ host would hold it once read; monostate for an empty number and for a text
// that does not read as its column's type (which Python raises for).
using Value = std::variant<std::monostate, double, long long, bool, std::u16string>;

void ToValue(DataTypes::ColumnDataType type, const std::u16string& text, Value& value) {
    value = std::monostate();
    switch (type) {
    case DataTypes::Real:
    case DataTypes::Integer: {
        size_t consumed = 0;
        const double number = partfam::ParseLeadingDouble(text, &consumed);
        if (consumed == 0 || !OnlyBlanks(text, consumed))
            return;
        if (type == DataTypes::Real)
            value = number;
        else if (std::trunc(number) == number && std::fabs(number) < 9.2e18)
            value = static_cast<long long>(number);
        return;
    }
    case DataTypes::Boolean: {
        bool truth = false;
        if (CStringUtil::ReadLogicalValue(text.c_str(), truth))
            value = truth;
        return;
    }
    default:
        value = text;
    }
}

struct CppFamily {
    CEncapFamily family;
    CEncapFamilyTable& table;
    const std::vector<std::u16string>& members; // the table's own, as a host walks them
    std::vector<std::u16string> columns;
    std::vector<DataTypes::ColumnDataType> types;

    CppFamily()
        : family(partfam::bench::EvaluationBenchmarkFamily().familyXml,
                 partfam::bench::EvaluationBenchmarkFamily().stringXmls, u"", new CDefaultEvaluatorProvider, false),
          table(*family.GetEncapFamilyTable()), members(table.GetAllRowIDs()), columns(table.GetAllColumnIDs()) {
        for (const std::u16string& id : columns)
            types.push_back(table.GetFamilyColumnByID(id)->GetDataType());
        Read(); // warm, as the Python side is
    }

    // Every cell as its typed value; returns the cells that have one.
    size_t Read() {
        size_t count = 0;
        std::u16string text;
        Value value;
        for (const std::u16string& member : members)
            for (size_t c = 0; c < columns.size(); ++c) {
                const auto result = table.GetValue(member, columns[c], text);
                if (result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless) {
                    ToValue(types[c], text, value);
                    count += value.index() != 0;
                }
            }
        return count;
    }
};

// The Python side: the interpreter running kScript over the same family, written to files for it.
class PythonFamily {
public:
    PythonFamily() {
        namespace fs = std::filesystem;
        char folder[] = "/tmp/partfam-bench-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("no temporary folder");
        m_folder = folder;
        const auto& input = partfam::bench::EvaluationBenchmarkFamily();
        std::vector<std::string> args{PARTFAM_PYTHON_EXECUTABLE, "-c", kScript, PARTFAM_PYTHON_MODULE_DIR};
        args.push_back(Write("family.xml", input.familyXml));
        for (size_t i = 0; i < input.stringXmls.size(); ++i)
            args.push_back(Write("strings" + std::to_string(i) + ".xml", input.stringXmls[i]));
        Start(args);
        cells = std::stod(ReadLine());
    }
    ~PythonFamily() {
        std::fputs("quit\n", m_to);
        std::fclose(m_to);
        std::fclose(m_from);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    PythonFamily(const PythonFamily&) = delete;
    PythonFamily& operator=(const PythonFamily&) = delete;

    // Runs one loop ("cells" or "rows") and gives its seconds as the child timed them.
    double Run(const char* loop) {
        std::fprintf(m_to, "%s\n", loop);
        std::fflush(m_to);
        return std::stod(ReadLine());
    }

    double cells = 0.0;

private:
    std::string Write(const std::string& name, const std::u16string& text) {
        const std::string path = (m_folder / name).string();
        std::ofstream(path, std::ios::binary) << partfam::ToUtf8(text);
        return path;
    }

    void Start(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (error != 0)
            throw std::runtime_error("cannot start " + args[0]);
        m_to = ::fdopen(toChild[1], "w");
        m_from = ::fdopen(fromChild[0], "r");
    }

    std::string ReadLine() {
        char line[128];
        if (!std::fgets(line, sizeof line, m_from))
            throw std::runtime_error("the Python side stopped");
        return line;
    }

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::FILE* m_to = nullptr;
    std::FILE* m_from = nullptr;
};

CppFamily* g_cpp = nullptr;
PythonFamily* g_python = nullptr;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One round per iteration: the C++ loop and the Python loop, the one that goes first alternating.
void Compare(benchmark::State& state, const char* loop) {
    CppFamily& cpp = *g_cpp;
    PythonFamily& python = *g_python;
    std::vector<double> cppTimes, pythonTimes;
    bool pythonFirst = false;
    for (auto _ : state) {
        const auto runCpp = [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(cpp.Read());
            cppTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };
        const auto runPython = [&] { pythonTimes.push_back(python.Run(loop)); };
        if (pythonFirst) {
            runPython();
            runCpp();
        } else {
            runCpp();
            runPython();
        }
        pythonFirst = !pythonFirst;
    }
    const double cppMedian = Median(cppTimes), pythonMedian = Median(pythonTimes);
    state.counters["cpp_ns_per_cell"] = cppMedian / python.cells * 1e9;
    state.counters["py_ns_per_cell"] = pythonMedian / python.cells * 1e9;
    state.counters["x_cpp"] = pythonMedian / cppMedian;
}

void BM_ReadCells(benchmark::State& state) {
    Compare(state, "cells");
}

void BM_ReadRows(benchmark::State& state) {
    Compare(state, "rows");
}

BENCHMARK(BM_ReadCells)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CppFamily cpp;
    PythonFamily python;
    g_cpp = &cpp;
    g_python = &python;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
