// XXH3 (64-bit) over bytes fed in pieces: the hash that tells the texts of a family and the bytes
// of a cache file apart. It runs at memory speed, so identifying a family costs a small share
// of parsing it. Not for defending against anyone: colliding inputs can be made on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace partfam {

class ContentHash {
public:
    ContentHash() { XXH3_64bits_reset(&m_state); }
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    // Pieces of any size: the result is that of the bytes in one piece.
    void Update(std::string_view bytes) { XXH3_64bits_update(&m_state, bytes.data(), bytes.size()); }
    uint64_t Value() const { return XXH3_64bits_digest(&m_state); }

    static uint64_t Of(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

private:
    XXH3_state_t m_state;
};

} // namespace partfam
