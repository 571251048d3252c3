// Where a writing command puts the family it changed: -o OUT, or over its input with --in-place.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "FamilyInput.h"

namespace partfam::cli {

struct OutputOptions {
    std::string out;
    bool inPlace = false;
};
// -o OUT and --in-place, for a command's command line.
void AddOutputOptions(CLI::App& app, OutputOptions& options);

// The output path from the parsed options; false with a message when neither or both are
// given, or when -o names the input itself.
bool OutputPath(const OutputOptions& options, const std::string& input, std::string& output, std::string& error);

// Writes the family document beside the target and renames it over; false with a message.
bool WriteFamily(CEncapFamily& family, const std::string& output, std::string& error);

} // namespace partfam::cli
