/*
 * Turns the formula of a family table's cell into its value. A text is split into literals and
 * "{column}" references, each reference is replaced by that column's value in the same row, and
 * the finished expression is joined as text, checked as a logical value or computed by the
 * provider. A cell read enters EvaluateCell, which refuses circles; the outermost read then works
 * off the referenced columns from a list before EvaluateCellAt builds the expression. Values go to
 * the column's cache, while numbers the provider computes only without units are handed to the
 * caller and may leave a plan for the next read. Free texts and syntax checks share the splitting
 * but have their own paths. Evaluation state such as the depth, the scratch buffers and the stack
 * of running cells lives in the evaluator, so nested calls must unwind in order.
 */
#include "table/TableEvaluator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cache/ValueStore.h"
#include "expr/EvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "table/detail/CellRow.h"
#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/RangeParser.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"

using EvaluateResult = CTableEvaluator::EvaluateResult;

namespace {

const char16_t kUnitless[] = u"ul";
const char16_t kBaseLength[] = u"cm";

// For a unit that arrives as text. It returns a string of its own, where UnitOf refers to the
// column's.
std::u16string UnitOrUnitless(const std::u16string& unit) {
    return unit.empty() ? std::u16string(kUnitless) : unit;
}

// The column's unit, unitless for none. A reference to the column's own text: a copy at every
// cell and every reference showed, and the column outlives the evaluation of its cell.
const std::u16string& UnitOf(const CEncapFamilyColumn& column) {
    // Static, so that the reference handed out for a column without a unit stays valid after the
    // call.
    static const std::u16string unitless(kUnitless);
    return column.UnitType().empty() ? unitless : column.UnitType();
}

// Decides throughout whether a text can stand as a number or has to go to the provider.
bool IsNumeric(const std::u16string& text) {
    return CStringUtil::IsNumericValue(text.c_str());
}

// EvalUnitless counts as a value: a number was computed, though only from the expression without
// units.
bool HasValue(EvaluateResult result) {
    return result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless;
}

// One limit for all evaluators of the process. It is atomic because it can be set while another
// evaluator reads it.
std::atomic<std::size_t> g_maxTextBytes{CTableEvaluator::kDefaultMaxTextBytes};

// Names the largest unit that divides the size exactly, so the text is never rounded: 2097152
// gives "2 MiB", 3072 gives "3 KiB" and 1536 gives "1536 bytes".
std::string SizeText(std::size_t bytes) {
    if (bytes % (std::size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

// ---- CCircularDependencyChecker ---------------------------------------------------------------

CCircularDependencyChecker::CCircularDependencyChecker(const std::u16string& rowId, const std::u16string& columnId,
                                                       std::set<std::u16string>* guard)
    : m_guard(guard), m_circular(false), m_key(rowId + u"{" + columnId) {
    // insert reports false for a key already in the set, which means the same cell is being worked
    // on further up. The brace in the key keeps row "1", column "12" ("1{12") apart from row "11",
    // column "2" ("11{2").
    m_circular = !m_guard->insert(m_key).second;
}

// Only the checker that entered the key takes it out. A circular one removing it would make the
// outer evaluation of the cell look finished.
CCircularDependencyChecker::~CCircularDependencyChecker() {
    if (!m_circular)
        m_guard->erase(m_key);
}

// ---- The row of a read -----------------------------------------------------------------------

CEncapFamilyRow* partfam::CellRow::FindTableRow(const CEncapFamilyTable& table) {
    // The outcome is recorded even when it is null: m_rowFound says that the table was asked, not
    // that it has the row.
    m_row = table.RowOfRead(m_id, m_slot);
    m_table = &table;
    m_rowFound = true;
    return m_row;
}

// Gives the row a slot in the store. The table is told which row belongs to the slot only if the
// id has the table's spelling and FindTableRow has found a row before.
uint32_t partfam::CellRow::InternSlot(CValueStore& store) {
    m_slot = store.InternRow(m_id);
    if (m_tableSpelling && m_row && m_table)
        m_table->RememberRowOfSlot(m_slot, m_row);
    return m_slot;
}

// ---- Construction ---------------------------------------------------------------------------

CTableEvaluator::CTableEvaluator(CEncapFamilyTable* table)
    : m_table(table), m_provider(table && table->GetFamily() ? table->GetFamily()->GetEvaluatorProvider() : nullptr) {}

CTableEvaluator::~CTableEvaluator() = default;

// ---- Splitting ------------------------------------------------------------------------------

int CTableEvaluator::SplitFormula(const std::u16string& text, std::vector<FormulaToken>& tokens) {
    // Returns 0 for a well-formed text and 1 for unbalanced braces or an exception. The list is
    // emptied first, so after a syntax error it holds nothing from an earlier call.
    return partfam::Guarded(1, [&]() -> int {
        tokens.clear();
        const TokenList split = Tokens(text);
        if (!split)
            return 1;
        // Copied, because the list behind split may be the scratch list or one shared through the
        // cache.
        tokens = *split;
        return 0;
    });
}

// Splits at the braces in one pass from left to right: "2*{ W }+1" gives the literal "2*", the
// reference "W" and the literal "+1". Null means a brace without its partner.
CTableEvaluator::TokenList CTableEvaluator::Tokens(const std::u16string& text) {
    if (text.find(u'{') == std::u16string::npos) {
        if (text.find(u'}') != std::u16string::npos)
            return nullptr;
        // A text without braces, the empty one included, is a single literal and does not go
        // through the cache.
        m_literalTokens.assign(1, FormulaToken{false, text});
        // The aliasing constructor with an empty owner gives a pointer that deletes nothing and
        // yet is not null, so the callers' test for failure still works.
        return TokenList(TokenList(), &m_literalTokens); // not owned: the scratch list
    }
    const auto cached = m_tokenCache.find(text);
    if (cached != m_tokenCache.end())
        return cached->second;
    auto split = std::make_shared<std::vector<FormulaToken>>();
    std::vector<FormulaToken>& tokens = *split;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find(u'{', pos);
        if (open == std::u16string::npos) {
            // No further reference opens, so a closing brace in the rest has no partner and the
            // whole text is refused.
            const std::u16string rest = text.substr(pos);
            if (rest.find(u'}') != std::u16string::npos)
                return nullptr;
            tokens.push_back({false, rest});
            break;
        }
        if (open > pos) {
            // The same holds in front of a reference: "a}b{c}" is refused here, because its first
            // closing brace lies before any opening one.
            std::u16string literal = text.substr(pos, open - pos);
            if (literal.find(u'}') != std::u16string::npos)
                return nullptr;
            tokens.push_back({false, std::move(literal)});
        }
        const size_t close = text.find(u'}', open + 1);
        if (close == std::u16string::npos)
            return nullptr;
        // Blanks inside the braces are dropped, so "{ W }" and "{W}" name the same column.
        tokens.push_back({true, partfam::Trim(std::u16string_view(text).substr(open + 1, close - open - 1))});
        pos = close + 1;
    }
    // Together with the clearing below this bounds the cache: at most kTokenCacheCapacity texts,
    // none longer than kMaxCachedFormulaLength.
    if (text.size() > kMaxCachedFormulaLength)
        return split;
    if (m_tokenCache.size() >= kTokenCacheCapacity)
        m_tokenCache.clear(); // lists still held by callers live on in their hands
    // Only complete splits get here. A malformed text is split again each time it is asked for.
    m_tokenCache.emplace(text, split);
    return split;
}

// Adds to the tokens the columns they name and remembers both with the column the formula belongs
// to. Null means a syntax error; an unknown reference is not an error here but a null entry that
// ReadReference turns into a failure.
CTableEvaluator::ResolvedList CTableEvaluator::Resolve(CEncapFamilyColumn& column, const std::u16string& text) {
    FormulaMemo& memo = column.m_formulaMemo;
    // The memo holds column pointers, so it may only be used while the table's columns are of the
    // generation they were looked up in. An equal text alone is not enough.
    const uint64_t generation = m_table->ColumnsGeneration();
    if (memo.resolved && memo.columnsGeneration == generation && memo.text == text)
        return memo.resolved;
    TokenList tokens = Tokens(text);
    if (!tokens)
        return nullptr;
    auto resolved = std::make_shared<ResolvedFormula>();
    // A text without braces is split into the scratch list, which the next split overwrites.
    resolved->tokens =
        tokens.get() == &m_literalTokens ? std::make_shared<const std::vector<FormulaToken>>(*tokens) : tokens;
    // Runs parallel to the tokens: columns[i] belongs to tokens[i], and a literal has a null
    // entry. EvaluateCellAt relies on the equal indexes.
    resolved->columns.reserve(resolved->tokens->size());
    for (const FormulaToken& token : *resolved->tokens)
        resolved->columns.push_back(token.reference ? m_table->GetFamilyColumnByID(token.text) : nullptr);
    // A longer formula is resolved all the same, but at every call, and the memo of an earlier
    // text stays in place.
    if (text.size() <= kMaxCachedFormulaLength) {
        memo.resolved.reset(); // a failed copy of the text leaves no memo rather than a wrong one
        memo.text = text;
        memo.columnsGeneration = generation;
        // Set last, since a non-null list is what marks the memo as filled.
        memo.resolved = resolved;
    }
    return resolved;
}

// ---- Cells ----------------------------------------------------------------------------------

void CTableEvaluator::CellFormula(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                                  std::u16string& text) {
    // Takes the first source that has a text: the localized value of the cell, the raw value in
    // the table's row, the localized formula of the column, and last the column's general formula.
    // The localized sources are asked only for a localized column. A result of 0 means found.
    text.clear();
    const std::u16string& columnId = column.ColumnID();
    const bool localized = column.IsLocalized();
    // Assigned inside the condition below, so the row is looked up only when the localized value
    // is missing. A null row passes on to the next source.
    const CEncapFamilyRow* tableRow = nullptr;
    if (!(localized && m_table->GetLocalizedCellValue(row.Id(), columnId, language, text) == 0) &&
        !((tableRow = row.TableRow(*m_table)) && tableRow->GetRawValue(column.CellKey(), text) == 0) &&
        !(localized && m_table->GetLocalizedFormula(columnId, language, text) == 0))
        column.GetFormula(text, language, localized);
    // In a custom column the text may be a range, which has to be reduced to one value before it
    // can be evaluated.
    if (column.IsCustom()) {
        std::u16string range;
        // A value set for the range column replaces whatever the sources above gave.
        if (m_table->GetRangeColumnValue(columnId, range)) {
            text = range;
        } else {
            // The column's range is nearly always the same text from row to row: its value is
            // remembered with it rather than parsed at every cell.
            FormulaMemo& memo = column.m_formulaMemo;
            if (memo.rangeKnown && memo.rangeText == text) {
                text = memo.rangeValue;
            } else if (CRangeParser::IsRange(text)) {
                const CRangeParser parser(text.c_str());
                // Withdrawn before the texts change and set again after both are in place, so an
                // exception in between cannot pair the new range with the old value.
                memo.rangeKnown = false;
                memo.rangeText = text;
                // The default stands for the range, or the minimum when there is none: a minimum
                // of 5 without a default gives 5.
                text = parser.hasDefault() ? parser.getDefault() : parser.getMin();
                memo.rangeValue = text;
                memo.rangeKnown = true;
            }
        }
    }
}

// Without a store nothing counts as cached, and EvaluateReferencesFirst then puts the column on
// its list.
bool CTableEvaluator::IsCached(const partfam::CellRow& row, CEncapFamilyColumn& column,
                               const std::u16string& language) {
    CValueStore* store = m_table->GetValueStore();
    return store && store->HasCachedValue(row.StoreSlot(), column.CacheSlot(), language);
}

// Supplies the value of a referenced column. Outcomes that the work list could not leave in the
// store are looked up first, so a failed or unitless reference is not evaluated a second time
// within one top-level read. A null column is a reference that names no column.
EvaluateResult CTableEvaluator::ReadReference(partfam::CellRow& row, CEncapFamilyColumn* column,
                                              const std::u16string& language, std::u16string& value) {
    if (!column)
        return EvalFailed;
    if (!m_uncachedOutcomes.empty()) {
        const auto it = m_uncachedOutcomes.find(column);
        if (it != m_uncachedOutcomes.end()) {
            value = it->second.value;
            return it->second.result;
        }
    }
    return partfam::Guarded(CTableEvaluator::EvalFailed,
                            [&]() -> EvaluateResult { return column->ReadValue(row, language, value); });
}

// Fetches the cell's formula and evaluates the columns behind it from a list instead of by nested
// calls. With A = {B} + {C} and B = {C}, the list grows to A, B, C; C is evaluated first, then B,
// which finds C done. Returns true when the formula has no braces, so that the caller need not
// look again.
bool CTableEvaluator::EvaluateReferencesFirst(partfam::CellRow& row, CEncapFamilyColumn& column,
                                              const std::u16string& language, std::u16string& formula) {
    // The cell's own formula first: a literal, the most common cell, references nothing.
    CellFormula(row, column, language, formula);
    if (!partfam::ContainsEither(formula, u'{', u'}'))
        return true;
    // The evaluator's own lists, kept for their room: this runs once per top-level read (depth
    // 1), never nested, and allocating two lists for every cell showed in cold reads.
    std::vector<PendingColumn>& pending = m_pending;
    std::vector<const CEncapFamilyColumn*>& seen = m_seen;
    // assign replaces the contents of the previous read but keeps the capacity.
    pending.assign(1, PendingColumn{&column, false});
    // Few columns: a list beats a set here.
    seen.assign(1, &column);
    const auto isSeen = [&](const CEncapFamilyColumn* c) {
        return std::find(seen.begin(), seen.end(), c) != seen.end();
    };
    std::u16string text;
    while (!pending.empty()) {
        // Each entry is met twice at the end of the list: first to push what it references, then,
        // once those entries are gone, to be evaluated.
        if (!pending.back().expanded) {
            pending.back().expanded = true;
            // The pointer is taken out of the entry, because push_back below can move the entries.
            CEncapFamilyColumn* current = pending.back().column;
            const std::u16string* currentFormula = &formula;
            if (current != &column) {
                CellFormula(row, *current, language, text);
                currentFormula = &text;
            }
            // Nothing to push, so the entry is evaluated in the next round. A stray closing brace
            // also ends up there and is reported by the evaluation itself.
            if (currentFormula->find(u'{') == std::u16string::npos)
                continue;
            const ResolvedList resolved = Resolve(*current, *currentFormula);
            // A malformed formula adds no references either. EvaluateCellAt resolves it again and
            // returns EvalSyntaxError.
            if (!resolved)
                continue;
            for (CEncapFamilyColumn* referenced : resolved->columns) {
                // Raw and cached columns are left for ReadReference to read. The seen test also
                // ends circles: with A = {B} and B = {A}, A is not pushed a second time.
                if (!referenced || referenced->IsRawColumn() || isSeen(referenced) ||
                    IsCached(row, *referenced, language))
                    continue;
                seen.push_back(referenced);
                pending.push_back({referenced, false});
            }
            continue;
        }
        CEncapFamilyColumn* current = pending.back().column;
        pending.pop_back();
        // The requested cell is only the root of the list. EvaluateGuarded evaluates it with the
        // formula already fetched.
        if (current == &column)
            continue;
        // Evaluated as the column's own read would: a value without units is handed on but not
        // kept, a failure is handed on as it is.
        Outcome outcome{EvalSuccess, {}};
        outcome.result = EvaluateCell(row, *current, language, &outcome.value);
        // The value has already gone to the column's cache, where ReadReference will ask for it.
        if (outcome.result == EvalSuccess)
            continue;
        if (outcome.result != EvalUnitless)
            outcome.value.clear();
        // Kept until the outermost read ends. The nested evaluations in this loop do not clear it,
        // as they return to depth 1 and not to 0.
        m_uncachedOutcomes[current] = std::move(outcome);
    }
    return false;
}

// An unknown column gives EvalNoValue here, whereas an unknown reference inside a formula makes
// the evaluation fail.
EvaluateResult CTableEvaluator::EvaluateCell(const std::u16string& rowId, const std::u16string& columnId,
                                             const std::u16string& language) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        CEncapFamilyColumn* column = m_table->GetFamilyColumnByID(columnId);
        if (!column)
            return EvalNoValue;
        return EvaluateCell(rowId, *column, language);
    });
}

EvaluateResult CTableEvaluator::EvaluateCell(const std::u16string& rowId, CEncapFamilyColumn& column,
                                             const std::u16string& language) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        CValueStore* store = m_table->GetValueStore();
        // Declared ahead of the row because the id returned below may refer to it, and the row is
        // used until the end of the evaluation.
        std::u16string own;
        const std::u16string& id = m_table->StoreRowId(rowId, own);
        partfam::CellRow row(id, store ? store->FindRowSlot(id) : CValueStore::kNoSlot, true);
        // Without a place for the value the column's cache is the only way out, so EvaluateCellAt
        // stores even a unitless result there.
        return EvaluateCell(row, column, language, nullptr);
    });
}

EvaluateResult CTableEvaluator::EvaluateCell(partfam::CellRow& row, CEncapFamilyColumn& column,
                                             const std::u16string& language, std::u16string* value) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        // m_evaluating is the stack of cells under evaluation, each a row and a column. Meeting
        // the same pair again is a circle; the same column in another row is not.
        for (const Evaluating& entry : m_evaluating)
            if (entry.column == &column && *entry.rowId == row.Id())
                return EvalCircularReference;
        // Pops the entry on every way out, exceptions included. An entry left behind would make
        // later reads of the cell look circular, and its pointer to the row id would dangle.
        struct Guard {
            std::vector<Evaluating>& evaluating;
            Guard(std::vector<Evaluating>& list, Evaluating entry) : evaluating(list) { evaluating.push_back(entry); }
            ~Guard() { evaluating.pop_back(); }
        } guard(m_evaluating, Evaluating{&row.Id(), &column});
        return EvaluateGuarded(row, column, language, value);
    });
}

// Separates the outermost read, at depth 1, from those it causes. Only the outermost one runs the
// work list, so its shared lists are used by one read at a time.
EvaluateResult CTableEvaluator::EvaluateGuarded(partfam::CellRow& row, CEncapFamilyColumn& column,
                                                const std::u16string& language, std::u16string* value) {
    struct Depth {
        int& depth;
        std::map<const CEncapFamilyColumn*, Outcome>& outcomes;
        explicit Depth(int& d, std::map<const CEncapFamilyColumn*, Outcome>& o) : depth(d), outcomes(o) { ++depth; }
        ~Depth() {
            // The kept outcomes hold for a single top-level read; the next one may find other
            // values.
            if (--depth == 0)
                outcomes.clear();
        }
    } depth(m_depth, m_uncachedOutcomes);
    // Cleared only at the top, so that the reason noted by a nested evaluation is still there when
    // the outermost read returns.
    if (m_depth == 1)
        m_lastFailure.clear();
    if (m_depth != 1)
        return EvaluateCellAt(row, column, language, nullptr, value);
    std::u16string formula;
    // The formula and the knowledge that it has no braces are passed on, which saves
    // EvaluateCellAt fetching and searching the text again.
    const bool literal = EvaluateReferencesFirst(row, column, language, formula);
    return EvaluateCellAt(row, column, language, &formula, value, literal);
}

// Builds two expressions side by side. For "{L}*2" with L = 5 in cm they are "5cm*2" and "5*2";
// the provider gets the first and falls back on the second if it refuses the units. A given
// formula may be moved from and must not be used afterwards. Without one the cell's text is
// fetched here.
EvaluateResult CTableEvaluator::EvaluateCellAt(partfam::CellRow& row, CEncapFamilyColumn& column,
                                               const std::u16string& language, std::u16string* formula,
                                               std::u16string* value, bool formulaIsLiteral) {
    std::u16string own;
    std::u16string* text = formula;
    if (!text) {
        CellFormula(row, column, language, own);
        text = &own;
    }
    const std::u16string& unit = UnitOf(column);
    const DataTypes::ColumnDataType type = column.GetDataType();
    const bool numericType = type == DataTypes::Real || type == DataTypes::Integer;
    // In a material column the literals are looked up as material names, and such a name goes only
    // into the unit expression.
    const bool material = column.IsMaterial();
    // Most cells are a literal: no split, and the plain expression, which is then the unit
    // expression without material names, is only made when a number is not at hand.
    const bool literal = formula ? formulaIsLiteral : !partfam::ContainsEither(*text, u'{', u'}');
    // A top-level formula builds its expressions in the evaluator's own buffers, which keep their
    // room from cell to cell (growing them at every formula cell showed among the allocations of
    // a cold evaluation). A literal, whose text becomes the value, and a nested evaluation, which
    // runs while those buffers are in use, have their own.
    std::u16string ownUnit, ownPlain, ownRead;
    const bool scratch = m_depth == 1 && !literal;
    std::u16string& unitExpression = scratch ? m_scratch.unitExpression : ownUnit;
    std::u16string& plainExpression = scratch ? m_scratch.plainExpression : ownPlain;
    std::u16string& read = scratch ? m_scratch.read : ownRead;
    // Empties what the previous cell left behind, as everything below only appends.
    if (scratch)
        m_scratch.Reset();
    // Adds one literal piece. Only a piece that is a number by itself gets the host's decimal
    // separator; in "2.5*" the text is left as it stands.
    const auto addLiteral = [&](const std::u16string& literal, bool withPlain) {
        if (type == DataTypes::Real && m_table->LocalizeDecimalSeparator() && IsNumeric(literal)) {
            const std::u16string localized = LocalizeNumber(literal);
            unitExpression += localized;
            if (withPlain)
                plainExpression += localized;
        } else if (material) {
            unitExpression += m_table->GetMaterialName(literal);
        } else {
            unitExpression += literal;
            if (withPlain)
                plainExpression += literal;
        }
    };
    EvaluateResult status = EvalSuccess;
    // Whether every referenced value carries this column's own unit: the plain expression then
    // means what the unit expression means.
    bool unitsAgree = true;
    // Whether every referenced value is one the store keeps (none came without units).
    bool referencesKept = true;
    bool numericLiteral = false; // a literal that is a number as it stands
    if (literal) {
        // The text is this evaluation's own: a plain one becomes the value without a copy.
        if (!material && !(type == DataTypes::Real && m_table->LocalizeDecimalSeparator()))
            unitExpression = std::move(*text);
        else
            addLiteral(*text, false);
        // Checked before the plain expression is copied from it, so an oversized text is not
        // doubled first.
        if (OverBudget(unitExpression, &column))
            return EvalFailed;
        // Tested once and used again when the result is chosen; the plain expression is needed
        // only if the provider has to be asked.
        numericLiteral = numericType && IsNumeric(unitExpression);
        if (numericType && !material && !numericLiteral)
            plainExpression = unitExpression;
    } else {
        const ResolvedList resolved = Resolve(column, *text);
        if (!resolved)
            return EvalSyntaxError;
        const std::vector<FormulaToken>& tokens = *resolved->tokens;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const FormulaToken& token = tokens[i];
            if (!token.reference) {
                addLiteral(token.text, true);
                continue;
            }
            read.clear();
            CEncapFamilyColumn* referenced = resolved->columns[i];
            const EvaluateResult readResult = ReadReference(row, referenced, language, read);
            // A reference without a value ends the evaluation with its own result, so a circle or
            // syntax error further down reaches the caller under its own name.
            if (!HasValue(readResult))
                return readResult;
            status = readResult;
            referencesKept = referencesKept && readResult == EvalSuccess;
            // A number takes its column's unit along in the unit expression, as in "5cm". A column
            // without a unit contributes "ul", so every number read from a reference carries one.
            if (numericType && IsNumeric(read)) {
                const std::u16string& referencedUnit = UnitOf(*referenced);
                unitsAgree = unitsAgree && referencedUnit == unit;
                plainExpression += read;
                unitExpression += read;
                unitExpression += referencedUnit;
            } else {
                unitExpression += read;
            }
            // Measured after each reference, so a formula that repeats a long value stops soon
            // after crossing the limit instead of being built to its end.
            if (OverBudget(unitExpression, &column))
                return EvalFailed;
        }
        // Literals leave the loop body early, so one that follows the last reference is measured
        // only here.
        if (OverBudget(unitExpression, &column))
            return EvalFailed;
    }

    std::u16string result;
    switch (type) {
    case DataTypes::String:
        // A plain text is moved, since ConcatenateText would only return a copy of it.
        result = IsPlainText(unitExpression) ? std::move(unitExpression) : ConcatenateText(unitExpression);
        break;
    case DataTypes::Boolean:
        if (!CStringUtil::IsLogicalValue(unitExpression.c_str()))
            return EvalInvalidValue;
        result = std::move(unitExpression);
        break;
    default:
        // A literal of a numeric type has already been tested. For the rest the cheap answers come
        // first: "{L}" with L = 5 and both columns in cm builds "5cm" and "5", and as the units
        // agree, 5 is the result without asking the provider.
        if (literal && numericType ? numericLiteral : IsNumeric(unitExpression)) {
            result = std::move(unitExpression);
        } else if (unitsAgree && !plainExpression.empty() && IsNumeric(plainExpression)) {
            // A plain number in the column's own unit: the host would hand it back unchanged.
            result = plainExpression;
        } else {
            // The provider is needed from here on, as for an expression with operators or with
            // units that differ from the column's.
            const EvaluateResult computed = ProviderValue(unitExpression, plainExpression, unit, result);
            if (computed == EvalFailed)
                return EvalFailed;
            if (computed == EvalUnitless) {
                status = EvalUnitless;
                // Only the top-level read of a cell asks for it again, and only its own
                // expressions, not those of unitless references, can be kept.
                if (value && m_depth == 1 && referencesKept && !material && !column.IsCustom())
                    KeepUnitlessPlan(row, column, language, unit, unitExpression, plainExpression);
            }
        }
        break;
    }
    // A unitless value stays out of the cache when the caller receives it directly, so a later
    // read asks the provider again and notices when it accepts the units.
    if (!value || status == EvalSuccess)
        column.SetCacheValue(row, language, result);
    if (value)
        *value = std::move(result);
    return status;
}

// Puts the number into the form in which cell values are kept. On failure the result is left as it
// was.
EvaluateResult CTableEvaluator::ProviderValue(const std::u16string& unitExpression,
                                              const std::u16string& plainExpression, const std::u16string& unit,
                                              std::u16string& result) {
    double number = 0.0;
    const EvaluateResult status = ProviderNumber(unitExpression, plainExpression, unit, number);
    if (status != EvalFailed)
        result = FormatResult(number);
    return status;
}

// Asks with units first and, if that is refused, without them, which gives EvalUnitless. That
// second number is returned without conversion, as it belongs to no unit.
EvaluateResult CTableEvaluator::ProviderNumber(const std::u16string& unitExpression,
                                               const std::u16string& plainExpression, const std::u16string& unit,
                                               double& number) {
    if (!m_provider)
        return EvalFailed;
    std::u16string baseUnit;
    // Asked before any evaluation: a unit whose base the provider cannot name makes the cell fail
    // instead of falling back to the plain expression.
    if (m_provider->GetBaseUnit(unit, baseUnit) < 0)
        return EvalFailed;
    if (m_provider->EvaluateExpression(unitExpression, unit, number) < 0) {
        if (m_provider->EvaluateExpression(plainExpression, kUnitless, number) < 0)
            return EvalFailed;
        return EvalUnitless;
    }
    // The provider's answer is in the base unit. With base cm and a column in mm, "5cm*2" comes
    // back as 10 and is converted to 100.
    if (unit != baseUnit) {
        double converted = 0.0;
        if (m_provider->ConvertUnit(FormatNumber(number, 6), baseUnit, unit, converted) < 0)
            return EvalFailed;
        number = converted;
    }
    return EvalSuccess;
}

// Ends one plan by setting its epoch to 0, which means no plan. Its length is subtracted only if
// it belonged to the current epoch, since older ones were dropped from liveUnits when the epoch
// moved. The text itself stays until it is compacted.
void CTableEvaluator::EndUnitlessPlan(UnitlessColumn& plans, UnitlessPlan& plan) {
    if (plan.epoch != 0 && plan.epoch == plans.epoch)
        plans.liveUnits -= PlanUnits(plan);
    plan.epoch = 0;
}

// Moves the texts of living plans together. KeepUnitlessPlan calls it once the leftovers exceed
// the living text by more than 4096 units, so with 1000 living units at 5097 left over.
void CTableEvaluator::CompactUnitlessText(UnitlessColumn& plans) {
    // Built aside: a failed allocation leaves every slice where it was.
    std::u16string text;
    text.reserve(plans.liveUnits);
    for (const UnitlessPlan& plan : plans.byRow)
        if (plan.epoch != 0 && plan.epoch == plans.epoch)
            text.append(plans.text, plan.offset, PlanUnits(plan));
    // Walks the rows in the same order as the copying above, which is what makes the new offsets
    // match. A living slice of 10 units, 20 left over and a living one of 5 become 15 units, and
    // the last offset moves from 30 to 10.
    size_t offset = 0;
    for (UnitlessPlan& plan : plans.byRow)
        if (plan.epoch != 0 && plan.epoch == plans.epoch) {
            plan.offset = static_cast<uint32_t>(offset);
            offset += PlanUnits(plan);
        }
    plans.text.swap(text);
}

// Remembers the two finished expressions of a unitless cell, so that a later read only asks the
// provider and need not read the references again. All of it is optional: on any way out before
// the end the cell simply has no plan.
void CTableEvaluator::KeepUnitlessPlan(partfam::CellRow& row, CEncapFamilyColumn& column,
                                       const std::u16string& language, const std::u16string& unit,
                                       const std::u16string& unitExpression, const std::u16string& plainExpression) {
    CValueStore* store = m_table->GetValueStore();
    // m_askingForPlan is set while ReadKeptUnitlessPlan waits for the provider with references
    // into these lists, which growing or compacting them would break.
    if (!store || !m_table->GetFamily() || m_askingForPlan)
        return; // without a family no revision tells when a document changed
    // Longer expressions than an entry measures are evaluated in full at every read.
    constexpr size_t kMaxLength = UINT16_MAX;
    // The lengths are stored in 16 bits each.
    if (unitExpression.size() > kMaxLength || plainExpression.size() > kMaxLength)
        return;
    try {
        if (m_unitlessSlotGeneration != store->SlotGeneration()) {
            m_unitlessPlans.clear(); // row slots from before the store started over
            m_unitlessSlotGeneration = store->SlotGeneration();
        }
        const uint32_t rowSlot = row.InternedSlot(*store);
        const uint32_t columnSlot = column.CacheSlot();
        if (m_unitlessPlans.size() <= columnSlot)
            m_unitlessPlans.resize(columnSlot + 1);
        UnitlessColumn& plans = m_unitlessPlans[columnSlot];
        const uint64_t revision = m_table->DocumentsStamp();
        const uint64_t generation = store->ValuesGeneration();
        // Epoch 0 marks a column that has not kept a plan yet. The unit is compared as well,
        // because the references' units were judged and the number will be converted against it.
        if (plans.epoch == 0 || plans.documentsRevision != revision || plans.valuesGeneration != generation ||
            plans.unit != unit) {
            // No older plan of the column can hold any more: a new epoch ends them all, and
            // their text goes with them. The epoch moves first, so that nothing below that
            // fails leaves an old plan pointing into the emptied text.
            if (plans.epoch == UINT32_MAX) {
                plans.byRow.clear(); // epochs start over, and no old entry may match a new one
                plans.epoch = 0;
            }
            // Ends all older plans at once without visiting their rows: their entries carry the
            // old number and no longer match.
            ++plans.epoch;
            plans.liveUnits = 0;
            plans.text.clear();
            plans.languages.clear();
            plans.documentsRevision = revision;
            plans.valuesGeneration = generation;
            plans.unit = unit;
        }
        // Grown to the store's row count in one step where possible, so that reading a column row
        // by row does not resize at each row.
        if (plans.byRow.size() <= rowSlot)
            plans.byRow.resize(std::max<size_t>(rowSlot + 1, store->RowSlotCount()));
        UnitlessPlan& plan = plans.byRow[rowSlot];
        EndUnitlessPlan(plans, plan); // until every part is in place; its old slice is left over
        // A plan holds only an index into the column's list of languages, which is usually short
        // enough for a plain search.
        size_t languageIndex = 0;
        while (languageIndex < plans.languages.size() && plans.languages[languageIndex] != language)
            ++languageIndex;
        // The index has to fit in 8 bits. The test stands before the language is added, so the
        // list does not grow past what an index can name.
        if (languageIndex > UINT8_MAX)
            return;
        if (languageIndex == plans.languages.size())
            plans.languages.push_back(language);
        // Slices left over from plans that ended: dropped once they outweigh the rest.
        if (plans.text.size() - plans.liveUnits > plans.liveUnits + 4096)
            CompactUnitlessText(plans);
        // Besides the two expressions each slice reserves room for the formatted result, which
        // ReadKeptUnitlessPlan writes in place.
        const size_t units = unitExpression.size() + plainExpression.size() + kUnitlessTextRoom;
        // Offsets are stored in 32 bits, so the whole text has to end within that range.
        if (plans.text.size() + units > UINT32_MAX)
            return;
        const size_t offset = plans.text.size();
        // The slice is laid out as unit expression, plain expression, then room for the result.
        // With "5cm*2" and "5*2" at offset 100, the second starts at 105 and the result at 108.
        plans.text.append(unitExpression).append(plainExpression).append(kUnitlessTextRoom, u'\0');
        plan.offset = static_cast<uint32_t>(offset);
        plan.unitLength = static_cast<uint16_t>(unitExpression.size());
        plan.plainLength = static_cast<uint16_t>(plainExpression.size());
        plan.language = static_cast<uint8_t>(languageIndex);
        plan.formatted = false;
        plan.textLength = 0;
        // Set after everything else: from here on the entry counts as a plan. If the append above
        // throws, the entry stays ended.
        plan.epoch = plans.epoch;
        plans.liveUnits += units;
    } catch (...) {
        // Only the plan is lost: the next read evaluates the cell in full.
    }
}

// Answers a read from a kept plan. False means that there is none to use and the cell has to be
// evaluated in full; true means that result is final, even when it is a failure or a circle, in
// which case value is not written.
bool CTableEvaluator::ReadKeptUnitlessPlan(partfam::CellRow& row, CEncapFamilyColumn& column,
                                           const std::u16string& language, std::u16string& value,
                                           EvaluateResult& result) {
    CValueStore* store = m_table->GetValueStore();
    const uint32_t rowSlot = row.StoreSlot();
    const uint32_t columnSlot = column.CacheSlot();
    // Slots of another store generation may belong to other rows, so the indexes are compared only
    // within the generation the plans were kept in.
    if (!store || store->SlotGeneration() != m_unitlessSlotGeneration || columnSlot >= m_unitlessPlans.size())
        return false;
    UnitlessColumn& plans = m_unitlessPlans[columnSlot];
    if (rowSlot >= plans.byRow.size())
        return false;
    UnitlessPlan& plan = plans.byRow[rowSlot];
    if (plan.epoch == 0 || plan.epoch != plans.epoch)
        return false;
    // Stale stamps end every plan of the column; the next one kept starts a new epoch.
    if (plans.valuesGeneration != store->ValuesGeneration() || plans.documentsRevision != m_table->DocumentsStamp())
        return false;
    // A row has one plan per column, and its expressions were built from the texts of one
    // language. A read in another language ends it, and the full evaluation may then keep its own.
    if (plans.languages[plan.language] != language) {
        EndUnitlessPlan(plans, plan);
        return false;
    }
    // Under the same guard as an evaluation: a provider that reads this cell while it answers
    // finds a circle.
    for (const Evaluating& entry : m_evaluating)
        if (entry.column == &column && *entry.rowId == row.Id()) {
            result = EvalCircularReference;
            return true;
        }
    // No plan is kept while the provider answers, so the column's entries and text stay where
    // they are; a read it causes may still end this plan.
    m_evaluating.push_back(Evaluating{&row.Id(), &column});
    // Such reads can nest when the provider reads another cell. The previous state is restored
    // afterwards, so an inner read does not lift the ban on keeping plans for the outer one.
    const bool asking = m_askingForPlan;
    m_askingForPlan = true;
    struct Restore {
        CTableEvaluator& evaluator;
        bool asking;
        ~Restore() {
            evaluator.m_evaluating.pop_back();
            evaluator.m_askingForPlan = asking;
        }
    } restore{*this, asking};
    // The evaluator's buffers are in use by an outer read whose provider call is still running, so
    // a nested read brings its own.
    std::u16string ownUnit, ownPlain;
    std::u16string& unitExpression = asking ? ownUnit : m_planUnitExpression;
    std::u16string& plainExpression = asking ? ownPlain : m_planPlainExpression;
    unitExpression.assign(plans.text, plan.offset, plan.unitLength);
    plainExpression.assign(plans.text, plan.offset + plan.unitLength, plan.plainLength);
    // Remembered to find out afterwards whether a read caused by the provider ended this plan by
    // setting its epoch to 0.
    const uint32_t epoch = plan.epoch;
    double number = 0.0;
    result = ProviderNumber(unitExpression, plainExpression, plans.unit, number);
    if (result == EvalFailed)
        return true;
    // The provider's number is asked anew at every read; its text only when the number changed.
    const bool live = plan.epoch == epoch;
    const size_t textAt = size_t(plan.offset) + plan.unitLength + plan.plainLength;
    // Compared by bits and not by value, so 0.0 and -0.0 count as different and a NaN matches
    // itself.
    if (live && plan.formatted && std::memcmp(&plan.number, &number, sizeof number) == 0) {
        value.assign(plans.text, textAt, plan.textLength);
    } else {
        value = FormatResult(number);
        // A text longer than the reserved room is not kept and is formatted again at the next
        // read.
        plan.formatted = live && value.size() <= kUnitlessTextRoom;
        if (plan.formatted) {
            // Overwrites as many units as it writes, so the slices behind this one do not shift
            // and their offsets hold.
            plans.text.replace(textAt, value.size(), value);
            plan.textLength = static_cast<uint8_t>(value.size());
            plan.number = number;
        }
    }
    if (result == EvalSuccess) {
        // The provider takes the units now: the value is kept like any other, which ends the plan.
        EndUnitlessPlan(plans, plan);
        column.SetCacheValue(row, language, value);
    }
    return true;
}

// Needs a provider; EvaluateText makes sure of it. A failed conversion returns the value as it
// came, where ProviderNumber reports a failure.
double CTableEvaluator::FromBaseUnit(double value, const std::u16string& unit) {
    // The provider answers in the base unit it names for the unit; centimetres when it names
    // none. Converting from centimetres regardless would turn every value of an angle or a
    // unitless column into nothing.
    std::u16string base;
    if (m_provider->GetBaseUnit(unit, base) < 0 || base.empty())
        base = kBaseLength;
    double converted = value;
    if (unit != base && m_provider->ConvertUnit(partfam::FormatGeneral(value), base, unit, converted) < 0)
        return value;
    return converted;
}

std::u16string CTableEvaluator::LocalizeNumber(const std::u16string& literal) const {
    const char16_t separator = m_table->GetDecimalSeparator();
    // No separator means that there is nothing to adapt to.
    if (!separator)
        return literal;
    std::u16string localized = literal;
    // A point is taken as the separator in use if there is one, otherwise a comma. With ',' as the
    // host's separator "1.5" becomes "1,5"; with '.' the text "1,5" becomes "1.5".
    const char16_t from = localized.find(u'.') != std::u16string::npos ? u'.' : u',';
    for (char16_t& c : localized)
        if (c == from)
            c = separator;
    return localized;
}

// Formats through a small memo, as the same numbers tend to come back from row to row.
std::u16string CTableEvaluator::FormatNumber(double value, int precision) const {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // The top 8 bits of the product give 0 to 255, and the exclusive or changes only the lowest
    // bit, so the table needs 256 entries. Different numbers can share one, which is why bits and
    // precision are compared before its text is used.
    FormattedNumber& memo = m_formatted[((bits * 0x9E3779B97F4A7C15ULL) >> 56) ^ static_cast<uint64_t>(precision & 1)];
    if (!(memo.used && memo.bits == bits && memo.precision == precision)) {
        memo.used = false; // until the text is in place
        memo.text = partfam::FormatGeneral(value, precision);
        memo.bits = bits;
        memo.precision = precision;
        memo.used = true;
    }
    return memo.text; // a copy: the provider that receives it may format numbers of its own
}

// The form of every computed value: precision 8, with the host's decimal separator if the table
// localizes it. FormatNumber's memo keeps the point, so it does not depend on the separator.
std::u16string CTableEvaluator::FormatResult(double value) const {
    std::u16string text = FormatNumber(value, 8);
    if (m_table->LocalizeDecimalSeparator())
        if (const char16_t separator = m_table->GetDecimalSeparator())
            for (char16_t& c : text)
                if (c == u'.')
                    c = separator;
    return text;
}

// ---- Texts ----------------------------------------------------------------------------------

EvaluateResult CTableEvaluator::EvaluateText(const std::u16string& text, DataTypes::ColumnFormulaType formulaType,
                                             DataTypes::ColumnDataType dataType, const std::u16string& rowId,
                                             const std::u16string& unit, std::u16string& value) {
    // Evaluates a text that belongs to no cell. References are read through the table, and a
    // number is converted to the wanted unit before it is inserted, so no unit names are added as
    // in EvaluateCellAt. The value goes only to the caller.
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        m_lastFailure.clear();
        std::u16string formula = text;
        if (formulaType == DataTypes::RangeFormula) {
            if (!CRangeParser::IsRange(formula))
                return EvalInvalidRange;
            const CRangeParser parser(formula.c_str());
            formula = parser.hasDefault() ? parser.getDefault() : parser.getMin();
        }
        std::vector<FormulaToken> tokens;
        if (SplitFormula(formula, tokens) != 0)
            return EvalSyntaxError;
        std::u16string language;
        m_table->GetActualLanguage(language);

        std::u16string expression, read;
        for (const FormulaToken& token : tokens) {
            if (!token.reference) {
                if (dataType == DataTypes::Real && m_table->LocalizeDecimalSeparator() && IsNumeric(token.text))
                    expression += LocalizeNumber(token.text);
                else if (formulaType == DataTypes::MaterialFormula)
                    expression += m_table->GetMaterialName(token.text);
                else
                    expression += token.text;
                continue;
            }
            read.clear();
            // EvalSuccess is the zero value, so any other result is returned as it is.
            if (const EvaluateResult result = m_table->GetValue(rowId, token.text, language, read))
                return result;
            if (OverBudget(expression, nullptr))
                return EvalFailed;
            const CEncapFamilyColumn* referenced = m_table->GetFamilyColumnByID(token.text);
            // A value whose conversion fails is kept as read rather than replaced by nothing.
            double converted = 0.0;
            // With a column in cm and mm wanted, a value of "5" is inserted as "50". Texts, and
            // numbers whose column already has the unit, go in unchanged.
            if (IsNumeric(read) && !unit.empty() && referenced && referenced->UnitType() != unit && m_provider &&
                m_provider->ConvertUnit(read, UnitOrUnitless(referenced->UnitType()), unit, converted) >= 0)
                read = partfam::FormatGeneral(converted);
            expression += read;
        }
        if (OverBudget(expression, nullptr))
            return EvalFailed;

        switch (dataType) {
        case DataTypes::String:
            value = ConcatenateText(expression);
            return EvalSuccess;
        case DataTypes::Boolean:
            if (!CStringUtil::IsLogicalValue(expression.c_str()))
                return EvalInvalidValue;
            value = expression;
            return EvalSuccess;
        default:
            break;
        }
        // A finished number needs no provider and is returned as written, without being formatted
        // again.
        if (IsNumeric(expression)) {
            value = expression;
            return EvalSuccess;
        }
        if (!m_provider)
            return EvalFailed;
        double number = 0.0;
        // The sign of the code matters: below zero the expression could not be evaluated, above
        // zero it was but its value is refused as invalid.
        const int code = m_provider->EvaluateExpression(expression, unit, number);
        if (code < 0)
            return EvalFailed;
        number = FromBaseUnit(number, unit);
        if (code > 0)
            return EvalInvalidValue;
        value = FormatResult(number);
        return EvalSuccess;
    });
}

// Zero restores the default; it does not mean a limit of nothing.
void CTableEvaluator::SetMaxTextBytes(std::size_t bytes) {
    g_maxTextBytes = bytes ? bytes : kDefaultMaxTextBytes;
}

std::size_t CTableEvaluator::GetMaxTextBytes() {
    return g_maxTextBytes;
}

// Asked several times per cell: the comparison is made where it is asked, the reason apart.
inline bool CTableEvaluator::OverBudget(const std::u16string& text, const CEncapFamilyColumn* column) {
    // Loaded once, so the comparison and the message speak of the same limit. It counts bytes
    // while the text has two-byte units: a limit of 1000 allows 500 units.
    const std::size_t limit = g_maxTextBytes;
    return text.size() > limit / sizeof(char16_t) && NoteOverBudget(column, limit);
}

// Returns true so that it can end the condition in OverBudget. The column is named only when there
// is one, which a free text has not.
bool CTableEvaluator::NoteOverBudget(const CEncapFamilyColumn* column, std::size_t limit) {
    m_lastFailure = "the text derived";
    if (column)
        m_lastFailure += " in column " + partfam::ToUtf8(column->ColumnID());
    m_lastFailure += " is longer than " + SizeText(limit);
    return true;
}

// True for a text that ConcatenateText would hand back unchanged: nothing to join, no quotes to
// remove and no blanks at either end to trim.
bool CTableEvaluator::IsPlainText(const std::u16string& text) {
    // White space in ASCII lies at or below the blank: the usual end needs no call.
    const auto space = [](char16_t c) { return (c <= 0x20 || c >= 0x80) && partfam::IsWhiteSpace(c); };
    return !partfam::ContainsEither(text, u'&', u'"') &&
           (text.empty() || (!space(text.front()) && !space(text.back())));
}

// Joins the pieces between the "&"s: "a " & b, with the first piece in quotes, gives "a b". Blanks
// around a piece are trimmed before its quotes go, so those inside the quotes survive.
std::u16string CTableEvaluator::ConcatenateText(const std::u16string& text) {
    if (IsPlainText(text))
        return text;
    // One pass over the pieces between the "&"s, each trimmed and unquoted straight into the
    // result: a copy of every piece showed in the evaluation of text columns.
    const std::u16string_view all(text);
    std::u16string result;
    // Trimming and unquoting only remove characters, so the result cannot outgrow the input.
    result.reserve(text.size());
    bool pieces = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'&', start);
        if (end == std::u16string::npos)
            end = text.size();
        if (end > start) {
            pieces = true;
            AppendUnquoted(result, partfam::TrimmedView(all.substr(start, end - start)));
        }
        // At the last piece end is the length of the text, so start moves one past it and the loop
        // ends.
        start = end + 1;
    }
    // A text of nothing but "&"s has no pieces and is returned as it is, not as an empty one.
    return pieces ? result : text;
}

const char* CTableEvaluator::GetResultName(EvaluateResult result) {
    // Indexed by the enumeration's value, so the names must stay in its order.
    static const char* const names[] = {"EvalSuccess",      "EvalCircularReference", "EvalSyntaxError",
                                        "EvalFailed",       "EvalInvalidRange",      "EvalInvalidReference",
                                        "EvalInvalidValue", "EvalNoValue",           "EvalUnitless"};
    // As an unsigned number a negative value becomes a large one, and the single comparison below
    // catches both ends.
    const auto index = static_cast<unsigned>(result);
    return index < sizeof names / sizeof names[0] ? names[index] : "EvalUnknown";
}

std::u16string CTableEvaluator::Unquote(const std::u16string& text) {
    std::u16string result;
    result.reserve(text.size());
    AppendUnquoted(result, text);
    return result;
}

// A single quote mark is dropped and a doubled one becomes one: "ab" in quotes gives ab, and a""b
// gives a"b.
void CTableEvaluator::AppendUnquoted(std::u16string& out, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'"') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == u'"') {
            out += u'"';
            // Skips the second mark of the pair, which would otherwise be read as the start of
            // another.
            ++i;
        }
    }
}

// ---- Checks ---------------------------------------------------------------------------------

EvaluateResult CTableEvaluator::CheckSyntax(const std::u16string& formula, DataTypes::ColumnFormulaType formulaType,
                                            DataTypes::ColumnDataType dataType, const std::u16string& unit) {
    // Checks a formula without a row, so no cell values are involved. A range is checked part by
    // part, and its bounds are compared only when all four parts are present and constant.
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        bool hasReferences = false;
        if (formulaType == DataTypes::NormalFormula)
            return CheckPartSyntax(formula, dataType, unit, hasReferences);
        if (formulaType != DataTypes::RangeFormula)
            return EvalInvalidReference;
        if (!CRangeParser::IsRange(formula))
            return EvalInvalidRange;
        if (dataType == DataTypes::String || dataType == DataTypes::Boolean)
            return EvalInvalidValue;
        const CRangeParser range(formula.c_str());
        const std::u16string parts[] = {range.getMin(), range.getMax(), range.getStep(), range.getDefault()};
        // Counted as referencing until CheckPartSyntax says otherwise, so a skipped part cannot
        // pass for a constant.
        bool references[] = {true, true, true, true};
        for (int i = 0; i < 4; ++i) {
            if (parts[i].empty())
                continue;
            if (const EvaluateResult result = CheckPartSyntax(parts[i], dataType, unit, references[i]))
                return result;
        }
        const bool allPresent = range.hasMin() && range.hasMax() && range.hasStep() && range.hasDefault();
        if (allPresent && !references[0] && !references[1] && !references[2] && !references[3]) {
            // Minimum 1, maximum 10, step 2 and default 5 pass. A default of 12, or a step of 20,
            // which exceeds the span of 9, gives EvalInvalidRange.
            const double min = EvaluateNumber(parts[0], kUnitless), max = EvaluateNumber(parts[1], kUnitless);
            const double step = EvaluateNumber(parts[2], kUnitless), def = EvaluateNumber(parts[3], kUnitless);
            if (max < min || max - min < step || def < min || def > max)
                return EvalInvalidRange;
        }
        return EvalSuccess;
    });
}

EvaluateResult CTableEvaluator::CheckPartSyntax(const std::u16string& expression, DataTypes::ColumnDataType dataType,
                                                const std::u16string& unit, bool& hasReferences) {
    // Tries the expression with sample numbers in place of its references. hasReferences is
    // written only once all references are known to exist.
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        std::set<CEncapFamilyColumn*> referenced;
        if (const EvaluateResult result = GetReferencedColumns(expression, referenced))
            return result;
        hasReferences = !referenced.empty();
        const bool numericType = dataType == DataTypes::Real || dataType == DataTypes::Integer;
        if (!hasReferences) {
            if (numericType && !IsExpressionAccepted(expression, unit))
                return EvalInvalidValue;
            if (dataType == DataTypes::Boolean && !CStringUtil::IsLogicalValue(expression.c_str()))
                return EvalInvalidValue;
            return EvalSuccess;
        }
        // Any text may be joined from references, so it is enough that their columns exist.
        if (dataType == DataTypes::String)
            return EvalSuccess;
        if (dataType == DataTypes::Boolean) {
            std::vector<FormulaToken> tokens;
            SplitFormula(expression, tokens);
            int count = 0;
            for (const FormulaToken& token : tokens)
                count += token.reference ? 1 : 0;
            // A logical value cannot be computed from parts: exactly one reference, to a Boolean
            // column, is accepted. The tokens are counted as well because the set holds a column
            // named twice only once.
            const bool single =
                count == 1 && referenced.size() == 1 && (*referenced.begin())->GetDataType() == DataTypes::Boolean;
            return single ? EvalSuccess : EvalInvalidValue;
        }
        std::u16string sample = expression;
        for (CEncapFamilyColumn* column : referenced) {
            const DataTypes::ColumnDataType type = column->GetDataType();
            // A column of another type stays in the sample as "{ID}"; only an Integer may stand in
            // for a Real.
            if (type != dataType && !(type == DataTypes::Integer && dataType == DataTypes::Real))
                continue;
            std::u16string replacement = type == DataTypes::Real ? u"1.1" : u"1";
            // When the target has no unit, the sample carries the column's: "{L}*2" with a Real L
            // in cm becomes "1.1cm*2". With a unit given it is "1.1*2".
            if (unit.empty())
                replacement += column->UnitType();
            // Only the exact text "{ID}" is replaced; a reference written with inner blanks stays
            // and makes the sample fail, as it names no number.
            const std::u16string reference = u"{" + column->ColumnID() + u"}";
            // The search goes on behind the inserted number, so the replacement is not searched
            // again.
            for (size_t at = sample.find(reference); at != std::u16string::npos;
                 at = sample.find(reference, at + replacement.size()))
                sample.replace(at, reference.size(), replacement);
        }
        return IsExpressionAccepted(sample, unit) ? EvalSuccess : EvalInvalidValue;
    });
}

// Only the code counts here, not the value; a positive code is accepted too. Without a provider no
// expression is accepted.
bool CTableEvaluator::IsExpressionAccepted(const std::u16string& expression, const std::u16string& unit) {
    return partfam::Guarded(false, [&] {
        double value = 0.0;
        return m_provider && m_provider->EvaluateExpression(expression, UnitOrUnitless(unit), value) >= 0;
    });
}

// Returns 0.0 for failure as well, so a caller cannot tell it from a true zero. ValueInUnit
// reports the difference.
double CTableEvaluator::EvaluateNumber(const std::u16string& expression, const std::u16string& unit) {
    return partfam::Guarded(0.0, [&] {
        if (!m_provider)
            return CStringUtil::ToDouble(expression.c_str());
        const std::u16string inUnit = UnitOrUnitless(unit);
        double value = 0.0, one = 0.0;
        if (m_provider->EvaluateExpression(expression, inUnit, value) != 0)
            return 0.0;
        if (m_provider->EvaluateExpression(u"1.0", inUnit, one) != 0)
            return 0.0;
        // Dividing by what "1.0" gives in the same unit cancels the factor to the base unit: "25"
        // in mm, answered in cm, is 2.5, and 2.5 / 0.1 is 25.
        return value / one;
    });
}

// Converts the provider's answer from the base unit explicitly. value is written only on success,
// so the caller's earlier content survives a failure.
bool CTableEvaluator::ValueInUnit(const std::u16string& expression, const std::u16string& unit, double& value) {
    return partfam::Guarded(false, [&] {
        if (!m_provider)
            return false;
        const std::u16string inUnit = UnitOrUnitless(unit);
        double number = 0.0;
        if (m_provider->EvaluateExpression(expression, inUnit, number) < 0)
            return false;
        std::u16string base;
        if (m_provider->GetBaseUnit(inUnit, base) < 0 || base.empty())
            base = kBaseLength;
        if (inUnit != base) {
            double converted = 0.0;
            if (m_provider->ConvertUnit(partfam::FormatGeneral(number), base, inUnit, converted) < 0)
                return false;
            number = converted;
        }
        value = number;
        return true;
    });
}

// Collects only the columns the formula names itself and adds them to the caller's set. At the
// first unknown name it stops, and the columns found before it remain in the set.
EvaluateResult CTableEvaluator::GetReferencedColumns(const std::u16string& formula,
                                                     std::set<CEncapFamilyColumn*>& columns) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        const TokenList tokens = Tokens(formula);
        if (!tokens)
            return EvalSyntaxError;
        for (const FormulaToken& token : *tokens) {
            if (!token.reference)
                continue;
            CEncapFamilyColumn* column = m_table->GetFamilyColumnByID(token.text);
            if (!column)
                return EvalInvalidReference;
            columns.insert(column);
        }
        return EvalSuccess;
    });
}

EvaluateResult CTableEvaluator::GetReferencedColumnsDeep(const std::u16string& formula,
                                                         std::set<CEncapFamilyColumn*>& columns) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> EvaluateResult {
        std::vector<CEncapFamilyColumn*> added;
        // The direct references are gathered apart from the caller's set, because only an
        // insertion that succeeds there marks a column as new. A column already in the set when
        // the method is called is therefore not followed.
        auto collect = [&](const std::u16string& text) {
            std::set<CEncapFamilyColumn*> direct;
            const EvaluateResult result = GetReferencedColumns(text, direct);
            for (CEncapFamilyColumn* column : direct)
                if (columns.insert(column).second)
                    added.push_back(column);
            return result;
        };
        // The result speaks of the given formula alone. An error in the formula of a column
        // further down is not reported, though the columns found before it are kept.
        const EvaluateResult result = collect(formula);
        // Follow newly found formula columns with a work list; a column already in the set is not
        // followed again, so cycles end.
        std::u16string text;
        while (!added.empty()) {
            CEncapFamilyColumn* column = added.back();
            added.pop_back();
            // Follows the column's general formula, not the values or localized texts that single
            // cells may have in its place.
            column->GetFormula(text);
            if (!text.empty())
                collect(text);
        }
        return result;
    });
}
