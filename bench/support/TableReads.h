// The read loop the benchmarks time: every cell of every member, in table order.
#pragma once

#include <cstddef>

class CEncapFamilyTable;

namespace partfam::bench {

// Reads every cell through GetValue and returns the characters read, so the loop cannot be
// optimised away.
size_t ReadEveryCell(CEncapFamilyTable& table);

} // namespace partfam::bench
