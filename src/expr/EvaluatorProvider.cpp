/*
 * Holds a provider's link to its family, null until SetEncapFamily is called.
 */
#include "expr/EvaluatorProvider.h"

IEvaluatorProvider::~IEvaluatorProvider() = default;

CEncapFamily* IEvaluatorProvider::GetEncapFamily() const {
    return m_family;
}

void IEvaluatorProvider::SetEncapFamily(CEncapFamily* family) {
    m_family = family;
}
