/*
 * Evaluates unit expressions, converts values between units and translates material keys to names
 * and back, all on one Impl object. EvaluateExpression asks the result cache first, parses the
 * unit and evaluates on a miss, then leaves its exact result behind. A ConvertUnit call that
 * follows can use that result in place of rounded text, so another evaluation in between changes
 * what the conversion has to work with. Materials are kept apart from evaluation, as a list with
 * two indexes that have to change together. GetCacheIdentity condenses the version, the separator
 * and the catalogue into one text.
 */
#include "expr/DefaultEvaluatorProvider.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "expr/detail/ExpressionCache.h"
#include "expr/detail/ExpressionEvaluator.h"
#include "expr/detail/Units.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"

namespace {

using partfam::Dimension;

// Falls back to "." for a character that the expression syntax already uses otherwise, since a
// digit, name letter, blank or operator read as a decimal point would make formulas ambiguous. A
// comma passes, and the constructor then moves the arguments to ";".
char16_t UsableDecimalSeparator(char16_t c) {
    const std::u16string_view reserved = u"+-*/^();";
    if (c < 0x20 || (c >= u'0' && c <= u'9') || partfam::IsNamePart(c) || c == partfam::kDegreeSign ||
        partfam::IsWhiteSpace(c) || reserved.find(c) != std::u16string_view::npos)
        return u'.';
    return c;
}

// A whole text that is a decimal number: digits, one decimal point ("." or the separator), an
// exponent. Hexadecimal, "inf" and "nan" are no values a "%g" of a finite result can give.
bool ReadValueText(const std::u16string& text, char16_t separator, double& value) {
    const std::u16string_view trimmed = partfam::TrimmedView(text);
    if (trimmed.empty())
        return false;
    // The usual value, a few digits, is read from the stack.
    char small[64];
    // Stays empty for texts of up to 64 characters. No terminating zero is needed in either
    // buffer, because the parser is given the length.
    std::string large;
    char* ascii = small;
    if (trimmed.size() > sizeof small) {
        large.resize(trimmed.size());
        ascii = &large[0];
    }
    // Both decimal signs become ".", so with separator "," the text "1,5" is read as "1.5".
    // Letters other than e and E end the attempt here, which is what keeps out "inf", "nan" and
    // "0x10".
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i];
        if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' || c == u'E')
            ascii[i] = static_cast<char>(c);
        else if (c == u'.' || c == separator)
            ascii[i] = '.';
        else
            return false;
    }
    size_t used = 0;
    const double v = partfam::ParseLeadingDouble(std::string_view(ascii, trimmed.size()), &used);
    // The number has to use up the whole text: "1.2.3" passes the character check above but is
    // refused here, because reading stops before its second point.
    if (used != trimmed.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// What a "%g" text of the value reads back as.
double RoundedAsG(double value) {
    // Six significant digits, so 12.34567 becomes 12.3457. ConvertUnit compares this with the
    // value it was handed to recognise its own latest result.
    return partfam::ParseLeadingDouble(partfam::FormatGeneralUtf8(value, 6));
}

} // namespace

// Everything a provider owns. The two maps hold positions in the materials list, not pointers, so
// they stay right when the list reallocates or the whole Impl is copied; whatever removes or
// renames a material must bring them up to date.
struct CDefaultEvaluatorProvider::Impl {
    struct Material {
        std::u16string key;
        std::u16string name;
    };

    partfam::ExpressionSyntax syntax;
    partfam::ExpressionCache cache{kDefaultCacheCapacity};

    std::vector<Material> materials; // in the order they were added
    std::unordered_map<std::u16string, size_t> byKey;
    std::unordered_map<std::u16string, size_t> byUpperName; // the first material of each name

    // The unit texts parsed last. A table asks about one column's unit, its base unit and the
    // units of the columns it references at every cell it evaluates, and a unit text means the
    // same for the provider's whole life, so a few entries answer nearly every question.
    struct ParsedUnit {
        // Tells an unfilled entry from a remembered empty unit text, as both have an empty text.
        bool used = false;
        std::u16string text;
        partfam::Unit unit;
        std::u16string baseName;
        bool valid = false; // the text is a unit
    };
    std::array<ParsedUnit, 4> units;
    size_t nextUnit = 0; // the entry the next new text replaces

    // The parsed unit, null when the text is not one.
    const ParsedUnit* Parse(const std::u16string& text) {
        // Texts that are no unit are remembered too, so asking again for a bad one costs no second
        // parse.
        for (const ParsedUnit& entry : units)
            if (entry.used && entry.text == text)
                return entry.valid ? &entry : nullptr;
        ParsedUnit& entry = units[nextUnit];
        // Entries are replaced in turn, whether or not they were used lately: the fifth different
        // text overwrites the first.
        nextUnit = (nextUnit + 1) % units.size();
        // If parsing or copying throws, the half-filled entry stays unused and later lookups pass
        // over it.
        entry.used = false; // until every field is in place
        entry.valid = partfam::ParseUnitText(text, entry.unit);
        entry.baseName = entry.valid ? partfam::BaseUnitName(entry.unit.dimension) : std::u16string();
        entry.text = text;
        entry.used = true;
        return entry.valid ? &entry : nullptr;
    }

    // The latest successful evaluation, for ConvertUnit's exact path.
    bool hasLatest = false;
    // Means something only while hasLatest is true. It is kept at full precision, together with
    // the dimension it was computed in.
    double latest = 0.0;
    Dimension latestDimension;

    // Walks the list from the front, and emplace keeps an entry that is already there, so a name
    // shared by several materials leads to the one added first.
    void RebuildIndexes() {
        byKey.clear();
        byUpperName.clear();
        for (size_t i = 0; i < materials.size(); ++i) {
            byKey.emplace(materials[i].key, i);
            byUpperName.emplace(partfam::ToUpper(materials[i].name), i);
        }
    }

    bool Add(const std::u16string& rawKey, const std::u16string& rawName) {
        std::u16string key = partfam::Trim(rawKey);
        std::u16string name = partfam::Trim(rawName);
        if (key.empty() || name.empty())
            return false;
        const size_t oldSize = materials.size();
        try {
            const auto it = byKey.find(key);
            if (it != byKey.end()) {
                materials[it->second].name = std::move(name);
                // One changed name can affect another material. If A and B are both "Steel" and A
                // becomes "Iron", "STEEL" has to lead to B from now on, which only a fresh pass
                // over the list finds out.
                RebuildIndexes();
                return true;
            }
            materials.push_back(Material{key, name});
            byKey.emplace(std::move(key), oldSize);
            // Does nothing when the name is taken: the earlier material keeps it, and the new one
            // is reached by its key.
            byUpperName.emplace(partfam::ToUpper(name), oldSize);
            return true;
        } catch (...) {
            // Out of memory: drop the new material and keep the indexes true to the list.
            if (materials.size() > oldSize)
                materials.pop_back();
            try {
                RebuildIndexes();
            } catch (...) {
                // With no memory left for the indexes, an empty catalogue is the one state that
                // still agrees with itself. A leftover position past the end of the list would be
                // used by the lookups without a range check.
                materials.clear();
                byKey.clear();
                byUpperName.clear();
            }
            return false;
        }
    }

    int LoadText(std::string_view text, int* skippedLines) {
        // Left in place, the mark would become part of the first key or hide a "#" at the start of
        // the first line.
        if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        int added = 0;
        int skipped = 0;
        while (!text.empty()) {
            const size_t newline = text.find('\n');
            std::string_view line = text.substr(0, newline);
            // The last line may lack a newline; the rest of the text is then taken as the line and
            // the loop ends.
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            const std::u16string wide = partfam::ToUtf16(line);
            const std::u16string trimmed = partfam::Trim(wide);
            if (trimmed.empty() || trimmed[0] == u'#')
                continue;
            // Looks at the untrimmed line, so that a TAB at either end counts: "KEY, TAB, name,
            // TAB" has two and is skipped, though trimming would have left one.
            const size_t tab = wide.find(u'\t');
            if (tab == std::u16string::npos || wide.find(u'\t', tab + 1) != std::u16string::npos ||
                !Add(wide.substr(0, tab), wide.substr(tab + 1))) {
                ++skipped;
                continue;
            }
            // Counts lines accepted, not growth of the catalogue: a key given twice adds 2 here
            // but leaves one material, with the later name.
            ++added;
        }
        if (skippedLines)
            *skippedLines = skipped;
        return added;
    }
};

CDefaultEvaluatorProvider::CDefaultEvaluatorProvider(char16_t decimalSeparator) : m_impl(std::make_unique<Impl>()) {
    m_impl->syntax.decimalSeparator = UsableDecimalSeparator(decimalSeparator);
    // With a decimal comma, "max(1,5)" could mean one argument or two, so the comma is given up as
    // argument separator.
    m_impl->syntax.argumentSeparator = m_impl->syntax.decimalSeparator == u'.' ? u',' : u';';
}

std::unique_ptr<CDefaultEvaluatorProvider> CDefaultEvaluatorProvider::CreateForUserLocale() {
    try {
        return std::make_unique<CDefaultEvaluatorProvider>(partfam::platform::UserDecimalSeparator());
    } catch (...) {
        return nullptr;
    }
}

// Copies Impl member by member, so the remembered units and the latest result come along; what the
// copy's result cache holds is up to ExpressionCache's own copying.
CDefaultEvaluatorProvider::CDefaultEvaluatorProvider(const CDefaultEvaluatorProvider& other)
    : IEvaluatorProvider(other), m_impl(std::make_unique<Impl>(*other.m_impl)) {}

CDefaultEvaluatorProvider& CDefaultEvaluatorProvider::operator=(const CDefaultEvaluatorProvider& other) {
    if (this != &other) {
        // The copy is made before anything of this object changes, so running out of memory here
        // leaves the provider as it was.
        auto copy = std::make_unique<Impl>(*other.m_impl);
        IEvaluatorProvider::operator=(other);
        m_impl = std::move(copy);
    }
    return *this;
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CDefaultEvaluatorProvider::~CDefaultEvaluatorProvider() = default;

int CDefaultEvaluatorProvider::EvaluateExpression(const std::u16string& expression, const std::u16string& unit,
                                                  double& value) {
    try {
        Impl& d = *m_impl;
        // Cleared before any work, so that after a failed evaluation ConvertUnit cannot pick up
        // the result of an older one.
        d.hasLatest = false;
        // Both lengths count UTF-16 units and the limit is inclusive: a text of 1024 is cached,
        // one of 1025 is evaluated each time.
        const bool cacheable =
            d.cache.Capacity() > 0 && expression.size() <= kMaxCachedTextLength && unit.size() <= kMaxCachedTextLength;
        partfam::CachedEvaluation result;
        const partfam::CachedEvaluation* hit = cacheable ? d.cache.Find(expression, unit) : nullptr;
        if (hit) {
            result = *hit;
        } else {
            const Impl::ParsedUnit* parsed = d.Parse(unit);
            if (!parsed) {
                result.code = kUnknownUnit;
            } else {
                // A working copy, so nothing the evaluation does to its unit reaches the
                // remembered entry. The dimension is read back from it afterwards.
                partfam::Unit requested = parsed->unit;
                result.code = partfam::EvaluateUnitExpression(expression, requested, d.syntax, result.value);
                result.dimension = requested.dimension;
            }
            if (cacheable) {
                try {
                    // Failures are stored with their code as well, so a faulty formula repeated
                    // over many cells is evaluated once while its entry lasts.
                    d.cache.Insert(expression, unit, result);
                } catch (...) {
                    // Only the memo is lost; the result stands.
                }
            }
        }
        // Runs for cache hits too, which is why a cached result carries its dimension: the exact
        // path of ConvertUnit works the same either way.
        if (result.code == 0) {
            value = result.value;
            d.hasLatest = true;
            d.latest = result.value;
            d.latestDimension = result.dimension;
        }
        return result.code;
    } catch (...) {
        return kInternalError;
    }
}

int CDefaultEvaluatorProvider::ConvertUnit(const std::u16string& value, const std::u16string& fromUnit,
                                           const std::u16string& toUnit, double& result) {
    try {
        Impl& d = *m_impl;
        const Impl::ParsedUnit* fromParsed = d.Parse(fromUnit);
        const Impl::ParsedUnit* toParsed = fromParsed ? d.Parse(toUnit) : nullptr;
        if (!fromParsed || !toParsed)
            return kUnknownUnit;
        const partfam::Unit from = fromParsed->unit, to = toParsed->unit;
        // Checked before the value text is read, so a call with both faults reports the units.
        if (from.dimension != to.dimension)
            return kUnitMismatch;
        double v = 0.0;
        // The value is then matched against the latest result. That result is in base units, hence
        // the demand for a factor of 1 and the same dimension: 12.3457 from "cm" is taken as
        // 12.34567 if that was the latest, and gives 123.4567 in "mm".
        if (!ReadValueText(value, d.syntax.decimalSeparator, v))
            return kInvalidNumber;
        // A value that is the latest result already needs no look at its rounded text.
        if (v != d.latest && d.hasLatest && from.factor == 1.0 && from.dimension == d.latestDimension &&
            v == RoundedAsG(d.latest))
            v = d.latest;
        // One rounded ratio, then one product: base to unit for "mm" is then a multiplication by
        // exactly 10, and 2.8 cm comes back as 28 mm, not 27.999999999999996.
        const double converted = v * (from.factor / to.factor);
        if (!std::isfinite(converted))
            return kMathError;
        result = converted + 0.0; // no "-0"
        return 0;
    } catch (...) {
        return kInternalError;
    }
}

int CDefaultEvaluatorProvider::GetBaseUnit(const std::u16string& unit, std::u16string& baseUnit) {
    try {
        const Impl::ParsedUnit* parsed = m_impl->Parse(unit);
        if (!parsed)
            return kUnknownUnit;
        baseUnit = parsed->baseName;
        return 0;
    } catch (...) {
        return kInternalError;
    }
}

int CDefaultEvaluatorProvider::ResolveMaterialName(const std::u16string& refKey, std::u16string& name) {
    try {
        const Impl& d = *m_impl;
        const auto it = d.byKey.find(partfam::Trim(refKey));
        if (it == d.byKey.end()) {
            // The caller gets the key exactly as passed in, blanks included, so there is something
            // to show even on failure.
            name = refKey;
            return kUnknownMaterial;
        }
        name = d.materials[it->second].name;
        return 0;
    } catch (...) {
        return kInternalError;
    }
}

int CDefaultEvaluatorProvider::ResolveMaterialRefKey(const std::u16string& text, std::u16string& refKey) {
    try {
        const Impl& d = *m_impl;
        const std::u16string trimmed = partfam::Trim(text);
        // Names come before keys: a text that is one material's name and another's key gives the
        // material with that name.
        const auto byName = d.byUpperName.find(partfam::ToUpper(trimmed));
        if (byName != d.byUpperName.end()) {
            refKey = d.materials[byName->second].key;
            return 0;
        }
        if (d.byKey.count(trimmed) != 0) {
            refKey = trimmed;
            return 0;
        }
        refKey.clear();
        return kUnknownMaterial;
    } catch (...) {
        return kInternalError;
    }
}

bool CDefaultEvaluatorProvider::FindSyntaxError(const std::u16string& formula, std::size_t& position,
                                                std::string& what) const {
    return partfam::FindExpressionSyntaxError(formula, m_impl->syntax, position, what);
}

char16_t CDefaultEvaluatorProvider::GetDecimalSeparator() const {
    return m_impl->syntax.decimalSeparator;
}

char16_t CDefaultEvaluatorProvider::GetArgumentSeparator() const {
    return m_impl->syntax.argumentSeparator;
}

bool CDefaultEvaluatorProvider::AddMaterial(const std::u16string& refKey, const std::u16string& name) {
    try {
        // Add trims its arguments before its own try block, so this outer one is still needed to
        // turn a failure there into false.
        return m_impl->Add(refKey, name);
    } catch (...) {
        return false;
    }
}

// The result cache can stay, since its entries depend on expression, unit and syntax but not on
// materials.
void CDefaultEvaluatorProvider::ClearMaterials() {
    m_impl->materials.clear();
    m_impl->byKey.clear();
    m_impl->byUpperName.clear();
}

#ifndef PARTFAM_VERSION
// Builds that define no version all share this text, so their identities differ only by separator
// and materials.
#define PARTFAM_VERSION "unknown"
#endif

std::u16string CDefaultEvaluatorProvider::GetCacheIdentity() const {
    // FNV-1a over the catalogue in its order: a few hundred entries at most, hashed once a family opens.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const std::u16string& text) {
        for (const char16_t c : text) {
            hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;
        }
        hash = (hash ^ 0xFFFFu) * 1099511628211ull; // ends the text, so "ab"+"c" differs from "a"+"bc"
    };
    // The order counts on purpose: it decides which material a shared name leads to, so the same
    // entries in another order can give other answers.
    for (const auto& material : m_impl->materials) {
        add(material.key);
        add(material.name);
    }
    char hex[17];
    // Sixteen padded digits and the terminating zero fill the buffer exactly.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::u16string identity = u"partfam built-in evaluator " + partfam::ToUtf16(PARTFAM_VERSION) + u", separator ";
    identity += GetDecimalSeparator();
    return identity + u", materials " + partfam::ToUtf16(hex);
}

std::size_t CDefaultEvaluatorProvider::GetMaterialCount() const {
    return m_impl->materials.size();
}

int CDefaultEvaluatorProvider::LoadMaterials(const std::string& path, int* skippedLines) {
    try {
        std::string contents;
        // The whole file is in memory before the catalogue is touched. When reading fails,
        // skippedLines keeps its old value as well.
        if (!partfam::platform::ReadFile(path, contents))
            return -1;
        return m_impl->LoadText(contents, skippedLines);
    } catch (...) {
        return -1;
    }
}

int CDefaultEvaluatorProvider::LoadMaterialsFromText(std::string_view utf8Text, int* skippedLines) {
    try {
        return m_impl->LoadText(utf8Text, skippedLines);
    } catch (...) {
        return -1;
    }
}

std::size_t CDefaultEvaluatorProvider::GetCacheSize() const {
    return m_impl->cache.Size();
}

std::size_t CDefaultEvaluatorProvider::GetCacheCapacity() const {
    return m_impl->cache.Capacity();
}

void CDefaultEvaluatorProvider::SetCacheCapacity(std::size_t capacity) {
    m_impl->cache.SetCapacity(capacity);
}

// Drops stored results only; the remembered units and the latest result stay, so a ConvertUnit
// call after this can still take the exact path.
void CDefaultEvaluatorProvider::ClearCache() {
    m_impl->cache.Clear();
}
