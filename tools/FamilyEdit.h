// What the writing commands share: where the edited family goes (-o OUT or --in-place), the
// checks of a member, a column and a value, and the atomic save.
#pragma once

#include <string>
#include <vector>

#include "FamilyInput.h"
#include "FamilyOutput.h"

namespace partfam::cli {

// The options every writing command takes besides its own.
inline const std::vector<std::string> kOutputOptions = {"o"};
inline const std::vector<std::string> kOutputFlags = {"in-place", "help"};

struct EditSession {
    LoadedFamily loaded;
    std::string input;  // FAMILY.xml
    std::string output; // the file to write
};

// Loads FAMILY.xml, the first of the expected number of operands, and decides the output. False
// with the message printed (and the exit status to return) when the command line or the input
// is unusable, or when --help asked for the usage.
bool OpenForEdit(const Arguments& arguments, size_t operands, const char* usage, EditSession& session, int& status);

// The row index of the member, or -1 with a message.
int MemberIndex(const EditSession& session, const std::string& member, std::string& error);
// The column, or null with a message.
CEncapFamilyColumn* ColumnOf(const EditSession& session, const std::string& column, std::string& error);

// Writes the value into the member's cell and evaluates it; false with a message when the
// column's type refuses the value (the family is then not saved).
bool SetCell(EditSession& session, const std::u16string& rowId, CEncapFamilyColumn& column, const std::string& value,
             std::string& error);

// The usual ending: saves and prints the change, or prints the error; the exit status.
int Finish(EditSession& session, const std::string& change);
// One line naming the input on standard error; the exit status of a refused request.
int Refuse(const EditSession& session, const std::string& error);

} // namespace partfam::cli
