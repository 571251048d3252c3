// What a table's cached values were evaluated from, condensed for the value store's identity
// (CValueStore's second constructor argument), so that a disk cache written from one version of
// a family is never served to another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace partfam {

// A short text naming the family text and the string texts as the family was given them, and
// the way the family shows numbers: everything of the family that can change an evaluated
// value. The texts are hashed as UTF-8 with XXH3, a small share of what parsing them costs. The
// family adds its evaluator's own name for itself (IEvaluatorProvider::GetCacheIdentity).
std::u16string FamilyCacheIdentity(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator);
// The same for texts given as UTF-8: the identity of their UTF-16 form, so that a cache written
// by a family opened one way serves the same family opened the other way.
std::u16string FamilyCacheIdentity(const std::string& familyXml, const std::vector<std::string>& stringXmls,
                                   bool localizeDecimalSeparator, char16_t decimalSeparator);

// The identity of a table's values: the family's (FamilyCacheIdentity) with the name its
// evaluator gives itself (IEvaluatorProvider::GetCacheIdentity).
std::u16string TableCacheIdentity(const std::u16string& familyIdentity, const std::u16string& evaluator);

// The cache file in a cache folder: one per user locale, as the file format has it.
std::string CacheFilePath(const std::string& folder);

// The companion beside a cache file, and its text: the identity the store was given, the size of
// the cache file and the hash (CacheDataHash) of its bytes. The prefix is the text up to the hash:
// what a reader compares before it reads the cache file at all.
std::string CacheCompanionPath(const std::string& cachePath);
std::string CacheCompanionPrefix(const std::u16string& identity, uint64_t dataSize);
std::string CacheCompanionText(const std::u16string& identity, std::string_view data);
uint64_t CacheDataHash(std::string_view bytes);

} // namespace partfam
