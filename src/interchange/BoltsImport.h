// Standard-part tables from the BOLTS library's .blt files (YAML): one family per class, one
// member per table row, typed columns with units, the table's index as the key column.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/DataTypes.h"

class CEncapFamily;

namespace partfam {

struct BoltsColumn {
    std::u16string id;    // the parameter's name
    std::u16string title; // its description
    DataTypes::ColumnDataType type = DataTypes::String;
    std::u16string unit; // "mm" for "Length (mm)"
};

struct BoltsClass {
    std::u16string id;
    std::u16string name; // the readable name, else the first standard's designation
    std::u16string description;
    std::u16string standardBody; // of the first standard, when the class names one
    std::u16string standard;
    std::vector<BoltsColumn> columns; // the index first, then the tables' columns in order
    // By row: the index value, then one text per further column; empty for "None". Rows of
    // several tables with one index are joined by their index value.
    std::vector<std::vector<std::u16string>> rows;
    // Why the class cannot become a family (empty when it can): the file's own words for what is
    // missing or malformed, naming the row.
    std::string problem;
};

struct BoltsCollection {
    std::u16string id;
    std::vector<BoltsClass> classes;
    std::vector<std::u16string> classIds; // of every class of the file, in its order, also those not read
};

// Reads a .blt text, every class or (with a class ID) only the first class of that ID, which is
// then the one class read; the others are named in classIds alone. False with a message when the
// text is not UTF-8 (it is refused, not read with replacement characters), not YAML, or has no
// list of classes; a class that is malformed in itself is kept with its problem, so the others
// stay usable. A second class of the asked ID is the asked class's problem. Aliases are read as
// references: the file is held in some twenty bytes a node, and a reading that would visit more
// values than the file has bytes (one table or class named over and over through aliases) stops
// with that class's problem, as does a class or table an alias names a second time.
bool ReadBolts(std::string_view text, BoltsCollection& collection, std::string& error,
               const std::u16string& onlyClass = std::u16string());

// The family of one class (the caller owns it), with the built-in evaluator; null with a message
// for a class with a problem or a value its column refuses. Values are kept as the file writes
// them, also where they look odd.
std::unique_ptr<CEncapFamily> MakeBoltsFamily(const BoltsClass& bolts, std::string& error);

} // namespace partfam
