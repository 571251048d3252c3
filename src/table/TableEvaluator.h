// CTableEvaluator: computes table cells from formulas, evaluates formula texts for one row and
// checks formulas before they are stored.
//
// A formula is literal text with column references in braces, "{ID}"; white space just inside
// the braces is ignored and there is no escape for braces. Each reference is replaced by the
// referenced cell's value in the same row; numeric expressions go to the host's evaluator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/DataTypes.h"

class CEncapFamilyTable;
class CEncapFamilyColumn;
class IEvaluatorProvider;

namespace partfam {
class CellRow;
}

// One piece of a split formula: literal text exactly as written, or a trimmed column ID.
struct FormulaToken {
    bool reference = false;
    std::u16string text;
};

class CTableEvaluator {
public:
    enum EvaluateResult {
        EvalSuccess = 0,
        EvalCircularReference = 1,
        EvalSyntaxError = 2,
        EvalFailed = 3,
        EvalInvalidRange = 4,
        EvalInvalidReference = 5,
        EvalInvalidValue = 6,
        EvalNoValue = 7,
        EvalUnitless = 8, // a value, obtained only by evaluating without units
    };

    // Takes the provider from the table's family; a table without a family gives none.
    explicit CTableEvaluator(CEncapFamilyTable* table);
    virtual ~CTableEvaluator();
    CTableEvaluator(const CTableEvaluator&) = delete;
    CTableEvaluator& operator=(const CTableEvaluator&) = delete;

    // Computes one cell; on 0 or 8 its value is in the column's value cache.
    EvaluateResult EvaluateCell(const std::u16string& rowId, const std::u16string& columnId,
                                const std::u16string& language);
    // The same for a column of the table, found already.
    EvaluateResult EvaluateCell(const std::u16string& rowId, CEncapFamilyColumn& column,
                                const std::u16string& language);
    // Evaluates a formula that is not stored in a cell, for one row; nothing is cached.
    EvaluateResult EvaluateText(const std::u16string& text, DataTypes::ColumnFormulaType formulaType,
                                DataTypes::ColumnDataType dataType, const std::u16string& rowId,
                                const std::u16string& unit, std::u16string& value);
    EvaluateResult CheckSyntax(const std::u16string& formula, DataTypes::ColumnFormulaType formulaType,
                               DataTypes::ColumnDataType dataType, const std::u16string& unit);
    EvaluateResult GetReferencedColumns(const std::u16string& formula, std::set<CEncapFamilyColumn*>& columns);
    EvaluateResult GetReferencedColumnsDeep(const std::u16string& formula, std::set<CEncapFamilyColumn*>& columns);
    // 0 success, 1 unpaired brace.
    int SplitFormula(const std::u16string& text, std::vector<FormulaToken>& tokens);
    EvaluateResult CheckPartSyntax(const std::u16string& expression, DataTypes::ColumnDataType dataType,
                                   const std::u16string& unit, bool& hasReferences);
    bool IsExpressionAccepted(const std::u16string& expression, const std::u16string& unit);
    double EvaluateNumber(const std::u16string& expression, const std::u16string& unit);
    // Converts a value the provider gave for the unit from the provider's base unit into it.
    bool ValueInUnit(const std::u16string& expression, const std::u16string& unit, double& value);
    static std::u16string ConcatenateText(const std::u16string& text);
    // The enumerator's name ("EvalSyntaxError"); "EvalUnknown" for other values.
    static const char* GetResultName(EvaluateResult result);
    static std::u16string Unquote(const std::u16string& text);

    // The most text, in bytes of UTF-16, that one evaluation may derive: a cell's value and each
    // text made on the way to it (references read in, joined texts). Past it the cell fails with
    // EvalFailed and GetLastFailure says why. Formulas that join a text to itself column after
    // column would otherwise double it until memory runs out. One setting for the process;
    // 0 restores the default.
    static constexpr std::size_t kDefaultMaxTextBytes = std::size_t(1) << 20;
    static void SetMaxTextBytes(std::size_t bytes);
    static std::size_t GetMaxTextBytes();
    // Why the last cell evaluated failed, where its code alone does not say ("the text derived in
    // column c7 is longer than 1 MiB"); empty when it did not fail so. Each evaluation of a cell
    // that is not in the store starts afresh.
    const std::string& GetLastFailure() const { return m_lastFailure; }

    // The split formulas the evaluator remembers: at most kTokenCacheCapacity texts, each at most
    // kMaxCachedFormulaLength long; a full cache starts over.
    static constexpr std::size_t kTokenCacheCapacity = 4096;
    static constexpr std::size_t kMaxCachedFormulaLength = 1024;
    std::size_t GetTokenCacheSize() const { return m_tokenCache.size(); }

private:
    friend class CEncapFamilyColumn; // its reads hand their resolved row to EvaluateCell

    struct Outcome {
        EvaluateResult result;
        std::u16string value;
    };

    using TokenList = std::shared_ptr<const std::vector<FormulaToken>>;
    // A formula's split with the column each reference names in the table.
    struct ResolvedFormula {
        TokenList tokens;
        std::vector<CEncapFamilyColumn*> columns; // by token; null for a literal or an ID the table lacks
    };
    using ResolvedList = std::shared_ptr<const ResolvedFormula>;
    // What a column remembers of the formula text it evaluated last (see Resolve).
    struct FormulaMemo {
        std::u16string text;
        uint64_t columnsGeneration = 0; // of the table's columns by ID when the columns were found
        ResolvedList resolved;
        // A custom column's range text and the value it gives (its default, else its minimum).
        bool rangeKnown = false;
        std::u16string rangeText, rangeValue;
    };
    // The split and the referenced columns of a formula text with braces, through the column's
    // memo: a column's cells nearly all share one formula, and splitting it (a hash of the whole
    // text) and finding each referenced column by its ID (a hash that ignores letter case) at
    // every cell showed in cold evaluations. The memo holds while the text is the same and no
    // column was added, removed or replaced; the list stays valid while the caller holds it.
    // Null on an unpaired brace.
    ResolvedList Resolve(CEncapFamilyColumn& column, const std::u16string& text);
    // Splits through the token cache; null on an unpaired brace. The list stays valid while the
    // caller holds it, also when a nested evaluation makes the cache start over. A text without
    // braces gives one literal token held in a scratch list that the next such split overwrites;
    // callers make no nested evaluation while they hold it (such a text has no references).
    TokenList Tokens(const std::u16string& text);
    // Unquote's text appended to out.
    static void AppendUnquoted(std::u16string& out, std::u16string_view text);
    // Whether ConcatenateText would give the text back as it is: nothing to join, trim or unquote.
    static bool IsPlainText(const std::u16string& text);
    // The text a cell is computed from: a localized cell value, the raw cell, a localized
    // formula or the column's formula, in that order; a custom column's range gives its value.
    void CellFormula(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                     std::u16string& text);
    // EvaluateCell for a row resolved already. With a value to fill, the value is handed back
    // there and one obtained without units is not cached (the column's read does not keep it);
    // without, every value goes into the cache.
    EvaluateResult EvaluateCell(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                                std::u16string* value);
    // With a formula text given, that text is the cell's (CellFormula was asked already); it may be
    // moved from, and formulaIsLiteral says whether it has no brace.
    EvaluateResult EvaluateCellAt(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                                  std::u16string* formula, std::u16string* value, bool formulaIsLiteral = false);
    // EvaluateCell once the guard let it through.
    EvaluateResult EvaluateGuarded(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                                   std::u16string* value);
    // Evaluates, deepest first, the uncached cells that the cell's formula reaches in its row,
    // so that a long chain of formula columns is computed without deep recursion.
    // The cell's own formula text is left in formula.
    // True when that text has no brace at all (a literal).
    bool EvaluateReferencesFirst(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                                 std::u16string& formula);
    // The value of the referenced column's cell in the row; EvalFailed for no column.
    EvaluateResult ReadReference(partfam::CellRow& row, CEncapFamilyColumn* column, const std::u16string& language,
                                 std::u16string& value);
    bool IsCached(const partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language);
    // The provider's value of a numeric cell from its two expressions: with the column's unit,
    // else without units (EvalUnitless), converted from the unit's base unit; EvalFailed when
    // neither gives one.
    EvaluateResult ProviderValue(const std::u16string& unitExpression, const std::u16string& plainExpression,
                                 const std::u16string& unit, std::u16string& result);
    // The same number before it becomes a text.
    EvaluateResult ProviderNumber(const std::u16string& unitExpression, const std::u16string& plainExpression,
                                  const std::u16string& unit, double& number);
    // A value without units is not kept, so each read evaluates the cell anew. What its formula
    // became once its references were read in is kept instead, and a read finds it here and asks
    // the provider again: the same calls, value and code as the whole evaluation, without the
    // work of reading the formula and its references. True when a plan answered.
    // Called by a column's read before it looks in the store: a cell with a plan has no value
    // there (keeping one would have ended the plan).
    // Most tables keep no plan: that is told here, without a call at every read.
    bool ReadUnitlessPlan(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                          std::u16string& value, EvaluateResult& result) {
        return !m_unitlessPlans.empty() && m_depth == 0 && ReadKeptUnitlessPlan(row, column, language, value, result);
    }
    bool ReadKeptUnitlessPlan(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                              std::u16string& value, EvaluateResult& result);
    void KeepUnitlessPlan(partfam::CellRow& row, CEncapFamilyColumn& column, const std::u16string& language,
                          const std::u16string& unit, const std::u16string& unitExpression,
                          const std::u16string& plainExpression);
    // True, with the reason kept, when the text is past the budget.
    bool OverBudget(const std::u16string& text, const CEncapFamilyColumn* column);
    [[gnu::noinline]] bool NoteOverBudget(const CEncapFamilyColumn* column, std::size_t limit);
    std::u16string LocalizeNumber(const std::u16string& literal) const;
    double FromBaseUnit(double value, const std::u16string& unit);
    std::u16string FormatResult(double value) const;
    // partfam::FormatGeneral through a small memo of the numbers formatted lately: a column's
    // values repeat from member to member, and the host's answer is formatted twice per cell
    // (for the unit conversion and as the value).
    std::u16string FormatNumber(double value, int precision) const;

    CEncapFamilyTable* m_table;
    // Keyed on the formula text alone: a split depends on nothing else, so no document change
    // makes an entry wrong and nothing needs invalidating; only the size is bounded.
    std::unordered_map<std::u16string, TokenList> m_tokenCache;
    // The cells under evaluation right now, by row ID and column: a re-entry is a circular
    // reference. Few at a time, so a list beats a set of "row{column" keys built at every cell.
    struct Evaluating {
        const std::u16string* rowId;
        const CEncapFamilyColumn* column;
    };
    std::vector<Evaluating> m_evaluating;
    IEvaluatorProvider* m_provider;

    std::vector<FormulaToken> m_literalTokens;
    int m_depth = 0;
    // Results of the current top-level evaluation that the value store does not keep (failures
    // and values obtained without units), by column; all of one row and language.
    std::map<const CEncapFamilyColumn*, Outcome> m_uncachedOutcomes;
    // EvaluateReferencesFirst's work lists.
    struct PendingColumn {
        CEncapFamilyColumn* column;
        bool expanded;
    };
    std::vector<PendingColumn> m_pending;
    std::vector<const CEncapFamilyColumn*> m_seen;

    // The expressions of cells whose value came without units, by column slot and row slot. A
    // read of a large table walks its rows: each touches its row's small entry and one slice of
    // its column's text, both in row order, so that the walk streams through memory rather than
    // jumping between three strings of every row.
    //
    // A plan holds while the family's documents (formulas, cells, units), the values in the store
    // (the references) and the store's slots are all as they were when it was made, and while it
    // is read in the same language. The first two are the same for every plan that can still
    // hold, so they are kept once per column with an epoch: a plan holds while its epoch is its
    // column's and the column's stamps are current. A new stamp starts a new epoch, which drops
    // all the column's older plans and their text at once.
    struct UnitlessPlan {
        uint32_t epoch = 0;  // its column's epoch when it was kept; 0: no plan
        uint32_t offset = 0; // in its column's text: the unit expression, the plain one, room for the value
        uint16_t unitLength = 0;
        uint16_t plainLength = 0;
        uint8_t language = 0; // index in its column's languages
        // The text of the number the provider gave last, so that an unchanged number is not
        // formatted again.
        uint8_t textLength = 0;
        bool formatted = false;
        double number = 0.0;
    };
    struct UnitlessColumn {
        uint32_t epoch = 0;
        uint64_t documentsRevision = 0;
        uint64_t valuesGeneration = 0;
        std::u16string unit;
        std::vector<std::u16string> languages;
        std::u16string text;             // the plans' slices, appended as they are kept
        size_t liveUnits = 0;            // of the text, what plans of this epoch still use
        std::vector<UnitlessPlan> byRow; // dense: one read touches one entry
    };
    // Room after a plan's expressions for the text of its number: FormatResult gives at most 15
    // units ("-1.2345678e+308"); a longer text is formatted at each read.
    static constexpr uint16_t kUnitlessTextRoom = 16;
    static size_t PlanUnits(const UnitlessPlan& plan) {
        return size_t(plan.unitLength) + plan.plainLength + kUnitlessTextRoom;
    }
    void EndUnitlessPlan(UnitlessColumn& plans, UnitlessPlan& plan);
    void CompactUnitlessText(UnitlessColumn& plans);
    std::vector<UnitlessColumn> m_unitlessPlans;
    uint64_t m_unitlessSlotGeneration = 0; // the store's slot generation the plans' row slots are of
    // The expressions handed to the provider at a read, reused so that a read allocates nothing;
    // a read the provider causes while it answers another uses strings of its own.
    std::u16string m_planUnitExpression;
    std::u16string m_planPlainExpression;
    bool m_askingForPlan = false; // while the provider answers a plan, which no new plan may move
    std::string m_lastFailure;
    struct FormattedNumber {
        bool used = false;
        int precision = 0;
        uint64_t bits = 0; // of the double
        std::u16string text;
    };
    mutable std::array<FormattedNumber, 256> m_formatted; // by a hash of the bits
    // EvaluateCellAt's texts at the top level (depth 1), kept for their room.
    struct Scratch {
        std::u16string unitExpression, plainExpression, read;
        // Emptied for the next cell; a text past a few KiB is not kept.
        void Reset() {
            for (std::u16string* text : {&unitExpression, &plainExpression, &read}) {
                if (text->capacity() > kKeptScratch)
                    std::u16string().swap(*text);
                text->clear();
            }
        }
        static constexpr std::size_t kKeptScratch = 4096;
    };
    Scratch m_scratch;
};

// Scope guard for one cell evaluation: finds re-entry of the same row and column.
class CCircularDependencyChecker {
public:
    CCircularDependencyChecker(const std::u16string& rowId, const std::u16string& columnId,
                               std::set<std::u16string>* guard);
    virtual ~CCircularDependencyChecker();
    CCircularDependencyChecker(const CCircularDependencyChecker&) = delete;
    CCircularDependencyChecker& operator=(const CCircularDependencyChecker&) = delete;

    bool IsCircular() const { return m_circular; }

private:
    std::set<std::u16string>* m_guard;
    bool m_circular;
    std::u16string m_key;
};
