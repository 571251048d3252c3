// What the commands share on their command lines: the options that mean the same everywhere,
// and machine-readable output. Where a writing command puts its family: FamilyOutput.h.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <functional>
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

// The version of the JSON documents' shapes, "format" in each: a reader can tell a document of
// the shapes it knows. 2: typed values, check's severities.
constexpr int kJsonFormat = 2;

// JSON on standard output, indented, one document per run, its "format" first; JsonText is the
// same text.
void PrintJson(const Json& document);
std::string JsonText(const Json& document);

// A cell's text as a JSON value of its column's type: a number for a number column, true or
// false for a logical one, null for an empty number or logical cell, else the text. exact is
// false when the value does not print as the text did ("1e+03" is 1000), so that the caller can
// keep the text beside it.
Json TypedValue(DataTypes::ColumnDataType type, const std::u16string& text, bool& exact);

// -o FILE for a command that prints its result: it goes to FILE instead (- is standard output).
void AddPrintOutputOption(CLI::App& app, std::string& file);
// Runs the command with its standard output going to FILE when one is given: written beside it
// and renamed over it unless the command reports unusable input, so that a failed run leaves
// what was there.
// A FILE that is one of the command's `inputs` (the same file by any name) is refused: the input
// would be lost.
int PrintTo(const std::string& file, const std::vector<std::string>& inputs, const std::function<int()>& run);

// Where a number column's formula stops being an expression: true with the character (from 1)
// and what is wrong there. The built-in evaluator's reading, whichever evaluator the family has.
bool FindFormulaSyntaxError(const std::u16string& formula, size_t& character, std::string& what);

} // namespace partfam::cli
