// partfam.Table and partfam.Column: cell values as Python values, whole-table reads, columns.
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "Bindings.h"
#include "Views.h"

namespace partfam::python {

using EvaluateResult = CTableEvaluator::EvaluateResult;
using Language = std::optional<std::u16string>;

// Looks the column up by ID on each call, as the view keeps no pointer to it. A column deleted
// since the view was made therefore raises the not-found error here. The reference points into the
// table, so callers take the family lock first and use it while they hold it.
CEncapFamilyColumn& ColumnView::Get() const {
    CEncapFamilyColumn* column = family->Table().GetFamilyColumnByID(id);
    if (!column)
        RaiseNotFound("column", id);
    return *column;
}

namespace {

// Returns a reference to the family's own string, so the subscript path, which passes it straight
// on, makes no copy of it.
const std::u16string& ActualLanguage(const FamilyHandle& handle) {
    return handle.family->ActualLanguage();
}

// The language values are read in: the family's own spelling of the one asked for, else its own.
std::u16string ReadLanguage(const FamilyHandle& handle, const std::optional<std::u16string>& language) {
    // Only an absent language means the family's own; an empty string is still a request and goes
    // through ChooseFamilyLanguage.
    if (!language)
        return ActualLanguage(handle);
    std::u16string chosen;
    ChooseFamilyLanguage(*handle.family, *language, chosen);
    return chosen;
}

// Turns a failed lookup into the not-found error, so callers can use the result without a null
// check. Callers hold the family lock, as the reference points into the table.
CEncapFamilyColumn& FindColumn(const FamilyHandle& handle, const std::u16string& id) {
    CEncapFamilyColumn* column = handle.Table().GetFamilyColumnByID(id);
    if (!column)
        RaiseNotFound("column", id);
    return *column;
}

// Unknown members are refused here: the table would evaluate a formula without references for
// any ID, and keep the value.
void CheckMember(const FamilyHandle& handle, const std::u16string& id) {
    if (!handle.Table().GetFamilyRowByID(id))
        RaiseNotFound("member", id);
}

// Only spaces and tabs count as blank; a line break does not. An empty text, or a start at or past
// the end, gives true, which is how an empty cell comes to read as None.
bool OnlyBlanks(const std::u16string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] != u' ' && text[i] != u'\t')
            return false;
    return true;
}

// The whole text as a number, blanks after it allowed.
bool ReadNumber(const std::u16string& text, double& number) {
    // A count of 0 means that no number was found at the start. "12.5  " consumes 4 characters and
    // leaves blanks, so it reads; "12.5 mm" leaves an m, so it does not. The output is written
    // even when the answer is false, so callers must test the answer before using it.
    size_t consumed = 0;
    number = ParseLeadingDouble(text, &consumed);
    return consumed != 0 && OnlyBlanks(text, consumed);
}

// A value computed without units still counts as a value here. Callers that need to tell it apart,
// to warn about it, look for EvalUnitless themselves.
bool HasValue(EvaluateResult result) {
    return result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
}

// A cell's text read as a value of its column's type, without the interpreter: what the Python
// value will be, or Invalid when the text does not read as one. An empty number or truth value
// is None.
struct Typed {
    // The kind below says which of these may be read: number for Number, whole for Whole, truth
    // for Truth. For Text the union holds nothing of use, and the text travels beside it.
    union {
        double number;
        long long whole;
        bool truth;
    };
    enum Kind : uint8_t { Invalid, None, Number, Whole, Truth, Text } kind = Invalid; // last: see BlockCell
    Typed() : number(0.0) {}
};

// Starts out as Invalid and changes the kind only once the text has been read, so a path that sets
// nothing reports a failure. It makes no Python objects, which lets ReadBlock call it without the
// interpreter lock.
PARTFAM_PYTHON_INLINE Typed ReadTyped(DataTypes::ColumnDataType type, const std::u16string& text) {
    Typed typed;
    switch (type) {
    case DataTypes::Real:
    case DataTypes::Integer: {
        // A blank text holds no number, so the common number needs no look for blanks first.
        if (!ReadNumber(text, typed.number)) {
            // A text that is neither a number nor blank, such as "abc", keeps the kind Invalid.
            if (OnlyBlanks(text, 0))
                typed.kind = Typed::None;
        } else if (type == DataTypes::Real) {
            typed.kind = Typed::Number;
        } else if (std::trunc(typed.number) == typed.number && std::fabs(typed.number) < 9.2e18) {
            // The test above lets through whole numbers in the range of long long, whose limit is
            // about 9.22e18; casting a larger double would be undefined. "3.0" becomes 3, while
            // "3.5" stays Invalid, as do an infinity and a NaN. The number is read before whole is
            // stored, as the two share the union.
            typed.whole = static_cast<long long>(typed.number);
            typed.kind = Typed::Whole;
        }
        break;
    }
    case DataTypes::Boolean:
        if (OnlyBlanks(text, 0))
            typed.kind = Typed::None;
        else if (CStringUtil::ReadLogicalValue(text.c_str(), typed.truth))
            typed.kind = Typed::Truth;
        break;
    // String columns take the text as it is, so their cells are never Invalid here, and an empty
    // text gives an empty str rather than None.
    default:
        typed.kind = Typed::Text;
    }
    return typed;
}

// The Python object of a value that ReadTyped found; text is the cell's text.
PARTFAM_PYTHON_INLINE py::object MakeValue(const Typed& typed, std::u16string_view text) {
    // Number and Whole leave a new reference in object for the check and the steal at the end; the
    // other kinds return directly. Invalid would come out as None, like a blank number, so callers
    // sort it out first. The interpreter lock must be held.
    PyObject* object = nullptr;
    switch (typed.kind) {
    case Typed::Number:
        object = PyFloat_FromDouble(typed.number);
        break;
    case Typed::Whole:
        object = PyLong_FromLongLong(typed.whole);
        break;
    case Typed::Truth:
        return py::bool_(typed.truth);
    case Typed::Text:
        return ToPy(text);
    default:
        return py::none();
    }
    // A null object means that Python could not create it and has set its own error, which is
    // passed on.
    if (!object)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// The cell text for a Python value. A str goes in as written (a number, a formula, an expression
// with units) on any column; otherwise the value must be of the column's type.
std::u16string ToCellText(const CEncapFamilyColumn& column, py::handle value) {
    PyObject* object = value.ptr();
    // The text is not checked against the column's type here, so SetValue and insert_member both
    // run CheckCellValue on what comes back.
    if (PyUnicode_Check(object))
        return ToU16(value);
    const DataTypes::ColumnDataType type = column.GetDataType();
    // In Python bool is a subclass of int, so PyLong_Check accepts True as well. Without this
    // flag, True put into a number column would be stored as the word "True" instead of being
    // refused.
    const bool isBool = PyBool_Check(object);
    if (type == DataTypes::Boolean && isBool)
        return object == Py_True ? u"true" : u"false";
    if ((type == DataTypes::Real || type == DataTypes::Integer) && PyLong_Check(object) && !isBool)
        return ToU16(py::str(value));
    if (type == DataTypes::Real && PyFloat_Check(object)) {
        // NaN and the infinities have no digits to write; their Python text would be a word such
        // as "nan" or "inf".
        if (!std::isfinite(PyFloat_AS_DOUBLE(object)))
            throw py::value_error("a cell holds finite numbers only");
        return ToU16(py::repr(value)); // the shortest text that reads back as the same number
    }
    // Indexed by the column's type, so the order must follow the enum: String, Real, Integer,
    // Boolean. Python's None ends up here too, and is refused with NoneType named in the message.
    static const char* const kTypeNames[] = {"str", "float, int or str", "int or str", "bool or str"};
    throw py::type_error("column " + ToUtf8(column.ColumnID()) + " takes " + kTypeNames[type] + ", not " +
                         Py_TYPE(object)->tp_name);
}

// Collects what is known about a failed cell: the result code, the IDs, the text, the pending
// error taken from the handle and the evaluator's last failure. Being noreturn, it can stand as
// the last statement of ValueLocked.
[[noreturn]] void RaiseCellError(FamilyHandle& handle, EvaluateResult result, const std::u16string& member,
                                 const CEncapFamilyColumn& column, const std::u16string& text) {
    // The table may have no evaluator, in which case the failure detail is an empty string.
    const CTableEvaluator* evaluator = handle.Table().GetEvaluator();
    RaiseEvalError(result, member, column.ColumnID(), text, handle.TakeEvaluatorError(),
                   evaluator ? evaluator->GetLastFailure() : std::string());
}

// With the family locked; text receives the cell's text. Inline: it is most of a cell read.
PARTFAM_PYTHON_INLINE py::object ValueLocked(FamilyHandle& handle, const std::u16string& member,
                                             CEncapFamilyColumn& column, const std::u16string& language,
                                             std::u16string& text) {
    text.clear(); // a failed read writes nothing, and the text goes into the error
    EvaluateResult result = column.GetValue(member, language, text);
    // Looked at before the result, so that an interrupt during evaluation reaches Python as itself
    // and not as an evaluation error of this cell.
    if (handle.evaluator && Interrupted(handle.evaluator))
        RaiseIfInterrupt(handle.TakeEvaluatorError());
    if (HasValue(result)) {
        const Typed typed = ReadTyped(column.GetDataType(), text);
        // Evaluation can succeed and still give a text that is not of the column's type, such as
        // "3.5" in an Integer column. That case drops out of the block as EvalInvalidValue and is
        // raised like other failures.
        if (typed.kind != Typed::Invalid) {
            py::object value = MakeValue(typed, text);
            if (result == CTableEvaluator::EvalUnitless)
                WarnUnitless(member, column.ColumnID());
            return value;
        }
        result = CTableEvaluator::EvalInvalidValue;
    }
    RaiseCellError(handle, result, member, column, text);
}

// Reads one cell through the method route, with an optional language. It makes the Python object
// while the family is locked, so the interpreter lock has to be held as well.
py::object Value(FamilyHandle& handle, const std::u16string& member, const std::u16string& columnId,
                 const Language& language) {
    FamilyLock lock(handle, FamilyLock::Quick);
    // The column is looked up before the member, so when both are unknown the error names the
    // column. Subscript goes the other way round and names the member.
    CEncapFamilyColumn& column = FindColumn(handle, columnId);
    CheckMember(handle, member);
    std::u16string text;
    return ValueLocked(handle, member, column, ReadLanguage(handle, language), text);
}

// table[member, column] is what scripts that walk a table call most: it goes straight into the
// type's slot, around pybind11's argument dispatch, and reuses its key buffers.
PyObject* Subscript(PyObject* self, PyObject* key) noexcept {
    // Python calls this slot from C, where no C++ exception may pass, so the whole body sits in
    // the try. Each handler sets a Python error, and the null returned at the end tells the
    // interpreter to raise it.
    try {
        if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2)
            throw py::type_error("a table is indexed by (member, column)");
        // The table type is final and holds nothing else, so its value sits in the simple layout;
        // the general lookup walks the type's bases.
        auto* instance = reinterpret_cast<py::detail::instance*>(self);
        void* view =
            instance->simple_layout ? instance->simple_value_holder[0] : instance->get_value_and_holder().value_ptr();
        FamilyHandle& handle = *static_cast<TableView*>(view)->family;
        // The key memo and the text buffer belong to the handle and are shared by all reads of the
        // family, so the lock comes before their first use.
        FamilyLock lock(handle, FamilyLock::Quick);
        PyObject* memberKey = PyTuple_GET_ITEM(key, 0);
        PyObject* columnKey = PyTuple_GET_ITEM(key, 1);
        // Compares the key objects and not their texts: a loop that uses one str for a whole row
        // converts and looks it up once. An equal str in another object only costs a new lookup.
        if (memberKey != handle.memberKey.ptr()) {
            // Forgotten before the buffer is overwritten. If the conversion or the lookup then
            // throws, no old key is left that would match a buffer holding a different ID.
            handle.memberKey = py::object();
            ToU16(memberKey, handle.member);
            const int index = handle.Table().GetFamilyRowIndexByID(handle.member);
            if (index < 0)
                RaiseNotFound("member", handle.member);
            handle.memberIndex = static_cast<size_t>(index);
            // Set last, once the text and the index are both right. The reference keeps the key
            // alive, so its address cannot pass to another str while the memo compares by address.
            handle.memberKey = py::reinterpret_borrow<py::object>(memberKey);
        }
        // The table finds a row at once from its own string of the ID (the one its list holds),
        // where any other string of it is hashed and compared. (memcmp: the string's own compare
        // goes one character at a time, and row IDs are often GUIDs.)
        const std::vector<std::u16string>& ids = handle.Table().GetAllRowIDs();
        // The index is checked against the current list first, and the sizes are compared before
        // the bytes, so memcmp stays within both strings.
        const bool own = handle.memberIndex < ids.size() && ids[handle.memberIndex].size() == handle.member.size() &&
                         std::memcmp(ids[handle.memberIndex].data(), handle.member.data(),
                                     handle.member.size() * sizeof(char16_t)) == 0;
        // When the spelling differs from the table's own, or the index is out of range, the
        // caller's text is used and only the shortcut is lost.
        const std::u16string& member = own ? ids[handle.memberIndex] : handle.member;
        // Columns are remembered by key object too, as pointers into the table. Edit drops the
        // memo before it changes the table, so a pointer to a deleted column is not found here.
        CEncapFamilyColumn* column = handle.KnownColumn(columnKey);
        if (!column) {
            column = &FindColumn(handle, ToU16(columnKey));
            handle.RememberColumn(columnKey, column);
        }
        // Reads in the family's own language, as the subscript has no place for another. release
        // hands the new reference to the interpreter, which the slot has to return.
        return ValueLocked(handle, member, *column, ActualLanguage(handle), handle.text).release().ptr();
    } catch (py::error_already_set& error) {
        // The order of the handlers matters: the specific types here also derive from
        // std::exception, so a general handler placed first would take them and lose the Python
        // type of the error.
        error.restore();
    } catch (const py::builtin_exception& error) {
        error.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(Errors().error, error.what());
    } catch (...) {
        PyErr_SetString(Errors().error, "unknown C++ exception");
    }
    return nullptr;
}

// The method route's reading of a key, for __getitem__ and __setitem__. It wants a tuple of
// exactly two, as Subscript does, and copies both texts instead of using the handle's memo.
std::pair<std::u16string, std::u16string> CellKey(py::handle key) {
    if (!PyTuple_Check(key.ptr()) || PyTuple_GET_SIZE(key.ptr()) != 2)
        throw py::type_error("a table is indexed by (member, column)");
    return {ToU16(PyTuple_GET_ITEM(key.ptr(), 0)), ToU16(PyTuple_GET_ITEM(key.ptr(), 1))};
}

// Finds the cell, converts the value, checks it, and only then writes, so a refused value leaves
// the table as it was. The column's own spelling of its ID is used from here on, whatever the
// caller wrote.
void SetValue(FamilyHandle& handle, const std::u16string& member, const std::u16string& columnId, py::handle value,
              const Language& language) {
    FamilyLock lock(handle, FamilyLock::Quick);
    CEncapFamilyColumn& column = FindColumn(handle, columnId);
    CheckMember(handle, member);
    const std::u16string text = ToCellText(column, value);
    // Binding the returned string to a const reference keeps it alive until the end of the
    // function.
    const std::u16string& lang = ReadLanguage(handle, language);
    std::string reason;
    // Checks the text whatever Python type it came from, since ToCellText passes a str on
    // unexamined.
    if (!handle.Table().CheckCellValue(member, column.ColumnID(), text, &reason))
        RaiseInvalidValue(member, column.ColumnID(), text, reason);
    // Refreshing drops the cached values of the columns that depend on this one.
    handle.Table().SetValue(member, column.ColumnID(), lang, text, true);
}

enum class OnError { Raise, None };

// Takes the two words exactly as written: "Raise" or an empty string is a ValueError.
OnError ParseOnError(const std::string& errors) {
    if (errors == "raise")
        return OnError::Raise;
    if (errors == "none")
        return OnError::None;
    throw py::value_error("errors must be 'raise' or 'none'");
}

// Every cell of the given columns (all when none are given), evaluated and read as its type in
// one go without the interpreter lock, so that only making the Python objects needs it.
// A cell is its value for a cell with one (the small fields of the cell sit in the value's spare
// bytes: 16 bytes a cell, as a block of a large table is written once and read once), and the
// length of its text, kept for a text value or a failure (numbers need none). The texts follow
// one another in Block::chars in the order of the cells.
struct BlockCell : Typed {
    // Eight bytes of union, one of kind, one of result, two of padding and four of length make the
    // 16, where the compiler lets a derived struct use the spare bytes at the end of its base.
    // That needs kind to be the last field of Typed.
    uint8_t result = 0; // as reading the value judges it: a text not of the type is INVALID_VALUE
    uint32_t length = 0;

    EvaluateResult Result() const { return static_cast<EvaluateResult>(result); }
};

// A copy of what was read, with its own IDs, values and texts, so that it can be turned into
// Python objects after the family lock is gone. The cell of row r and column c is at r *
// columns.size() + c: with 3 columns, row 2 and column 1 are cell 7.
struct Block {
    std::vector<std::u16string> members;
    std::vector<std::u16string> columns;
    std::vector<BlockCell> cells; // row-major
    std::u16string chars;
    // The index means something only when the count is not 0, as 0 is also the index of the first
    // cell. Division by the number of columns gives the place: index 7 with 3 columns is row 2,
    // column 1.
    size_t unitless = 0, firstUnitless = 0; // cells with a value computed without units
    // Taken from the handle under the same lock as the cells, to go into the error that ToRows
    // raises for a failed cell.
    py::object evaluatorError;

    // The cells' texts in order: each call gives the next cell's.
    struct Texts {
        // Refers to the block without owning it, so the block must outlive this reader and the
        // views it gives out.
        const Block& block;
        size_t at = 0;
        // Must be called once for each cell in order, also where the text is not wanted, or later
        // cells get the wrong text. Lengths 3, 0 and 2 give views that start at 0, 3 and 3.
        std::u16string_view Next(const BlockCell& cell) {
            const std::u16string_view text = std::u16string_view(block.chars).substr(at, cell.length);
            at += cell.length;
            return text;
        }
    };
};

// Works in two stages: the inner scope reads under the family lock without the interpreter lock,
// and what has to be raised is only noted there. The errors follow after the scope, when Python
// may be used again.
Block ReadBlock(FamilyHandle& handle, const std::optional<std::vector<std::u16string>>& columns,
                const Language& language) {
    Block block;
    // Holds the first unknown column ID until the interpreter lock is back, as raising a Python
    // error needs it.
    std::optional<std::u16string> missing;
    {
        FamilyLock lock(handle, FamilyLock::Released);
        CEncapFamilyTable& table = handle.Table();
        std::vector<CEncapFamilyColumn*> targets;
        std::vector<DataTypes::ColumnDataType> types;
        // An absent list means all columns, but an empty list means none: the block then has
        // members and no cells, and ToRows gives one empty dict per member. A column asked for
        // twice is read twice.
        for (const std::u16string& id : columns ? *columns : table.GetAllColumnIDs()) {
            CEncapFamilyColumn* column = table.GetFamilyColumnByID(id);
            if (!column) {
                missing = id;
                break;
            }
            targets.push_back(column);
            // The column's own spelling is kept, so dict keys follow the table and not the letter
            // case the caller used.
            block.columns.push_back(column->ColumnID());
            types.push_back(column->GetDataType());
        }
        if (!missing) {
            // Read through the table's own strings of the IDs, which it finds its rows by at once.
            const std::vector<std::u16string>& ids = table.GetAllRowIDs();
            // The copy is for use after the lock; the loop below goes over the table's own
            // strings, which make the row lookup quick.
            block.members = ids;
            const std::u16string& lang = ReadLanguage(handle, language);
            // The number of cells is known beforehand, so the vector does not grow while filling.
            // At 16 bytes a cell, 1000 members by 40 columns take 640,000 bytes.
            block.cells.reserve(block.members.size() * targets.size());
            std::u16string text;
            for (const std::u16string& member : ids) {
                for (size_t c = 0; c < targets.size(); ++c) {
                    // One buffer serves all cells. Without the clear, a failed read would leave
                    // the previous cell's text here, and it would be stored as this cell's.
                    text.clear();
                    EvaluateResult result = targets[c]->GetValue(member, lang, text);
                    // The count is tested before it goes up, so only the first such cell is
                    // recorded. The cell is not yet in the vector, so the vector's size is its
                    // index.
                    if (result == CTableEvaluator::EvalUnitless && block.unitless++ == 0)
                        block.firstUnitless = block.cells.size();
                    BlockCell cell;
                    if (HasValue(result)) {
                        // Fills only the value part of the cell; result and length follow below,
                        // once the type has been judged.
                        static_cast<Typed&>(cell) = ReadTyped(types[c], text);
                        if (cell.kind == Typed::Invalid)
                            result = CTableEvaluator::EvalInvalidValue;
                    }
                    cell.result = static_cast<uint8_t>(result);
                    // The result may have just become EvalInvalidValue, so this also keeps a text
                    // that did not read as its type. In a Real column "12.5" stores no characters,
                    // while "12.5 mm" stores all 7 for the error message.
                    if (cell.kind == Typed::Text || !HasValue(result)) {
                        cell.length = static_cast<uint32_t>(text.size());
                        block.chars += text;
                    }
                    block.cells.push_back(cell);
                }
                // Looked at once per member, not per cell, so the row in progress is finished
                // first. The block is left incomplete, and RaiseIfInterrupt below keeps it from
                // being used.
                if (Interrupted(handle.evaluator))
                    break; // the rest would not call the evaluator, and the block is not returned
            }
        }
        // Taken while the family is still locked, so it belongs to this read and not to a later
        // one by another thread.
        block.evaluatorError = handle.TakeEvaluatorError();
    }
    // An interrupt goes first, as the cells may then be incomplete.
    RaiseIfInterrupt(block.evaluatorError);
    if (missing)
        RaiseNotFound("column", *missing);
    return block;
}

// Each row is a copy of one dict of the keys, whose values are then replaced: copying a dict of
// the same keys clones its table at once, where inserting key by key grows it step by step.
py::list ToRows(const TableView& self, const std::optional<std::vector<std::u16string>>& columns,
                const std::string& errors, const Language& language) {
    // Parsed before anything is read, so a misspelt word fails at once and not after the whole
    // table has been evaluated.
    const OnError onError = ParseOnError(errors);
    Block block = ReadBlock(*self.family, columns, language);
    const size_t width = block.columns.size();
    // One Python string per column, shared by all the rows. If a column was asked for twice, both
    // entries write to the same dict key, and each row holds it once.
    std::vector<py::str> keys;
    py::dict keyed;
    for (const std::u16string& id : block.columns) {
        keys.push_back(ToPy(id));
        keyed[keys.back()] = py::none();
    }
    // Created at full length with empty slots, which are filled row by row. If a cell raises
    // midway, the list is released with the rest of its slots still empty, which Python allows.
    py::list rows(block.members.size());
    Block::Texts texts{block};
    for (size_t r = 0; r < block.members.size(); ++r) {
        auto row = py::reinterpret_steal<py::object>(PyDict_Copy(keyed.ptr()));
        if (!row)
            throw py::error_already_set();
        for (size_t c = 0; c < width; ++c) {
            const BlockCell& cell = block.cells[r * width + c];
            // Taken before the result is looked at, so the position moves on for cells that give
            // None as well.
            const std::u16string_view text = texts.Next(cell);
            py::object value;
            if (HasValue(cell.Result()))
                value = MakeValue(cell, text);
            else if (onError == OnError::None)
                value = py::none();
            else
                RaiseEvalError(cell.Result(), block.members[r], block.columns[c], std::u16string(text),
                               std::move(block.evaluatorError));
            // The dict takes its own reference to the value, so the local one is still dropped at
            // the end of the loop body.
            if (PyDict_SetItem(row.ptr(), keys[c].ptr(), value.ptr()) != 0)
                throw py::error_already_set();
        }
        // PyList_SET_ITEM takes over the reference without counting it, hence the release; a row
        // that kept its reference would be freed twice.
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(r), row.release().ptr());
    }
    // One warning for the whole block: a column of area formulas would otherwise warn per member.
    if (block.unitless)
        WarnUnitless(block.members[block.firstUnitless / width], block.columns[block.firstUnitless % width],
                     block.unitless);
    return rows;
}

// A cell's result as reading its value would judge it: a value whose text is not of the column's
// type is an invalid value.
EvaluateResult Judged(EvaluateResult result, DataTypes::ColumnDataType type, const std::u16string& text) {
    // A failure keeps its own code, as its text is then not read at all. A successful "3.5" in an
    // Integer column becomes EvalInvalidValue.
    return HasValue(result) && ReadTyped(type, text).kind == Typed::Invalid ? CTableEvaluator::EvalInvalidValue
                                                                            : result;
}

// Serves evaluate and result: a failing cell comes back as a code, but an unknown column or member
// still raises. The text is left in the caller's string.
EvaluateResult CellResult(const TableView& self, const std::u16string& member, const std::u16string& columnId,
                          const Language& language, std::u16string& text) {
    FamilyLock lock(*self.family, FamilyLock::Quick);
    CEncapFamilyColumn& column = FindColumn(*self.family, columnId);
    CheckMember(*self.family, member);
    // The order in which arguments are evaluated is not fixed, but text is passed by reference, so
    // Judged sees what GetValue wrote in either case.
    return Judged(column.GetValue(member, ReadLanguage(*self.family, language), text), column.GetDataType(), text);
}

// Reads the whole table through ReadBlock and then lists the cells without a value, row by row.
// Nothing is raised for a failing cell, while an interrupt still ends the call.
py::list Failures(const TableView& self, const Language& language) {
    Block block = ReadBlock(*self.family, std::nullopt, language);
    // Looked up once per call; calling it with the stored number turns that into the Python
    // Result.
    py::object resultType = py::module_::import("partfam").attr("Result");
    py::list failures;
    Block::Texts texts{block};
    for (size_t r = 0; r < block.members.size(); ++r)
        for (size_t c = 0; c < block.columns.size(); ++c) {
            const BlockCell& cell = block.cells[r * block.columns.size() + c];
            // Passing cells must be stepped over as well, since those of text columns have their
            // characters in the block too.
            const std::u16string_view text = texts.Next(cell);
            if (!HasValue(cell.Result()))
                failures.append(py::make_tuple(ToPy(block.members[r]), ToPy(block.columns[c]),
                                               resultType(static_cast<int>(cell.result)), ToPy(text)));
        }
    return failures;
}

// Column attributes, read and written with the family locked.
template <typename Body> auto Locked(const ColumnView& view, Body&& body) {
    // The lock is held while the column is looked up and the body runs. The plain auto return type
    // gives a copy of the body's result, so no reference into the column outlives the lock.
    FamilyLock lock(*view.family, FamilyLock::Quick);
    return body(view.Get());
}

// Asks the column for each property and keeps the names of those that hold. The result is a
// snapshot: a later change to the column does not show in it.
py::frozenset Flags(const CEncapFamilyColumn& column) {
    py::set flags;
    const std::pair<bool, const char*> all[] = {
        {column.IsKeyColumn(), "key"},       {column.IsCustom(), "custom"},
        {column.IsHidden(), "hidden"},       {column.IsStatusColumn(), "status"},
        {column.IsLocalized(), "localized"}, {column.IsGeometryColumn(), "geometry"},
        {column.IsMaterial(), "material"},   {column.IsExpressionColumn(), "formula"},
    };
    for (const auto& [on, name] : all)
        if (on)
            flags.add(name);
    return py::frozenset(flags);
}

// A ColumnView holds just the family and an ID, and each attribute finds the column anew through
// Locked. After the column is deleted, id, comparison and hash still work, as they use the view
// alone, while the other attributes raise the not-found error. The hash covers only the ID, so
// equal views hash alike and views of two families may share a hash without being equal.
void BindColumn(py::module_& m) {
    py::class_<ColumnView>(m, "Column", "One column (parameter) of a family table.")
        .def_property_readonly("id", [](const ColumnView& self) { return ToPy(self.id); })
        .def_property(
            "title",
            [](const ColumnView& self) {
                return Locked(self, [](CEncapFamilyColumn& column) {
                    std::u16string title;
                    column.GetTitle(title);
                    return ToPy(title);
                });
            },
            [](const ColumnView& self, const std::u16string& title) {
                Locked(self, [&](CEncapFamilyColumn& column) { column.SetTitle(title); });
            })
        .def_property(
            "data_type",
            [](const ColumnView& self) {
                return Locked(self, [](CEncapFamilyColumn& column) { return column.GetDataType(); });
            },
            [](const ColumnView& self, DataTypes::ColumnDataType type) {
                // The type decides how a cell's text is read, and it is asked for anew on each
                // read. The text "2.5" is a str in a String column, a float in a Real one and an
                // invalid value in an Integer one.
                Locked(self, [&](CEncapFamilyColumn& column) { column.SetDataType(type); });
            })
        .def_property(
            "unit",
            [](const ColumnView& self) {
                return Locked(self, [](CEncapFamilyColumn& c) { return ToPy(c.UnitType()); });
            },
            [](const ColumnView& self, const std::u16string& unit) {
                Locked(self, [&](CEncapFamilyColumn& column) { column.SetUnitType(unit); });
            })
        .def_property(
            "formula",
            [](const ColumnView& self) {
                return Locked(self, [](CEncapFamilyColumn& column) {
                    std::u16string formula;
                    column.GetFormula(formula);
                    return ToPy(formula);
                });
            },
            [](const ColumnView& self, const std::u16string& formula) {
                // Takes the lock itself instead of using Locked, because it also needs the family
                // for the evaluator's pending error, and under the same lock.
                FamilyLock lock(*self.family, FamilyLock::Quick);
                const EvaluateResult result = self.Get().SetFormula(formula);
                // The formula belongs to the whole column, so the error carries an empty member
                // and the formula as its text.
                if (result != CTableEvaluator::EvalSuccess)
                    RaiseEvalError(result, u"", self.id, formula, self.family->TakeEvaluatorError());
            },
            "The column-wide formula; setting one that does not check raises the EvalError of its fault.")
        .def_property(
            "key_weight",
            [](const ColumnView& self) { return Locked(self, [](CEncapFamilyColumn& c) { return c.GetKeyWeight(); }); },
            [](const ColumnView& self, int weight) {
                Locked(self, [&](CEncapFamilyColumn& column) { column.SetKeyWeight(weight); });
            })
        .def_property(
            "hidden",
            [](const ColumnView& self) { return Locked(self, [](CEncapFamilyColumn& c) { return c.IsHidden(); }); },
            [](const ColumnView& self, bool hidden) {
                Locked(self, [&](CEncapFamilyColumn& column) { column.SetIsHidden(hidden); });
            })
        .def_property_readonly(
            "flags",
            [](const ColumnView& self) { return Locked(self, [](CEncapFamilyColumn& c) { return Flags(c); }); },
            "Names of what is set: key, custom, hidden, status, localized, geometry, material, formula.")
        .def("__eq__", [](const ColumnView& self,
                          const ColumnView& other) { return self.family == other.family && self.id == other.id; })
        .def("__hash__", [](const ColumnView& self) { return py::hash(py::make_tuple(ToPy(self.id))); })
        .def("__repr__", [](const ColumnView& self) {
            // Needs the column for its type and unit, so the repr of a view whose column is gone
            // raises the not-found error.
            return Locked(self, [&](CEncapFamilyColumn& column) {
                // Python's own repr of the ID adds the quotes and escapes. The unit follows in
                // square brackets and is left out when empty.
                std::string text = "<partfam.Column " + py::repr(ToPy(self.id)).cast<std::string>() + " " +
                                   ToUtf8(DataTypes::ItemTypeNum2Str(column.GetDataType()));
                if (!column.UnitType().empty())
                    text += " [" + ToUtf8(column.UnitType()) + "]";
                return text + ">";
            });
        });
}

// --- Editing members and columns ----------------------------------------------------------
// Each edit changes which IDs there are, so the key memo of table[member, column] goes.

int Position(const std::optional<int>& index, uint64_t count) {
    // No index means the count itself, which is the place after the last entry: with 5 members,
    // the new one gets position 5.
    if (!index)
        return static_cast<int>(count);
    // Python's counting from the end is not offered, so -1 is an error. A position past the end is
    // not refused here but passed on to the table.
    if (*index < 0)
        throw py::value_error("a position counts from 0; None puts it last");
    return *index;
}

// Gives the ID as a copy, which stays good whatever later happens to the row.
std::u16string RowId(const CEncapFamilyRow& row) {
    std::u16string id;
    row.GetRowID(id);
    return id;
}

// Runs an edit with the family locked; the body returns what the edit gave.
template <typename Body> auto Edit(const TableView& view, Body&& body) {
    // The lock comes first because the memo dropped next is shared by all reads of the family. It
    // is held until the body has returned.
    FamilyLock lock(*view.family, FamilyLock::Quick);
    // Dropped before the body runs, so the memo is gone even when the edit throws halfway.
    view.family->ForgetKeys();
    return body(*view.family, view.family->Table());
}

// For edits that work by position or need the member to exist; an unknown ID raises and does not
// come back as a negative index.
int MemberIndex(const FamilyHandle& handle, const std::u16string& id) {
    const int index = handle.Table().GetFamilyRowIndexByID(id);
    if (index < 0)
        RaiseNotFound("member", id);
    return index;
}

// The same for columns: the table's negative answer becomes the not-found error, so callers can
// use the index directly.
int ColumnIndex(const FamilyHandle& handle, const std::u16string& id) {
    const int index = handle.Table().GetFamilyColumnIndexByID(id);
    if (index < 0)
        RaiseNotFound("column", id);
    return index;
}

// Each method runs through Edit, so the lock and the dropping of the memo are taken care of there.
// An ID that does not exist gives the not-found error, and a change the table refuses gives the
// edit error.
void BindEditing(py::class_<TableView>& table) {
    table
        .def(
            "insert_member",
            [](const TableView& self, const std::u16string& id, const std::optional<int>& index,
               const std::optional<py::dict>& values) {
                return Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // An empty ID is not looked up, as the table makes a new one for it.
                    if (!id.empty() && t.GetFamilyRowByID(id))
                        Raise(Errors().edit, "a member " + ToUtf8(id) + " exists already");
                    // Every value is checked before the member is added: a refused one adds nothing.
                    std::vector<std::pair<CEncapFamilyColumn*, std::u16string>> cells;
                    // Holds the converted texts until the member exists. The columns are kept as
                    // pointers, which is possible because the lock is held from here to the last
                    // write.
                    if (values) {
                        for (const auto& [key, value] : *values) {
                            // An unknown column or a value of the wrong Python type throws from
                            // these two lines, still before the member is added.
                            CEncapFamilyColumn& column = FindColumn(h, ToU16(key));
                            std::u16string text = ToCellText(column, value);
                            std::string reason;
                            if (!t.CheckCellValue(id, column.ColumnID(), text, &reason))
                                RaiseInvalidValue(id, column.ColumnID(), text, reason);
                            cells.emplace_back(&column, std::move(text));
                        }
                    }
                    CEncapFamilyRow* row = t.InsertNewRow(Position(index, t.GetRowsCount()), id);
                    if (!row)
                        Raise(Errors().edit, "a member " + ToUtf8(id) + " exists already");
                    // Read back from the row, as the caller's ID may have been empty. The cells
                    // below are written under this ID, and it is what the caller gets.
                    const std::u16string rowId = RowId(*row);
                    // Written in the order of the dict, and without a language, as insert_member
                    // takes none.
                    for (const auto& [column, text] : cells)
                        t.SetValue(rowId, column->ColumnID(), text, true);
                    return ToPy(rowId);
                });
            },
            py::arg("id") = "", py::arg("index") = py::none(), py::arg("values") = py::none(),
            "A new member before the one at index (None: last); an empty ID gets a new GUID. values maps column "
            "IDs to the new member's cells, each checked as an assignment is (InvalidValueError, and no member "
            "added, when a column refuses one). Returns its ID.")
        .def(
            "copy_member",
            [](const TableView& self, const std::u16string& member) {
                return Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // Called only for its check, so that an unknown member is reported as not
                    // found and not as a failed copy.
                    MemberIndex(h, member);
                    CEncapFamilyRow* row = t.CopyRow(member);
                    if (!row)
                        Raise(Errors().edit, "member " + ToUtf8(member) + " could not be copied");
                    return ToPy(RowId(*row));
                });
            },
            py::arg("member"), "A new last member with the member's cells; returns its ID.")
        .def(
            "delete_member",
            [](const TableView& self, const std::u16string& member) {
                Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // The index is found first, so an unknown member raises the not-found error
                    // before DeleteRow is called.
                    if (!t.DeleteRow(MemberIndex(h, member)))
                        Raise(Errors().edit, "member " + ToUtf8(member) + " could not be deleted");
                });
            },
            py::arg("member"))
        .def(
            "move_member",
            [](const TableView& self, const std::u16string& member, int index) {
                return Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // A copy of the table's own spelling, not a reference, since the move changes
                    // the order of the list it comes from.
                    const std::u16string exact = t.GetAllRowIDs()[MemberIndex(h, member)];
                    // The index is always given here, so the count of 0 is not used and Position
                    // only refuses negative values. The same variable goes to the table and is
                    // then returned as the position used.
                    int position = Position(index, 0);
                    t.ChangeRowIndex(exact, position);
                    return position;
                });
            },
            py::arg("member"), py::arg("index"), "Moves the member to the position; returns the position used.")
        .def(
            "insert_column",
            [](const TableView& self, const std::u16string& id, const std::optional<int>& index) {
                return Edit(self, [&](FamilyHandle&, CEncapFamilyTable& t) {
                    // Asked first so that the message can spell out the rules for an ID; the check
                    // after the insertion covers what else the table may refuse.
                    if (!t.IsValidNewColumnName(id))
                        Raise(Errors().edit, "'" + ToUtf8(id) +
                                                 "' is no new column ID: a letter, then letters, digits, _ or -, "
                                                 "and no column of that ID in any case");
                    CEncapFamilyColumn* column = t.InsertNewColumn(Position(index, t.GetColumnsCount()), id);
                    if (!column)
                        Raise(Errors().edit, "column " + ToUtf8(id) + " could not be added");
                    // The view takes the ID from the new column itself and not from the argument.
                    return ColumnView{self.family, column->ColumnID()};
                });
            },
            py::arg("id"), py::arg("index") = py::none(), "A new string column before the one at index (None: last).")
        .def(
            "duplicate_column",
            [](const TableView& self, const std::u16string& source, const std::u16string& id,
               const std::optional<int>& index) {
                return Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // Called only for its check: an unknown source is reported as not found before
                    // the new ID is looked at.
                    ColumnIndex(h, source);
                    if (!t.IsValidNewColumnName(id))
                        Raise(Errors().edit, "'" + ToUtf8(id) + "' is no new column ID");
                    CEncapFamilyColumn* column = t.DuplicateColumn(Position(index, t.GetColumnsCount()), source, id);
                    if (!column)
                        Raise(Errors().edit, "column " + ToUtf8(source) + " could not be duplicated");
                    return ColumnView{self.family, column->ColumnID()};
                });
            },
            py::arg("source"), py::arg("id"), py::arg("index") = py::none(),
            "A copy of the column's attributes and cells under a new ID.")
        .def(
            "delete_column",
            [](const TableView& self, const std::u16string& column) {
                Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    if (!t.DeleteColumn(ColumnIndex(h, column)))
                        Raise(Errors().edit, "column " + ToUtf8(column) + " could not be deleted");
                });
            },
            py::arg("column"))
        .def(
            "move_column",
            [](const TableView& self, const std::u16string& column, int index) {
                return Edit(self, [&](FamilyHandle& h, CEncapFamilyTable& t) {
                    // As with members, the table's spelling is copied before the order of the list
                    // changes.
                    const std::u16string exact = t.GetAllColumnIDs()[ColumnIndex(h, column)];
                    int position = Position(index, 0);
                    t.ChangeColumnIndex(exact, position);
                    return position;
                });
            },
            py::arg("column"), py::arg("index"), "Moves the column to the position; returns the position used.");
}

// Most methods here lock the family, copy what they need into Python objects and let go again, so
// lists of columns or members do not follow later edits. The class is final, which Subscript
// relies on when it takes the table's value straight from the instance.
void BindTableClass(py::module_& m) {
    py::class_<TableView> table(m, "Table", "The family table: columns, members and their cell values.",
                                py::is_final());
    table
        .def_property_readonly("columns",
                               [](const TableView& self) {
                                   FamilyLock lock(*self.family, FamilyLock::Quick);
                                   py::list columns;
                                   for (const std::u16string& id : self.family->Table().GetAllColumnIDs())
                                       columns.append(ColumnView{self.family, id});
                                   return columns;
                               })
        .def_property_readonly(
            "members",
            [](const TableView& self) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                py::list members;
                for (const std::u16string& id : self.family->Table().GetAllRowIDs())
                    members.append(ToPy(id));
                return members;
            },
            "Member (row) IDs in table order.")
        .def(
            "column",
            [](const TableView& self, const std::u16string& id) {
                FamilyLock lock(*self.family, FamilyLock::Quick);
                // The view gets the table's spelling of the ID. Views compare IDs exactly, so one
                // that kept the caller's letter case would not equal the same column taken from
                // columns.
                return ColumnView{self.family, FindColumn(*self.family, id).ColumnID()};
            },
            py::arg("id"), "The column with that ID (IDs ignore letter case); NotFoundError when there is none.")
        .def("__len__",
             [](const TableView& self) {
                 FamilyLock lock(*self.family, FamilyLock::Quick);
                 return self.family->Table().GetRowsCount();
             })
        .def(
            "__getitem__",
            [](const TableView& self, py::handle key) {
                // Reached by calling __getitem__ by name; the expression table[member, column]
                // goes to Subscript, which is put into the type's slot below. Both end in
                // ValueLocked, so a change to how a cell is read belongs there.
                const auto [member, column] = CellKey(key);
                return Value(*self.family, member, column, std::nullopt);
            },
            "table[member, column]: the evaluated value as float, int, bool or str (None for an empty "
            "number); EvalError when the cell cannot be evaluated. A value computed without units is "
            "returned with a UnitlessWarning.")
        .def("__setitem__",
             [](const TableView& self, py::handle key, py::handle value) {
                 // Assignment has no slot of its own and comes through pybind11's dispatch. It
                 // writes in the family's own language; set_value takes another one.
                 const auto [member, column] = CellKey(key);
                 SetValue(*self.family, member, column, value, std::nullopt);
             })
        .def(
            "value",
            [](const TableView& self, const std::u16string& member, const std::u16string& column,
               const Language& language) { return Value(*self.family, member, column, language); },
            py::arg("member"), py::arg("column"), py::arg("language") = py::none())
        .def(
            "set_value",
            [](const TableView& self, const std::u16string& member, const std::u16string& column, py::handle value,
               const Language& language) { SetValue(*self.family, member, column, value, language); },
            py::arg("member"), py::arg("column"), py::arg("value"), py::arg("language") = py::none())
        .def(
            "evaluate",
            [](const TableView& self, const std::u16string& member, const std::u16string& columnId,
               const Language& language) {
                std::u16string text;
                // Kept as a statement of its own: inside the make_tuple call, the text could be
                // converted before the read had filled it.
                const EvaluateResult result = CellResult(self, member, columnId, language, text);
                return py::make_tuple(result, ToPy(text));
            },
            py::arg("member"), py::arg("column"), py::arg("language") = py::none(),
            "(Result, text) of the cell, without raising for its result. A text that does not read as the "
            "column's type is INVALID_VALUE, as when reading the value.")
        .def(
            "result",
            [](const TableView& self, const std::u16string& member, const std::u16string& columnId,
               const Language& language) {
                std::u16string text;
                return CellResult(self, member, columnId, language, text);
            },
            py::arg("member"), py::arg("column"), py::arg("language") = py::none(),
            "The Result of reading the cell: SUCCESS, UNITLESS for a value computed without units (which "
            "reading returns, with UnitlessWarning), or the code of the failure reading would raise.")
        .def("to_rows", &ToRows, py::arg("columns") = py::none(), py::arg("errors") = "raise",
             py::arg("language") = py::none(),
             "One dict {column ID: value} per member, in the order of members. errors='none' gives None for "
             "cells that fail instead of raising.")
        .def(
            "to_dataframe",
            [](const TableView& self, const std::optional<std::vector<std::u16string>>& columns,
               const std::string& errors, const Language& language) {
                // Imported first, so that without pandas the call fails before the table is
                // evaluated.
                py::module_ pandas = py::module_::import("pandas");
                py::list rows = ToRows(self, columns, errors, language);
                py::list ids;
                std::vector<std::u16string> members;
                {
                    FamilyLock lock(*self.family, FamilyLock::Quick);
                    members = self.family->Table().GetAllRowIDs();
                    // Uses the table's spelling, as the keys of the rows do. With the caller's
                    // letter case, pandas would not find the keys and would fill the column with
                    // missing values.
                    for (const std::u16string& id : columns ? *columns : self.family->Table().GetAllColumnIDs())
                        ids.append(ToPy(FindColumn(*self.family, id).ColumnID()));
                }
                py::list index;
                for (const std::u16string& id : members)
                    index.append(ToPy(id));
                // Passing the column IDs fixes their order and keeps the columns of a table
                // without members, where there are no rows to take them from.
                return pandas.attr("DataFrame")(
                    rows, py::arg("index") = pandas.attr("Index")(index, py::arg("name") = "member"),
                    py::arg("columns") = ids);
            },
            py::arg("columns") = py::none(), py::arg("errors") = "raise", py::arg("language") = py::none(),
            "The table as a pandas DataFrame indexed by member ID (needs pandas).")
        .def("failures", &Failures, py::arg("language") = py::none(),
             "Evaluates every cell; (member, column, Result, text) for each one that fails (a value "
             "computed without units is a value, not a failure: see result()).")
        .def("__repr__", [](const TableView& self) {
            FamilyLock lock(*self.family, FamilyLock::Quick);
            const CEncapFamilyTable& table = self.family->Table();
            return "<partfam.Table " + std::to_string(table.GetRowsCount()) + " members x " +
                   std::to_string(table.GetColumnsCount()) + " columns>";
        });
    BindEditing(table);
    // Done after the methods are defined, because defining __getitem__ sets this slot to Python's
    // general dispatch and would undo the change. PyType_Modified then tells Python to drop what
    // it has cached about the type.
    auto* type = reinterpret_cast<PyTypeObject*>(table.ptr());
    type->tp_as_mapping->mp_subscript = &Subscript;
    PyType_Modified(type);
}

} // namespace

// The enums are registered before the classes, since pybind11 writes the signatures into the
// docstrings as each method is defined and can name only types it knows by then.
void BindTable(py::module_& m) {
    py::enum_<DataTypes::ColumnDataType>(m, "DataType", "The data type of a column.", py::arithmetic())
        .value("STRING", DataTypes::String)
        .value("REAL", DataTypes::Real)
        .value("INTEGER", DataTypes::Integer)
        .value("BOOLEAN", DataTypes::Boolean);
    // With arithmetic, the members also compare and combine with plain integers.
    py::enum_<EvaluateResult>(m, "Result", "The result of evaluating a cell.", py::arithmetic())
        .value("SUCCESS", CTableEvaluator::EvalSuccess)
        .value("CIRCULAR_REFERENCE", CTableEvaluator::EvalCircularReference)
        .value("SYNTAX_ERROR", CTableEvaluator::EvalSyntaxError)
        .value("FAILED", CTableEvaluator::EvalFailed)
        .value("INVALID_RANGE", CTableEvaluator::EvalInvalidRange)
        .value("INVALID_REFERENCE", CTableEvaluator::EvalInvalidReference)
        .value("INVALID_VALUE", CTableEvaluator::EvalInvalidValue)
        .value("NO_VALUE", CTableEvaluator::EvalNoValue)
        .value("UNITLESS", CTableEvaluator::EvalUnitless);
    // Column comes before Table, whose methods return columns and show that type in their
    // signatures.
    BindColumn(m);
    BindTableClass(m);
}

} // namespace partfam::python
