/*
 * Splits a range expression into four trimmed parts and picks the value it stands for. The
 * constructor parses once; the getters and GetStrValue then read the stored results. Parsing
 * accepts text around the brackets, whereas IsRange wants them at both ends. An expression that
 * fails keeps an empty value.
 */
#include "util/RangeParser.h"

#include "text/Text.h"
#include "util/StringUtil.h"

namespace {
constexpr size_t npos = std::u16string::npos;

struct Delimiters {
    size_t open, first, second, third, close;
};

// Finds "[", the three ";" after it and the first "]" after it; false when one is missing or
// they are out of order.
bool FindDelimiters(const std::u16string& text, Delimiters& d) {
    d.open = text.find(u'[');
    if (d.open == npos)
        return false;
    d.close = text.find(u']', d.open);
    d.first = text.find(u';', d.open);
    // The npos checks matter because npos + 1 wraps to 0, which would restart the search at the
    // beginning of the text.
    d.second = d.first == npos ? npos : text.find(u';', d.first + 1);
    d.third = d.second == npos ? npos : text.find(u';', d.second + 1);
    if (d.close == npos || d.third == npos)
        return false;
    return d.open < d.first && d.first < d.second && d.second < d.third && d.third < d.close;
}
} // namespace

CRangeParser::CRangeParser(const char16_t* expression) : m_source(expression ? expression : u"") {
    Parse();
}

bool CRangeParser::IsRange(const std::u16string& text) {
    Delimiters d;
    return FindDelimiters(text, d) && d.open == 0 && d.close == text.size() - 1;
}

void CRangeParser::Parse() {
    m_valid = true;
    Delimiters d;
    if (!FindDelimiters(m_source, d)) {
        m_valid = false;
        return;
    }
    // Both delimiters are left out: in "[1;10;1;5]" the positions 0 and 2 give one character from
    // index 1, "1".
    auto part = [&](size_t from, size_t to) {
        return partfam::Trim(std::u16string_view(m_source).substr(from + 1, to - from - 1));
    };
    m_min = part(d.open, d.first);
    m_max = part(d.first, d.second);
    m_step = part(d.second, d.third);
    m_default = part(d.third, d.close);
    // Only minimum and maximum are tested, and an empty part counts as numeric. "[1;10;1;]" has no
    // default, so its value is "1".
    if (CStringUtil::IsNumericValue(m_min.c_str()) && CStringUtil::IsNumericValue(m_max.c_str()))
        m_value = m_default.empty() ? m_min : m_default;
    else
        m_valid = false;
}

bool CRangeParser::GetStrValue(std::u16string& value, char16_t separator) const {
    value = m_value;
    if (separator == u'.' || separator == u',') {
        const char16_t from = separator == u'.' ? u',' : u'.';
        for (char16_t& c : value)
            if (c == from)
                c = separator;
    }
    return m_valid;
}
