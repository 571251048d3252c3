// eval --cache-dir with a warm cache: the table written from the disk cache alone, without
// parsing the family or evaluating a cell, through the same writer as an evaluation.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "EvalWriter.h"
#include "FamilyInput.h"

namespace partfam::cli {

struct WarmEval {
    CachedTable table;
    std::u16string language;
    std::vector<size_t> columns; // indexes of the table's columns, in the order asked for
};

enum class CachedEval {
    NotCached, // nothing printed: open the family (from familyText when textRead)
    Ready,     // warm holds every value asked for
    Refused,   // unusable input, its message printed
};

// For --format csv, table and json: ready when the cache folder holds every value asked for of
// exactly this family and its string documents, after the messages opening the family would
// print. The family's text is read on the way; a caller that opens the family
// after all takes it from familyText (textRead true) instead of reading the file again.
CachedEval PrepareWarmEval(const std::string& path, const FamilyOptions& options,
                           const std::vector<std::string>& columns, const std::string& format, WarmEval& warm,
                           std::string& familyText, bool& textRead);

// The table of a ready WarmEval, as EvalWriter writes it; false when it could not be written.
bool WriteWarmEval(const WarmEval& warm, EvalFormat format, const std::string& path, std::FILE* out);

} // namespace partfam::cli
