/*
 * Walks the table row by row through GetValue, summing text lengths in UTF-16 units.
 */
#include "support/TableReads.h"

#include <string>

#include "partfam.h"

namespace partfam::bench {

size_t ReadEveryCell(CEncapFamilyTable& table) {
    size_t characters = 0;
    std::u16string value;
    // The column IDs are fetched again for each row, so that cost is timed too.
    for (const std::u16string& row : table.GetAllRowIDs())
        for (const std::u16string& column : table.GetAllColumnIDs()) {
            table.GetValue(row, column, value);
            characters += value.size();
        }
    return characters;
}

} // namespace partfam::bench
