// CRangeParser: the range expression of a custom column, "[min;max;step;default]".
#pragma once

#include <string>

class CRangeParser {
public:
    explicit CRangeParser(const char16_t* expression);
    CRangeParser(const CRangeParser&) = default;
    CRangeParser& operator=(const CRangeParser&) = default;
    virtual ~CRangeParser() = default;

    // The strict form: "[" first, "]" last, three ";" between them in order.
    static bool IsRange(const std::u16string& text);

    std::u16string getMin() const { return m_min; }
    std::u16string getMax() const { return m_max; }
    std::u16string getStep() const { return m_step; }
    std::u16string getDefault() const { return m_default; }
    bool hasMin() const { return !m_min.empty(); }
    bool hasMax() const { return !m_max.empty(); }
    bool hasStep() const { return !m_step.empty(); }
    bool hasDefault() const { return !m_default.empty(); }

    // The value (default, else minimum) with its separators changed to separator when that is
    // "." or ","; returns whether the expression is valid.
    bool GetStrValue(std::u16string& value, char16_t separator) const;

private:
    void Parse();

    std::u16string m_source;
    std::u16string m_min;
    std::u16string m_max;
    std::u16string m_step;
    std::u16string m_default;
    std::u16string m_value;
    bool m_valid = false;
};
