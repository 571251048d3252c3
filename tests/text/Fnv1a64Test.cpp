/*
 * Checks the 64-bit FNV-1a hash against known values, then checks that splitting the input does
 * not change the result and that UTF-16 text is hashed in a fixed byte order.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/detail/Fnv1a64.h"

namespace {

using partfam::Fnv1a64;

uint64_t HashOf(std::string_view bytes) {
    Fnv1a64 hash;
    hash.Update(bytes);
    return hash.Value();
}

TEST(Fnv1a64, MatchesThePublishedVectors) {
    const struct {
        std::string_view input;
        uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"b", 0xaf63df4c8601f1a5ull},
        {"foobar", 0x85944171f73967e8ull},
        {"chongo was here!\n", 0x46810940eff5f915ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashOf(c.input), c.hash) << '"' << c.input << '"';
}

TEST(Fnv1a64, PiecesHashAsTheWhole) {
    const std::string text = "the quick brown fox jumps over the lazy dog";
    // Both ends are included, so an empty first or last piece must leave the hash unchanged.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Fnv1a64 hash;
        hash.Update(text.data(), cut);
        hash.Update(text.data() + cut, text.size() - cut);
        EXPECT_EQ(hash.Value(), HashOf(text)) << "cut at " << cut;
    }
}

TEST(Fnv1a64, TextGoesInLowByteFirstOnEveryMachine) {
    Fnv1a64 text;
    text.Update(std::u16string_view(u"a\u20AC"));
    // U+20AC goes in as AC 20, and the letter a as 61 00. The length 4 is given because the zero
    // byte would otherwise end the literal early.
    EXPECT_EQ(text.Value(), HashOf(std::string_view("a\0\xAC\x20", 4)));
}

} // namespace
