// The CSV reader and writer: what spreadsheets write reads back exactly, and broken or hostile
// text is refused with the row named.
#include <gtest/gtest.h>

#include "partfam.h"

namespace {

using partfam::CsvTable;
using partfam::CsvWriter;
using partfam::ReadCsv;

// The header, then every record.
std::vector<std::vector<std::u16string>> Rows(const CsvTable& table) {
    std::vector<std::vector<std::u16string>> rows{table.header};
    for (size_t r = 0; r < table.RecordCount(); ++r)
        rows.push_back(table.Record(r));
    return rows;
}

// One text that must be accepted, with the complete grid expected from it.
struct GoodCase {
    const char* name;
    std::string text;
    std::vector<std::vector<std::u16string>> rows; // header first
};

TEST(Csv, ReadsWhatSpreadsheetsWrite) {
    const GoodCase cases[] = {
        {"crlf", "a,b\r\n1,2\r\n", {{u"a", u"b"}, {u"1", u"2"}}},
        {"lf and no last line end", "a,b\n1,2", {{u"a", u"b"}, {u"1", u"2"}}},
        {"quoted comma, quote and line break",
         "a,b\r\n\"x, y\",\"say \"\"hi\"\"\r\nthere\"\r\n",
         {{u"a", u"b"}, {u"x, y", u"say \"hi\"\r\nthere"}}},
        {"empty fields", "a,b,c\r\n,,\r\n", {{u"a", u"b", u"c"}, {u"", u"", u""}}},
        {"byte-order mark and UTF-8",
         "\xEF\xBB\xBFL\xC3\xA4nge,x\r\n\xE2\x8C\x80"
         "5,\xF0\x9F\x94\xA9\r\n",
         {{u"L\u00e4nge", u"x"}, {u"\u23005", u"\U0001F529"}}},
        {"empty lines skipped", "a\r\n\r\nb\r\n\r\n", {{u"a"}, {u"b"}}},
        {"tab kept", "a\r\n\tb\r\n", {{u"a"}, {u"\tb"}}},
    };
    for (const GoodCase& c : cases) {
        CsvTable table;
        std::string error;
        ASSERT_TRUE(ReadCsv(c.text, table, error)) << c.name << ": " << error;
        EXPECT_EQ(Rows(table), c.rows) << c.name;
    }
}

TEST(Csv, RowNumbersCountRecordsAsASpreadsheetShowsThem) {
    CsvTable table;
    std::string error;
    ASSERT_TRUE(ReadCsv("a,b\r\n\"multi\nline\",1\r\n\r\nx,2\r\n", table, error)) << error;
    ASSERT_EQ(table.RecordCount(), 2u);
    EXPECT_EQ(table.RowNumber(0), 2u);
    EXPECT_EQ(table.RowNumber(1), 4u);
}

struct DelimiterCase {
    const char* name;
    std::string text;
    char option;
    std::vector<std::vector<std::u16string>> rows;
};

TEST(Csv, SemicolonIsReadWhenGivenOrWhenTheHeaderLineUsesIt) {
    const DelimiterCase cases[] = {
        {"detected", "a;b\r\n1,5;\"x;y\"\r\n", 0, {{u"a", u"b"}, {u"1,5", u"x;y"}}},
        {"after a byte-order mark",
         "\xEF\xBB\xBF"
         "a;b\r\n1;2\r\n",
         0,
         {{u"a", u"b"}, {u"1", u"2"}}},
        {"comma wins when the header has both", "a,b;c\r\n1,2\r\n", 0, {{u"a", u"b;c"}, {u"1", u"2"}}},
        {"quoted semicolon is no separator", "\"a;b\",c\r\n1,2\r\n", 0, {{u"a;b", u"c"}, {u"1", u"2"}}},
        {"one column", "a\r\n1;2\r\n", 0, {{u"a"}, {u"1;2"}}},
        {"given", "a,b;c\r\n1,2;3\r\n", ';', {{u"a,b", u"c"}, {u"1,2", u"3"}}},
        {"tab given", "a\tb\r\n1\t2\r\n", '\t', {{u"a", u"b"}, {u"1", u"2"}}},
    };
    for (const DelimiterCase& c : cases) {
        CsvTable table;
        std::string error;
        partfam::CsvOptions options;
        options.delimiter = c.option;
        ASSERT_TRUE(ReadCsv(c.text, table, error, options)) << c.name << ": " << error;
        EXPECT_EQ(Rows(table), c.rows) << c.name;
    }
    CsvTable table;
    std::string error;
    partfam::CsvOptions quote;
    quote.delimiter = '"';
    EXPECT_FALSE(ReadCsv("a\"b\r\n", table, error, quote));
    EXPECT_NE(error.find("delimiter must be"), std::string::npos) << error;
}

struct BadCase {
    const char* name;
    std::string text;
    const char* message; // a part of the error
};

TEST(Csv, RefusesBrokenAndHostileText) {
    // The literal is split before the "e" because a hex escape takes in all hex digits that follow
    // it; unsplit, the "e" would become part of the escape.
    std::string latin1 = "a,b\r\n1,Gr\xF6\xDF"
                         "e\r\n";
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end: 2 bytes of mark and 3 characters of 2 bytes make 8.
    std::string utf16("\xFF\xFE"
                      "a\0,\0b\0",
                      8);
    // 10 << 20 is 10 MiB, ten times the limit on a field. The quoted and the plain form are both
    // tried, as each must stop at the limit.
    std::string huge = "a\r\n\"" + std::string(10 << 20, 'x') + "\"\r\n";
    std::string unquotedHuge = "a\r\n" + std::string(10 << 20, 'x') + "\r\n";
    // Rows are counted from the header as row 1. Two of the UTF-8 cases have well-formed lead and
    // continuation bytes but forbidden values: C0 AF is "/" in two bytes where one suffices, and
    // ED A0 80 is the surrogate U+D800.
    const BadCase cases[] = {
        {"empty", "", "empty"},
        {"unbalanced quote", "a,b\r\n\"open,2\r\n3,4\r\n", "row 2: a quoted field is never closed"},
        {"text after closing quote", "a,b\r\n\"x\"y,2\r\n", "row 2: text after a closing quote"},
        {"quote inside unquoted field", "a,b\r\nx\"y,2\r\n", "row 2: a quote inside an unquoted field"},
        {"too few fields", "a,b,c\r\n1,2,3\r\n1,2\r\n", "row 3: 2 fields where the header has 3"},
        {"too many fields", "a,b\r\n1,2,3\r\n", "row 2: 3 fields where the header has 2"},
        {"embedded NUL", std::string("a,b\r\n1,x\0y\r\n", 12), "row 2: a NUL character"},
        {"control character", "a\r\n\x01\r\n", "row 2: a control character"},
        {"latin-1", latin1, "row 2: the text is not UTF-8"},
        {"overlong UTF-8", "a\r\n\xC0\xAF\r\n", "not UTF-8"},
        {"UTF-8 surrogate", "a\r\n\xED\xA0\x80\r\n", "not UTF-8"},
        {"UTF-16", utf16, "UTF-16"},
        {"10 MB quoted field", huge, "row 2: a field is longer than 1024 KiB"},
        {"10 MB plain field", unquotedHuge, "row 2: a field is longer than 1024 KiB"},
        {"lone carriage return", "a\rb\r\n", "carriage return without a line feed"},
    };
    for (const BadCase& c : cases) {
        CsvTable table;
        std::string error;
        EXPECT_FALSE(ReadCsv(c.text, table, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Csv, WriterQuotesOnlyWhatNeedsItAndReadsBack) {
    const std::vector<std::u16string> header = {u"\uFEFFh1", u"h2", u"h3", u"h4", u"h5", u"h6", u"h7"};
    const std::vector<std::u16string> fields = {u"plain",        u"",           u"a,b",     u"say \"x\"",
                                                u"two\r\nlines", u"L\u00e4nge", u" spaced "};
    CsvWriter writer;
    writer.Record(header);
    writer.Record(fields);
    EXPECT_EQ(writer.Text(), "\"\xEF\xBB\xBFh1\",h2,h3,h4,h5,h6,h7\r\n"
                             "plain,,\"a,b\",\"say \"\"x\"\"\",\"two\r\nlines\",L\xC3\xA4nge, spaced \r\n");
    // Fields that are UTF-8 already come out the same.
    CsvWriter utf8;
    for (const auto* record : {&header, &fields}) {
        for (const std::u16string& field : *record)
            utf8.Field(partfam::ToUtf8(field));
        utf8.EndRecord();
    }
    EXPECT_EQ(utf8.Text(), writer.Text());
    CsvTable table;
    std::string error;
    ASSERT_TRUE(ReadCsv(writer.Text(), table, error)) << error;
    EXPECT_EQ(table.header, header); // a leading U+FEFF of a field is not the byte-order mark
    ASSERT_EQ(table.RecordCount(), 1u);
    EXPECT_EQ(table.Record(0), fields);
}

} // namespace
