// The allocation-failure sweep: every C++ allocation that loading, evaluating and serialising the
// bundled example family reaches is made to fail once in turn (std::bad_alloc). At no point may an
// exception reach the caller, and the provider the family takes over is destroyed exactly once.
// A second sweep does the same over the writing operations: localized writes, table edits, the
// mapping's updates, links, the copy with strings, validation and the evaluated export.
//
// This program replaces the global operator new and delete, so it is a test program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "expr/DefaultEvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "mapping/EncapFamilyMapping.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"

namespace {

// The sweep's counter: while armed, every allocation is counted and the one numbered failAt
// throws. Single-threaded: the test touches nothing else while armed.
struct Sweep {
    bool armed = false;
    long count = 0;
    long failAt = 0; // 0: none fails
    long failures = 0;
};
Sweep g_sweep;

void* Allocate(std::size_t size) {
    if (g_sweep.armed) {
        ++g_sweep.count;
        if (g_sweep.count == g_sweep.failAt) {
            ++g_sweep.failures;
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

int g_providersAlive = 0;
int g_providersDestroyed = 0;

class CountingProvider : public CDefaultEvaluatorProvider {
public:
    CountingProvider() { ++g_providersAlive; }
    ~CountingProvider() override {
        --g_providersAlive;
        ++g_providersDestroyed;
    }
};

std::u16string ReadExample(const char* name) {
    std::ifstream in(std::string(PARTFAM_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return partfam::ToUtf16(bytes.str());
}

struct Outcome {
    bool escaped = false;
    int cells = 0;
    // What the constructed family holds, before anything is read from it.
    bool hasTable = false;
    uint64_t columns = 0, rows = 0;
    int languages = 0;
};

// The arguments of the writing operations, made before the counter is armed: the test's own
// allocations must not be the ones that fail.
struct EditArgs {
    std::u16string localized, first, second;
    std::u16string german = u"de-DE", value = u"Schraube", empty, title = u"Title";
    std::u16string newRow = u"sweep-row", newColumn = u"SWEEP_COLUMN", copyColumn = u"SWEEP_COPY",
                   newName = u"SWEEP_NAME";
    std::u16string key = u"d1", category, parameter = u"8f5914e1-4693-403f-8ab5-d37768198c9d";
    std::u16string templateName = u"Template1", parameterId = u"1", constant = u"5";
    std::vector<CEncapFamilyMapping::BrokenTie> ties;
    std::u16string checked, exported;
    XMLParser copy;
};
EditArgs* g_edit = nullptr;

// The writing operations of the second sweep, on a loaded family; each may fail, none may throw.
void Edit(CEncapFamily& family, CEncapFamilyTable& table) {
    EditArgs& a = *g_edit;
    a.ties.clear();
    for (const std::u16string& row : table.GetAllRowIDs())
        table.SetValue(row, a.localized, a.german, a.value, false);
    table.SetValue(a.first, a.localized, a.german, a.empty, false);
    family.SetLocalizedColumnPropertyValue(a.title, a.localized, a.value);
    family.SetDisplayName(a.value);

    table.InsertNewRow(1, a.newRow);
    table.CopyRow(a.first);
    table.PasteRow(1, 0);
    int index = 0;
    table.ChangeRowIndex(a.newRow, index);
    table.InsertNewColumn(2, a.newColumn);
    table.DuplicateColumn(1, a.second, a.copyColumn);
    table.IsValidNewColumnName(a.newName);
    if (CEncapFamilyMapping* mapping = family.GetEncapFamilyMapping()) {
        CEncapFamilyColumn* column = table.GetFamilyColumnByID(a.newColumn);
        mapping->UpdateColumnMapping(column, a.key, a.empty,
                                     CEncapFamilyMapping::ColPropertyObjectType::kModelParameterObject);
        mapping->AddParamToColumnMapping(column, a.category, a.parameter);
        mapping->GetBrokenTies(a.ties);
    }
    family.SetTemplateParameterValue(a.templateName, a.parameterId, a.constant);
    table.DeleteColumn(table.GetFamilyColumnIndexByID(a.localized));
    table.DeleteColumn(table.GetFamilyColumnIndexByID(a.newColumn));
    table.DeleteRow(table.GetFamilyRowIndexByID(a.newRow));
    family.ClearLink();
    family.GetFamilyXMLCopyWithStrings(a.copy);
    a.checked = a.value;
    table.IsCellValueValid(a.first, a.second, a.checked);
    table.CheckRangeColumnData(a.second, nullptr);
    table.GetEvaluatedXml(a.exported);
}

// One run of the operations the sweep covers, with the provider created before the counter is
// armed (its own allocation is the caller's, not the family's).
template <class Text>
Outcome RunOnce(const Text& family, const std::vector<Text>& strings, long failAt, bool edit = false) {
    Outcome outcome;
    auto* provider = new CountingProvider;
    g_sweep.count = 0;
    g_sweep.failAt = failAt;
    g_sweep.armed = true;
    try {
        CEncapFamily encap(family, strings, std::u16string(), provider, false);
        outcome.languages = encap.GetFamStringsCount();
        if (CEncapFamilyTable* table = encap.GetEncapFamilyTable()) {
            outcome.hasTable = true;
            outcome.columns = table->GetColumnsCount();
            outcome.rows = table->GetRowsCount();
            if (edit)
                Edit(encap, *table);
            std::u16string value;
            for (const std::u16string& row : table->GetAllRowIDs())
                for (const std::u16string& column : table->GetAllColumnIDs())
                    if (table->GetValue(row, column, value) == CTableEvaluator::EvalSuccess)
                        ++outcome.cells;
            std::u16string xml;
            table->GetXml(xml);
        }
    } catch (...) {
        outcome.escaped = true;
    }
    g_sweep.armed = false;
    return outcome;
}

TEST(AllocationSweep, NoFailureEscapesAndTheProviderIsFreedOnce) {
    const std::u16string family = ReadExample("hexscrew.xml");
    const std::vector<std::u16string> strings = {ReadExample("hexscrew.en-US.xml"), ReadExample("hexscrew.de-DE.xml")};
    ASSERT_FALSE(family.empty());

    // A clean run gives the number of allocation points and the cells a full run evaluates; the
    // first one also makes the process's one-time allocations, so the second one counts.
    RunOnce(family, strings, 0);
    const Outcome clean = RunOnce(family, strings, 0);
    const long total = g_sweep.count;
    ASSERT_FALSE(clean.escaped);
    ASSERT_GT(clean.cells, 0);
    ASSERT_GT(total, 100);
    ASSERT_EQ(g_providersDestroyed, 2);

    ASSERT_TRUE(clean.hasTable);

    long escapes = 0, leaks = 0, failed = 0, halfBuilt = 0, withoutDocument = 0;
    for (long n = 1; n <= total; ++n) {
        const int destroyedBefore = g_providersDestroyed;
        g_sweep.failures = 0;
        const Outcome outcome = RunOnce(family, strings, n);
        failed += g_sweep.failures;
        if (outcome.escaped) {
            ++escapes;
            ADD_FAILURE() << "an exception escaped at allocation " << n << " of " << total;
        }
        // All or nothing: the whole family, or a family without a document.
        if (!outcome.hasTable) {
            ++withoutDocument;
            if (outcome.languages != 0) {
                ++halfBuilt;
                ADD_FAILURE() << "string documents without a family document at allocation " << n;
            }
        } else if (outcome.columns != clean.columns || outcome.rows != clean.rows ||
                   outcome.languages != clean.languages) {
            ++halfBuilt;
            ADD_FAILURE() << "a half-built family at allocation " << n << ": " << outcome.columns << " columns, "
                          << outcome.rows << " rows, " << outcome.languages << " languages";
        }
        if (g_providersDestroyed != destroyedBefore + 1) {
            ++leaks;
            ADD_FAILURE() << "provider destroyed " << g_providersDestroyed - destroyedBefore << " times at allocation "
                          << n;
        }
        g_providersDestroyed = destroyedBefore + 1;
    }
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(leaks, 0);
    EXPECT_EQ(halfBuilt, 0);
    EXPECT_EQ(g_providersAlive, 0);
    // Every point of the sweep was reached: a run makes the same allocations up to its failure.
    EXPECT_EQ(failed, total);
    std::printf("allocation points: %ld, cells: %d, failures that left a family without document: %ld\n", total,
                clean.cells, withoutDocument);
}

// The family built from UTF-8 texts is all or nothing too.
TEST(AllocationSweep, NoFailureEscapesOpeningFromUtf8) {
    const std::string family = partfam::ToUtf8(ReadExample("hexscrew.xml"));
    const std::vector<std::string> strings = {partfam::ToUtf8(ReadExample("hexscrew.en-US.xml")),
                                              partfam::ToUtf8(ReadExample("hexscrew.de-DE.xml"))};
    RunOnce(family, strings, 0);
    const Outcome clean = RunOnce(family, strings, 0);
    const long total = g_sweep.count;
    ASSERT_FALSE(clean.escaped);
    ASSERT_TRUE(clean.hasTable);
    ASSERT_GT(clean.cells, 0);
    for (long n = 1; n <= total; ++n) {
        const int destroyedBefore = g_providersDestroyed;
        const Outcome outcome = RunOnce(family, strings, n);
        EXPECT_FALSE(outcome.escaped) << "at allocation " << n;
        if (outcome.hasTable)
            EXPECT_TRUE(outcome.columns == clean.columns && outcome.rows == clean.rows &&
                        outcome.languages == clean.languages)
                << "a half-built family at allocation " << n;
        else
            EXPECT_EQ(outcome.languages, 0) << "string documents without a family document at allocation " << n;
        EXPECT_EQ(g_providersDestroyed, destroyedBefore + 1) << "at allocation " << n;
    }
}

// The arguments of the writing operations on the example family.
void PrepareEdits(const std::u16string& family, const std::vector<std::u16string>& strings, EditArgs& args) {
    CEncapFamily loaded(family, strings, std::u16string(), new CDefaultEvaluatorProvider, false);
    CEncapFamilyTable* table = loaded.GetEncapFamilyTable();
    ASSERT_NE(table, nullptr);
    for (const std::u16string& column : table->GetAllColumnIDs())
        if (args.localized.empty() && table->IsColumnLocalized(column))
            args.localized = column;
    ASSERT_FALSE(args.localized.empty());
    args.first = table->GetAllRowIDs().front();
    args.second = table->GetAllColumnIDs()[1];
    args.ties.reserve(64);
    args.checked.reserve(64);
    g_edit = &args;
}

// The sweep relies on it: a run of the same operations makes the same allocations every time,
// wherever the allocator happens to put things. A table keyed by node addresses broke that (a
// node freed by an edit and a new one at its address made one entry fewer), in about a third
// of the runs.
TEST(AllocationSweep, TheWritingOperationsAllocateAlikeInEveryRun) {
    const std::u16string family = ReadExample("hexscrew.xml");
    const std::vector<std::u16string> strings = {ReadExample("hexscrew.en-US.xml"), ReadExample("hexscrew.de-DE.xml")};
    EditArgs args;
    PrepareEdits(family, strings, args);
    RunOnce(family, strings, 0, true); // the process's one-time allocations
    RunOnce(family, strings, 0, true);
    const long first = g_sweep.count;
    for (int run = 0; run < 100; ++run) {
        RunOnce(family, strings, 0, true);
        ASSERT_EQ(g_sweep.count, first) << "run " << run;
    }
}

TEST(AllocationSweep, NoFailureEscapesTheWritingOperations) {
    const std::u16string family = ReadExample("hexscrew.xml");
    const std::vector<std::u16string> strings = {ReadExample("hexscrew.en-US.xml"), ReadExample("hexscrew.de-DE.xml")};
    EditArgs args;
    PrepareEdits(family, strings, args);
    RunOnce(family, strings, 0, true);
    const Outcome clean = RunOnce(family, strings, 0, true);
    const long total = g_sweep.count;
    ASSERT_FALSE(clean.escaped);
    ASSERT_TRUE(clean.hasTable);

    long failed = 0;
    const int alive = g_providersAlive;
    for (long n = 1; n <= total; ++n) {
        const int destroyedBefore = g_providersDestroyed;
        g_sweep.failures = 0;
        const Outcome outcome = RunOnce(family, strings, n, true);
        failed += g_sweep.failures;
        EXPECT_FALSE(outcome.escaped) << "an exception escaped at allocation " << n << " of " << total;
        EXPECT_EQ(g_providersDestroyed, destroyedBefore + 1) << "at allocation " << n;
    }
    EXPECT_EQ(g_providersAlive, alive);
    EXPECT_EQ(failed, total);
}

} // namespace
