// The expression language of the built-in evaluator: numbers with units, arithmetic, functions
// and dimension checks. One call reads one expression and computes it on the way; there is no
// intermediate tree, since an expression has no free variables and its value is all a caller
// keeps (the provider caches that value).
#pragma once

#include <string>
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

// Where the expression stops being one, for people: true with the offset (in UTF-16 units) of the
// token at which reading stopped and what is wrong there; false when its syntax is sound (its
// meaning, units and names are not checked). References in braces ("{d}") read as operands, so
// that a table formula can be checked before its references have values.
bool FindExpressionSyntaxError(std::u16string_view expression, const ExpressionSyntax& syntax, size_t& position,
                               std::string& what);

} // namespace partfam
