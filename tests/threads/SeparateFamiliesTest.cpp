// Families share nothing: separate families used from several threads at once give each thread
// what a single-threaded run gives. Run under ThreadSanitizer this also shows no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "partfam.h"

namespace {

struct Texts {
    std::u16string family;
    std::vector<std::u16string> strings;
};

std::u16string ReadExample(const char* name) {
    std::string bytes;
    EXPECT_TRUE(partfam::platform::ReadFile(std::string(PARTFAM_SOURCE_DIR) + "/examples/" + name, bytes)) << name;
    return partfam::ToUtf16(bytes);
}

const Texts& HexScrew() {
    static const Texts texts{ReadExample("hexscrew.xml"),
                             {ReadExample("hexscrew.en-US.xml"), ReadExample("hexscrew.de-DE.xml")}};
    return texts;
}

// Everything a thread saw: every cell before and after its edits, and the table's text.
struct Outcome {
    std::vector<std::u16string> before, after;
    std::vector<int> results;
    std::u16string xml;
    bool loaded = false;
};

void EvaluateAll(CEncapFamilyTable& table, std::vector<std::u16string>& values, std::vector<int>& results) {
    for (const std::u16string& row : table.GetAllRowIDs()) {
        for (const std::u16string& column : table.GetAllColumnIDs()) {
            std::u16string value;
            results.push_back(table.GetValue(row, column, value));
            values.push_back(value);
        }
    }
}

// The variant picks the edits, so threads doing different work are told apart too.
Outcome Work(const Texts& texts, int variant) {
    Outcome run;
    CEncapFamily family(texts.family, texts.strings, u"", new CDefaultEvaluatorProvider, false);
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    if (!table)
        return run;
    run.loaded = true;
    EvaluateAll(*table, run.before, run.results);
    const std::vector<std::u16string> rows = table->GetAllRowIDs();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string length = std::to_string(1000 + 10 * variant + i);
        table->SetValue(rows[i], u"l", partfam::ToUtf16(length), true);
        if (i % 3 == static_cast<size_t>(variant))
            table->SetValue(rows[i], u"s", u"{d}*1.5+" + partfam::ToUtf16(std::to_string(variant)), true);
    }
    // The edits renewed member revisions with fresh GUIDs; one given revision for all makes runs
    // comparable.
    table->BumpAllMemberRevisions(u"after the edits");
    EvaluateAll(*table, run.after, run.results);
    table->GetXml(run.xml);
    return run;
}

TEST(SeparateFamilies, EachThreadGetsTheSingleThreadedResults) {
    constexpr int kVariants = 3;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4;

    std::vector<Outcome> expected;
    for (int variant = 0; variant < kVariants; ++variant) {
        expected.push_back(Work(HexScrew(), variant));
        ASSERT_TRUE(expected.back().loaded);
        ASSERT_FALSE(expected.back().before.empty());
    }
    ASSERT_NE(expected[0].after, expected[1].after) << "the variants must do different work";
    ASSERT_NE(expected[0].xml.find(u"\"l\">1000<"), std::u16string::npos) << "the edits reach the text";

    std::vector<std::vector<Outcome>> got(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Start together, so the runs overlap.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                got[t].push_back(Work(HexScrew(), (t + round) % kVariants));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            const Outcome& want = expected[(t + round) % kVariants];
            const Outcome& run = got[t][round];
            SCOPED_TRACE("thread " + std::to_string(t) + ", round " + std::to_string(round));
            EXPECT_TRUE(run.loaded);
            EXPECT_EQ(run.results, want.results);
            EXPECT_EQ(run.before, want.before);
            EXPECT_EQ(run.after, want.after);
            EXPECT_EQ(run.xml, want.xml);
        }
    }
}

} // namespace
