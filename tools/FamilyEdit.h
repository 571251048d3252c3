// What the writing commands share: where the edited family goes (-o OUT or --in-place), the
// checks of a member, a column and a value, and the atomic save.
#pragma once

#include <string>

#include "FamilyInput.h"
#include "FamilyOutput.h"

namespace partfam::cli {

struct EditSession {
    LoadedFamily loaded;
    std::string input;   // FAMILY.xml
    std::string output;  // the file to write
    FamilyWriter writer; // holds the output's lock until the session ends
};

// Decides the output, locks it and loads FAMILY.xml. False with the message printed when either is
// unusable. With string documents in the options, they are read with the family (for a command
// that writes them back). `otherInputs`: the other files the command reads, which -o must not name.
bool OpenForEdit(const std::string& input, const OutputOptions& output, EditSession& session,
                 const FamilyOptions& family = {}, const std::vector<std::string>& otherInputs = {});

// The row index of the member, or -1 with a message.
int MemberIndex(const EditSession& session, const std::string& member, std::string& error);
// The column, or null with a message.
CEncapFamilyColumn* ColumnOf(const EditSession& session, const std::string& column, std::string& error);

// Writes the value into the member's cell; false with a message naming the member, the column and
// the reason when the column refuses the value (nothing is written; the family is then not saved).
bool SetCell(EditSession& session, const std::u16string& rowId, CEncapFamilyColumn& column, const std::string& value,
             std::string& error);

// The usual ending: saves and prints the change, or prints the error; the exit status.
int Finish(EditSession& session, const std::string& change);
// One line naming the input on standard error; the exit status of a refused request.
int Refuse(const EditSession& session, const std::string& error);

} // namespace partfam::cli
