/*
 * Turns CSV text into a compact table and writes records back out as CSV. A table keeps its fields
 * in one UTF-8 buffer, with an end offset for each field and a source row number for each record;
 * only the header is held as separate UTF-16 strings. ReadCsv settles the delimiter, then
 * CsvReader appends each field to the buffer, EndField validates it and EndRecord checks the
 * record's width against the header. CsvWriter works the other way: Field calls build up a record,
 * EndRecord closes it and Take hands over the text.
 */
#include "interchange/Csv.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "interchange/detail/StrictUtf8.h"
#include "text/Utf.h"

namespace partfam {

std::u16string CsvTable::FieldText(size_t record, size_t field) const {
    return ToUtf16(Field(record, field));
}

std::vector<std::u16string> CsvTable::Record(size_t record) const {
    std::vector<std::u16string> fields;
    fields.reserve(header.size());
    for (size_t f = 0; f < header.size(); ++f)
        fields.push_back(FieldText(record, f));
    return fields;
}

// The header must be set first, since it fixes the width: missing fields are stored as empty and
// surplus ones dropped, so m_ends grows by exactly header.size() entries.
void CsvTable::AddRecord(const std::vector<std::u16string>& fields, size_t rowNumber) {
    for (size_t f = 0; f < header.size(); ++f) {
        if (f < fields.size())
            AppendUtf8(m_text, fields[f]);
        // Checked before the cast below, which would otherwise wrap the offset.
        if (m_text.size() > std::numeric_limits<uint32_t>::max())
            throw std::length_error("the table is larger than 4 GiB");
        m_ends.push_back(static_cast<uint32_t>(m_text.size()));
    }
    m_rows.push_back(static_cast<uint32_t>(rowNumber));
}

void CsvTable::Clear() {
    header.clear();
    m_text.clear();
    m_ends.clear();
    m_rows.clear();
}

namespace {

bool IsDelimiter(char c) {
    return c == ',' || c == ';' || c == '|' || c == '\t';
}

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

std::string Row(size_t row) {
    return "row " + std::to_string(row) + ": ";
}

} // namespace

// Gives 0 for an option that is not supported. Without an option only the first line is examined,
// and a comma outside quotes wins: "a;b" gives ';', "a;b,c" gives ','. A bar or a tab is used only
// when asked for.
char CsvDelimiter(std::string_view text, char option) {
    if (option)
        return IsDelimiter(option) ? option : 0;
    text = WithoutByteOrderMark(text);
    bool quoted = false, comma = false, semicolon = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted; // a doubled quote toggles twice
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == ',')
            comma = true;
        else if (!quoted && c == ';')
            semicolon = true;
    }
    return semicolon && !comma ? ';' : ',';
}

// One pass over the text straight into the table's buffers, which are sized once from a count
// of separators and line ends so that they never grow by copying.
class CsvReader {
public:
    CsvReader(std::string_view text, CsvTable& table, std::string& error, const CsvOptions& options, char delimiter)
        : m_text(text), m_table(table), m_error(error), m_options(options), m_delimiter(delimiter) {}

    bool Run() {
        Reserve();
        const size_t n = m_text.size();
        size_t i = 0;
        while (i < n) {
            // One field per pass, then its separator.
            const size_t startRow = m_row;
            const size_t fieldStart = m_table.m_text.size();
            if (m_text[i] == '"') {
                if (!ReadQuoted(i, startRow))
                    return false;
            } else {
                size_t end = i;
                while (end < n && m_text[end] != m_delimiter && m_text[end] != '\n' && m_text[end] != '\r') {
                    if (m_text[end] == '"')
                        return Fail(Row(m_row) +
                                    "a quote inside an unquoted field (quote the whole field and double the quote)");
                    ++end;
                }
                if (end - i > m_options.maxFieldBytes)
                    return FieldTooLong(startRow);
                m_table.m_text.append(m_text.data() + i, end - i);
                i = end;
            }
            if (!EndField(fieldStart, startRow))
                return false;
            // The text may end without a line end; the record still has to be closed.
            if (i == n)
                return EndRecord() && Finish();
            const char separator = m_text[i];
            if (separator == m_delimiter) {
                ++i;
                // For "a,b," the loop would stop here with two fields counted; the empty third one
                // has to be added by hand.
                if (i == n) { // a last field that is empty
                    if (!EndField(m_table.m_text.size(), m_row))
                        return false;
                    return EndRecord() && Finish();
                }
                continue;
            }
            if (separator == '\r') {
                // A carriage return as the very last character passes both tests and counts as a
                // line end.
                if (i + 1 < n && m_text[i + 1] == '\n')
                    ++i;
                else if (i + 1 < n)
                    return Fail(Row(m_row) +
                                "a carriage return without a line feed (save the table with CRLF or LF line ends)");
            } else if (separator != '\n') {
                // Only a quoted field can lead here: the unquoted scan stops at nothing but a
                // delimiter, a line end or the end of the text.
                return Fail(Row(m_row) + "text after a closing quote (a quote inside a field must be doubled)");
            }
            ++i;
            if (!EndRecord())
                return false;
        }
        return Finish();
    }

private:
    bool Fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    bool FieldTooLong(size_t row) {
        return Fail(Row(row) + "a field is longer than " + std::to_string(m_options.maxFieldBytes >> 10) + " KiB");
    }

    // An upper bound: each field ends at a delimiter, a line end or the end of the text, and those
    // inside quotes are counted too. "a,b\n1,2" has two commas and one line feed, which gives room
    // for four fields.
    void Reserve() {
        size_t separators = 0, lineEnds = 0;
        for (const char c : m_text) {
            separators += c == m_delimiter;
            lineEnds += c == '\n';
        }
        m_table.m_text.reserve(m_text.size());
        m_table.m_ends.reserve(separators + lineEnds + 1);
        m_table.m_rows.reserve(lineEnds + 1);
    }

    // Copies the field in pieces, each up to the next quote. For "a""b" the first pass appends a
    // and one quote and skips the pair, the second appends b and leaves i just behind the closing
    // quote.
    bool ReadQuoted(size_t& i, size_t startRow) {
        const size_t n = m_text.size();
        const size_t fieldStart = m_table.m_text.size();
        ++i;
        for (;;) {
            const size_t quote = m_text.find('"', i);
            if (quote == std::string_view::npos)
                return Fail(Row(startRow) + "a quoted field is never closed");
            m_table.m_text.append(m_text.data() + i, quote - i);
            if (quote + 1 < n && m_text[quote + 1] == '"') {
                m_table.m_text.push_back('"');
                i = quote + 2;
            } else {
                i = quote + 1;
            }
            // Measured on the unescaped text after every piece, so an overlong field stops the
            // reading before its closing quote is reached.
            if (m_table.m_text.size() - fieldStart > m_options.maxFieldBytes)
                return FieldTooLong(startRow);
            if (quote + 1 >= n || m_text[quote + 1] != '"')
                return true;
        }
    }

    // Validates the bytes from fieldStart on and records where they end. Checking field by field
    // is enough for UTF-8, because the separators are ASCII and never occur inside a multi-byte
    // sequence.
    bool EndField(size_t fieldStart, size_t startRow) {
        std::string& text = m_table.m_text;
        const std::string_view field = std::string_view(text).substr(fieldStart);
        if (FindInvalidUtf8(field) != std::string_view::npos)
            return Fail(Row(m_row) + "the text is not UTF-8 (another encoding?); save the table as UTF-8 CSV");
        for (const char c : field) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return Fail(Row(startRow) + (c == '\0' ? "a NUL character" : "a control character") +
                            " in a field (binary data or UTF-16 text?)");
        }
        // Only the header is held to maxColumns; later records are bounded by the header's own
        // width.
        if (!m_headerRead && m_fields == m_options.maxColumns)
            return Fail(Row(m_row) + "more than " + std::to_string(m_options.maxColumns) + " columns");
        ++m_fields;
        // m_fields goes on counting although nothing is stored, so that EndRecord can report the
        // record's real number of fields.
        if (m_headerRead && m_fields > m_table.header.size()) {
            text.resize(fieldStart); // a record that is too long is refused; only its count matters
            return true;
        }
        m_table.m_ends.push_back(static_cast<uint32_t>(text.size()));
        return true;
    }

    bool EndRecord() {
        // Index of the record's first entry in m_ends: with three columns and six entries, the
        // second record starts at 3 and its text at m_ends[2]. The minimum keeps the subtraction
        // from wrapping when surplus fields were counted but not stored.
        const size_t first = m_table.m_ends.size() - std::min(m_fields, m_table.m_ends.size());
        const size_t firstByte = first == 0 ? 0 : m_table.m_ends[first - 1];
        // A line holding just a pair of quotes looks the same here and is skipped too. Its end
        // offset must go, or every later field would shift by one place.
        if (m_fields == 1 && m_table.m_text.size() == firstByte) { // an empty line
            m_table.m_ends.pop_back();
        } else if (!m_headerRead) {
            m_table.header.reserve(m_fields);
            size_t begin = 0;
            for (const uint32_t end : m_table.m_ends) {
                m_table.header.push_back(ToUtf16(std::string_view(m_table.m_text).substr(begin, end - begin)));
                begin = end;
            }
            // The header's bytes now live in header; emptying both buffers makes the first record
            // start at field 0 and byte 0.
            m_table.m_text.clear();
            m_table.m_ends.clear();
            m_headerRead = true;
        } else if (m_fields != m_table.header.size()) {
            return Fail(Row(m_row) + std::to_string(m_fields) + " fields where the header has " +
                        std::to_string(m_table.header.size()));
        } else {
            m_table.m_rows.push_back(static_cast<uint32_t>(m_row));
        }
        m_fields = 0;
        ++m_row;
        return true;
    }

    // A header without records is a valid table; a text of nothing but empty lines is not.
    bool Finish() {
        if (!m_headerRead)
            return Fail("the table is empty: it needs a header row");
        return true;
    }

    std::string_view m_text;
    CsvTable& m_table;
    std::string& m_error;
    const CsvOptions& m_options;
    const char m_delimiter;
    // Line breaks inside quoted fields do not advance it, so it can lag behind an editor's line
    // number.
    size_t m_row = 1;    // of the record being read, empty lines counted
    size_t m_fields = 0; // read so far in the record
    bool m_headerRead = false;
};

// The table is cleared at the start and again when reading fails, so the caller never sees part of
// a file.
bool ReadCsv(std::string_view text, CsvTable& table, std::string& error, const CsvOptions& options) {
    table.Clear();
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "the table is UTF-16 text; save it as UTF-8 CSV";
        return false;
    }
    const char delimiter = CsvDelimiter(text, options.delimiter);
    if (!delimiter) {
        error = "the delimiter must be ',', ';', '|' or a tab";
        return false;
    }
    text = WithoutByteOrderMark(text);
    // Unescaped fields are never longer than their source, so this one check keeps all the 32-bit
    // offsets in EndField from overflowing.
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        error = "the table is larger than 4 GiB";
        return false;
    }
    if (!CsvReader(text, table, error, options, delimiter).Run()) {
        table.Clear();
        return false;
    }
    return true;
}

namespace {

// Whether an ASCII character needs a closer look: a separator, a quote or a line break. Any
// other character below 0x80 is copied as it is.
bool IsCsvSpecial(unsigned c) {
    constexpr uint64_t kSpecial =
        (uint64_t(1) << ',') | (uint64_t(1) << '"') | (uint64_t(1) << '\r') | (uint64_t(1) << '\n');
    // All four characters lie below 64; the range test also keeps the shift within the width of
    // the mask.
    return c < 64 && ((kSpecial >> c) & 1) != 0;
}

} // namespace

// m_text.size() is the space available and m_size the part written. With 990 of 1000 bytes
// written, a request for 100 grows the string to 1756. The caller advances m_size itself, and the
// pointer holds only until the string is next resized.
char* CsvWriter::Room(size_t bytes) {
    if (m_text.size() - m_size < bytes)
        m_text.resize(std::max(m_size + bytes, m_text.size() + m_text.size() / 2 + 256));
    return &m_text[m_size];
}

void CsvWriter::Field(std::u16string_view value) {
    // Most fields are short ASCII numbers that need no quotes: they are copied straight in, a unit
    // a byte, until one needs a closer look.
    char* out = Room(value.size() + 1);
    if (!m_first)
        *out++ = ',';
    size_t i = 0;
    for (; i < value.size(); ++i) {
        const char16_t c = value[i];
        if (c >= 0x80 || IsCsvSpecial(c))
            break;
        out[i] = static_cast<char>(c);
    }
    if (i == value.size()) {
        m_size += value.size() + (m_first ? 0 : 1);
        m_first = false;
        return;
    }
    // Drops whatever the fast path had copied, its comma included, along with the spare room, so
    // that the appends below start right behind the last finished field.
    m_text.resize(m_size);
    if (!m_first)
        m_text.push_back(',');
    m_first = false;
    // A leading U+FEFF is quoted, or at the start of the text a reader would take it for the mark.
    if (value.find_first_of(u",\"\r\n") == std::u16string_view::npos && value[0] != u'\uFEFF') {
        AppendUtf8(m_text, value);
    } else {
        m_text.push_back('"');
        size_t begin = 0;
        // Each piece runs up to and including a quote, and the push after it doubles that quote.
        for (size_t quote; (quote = value.find(u'"', begin)) != std::u16string_view::npos; begin = quote + 1) {
            AppendUtf8(m_text, value.substr(begin, quote + 1 - begin));
            m_text.push_back('"');
        }
        AppendUtf8(m_text, value.substr(begin));
        m_text.push_back('"');
    }
    m_size = m_text.size();
}

void CsvWriter::Field(std::string_view utf8) {
    bool special = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0;
    for (size_t i = 0; i < utf8.size() && !special; ++i)
        special = IsCsvSpecial(static_cast<unsigned char>(utf8[i]));
    size_t quotes = 0;
    for (size_t at = 0; special && (at = utf8.find('"', at)) != std::string_view::npos; ++at)
        ++quotes;
    // The three extra bytes are the comma and the enclosing quotes: a"b after another field takes
    // 3 + 1 + 3 = 7.
    char* out = Room(utf8.size() + quotes + 3);
    if (!m_first)
        *out++ = ',';
    const char* const begin = out;
    if (special)
        *out++ = '"';
    for (const char c : utf8) {
        *out++ = c;
        if (c == '"')
            *out++ = '"';
    }
    if (special)
        *out++ = '"';
    // begin lies behind the comma, which is therefore added separately.
    m_size += static_cast<size_t>(out - begin) + (m_first ? 0 : 1);
    m_first = false;
}

void CsvWriter::EndRecord() {
    char* out = Room(2);
    out[0] = '\r';
    out[1] = '\n';
    m_size += 2;
    m_first = true;
}

void CsvWriter::Record(const std::vector<std::u16string>& fields) {
    for (const auto& field : fields)
        Field(field);
    EndRecord();
}

std::string CsvWriter::Take() {
    // Cuts off the spare room that Room left behind the written text.
    m_text.resize(m_size);
    m_size = 0;
    return std::move(m_text);
}

} // namespace partfam
