// BOLTS tables as families: the real tables of the shared data folder (skipped when absent) and
// small malformed ones.
#include <gtest/gtest.h>

#include "partfam.h"

namespace {

// The folder lies beside the source tree, not in it, so a checkout may lack it. The final slash is
// needed because file names are appended directly.
const std::string kBoltsFolder = std::string(PARTFAM_SOURCE_DIR) + "/../shared/data/bolts/";

// Returns false only when the file cannot be read, which callers turn into a skip. A file that is
// read but not understood records a failure and still returns true, so a parsing error cannot pass
// as a skipped test.
bool ReadShared(const char* name, partfam::BoltsCollection& collection) {
    std::string text, error;
    if (!partfam::platform::ReadFile(kBoltsFolder + name, text, &error))
        return false;
    EXPECT_TRUE(partfam::ReadBolts(text, collection, error)) << error;
    return true;
}

// Returns a pointer into the collection's own list, valid only while the collection lives and its
// classes are not changed; null when no class has the ID.
const partfam::BoltsClass* ClassOf(const partfam::BoltsCollection& collection, const std::u16string& id) {
    for (const auto& bolts : collection.classes)
        if (bolts.id == id)
            return &bolts;
    return nullptr;
}

// Finds the first row whose "key" column equals the key, compared as text, and reads the wanted
// column from it. An unknown key returns a text that no expected value equals, so it cannot be
// mistaken for an empty cell.
std::u16string Value(CEncapFamilyTable& table, const std::u16string& key, const std::u16string& column) {
    for (const auto& rowId : table.GetAllRowIDs()) {
        std::u16string index, value;
        table.GetValue(rowId, u"key", index);
        if (index == key) {
            table.GetValue(rowId, column, value);
            return value;
        }
    }
    return u"(no member)";
}

TEST(BoltsImport, NutTableKeepsItsDataAsWritten) {
    partfam::BoltsCollection nuts;
    if (!ReadShared("nut.blt", nuts))
        GTEST_SKIP() << "no BOLTS tables at " << kBoltsFolder;
    // Reading a file can succeed while a single class has something wrong with it, so each class's
    // own problem text is checked too.
    for (const auto& bolts : nuts.classes)
        EXPECT_EQ(bolts.problem, "") << partfam::ToUtf8(bolts.id);
    const partfam::BoltsClass* thin = ClassOf(nuts, u"hexagonthinnut1");
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->standard, u"ISO 4035");
    std::string error;
    auto family = partfam::MakeBoltsFamily(*thin, error);
    ASSERT_TRUE(family) << error;
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    // The index column comes first, followed by the data columns.
    EXPECT_EQ(table.GetAllColumnIDs(), (std::vector<std::u16string>{u"key", u"d1", u"s", u"m_max", u"e_min"}));
    EXPECT_EQ(table.GetRowsCount(), 32u);
    const auto keys = table.GetKeyColumns();
    // Only the index identifies a member; the dimensions must not become key columns.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->ColumnID(), u"key");
    CEncapFamilyColumn* d1 = table.GetFamilyColumnByID(u"d1");
    EXPECT_EQ(d1->GetDataType(), DataTypes::Real);
    EXPECT_EQ(d1->UnitType(), u"mm");
    std::u16string title;
    d1->GetTitle(title);
    EXPECT_EQ(title, u"hole diameter");
    EXPECT_EQ(Value(table, u"M8", u"e_min"), u"14.38");
    // The table gives M30 and M52 the thread diameters 20 and 42; they stay as the table has them.
    EXPECT_EQ(Value(table, u"M30", u"d1"), u"20");
    EXPECT_EQ(Value(table, u"M52", u"d1"), u"42");

    auto imperial = partfam::MakeBoltsFamily(*ClassOf(nuts, u"hexagonnut3"), error);
    ASSERT_TRUE(imperial) << error;
    EXPECT_EQ(imperial->GetEncapFamilyTable()->GetFamilyColumnByID(u"s")->UnitType(), u"in");
    // The text has no leading zero, which shows that cells are carried over as written and not
    // reformatted through a number. The key likewise keeps its unit as part of the text.
    EXPECT_EQ(Value(*imperial->GetEncapFamilyTable(), u"0.25 in", u"m_max"), u".21875");
}

TEST(BoltsImport, ScrewTableLeavesNoneCellsEmpty) {
    partfam::BoltsCollection screws;
    if (!ReadShared("hex.blt", screws))
        GTEST_SKIP() << "no BOLTS tables at " << kBoltsFolder;
    const partfam::BoltsClass* din933 = ClassOf(screws, u"hexscrew1");
    ASSERT_TRUE(din933);
    std::string error;
    auto family = partfam::MakeBoltsFamily(*din933, error);
    ASSERT_TRUE(family) << error;
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    EXPECT_EQ(Value(table, u"M3", u"h"), u"1.5");
    for (const auto& rowId : table.GetAllRowIDs()) {
        std::u16string key;
        table.GetValue(rowId, u"key", key);
        if (key == u"M2") {
            // Asks for the raw cell and not for the evaluated value, since the point is that
            // "None" leaves nothing stored in the row.
            EXPECT_FALSE(table.GetFamilyRowByID(rowId)->HasRawValue(u"h"));
        }
    }
}

// The fuzz seed: names and standards in both of their forms, every type, "None" and null, and
// two tables with one index joined by it.
TEST(BoltsImport, TypesAndJoinedTablesOfTheFuzzSeed) {
    std::string text, error;
    // The seed is in the source tree, so failing to read it is an error here and not a reason to
    // skip.
    ASSERT_TRUE(partfam::platform::ReadFile(std::string(PARTFAM_SOURCE_DIR) + "/fuzz/corpus/bolts/two-classes.blt",
                                            text, &error))
        << error;
    partfam::BoltsCollection collection;
    ASSERT_TRUE(partfam::ReadBolts(text, collection, error)) << error;
    ASSERT_EQ(collection.classes.size(), 2u);
    const partfam::BoltsClass& plain = collection.classes[0];
    EXPECT_EQ(plain.name, u"Plain washer");
    EXPECT_EQ(plain.standard, u"XX 1");
    ASSERT_EQ(plain.columns.size(), 5u);
    // Column 0 is the index, so the data columns count from 1.
    EXPECT_EQ(plain.columns[2].type, DataTypes::Boolean);
    EXPECT_EQ(plain.columns[3].type, DataTypes::Real);
    // A column can be a real number without any unit; that is an empty unit and not a problem.
    EXPECT_EQ(plain.columns[3].unit, u"");
    // Each row has one text for each column, index included. Cells without a value become empty
    // texts, so the positions still match the columns.
    EXPECT_EQ(plain.rows[1], (std::vector<std::u16string>{u"M4", u"4.3", u"false", u"", u""}));
    ASSERT_TRUE(partfam::MakeBoltsFamily(plain, error)) << error;

    const partfam::BoltsClass& joined = collection.classes[1];
    EXPECT_EQ(joined.name, u"YY 2");
    EXPECT_EQ(joined.columns[1].unit, u"deg");
    EXPECT_EQ(joined.columns[2].unit, u"in");
    // The join gives one row for each index value, always three texts wide: K1 has nothing in the
    // last column, K3 nothing in the middle one, and K2 has both.
    EXPECT_EQ(joined.rows, (std::vector<std::vector<std::u16string>>{
                               {u"K1", u"30", u""}, {u"K2", u"45", u".5"}, {u"K3", u"", u"1"}}));
    ASSERT_TRUE(partfam::MakeBoltsFamily(joined, error)) << error;
}

struct Malformed {
    const char* name;
    const char* text;
    const char* message; // of the file, or of its one class
};

TEST(BoltsImport, MalformedTablesAreRefusedWithTheirReason) {
    // The tables differ from a valid one in a single point each. In "short row" the key M3 is not
    // counted: [3, 4] are two values for the one column d.
    const Malformed cases[] = {
        {"not YAML", "classes: [\n  - id: x\n", "not YAML"},
        {"no classes", "id: x\n", "no list of classes"},
        {"short row",
         "classes:\n  - id: c\n    parameters:\n      types: {key: Table Index, d: Length (mm)}\n"
         "      tables: {index: key, columns: [d], data: {M3: [3, 4]}}\n",
         "row 'M3' has 2 values for 1 columns"},
        {"unknown type",
         "classes:\n  - id: c\n    parameters:\n      types: {key: Table Index, d: Colour}\n"
         "      tables: {index: key, columns: [d], data: {M3: [3]}}\n",
         "unknown type 'Colour'"},
        {"untyped column",
         "classes:\n  - id: c\n    parameters:\n      types: {key: Table Index}\n"
         "      tables: {index: key, columns: [d], data: {M3: [3]}}\n",
         "'d' has no type"},
        {"not a number",
         "classes:\n  - id: c\n    parameters:\n      types: {key: Table Index, d: Length (mm)}\n"
         "      tables: {index: key, columns: [d], data: {M3: [three]}}\n",
         "row 'M3', column 'd': not a number"},
        {"bad column ID",
         "classes:\n  - id: c\n    parameters:\n      types: {key: Table Index, 2d: Length (mm)}\n"
         "      tables: {index: key, columns: [2d], data: {M3: [3]}}\n",
         "'2d' cannot be a column ID"},
    };
    // A table may be refused while the file is read or when the family is made. Both steps write
    // to the same error text, so the check after the branch serves either case.
    for (const Malformed& c : cases) {
        partfam::BoltsCollection collection;
        std::string error;
        if (partfam::ReadBolts(c.text, collection, error)) {
            // Guards the access to classes[0] below.
            ASSERT_EQ(collection.classes.size(), 1u) << c.name;
            EXPECT_FALSE(partfam::MakeBoltsFamily(collection.classes[0], error)) << c.name;
        }
        // Searches for a part of the message, so text around it may change without breaking the
        // test.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

// One class of a key and one length column, with the rows given.
std::string OneClass(const std::string& id, const std::string& rows) {
    return "  - id: " + id +
           "\n    parameters:\n      types: {key: Table Index, d: Length (mm)}\n"
           "      tables: {index: key, columns: [d], data: {" +
           rows + "}}\n";
}

TEST(BoltsImport, ReadsOnlyTheAskedClassAndNamesTheOthers) {
    const std::string text =
        "classes:\n" + OneClass("a", "M1: [1]") + OneClass("b", "M2: [2]") + "  - id: c\n    parameters: {}\n";
    partfam::BoltsCollection collection;
    std::string error;
    ASSERT_TRUE(partfam::ReadBolts(text, collection, error, u"b")) << error;
    ASSERT_EQ(collection.classes.size(), 1u);
    EXPECT_EQ(collection.classes[0].id, u"b");
    EXPECT_EQ(collection.classes[0].rows, (std::vector<std::vector<std::u16string>>{{u"M2", u"2"}}));
    EXPECT_EQ(collection.classIds, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    ASSERT_TRUE(partfam::ReadBolts(text, collection, error, u"x")) << error;
    EXPECT_TRUE(collection.classes.empty());
}

// 16,000 parameters: every one a column, read through one index of the types.
TEST(BoltsImport, WideClassBecomesAFamily) {
    std::string types, columns, values;
    for (int c = 0; c < 16000; ++c) {
        const std::string id = "c" + std::to_string(c);
        types += ", " + id + ": Length (mm)";
        columns += (c ? ", " : "") + id;
        values += (c ? ", " : "") + std::to_string(c % 7 + 1);
    }
    const std::string text = "classes:\n  - id: w\n    parameters:\n      types: {key: Table Index" + types +
                             "}\n      tables: {index: key, columns: [" + columns + "], data: {R1: [" + values +
                             "], R2: [" + values + "]}}\n";
    partfam::BoltsCollection collection;
    std::string error;
    ASSERT_TRUE(partfam::ReadBolts(text, collection, error, u"w")) << error;
    ASSERT_EQ(collection.classes.size(), 1u);
    auto family = partfam::MakeBoltsFamily(collection.classes[0], error);
    ASSERT_TRUE(family) << error;
    CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    EXPECT_EQ(table.GetColumnsCount(), 16001u);
    EXPECT_EQ(Value(table, u"R2", u"c15999"), u"5");
    EXPECT_EQ(table.GetFamilyColumnByID(u"c15999")->UnitType(), u"mm");
}

struct Hostile {
    const char* name;
    std::string text;
    const char* onlyClass;
    const char* message; // of the file, or of the class read
};

TEST(BoltsImport, HostileFilesAreRefusedCheaply) {
    std::string aliased = "classes:\n  - &c\n    " + OneClass("nut", "M1: [1], M2: [2]").substr(4);
    for (int k = 0; k < 5000; ++k)
        aliased += "  - *c\n";
    // One list of 300 values named by 200 rows: 60,000 values from a file of 2 KB.
    std::string values = "[", rows;
    for (int v = 0; v < 300; ++v)
        values += (v ? "," : "") + std::string("1");
    for (int r = 0; r < 200; ++r)
        rows += ", R" + std::to_string(r) + ": *v";
    std::string names = "[";
    for (int v = 0; v < 300; ++v)
        names += (v ? ", c" : "c") + std::to_string(v);
    std::string typeList;
    for (int v = 0; v < 300; ++v)
        typeList += ", c" + std::to_string(v) + ": Number";
    const std::string amplified = "classes:\n  - id: a\n    parameters:\n      types: {key: Table Index" + typeList +
                                  "}\n      tables: {index: key, columns: " + names + "], data: {R: &v " + values +
                                  "]" + rows + "}}\n";
    const std::string good = "classes:\n  - id: c\n    names: {name: \"NAME\"}\n    parameters:\n"
                             "      types: {key: Table Index}\n      tables: {index: key, columns: [], data: {}}\n";
    const auto withName = [&](const std::string& bytes) {
        std::string text = good;
        return text.replace(text.find("NAME"), 4, bytes);
    };
    const Hostile cases[] = {
        {"ISO-8859-1", withName("Gro\xDF"), "c", "line 3: the text is not UTF-8"},
        {"overlong UTF-8", withName("\xC0\xAF"), "c", "line 3: the text is not UTF-8"},
        {"UTF-8 surrogate", withName("\xED\xA0\x80"), "c", "line 3: the text is not UTF-8"},
        {"NUL", withName(std::string("a\0b", 3)), "c", "line 3: a NUL byte"},
        {"UTF-16",
         "\xFF\xFE"
         "c\0l\0",
         "c", "UTF-16"},
        {"one class 5,000 times, asked for", aliased, "nut", "the file has more than one class 'nut'"},
        {"one class 5,000 times, all read", aliased, "", "the class appears twice (through an alias)"},
        {"one table twice",
         "classes:\n  - id: t\n    parameters:\n      types: {key: Table Index, d: Number}\n"
         "      tables: [&t {index: key, columns: [d], data: {M1: [1]}}, *t]\n",
         "t", "a table appears twice (through an alias)"},
        {"one row list for every row", amplified, "a", "too often through aliases"},
    };
    for (const Hostile& c : cases) {
        partfam::BoltsCollection collection;
        std::string error;
        if (partfam::ReadBolts(c.text, collection, error, partfam::ToUtf16(c.onlyClass))) {
            ASSERT_GE(collection.classes.size(), 1u) << c.name;
            error = collection.classes.back().problem;
            EXPECT_FALSE(partfam::MakeBoltsFamily(collection.classes.back(), error)) << c.name;
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
