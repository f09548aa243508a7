#pragma once
// A filter as data: a list of conditions (field, operator, value), read once from the
// expression text where a user or the command line types one, and compiled once per
// view into SQL whose values are bound parameters. No value ever becomes SQL text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/Engine.h"

struct TSqlText {
    std::string Sql;
    std::vector<engines::Param> Params;
};

// The six comparisons; a text that holds the value, or begins with it, in any letter
// case; a null field, or one that is not null.
enum class TFilterOperator { LT, LE, EQ, NE, GE, GT, Contains, Starts, IsNull, NotNull };
inline constexpr TFilterOperator AllFilterOperators[] = {
    TFilterOperator::LT,     TFilterOperator::LE,     TFilterOperator::EQ,       TFilterOperator::NE,
    TFilterOperator::GE,     TFilterOperator::GT,     TFilterOperator::Contains, TFilterOperator::Starts,
    TFilterOperator::IsNull, TFilterOperator::NotNull};

// The operator as an expression writes it: "<", "<=", "=", "<>", ">=", ">", "CONTAINS",
// "STARTS", "IS NULL", "IS NOT NULL".
std::string_view FilterOperatorText(TFilterOperator op);
// The operator as a person reads it: "is below", "is at most", "is", "is not", "is at
// least", "is above", "contains", "starts with", "is empty", "is not empty".
const char* FilterOperatorWords(TFilterOperator op);
// The operator of that text (words in any letter case, one blank between them), or none.
std::optional<TFilterOperator> FilterOperatorOf(std::string_view text);
// Whether the operator tests for null and takes no value.
inline bool IsNullTest(TFilterOperator op) {
    return op == TFilterOperator::IsNull || op == TFilterOperator::NotNull;
}
// Whether the operator compares text ignoring letter case.
inline bool IsTextMatch(TFilterOperator op) {
    return op == TFilterOperator::Contains || op == TFilterOperator::Starts;
}

// One term of a filter: the field compared with a value as typed. On a text field a value
// of at least one character followed by "*" is a prefix test under = and <>. A null test
// has no value (Value is empty).
struct TFilterCondition {
    std::string Field;
    TFilterOperator Op = TFilterOperator::EQ;
    std::string Value;
    bool operator==(const TFilterCondition&) const = default;
};
using TFilterConditions = std::vector<TFilterCondition>;

// The column of that name: an exact match wins over one that differs only in letter case
// (PostgreSQL tables may hold both "a" and "A"); nullptr when there is none.
const engines::ColumnInfo* FindColumn(const engines::TableInfo& table, std::string_view name);

// Reads a filter expression of the column filter bar:
//   expression := term { " AND " term }
//   term       := "(" field-name " " op " " literal ")" | "(" field-name " IS " ["NOT "] "NULL)"
//   op         := < | <= | = | <> | >= | > | CONTAINS | STARTS
//   field-name := name | '"' { char | '""' } '"'
//   literal    := "'" { char | "''" } "'" | number
// Blanks between the parts are free; AND and the words in any letter case; a number is
// written as it stands (-12, 3.5, 1E6) and read as the text it is. Field names compare
// case-insensitively and come back as the table spells them. EDatabaseError "Invalid
// filter expression at position N: ..." (counted from 1) or "Field '<name>' not found".
// An empty expression is no condition.
TFilterConditions ParseFilter(std::string_view expression, const engines::TableInfo& table);
// The expression of conditions, which ParseFilter reads back to the same conditions.
std::string FilterExpression(const TFilterConditions& conditions);
// The conditions as a person reads them: Category is at least "Shark" and Length_In is
// below 59 (a value that is a number unquoted); "" for none.
std::string FilterInWords(const TFilterConditions& conditions);

// Conditions checked against a table and compiled for one engine: every field must be
// one that can be compared, every value is converted to its field's type (EDatabaseError
// otherwise, also for a small-integer or word value out of range). Text compares
// byte-wise; a prefix test is a range, so that an index serves it. CONTAINS and STARTS
// take a text field and ignore letter case (every letter the engine knows: "garcía"
// finds "García"), the value's % and _ matching themselves. A null passes only IS NULL. Conditions keeps the
// field names as the table spells them. A copy may be used with another connection to the same engine.
class TFilter {
public:
    TFilter() = default;  // no filter: every row passes
    TFilter(TFilterConditions conditions, const engines::TableInfo& table, const engines::Dialect& dialect);

    bool Empty() const { return conditions_.empty(); }
    const TFilterConditions& Conditions() const { return conditions_; }
    // The condition as SQL ("" for none), its values appended to params and its
    // placeholders numbered on from them.
    std::string Sql(const engines::Dialect& dialect, std::vector<engines::Param>& params) const;

private:
    void Compile(const TFilterCondition& c, const engines::ColumnInfo& col, const engines::Dialect& dialect);
    void Text(const std::string& sql) { pieces_.back() += sql; }
    void Bind(engines::Param value);
    // sql with value bound at each "?".
    void BindEach(const std::string& sql, const engines::Param& value);
    // A text comparison by bytes, op as SQL; negated: <> or NOT LIKE.
    void CompareBytes(const engines::ColumnInfo& col, const engines::Dialect& dialect,
                      const std::string& name, const std::string& op, const engines::Param& value,
                      bool negated);

    TFilterConditions conditions_;
    // The SQL with a placeholder between each two pieces, the first for values_[0].
    std::vector<std::string> pieces_;
    std::vector<engines::Param> values_;
};

// ParseFilter and TFilter in one: the expression compiled for the table.
TFilter CompileFilter(std::string_view expression, const engines::TableInfo& table,
                      const engines::Dialect& dialect);
