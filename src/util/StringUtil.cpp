/*
 * Splits, tests and normalises UTF-16 text such as table cells, column expressions and file names.
 * The methods keep no state between calls; those that take a non-const string change it in place,
 * and the two decimal-point rewriters return a copy of the result as well. Some build on others:
 * the string-expression reader on Split, the cell rewriter on the numeric test, the logical test
 * on the logical reader. Trimming, number parsing and locale access are left to the partfam
 * helpers.
 */
#include "util/StringUtil.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Locale.h"
#include "platform/detail/Guid.h"
#include "text/Numbers.h"
#include "text/Text.h"

using partfam::IsWhiteSpace;

void CStringUtil::Split(const std::u16string& source, const std::u16string& separator,
                        std::vector<std::u16string>& list, const std::u16string& emptyReplacement) {
    if (source.empty() || separator.empty())
        return;
    // start is the first character not yet handed out. "a,,b" cut by "," gives "a", the
    // replacement and "b". Matches do not overlap: "aaa" cut by "aa" gives the replacement and
    // then "a".
    size_t start = 0;
    for (size_t p = source.find(separator); p != std::u16string::npos; p = source.find(separator, start)) {
        list.push_back(p == start ? emptyReplacement : source.substr(start, p - start));
        start = p + separator.size();
    }
    // The rest after the last separator is a piece too: "a," leaves start at the size and appends
    // the replacement. A source without the separator arrives here whole.
    list.push_back(start == source.size() ? emptyReplacement : source.substr(start));
}

bool CStringUtil::ExtractByBracket(const std::u16string& source, const std::u16string& delimiters,
                                   const std::u16string& bracket, std::vector<std::u16string>* list) {
    if (source.empty() || delimiters.empty() || bracket.empty() || !list)
        return false;
    size_t pos = 0;
    while (pos < source.size()) {
        const size_t begin = source.find_first_not_of(delimiters, pos);
        if (begin == std::u16string::npos)
            break;
        // begin stands on a non-delimiter, so end lies beyond it and each round moves pos forward.
        // With ";" and "(", the source "A(1);B;C (2)" yields "A" and "C"; B holds no bracket and
        // is passed over.
        size_t end = source.find_first_of(delimiters, begin);
        if (end == std::u16string::npos)
            end = source.size();
        const std::u16string_view token(source.data() + begin, end - begin);
        const size_t at = token.find(bracket);
        if (at != std::u16string_view::npos) {
            std::u16string name = partfam::Trim(token.substr(0, at));
            if (!name.empty())
                list->push_back(std::move(name));
        }
        pos = end;
    }
    return true;
}

std::u16string CStringUtil::TranslateStringSymbol(const std::u16string& text) {
    std::vector<std::u16string> pieces;
    Split(text, u"&", pieces, u"");
    std::u16string result;
    for (std::u16string& piece : pieces) {
        // Blanks must go before the quotes are looked for, or a quote next to a blank would not be
        // the first or last character. Blanks inside the quotes survive.
        partfam::TrimInPlace(piece);
        if (!piece.empty() && piece.front() == u'"' && piece.back() == u'"') {
            // A lone quote is both the first and the last character: it goes entirely.
            piece = piece.size() <= 2 ? std::u16string() : piece.substr(1, piece.size() - 2);
        }
        result += piece;
    }
    return result;
}

bool CStringUtil::IsNumberStr(const std::u16string& text) {
    size_t consumed = 0;
    partfam::ParseLeadingDouble(text, &consumed);
    // Characters the parser did not take leave consumed short of the size: "12kg" stops at 2 of 4
    // and is no number.
    return consumed == text.size();
}

std::u16string CStringUtil::NewGuid() {
    const partfam::platform::Guid guid = partfam::platform::NewGuid();
    if (guid.IsNull())
        return std::u16string();
    std::u16string text;
    // A to F move up by 32 to their lower-case ASCII letters ('A' is 65, 'a' is 97); other
    // characters pass as they are.
    for (char c : partfam::platform::FormatGuid(guid))
        text += static_cast<char16_t>(c >= 'A' && c <= 'F' ? c + 32 : c);
    return text;
}

bool CStringUtil::TrimDoubleString(std::u16string& text) {
    // Without this test the zeros of a whole number would go too, turning "100" into "1".
    if (text.find(u'.') == std::u16string::npos)
        return true;
    const size_t lastNonZero = text.find_last_not_of(u'0');
    text.erase(lastNonZero == std::u16string::npos ? 0 : lastNonZero + 1);
    // The zeros go first, so that "2.00" becomes "2." and then "2", while "2.50" ends as "2.5".
    // For ".00" only the point is left: lastNonPoint is npos, npos + 1 wraps to 0, and the text
    // becomes empty.
    const size_t lastNonPoint = text.find_last_not_of(u'.');
    if (lastNonPoint + 1 < text.size())
        text.erase(lastNonPoint == std::u16string::npos ? 0 : lastNonPoint + 1);
    return true;
}

bool CStringUtil::LegalizeForFileName(std::u16string& text) {
    for (char16_t& c : text)
        if (std::u16string_view(u"?\\/<>:*|\"").find(c) != std::u16string_view::npos)
            c = u'_';
    partfam::TrimInPlace(text);
    return true;
}

char16_t CStringUtil::GetDecimalSeparator() {
    const char16_t separator = partfam::platform::UserDecimalSeparator();
    return separator ? separator : u'.';
}

bool CStringUtil::IsNumericValue(const char16_t* text) {
    if (!text || !*text)
        return true;
    // Digits first: they are most of every number, and every value read or checked is asked.
    bool point = false, exponent = false, digit = false;
    for (const char16_t* p = text;; ++p) {
        const char16_t c = *p;
        if (c >= u'0' && c <= u'9') {
            digit = true;
            continue;
        }
        // Signs and separators alone, such as "-" or ".", reach the end without a digit and are
        // not numeric.
        if (c == u'\0')
            return digit;
        const char16_t prev = p > text ? p[-1] : u'\0';
        if (c == u'+' || c == u'-') {
            // A sign may open the text or directly follow the exponent letter: "-1e-5" passes,
            // "1-5" does not.
            if (p > text && prev != u'e' && prev != u'E')
                return false;
        } else if (c == u'.' || c == u',') {
            // One separator in all, and none after the exponent letter: "1,234.5" fails at its
            // point.
            if (point || exponent)
                return false;
            point = true;
        } else if (c == u'e' || c == u'E') {
            if (exponent)
                return false;
            exponent = true;
            // The exponent letter needs a digit right before it, so "e5" and "1.e5" both fail.
            if (p == text || prev < u'0' || prev > u'9')
                return false;
        } else {
            return false;
        }
    }
}

double CStringUtil::ToDouble(const char16_t* text) {
    if (!text)
        return 0.0;
    return partfam::ParseLeadingDouble(std::u16string_view(text));
}

bool CStringUtil::IsIntegerValue(double value, double tolerance) {
    // Truncation is only defined for values that fit; everything else (NaN included) is no
    // integer value.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return false;
    // The cast truncates toward zero, so d carries the sign of value: -2.0005 gives -2 and d near
    // -0.0005, hence a bound on either side. Both bounds are strict, so a tolerance of 0 accepts
    // nothing.
    const auto truncated = static_cast<int32_t>(value);
    const double d = value - truncated;
    return d < tolerance && d > -tolerance;
}

bool CStringUtil::IsLogicalValue(const char16_t* text) {
    bool ignored = false;
    return ReadLogicalValue(text, ignored);
}

bool CStringUtil::ReadLogicalValue(const char16_t* text, bool& value) {
    if (!text)
        return false;
    using namespace std::string_view_literals;
    const std::u16string_view trimmed = partfam::TrimmedView(text);
    // The words are ASCII: an ASCII text of another length is none of them, and a check of every
    // logical cell need not compare it with each.
    const bool ascii = partfam::IsAscii(trimmed);
    // A text with non-ASCII characters skips the length test and leaves the answer to EqualsNoCase
    // alone.
    const auto is = [&](std::u16string_view word) {
        return (!ascii || word.size() == trimmed.size()) && partfam::EqualsNoCase(trimmed, word);
    };
    for (const std::u16string_view word : {u"TRUE"sv, u"T"sv, u"yes"sv, u"Y"sv, u"1"sv})
        if (is(word)) {
            value = true;
            return true;
        }
    for (const std::u16string_view word : {u"FALSE"sv, u"F"sv, u"no"sv, u"N"sv, u"0"sv})
        if (is(word)) {
            value = false;
            return true;
        }
    return false;
}

std::u16string CStringUtil::ReplaceDecimalPointOfCell(std::u16string& text) {
    // The numeric test admits a single separator, so at most one comma changes: "1,5" becomes
    // "1.5", while "a,b" stays as it is.
    if (IsNumericValue(text.c_str()))
        for (char16_t& c : text)
            if (c == u',')
                c = u'.';
    return text;
}

std::u16string CStringUtil::ReplaceDecimalPointOfColumnExpression(std::u16string& expression, bool toPoint) {
    if (expression.find_first_of(u".,") == std::u16string::npos)
        return expression;
    const char16_t target = toPoint ? u'.' : GetDecimalSeparator();
    // outside is a flag, not a depth: the first "}" ends the reference however many "{" came
    // before it. With a comma as the user's separator, "{A.B}*1.5" becomes "{A.B}*1,5".
    bool outside = true;
    for (char16_t& c : expression) {
        if (c == u'{')
            outside = false;
        else if (c == u'}')
            outside = true;
        if (!outside)
            continue;
        // Replacing in place is the same as marking first: one character becomes one.
        if (toPoint ? c == u',' : ((c == u',' || c == u'.') && c != target))
            c = target;
    }
    return expression;
}
