// Small families for the table and evaluation tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "partfam.h"

namespace partfam::test {

// Counts the calls the library makes into the host's evaluator and forwards them to the
// built-in one.
class CountingProvider : public CDefaultEvaluatorProvider {
public:
    // The counter is borrowed, so it must outlive the provider; with null the calls are forwarded
    // uncounted.
    explicit CountingProvider(char16_t separator = u'.', int* counter = nullptr)
        : CDefaultEvaluatorProvider(separator), m_counter(counter) {}
    int EvaluateExpression(const std::u16string& e, const std::u16string& u, double& v) override {
        // Counting comes before forwarding, so a call that then fails is counted too.
        Count();
        return CDefaultEvaluatorProvider::EvaluateExpression(e, u, v);
    }
    int ConvertUnit(const std::u16string& v, const std::u16string& f, const std::u16string& t, double& r) override {
        Count();
        return CDefaultEvaluatorProvider::ConvertUnit(v, f, t, r);
    }
    int GetBaseUnit(const std::u16string& u, std::u16string& b) override {
        Count();
        return CDefaultEvaluatorProvider::GetBaseUnit(u, b);
    }

private:
    void Count() {
        if (m_counter)
            ++*m_counter;
    }
    int* m_counter;
};

// Attribute text: the formulas hold quotes and ampersands.
inline std::u16string Escape(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        // In a formula like "B" & {K1} both quotes and the ampersand turn into entities. The
        // greater-than sign and the apostrophe pass unchanged, since both are legal inside an
        // attribute in double quotes.
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

inline std::u16string Column(const char16_t* id, const char16_t* type, const char16_t* unit,
                             const char16_t* formula = u"", const char16_t* extra = u"") {
    // Just the formula is escaped; id, type, unit and extra go in as they are and must already be
    // valid attribute text. Hidden="false" is added unless extra contains the word Hidden, because
    // XML rejects an element that has the same attribute twice.
    return std::u16string(u"<Column ColumnId=\"") + id + u"\" ValueType=\"" + type + u"\" UnitType=\"" + unit +
           u"\" ColumnwideValue=\"" + Escape(formula) + u"\" " +
           (std::u16string(extra).find(u"Hidden") == std::u16string::npos ? u"Hidden=\"false\" " : u"") + extra + u"/>";
}

inline std::u16string Cell(const char16_t* column, const char16_t* value) {
    // Neither argument is escaped, so an ampersand in them would break the XML.
    return std::u16string(u"<Cell ColumnId=\"") + column + u"\">" + value + u"</Cell>";
}

inline std::u16string Family(const std::u16string& columns, const std::u16string& rows,
                             const std::u16string& extra = u"") {
    // The extra text becomes a sibling of FamilyTable. RevisionFamily inserts root attributes at
    // offset 7, so the text has to keep starting with the root's tag name.
    return u"<Family InternalName=\"fam\" DisplayName=\"Test family\"><FamilyTable><Columns>" + columns +
           u"</Columns><Rows>" + rows + u"</Rows></FamilyTable>" + extra + u"</Family>";
}

// Fails the test (through the returned null table) when the text does not load.
inline std::unique_ptr<CEncapFamily> Open(const std::u16string& xml, int* calls = nullptr,
                                          std::vector<std::u16string> strings = {}, bool localize = false,
                                          char16_t separator = u'.', const std::u16string& cacheFolder = u"") {
    // The provider counts through this pointer, so the integer has to outlive the family.
    return std::make_unique<CEncapFamily>(xml, strings, cacheFolder, new CountingProvider(separator, calls), localize);
}

} // namespace partfam::test
