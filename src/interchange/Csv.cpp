/*
 * Parses CSV bytes into a header and records, and writes records back out. ReadCsv moves one index
 * through the text: each pass gathers a field's raw bytes, and the separator after it decides
 * whether endField adds it to the open record or endRecord closes the record as well. endRecord
 * takes the first non-empty record as the header and holds later ones to its width. CsvWriter
 * appends to one string, so its calls must come in output order: the fields of a record, then
 * EndRecord.
 */
#include "interchange/Csv.h"

#include <cstdint>

#include "text/Utf.h"

namespace partfam {
namespace {

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are refused, because a
// file in another encoding must be refused rather than turned into replacement characters.
bool DecodeUtf8(std::string_view bytes, std::u16string& out) {
    out.clear();
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t length;
        uint32_t code;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of codes below
        // 0x80, so a two-byte form needs no range check later.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // E0 80 80 passes the lead and continuation tests but gives 0, below 0x800; F4 90 80 80
        // gives 0x110000, past the last code point.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D make
        // 0xD83D and lower ten bits 0x200 make 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

std::string Row(size_t row) {
    return "row " + std::to_string(row) + ": ";
}

} // namespace

// On false the table may still hold the header and records read before the bad row, so callers
// must go by the result.
bool ReadCsv(std::string_view text, CsvTable& table, std::string& error, const CsvLimits& limits) {
    table = CsvTable();
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "the table is UTF-16 text; save it as UTF-8 CSV";
        return false;
    }
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    std::vector<std::u16string> record;
    // Bytes are gathered undecoded, which works because the comma, quote and line ends are ASCII
    // and never occur inside a longer UTF-8 sequence.
    std::string field;
    std::u16string decoded;
    // Counts records and empty lines, so a line break inside a quoted field does not advance it.
    size_t row = 1;
    bool headerRead = false;

    auto endField = [&]() {
        if (!DecodeUtf8(field, decoded)) {
            error = Row(row) + "the text is not UTF-8 (another encoding?); save the table as UTF-8 CSV";
            return false;
        }
        if (record.size() == limits.maxColumns) {
            error = Row(row) + "more than " + std::to_string(limits.maxColumns) + " columns";
            return false;
        }
        record.push_back(decoded);
        field.clear();
        return true;
    };
    auto endRecord = [&]() {
        if (!endField())
            return false;
        // A line that holds just a pair of quotes gives the same record and is skipped too, but
        // still counted.
        if (record.size() == 1 && record[0].empty()) { // an empty line
            record.clear();
            ++row;
            return true;
        }
        if (!headerRead) {
            table.header = std::move(record);
            headerRead = true;
        } else if (record.size() != table.header.size()) {
            error = Row(row) + std::to_string(record.size()) + " fields where the header has " +
                    std::to_string(table.header.size());
            return false;
        } else {
            table.records.push_back(std::move(record));
            table.rowNumbers.push_back(row);
        }
        record.clear();
        ++row;
        return true;
    };

    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // One field per pass, then its separator.
        const bool quoted = text[i] == '"';
        const size_t startRow = row;
        if (quoted) {
            ++i;
            for (;;) {
                if (i == n) {
                    error = Row(startRow) + "a quoted field is never closed";
                    return false;
                }
                const char c = text[i];
                if (c == '"') {
                    // A doubled quote stands for one, and skipping both keeps the second from
                    // closing the field: "a""b" gives a"b.
                    if (i + 1 < n && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(c);
                ++i;
                if (field.size() > limits.maxFieldBytes)
                    break;
            }
        } else {
            while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                if (text[i] == '"') {
                    error = Row(row) + "a quote inside an unquoted field (quote the whole field and double the quote)";
                    return false;
                }
                field.push_back(text[i]);
                ++i;
                if (field.size() > limits.maxFieldBytes)
                    break;
            }
        }
        // Both loops stop one byte past the limit, so a field of exactly maxFieldBytes passes and
        // an oversized one is never gathered whole.
        if (field.size() > limits.maxFieldBytes) {
            error = Row(startRow) + "a field is longer than " + std::to_string(limits.maxFieldBytes >> 10) + " KiB";
            return false;
        }
        for (const char c : field) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // taken for control characters.
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                error = Row(startRow) + (c == '\0' ? "a NUL character" : "a control character") +
                        " in a field (binary data or UTF-16 text?)";
                return false;
            }
        }
        // The last record may lack a line end; when it has one, the loop ends by itself and no
        // extra record appears.
        if (i == n) {
            if (!endRecord())
                return false;
            break;
        }
        const char separator = text[i];
        if (separator == ',') {
            ++i;
            if (!endField())
                return false;
            // After "a," the text ends behind the comma, so the loop would stop with the record
            // still open; endRecord adds the empty second field.
            if (i == n) // a last field that is empty
                return endRecord();
            continue;
        }
        if (separator == '\r') {
            if (i + 1 < n && text[i + 1] == '\n') {
                ++i;
            } else if (i + 1 < n) {
                error = Row(row) + "a carriage return without a line feed (save the table with CRLF or LF line ends)";
                return false;
            }
        } else if (separator != '\n') {
            error = Row(row) + "text after a closing quote (a quote inside a field must be doubled)";
            return false;
        }
        ++i;
        if (!endRecord())
            return false;
    }
    if (!headerRead) {
        error = "the table is empty: it needs a header row";
        return false;
    }
    return true;
}

void CsvWriter::Field(std::u16string_view value) {
    if (!m_first)
        m_text.push_back(',');
    m_first = false;
    // A leading U+FEFF is quoted, or at the start of the text a reader would take it for the mark.
    if (value.find_first_of(u",\"\r\n") == std::u16string_view::npos && (value.empty() || value[0] != u'\uFEFF')) {
        AppendUtf8(m_text, value);
        return;
    }
    m_text.push_back('"');
    size_t start = 0;
    // Each piece is copied up to and including its quote, then one more quote is added: a"b
    // becomes a"" and then b.
    for (size_t quote; (quote = value.find(u'"', start)) != std::u16string_view::npos; start = quote + 1) {
        AppendUtf8(m_text, value.substr(start, quote + 1 - start));
        m_text.push_back('"');
    }
    AppendUtf8(m_text, value.substr(start));
    m_text.push_back('"');
}

void CsvWriter::EndRecord() {
    m_text += "\r\n";
    m_first = true;
}

void CsvWriter::Record(const std::vector<std::u16string>& fields) {
    for (const auto& field : fields)
        Field(field);
    EndRecord();
}

} // namespace partfam
