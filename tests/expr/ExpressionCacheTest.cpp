#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>

#include "expr/detail/ExpressionCache.h"

namespace {

using partfam::CachedEvaluation;
using partfam::ExpressionCache;

// The cache's contract in its plainest form: a list, most recently used first.
struct Model {
    struct Entry {
        std::u16string expression, unit;
        double value;
    };
    std::list<Entry> entries;
    size_t capacity;

    std::list<Entry>::iterator Locate(const std::u16string& expression, const std::u16string& unit) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->expression == expression && it->unit == unit)
                return it;
        return entries.end();
    }
    const Entry* Find(const std::u16string& expression, const std::u16string& unit) {
        const auto it = Locate(expression, unit);
        if (it == entries.end())
            return nullptr;
        entries.splice(entries.begin(), entries, it);
        return &entries.front();
    }
    void Insert(const std::u16string& expression, const std::u16string& unit, double value) {
        if (capacity == 0)
            return;
        const auto it = Locate(expression, unit);
        if (it != entries.end())
            entries.erase(it);
        entries.push_front({expression, unit, value});
        Trim();
    }
    void Trim() {
        while (entries.size() > capacity)
            entries.pop_back();
    }
};

// A long run of random lookups, inserts, replacements and capacity changes over a small key
// space, so that entries are found, evicted, reused and moved in the table's probe chains.
TEST(ExpressionCache, AgreesWithAPlainListOfRecentEntries) {
    ExpressionCache cache(8);
    Model model{{}, 8};
    uint64_t seed = 7;
    const auto next = [&](uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % bound;
    };
    for (int step = 0; step < 200000; ++step) {
        // Keys that collide in a short table and texts long enough to live outside the string.
        const std::u16string expression =
            u"{D}*" + std::u16string(next(3) * 10, u'x') + std::u16string(1, u'a' + next(20));
        const std::u16string unit = next(4) ? u"mm" : u"";
        const uint64_t what = next(100);
        if (what < 50) {
            const CachedEvaluation* found = cache.Find(expression, unit);
            const Model::Entry* expected = model.Find(expression, unit);
            ASSERT_EQ(found != nullptr, expected != nullptr) << "step " << step;
            if (found) {
                ASSERT_EQ(found->value, expected->value) << "step " << step;
            }
        } else if (what < 99) {
            const double value = static_cast<double>(step);
            CachedEvaluation result;
            result.value = value;
            cache.Insert(expression, unit, result);
            model.Insert(expression, unit, value);
        } else {
            const size_t capacity = next(12);
            cache.SetCapacity(capacity);
            model.capacity = capacity;
            model.Trim();
        }
        ASSERT_EQ(cache.Size(), model.entries.size()) << "step " << step;
    }
    // The survivors, in their order of use: refreshing the oldest makes the next one leave first.
    cache.SetCapacity(3);
    model.capacity = 3;
    model.Trim();
    ASSERT_EQ(cache.Size(), model.entries.size());
    for (const Model::Entry& entry : model.entries)
        EXPECT_NE(cache.Find(entry.expression, entry.unit), nullptr);
}

TEST(ExpressionCache, ACopyStartsEmptyWithTheSameCapacity) {
    ExpressionCache cache(2);
    cache.Insert(u"1+1", u"", CachedEvaluation{0, 2.0, {}});
    ExpressionCache copy(cache);
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_EQ(copy.Capacity(), 2u);
    EXPECT_EQ(copy.Find(u"1+1", u""), nullptr);
    copy = cache;
    EXPECT_EQ(copy.Size(), 0u);
    ASSERT_NE(cache.Find(u"1+1", u""), nullptr);
    cache.Clear();
    EXPECT_EQ(cache.Find(u"1+1", u""), nullptr);
    cache.Insert(u"2+2", u"", CachedEvaluation{0, 4.0, {}});
    EXPECT_EQ(cache.Find(u"2+2", u"")->value, 4.0);
}

} // namespace
