// The view query's shape: its key columns (the order, then the row identity), where a
// SELECT returns them, its order and the pieces of SQL its statements share.
#include "ViewQuery.h"

#include <algorithm>
#include <stdexcept>

#include "DbError.h"

using engines::ColumnInfo;
using engines::Param;

TViewQuery::TViewQuery(const engines::Dialect& dialect, const engines::TableInfo& table,
                       std::vector<std::string> indexColumns, bool descending, TFilter filter,
                       std::vector<bool> against)
    : dialect_(dialect),
      table_(table),
      indexColumns_(indexColumns),
      descending_(descending),
      orderAgainst_(against),
      filter_(std::move(filter)) {
    auto keyPosition = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < keyCols_.size(); ++i)
            if (keyCols_[i].Name == name) return static_cast<int>(i);
        return -1;
    };
    const auto addColumn = [&](const ColumnInfo& col) {
        keyCols_.push_back(col);
        keyExprs_.push_back(dialect.QuoteIdent(col.Name));
        keyTableColumns_.push_back(static_cast<int>(&col - table.Columns.data()));
    };
    for (std::size_t i = 0; i < indexColumns.size(); ++i) {
        const ColumnInfo* col = FindColumn(table, indexColumns[i]);
        if (!col) throw EDatabaseError("Field '" + indexColumns[i] + "' not found");
        if (keyPosition(col->Name) >= 0) continue;
        addColumn(*col);
        against_.resize(keyCols_.size(), false);
        against_.back() = i < against.size() && against[i];
    }

    // The row identity. On SQLite the rowid is preferred: every index carries it, so the
    // tie-breaker costs nothing. A single INTEGER PRIMARY KEY column is the rowid itself.
    // A table as wide as the engine's result sets has no room for the rowid beside its
    // columns: there the primary key serves, or the table has no identity (read-only).
    std::vector<std::string> identityColumns;
    const std::string rowid = table.HasRowId ? dialect.RowIdExpression(table) : std::string();
    const ColumnInfo* rowidAlias = nullptr;
    if (table.HasRowId && table.KeyColumns.size() == 1) {
        const ColumnInfo* pk = FindColumn(table, table.KeyColumns[0]);
        if (pk && pk->Type == ftAutoInc) rowidAlias = pk;
    }
    if (rowidAlias) {
        identityColumns.push_back(rowidAlias->Name);
    } else if (!rowid.empty() && WidestSelect() < dialect.MaxResultColumns()) {
        ColumnInfo col;
        col.Name = rowid;
        col.Type = ftAutoInc;
        col.NotNull = true;
        identityPositions_.push_back(static_cast<int>(keyCols_.size()));
        identityExprs_.push_back(rowid);
        keyCols_.push_back(col);
        keyExprs_.push_back(rowid);
        keyTableColumns_.push_back(-1);
    } else {
        identityColumns = table.KeyColumns;
        // Without one, the rows' places where the engine has them: pages in an order in
        // which every row comes once, but nothing to edit a row by.
        const std::vector<ColumnInfo> scan = identityColumns.empty() && rowid.empty()
                                                 ? dialect.ScanIdentity(table)
                                                 : std::vector<ColumnInfo>();
        for (const ColumnInfo& col : scan) {
            identityPositions_.push_back(static_cast<int>(keyCols_.size()));
            identityExprs_.push_back(col.Name);
            keyCols_.push_back(col);
            keyExprs_.push_back(col.Name);
            keyTableColumns_.push_back(-1);
        }
        scanIdentity_ = !scan.empty();
        // Still the order's last word, so that pages read by OFFSET keep their places.
        if (identityColumns.empty() && scan.empty())
            orderTail_ = !rowid.empty() ? rowid : !keyCols_.empty() ? dialect.OrderTieBreaker(table) : "";
    }
    for (const auto& name : identityColumns) {
        const ColumnInfo* col = FindColumn(table, name);
        if (!col) throw EDatabaseError("Field '" + name + "' not found");
        int pos = keyPosition(col->Name);
        if (pos < 0) {
            pos = static_cast<int>(keyCols_.size());
            addColumn(*col);
        }
        // Primary key columns hold no NULL (a rowid alias, SQLite WITHOUT ROWID tables and
        // PostgreSQL enforce it), which lets paging use the simple comparison.
        keyCols_[pos].NotNull = true;
        identityPositions_.push_back(pos);
        identityExprs_.push_back(dialect.QuoteIdent(col->Name));
    }

    PlaceKeyColumns();
}

std::unique_ptr<TViewQuery> TViewQuery::Reversed() const {
    auto q =
        std::make_unique<TViewQuery>(dialect_, table_, indexColumns_, !descending_, filter_, orderAgainst_);
    q->preview_ = preview_;
    return q;
}

int TViewQuery::ColumnCount() const { return static_cast<int>(table_.Columns.size()); }

int TViewQuery::KeyWidth() const { return static_cast<int>(keyCols_.size()); }

bool TViewQuery::KeyReadFromItsColumn(std::size_t i, bool mayPreview) const {
    // Read as compared (with a collation) or cut short for a preview, it is a value of its own.
    const TFieldType type = keyCols_[i].Type;
    return keyTableColumns_[i] >= 0 && KeyOperand(i) == keyExprs_[i] &&
           !(mayPreview && (IsMemoType(type) || IsBinaryType(type)));
}

void TViewQuery::PlaceKeyColumns() {
    for (const bool preview : {false, true}) {
        std::vector<int>& at = keyResultColumns_[preview];
        at.clear();
        int next = ColumnCount();
        for (std::size_t i = 0; i < keyCols_.size(); ++i)
            at.push_back(KeyReadFromItsColumn(i, preview) ? keyTableColumns_[i] : next++);
    }
}

int TViewQuery::KeyResultColumn(int i) const {
    return keyResultColumns_[preview_][static_cast<std::size_t>(i)];
}

int TViewQuery::WidestSelect() const {
    int width = ColumnCount();
    for (std::size_t i = 0; i < keyCols_.size(); ++i) width += KeyReadFromItsColumn(i, true) ? 0 : 1;
    return width;
}

const std::vector<int>& TViewQuery::IdentityKeyPositions() const { return identityPositions_; }

const std::vector<std::string>& TViewQuery::IdentityExpressions() const { return identityExprs_; }

std::string TViewQuery::KeyOperand(std::size_t i) const {
    // In the column's own collation, which is the order its index keeps: a collation put
    // on it would have every page, End and count read and sort the whole table. Ties in
    // that collation ("a" and "A" where it ignores case) go by the row identity.
    return keyExprs_[i];
}

std::string TViewQuery::KeyEqualOperand(std::size_t i) const { return KeyOperand(i); }

std::string TViewQuery::OrderBy(bool reverse) const {
    // Exactly what an index on the key columns delivers, scanned forwards or backwards:
    // no NULLS FIRST/LAST, so nulls sit where the engine's index puts them.
    if (keyCols_.empty() && orderTail_.empty()) return {};
    const bool desc = descending_ != reverse;
    std::string sql = " ORDER BY ";
    for (std::size_t i = 0; i < keyCols_.size(); ++i) {
        if (i) sql += ", ";
        sql += KeyOperand(i);
        if (KeyDescending(i, reverse)) sql += " DESC";
    }
    if (!orderTail_.empty()) sql += (keyCols_.empty() ? "" : ", ") + orderTail_ + (desc ? " DESC" : "");
    return sql;
}

bool TViewQuery::MixedDirections() const {
    return std::find(against_.begin(), against_.end(), true) != against_.end();
}

void TViewQuery::RequireIdentity(const std::vector<Param>& key) const {
    if (identityPositions_.empty())
        throw std::logic_error("keyset paging needs a row identity; table " + table_.Name + " has none");
    if (key.size() != keyCols_.size()) throw std::logic_error("key has the wrong number of values");
}

std::string TViewQuery::FilterSql(TSqlText& q) const {
    // Placeholders numbered on from those already in q, so that the filter goes anywhere.
    return filter_.Sql(dialect_, q.Params);
}

std::string TViewQuery::WhereWith(const std::string& cond, const Param* value, TSqlText& q) const {
    const std::string filter = FilterSql(q);
    std::string c = cond;
    if (value) {
        q.Params.push_back(*value);
        const auto at = c.find("?v");
        if (at != std::string::npos)
            c.replace(at, 2, dialect_.Placeholder(static_cast<int>(q.Params.size())));
    }
    if (filter.empty()) return c.empty() ? std::string() : " WHERE " + c;
    return " WHERE " + filter + (c.empty() ? "" : " AND " + c);
}

std::string TViewQuery::From() const { return " FROM " + dialect_.QuoteTable(table_); }

std::string TViewQuery::SelectList(bool keysAsCompared) const {
    std::string sql;
    for (const auto& c : table_.Columns) {
        std::string col = dialect_.QuoteIdent(c.Name);
        // Large values read short, with the number of their bytes in front ("1234 text")
        // where the engine tells it (see TPageFinder::ReadRow).
        const std::string length = preview_ ? dialect_.ByteLength(col) : std::string();
        const std::string lengthText =
            length.empty() ? std::string() : "CAST(" + length + " AS " + dialect_.TextTypeName() + ")";
        if (preview_ && IsMemoType(c.Type)) {
            col = "substr(CAST(" + col + " AS " + dialect_.TextTypeName() + "), 1, " +
                  std::to_string(PreviewBytes) + ")";
            if (!length.empty()) col = dialect_.Concat(dialect_.Concat(lengthText, "' '"), col);
        } else if (preview_ && IsBinaryType(c.Type)) {
            col = "CASE WHEN " + col + " IS NULL THEN NULL ELSE " + (length.empty() ? "''" : lengthText) +
                  " END";
        }
        sql += (sql.empty() ? "" : ", ") + col;
    }
    // A key column that is a table column read as it is comes from there, which keeps
    // a table as wide as the engine's result sets readable.
    for (std::size_t i = 0; i < keyExprs_.size(); ++i)
        if (keyResultColumns_[preview_][i] >= ColumnCount())
            sql += (sql.empty() ? "" : ", ") + (keysAsCompared ? KeyOperand(i) : keyExprs_[i]);
    return sql;
}

std::string TViewQuery::IdentityWhere(const std::vector<Param>& identity, TSqlText& q) const {
    if (identity.size() != identityExprs_.size() || identity.empty())
        throw std::logic_error("the identity has the wrong number of values");
    std::string sql = " WHERE ";
    for (std::size_t i = 0; i < identity.size(); ++i) {
        q.Params.push_back(identity[i]);
        sql += (i ? " AND " : "") + identityExprs_[i] + " = " +
               dialect_.Placeholder(static_cast<int>(q.Params.size()));
    }
    return sql;
}
