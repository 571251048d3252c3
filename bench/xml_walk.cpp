// The cost of the XML layer over bare libxml2 when a large table is loaded: parse a document of
// 20,000 rows with 10 cells each, then visit every Row and Cell and read all their attributes into
// UTF-16 strings. The Bare variants do the same with plain libxml2 calls (same parse options), so
// the ratio of the two is the wrapper's overhead. Compact documents have no layout text; Indented
// ones are laid out as the library saves them (the layer drops that white space while parsing).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "text/Utf.h"
#include "xml/XMLParser.h"

namespace {

// Generates one table in two layouts and times three walkers over it: two through the XML layer
// and one on plain libxml2 nodes. Each walker adds up the UTF-16 lengths of the attribute values
// it reads, which gives DoNotOptimize a result that depends on the reads. The ParseAndWalk
// variants parse inside the loop and the WalkOnly variants before it, so comparing them separates
// the cost of parsing from that of walking. For the ratios to mean anything, the walkers must read
// the same attributes.
constexpr int kRows = 20000;
constexpr int kCells = 10;

std::string MakeTable(bool indented) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FamilyTable><Rows>";
    const char* rowIndent = indented ? "\n    " : "";
    const char* cellIndent = indented ? "\n      " : "";
    for (int r = 0; r < kRows; ++r) {
        xml += rowIndent;
        // Starting at 100000 keeps the number at six digits up to the last row, 119999, so the row
        // ids have equal lengths.
        xml += "<Row RowId=\"0f8a6c2e-" + std::to_string(100000 + r) + "\" Status=\"Active\">";
        for (int c = 0; c < kCells; ++c) {
            xml += cellIndent;
            // std::to_string writes a double with six decimals: row 3, column 2 gives 2.750000.
            xml += "<Cell ColumnId=\"COL" + std::to_string(c) + "\" Value=\"" + std::to_string(r * 0.25 + c) +
                   "\" Unit=\"mm\"/>";
        }
        if (indented)
            xml += rowIndent;
        xml += "</Row>";
    }
    xml += indented ? "\n  </Rows>\n</FamilyTable>\n" : "</Rows></FamilyTable>";
    return xml;
}

const std::string& Table(bool indented) {
    // Both layouts are built on the first call, whichever is asked for. The benchmarks call this
    // before their loops, so the building is not timed, and the returned reference stays valid
    // throughout.
    static const std::string compact = MakeTable(false);
    static const std::string laidOut = MakeTable(true);
    return indented ? laidOut : compact;
}

// --- through the layer ---------------------------------------------------------------------------

size_t ReadCell(const XMLNode& cell, std::u16string& value) {
    size_t total = 0;
    for (const char* name : {"ColumnId", "Value", "Unit"}) {
        cell.GetProperty(name, value);
        total += value.size();
    }
    return total;
}

// The way a loader should walk a large table: one pass, stepping from sibling to sibling.
size_t WalkLayer(const XMLParser& parser) {
    size_t total = 0;
    XMLNode rows;
    parser.GetRootNode().FindChildElement("Rows", rows);
    XMLNode row;
    XMLNode cell;
    std::u16string value;
    // The row is both the node asked and the place for the answer, so the walk moves on in place
    // until no further Row is found. Row 0 adds 15 for RowId, 6 for Status and 14 for each of its
    // 10 cells, 161 in total.
    for (bool more = rows.FindChildElement("Row", row); more; more = row.GetNextSiblingElement("Row", row)) {
        row.GetProperty("RowId", value);
        total += value.size();
        row.GetProperty("Status", value);
        total += value.size();
        for (bool cells = row.FindChildElement("Cell", cell); cells; cells = cell.GetNextSiblingElement("Cell", cell))
            total += ReadCell(cell, value);
    }
    return total;
}

// The same through lists of children, which visits the nodes of each row twice.
size_t WalkLayerWithLists(const XMLParser& parser) {
    size_t total = 0;
    XMLNode rows;
    parser.GetRootNode().FindChildElement("Rows", rows);
    XMLNodeArray rowList;
    XMLNodeArray cellList;
    std::u16string value;
    rows.GetChildNodes("Row", rowList);
    for (int r = 0; r < rowList.GetSize(); ++r) {
        // A reference into the list, valid because rowList is not changed while the loop runs.
        const XMLNode& row = rowList[r];
        row.GetProperty("RowId", value);
        total += value.size();
        row.GetProperty("Status", value);
        total += value.size();
        row.GetChildNodes("Cell", cellList);
        for (int c = 0; c < cellList.GetSize(); ++c)
            total += ReadCell(cellList[c], value);
    }
    return total;
}

void Layer_ParseAndWalk(benchmark::State& state) {
    const std::string& xml = Table(state.range(0) != 0);
    for (auto _ : state) {
        // The parser lives for one iteration, so its construction and destruction are timed, just
        // as the bare variant frees its document inside the loop.
        XMLParser parser;
        parser.SetXml(xml);
        benchmark::DoNotOptimize(WalkLayer(parser));
    }
}

void Layer_ParseUtf16AndWalk(benchmark::State& state) {
    // Converted before the loop, so that only the layer's own handling of UTF-16 input is timed.
    const std::u16string xml = partfam::ToUtf16(Table(state.range(0) != 0));
    for (auto _ : state) {
        XMLParser parser;
        parser.SetXml(xml);
        benchmark::DoNotOptimize(WalkLayer(parser));
    }
}

void Layer_WalkOnly(benchmark::State& state) {
    XMLParser parser;
    // Parsed once; the iterations then walk the same unchanged document.
    parser.SetXml(Table(state.range(0) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkLayer(parser));
}

void Layer_WalkOnlyWithLists(benchmark::State& state) {
    XMLParser parser;
    parser.SetXml(Table(state.range(0) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkLayerWithLists(parser));
}

void Layer_ParseAndWalkWithLists(benchmark::State& state) {
    const std::string& xml = Table(state.range(0) != 0);
    for (auto _ : state) {
        XMLParser parser;
        parser.SetXml(xml);
        benchmark::DoNotOptimize(WalkLayerWithLists(parser));
    }
}

// --- bare libxml2 --------------------------------------------------------------------------------

size_t ReadAttribute(xmlNodePtr node, const char* name, std::u16string& value) {
    value.clear();
    xmlChar* text = xmlGetNoNsProp(node, BAD_CAST name);
    if (text)
        partfam::AppendUtf16(value, reinterpret_cast<const char*>(text));
    xmlFree(text);
    return value.size();
}

bool IsElementNamed(xmlNodePtr node, const char* name) {
    // The type is tested first because sibling lists can also hold text and comment nodes. The
    // comparison looks at the local name only, not at a namespace.
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

size_t WalkBare(xmlDocPtr doc) {
    size_t total = 0;
    std::u16string value;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr rows = nullptr;
    // Stops at the first Rows element. A null document has a null root, so a failed parse ends in
    // a total of 0 instead of a crash.
    for (xmlNodePtr child = root ? root->children : nullptr; child && !rows; child = child->next)
        if (IsElementNamed(child, "Rows"))
            rows = child;
    for (xmlNodePtr row = rows ? rows->children : nullptr; row; row = row->next) {
        if (!IsElementNamed(row, "Row"))
            continue;
        total += ReadAttribute(row, "RowId", value);
        total += ReadAttribute(row, "Status", value);
        for (xmlNodePtr cell = row->children; cell; cell = cell->next) {
            if (!IsElementNamed(cell, "Cell"))
                continue;
            for (const char* name : {"ColumnId", "Value", "Unit"})
                total += ReadAttribute(cell, name, value);
        }
    }
    return total;
}

xmlDocPtr ParseBare(const std::string& xml) {
    // A new context for each parse, so its setup is part of the measured cost.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    // The options the layer parses with.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                                          XML_PARSE_IGNORE_ENC);
    // Freeing the context leaves the document alive. It belongs to the caller, who must release it
    // with xmlFreeDoc.
    xmlFreeParserCtxt(ctxt);
    return doc;
}

void Bare_ParseAndWalk(benchmark::State& state) {
    const std::string& xml = Table(state.range(0) != 0);
    for (auto _ : state) {
        xmlDocPtr doc = ParseBare(xml);
        benchmark::DoNotOptimize(WalkBare(doc));
        xmlFreeDoc(doc);
    }
}

void Bare_WalkOnly(benchmark::State& state) {
    // Lives across the whole loop, so it is freed only after the last iteration.
    xmlDocPtr doc = ParseBare(Table(state.range(0) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkBare(doc));
    xmlFreeDoc(doc);
}

} // namespace

// Argument: 0 compact, 1 indented.
BENCHMARK(Bare_ParseAndWalk)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_ParseAndWalk)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_ParseAndWalkWithLists)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_ParseUtf16AndWalk)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Bare_WalkOnly)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_WalkOnly)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_WalkOnlyWithLists)->ArgName("indented")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
