// Whole programs timed and weighed from a benchmark: their wall time and peak resident size.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace partfam::bench {

// Runs `command` with its output thrown away and waits for it: its wall time in seconds and its
// peak resident size in KiB, or a negative time when it could not run or failed. The program is
// started from a fresh, small copy of this benchmark (see RunAsMeasuringChild), since a child
// forked from a large benchmark process would count the parent's pages as its own peak.
std::pair<double, long> RunProgram(const std::vector<std::string>& command);

// The first thing a benchmark's main calls that uses RunProgram: true when this process is such a
// small copy, which has then run the program and reported its figures; main returns `exitCode`.
bool RunAsMeasuringChild(int argc, char** argv, int& exitCode);

} // namespace partfam::bench
