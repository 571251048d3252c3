// A seeded random sequence of edits of a table with formulas, cell formulas, units and letter-case
// variants of IDs; every few steps every cell is read and compared with a family opened afresh from
// the saved documents. Whatever the edits cached, a read must give what a fresh evaluation gives.
//
// PARTFAM_FRESH_READ_STEPS sets the number of steps (default 300) and PARTFAM_FRESH_READ_SEED the
// seed (default 1); a failure names both, so that a long run's finding can be run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;
using R = CTableEvaluator;

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

std::u16string Flip(const std::u16string& id) {
    std::u16string flipped = id;
    for (char16_t& c : flipped)
        c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    return flipped;
}

const char16_t* const kColumnIds[] = {u"A", u"B", u"C", u"N", u"S", u"K", u"F"};
const char16_t* const kTypes[] = {u"double", u"integer", u"string", u"double"};
const char16_t* const kUnits[] = {u"mm", u"cm", u"in", u""};
// Values of every kind a caller writes: numbers, expressions with units, references typed into a
// cell (also ones that close a circle in a row), texts and removals.
const char16_t* const kValues[] = {u"3",     u"2.5",       u"2 * 3 mm", u"1 in", u"{N}+1", u"{A}*3",
                                   u"{B}-1", u"{C}&\"x\"", u"7",        u"",     u"text",  u"{K}+{A}"};
const char16_t* const kFormulas[] = {u"{A}*2", u"{B}+{A}",   u"{N}", u"{C}/2",   u"{A}&\"-\"&{N}", u"{K}+1",
                                     u"{S}",   u"[1;50;;5]", u"4",   u"{B}*{B}", u"{F}+1"};

class FreshReads : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string columns = Column(u"A", u"double", u"mm") + Column(u"B", u"double", u"mm", u"{A}*2") +
                                       Column(u"C", u"double", u"cm", u"{B}+{A}") + Column(u"N", u"integer", u"") +
                                       Column(u"S", u"string", u"", u"{N}&\"/\"&{C}") +
                                       Column(u"K", u"double", u"mm", u"[1;100;;{A}]", u"Custom=\"true\"");
        std::u16string rows;
        for (int i = 1; i <= 4; ++i) {
            const std::u16string n = std::u16string(1, char16_t(u'0' + i));
            rows += u"<Row RowId=\"r" + n + u"\">" + Cell(u"A", n.c_str()) + Cell(u"N", (n + u"0").c_str()) + u"</Row>";
        }
        family = Open(Family(columns, rows), nullptr, Strings());
        table = family->GetEncapFamilyTable();
        ASSERT_NE(table, nullptr);
        seed = EnvNumber("PARTFAM_FRESH_READ_SEED", 1);
        random.seed(static_cast<std::mt19937::result_type>(seed));
    }

    // Two languages: values are cached per language, and a write in one reaches reads in both.
    static std::vector<std::u16string> Strings() {
        return {u"<S xml:lang=\"en-US\"><Table/></S>", u"<S xml:lang=\"de-DE\"><Table/></S>"};
    }
    static constexpr const char16_t* kLanguages[] = {u"en-US", u"de-DE"};

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    template <class T, size_t N> T Pick(T (&items)[N]) { return items[Pick(0, static_cast<int>(N) - 1)]; }
    // An ID as a caller may spell it: the table ignores letter case.
    std::u16string Spelled(const std::u16string& id) { return Pick(0, 2) == 0 ? Flip(id) : id; }
    std::u16string AnyRow() {
        const auto& ids = table->GetAllRowIDs();
        return ids.empty() ? u"r1" : Spelled(ids[Pick(0, int(ids.size()) - 1)]);
    }
    std::u16string AnyColumn() { return Spelled(Pick(kColumnIds)); }
    CEncapFamilyColumn* Find(const std::u16string& id) { return table->GetFamilyColumnByID(id); }

    // Reads a random share of the cells, so that the next edits meet cached values.
    void ReadSome() {
        std::u16string value;
        for (const std::u16string& row : table->GetAllRowIDs())
            for (const std::u16string& column : table->GetAllColumnIDs())
                if (Pick(0, 2) != 0)
                    table->GetValue(Spelled(row), Spelled(column), Pick(kLanguages), value);
    }

    // One random edit; what is says what it did.
    void Step(std::ostringstream& what) {
        const std::u16string row = AnyRow(), column = AnyColumn();
        CEncapFamilyColumn* found = Find(column);
        switch (Pick(0, 15)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::u16string value = Pick(kValues);
            what << "write " << partfam::ToUtf8(row) << "." << partfam::ToUtf8(column) << " = '"
                 << partfam::ToUtf8(value) << "'";
            if (Pick(0, 1) == 0)
                table->SetValue(row, column, value, true);
            else
                table->SetValue(row, column, Pick(kLanguages), value, true);
            break;
        }
        case 4: {
            // Without the refresh flag the dependents keep their values until the caller settles.
            const std::u16string value = Pick(kValues);
            what << "batch write " << partfam::ToUtf8(row) << "." << partfam::ToUtf8(column) << " = '"
                 << partfam::ToUtf8(value) << "'";
            table->SetValue(row, column, value, false);
            // Only a cell that reads nothing must read fresh at once: one that reads others may
            // meet their kept values.
            unrefreshed.emplace(row, found && !found->IsExpressionColumn() && value.find(u'{') == value.npos
                                         ? column
                                         : std::u16string());
            break;
        }
        case 5:
            if (found) {
                const std::u16string formula = Pick(kFormulas);
                what << "formula " << partfam::ToUtf8(column) << " = '" << partfam::ToUtf8(formula) << "' -> ";
                // Checking first changes nothing, whatever its verdict.
                table->IsFormulaValid(column, formula);
                found->ValidateNormalFormula(formula, std::u16string());
                what << found->SetFormula(formula);
            }
            break;
        case 6:
            if (found) {
                const std::u16string unit = Pick(kUnits);
                what << "unit " << partfam::ToUtf8(column) << " = " << partfam::ToUtf8(unit);
                found->SetUnitType(unit);
            }
            break;
        case 7:
            if (found) {
                const std::u16string type = Pick(kTypes);
                what << "type " << partfam::ToUtf8(column) << " = " << partfam::ToUtf8(type);
                found->SetDataType(DataTypes::DataTypeStr2Num(type));
            }
            break;
        case 8:
            if (found) {
                what << "no formula " << partfam::ToUtf8(column);
                found->SetEmptyFormula();
            }
            break;
        case 9: {
            // New members under old IDs in other letter case too.
            const std::u16string id = Spelled(u"r" + std::u16string(1, char16_t(u'1' + Pick(0, 5))));
            const int index = Pick(0, int(table->GetRowsCount()));
            what << "insert " << partfam::ToUtf8(id) << " at " << index << " -> "
                 << (table->InsertNewRow(index, id) != nullptr);
            break;
        }
        case 10:
            what << "delete " << partfam::ToUtf8(row) << " -> " << table->DeleteRow(table->GetFamilyRowIndexByID(row));
            break;
        case 11: {
            what << "copy " << partfam::ToUtf8(row);
            if (CEncapFamilyRow* copy = table->CopyRow(row)) {
                // A copy gets a GUID; the test renames nothing, but gives it a case variant to read by.
                std::u16string id;
                copy->GetRowID(id);
                what << " -> " << partfam::ToUtf8(id);
            }
            break;
        }
        case 12: {
            const int last = std::max(0, int(table->GetRowsCount()) - 1);
            const int target = Pick(0, last), source = Pick(0, last);
            what << "paste " << source << " onto " << target << " -> " << table->PasteRow(target, source);
            break;
        }
        case 13: {
            int index = Pick(-1, int(table->GetRowsCount()));
            const int position = table->GetFamilyRowIndexByID(row);
            const std::u16string own = position < 0 ? row : table->GetRowIDByIndex(position);
            what << "move " << partfam::ToUtf8(own) << " to " << index;
            table->ChangeRowIndex(own, index);
            break;
        }
        case 14:
            if (found) {
                what << "delete column " << partfam::ToUtf8(column) << " -> "
                     << table->DeleteColumn(table->GetFamilyColumnIndexByID(column));
            } else {
                // A deleted column comes back, empty or as a copy of another.
                const std::u16string source = AnyColumn();
                const int index = Pick(0, int(table->GetColumnsCount()));
                CEncapFamilyColumn* added = Pick(0, 1) == 0 || !Find(source)
                                                ? table->InsertNewColumn(index, column)
                                                : table->DuplicateColumn(index, source, column);
                what << "re-add column " << partfam::ToUtf8(column) << " (from " << partfam::ToUtf8(source) << ") -> "
                     << (added != nullptr);
                if (added && Pick(0, 1) == 0) {
                    added->SetDataType(DataTypes::Real);
                    added->SetUnitType(u"mm");
                }
            }
            break;
        case 15:
            if (found) {
                what << "custom " << partfam::ToUtf8(column);
                found->SetIsCustom(!found->IsCustom());
            }
            break;
        }
    }

    // Every cell against a family opened from the saved documents. A cell written without the
    // refresh flag must read fresh itself when it reads no other; its row is then settled, as a
    // batching caller does, before the rest is compared.
    void Compare(const std::string& history) {
        std::u16string xml;
        family->GetFamilyXML().GetXml(xml);
        std::vector<std::u16string> strings;
        for (int i = 0; i < family->GetFamStringsCount(); ++i) {
            XMLParser document;
            family->GetStringsFamilyXML(i, document);
            document.GetXml(strings.emplace_back());
        }
        auto fresh = Open(xml, nullptr, strings);
        CEncapFamilyTable* other = fresh->GetEncapFamilyTable();
        ASSERT_NE(other, nullptr);
        auto expectSame = [&](const std::u16string& row, const std::u16string& column,
                              const std::u16string& language = u"en-US") {
            std::u16string got, expected;
            const R::EvaluateResult result = table->GetValue(row, column, language, got);
            const R::EvaluateResult wanted = other->GetValue(row, column, language, expected);
            const bool hasValue = wanted == R::EvalSuccess || wanted == R::EvalUnitless;
            EXPECT_TRUE(result == wanted && (!hasValue || got == expected))
                << partfam::ToUtf8(row) << "." << partfam::ToUtf8(column) << " in " << partfam::ToUtf8(language)
                << ": read " << R::GetResultName(result) << " '" << partfam::ToUtf8(got) << "', fresh "
                << R::GetResultName(wanted) << " '" << partfam::ToUtf8(expected) << "' (seed " << seed << ")\n"
                << history << partfam::ToUtf8(xml);
            return !HasFailure();
        };
        for (const auto& [row, column] : unrefreshed)
            if (!column.empty() && table->GetFamilyRowByID(row) && Find(column) && !expectSame(row, column))
                return;
        for (const auto& [row, column] : unrefreshed) {
            (void)column;
            for (const std::u16string& id : table->GetAllColumnIDs())
                for (const char16_t* language : kLanguages)
                    table->ClearCachedValue(row, id, language);
        }
        unrefreshed.clear();
        for (const std::u16string& row : table->GetAllRowIDs())
            for (const std::u16string& column : table->GetAllColumnIDs())
                for (const char16_t* language : kLanguages)
                    if (!expectSame(Spelled(row), Spelled(column), language))
                        return;
    }

    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyTable* table = nullptr;
    std::mt19937 random;
    unsigned long seed = 1;
    std::set<std::pair<std::u16string, std::u16string>> unrefreshed;
};

TEST_F(FreshReads, EveryCellAfterRandomEditsIsWhatAFreshFamilyReads) {
    const unsigned long steps = EnvNumber("PARTFAM_FRESH_READ_STEPS", 300);
    std::string history; // the steps since the last comparison
    for (unsigned long step = 1; step <= steps && !HasFailure(); ++step) {
        std::ostringstream what;
        what << "step " << step << ": ";
        Step(what);
        history += what.str() + "\n";
        ReadSome();
        if (step % 4 == 0) {
            Compare(history);
            history.clear();
        }
    }
}

} // namespace
