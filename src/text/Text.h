// Character classes and case mapping shared by every layer. Case mapping and white space follow
// Unicode (through ICU), so "Länge" and "LÄNGE" are one ID and a no-break space is white space.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace partfam {

bool IsWhiteSpace(char16_t c);

// True when every code unit is below 0x80, where case mapping is plain arithmetic.
bool IsAscii(std::u16string_view text);

std::u16string Trim(std::u16string_view text);
// The same part of the text, without a copy.
std::u16string_view TrimmedView(std::u16string_view text);
void TrimInPlace(std::u16string& text);

// Full Unicode case mapping (root locale); ASCII texts take a fast path.
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// Exact equality, as operator== tells it, by one memory comparison: the standard comparison of
// 16-bit texts walks them a code unit at a time, which shows on the hot paths that compare long
// row IDs.
inline bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Whether the text holds either unit; one pass, where find_first_of looks each unit up in a set.
inline bool ContainsEither(std::u16string_view text, char16_t a, char16_t b) {
    for (char16_t c : text)
        if (c == a || c == b)
            return true;
    return false;
}

// A hash of the code units, fast for short texts such as IDs and formulas: a multiply-and-fold
// over eight bytes at a time, where std::hash's general-purpose loop cost more than the rest of
// a lookup. Not stable across builds; never store it.
size_t HashText(std::u16string_view text);
// HashText of the text with its ASCII letters upper-cased, in the same pass; false, with no hash,
// when the text is not all ASCII.
bool HashUpperCaseAscii(std::u16string_view text, size_t& hash);

// True when the two texts are equal after upper-case mapping.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Ordinal comparison of the upper-case forms: -1, 0 or 1.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

} // namespace partfam
