/*
 * Supplies the empty default cache identity and holds the raw, unowned family pointer that derived
 * evaluators read back.
 */
#include "expr/EvaluatorProvider.h"

IEvaluatorProvider::~IEvaluatorProvider() = default;

std::u16string IEvaluatorProvider::GetCacheIdentity() const {
    return std::u16string();
}

CEncapFamily* IEvaluatorProvider::GetEncapFamily() const {
    return m_family;
}

void IEvaluatorProvider::SetEncapFamily(CEncapFamily* family) {
    m_family = family;
}
