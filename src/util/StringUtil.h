// CStringUtil: text and number operations that the library and its hosts share. Stateless;
// every operation is static.
#pragma once

#include <string>
#include <vector>

class CStringUtil {
public:
    CStringUtil() = default;
    virtual ~CStringUtil() = default;
    CStringUtil(const CStringUtil&) = default;
    CStringUtil& operator=(const CStringUtil&) = default;

    // Appends the pieces of source between occurrences of separator; an empty piece appends
    // emptyReplacement instead. n separators give n + 1 pieces; nothing for an empty source
    // or separator.
    static void Split(const std::u16string& source, const std::u16string& separator, std::vector<std::u16string>& list,
                      const std::u16string& emptyReplacement);

    // Cuts source at any of the delimiter characters and appends, for each token containing
    // bracket, the trimmed text before it (when not empty). False when an argument is empty or
    // no list is given.
    static bool ExtractByBracket(const std::u16string& source, const std::u16string& delimiters,
                                 const std::u16string& bracket, std::vector<std::u16string>* list);

    // Joins the "&"-separated pieces of a text expression, dropping the quotes around each.
    static std::u16string TranslateStringSymbol(const std::u16string& text);

    // True when the whole text reads as a number in the "C" locale (leading blanks allowed).
    static bool IsNumberStr(const std::u16string& text);

    // A new identifier: 36 lower-case hexadecimal characters in groups 8-4-4-4-12; empty when
    // none could be made.
    static std::u16string NewGuid();

    // Removes trailing zeros of a text with a decimal point, then a trailing point.
    static bool TrimDoubleString(std::u16string& text);

    // Replaces the characters that file names cannot hold by "_" and trims the text.
    static bool LegalizeForFileName(std::u16string& text);

    // The user's decimal separator (see platform/Locale.h); "." when the locale names none.
    static char16_t GetDecimalSeparator();

    // Cell-text test accepting "." or "," as decimal separator; null or empty is numeric.
    static bool IsNumericValue(const char16_t* text);

    // The leading number of the text ("C" locale); 0.0 when it does not start with one.
    static double ToDouble(const char16_t* text);

    // True when the value lies strictly within tolerance of its truncation to a 32-bit integer.
    static bool IsIntegerValue(double value, double tolerance);

    // One of TRUE FALSE T F yes no Y N 1 0, ignoring case and surrounding blanks.
    static bool IsLogicalValue(const char16_t* text);
    // The truth such a word means (TRUE T yes Y 1 are true); false, the value untouched, for any
    // other text. Front ends read a logical cell through this, so that they agree with the table.
    static bool ReadLogicalValue(const char16_t* text, bool& value);

    // A numeric cell text gets "." for every ","; returns the changed text.
    static std::u16string ReplaceDecimalPointOfCell(std::u16string& text);

    // Normalises decimal separators outside "{...}" column references: to "." when toPoint is
    // true, else to the user's separator. Returns the changed text.
    static std::u16string ReplaceDecimalPointOfColumnExpression(std::u16string& expression, bool toPoint);
};
