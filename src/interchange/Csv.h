// Comma-separated tables as spreadsheets write them: RFC 4180 quoting, UTF-8 text.
//
// The reader takes a whole file and either gives every record or refuses the file with one
// message naming the row; it never guesses at a broken file, so a table that reads is the table
// its author saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partfam {

// A table of text fields. The records are held compactly: the UTF-8 bytes of every field in one
// buffer and where each field ends, so that a record costs its text and four bytes a field (a
// string per field costs some forty bytes before its text, which made a table of short fields
// take a hundred times its file). The header is a list of texts, as it is short and read often.
class CsvTable {
public:
    std::vector<std::u16string> header;

    size_t RecordCount() const { return m_rows.size(); }
    // The field of a record, as UTF-8 bytes or as text; every record is as long as the header.
    std::string_view Field(size_t record, size_t field) const {
        const size_t at = record * header.size() + field;
        const size_t begin = at == 0 ? 0 : m_ends[at - 1];
        return std::string_view(m_text).substr(begin, m_ends[at] - begin);
    }
    std::u16string FieldText(size_t record, size_t field) const;
    std::vector<std::u16string> Record(size_t record) const;
    // The row of the record as a spreadsheet numbers it, the header being row 1.
    size_t RowNumber(size_t record) const { return m_rows[record]; }

    // Appends a record as long as the header (shorter ones are padded with empty fields, longer
    // ones cut), numbered with the given row; throws std::length_error past 4 GiB of text.
    void AddRecord(const std::vector<std::u16string>& fields, size_t rowNumber);
    void Clear();

private:
    friend class CsvReader;
    std::string m_text;
    std::vector<uint32_t> m_ends; // by field of every record in order: the end of its bytes
    std::vector<uint32_t> m_rows; // by record: its row number
};

struct CsvOptions {
    // The field separator: ',', ';', '|' or a tab. 0 reads ';' when the header line holds a ';'
    // outside quotes and no ',', and ',' otherwise, as spreadsheets in many locales write ';'.
    char delimiter = 0;
    // Far beyond any cell a family holds; a larger field is a broken or hostile file.
    size_t maxFieldBytes = size_t(1) << 20;
    size_t maxColumns = 10000;
};

// Reads CSV text: fields separated by the delimiter, records by CRLF or LF, fields with a
// delimiter, quote or line break quoted with '"' and inner quotes doubled. A UTF-8 byte-order mark
// is skipped, empty lines are skipped. False with a message ("row 3: ...", rows counted from 1
// for the header as a spreadsheet counts them) for text that is not UTF-8, a NUL or other control
// character besides tab and line breaks, an unbalanced or stray quote, a field beyond the limit,
// a record whose field count is not the header's, an empty text, or a text past 4 GiB. The
// table takes at most the text's size plus eight bytes for each separator and line end.
bool ReadCsv(std::string_view text, CsvTable& table, std::string& error, const CsvOptions& options = {});

// The delimiter ReadCsv would use for the text with the given option (0: the detected one), or 0
// when the option names none it accepts.
char CsvDelimiter(std::string_view text, char option);

// Writes records: each field quoted when it holds a comma, a quote or a line break (or begins
// with U+FEFF, which a reader would take for a byte-order mark), records ended with CRLF.
class CsvWriter {
public:
    void Field(std::u16string_view value);
    // A field that is UTF-8 already, written as it is.
    void Field(std::string_view utf8);
    void EndRecord();
    void Record(const std::vector<std::u16string>& fields);
    std::string_view Text() const { return std::string_view(m_text.data(), m_size); }
    std::string Take();
    // Forgets the text written so far but keeps its buffer, so that a long table can be handed
    // on a piece at a time between records without ever being held whole.
    void Clear() { m_size = 0; }

private:
    // Room for `bytes` more after the text; the buffer grows by half its size at least.
    char* Room(size_t bytes);

    // The text is the first m_size bytes: the rest is room already made, so that a field is
    // copied in without a resize (and its fill) per field.
    std::string m_text;
    size_t m_size = 0;
    bool m_first = true;
};

} // namespace partfam
