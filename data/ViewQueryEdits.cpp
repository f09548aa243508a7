// The view's writing statements: insert, and update and delete of a record as read (and
// the read of such a record again, addressed as they address it).
#include <numeric>
#include <stdexcept>

#include "DbError.h"
#include "ViewQuery.h"

using engines::ColumnInfo;
using engines::Param;

// Builds parameterised INSERT, UPDATE, DELETE and re-read statements for one record, with the SQL
// text and its bound values growing together in a TSqlText. RecordWhere finds the row by its key,
// or by its identity in a table without one, then calls StillHolds for each column still to be
// compared with the value read earlier. Placeholders are numbered from the count of bound values,
// so text and values must be appended in the same order.
std::string TViewQuery::StillHolds(std::size_t c, const Param& value, TSqlText& q) const {
    const ColumnInfo& col = table_.Columns[c];
    const std::string name = dialect_.QuoteIdent(col.Name);
    // Returns before anything is bound, so a null takes up no placeholder number.
    if (value.kind == Param::Null) return name + " IS NULL";
    // Text by its bytes where the engine's collations take other texts as equal.
    const bool bytes = IsTextType(col.Type) && dialect_.EqualityNeedsByteOrder();
    const std::string operand = bytes ? dialect_.ByteOrderOperand(col, name) : name;
    std::string bound;
    // The engine's template may wrap the value in an expression; each ? in it becomes a
    // placeholder with its own copy of the value.
    for (char ch : bytes ? dialect_.ByteOrderValue(col) : std::string("?")) {
        if (ch != '?') {
            bound += ch;
            continue;
        }
        q.Params.push_back(value);
        bound += dialect_.Placeholder(static_cast<int>(q.Params.size()));
    }
    return dialect_.NullSafeEqual(col, operand, bound);
}

std::string TViewQuery::RecordWhere(const std::vector<Param>& identity, const std::vector<Param>& stored,
                                    const std::vector<std::size_t>& checked, TSqlText& q) const {
    // stored is indexed by table column position, so a partial record would pair values with the
    // wrong columns or read past the end.
    if (stored.size() != table_.Columns.size()) throw std::logic_error("the record was not read whole");
    std::vector<bool> done(table_.Columns.size(), false);
    std::string sql;
    if (table_.KeyColumns.empty()) {
        sql = IdentityWhere(identity, q);
    } else {
        // Plain equality, which the key's index serves; exactness comes with the checks.
        sql = " WHERE ";
        for (std::size_t k = 0; k < table_.KeyColumns.size(); ++k) {
            const ColumnInfo* col = FindColumn(table_, table_.KeyColumns[k]);
            if (!col) throw EDatabaseError("Field '" + table_.KeyColumns[k] + "' not found");
            // The distance from the start of Columns turns the pointer into the index that stored
            // and done share.
            const auto c = static_cast<std::size_t>(col - table_.Columns.data());
            const std::string name = dialect_.QuoteIdent(col->Name);
            sql += k ? " AND " : "";
            if (stored[c].kind == Param::Null) {
                sql += name + " IS NULL";  // SQLite lets a key other than the rowid hold one
                done[c] = true;
            } else {
                q.Params.push_back(stored[c]);
                sql += name + " = " + dialect_.Placeholder(static_cast<int>(q.Params.size()));
                // A text key stays open where plain equality is too loose: if the engine takes
                // 'abc' and 'ABC' as equal, a byte comparison follows when checked lists the
                // column.
                done[c] = !(IsTextType(col->Type) && dialect_.EqualityNeedsByteOrder());
            }
        }
    }
    for (std::size_t c : checked) {
        // Skips key columns already settled above, and repeats within checked.
        if (done[c]) continue;
        done[c] = true;
        sql += " AND " + StillHolds(c, stored[c], q);
    }
    return sql;
}

std::string TViewQuery::Returning() const {
    std::string sql = " RETURNING ";
    for (std::size_t i = 0; i < identityExprs_.size(); ++i) sql += (i ? ", " : "") + identityExprs_[i];
    return sql;
}

TSqlText TViewQuery::Insert(const std::vector<std::size_t>& columns, std::vector<Param> values) const {
    TSqlText q;
    q.Sql = "INSERT INTO " + dialect_.QuoteTable(table_);
    if (columns.empty()) {
        q.Sql += dialect_.EmptyInsertValues();
    } else {
        std::string names, placeholders;
        // values must run parallel to columns: the nth column takes placeholder n + 1.
        for (std::size_t n = 0; n < columns.size(); ++n) {
            names += (n ? ", " : "") + dialect_.QuoteIdent(table_.Columns[columns[n]].Name);
            placeholders += (n ? ", " : "") + dialect_.Placeholder(static_cast<int>(n + 1));
        }
        q.Sql += " (" + names + ") VALUES (" + placeholders + ")";
        q.Params = std::move(values);
    }
    q.Sql += Returning();
    return q;
}

TSqlText TViewQuery::Update(const std::vector<std::size_t>& columns, std::vector<Param> values,
                            const std::vector<Param>& identity, const std::vector<Param>& stored) const {
    TSqlText q;
    // The new values go in first because SET uses placeholders 1 to n. With two columns set, the
    // first value bound by RecordWhere gets number 3.
    q.Params = std::move(values);
    q.Sql = "UPDATE " + dialect_.QuoteTable(table_) + " SET ";
    for (std::size_t n = 0; n < columns.size(); ++n)
        q.Sql += (n ? ", " : "") + dialect_.QuoteIdent(table_.Columns[columns[n]].Name) + " = " +
                 dialect_.Placeholder(static_cast<int>(n + 1));
    // Only the columns being written are checked, so a change made meanwhile to another non-key
    // column does not stop the update.
    q.Sql += RecordWhere(identity, stored, columns, q);
    if (dialect_.UpdateReturning()) q.Sql += Returning();
    return q;
}

TSqlText TViewQuery::SelectRecord(const std::vector<Param>& identity,
                                  const std::vector<Param>& stored) const {
    TSqlText q;
    q.Sql = "SELECT " + SelectList(false) + From();
    // The key's values exactly, where plain equality would match others too.
    std::vector<std::size_t> key;
    for (const std::string& name : table_.KeyColumns)
        if (const ColumnInfo* col = FindColumn(table_, name))
            key.push_back(static_cast<std::size_t>(col - table_.Columns.data()));
    q.Sql += RecordWhere(identity, stored, key, q);
    return q;
}

TSqlText TViewQuery::Delete(const std::vector<Param>& identity, const std::vector<Param>& stored) const {
    TSqlText q;
    q.Sql = "DELETE" + From();
    // Every column is checked, so the delete matches no row if any value differs from the one
    // read.
    std::vector<std::size_t> every(table_.Columns.size());
    std::iota(every.begin(), every.end(), std::size_t{0});
    q.Sql += RecordWhere(identity, stored, every, q);
    return q;
}

// No condition is added, so this empties the table whatever filter the view has.
TSqlText TViewQuery::DeleteAll() const { return {"DELETE" + From(), {}}; }
