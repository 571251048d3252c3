/*
 * Checks the type-name tables, the parser for bracketed ranges and the map whose keys ignore
 * letter case. The name and range tests compare fixed inputs with fixed results, including the
 * fallbacks for unknown or malformed text. The map tests go from single keys to the hash beneath
 * them, and end with a long pseudo-random run in which a std::map keyed by upper-case text serves
 * as the model. That run starts from a constant seed, so a failing step number can be reached
 * again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "text/Utf.h"
#include "util/DataTypes.h"
#include "util/RangeParser.h"
#include "util/StringMapTo.h"

namespace {

// Type names are matched without regard to case ("DOUBLE" gives Real), item names exactly ("real"
// is not found). An unknown or empty name gives String, so a caller cannot tell a failed lookup
// from a real string type.
TEST(DataTypes, NamesInBothVocabularies) {
    EXPECT_EQ(DataTypes::GetTypes(), (std::vector<std::u16string>{u"string", u"double", u"integer", u"boolean"}));
    EXPECT_EQ(DataTypes::GetItems(), (std::vector<std::u16string>{u"String", u"Real", u"Integer", u"Boolean"}));
    EXPECT_EQ(DataTypes::DataTypeStr2Num(u"DOUBLE"), DataTypes::Real);
    // "Real" belongs to the item names only; the type name for the same value is "double", so this
    // lookup falls back to String.
    EXPECT_EQ(DataTypes::DataTypeStr2Num(u"Real"), DataTypes::String);
    EXPECT_EQ(DataTypes::DataTypeStr2Num(u""), DataTypes::String);
    EXPECT_EQ(DataTypes::DataTypeStr2Num(u"Boolean"), DataTypes::Boolean);
    EXPECT_EQ(DataTypes::ItemTypeStr2Num(u"Real"), DataTypes::Real);
    EXPECT_EQ(DataTypes::ItemTypeStr2Num(u"real"), DataTypes::String);
    EXPECT_EQ(DataTypes::DataTypeNum2Str(DataTypes::Boolean), u"boolean");
    // Numbers just outside the four types, 4 above and -1 below, must give an empty name instead
    // of reading past the table.
    EXPECT_EQ(DataTypes::ItemTypeNum2Str(static_cast<DataTypes::ColumnDataType>(4)), u"");
    EXPECT_EQ(DataTypes::DataTypeNum2Str(static_cast<DataTypes::ColumnDataType>(-1)), u"");
}

// isRange is what IsRange returns and valid what GetStrValue returns. They are separate because
// they can disagree: "x[1;2;3;4]" is no range, yet its parts are read and a value comes out.
struct RangeCase {
    std::u16string text;
    bool isRange, valid;
    std::u16string min, max, step, def, value;
};

// The value is the default, or the minimum when the default is empty: "[ 1 ; 10 ; ; ]" gives "1".
// Three semicolons are needed, and the fourth part keeps whatever follows the third, so
// "[1;2;3;4;5]" has the default "4;5". A minimum of "a" still shows in getMin but makes the value
// invalid.
TEST(RangeParser, PartsValueAndValidity) {
    const RangeCase cases[] = {
        {u"[1;10;1;5]", true, true, u"1", u"10", u"1", u"5", u"5"},
        {u"[ 1 ; 10 ; ; ]", true, true, u"1", u"10", u"", u"", u"1"},
        {u"[;;;]", true, true, u"", u"", u"", u"", u""},
        {u"[a;10;1;5]", true, false, u"a", u"10", u"1", u"5", u""},
        {u"[1;2;3]", false, false, u"", u"", u"", u"", u""},
        {u"x[1;2;3;4]", false, true, u"1", u"2", u"3", u"4", u"4"},
        {u"[1;2;3;4]y", false, true, u"1", u"2", u"3", u"4", u"4"},
        {u"[1;2;3;4;5]", true, true, u"1", u"2", u"3", u"4;5", u"4;5"},
        {u"]1;2;3;4[", false, false, u"", u"", u"", u"", u""},
        {u"", false, false, u"", u"", u"", u"", u""},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(CRangeParser::IsRange(c.text), c.isRange);
        const CRangeParser parser(c.text.c_str());
        // The old content must be overwritten even on failure: "[1;2;3]" returns false and leaves
        // the value empty, not "stale".
        std::u16string value = u"stale";
        EXPECT_EQ(parser.GetStrValue(value, u'x'), c.valid);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(parser.getMin(), c.min);
        EXPECT_EQ(parser.getMax(), c.max);
        EXPECT_EQ(parser.getStep(), c.step);
        EXPECT_EQ(parser.getDefault(), c.def);
        EXPECT_EQ(parser.hasStep(), !c.step.empty());
        // A copy has to carry the parsed parts with it, not just the source text.
        const CRangeParser copy = parser;
        EXPECT_EQ(copy.getDefault(), c.def);
    }
}

// Comma and point are both read as decimal separators, and the caller's choice is written into the
// value: "2,5" becomes "2.5" for a point, and "2.5" becomes "2,5" for a comma.
TEST(RangeParser, ValueTakesTheRequestedSeparator) {
    std::u16string value;
    EXPECT_TRUE(CRangeParser(u"[1,5;10;1;2,5]").GetStrValue(value, u'.'));
    EXPECT_EQ(value, u"2.5");
    EXPECT_TRUE(CRangeParser(u"[1.5;10;1;2.5]").GetStrValue(value, u','));
    EXPECT_EQ(value, u"2,5");
    // A null text may be passed to the constructor; it gives a parser without a value.
    EXPECT_FALSE(CRangeParser(nullptr).GetStrValue(value, u'.'));
}

TEST(StringMapTo, KeysIgnoreLetterCaseAlsoBeyondAscii) {
    CStringMapTo<int> map;
    map.SetAt(u"Länge", 1);
    map.SetAt(u"Width", 2);
    int value = 0;
    EXPECT_TRUE(map.Lookup(u"LÄNGE", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(map.Lookup(u"width", value));
    EXPECT_EQ(value, 2);
    // The key already exists in another spelling, so this replaces the value 2 and the count stays
    // at two.
    map.SetAt(u"WIDTH", 3);
    EXPECT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(*map.Find(u"wIdTh"), 3);
    // Ignoring case does not mean ignoring accents: "Lange" and "Länge" are different keys.
    EXPECT_FALSE(map.Lookup(u"Lange", value));
    EXPECT_TRUE(map.RemoveKey(u"länge"));
    EXPECT_FALSE(map.Contains(u"Länge"));
    // One entry is left after the removal, so begin() can be checked without relying on an order
    // of entries.
    EXPECT_EQ(map.begin()->first, u"WIDTH") << "keys are stored upper-cased";
    // A key outside ASCII that upper-cases to an ASCII one is the same key, and hashes alike.
    CStringMapTo<int> ascii;
    ascii.SetAt(u"Pos", 4);
    EXPECT_TRUE(ascii.Lookup(u"Po\u017F", value)) << "long s upper-cases to S";
    EXPECT_EQ(value, 4);
}

TEST(StringMapTo, TheCaseBlindHashFoldsEveryAsciiUnitInEveryPlace) {
    // The ASCII hash upper-cases four units at a time; it must agree with upper-casing first,
    // for each unit at each place of a word, around the letters too ('@', '[', '`', '{').
    size_t wrong = 0;
    // Lengths 1 to 9 cover words shorter than a group of four, one and two full groups, and groups
    // followed by a remainder, such as 9 = 4 + 4 + 1.
    for (size_t length = 1; length <= 9; ++length)
        for (size_t place = 0; place < length; ++place)
            for (char16_t c = 0; c < 0x80; ++c) {
                // The filler is a lower-case letter, so the units around the tested one need
                // folding too.
                std::u16string key(length, u'q');
                key[place] = c;
                std::u16string upper = key;
                // Upper-casing is done by hand here, 'a' (97) to 'A' (65), so that the expected
                // hash does not depend on the function under test.
                for (char16_t& unit : upper)
                    if (unit >= u'a' && unit <= u'z')
                        unit = static_cast<char16_t>(unit - 32);
                // Mismatches are counted and checked once, since the loops make 45 * 128 = 5760
                // keys.
                wrong += partfam::UpperCaseHash()(key) != partfam::HashText(upper);
            }
    EXPECT_EQ(wrong, 0u);
    // The sharp s becomes two letters, so the hash must run over the mapped text of seven units
    // and not the six of the key.
    EXPECT_EQ(partfam::UpperCaseHash()(u"straße"), partfam::UpperCaseHash()(u"STRASSE"));
}

// Many inserts, lookups and removals against a plain model, so that the lookup index grows,
// entries move back after removals and copies and moves keep an index of their own entries.
TEST(StringMapTo, AgreesWithAPlainMapThroughInsertsRemovalsCopiesAndMoves) {
    CStringMapTo<int> map;
    std::map<std::u16string, int> model; // by upper-case key
    uint64_t seed = 3;
    // A linear congruential generator: its low bits repeat after short periods, so the upper 31
    // are used, which also fit an int.
    const auto next = [&](uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((seed >> 33) % bound);
    };
    // Half of the keys are upper-cased, so that number 7 comes as "col7" or "COL7" and both must
    // reach the same entry.
    const auto key = [&](int n) {
        std::u16string id = u"col" + partfam::ToUtf16(std::to_string(n));
        if (next(2))
            id = partfam::ToUpper(id);
        return id;
    };
    for (int step = 0; step < 50000; ++step) {
        const int n = next(300);
        const std::u16string id = key(n);
        // Two of four cases insert, one removes and one looks up. With 300 possible keys the map
        // settles at around 200 entries, so hits and misses both stay frequent.
        switch (next(4)) {
        case 0:
        case 1:
            map.SetAt(id, step);
            model[partfam::ToUpper(id)] = step;
            break;
        case 2:
            ASSERT_EQ(map.RemoveKey(id), model.erase(partfam::ToUpper(id)) > 0) << step;
            break;
        default: {
            const int* found = map.Find(id);
            const auto expected = model.find(partfam::ToUpper(id));
            ASSERT_EQ(found != nullptr, expected != model.end()) << step;
            if (found) {
                ASSERT_EQ(*found, expected->second) << step;
            }
        }
        }
        ASSERT_EQ(map.GetCount(), model.size()) << step;
        // Runs five times, the last at step 49999. The entries go through a copy, a move and an
        // assignment back into the emptied map, and the following steps continue on the result.
        if (step % 10000 == 9999) {
            CStringMapTo<int> copy(map);
            map.RemoveAll(); // the copy must not lean on the original's entries
            CStringMapTo<int> moved(std::move(copy));
            map = moved;
            // Changing the source after the assignment shows that the map received entries of its
            // own.
            moved.SetAt(u"only in the moved one", 1);
            ASSERT_FALSE(map.Contains(u"only in the moved one"));
        }
    }
    // The model's keys are upper-case, so looking them up in lower case makes the map fold each
    // one once more.
    for (const auto& [id, value] : model)
        EXPECT_EQ(*map.Find(partfam::ToLower(id)), value);
}

} // namespace
