// Comma-separated tables as spreadsheets write them: RFC 4180 quoting, UTF-8 text.
//
// The reader takes a whole file and either gives every record or refuses the file with one
// message naming the row; it never guesses at a broken file, so a table that reads is the table
// its author saw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace partfam {

struct CsvTable {
    std::vector<std::u16string> header;
    std::vector<std::vector<std::u16string>> records; // every one as long as the header
    std::vector<size_t> rowNumbers;                   // of each record, the header being row 1
};

struct CsvLimits {
    // Far beyond any cell a family holds; a larger field is a broken or hostile file.
    size_t maxFieldBytes = size_t(1) << 20;
    size_t maxColumns = 10000;
};

// Reads CSV text: fields separated by ",", records by CRLF or LF, fields with a comma, quote or
// line break quoted with '"' and inner quotes doubled. A UTF-8 byte-order mark is skipped, empty
// lines are skipped. False with a message ("row 3: ...", rows counted from 1 for the header as a
// spreadsheet counts them) for text that is not UTF-8, a NUL or other control character besides
// tab and line breaks, an unbalanced or stray quote, a field beyond the limit, a record whose
// field count is not the header's, or an empty text.
bool ReadCsv(std::string_view text, CsvTable& table, std::string& error, const CsvLimits& limits = {});

// Writes records: each field quoted when it holds a comma, a quote or a line break (or begins
// with U+FEFF, which a reader would take for a byte-order mark), records ended with CRLF.
class CsvWriter {
public:
    void Field(std::u16string_view value);
    void EndRecord();
    void Record(const std::vector<std::u16string>& fields);
    const std::string& Text() const { return m_text; }
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
    bool m_first = true;
};

} // namespace partfam
