#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/ValueStore.h"

namespace {

// A walk over the rows finds each one's slot however it goes, also past a row whose cache was
// removed and past a retired slot whose ID came back under a new one.
TEST(ValueStoreRows, EveryWalkFindsTheSlotsTheRowsWereGiven) {
    CValueStore store;
    const std::vector<std::u16string> ids = {u"r0", u"r1", u"r2", u"r3", u"r4"};
    for (const std::u16string& id : ids)
        store.SetCachedValue(id, u"D", u"en", u"1");
    store.RemoveRow(u"r1");            // keeps its slot, without a cache
    store.RemoveRowInEveryCase(u"R3"); // slot 3 retired; the ID is interned anew
    store.SetCachedValue(u"r3", u"D", u"en", u"2");
    const uint32_t expected[] = {0, 1, 2, 5, 4};
    const std::vector<std::vector<size_t>> walks = {
        {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 3, 3, 4, 0, 1}, {0, 2, 4, 1, 3}};
    for (const auto& walk : walks)
        for (size_t index : walk) {
            SCOPED_TRACE(index);
            EXPECT_EQ(store.FindRowSlot(ids[index]), expected[index]);
        }
    EXPECT_EQ(store.FindRowSlot(u"R0"), CValueStore::kNoSlot) << "row IDs are looked up as written";
    EXPECT_EQ(store.FindRowSlot(u"r5"), CValueStore::kNoSlot);
}

} // namespace
