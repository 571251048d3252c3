// Reading every cell of the 10,000-member benchmark family from Python, against the same loop in
// C++ in the same run. The interpreter is embedded, and the Python loops read through the module
// as a script would.
//
// Both sides do the same work: the C++ loop reads each cell by member and column ID through
// CEncapFamilyTable::GetValue and turns its text into the value of the column's type (a double, a
// whole number, a truth value or the text) with the library's own readers, as the module does
// before it makes the Python object. Each round of a benchmark runs the C++ loop and the Python
// loop once each, in an order that alternates between rounds, so that the two sides share the
// machine's state; x_cpp is the median Python round over the median C++ round.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "partfam.h"
#include "support/FamilyGenerator.h"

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
    std::vector<std::u16string> members, columns;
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

template <typename Body> double Seconds(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One round per iteration: the C++ loop and the Python call, the one that goes first alternating.
// Made in main, while the interpreter is up.
CppFamily* g_cpp = nullptr;
PythonFamily* g_python = nullptr;

template <typename PythonRead> void Compare(benchmark::State& state, PythonRead&& python) {
    CppFamily& cpp = *g_cpp;
    PythonFamily& family = *g_python;
    std::vector<double> cppTimes, pythonTimes;
    bool pythonFirst = false;
    for (auto _ : state) {
        const auto runCpp = [&] { cppTimes.push_back(Seconds([&] { benchmark::DoNotOptimize(cpp.Read()); })); };
        const auto runPython = [&] { pythonTimes.push_back(Seconds([&] { python(family); })); };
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
    state.counters["cpp_ns_per_cell"] = cppMedian / family.cells * 1e9;
    state.counters["py_ns_per_cell"] = pythonMedian / family.cells * 1e9;
    state.counters["x_cpp"] = pythonMedian / cppMedian;
}

void BM_ReadCells(benchmark::State& state) {
    Compare(state, [](PythonFamily& family) {
        benchmark::DoNotOptimize(family.scope["read_cells"](family.table, family.members, family.columns));
    });
}

void BM_ReadRows(benchmark::State& state) {
    Compare(state, [](PythonFamily& family) { benchmark::DoNotOptimize(family.scope["read_rows"](family.table)); });
}

BENCHMARK(BM_ReadCells)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, PARTFAM_PYTHON_MODULE_DIR);
    benchmark::Initialize(&argc, argv);
    {
        CppFamily cpp;
        PythonFamily python;
        g_cpp = &cpp;
        g_python = &python;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
