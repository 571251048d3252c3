// What a table's cached values were evaluated from, condensed for the value store's identity
// (CValueStore's second constructor argument), so that a disk cache written from one version of
// a family is never served to another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace partfam {

// A short text naming the family text and the string texts as the family was given them, and
// the way the family shows numbers: everything of the family that can change an evaluated
// value. Hashing the texts costs under a tenth of what opening the family does, far less than
// serialising the parsed documents would. The host's evaluator is not covered: a host
// that changes its units or materials must still clear the cache folder.
std::u16string FamilyCacheIdentity(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator);
// The same for texts given as UTF-8: the identity of their UTF-16 form, so that a cache written
// by a family opened one way serves the same family opened the other way.
std::u16string FamilyCacheIdentity(const std::string& familyXml, const std::vector<std::string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator);

// The companion beside a cache file, and its text: the identity the store was given and a hash
// (FNV-1a 64) of the cache file's bytes.
std::string CacheCompanionPath(const std::string& cachePath);
std::string CacheCompanionText(const std::u16string& identity, uint64_t dataHash);

} // namespace partfam
