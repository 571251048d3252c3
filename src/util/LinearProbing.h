// Deletion from an open-addressing table with linear probing, without tombstones: the entries
// after the freed slot that could no longer be found move back into it. The table's size is a
// power of two; `home(entry)` gives the slot an entry's hash points at, `vacant` is what a free
// slot holds and `isVacant(entry)` tells it. Installed with the keyed container
// (util/StringMapTo.h), whose lookup index uses it.
#pragma once

#include <cstddef>
#include <utility>

namespace partfam {

template <typename Slots, typename Home, typename IsVacant, typename Entry>
void EraseLinearProbed(Slots& slots, size_t slot, Home home, IsVacant isVacant, const Entry& vacant) {
    const size_t mask = slots.size() - 1;
    size_t hole = slot;
    for (size_t i = (slot + 1) & mask; !isVacant(slots[i]); i = (i + 1) & mask) {
        const size_t wanted = home(slots[i]) & mask;
        // The entry stays when its home lies cyclically in (hole, i].
        const bool stays = hole <= i ? (hole < wanted && wanted <= i) : (hole < wanted || wanted <= i);
        if (stays)
            continue;
        slots[hole] = std::move(slots[i]);
        hole = i;
    }
    slots[hole] = vacant;
}

} // namespace partfam
