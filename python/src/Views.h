// The Python objects that stand for parts of a family. Each holds its family, so a table or a
// column outlives the variable that held the family. A column is named by its ID and looked up on
// every use, so it never points at a column the table no longer has.
#pragma once

#include "Bindings.h"

namespace partfam::python {

struct TableView {
    FamilyRef family;
};

struct ColumnView {
    FamilyRef family;
    std::u16string id;

    // The column, or NotFoundError; call with the family locked.
    CEncapFamilyColumn& Get() const;
};

} // namespace partfam::python
