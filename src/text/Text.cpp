#include "text/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace partfam {

namespace {

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string MapCase(std::u16string_view text, CaseMapper mapper) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX / 4))
        return std::u16string(text);
    // Full case mapping may lengthen a text ("ß" becomes "SS"); start with room to spare and
    // retry once with the exact size ICU reports.
    std::u16string out(text.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        mapper(reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()),
               reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = mapper(reinterpret_cast<UChar*>(&out[0]), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &status);
    }
    if (U_FAILURE(status))
        return std::u16string(text);
    out.resize(static_cast<size_t>(length));
    return out;
}

} // namespace

bool IsAscii(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool IsWhiteSpace(char16_t c) {
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    return u_isspace(c) != 0;
}

std::u16string_view TrimmedView(std::u16string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::u16string Trim(std::u16string_view text) {
    return std::u16string(TrimmedView(text));
}

void TrimInPlace(std::u16string& text) {
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1]))
        --end;
    text.erase(end);
    size_t begin = 0;
    while (begin < text.size() && IsWhiteSpace(text[begin]))
        ++begin;
    text.erase(0, begin);
}

std::u16string ToUpper(std::u16string_view text) {
    if (IsAscii(text)) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
        return out;
    }
    return MapCase(text, u_strToUpper);
}

std::u16string ToLower(std::u16string_view text) {
    if (IsAscii(text)) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
        return out;
    }
    return MapCase(text, u_strToLower);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            char16_t x = a[i], y = b[i];
            if (x >= u'a' && x <= u'z')
                x = static_cast<char16_t>(x - 32);
            if (y >= u'a' && y <= u'z')
                y = static_cast<char16_t>(y - 32);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const int c = ToUpper(a).compare(ToUpper(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return !(IsAscii(a) && IsAscii(b)) && CompareNoCase(a, b) == 0;
    // One pass: equal units map alike, differing ASCII units fold by arithmetic, and only a
    // difference outside ASCII needs the full mapping of both texts.
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y)
            continue;
        if (x >= 0x80 || y >= 0x80)
            return CompareNoCase(a, b) == 0;
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// HashText's walk over words of four units (the last one padded with zeros), each word first
// passed to `take`, which may change it or give up on the text (false).
template <class Take> bool HashWords(std::u16string_view text, Take take, size_t& result) {
    const char16_t* units = text.data();
    const size_t count = text.size();
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t hash = count * kMultiplier;
    const auto mix = [&](uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32; // the product's high bits, which every input bit reaches, moved down
    };
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        if (!take(word))
            return false;
        mix(word);
    }
    if (i < count) {
        uint64_t word = 0; // the last one to three units, without a call to memcpy
        for (size_t shift = 0; i < count; ++i, shift += 16)
            word |= static_cast<uint64_t>(units[i]) << shift;
        if (!take(word))
            return false;
        mix(word);
    }
    // The low bits pick the bucket: fold the high ones in.
    result = static_cast<size_t>(hash ^ (hash >> 29));
    return true;
}

bool KeepWord(uint64_t&) {
    return true;
}

// Upper-cases the four units of a word when all are ASCII: in each 16-bit lane, bit 7 of
// c + 0x1F is set from 'a' up and bit 7 of c + 0x05 from '{' up, so between them they mark the
// lower-case letters, and 0x80 >> 2 is the 0x20 to take off. No lane carries into the next.
bool UpperCaseAsciiWord(uint64_t& word) {
    constexpr uint64_t kLanes = 0x0001000100010001ULL;
    if (word & (0xFF80 * kLanes))
        return false;
    const uint64_t lower = (word + 0x1F * kLanes) & ~(word + 0x05 * kLanes) & (0x80 * kLanes);
    word -= lower >> 2;
    return true;
}

} // namespace

// The word functions go in as lambdas, not as pointers, so that each walk has them inlined.
size_t HashText(std::u16string_view text) {
    size_t hash = 0;
    HashWords(
        text, [](uint64_t& word) { return KeepWord(word); }, hash);
    return hash;
}

bool HashUpperCaseAscii(std::u16string_view text, size_t& hash) {
    return HashWords(
        text, [](uint64_t& word) { return UpperCaseAsciiWord(word); }, hash);
}

} // namespace partfam
