// A family table answered from its disk cache alone: the warm read of a family whose values were
// all evaluated before, with neither the family's document parsed nor a cell evaluated.
//
// Beside the cache file the store writes the table's shape (TableShape): its columns with their
// data types, its rows in table order and the family's languages. A CachedTable answers when the
// cache's companion names exactly the identity of the texts it is given (the family's, its string
// documents', the decimal settings and the evaluator's name, as the family computes it) and every
// cell asked for has a cached value; then each value is the one the table would read from its
// store. Otherwise it says no and the caller opens the family. Nothing in the files is trusted:
// a damaged, short or hostile cache, companion or shape is just a no.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/DataTypes.h"

namespace partfam {

// The language values are read in for a request, among the family's languages (its own first):
// the family's spelling of the requested one (letter case aside), or its own for an empty
// request. False, with the request as given in language, when it has no such language; known
// then lists the languages it has ("en-US, de-DE"; empty for none).
bool ChooseLanguage(const std::vector<std::u16string>& languages, const std::u16string& requested,
                    std::u16string& language, std::u16string* known = nullptr);

class CachedTable {
public:
    // Finds the cache in the folder and its shape, and checks them against the identity of
    // these texts (the family and its string documents as read, in UTF-8). False when the
    // folder holds no cache of exactly these texts with a shape written with it.
    bool Open(const std::string& cacheFolder, const std::string& familyXml, const std::vector<std::string>& stringXmls,
              bool localizeDecimalSeparator, const std::u16string& evaluatorIdentity);
    // The same for an identity already computed (CEncapFamily::CacheIdentity()).
    bool Open(const std::string& cacheFolder, const std::u16string& identity);

    // The table as it was when the cache was written. Valid after Open.
    const std::vector<std::u16string>& Languages() const { return m_languages; } // the family's own first
    size_t ColumnCount() const { return m_columnIds.size(); }
    const std::vector<std::u16string>& ColumnIds() const { return m_columnIds; }
    DataTypes::ColumnDataType ColumnType(size_t column) const { return m_columnTypes[column]; }
    // The column with this ID, letter case aside, as the table finds it; -1 for none.
    int FindColumn(const std::u16string& id) const;
    size_t RowCount() const { return m_cacheRows.size(); }

    // Reads the cache file once for the values of these columns (indexes) in the language.
    // True when every row has a cached value in every one of them; the values are then those
    // of Value. False for a file that does not read, or a value missing.
    bool ReadValues(const std::u16string& language, const std::vector<size_t>& columns);
    // Valid after ReadValues succeeded: a row's ID, and its value in the column at this position
    // of ReadValues' list.
    std::u16string_view RowId(size_t row) const { return Text(m_rowIds[row]); }
    std::u16string_view Value(size_t row, size_t column) const {
        return Text(m_values[row * m_valueColumns + m_positions[column]]);
    }

private:
    struct Slice {
        uint32_t begin = 0;
        uint32_t length = kAbsent;
    };
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;
    std::u16string_view Text(Slice slice) const {
        return std::u16string_view(m_text.data() + slice.begin, slice.length);
    }
    bool ParseCache(const std::string& bytes, const std::u16string& language, const std::vector<size_t>& columns);

    std::string m_cachePath;
    uint64_t m_dataSize = 0;
    uint64_t m_dataHash = 0;
    std::vector<std::u16string> m_languages;
    std::vector<std::u16string> m_columnIds;
    std::vector<DataTypes::ColumnDataType> m_columnTypes;
    std::vector<uint32_t> m_cacheRows; // by table row: its index among the cache file's rows

    // What ReadValues read: every text in one block, sliced.
    std::u16string m_text;
    std::vector<Slice> m_rowIds;
    std::vector<Slice> m_values;     // by row, then by column read
    size_t m_valueColumns = 0;       // columns read: those asked for, each once
    std::vector<size_t> m_positions; // by position in the list asked for: the column read
};

} // namespace partfam
