/*
 * Exercises the disk cache of evaluated table values from the byte layout up to whole table
 * sessions. Cache files come from two sources: a CValueStore that saves them, or bytes put
 * together by hand with the small writers below, and each is then read back through a new store, a
 * table or a CachedTable. A cache file counts only together with its companion, and for warm reads
 * also with its shape file, so the tests write, damage or remove these separately and watch which
 * combinations are still served. The fixtures build on each other: CacheFile gives a folder and a
 * locale, CacheLifecycle opens families in that folder, and WarmRead reads their files without a
 * family. Files are inspected after the store or family that wrote them has saved or closed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <streambuf>

#include "cache/CachedTable.h"
#include "cache/ValueStore.h"
#include "cache/detail/ArchiveStream.h"
#include "cache/detail/CacheIdentity.h"
#include "cache/detail/ContentHash.h"
#include "cache/detail/TableShapeFile.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "table/TableFixtures.h"
#include "text/Utf.h"

namespace {

using partfam::ToUtf16;
using partfam::ToUtf8;

// ---- Fixtures -------------------------------------------------------------------------------

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. On failure
    // m_path stays empty, which the fixture's SetUp checks.
    TempFolder() {
        std::string pattern = partfam::platform::JoinPath(partfam::platform::TempFolder(), "cachetest-XXXXXX");
        if (::mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code reports failures instead of throwing them, since an
        // exception that leaves a destructor would end the test program.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::u16string Wide() const { return ToUtf16(m_path); }
    std::string File(const std::string& name) const { return partfam::platform::JoinPath(m_path, name); }

private:
    std::string m_path;
};

// The result of ReadFile is dropped, so a failed read does not stop a test here. Tests that build
// on the contents assert first that they are not empty.
std::string ReadAll(const std::string& path) {
    std::string contents;
    partfam::platform::ReadFile(path, contents);
    return contents;
}

void WriteAll(const std::string& path, const std::string& contents) {
    // The temporary stream truncates an existing file and is closed at the end of the statement,
    // so the bytes are in the file before the next statement reads it.
    std::ofstream(path, std::ios::binary) << contents;
}

// Little-endian fields, for writing cache files by hand.
struct Bytes {
    std::string data;
    // Keeps just the low 8 bits of v. All writers append in place and return the same object, so a
    // chain changes the object it starts from; to extend a shared prefix, copy it first.
    Bytes& U8(unsigned v) {
        data.push_back(static_cast<char>(v));
        return *this;
    }
    // Low byte first: 300 is 0x012C and is written as 2C 01. Bits above the sixteenth are dropped.
    Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // The conversion to unsigned keeps the two's complement bits, so -5 is written as FB FF FF FF.
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // The low half goes first; the cast of v to 32 bits cuts off the high half, which the shift
    // then supplies.
    Bytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    Bytes& Raw(const std::string& raw) {
        data += raw;
        return *this;
    }
    // Writes the UTF-16 code units without a length, so a character outside the basic plane takes
    // four bytes.
    Bytes& Chars16(const std::u16string& text) {
        for (const char16_t c : text)
            U16(c);
        return *this;
    }
    // The short wide form the library writes for short texts.
    Bytes& Wide(const std::u16string& text) {
        // FF, then FFFE as a 16-bit number, marks a wide string; the next byte is its length in
        // UTF-16 units. The text must be shorter than 255 units, because a length byte of FF
        // announces a longer length field.
        return U8(0xFF).U16(0xFFFE).U8(static_cast<unsigned>(text.size())).Chars16(text);
    }
    // An 8-bit string has no marker, only its length byte. Here too the text must be shorter than
    // 255 bytes, as a first byte of FF would be read as an escape.
    Bytes& Narrow(const std::string& text) { return U8(static_cast<unsigned>(text.size())).Raw(text); }
};

// Turns pairs of hex digits into bytes and passes over everything else, so the expected bytes can
// be spaced into groups. "FF 2C01" gives the three bytes FF 2C 01. A single digit left at the end
// is dropped.
std::string Hex(const char* text) {
    std::string bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            continue;
        value = value * 16 + static_cast<unsigned>(digit);
        // Two digits make a byte: for "2C" value is 2, then 2 * 16 + 12 = 44. Both counters must
        // return to zero, or the next pair would start from this one's value.
        if (++digits == 2) {
            bytes.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

// Comparing the hex texts instead of the raw strings makes a failed test print bytes that can be
// read and lined up with the layout.
std::string ShowBytes(const std::string& bytes) {
    std::string text;
    // Room for two digits, a space and the terminating null.
    char piece[4];
    for (const char c : bytes) {
        // Where char is signed, a byte such as E9 would be widened to a negative int and print as
        // FFFFFFE9; going through unsigned char keeps it at two digits.
        std::snprintf(piece, sizeof piece, "%02X ", static_cast<unsigned char>(c));
        text += piece;
    }
    return text;
}

// Gives a text for a missing value too, so that a value that is absent and one that is cached but
// empty compare as different.
std::u16string Cached(CValueStore& store, const char16_t* row, const char16_t* column, const char16_t* language) {
    std::u16string value;
    if (store.GetCachedValue(row, column, language, value) != 0)
        return u"<none>";
    return value;
}

// Every test runs in US English (so the file is TableCache_1033.dat) in a folder of its own.
class CacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty folder path.
        ASSERT_FALSE(m_folder.Path().empty());
        partfam::platform::SetUserLocaleOverride("en_US.UTF-8");
    }
    void TearDown() override { partfam::platform::SetUserLocaleOverride(""); }

    std::string CachePath() const { return m_folder.File("TableCache_1033.dat"); }
    std::string CompanionPath() const { return CachePath() + ".id"; }

    // A cache file written by hand, with the companion a store of that identity would write.
    void WriteCache(const std::string& contents, const std::u16string& identity = u"") const {
        // The companion is computed from the very contents written, however damaged they are. The
        // pair therefore fits, and a test of a broken file reaches the code that parses it instead
        // of being turned away at the companion.
        WriteAll(CachePath(), contents);
        WriteAll(CompanionPath(), partfam::CacheCompanionText(identity, contents));
    }

    // A file in the layout of the cache with the given body after the version and before the rows.
    static Bytes Header(const std::vector<std::u16string>& columns, const std::vector<std::u16string>& languages) {
        // Writes the version 1, then each list as a 16-bit count followed by its names. The
        // position of a name in its list is the index that the rows use. Callers go on with the
        // 32-bit row count.
        Bytes b;
        b.I32(1).U16(static_cast<unsigned>(columns.size()));
        for (const auto& column : columns)
            b.Wide(column);
        b.U16(static_cast<unsigned>(languages.size()));
        for (const auto& language : languages)
            b.Wide(language);
        return b;
    }

    // Each test gets its own fixture object and so its own folder. It is destroyed after the test
    // body, when the stores local to the test are already gone.
    TempFolder m_folder;
};

// ---- File name and layout -------------------------------------------------------------------

TEST_F(CacheFile, FileNameFollowsTheFolderAndTheUserLocale) {
    // A separator is added only when the folder does not end in one, and a backslash at the end
    // counts as one. An empty folder gives an empty path rather than a file in the current folder.
    struct Case {
        std::string folder;
        const char* locale;
        std::string path;
    } cases[] = {
        {"/data/cache", "en_US", "/data/cache/TableCache_1033.dat"},
        {"/data/cache/", "en_US", "/data/cache/TableCache_1033.dat"},
        {"C:\\cache\\", "en_US", "C:\\cache\\TableCache_1033.dat"},
        {"/data/cache", "de_DE.UTF-8", "/data/cache/TableCache_1031.dat"},
        {"", "en_US", ""},
    };
    for (const Case& c : cases) {
        // Set before the store exists, so the expected number holds whether the store looks up the
        // locale when it is built or when it is asked for the path.
        partfam::platform::SetUserLocaleOverride(c.locale);
        CValueStore store;
        store.SetCacheFolder(ToUtf16(c.folder));
        EXPECT_EQ(ToUtf8(store.GetCacheFilePath()), c.path) << c.folder << " " << c.locale;
    }
}

TEST_F(CacheFile, SaveWritesTheLayoutByteForByte) {
    {
        CValueStore store(m_folder.Wide());
        // Inserted out of order: languages get indexes in order of arrival, but rows, languages
        // within a row and columns within a language are written in ordinal order of their text.
        store.SetCachedValue(u"r2", u"X", u"en", u"x"); // X is not a column of the table
        store.SetCachedValue(u"r1", u"B", u"en", u"2");
        store.SetCachedValue(u"r1", u"A", u"de", u"eins");
        store.SetCachedValue(u"r1", u"A", u"en", u"1");
        // The list passed here decides the column indexes in the file: A is 0, B is 1, and X,
        // which is not in it, is written as FFFF.
        store.SaveCacheFile({u"A", u"B"});
    }
    // A row is its ID, a 32-bit count of languages and the language blocks; a block is a 16-bit
    // language index, a 32-bit count of values and, for each value, a 16-bit column index and a
    // string. In r1 the block of "de" comes first although its index is 1, because the blocks
    // follow the order of the texts and not that of the indexes.
    const std::string expected = Hex("01000000" // version
                                     "0200"     // columns
                                     "FFFEFF01 4100  FFFEFF01 4200"
                                     "0200" // languages, by index
                                     "FFFEFF02 65006E00  FFFEFF02 64006500"
                                     "02000000"          // rows
                                     "FFFEFF02 72003100" // r1
                                     "02000000"          //   two languages
                                     "0100 01000000"     //   de: one value
                                     "0000 FFFEFF04 650069006E007300"
                                     "0000 02000000" //   en: two values
                                     "0000 FFFEFF01 3100"
                                     "0100 FFFEFF01 3200"
                                     "FFFEFF02 72003200" // r2
                                     "01000000 0000 01000000"
                                     "FFFF FFFEFF01 7800"); //   column not listed
    EXPECT_EQ(ShowBytes(ReadAll(CachePath())), ShowBytes(expected));
}

TEST(CacheArchive, StringLengthsTakeTheShortestForm) {
    // Up to 254 the length fits in one byte. From 255 on, FF leads to a 16-bit length, which ends
    // at 65533 because FFFE is the wide marker and FFFF leads to a 32-bit length. So 65534 needs
    // the long form, and 70000, which is 0x11170, is written as 70 11 01 00.
    struct Case {
        size_t length;
        const char* prefix; // after the wide marker FF FE FF
    } cases[] = {
        {0, "00"},
        {254, "FE"},
        {255, "FF FF00"},
        {300, "FF 2C01"},
        {65533, "FF FDFF"},
        {65534, "FF FFFF FEFF0000"},
        {70000, "FF FFFF 70110100"},
    };
    for (const Case& c : cases) {
        // U+00E9 takes two bytes, E9 00, as each UTF-16 unit does, which gives the 2 * length in
        // the size check below.
        const std::u16string text(c.length, u'\x00e9');
        std::string bytes;
        partfam::StringStreamBuf buffer(bytes);
        std::ostream out(&buffer);
        partfam::ArchiveWriter writer(out);
        // The bytes are examined right after this call, without a flush and with the writer still
        // alive, so the writer may not hold anything back.
        writer.WriteString(text);
        const std::string prefix = Hex("FFFEFF") + Hex(c.prefix);
        ASSERT_EQ(bytes.size(), prefix.size() + 2 * c.length) << c.length;
        EXPECT_EQ(ShowBytes(bytes.substr(0, prefix.size())), ShowBytes(prefix)) << c.length;
        if (c.length > 0) {
            EXPECT_EQ(bytes.substr(prefix.size(), 2), Hex("E900"));
        }

        partfam::MemoryStreamBuf view(bytes.data(), bytes.size());
        std::istream in(&view);
        partfam::ArchiveReader reader(in);
        std::u16string back;
        EXPECT_TRUE(reader.ReadString(back));
        // Compared inside EXPECT_TRUE, so a failure names the length and does not print a text of
        // up to 70000 units.
        EXPECT_TRUE(back == text) << c.length;
    }
}

// All strings stand one after the other in a single stream, so a form that takes one byte too many
// or too few also spoils the strings after it.
TEST(CacheArchive, ReadsEveryStringFormWideAndNarrow) {
    const std::string a300(300, 'a');
    const std::u16string w300(300, u'\x20AC');
    Bytes b;
    b.Narrow("A");                                           // 8-bit, short length
    b.U8(0xFF).U16(300).Raw(a300);                           // 8-bit, 16-bit length
    b.U8(0xFF).U16(0xFFFF).U32(3).Raw("xyz");                // 8-bit, 32-bit length
    // The escapes chain: FF leads to 16 bits, FFFF there leads to 32 bits, and FFFFFFFF there
    // leads to the 64-bit length, here 2.
    b.U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(2).Raw("pq"); // 8-bit, 64-bit length
    // 80 becomes U+20AC, E9 stays U+00E9 and 9F becomes U+0178. The code page assigns no character
    // to 81, which comes out as U+0081.
    b.Narrow(std::string("\x80\xE9\x81\x9F", 4));            // Windows-1252 above 127
    b.Wide(u"B");                                            // wide, short length
    b.U8(0xFF).U16(0xFFFE).U8(0xFF).U16(300).Chars16(w300);  // wide, 16-bit length
    // Lengths count UTF-16 units and not characters, so this one character, a surrogate pair, has
    // length 2.
    b.U8(0xFF).U16(0xFFFE).U8(0xFF).U16(0xFFFF).U32(2).Chars16(u"\xD83D\xDE00");
    b.U8(0xFF).U16(0xFFFE).U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(1).Chars16(u"z");
    b.U8(0); // an empty 8-bit string
    // In the same order as the strings were appended to b.
    const std::u16string expected[] = {
        u"A", ToUtf16(a300), u"xyz", u"pq", u"\x20AC\x00E9\x0081\x0178", u"B", w300, u"\xD83D\xDE00", u"z", u"",
    };
    partfam::MemoryStreamBuf view(b.data.data(), b.data.size());
    std::istream in(&view);
    partfam::ArchiveReader reader(in);
    for (const std::u16string& want : expected) {
        // Starts with a text that no case expects, so the last case shows that reading an empty
        // string really empties the target.
        std::u16string got = u"<unread>";
        ASSERT_TRUE(reader.ReadString(got));
        EXPECT_TRUE(got == want) << ToUtf8(got);
    }
    // Nothing may be left over: a further byte would mean that one of the strings was not read to
    // its end.
    uint8_t extra = 0;
    EXPECT_FALSE(reader.ReadU8(extra));
}

// A stream that cannot seek, so the reader cannot know how much is left.
class TrickleBuf : public std::streambuf {
public:
    explicit TrickleBuf(std::string data) : m_data(std::move(data)) {
        // The get area covers the whole text at once. What std::streambuf does by default beyond
        // it is to report the end of the data and to fail each seek, so all bytes arrive but their
        // number cannot be asked for. The area points into m_data, which must not change
        // afterwards.
        setg(&m_data[0], &m_data[0], &m_data[0] + m_data.size());
    }

private:
    std::string m_data;
};

TEST(CacheArchive, HugeClaimedLengthsFailWithoutAllocatingThem) {
    // Each claim promises far more than follows, or breaks off inside the length. The wide lengths
    // must also survive the step from units to bytes: twice the largest 64-bit number does not fit
    // in 64 bits, so a plain multiplication would wrap around.
    const Bytes claims[] = {
        Bytes().U8(0xFF).U16(0xFFFF).U32(0xFFFFFFF0).Raw("short"),
        Bytes().U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(uint64_t{1} << 62).Raw("short"),
        Bytes().U8(0xFF).U16(0xFFFE).U8(0xFF).U16(0xFFFF).U32(0x7FFFFFFF).Chars16(u"short"),
        Bytes().U8(0xFF).U16(0xFFFE).U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(~uint64_t{0}).Chars16(u"x"),
        Bytes().U8(0xFF).U16(0xFFFE).U8(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(uint64_t{1} << 33),
        Bytes().U8(0xFF).U16(0xFFFE).U8(0xFF), // cut inside the length
    };
    for (const Bytes& claim : claims) {
        std::u16string value;
        partfam::MemoryStreamBuf view(claim.data.data(), claim.data.size());
        std::istream sized(&view);
        // Here the stream can tell how much is left, so the claimed length can be refused before
        // any memory is taken for it.
        EXPECT_FALSE(partfam::ArchiveReader(sized).ReadString(value)) << ShowBytes(claim.data);

        // Unknown size: reading grows with the bytes that really arrive, then fails at the end.
        TrickleBuf trickle(claim.data);
        std::istream unsized(&trickle);
        EXPECT_FALSE(partfam::ArchiveReader(unsized).ReadString(value)) << ShowBytes(claim.data);
        // The failure must show in the stream's state too, so that further reads from it fail
        // instead of going on at a wrong place.
        EXPECT_TRUE(unsized.fail());
    }
}

// ---- Loading --------------------------------------------------------------------------------

TEST_F(CacheFile, ASavedStoreLoadsBackCleanAndIsNotWrittenAgain) {
    // More than 254 units, so this value is stored with the 16-bit length.
    const std::u16string longValue(300, u'v');
    {
        CValueStore store(m_folder.Wide());
        EXPECT_FALSE(store.IsDirty());
        store.SetCachedValue(u"r1", u"A", u"en", u"1.5");
        store.SetCachedValue(u"r1", u"B", u"de", longValue);
        store.SetCachedValue(u"r\x00FC", u"A", u"en", u"\xD83D\xDE00");
        store.SaveCacheFile({u"A", u"B"});
    }
    CValueStore store(m_folder.Wide());
    EXPECT_FALSE(store.IsDirty()); // loading never makes the store dirty
    // No test step has called LoadCacheFile; the store must have loaded its file by itself by the
    // time of this query.
    EXPECT_EQ(store.GetRowCount(), 2u);
    EXPECT_TRUE(Cached(store, u"r1", u"A", u"en") == u"1.5");
    EXPECT_TRUE(Cached(store, u"r1", u"B", u"de") == longValue);
    // The row and the column exist and "de" has a value, but a value in one language does not
    // stand in for another.
    EXPECT_TRUE(Cached(store, u"r1", u"B", u"en") == u"<none>");
    EXPECT_TRUE(Cached(store, u"r\x00FC", u"A", u"en") == u"\xD83D\xDE00");

    // Nothing new was evaluated, so nothing is written.
    std::remove(CachePath().c_str());
    // The file was removed just before, so its presence afterwards would give away a write. The
    // queries above have already loaded the values, which therefore outlive the file.
    store.SaveCacheFile({u"A", u"B"});
    EXPECT_FALSE(partfam::platform::FileExists(CachePath()));
    // A new language continues the indexes the file gave.
    store.SetCachedValue(u"r2", u"A", u"fr", u"2");
    // The new value makes the store dirty, and the save writes all it holds: the rows loaded
    // earlier as well as r2.
    store.SaveCacheFile({u"A", u"B"});
    CValueStore again(m_folder.Wide());
    // "en" and "de" keep the indexes 0 and 1 they had in the first file, and "fr" gets the next
    // one, 2.
    EXPECT_EQ(again.FileLanguages(), (std::vector<std::u16string>{u"en", u"de", u"fr"}));
    EXPECT_TRUE(Cached(again, u"r2", u"A", u"fr") == u"2");
    EXPECT_TRUE(Cached(again, u"r1", u"A", u"en") == u"1.5");
}

TEST_F(CacheFile, StoresWithoutAFolderOrWithoutValuesWriteNothing) {
    CValueStore noFolder;
    noFolder.SetCachedValue(u"r1", u"A", u"en", u"1");
    noFolder.SaveCacheFile({u"A"});
    CValueStore empty(m_folder.Wide());
    // Being dirty is not enough for a write; a store without values leaves no file.
    empty.MarkDirty();
    empty.SaveCacheFile({u"A"});
    CValueStore disabled(m_folder.Wide());
    disabled.SetCachedValue(u"r1", u"A", u"en", u"1");
    // Switching the file off after a value was set must still stop the save that follows.
    disabled.DisableCacheFile();
    disabled.SaveCacheFile({u"A"});
    EXPECT_FALSE(partfam::platform::FileExists(CachePath()));
    EXPECT_FALSE(disabled.LoadCacheFile());
}

// loaded is the expected result of LoadCacheFile and rows the number of rows held afterwards. The
// two are independent: a load can fail and still leave the rows read before the damage.
struct LoadCase {
    const char* what;
    std::string file;
    bool loaded;
    size_t rows;
};

TEST_F(CacheFile, DamagedFilesLoadWhatTheyCanAndReportTheRest) {
    const auto header = Header({u"A", u"B"}, {u"en", u"de"});
    const auto row = [](const std::u16string& id, const Bytes& blocks) { return Bytes().Wide(id).Raw(blocks.data); };
    // One language block with index 0, "en", that holds two values: "1" in column A and "2" in
    // column B.
    const Bytes goodRow = row(u"r1", Bytes().I32(1).U16(0).I32(2).U16(0).Wide(u"1").U16(1).Wide(u"2"));
    // Bytes(header) copies the header, since the writers would otherwise extend it from case to
    // case. Another version counts as loaded, with no rows, and what follows the version does not
    // matter. A row listed twice fails at the second one and keeps the first. A repeated language
    // block leaves one row, because the first block's value was already stored; a bad index or
    // count in the first block leaves none.
    const LoadCase cases[] = {
        {"good", Bytes(header).I32(1).Raw(goodRow.data).data, true, 1},
        {"other version", Bytes().I32(2).Raw("anything").data, true, 0},
        {"no rows", Bytes(header).I32(0).data, false, 0},
        {"negative rows", Bytes(header).I32(-5).data, false, 0},
        {"empty file", "", false, 0},
        {"cut in the version", "\x01\x00", false, 0},
        {"empty row ID", Bytes(header).I32(1).Raw(row(u"", Bytes().I32(0)).data).data, false, 0},
        {"row twice", Bytes(header).I32(2).Raw(goodRow.data).Raw(goodRow.data).data, false, 1},
        {"more rows claimed than present", Bytes(header).I32(0x7FFFFFFF).Raw(goodRow.data).data, false, 1},
        {"language index out of range", Bytes(header).I32(1).Raw(row(u"r1", Bytes().I32(1).U16(2).I32(0)).data).data,
         false, 0},
        {"language twice in a row",
         Bytes(header).I32(1).Raw(row(u"r1", Bytes().I32(2).U16(0).I32(1).U16(0).Wide(u"1").U16(0).I32(0)).data).data,
         false, 1},
        {"negative value count", Bytes(header).I32(1).Raw(row(u"r1", Bytes().I32(1).U16(0).I32(-1)).data).data, false,
         0},
        {"language list names a language twice", Bytes(Header({u"A"}, {u"en", u"en"})).I32(1).Raw(goodRow.data).data,
         false, 0},
        {"columns claimed beyond the end", Bytes().I32(1).U16(60000).Wide(u"A").data, false, 0},
    };
    for (const LoadCase& c : cases) {
        WriteCache(c.file);
        CValueStore store(m_folder.Wide());
        // Read before the row count, so that the first figure checked is the result of the load
        // itself.
        EXPECT_EQ(store.LoadCacheFile(), c.loaded) << c.what;
        EXPECT_EQ(store.GetRowCount(), c.rows) << c.what;
        // A store that became dirty by loading would write a file at its next save although no
        // value was set.
        EXPECT_FALSE(store.IsDirty()) << c.what;
    }
}

TEST_F(CacheFile, ABlockThatFailsKeepsTheValuesReadBeforeIt) {
    // Second language block points past the language list: the first block's values stay,
    // the row counts as read in part, and loading stops there.
    const Bytes file = Header({u"A", u"B"}, {u"en"})
                           .I32(2)
                           .Wide(u"r1")
                           .I32(2)
                           .U16(0)
                           .I32(2)
                           .U16(0)
                           .Wide(u"1")
                           .U16(7) // a column the file does not list: read and dropped
                           .Wide(u"dropped")
                           .U16(9) // no such language
                           .I32(0)
                           .Wide(u"r2")
                           .I32(1)
                           .U16(0)
                           .I32(1)
                           .U16(0)
                           .Wide(u"2");
    WriteCache(file.data);
    CValueStore store(m_folder.Wide());
    EXPECT_FALSE(store.LoadCacheFile());
    EXPECT_TRUE(Cached(store, u"r1", u"A", u"en") == u"1");
    EXPECT_TRUE(Cached(store, u"r2", u"A", u"en") == u"<none>");

    // Cut anywhere, a good file never fails loudly and keeps what came before the cut.
    std::remove(CachePath().c_str());
    {
        // The hand-made file has been removed, so this writer starts without its rows and the new
        // file holds just the six values set below.
        CValueStore writer(m_folder.Wide());
        for (const char16_t* rowId : {u"a", u"b", u"c"})
            for (const char16_t* column : {u"A", u"B"})
                writer.SetCachedValue(rowId, column, u"en", std::u16string(rowId) + column);
        writer.SaveCacheFile({u"A", u"B"});
    }
    const std::string good = ReadAll(CachePath());
    ASSERT_FALSE(good.empty());
    size_t previousValues = 0;
    // Takes every proper beginning of the file, from no bytes up to all but the last one; the
    // whole file is left out because it would load.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteCache(good.substr(0, cut));
        // A store of its own for each cut, since one that had already loaded a longer piece would
        // still hold its values.
        CValueStore store(m_folder.Wide());
        size_t values = 0;
        for (const char16_t* rowId : {u"a", u"b", u"c"})
            for (const char16_t* column : {u"A", u"B"})
                values += Cached(store, rowId, column, u"en") == std::u16string(rowId) + column;
        // The values were counted first, through queries that load the file on their own. An
        // explicit load after them must still report the damage.
        EXPECT_FALSE(store.LoadCacheFile()) << cut;
        // A longer piece may not yield fewer values than a shorter one, so damage at the end does
        // not reach back to what was complete.
        EXPECT_GE(values, previousValues) << cut;
        previousValues = values;
    }
    // Of the six values the last, "cB", ends with the last byte of the file. Each cut lacks at
    // least that byte, which leaves five at the longest cut.
    EXPECT_EQ(previousValues, 5u); // the last value's string is never complete before the end
}

TEST_F(CacheFile, ARowOrderChangesOnlyTheOrderInWhichRowsAreRead) {
    // Rows named by the order are read first, in that order, the others after them: whole files,
    // files cut anywhere and a row listed twice must load the same values either way.
    {
        // Four rows with a value in two languages each, so cuts fall between rows, between
        // language blocks and inside strings.
        CValueStore writer(m_folder.Wide());
        for (const char16_t* rowId : {u"a", u"b", u"c", u"d"})
            for (const char16_t* language : {u"en", u"de"})
                writer.SetCachedValue(rowId, u"A", language, std::u16string(rowId) + language);
        writer.SaveCacheFile({u"A"});
    }
    const std::string good = ReadAll(CachePath());
    // The second "d" comes after "b" and has no values. Reading "d" ahead of the others must still
    // notice the repetition and report the same as reading straight through.
    const Bytes twice = Bytes(Header({u"A"}, {u"en"}))
                            .I32(3)
                            .Wide(u"d")
                            .Raw(Bytes().I32(1).U16(0).I32(1).U16(0).Wide(u"1").data)
                            .Wide(u"b")
                            .Raw(Bytes().I32(1).U16(0).I32(1).U16(0).Wide(u"2").data)
                            .Wide(u"d")
                            .Raw(Bytes().I32(0).data);
    std::vector<std::string> files = {twice.data};
    // The upper bound is included here, so the undamaged file is among the cases.
    for (size_t cut = 0; cut <= good.size(); ++cut)
        files.push_back(good.substr(0, cut));
    // "d" and "b" are out of file order, "a" and "c" are left to follow, and "x" is in none of the
    // files: a name in the order that has no row must not bring one into being.
    const std::vector<std::u16string> order = {u"d", u"b", u"x"};
    for (const std::string& file : files) {
        WriteCache(file);
        CValueStore plain(m_folder.Wide());
        CValueStore ordered(m_folder.Wide());
        // The plain store is the reference. The test fixes no values of its own, only that
        // results, row counts and cells agree for each file.
        EXPECT_EQ(ordered.LoadCacheFile(order), plain.LoadCacheFile()) << file.size();
        EXPECT_EQ(ordered.GetRowCount(), plain.GetRowCount()) << file.size();
        for (const char16_t* rowId : {u"a", u"b", u"c", u"d", u"x"})
            for (const char16_t* language : {u"en", u"de"})
                EXPECT_TRUE(Cached(ordered, rowId, u"A", language) == Cached(plain, rowId, u"A", language))
                    << file.size() << " " << ToUtf8(rowId);
        // "d" stands last in the saved file and is missing from many of the cuts, yet its slot is
        // 0 as soon as a row was loaded. With no rows at all there is nothing to check.
        if (ordered.GetRowCount() > 0) {
            EXPECT_EQ(ordered.FindRowSlot(u"d"), 0u) << file.size();
        }
    }
}

TEST_F(CacheFile, ThingsThatAreNotFilesAreNotRead) {
    ASSERT_EQ(::mkdir(CachePath().c_str(), 0700), 0);
    CValueStore folder(m_folder.Wide());
    EXPECT_FALSE(folder.LoadCacheFile());
    ::rmdir(CachePath().c_str());
    // A pipe would block a plain open for ever.
    ASSERT_EQ(::mkfifo(CachePath().c_str(), 0600), 0);
    CValueStore pipe(m_folder.Wide());
    EXPECT_FALSE(pipe.LoadCacheFile());
}

TEST_F(CacheFile, SimpleCacheReadsAndWritesOneValueBlock) {
    CValueStore store(m_folder.Wide());
    store.SetCachedValue(u"r1", u"A", u"en", u"1");
    // The single block that follows carries column indexes and no names, so it depends on the
    // indexes this save hands out.
    store.SaveCacheFile({u"A", u"B"}); // gives A and B their indexes
    CValueCacheSimple simple(&store);
    // Stored in the order B, A, Z, while the output below comes in the order of the column names.
    // The second argument is a language that the block does not keep.
    simple.StoreValue(u"B", u"any", u"b");
    simple.StoreValue(u"A", u"language", u"a");
    simple.StoreValue(u"Z", u"is ignored", u"z");
    std::ostringstream out;
    EXPECT_EQ(simple.WriteTo(out), 1);
    // The layout is a 32-bit count, then a column index and a string for each value, with no
    // language index. Z has no index in the store and is written as FFFF.
    EXPECT_EQ(ShowBytes(out.str()),
              ShowBytes(Bytes().I32(3).U16(0).Wide(u"a").U16(1).Wide(u"b").U16(0xFFFF).Wide(u"z").data));

    CValueStore loaded(m_folder.Wide()); // its file lists columns A and B
    CValueCacheSimple back(&loaded);
    std::istringstream in(out.str());
    EXPECT_EQ(back.ReadFrom(in), 1);
    std::u16string value;
    // Found under a language that was not used when storing, which shows that the lookup goes by
    // column alone.
    EXPECT_EQ(back.FindValue(u"A", u"xx", value), 0);
    EXPECT_TRUE(value == u"a");
    // FFFF says only that the column was not listed. The name Z is not in the bytes, so its value
    // cannot be found again.
    EXPECT_EQ(back.FindValue(u"Z", u"xx", value), 1);
    EXPECT_FALSE(loaded.IsDirty());

    // -1 when nothing was stored, 0 when something was.
    std::istringstream nothing(Bytes().I32(2).U16(0).data);
    EXPECT_EQ(CValueCacheSimple(&loaded).ReadFrom(nothing), -1);
    // Two values are claimed: the first is complete and the second ends after its column index, so
    // one value was stored before the failure. In the case above the data ends before the first
    // string.
    std::istringstream some(Bytes().I32(2).U16(0).Wide(u"a").U16(1).data);
    EXPECT_EQ(CValueCacheSimple(&loaded).ReadFrom(some), 0);
}

// ---- Companion ------------------------------------------------------------------------------

TEST_F(CacheFile, TheCompanionKeepsACacheToTheTableItWasWrittenFrom) {
    // Each helper builds a store of its own for one step, so nothing passes from step to step
    // except through the files.
    const auto save = [&](const std::u16string& identity, const char16_t* value) {
        CValueStore store(m_folder.Wide(), identity);
        store.SetCachedValue(u"r1", u"A", u"en", value);
        store.SaveCacheFile({u"A"});
    };
    const auto valueFor = [&](const std::u16string& identity) {
        CValueStore store(m_folder.Wide(), identity);
        return ToUtf8(Cached(store, u"r1", u"A", u"en"));
    };
    save(u"table one", u"1");
    EXPECT_TRUE(partfam::platform::FileExists(CompanionPath()));
    EXPECT_EQ(valueFor(u"table one"), "1");
    EXPECT_EQ(valueFor(u"table two"), "<none>");
    // A store without an identity is not let in everywhere: an empty identity differs from "table
    // one" like another name does.
    EXPECT_EQ(valueFor(u""), "<none>");

    // The ignored file stays until the other table saves its own.
    EXPECT_EQ(valueFor(u"table one"), "1");
    // This store does not accept the file of the first table, so it saves its own value alone and
    // replaces both the data and the companion.
    save(u"table two", u"2");
    EXPECT_EQ(valueFor(u"table two"), "2");
    EXPECT_EQ(valueFor(u"table one"), "<none>");

    // A companion that does not fit the file beside it (a save cut short between the two, or
    // another program's file) rejects it.
    const std::string cache = ReadAll(CachePath());
    std::string other = cache;
    // The file ends with the string "2", whose bytes are 32 00, so the second byte from the end is
    // the digit. The change leaves size and layout intact, and only a check of the contents can
    // notice it.
    other[other.size() - 2] = '9';
    WriteAll(CachePath(), other);
    EXPECT_EQ(valueFor(u"table two"), "<none>");
    // With the old bytes back the same companion fits again, so the refusal came from the contents
    // and left no trace on disk.
    WriteAll(CachePath(), cache);
    EXPECT_EQ(valueFor(u"table two"), "2");

    // A damaged companion rejects the file, and so does none at all: nothing vouches for it.
    WriteAll(CompanionPath(), std::string(100000, 'x'));
    EXPECT_EQ(valueFor(u"table two"), "<none>");
    std::remove(CompanionPath().c_str());
    EXPECT_EQ(valueFor(u"table two"), "<none>");
    // The companion is needed even where there is no identity to compare.
    EXPECT_EQ(valueFor(u""), "<none>");
}

// Bytes this process has read through system calls so far.
uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST_F(CacheFile, AFileOfAnotherSizeOrIdentityIsNotReadAtAll) {
    {
        CValueStore store(m_folder.Wide(), u"table");
        store.SetCachedValue(u"r1", u"A", u"en", u"1");
        store.SaveCacheFile({u"A"});
    }
    const std::string companion = ReadAll(CompanionPath());
    // The same companion beside a large file (sparse: it takes no room), and a companion of
    // another identity beside the right file.
    ASSERT_EQ(::truncate(CachePath().c_str(), off_t(64) << 20), 0);
    // The file has been stretched to 64 MiB while the companion still describes the small one, so
    // the mismatch shows in the size without a look at the contents.
    struct Case {
        const char* what;
        std::u16string identity;
    };
    for (const Case& c : {Case{"a file of another size", u"table"}, Case{"another identity", u"other"}}) {
        SCOPED_TRACE(c.what);
        // Taken before the store is built, so a read in its constructor is counted as well.
        const uint64_t before = BytesReadSoFar();
        CValueStore store(m_folder.Wide(), c.identity);
        EXPECT_EQ(Cached(store, u"r1", u"A", u"en"), u"<none>");
        if (before) { // without /proc the figure is not there to compare
            // 1 MiB leaves ample room for the companion and for reading the counter itself, and is
            // far below the 64 MiB that reading the cache file would add.
            EXPECT_LT(BytesReadSoFar() - before, uint64_t(1) << 20) << "the cache file was read";
        }
    }
    // Refusing a cache file does not touch the companion beside it.
    EXPECT_EQ(ReadAll(CompanionPath()), companion);
}

TEST_F(CacheFile, AFailedDataWriteKeepsTheGoodCache) {
    {
        CValueStore store(m_folder.Wide(), u"table");
        store.SetCachedValue(u"r1", u"A", u"en", u"good");
        store.SaveCacheFile({u"A"});
    }
    // A full disk, as far as this process can tell: no file may grow beyond a few hundred bytes.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, as it does on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        CValueStore store(m_folder.Wide(), u"table");
        store.SetCachedValue(u"r1", u"A", u"en", u"new");
        // 1000 units are 2000 bytes, well over the limit of 512, so the new data cannot be written
        // in full.
        store.SetCachedValue(u"r2", u"A", u"en", std::u16string(1000, u'x'));
        store.SaveCacheFile({u"A"});
        // The values are still unsaved after the failed write, so the store must go on saying so.
        EXPECT_TRUE(store.IsDirty());
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    CValueStore store(m_folder.Wide(), u"table");
    // Read by a new store after the limit is restored. "good" can come only from the first file
    // and its companion, both still in place and still fitting each other.
    EXPECT_EQ(ToUtf8(Cached(store, u"r1", u"A", u"en")), "good");
}

TEST_F(CacheFile, SavingReplacesTheFileInsteadOfWritingIntoIt) {
    CValueStore first(m_folder.Wide());
    first.SetCachedValue(u"r1", u"A", u"en", u"old");
    first.SaveCacheFile({u"A"});
    const std::string old = ReadAll(CachePath());
    // A second name for the old file: a write into the file would change it too.
    const std::string keep = m_folder.File("keep");
    // A hard link names the same file, not a copy. If the save puts a new file under the cache's
    // name, "keep" goes on naming the old one.
    ASSERT_EQ(::link(CachePath().c_str(), keep.c_str()), 0);

    CValueStore second(m_folder.Wide());
    second.SetCachedValue(u"r1", u"A", u"en", u"new value");
    second.SaveCacheFile({u"A"});
    EXPECT_EQ(ReadAll(keep), old);
    EXPECT_NE(ReadAll(CachePath()), old);

    // Nothing is left beside them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. The sort goes by bytes, which puts the capital
    // T before the small k.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TableCache_1033.dat", "TableCache_1033.dat.id", "keep"}));

    // When the companion cannot be written after the data, nothing vouches for the new data:
    // it is never served.
    std::remove(CompanionPath().c_str());
    // A folder under the companion's name makes writing the companion fail while the data beside
    // it can still be written.
    ASSERT_EQ(::mkdir(CompanionPath().c_str(), 0700), 0);
    CValueStore third(m_folder.Wide(), u"another table");
    third.SetCachedValue(u"r1", u"A", u"en", u"third");
    third.SaveCacheFile({u"A"});
    // The save counts as done only when both files are written, so the store stays dirty although
    // its data reached the disk.
    EXPECT_TRUE(third.IsDirty());
    CValueStore reader(m_folder.Wide(), u"another table");
    EXPECT_EQ(ToUtf8(Cached(reader, u"r1", u"A", u"en")), "<none>");
}

// ---- A table's life with its cache file ------------------------------------------------------

using partfam::test::Cell;
using partfam::test::Column;

// Formulas that all need the host's evaluator (units to convert, arithmetic to do).
std::u16string CachedFamily(const char16_t* twice = u"{D}*2") {
    const std::u16string columns =
        Column(u"D", u"double", u"mm") + Column(u"L", u"double", u"in") +
        Column(u"Sum", u"double", u"mm", u"{D} + {L}") + Column(u"Twice", u"double", u"mm", twice) +
        Column(u"Half", u"double", u"mm", u"{Twice}/4") + Column(u"Name", u"string", u"", u"\"M\" & {D}");
    std::u16string rows;
    for (int i = 1; i <= 3; ++i) {
        const std::u16string n = ToUtf16(std::to_string(i));
        rows += u"<Row RowId=\"r" + n + u"\">" + Cell(u"D", (n + u"0").c_str()) + Cell(u"L", n.c_str()) + u"</Row>";
    }
    return partfam::test::Family(columns, rows);
}

using Values = std::map<std::u16string, std::u16string>;

// Each entry has the key "row/column" and the result code, a space and the value as its text, such
// as "0 70.8". Comparing two maps therefore compares failures along with values.
Values ReadEvery(CEncapFamily& family) {
    Values values;
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    if (!table) {
        // ASSERT macros return without a value and cannot be used in a function that has a result,
        // so the failure is recorded and an empty map returned.
        ADD_FAILURE() << "the family did not load";
        return values;
    }
    std::u16string value;
    for (const std::u16string& row : table->GetAllRowIDs())
        for (const std::u16string& column : table->GetAllColumnIDs()) {
            // Without this, a cell whose read fails without writing a value would be recorded with
            // the text of the cell before it.
            value.clear();
            const auto result = table->GetValue(row, column, value);
            values[row + u"/" + column] = ToUtf16(std::to_string(result)) + u" " + value;
        }
    return values;
}

class CacheLifecycle : public CacheFile {
protected:
    // The counter is passed by address, so it must live at least as long as the family.
    std::unique_ptr<CEncapFamily> OpenCached(const std::u16string& xml, int* calls) {
        return partfam::test::Open(xml, calls, {}, false, u'.', m_folder.Wide());
    }
    // Opens, reads every cell and closes; gives the values and counts the evaluator's calls.
    Values Session(const std::u16string& xml, int& calls) {
        calls = 0;
        auto family = OpenCached(xml, &calls);
        // Set back after opening, so that only evaluations needed for the cells count. The family
        // is closed when the function returns, and the tests rely on the cache file being written
        // by then.
        calls = 0;
        return ReadEvery(*family);
    }
};

TEST_F(CacheLifecycle, AReopenedTableAnswersEveryCellFromTheFile) {
    int calls = 0;
    const Values cold = Session(CachedFamily(), calls);
    EXPECT_GT(calls, 0);
    // 2 in are 50.8 mm.
    EXPECT_EQ(ToUtf8(cold.at(u"r2/Sum")), "0 70.8"); // 20 mm + 2 in
    const std::string written = ReadAll(CachePath());
    ASSERT_FALSE(written.empty());

    // The same texts again: the result codes and values must match the first session without a
    // single call to the evaluator.
    EXPECT_EQ(Session(CachedFamily(), calls), cold);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ReadAll(CachePath()), written) << "nothing new was evaluated, so nothing is written";

    // Every language has a file of its own.
    partfam::platform::SetUserLocaleOverride("de_DE");
    // The other locale uses another file name, so the values saved under US English are not found
    // and have to be evaluated.
    Session(CachedFamily(), calls);
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(partfam::platform::FileExists(m_folder.File("TableCache_1031.dat")));
}

TEST_F(CacheLifecycle, AnyChangeSwitchesTheFileOffAndLeavesTheOldOne) {
    int calls = 0;
    Session(CachedFamily(), calls);
    const std::string written = ReadAll(CachePath());
    const std::string companion = ReadAll(CompanionPath());
    // Lambdas without a capture convert to plain function pointers, so the table can hold them.
    struct Change {
        const char* what;
        void (*apply)(CEncapFamilyTable&);
    } changes[] = {
        {"cell written with refresh", [](CEncapFamilyTable& t) { t.SetValue(u"r1", u"D", u"99", true); }},
        {"cell written without refresh", [](CEncapFamilyTable& t) { t.SetValue(u"r1", u"D", u"99", false); }},
        {"formula changed", [](CEncapFamilyTable& t) { t.GetFamilyColumnByID(u"Twice")->SetFormula(u"{D}*5"); }},
    };
    for (const Change& change : changes) {
        // A fresh store that evaluates new values before the change would be written otherwise.
        std::remove(CachePath().c_str());
        std::remove(CompanionPath().c_str());
        {
            // First half: with no file on disk the family evaluates new values, is changed, and
            // evaluates again. No file may appear when it closes, not even for the values computed
            // before the change.
            auto family = OpenCached(CachedFamily(), &calls);
            ReadEvery(*family);
            change.apply(*family->GetEncapFamilyTable());
            ReadEvery(*family);
        }
        EXPECT_FALSE(partfam::platform::FileExists(CachePath())) << change.what;

        // Second half: the good pair is back on disk, and the change comes before the first read.
        // Both files must stay the same to the byte, because they still fit the unchanged family.
        WriteAll(CachePath(), written);
        WriteAll(CompanionPath(), companion);
        {
            auto family = OpenCached(CachedFamily(), &calls);
            change.apply(*family->GetEncapFamilyTable());
            ReadEvery(*family);
        }
        EXPECT_EQ(ReadAll(CachePath()), written) << change.what;
        EXPECT_EQ(ReadAll(CompanionPath()), companion) << change.what;
    }
}

TEST_F(CacheLifecycle, ABadFileIsNeverAnErrorAndIsReplacedByAGoodOne) {
    int calls = 0;
    const Values cold = Session(CachedFamily(), calls);
    const std::string good = ReadAll(CachePath());
    std::string otherVersion = good;
    // The first byte is the low byte of the version, so 1 becomes 2 and the rest of the file stays
    // as it was.
    otherVersion[0] = 2;
    const std::pair<const char*, std::string> files[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"other version", otherVersion},
        {"garbage", std::string(5000, '\xFF')},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : files) {
        WriteAll(CachePath(), bytes);
        std::remove(CompanionPath().c_str()); // as another program would leave it
        // The first session evaluates everything and leaves a good file and companion when it
        // closes. The second must then find all values there, with no calls.
        EXPECT_EQ(Session(CachedFamily(), calls), cold) << what;
        EXPECT_GT(calls, 0) << what;
        EXPECT_EQ(Session(CachedFamily(), calls), cold) << what;
        EXPECT_EQ(calls, 0) << what;
    }
}

// A family opened from UTF-8 and the same family given in UTF-16 share their cache, and every
// difference in the texts makes another identity; long texts are hashed in pieces, and a pair of
// surrogates may lie across a piece's end.
TEST(CacheIdentity, NamesTheTextsWhicheverFormTheyCameIn) {
    // With 32767 units in front, the two halves of the surrogate pair are the units at 32767 and
    // 32768, on either side of a boundary at 32768.
    std::u16string across(32767, u'a');
    across += u"\U0001F529 tail";
    std::u16string longer = across;
    // Differs from the other long text in its last unit only, so a hash that stopped after the
    // first piece would give both the same identity.
    longer.back() = u'x';
    // The list holds near misses: a text with none, one or two equal string documents, and a text
    // that serves both as family and as string document.
    const std::vector<std::pair<std::u16string, std::vector<std::u16string>>> families = {
        {u"", {}},
        {u"<Family/>", {}},
        {u"<Family/>", {u"<Strings/>"}},
        {u"<Family/>", {u"<Strings/>", u"<Strings/>"}},
        {u"<Family L\u00E4nge=\"1\"/>", {}},
        {across, {}},
        {longer, {}},
        {across, {across}},
    };
    std::set<std::u16string> seen;
    for (const auto& [family, strings] : families) {
        std::vector<std::string> narrow;
        for (const std::u16string& text : strings)
            narrow.push_back(ToUtf8(text));
        const std::u16string wide = partfam::FamilyCacheIdentity(family, strings, false, 0);
        // The UTF-8 form must give the identity of the UTF-16 form, including U+00E4, which takes
        // two bytes in UTF-8, and the split pair.
        EXPECT_EQ(partfam::FamilyCacheIdentity(ToUtf8(family), narrow, false, 0), wide) << ToUtf8(family).substr(0, 40);
        // insert reports false when the identity is already in the set, that is, when an earlier
        // family had the same one.
        EXPECT_TRUE(seen.insert(wide).second) << "two families, one identity: " << ToUtf8(wide);
        EXPECT_NE(partfam::FamilyCacheIdentity(family, strings, true, u','), wide);
    }
}

TEST_F(CacheLifecycle, AnotherVersionOfTheFamilyIsNotServedTheOldValues) {
    int calls = 0;
    const Values first = Session(CachedFamily(u"{D}*2"), calls);
    const Values second = Session(CachedFamily(u"{D}*3"), calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(ToUtf8(first.at(u"r1/Twice")), "0 20");
    EXPECT_EQ(ToUtf8(second.at(u"r1/Twice")), "0 30");
    // 10 * 3 / 4. The formula of Half itself did not change, only the column it reads, so
    // comparing a column's own formula would not be enough to notice a stale value.
    EXPECT_EQ(ToUtf8(second.at(u"r1/Half")), "0 7.5");
    // The second version's values replaced the file; the first version evaluates anew.
    EXPECT_EQ(Session(CachedFamily(u"{D}*2"), calls), first);
    EXPECT_GT(calls, 0);
}

// An evaluator that answers otherwise: every value 1000 more, under a name of its own or none.
class PlusThousand : public partfam::test::CountingProvider {
public:
    explicit PlusThousand(const char16_t* identity) : m_identity(identity) {}
    int EvaluateExpression(const std::u16string& e, const std::u16string& u, double& v) override {
        // The base class does the evaluation; the result code is passed on unchanged, and just the
        // value is shifted.
        const int code = CountingProvider::EvaluateExpression(e, u, v);
        v += 1000;
        return code;
    }
    std::u16string GetCacheIdentity() const override { return m_identity; }

private:
    std::u16string m_identity;
};

// A cache holds what one evaluator computed: another evaluator never reads it, and one that names
// itself nothing keeps no disk cache at all.
TEST_F(CacheLifecycle, ACacheIsReadOnlyByTheEvaluatorThatWroteIt) {
    int calls = 0;
    const Values builtIn = Session(CachedFamily(), calls);
    const std::string written = ReadAll(CachePath());
    ASSERT_FALSE(written.empty());
    // The callers use the family as a temporary, so it is closed at the end of the statement and
    // its cache is on disk before the next one runs.
    auto openWith = [&](IEvaluatorProvider* provider) {
        return std::make_unique<CEncapFamily>(CachedFamily(), std::vector<std::u16string>{}, m_folder.Wide(), provider,
                                              false);
    };
    const Values other = ReadEvery(*openWith(new PlusThousand(u"plus thousand 1")));
    EXPECT_NE(other.at(u"r1/Twice"), builtIn.at(u"r1/Twice")) << "the built-in evaluator's values were served";
    EXPECT_EQ(ReadEvery(*openWith(new PlusThousand(u"plus thousand 1"))), other) << "its own cache serves it";
    // The other evaluator has replaced the file in the meantime, so the built-in one must evaluate
    // again and arrive at its own values.
    EXPECT_EQ(Session(CachedFamily(), calls), builtIn);
    EXPECT_GT(calls, 0) << "the other evaluator's cache was read";

    // No name, no cache: nothing is read and nothing written.
    const std::string before = ReadAll(CachePath());
    EXPECT_NE(ReadEvery(*openWith(new PlusThousand(u""))).at(u"r1/Twice"), builtIn.at(u"r1/Twice"));
    EXPECT_EQ(ReadAll(CachePath()), before);

    // The built-in evaluator's name follows what it answers: its materials and separator.
    CDefaultEvaluatorProvider plain, comma(u','), steel;
    steel.AddMaterial(u"S235", u"Steel S235");
    EXPECT_NE(plain.GetCacheIdentity(), comma.GetCacheIdentity());
    EXPECT_NE(plain.GetCacheIdentity(), steel.GetCacheIdentity());
    // Two providers set up alike must have the same name, or no cache would be accepted by a later
    // run.
    EXPECT_EQ(plain.GetCacheIdentity(), CDefaultEvaluatorProvider().GetCacheIdentity());
}

// ---- Warm reads without the family ----------------------------------------------------------

class WarmRead : public CacheLifecycle {
protected:
    std::string ShapePath() const { return CachePath() + ".shape"; }
    // Hands over the texts in UTF-8, while the sessions open the family from UTF-16. It works
    // because both forms give the same identity; each further argument must also match what the
    // session used.
    bool OpenWarm(partfam::CachedTable& warm, const std::u16string& xml, bool localize = false,
                  const std::u16string& evaluator = CDefaultEvaluatorProvider().GetCacheIdentity(),
                  const std::vector<std::string>& strings = {}) {
        return warm.Open(m_folder.Path(), ToUtf8(xml), strings, localize, evaluator);
    }
    // With the columns listed in their own order, a position in the values read is also the
    // column's index in the table.
    static std::vector<size_t> AllColumns(const partfam::CachedTable& warm) {
        std::vector<size_t> columns;
        for (size_t c = 0; c < warm.ColumnCount(); ++c)
            columns.push_back(c);
        return columns;
    }
};

TEST_F(WarmRead, AnswersEveryCellAsTheTableReadsIt) {
    int calls = 0;
    const Values cold = Session(CachedFamily(), calls);
    partfam::CachedTable warm;
    ASSERT_TRUE(OpenWarm(warm, CachedFamily()));
    auto family = OpenCached(CachedFamily(), &calls);
    const CEncapFamilyTable& table = *family->GetEncapFamilyTable();
    EXPECT_EQ(warm.ColumnIds(), table.GetAllColumnIDs());
    EXPECT_TRUE(warm.Languages().empty());
    ASSERT_EQ(warm.RowCount(), table.GetAllRowIDs().size());
    // Values must be read before Value is asked for them. The empty language is the one under
    // which the table has cached its cells here.
    ASSERT_TRUE(warm.ReadValues(u"", AllColumns(warm)));
    for (size_t r = 0; r < warm.RowCount(); ++r) {
        const std::u16string& row = table.GetAllRowIDs()[r];
        EXPECT_EQ(ToUtf8(std::u16string(warm.RowId(r))), ToUtf8(row));
        for (size_t c = 0; c < warm.ColumnCount(); ++c) {
            const std::u16string& column = table.GetAllColumnIDs()[c];
            // The entries of ReadEvery begin with the result code, so "0 " is put in front: every
            // cell of this family evaluates without an error.
            EXPECT_EQ(ToUtf8(u"0 " + std::u16string(warm.Value(r, c))), ToUtf8(cold.at(row + u"/" + column)));
            EXPECT_EQ(warm.ColumnType(c), table.GetFamilyColumnByID(column)->GetDataType());
        }
    }
    // Columns found as the table finds them, asked for in any order and twice.
    EXPECT_EQ(warm.FindColumn(u"twice"), 3);
    EXPECT_EQ(warm.FindColumn(u"Twic"), -1);
    // The second argument of Value is the position in this list and not the column's index:
    // position 0 is Name, position 1 is D, and position 2 is Name again.
    ASSERT_TRUE(warm.ReadValues(u"", {5, 0, 5}));
    EXPECT_EQ(ToUtf8(std::u16string(warm.Value(0, 0))), "M10");
    EXPECT_EQ(ToUtf8(std::u16string(warm.Value(0, 1))), "10");
    EXPECT_EQ(warm.Value(2, 2), warm.Value(2, 0));
    // Values in a language the cache holds none in are not there; no values at all, only the rows.
    EXPECT_FALSE(warm.ReadValues(u"de-DE", {0}));
    // With no columns asked for, no value can be missing, so the call succeeds even in a language
    // without values.
    ASSERT_TRUE(warm.ReadValues(u"de-DE", {}));
    EXPECT_EQ(ToUtf8(std::u16string(warm.RowId(2))), "r3");

    // The family's languages, from its string documents; a family opened from UTF-16 is found
    // from its UTF-8 texts.
    const std::u16string strings = u"<FamilyStrings xml:lang=\"de-DE\"/>";
    {
        // The same folder and locale, so this session writes to the same file name and replaces
        // the cache of the family without strings.
        auto localized = partfam::test::Open(CachedFamily(), &calls, {strings}, false, u'.', m_folder.Wide());
        ReadEvery(*localized);
    }
    EXPECT_FALSE(OpenWarm(warm, CachedFamily())) << "the cache is the localized family's now";
    ASSERT_TRUE(
        OpenWarm(warm, CachedFamily(), false, CDefaultEvaluatorProvider().GetCacheIdentity(), {ToUtf8(strings)}));
    EXPECT_EQ(warm.Languages(), std::vector<std::u16string>{u"de-DE"});
    EXPECT_TRUE(warm.ReadValues(u"de-DE", AllColumns(warm)));
    // The localized family's cells were cached under "de-DE", and the empty language does not fall
    // back to them.
    EXPECT_FALSE(warm.ReadValues(u"", AllColumns(warm)));
}

TEST_F(WarmRead, SaysNoUnlessItsFilesVouchForExactlyTheseTexts) {
    int calls = 0;
    Session(CachedFamily(), calls);
    const std::string data = ReadAll(CachePath()), companion = ReadAll(CompanionPath()), shape = ReadAll(ShapePath());
    ASSERT_FALSE(shape.empty());
    // One object serves all the attempts, so each Open has to start over and may not keep the
    // result of an earlier one.
    partfam::CachedTable warm;
    EXPECT_FALSE(OpenWarm(warm, CachedFamily(u"{D}*3"))) << "another version of the family";
    EXPECT_FALSE(OpenWarm(warm, CachedFamily(), true)) << "numbers in the user's decimal form";
    EXPECT_FALSE(OpenWarm(warm, CachedFamily(), false, u"another evaluator"));
    EXPECT_FALSE(OpenWarm(warm, CachedFamily(), false, u"")) << "an evaluator that names nothing keeps no cache";
    EXPECT_FALSE(OpenWarm(warm, CachedFamily(), false, CDefaultEvaluatorProvider().GetCacheIdentity(), {"<S/>"}));

    std::string otherHash = companion;
    // Picks a digit that differs from the one there, so the byte changes in each case while the
    // companion keeps its length and form.
    otherHash[otherHash.size() - 2] = otherHash[otherHash.size() - 2] == '0' ? '1' : '0';
    std::string flippedShape = shape, flippedData = data;
    flippedShape[shape.size() / 2] ^= 0x20;
    // The file ends with the text "60", the Twice of r3, and this is the high byte of its first
    // digit. Size and layout stay as they were.
    flippedData[data.size() - 3] ^= 0x01;
    const struct {
        const char* what;
        std::string path, bytes;
        bool opens; // the cache file itself is only read for its values
    } damages[] = {
        {"a flipped byte in the shape", ShapePath(), flippedShape, false},
        {"a short shape", ShapePath(), shape.substr(0, shape.size() - 1), false},
        {"an empty shape", ShapePath(), "", false},
        {"a companion of other data", CompanionPath(), otherHash, false},
        {"a flipped byte in the cache file", CachePath(), flippedData, true},
    };
    for (const auto& damage : damages) {
        // All three files are put back before one is damaged, so no case inherits the damage of
        // the one before.
        WriteAll(CachePath(), data);
        WriteAll(CompanionPath(), companion);
        WriteAll(ShapePath(), shape);
        WriteAll(damage.path, damage.bytes);
        EXPECT_EQ(OpenWarm(warm, CachedFamily()), damage.opens) << damage.what;
        // Values are asked for only where opening succeeds, and then they must be refused: a
        // changed cache file is noticed when it is read.
        EXPECT_FALSE(damage.opens && warm.ReadValues(u"", AllColumns(warm))) << damage.what;
    }

    // A cache read without its shape gets one at the end of the session; the file stays as it is.
    WriteAll(CachePath(), data);
    WriteAll(CompanionPath(), companion);
    std::remove(ShapePath().c_str());
    EXPECT_FALSE(OpenWarm(warm, CachedFamily()));
    Session(CachedFamily(), calls);
    // The data still serves every cell without the shape, so this session evaluates nothing and
    // the missing shape is all it has to write.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ReadAll(CachePath()), data);
    EXPECT_EQ(ReadAll(ShapePath()), shape);

    // A shape left from before the cache file was written again does not describe it.
    {
        // Reading under the language "xx", which the cache does not hold yet, adds values. The
        // family then saves when it closes, and the cache file and its shape are both new.
        auto family = OpenCached(CachedFamily(), &calls);
        std::u16string value;
        for (const char16_t* row : {u"r1", u"r2", u"r3"})
            family->GetEncapFamilyTable()->GetValue(row, u"Twice", u"xx", value);
    }
    ASSERT_NE(ReadAll(CachePath()), data);
    ASSERT_TRUE(OpenWarm(warm, CachedFamily()));
    // Column 3 is Twice, which was read under "xx" in all three rows; a row without it would make
    // the answer a no.
    EXPECT_TRUE(warm.ReadValues(u"xx", {3}));
    WriteAll(ShapePath(), shape);
    EXPECT_FALSE(OpenWarm(warm, CachedFamily()));
}

TEST_F(WarmRead, ACellWithoutACachedValueIsANo) {
    // The formula of Bad names a column that does not exist, so its cells give an error code, and
    // no value of theirs is in the cache.
    const std::u16string xml = partfam::test::Family(
        Column(u"D", u"double", u"mm") + Column(u"Bad", u"double", u"mm", u"{Missing}+1"),
        u"<Row RowId=\"r1\">" + Cell(u"D", u"3") + u"</Row><Row RowId=\"r2\">" + Cell(u"D", u"4") + u"</Row>");
    int calls = 0;
    const Values cold = Session(xml, calls);
    EXPECT_NE(cold.at(u"r1/Bad").substr(0, 2), u"0 ");
    partfam::CachedTable warm;
    ASSERT_TRUE(OpenWarm(warm, xml));
    // One missing cell refuses the whole request, although all values of D are there. Asking for D
    // alone then succeeds.
    EXPECT_FALSE(warm.ReadValues(u"", {0, 1}));
    ASSERT_TRUE(warm.ReadValues(u"", {0}));
    EXPECT_EQ(ToUtf8(std::u16string(warm.Value(1, 0))), "4");
}

// Files anyone could have written, with a companion and a shape that vouch for them: the warm
// read answers exactly what the store reads from them, or says no.
TEST_F(WarmRead, AnswersWhatTheStoreReadsOrNothing) {
    const std::u16string identity = u"by hand";
    const auto row = [](const std::u16string& id, const Bytes& blocks) { return Bytes().Wide(id).Raw(blocks.data); };
    // The blocks of a row with one value: one language, index 0, with one value in column 0.
    const auto one = [](const char16_t* value) { return Bytes().I32(1).U16(0).I32(1).U16(0).Wide(value); };
    const Bytes header = Header({u"A"}, {u"en", u"de"});
    const Bytes two = Bytes(header).I32(2).Raw(row(u"r1", one(u"1")).data).Raw(row(u"r2", one(u"2")).data);
    // answers tells whether the warm read may give values at all. Several of the refused files
    // would load in part into a store; the warm read gives no partial answer. For the value given
    // twice the expected text is not written down, because it is compared with what the store
    // makes of it.
    const struct {
        const char* what;
        std::string data;
        bool answers;
    } files[] = {
        {"two rows", two.data, true},
        {"rows out of their order",
         Bytes(header).I32(2).Raw(row(u"r2", one(u"2")).data).Raw(row(u"r1", one(u"1")).data).data, false},
        {"a row listed twice",
         Bytes(header).I32(2).Raw(row(u"r1", one(u"1")).data).Raw(row(u"r1", one(u"2")).data).data, false},
        {"a language twice in a row",
         Bytes(header)
             .I32(2)
             .Raw(row(u"r1", Bytes().I32(2).U16(0).I32(1).U16(0).Wide(u"1").U16(0).I32(0)).data)
             .Raw(row(u"r2", one(u"2")).data)
             .data,
         false},
        {"a value given twice, and one of a column not listed",
         Bytes(header)
             .I32(2)
             .Raw(row(u"r1", Bytes().I32(1).U16(0).I32(3).U16(0).Wide(u"0").U16(0).Narrow("1").U16(7).Wide(u"x")).data)
             .Raw(row(u"r2", one(u"2")).data)
             .data,
         true},
        {"a row in another language only",
         Bytes(header)
             .I32(2)
             .Raw(row(u"r1", one(u"1")).data)
             .Raw(row(u"r2", Bytes().I32(1).U16(1).I32(1).U16(0).Wide(u"2")).data)
             .data,
         false},
        {"fewer rows than counted",
         Bytes(header).I32(3).Raw(row(u"r1", one(u"1")).data).Raw(row(u"r2", one(u"2")).data).data, false},
        {"another version", Bytes().I32(2).Raw(two.data.substr(4)).data, false},
    };
    const std::vector<std::u16string> columns = {u"A"}, languages = {u"en"};
    for (const auto& file : files) {
        // The companion and the shape are computed from the actual bytes, with their true size and
        // hash. They fit each file, so a refusal can come only from what the rows contain.
        WriteCache(file.data, identity);
        WriteAll(CachePath() + ".shape", partfam::TableShapeText(partfam::IdentityHash(identity), file.data.size(),
                                                                 partfam::CacheDataHash(file.data), languages, columns,
                                                                 {DataTypes::Real}, {0, 1}));
        partfam::CachedTable warm;
        // Opening succeeds for the malformed files too, because the rows are not examined until
        // values are read.
        ASSERT_TRUE(warm.Open(m_folder.Path(), identity)) << file.what;
        EXPECT_EQ(warm.ReadValues(u"en", {0}), file.answers) << file.what;
        if (!file.answers)
            continue;
        // The store gets the same identity, so it accepts the same file and serves as the
        // reference for each answered cell.
        CValueStore store(m_folder.Wide(), identity);
        for (size_t r = 0; r < warm.RowCount(); ++r)
            EXPECT_EQ(ToUtf8(std::u16string(warm.Value(r, 0))),
                      ToUtf8(Cached(store, std::u16string(warm.RowId(r)).c_str(), u"A", u"en")))
                << file.what;
    }
}

} // namespace
