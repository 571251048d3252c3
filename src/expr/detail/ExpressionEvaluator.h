// The expression language of the built-in evaluator: numbers with units, arithmetic, functions
// and dimension checks. One call reads one expression and computes it on the way; there is no
// intermediate tree, since an expression has no free variables and its value is all a caller
// keeps (the provider caches that value).
#pragma once

#include <string_view>

#include "expr/detail/Units.h"

namespace partfam {

struct ExpressionSyntax {
    char16_t decimalSeparator = u'.';  // "." is always read as a decimal point too
    char16_t argumentSeparator = u','; // ";" always separates arguments too
};

// Evaluates the expression with bare numbers read in the requested unit and returns 0 with the
// value in the base unit of the requested unit's dimension, or a negative code of
// CDefaultEvaluatorProvider. The value is untouched on failure. Parentheses, function arguments
// and exponents nested deeper than CDefaultEvaluatorProvider::kMaxNestingDepth are refused
// rather than read, so that no input can exhaust the stack.
int EvaluateUnitExpression(std::u16string_view expression, const Unit& requested, const ExpressionSyntax& syntax,
                           double& value);

} // namespace partfam
