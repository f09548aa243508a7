#pragma once
// What the grid shows, as a value: a table, its order (index columns, direction) and
// its filter, compiled once into the SQL of every page query. No value ever becomes
// SQL text: literals and keys are bound parameters, names are quoted by the dialect.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FilterCompiler.h"
#include "engines/Engine.h"

// A column of an order that a title click (or the command line's --order) asks for.
struct TSortColumn {
    std::string Name;
    bool Descending = false;
};

// The view as a value: a table, its order and its filter, and a number that changes
// whenever the rows that pass change (order, filter, edits), so that work done for an
// older view can be told apart and dropped.
struct TViewSpec {
    engines::TableInfo Info;
    std::vector<std::string> IndexColumns;  // the order (empty: the row identity alone)
    bool Descending = false;
    // Per order column, whether it runs against Descending (empty: none does), for an
    // order of columns in mixed directions.
    std::vector<bool> Against;
    // No index serves the order: the grid's reader keeps it once, sorted, and reads every
    // page by its position there (TSortedView).
    bool Sorted = false;
    TFilter Filter;  // empty for none
    std::uint64_t Generation = 0;
    std::int64_t Count = -1;    // the exact row count when known
    std::int64_t Estimate = 0;  // the rows to expect until then
    // The catalog's estimate of the table's rows, filtered or not (0: none): a sample of the
    // table needs no larger share than it makes necessary.
    std::int64_t TableEstimate = 0;
};

class TViewQuery {
public:
    // indexColumns: the order (empty: the row identity alone); filter: compiled for this
    // table and engine (empty for none). EDatabaseError for an order column not found.
    // against: per order column, whether it runs against descending (empty: none does).
    TViewQuery(const engines::Dialect& dialect, const engines::TableInfo& table,
               std::vector<std::string> indexColumns, bool descending, TFilter filter = {},
               std::vector<bool> against = {});
    // The view of spec (whose Info must stay in place).
    TViewQuery(const engines::Dialect& dialect, const TViewSpec& spec)
        : TViewQuery(dialect, spec.Info, spec.IndexColumns, spec.Descending, spec.Filter, spec.Against) {}
    // The same rows in the opposite order.
    std::unique_ptr<TViewQuery> Reversed() const;

    // Reads large values short, for the grid's pages: memo text to its first PreviewBytes
    // bytes (the reader cuts it on a whole character), binary values (pictures, blobs) to
    // whether they are null (an empty value otherwise). Off: whole values.
    static constexpr std::size_t PreviewBytes = 256;
    void SetPreview(bool on) { preview_ = on; }
    bool Preview() const { return preview_; }

    // Every SELECT returns the table's columns in table order, then the key columns
    // that are no table column read as it is: the key of a row (the order columns
    // followed by the row identity, as far as not already among them, KeyWidth() of
    // them), for SelectAfter/SelectBefore and for editing.
    int ColumnCount() const;  // table columns
    const engines::TableInfo& Table() const { return table_; }
    bool Descending() const { return descending_; }
    int KeyWidth() const;
    // The result column that holds key column i.
    int KeyResultColumn(int i) const;
    const engines::ColumnInfo& KeyColumn(int i) const { return keyCols_[static_cast<std::size_t>(i)]; }
    // The row identity: its positions among the key columns; empty when the table has
    // none (then paging falls back to OFFSET and the table cannot be edited).
    const std::vector<int>& IdentityKeyPositions() const;
    // Whether a record can be found again by its identity (not so for a view without one).
    bool HasIdentity() const { return !IdentityKeyPositions().empty(); }
    // Whether a record can be edited by its identity: not by the rows' places of a table
    // without one (Dialect::ScanIdentity), which change with every update.
    bool Editable() const { return HasIdentity() && !scanIdentity_; }
    // The SQL expressions of the identity (quoted names or the rowid), for UPDATE/DELETE.
    const std::vector<std::string>& IdentityExpressions() const;

    TSqlText SelectFirst(std::int64_t limit) const;  // limit <= 0: all rows, streamed
    // The first rows among those whose identity lies within span of the view's first
    // identity, read along the identity and not through an index of a filtered column
    // (which would read every row that passes and sort them before the first one). Where
    // it fills the page, that is the first page (the rows not read come after it). Sql is
    // empty unless the view is filtered, ordered by a one-column identity alone, its memo
    // and binary columns (never filtered) come last, and the engine can keep its indexes out.
    TSqlText SelectFirstAlongIdentity(std::int64_t span, std::int64_t limit) const;
    // The rows after key in the order (limit of them), and the rows before key
    // nearest first (that is, in reverse order).
    TSqlText SelectAfter(const std::vector<engines::Param>& key, std::int64_t limit) const;
    TSqlText SelectBefore(const std::vector<engines::Param>& key, std::int64_t limit) const;
    TSqlText SelectLast(std::int64_t limit) const;  // the last rows, last first
    TSqlText SelectOffset(std::int64_t offset, std::int64_t limit) const;
    TSqlText Count() const;
    // Number of rows that come before key in the order (the 0-based row number of key).
    TSqlText CountBefore(const std::vector<engines::Param>& key) const;
    // Whether a filter leaves rows out.
    bool Filtered() const { return !filter_.Empty(); }

    // For an order kept apart (TSortedView): the identities of the rows that pass, in the
    // order, each column named as given (with place: first their row_number() in the order
    // under that name, the rows in no order); and the rows whose identity the SELECT rows
    // (of IdentityExpressions().size() columns, its values params) gives, in the order.
    TSqlText SelectIdentities(const std::vector<std::string>& names, const std::string& place) const;
    TSqlText SelectIdentityIn(const std::string& rows, std::vector<engines::Param> params) const;

    // The row of that identity (the values of IdentityExpressions), filtered or not.
    TSqlText SelectByIdentity(const std::vector<engines::Param>& identity) const;
    // The record as read (its identity and every column's value as stored) as it is now,
    // filtered or not, addressed as Update and Delete address it: by the primary key where
    // the table declares one, so that a rowid SQLite gave to another record never finds it.
    TSqlText SelectRecord(const std::vector<engines::Param>& identity,
                          const std::vector<engines::Param>& stored) const;
    // The smallest and the largest value of a one-column identity (each from an end of
    // its index).
    TSqlText IdentityBounds() const;

    // Deep pages by value group, where the order is one column and a one-column identity:
    // ValueAt gives the column's value at position j of the scan (reverse: from the end),
    // CountBeforeGroup the rows before that value's group in the scan, CountGroup the
    // group's size and SelectInGroup rows of the group by the identity, in the order.
    bool GroupPaging() const;
    TSqlText ValueAt(std::int64_t j, bool reverse) const;
    TSqlText CountBeforeGroup(const engines::Param& value, bool reverse) const;
    TSqlText CountGroup(const engines::Param& value) const;
    TSqlText SelectInGroup(const engines::Param& value, std::int64_t offset, std::int64_t limit) const;

    // The keys of a sample of about percent % of the table, in the order (key columns
    // only); Sql is empty when the engine cannot sample.
    TSqlText SampleKeys(double percent) const;

    // Edits. Insert and Update give back the identity of the row written (RETURNING the
    // IdentityExpressions; an Update only where Dialect::UpdateReturning); columns are
    // positions in the table, values theirs. An Insert of no columns takes every default.
    // Update and Delete take the record as read: its row identity and every column's value
    // as stored. They address it by the table's primary key where it declares one (its
    // rowid, which SQLite reuses, does not tell records apart), else by the identity, and
    // touch it only while the columns updated (for a Delete, all of them) still hold
    // exactly what was read.
    TSqlText Insert(const std::vector<std::size_t>& columns, std::vector<engines::Param> values) const;
    TSqlText Update(const std::vector<std::size_t>& columns, std::vector<engines::Param> values,
                    const std::vector<engines::Param>& identity,
                    const std::vector<engines::Param>& stored) const;
    TSqlText Delete(const std::vector<engines::Param>& identity,
                    const std::vector<engines::Param>& stored) const;
    TSqlText DeleteAll() const;

private:
    // One term of a key arm: key column Col compared with the key's value.
    struct KeyTerm {
        enum Kind { Equal, IsNull, IsNotNull, After, RowAfter } Kind;  // RowAfter: all columns
        std::size_t Col;
    };
    using KeyArm = std::vector<KeyTerm>;

    // SELECT list, FROM, WHERE (filter and, with key, the rows after key in the scan
    // order), ORDER BY (reversed when reverse) and LIMIT/OFFSET.
    TSqlText Select(const std::vector<engines::Param>* key, bool reverse, std::int64_t limit,
                    std::int64_t offset) const;
    // The rows that come after key when scanning in the order (reverse: in the reversed
    // order) as disjoint arms, each an equality prefix and one range of the key columns,
    // so that an index on them serves every arm as a single range.
    // rowValue: the arms without nulls as one row-value comparison, which a page reads as
    // one range of an index on all the key columns.
    std::vector<KeyArm> KeyArms(const std::vector<engines::Param>& key, bool reverse,
                                bool rowValue = true) const;
    // An arm as SQL, its values appended to q with placeholders numbered on from q.Params.
    std::string ArmSql(const KeyArm& arm, const std::vector<engines::Param>& key, bool reverse,
                       TSqlText& q) const;
    // " WHERE filter AND arm" (or without either), placeholders numbered on from q.Params.
    std::string ArmWhere(const KeyArm* arm, const std::vector<engines::Param>& key, bool reverse,
                         TSqlText& q) const;
    // Whether a page after key reads along the groups of one column's values (the order is
    // one column with an index of its own, on an engine whose indexes do not order equal
    // values by the identity), and that page.
    bool GroupKeyset(const std::vector<engines::Param>& key, std::int64_t limit) const;
    TSqlText SelectAfterInGroups(const std::vector<engines::Param>& key, bool reverse,
                                 std::int64_t limit) const;
    // The first limit rows (<= 0: all) of the union of arms (each selecting the key columns
    // as compared), in the order: at most arms x limit rows are sorted.
    std::string UnionOfArms(const std::vector<std::string>& arms, bool reverse, std::int64_t limit) const;
    std::string SelectList(bool keysAsCompared) const;
    // Whether key column i is read from its table column (mayPreview: also where a
    // preview cuts that column short), and the most columns a SELECT returns.
    bool KeyReadFromItsColumn(std::size_t i, bool mayPreview) const;
    int WidestSelect() const;
    void PlaceKeyColumns();  // fills keyResultColumns_
    std::string OrderBy(bool reverse) const;
    // The dialect's ScanWindow for a page of limit rows after key (none: from the start,
    // or the end where reverse), its values appended to q; "" where it has none.
    std::string ScanWindow(const std::vector<engines::Param>* key, bool reverse, std::int64_t limit,
                           TSqlText& q) const;
    // Whether key column i runs descending in this scan.
    bool KeyDescending(std::size_t i, bool reverse) const {
        return (descending_ != reverse) != (i < against_.size() && against_[i]);
    }
    bool MixedDirections() const;
    std::string KeyOperand(std::size_t i) const;       // key column i as compared (with collation)
    std::string KeyEqualOperand(std::size_t i) const;  // key column i as tested by =
    std::string From() const;
    // " WHERE identity = values", the values appended to q.
    std::string IdentityWhere(const std::vector<engines::Param>& identity, TSqlText& q) const;
    // " WHERE" the record as read (see Update), checked columns holding their stored values.
    std::string RecordWhere(const std::vector<engines::Param>& identity,
                            const std::vector<engines::Param>& stored,
                            const std::vector<std::size_t>& checked, TSqlText& q) const;
    // Table column c holds value exactly (nulls too), the value appended to q.
    std::string StillHolds(std::size_t c, const engines::Param& value, TSqlText& q) const;
    std::string Returning() const;
    // The filter's condition with its values appended to q (placeholders numbered on).
    std::string FilterSql(TSqlText& q) const;
    // " WHERE filter AND cond" (or less); value, when given, is bound where cond says "?v".
    std::string WhereWith(const std::string& cond, const engines::Param* value, TSqlText& q) const;
    void RequireIdentity(const std::vector<engines::Param>& key) const;

    const engines::Dialect& dialect_;
    const engines::TableInfo& table_;
    std::vector<std::string> indexColumns_;
    bool descending_;
    std::vector<bool> orderAgainst_;  // as given, per order column
    std::vector<bool> against_;       // per key column: runs against descending_
    bool preview_ = false;
    std::vector<std::string> keyExprs_;         // order columns + identity, as SQL
    std::vector<engines::ColumnInfo> keyCols_;  // their column info (type, nullability)
    std::vector<int> keyTableColumns_;          // their table column, -1 for the rowid
    std::vector<int> keyResultColumns_[2];      // where a SELECT returns them, without and with preview
    std::vector<int> identityPositions_;
    std::string orderTail_;  // ordered by but not read: what orders rows apart in a table without an identity
    std::vector<std::string> identityExprs_;
    bool scanIdentity_ = false;  // the identity is the rows' places (Dialect::ScanIdentity)
    TFilter filter_;
};
