// The host's evaluator: every arithmetic, unit conversion and material name that a family needs
// comes from an object implementing this interface. The library never computes them itself.
#pragma once

#include <string>

class CEncapFamily;

// Slots 1 to 3 return 0 on success and a negative code on failure; the meaning of each negative
// code is the implementation's. Out arguments are written only by the provider. Calls arrive
// synchronously on the host's thread; an implementation must not throw.
class IEvaluatorProvider {
public:
    virtual ~IEvaluatorProvider();

    // The value of the expression in the base unit that GetBaseUnit names for the unit. Bare
    // numbers are read in the unit, so "1.0" yields the unit's size in its base unit.
    virtual int EvaluateExpression(const std::u16string& expression, const std::u16string& unit, double& value) = 0;

    // Converts a number written as "%g" from one unit to another of the same kind.
    virtual int ConvertUnit(const std::u16string& value, const std::u16string& fromUnit, const std::u16string& toUnit,
                            double& result) = 0;

    // The unit in which EvaluateExpression answers for the unit; callers compare it exactly.
    virtual int GetBaseUnit(const std::u16string& unit, std::u16string& baseUnit) = 0;

    // Display name of a material reference key. Callers ignore the code and use what is left in
    // name (which they pass in empty).
    virtual int ResolveMaterialName(const std::u16string& refKey, std::u16string& name) = 0;

    // Reference key of a material text. Callers ignore the code and use what is left in refKey.
    virtual int ResolveMaterialRefKey(const std::u16string& text, std::u16string& refKey) = 0;

    // A name for what this evaluator computes, for the family's disk cache: a cache written under
    // one name is never read under another. Empty, the default, names nothing, and a family
    // with this evaluator then keeps no disk cache. An evaluator that names itself gives another
    // name whenever one of its answers could differ (a new version, other units or materials);
    // a derived class that answers otherwise than its base overrides it.
    virtual std::u16string GetCacheIdentity() const;

protected:
    // The family that owns this provider; null until the family has finished its construction.
    CEncapFamily* GetEncapFamily() const;

private:
    friend class CEncapFamily;
    void SetEncapFamily(CEncapFamily* family);
    CEncapFamily* m_family = nullptr;
};
