// What the commands share on their command lines: the options that mean the same everywhere,
// and machine-readable output. Where a writing command puts its family: FamilyOutput.h.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "FamilyInput.h"

namespace partfam::cli {

// Keeps member and column order as the family has it.
using Json = nlohmann::ordered_json;

// --strings FILE, repeatable, or FILE,FILE: the family's string documents.
void AddStringsOption(CLI::App& app, FamilyOptions& options);
// --lang L: the language of localized values.
void AddLanguageOption(CLI::App& app, FamilyOptions& options);
// --cache-dir DIR: the family's disk cache folder, made when missing.
void AddCacheDirOption(CLI::App& app, FamilyOptions& options);
// --format with the given choices; the first is the default.
void AddFormatOption(CLI::App& app, std::string& format, const std::vector<std::string>& choices);

// JSON on standard output, indented, one document per run; JsonText is the same text.
void PrintJson(const Json& document);
std::string JsonText(const Json& document);

} // namespace partfam::cli
