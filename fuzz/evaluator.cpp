// Arbitrary expressions and units through every operation of the built-in evaluator, with both
// decimal separators. The input is "expression", then NUL or newline, then "unit". Besides
// crashes it checks what callers rely on: a cached answer equals the first one, codes are never
// positive, a success has a finite value in a unit whose base unit reads back as size 1, and
// that value's "%g" text converts from the base unit to the unit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "expr/DefaultEvaluatorProvider.h"
#include "text/Numbers.h"
#include "text/Utf.h"

namespace {

CDefaultEvaluatorProvider* MakeProvider(char16_t separator) {
    auto* provider = new CDefaultEvaluatorProvider(separator);
    provider->SetCacheCapacity(64); // small, so that eviction runs all the time
    provider->AddMaterial(u"STEEL_S235", u"Steel S235");
    provider->AddMaterial(u"ALU", u"Aluminium");
    return provider;
}

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void Exercise(CDefaultEvaluatorProvider& provider, const std::u16string& expression, const std::u16string& unit) {
    double first = 0, second = 0;
    const int code = provider.EvaluateExpression(expression, unit, first);
    Require(code <= 0);
    Require(provider.EvaluateExpression(expression, unit, second) == code);
    if (code == 0) {
        Require(std::isfinite(first));
        Require(std::memcmp(&first, &second, sizeof first) == 0);
    }

    std::u16string base;
    const int baseCode = provider.GetBaseUnit(unit, base);
    Require(baseCode <= 0);
    Require(code != 0 || baseCode == 0);
    if (baseCode == 0) {
        double one = 0;
        Require(provider.EvaluateExpression(u"1.0", base, one) == 0 && one == 1.0);
    }
    double converted = 0;
    if (code == 0) {
        const int convertCode = provider.ConvertUnit(partfam::FormatGeneral(first), base, unit, converted);
        Require(convertCode == 0 || convertCode == CDefaultEvaluatorProvider::kMathError);
    }

    Require(provider.GetBaseUnit(expression, base) <= 0);
    Require(provider.ConvertUnit(expression, unit, u"mm", converted) <= 0);
    Require(provider.ConvertUnit(expression, u"cm", unit, converted) <= 0);
    Require(provider.ConvertUnit(unit, expression, expression, converted) <= 0);

    std::u16string name, key;
    provider.ResolveMaterialName(expression, name);
    provider.ResolveMaterialRefKey(expression, key);
    provider.ResolveMaterialRefKey(unit, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CDefaultEvaluatorProvider* point = MakeProvider(u'.');
    static CDefaultEvaluatorProvider* comma = MakeProvider(u',');

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find_first_of(std::string_view("\0\n", 2));
    const std::u16string expression = partfam::ToUtf16(input.substr(0, cut));
    const std::u16string unit =
        cut == std::string_view::npos ? std::u16string() : partfam::ToUtf16(input.substr(cut + 1));

    Exercise(*point, expression, unit);
    Exercise(*comma, expression, unit);

    // The same bytes as raw UTF-16 code units, lone surrogates and all.
    std::u16string raw(size / 2, u'\0');
    if (!raw.empty())
        std::memcpy(&raw[0], data, raw.size() * sizeof(char16_t));
    double value = 0;
    Require(point->EvaluateExpression(raw, u"mm", value) <= 0);

    CDefaultEvaluatorProvider loader;
    int skipped = 0;
    Require(loader.LoadMaterialsFromText(input, &skipped) >= 0 && skipped >= 0);
    return 0;
}
