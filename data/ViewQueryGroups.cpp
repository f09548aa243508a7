// Paging along one column with repeated values, where the engine's index on it does not
// order a value's rows by the row identity (PostgreSQL): the steps that avoid reading and
// sorting a whole group of equal values.
#include <functional>

#include "ViewQuery.h"

using engines::Param;

bool TViewQuery::GroupKeyset(const std::vector<Param>& key, std::int64_t limit) const {
    if (dialect_.IndexesEndInRowIdentity() || !GroupPaging() || limit <= 0 || key.size() != 2 ||
        key[0].kind == Param::Null || key[1].kind == Param::Null)
        return false;
    // Where an index on the column and the identity serves the order, one range of it is the
    // page; where the column's own index holds repeated values, the groups are the way.
    bool alone = false;
    for (const engines::IndexInfo& index : table_.Indexes) {
        if (index.Columns.empty() || index.Columns[0] != keyCols_[0].Name) continue;
        if (index.Columns.size() >= 2 && index.Columns[1] == keyCols_[1].Name) return false;
        if (index.Columns.size() == 1 && !index.Unique) alone = true;
    }
    return alone;
}

TSqlText TViewQuery::SelectAfterInGroups(const std::vector<Param>& key, bool reverse,
                                         std::int64_t limit) const {
    // The plain form, (column, identity) after the key in their order, reads the rest of
    // the key's group and, where the page reaches past it, all of the next group, to sort
    // them by the identity. These arms each read only what the page needs: the key's group
    // after it and the next value's group, each along the identity's own index; the values
    // after that only where those two do not fill the page (a condition the engine checks
    // once, before reading them); and the nulls where they come after every value.
    const bool desc = descending_ != reverse;
    const char* after = desc ? " < " : " > ";
    const std::string from = From(), limitSql = " LIMIT " + std::to_string(limit);
    const std::string& column = keyExprs_[0];
    TSqlText q;
    auto bind = [&](const Param& p) {
        q.Params.push_back(p);
        return dialect_.Placeholder(static_cast<int>(q.Params.size()));
    };
    // Placeholders are bound in text order ("?" counts by position).
    auto arm = [&](const std::string& select, const std::function<std::string()>& cond) {
        std::string sql = "SELECT " + select + from + " WHERE ";
        const std::string filter = FilterSql(q);
        if (!filter.empty()) sql += "(" + filter + ") AND ";
        sql += cond();
        return sql + OrderBy(reverse) + limitSql;
    };
    // The next value after the key's in the scan: one step along the column's index.
    auto next = [&] {
        std::string sql = "(SELECT " + column + from + " WHERE " + KeyOperand(0) + after;
        sql += bind(key[0]);
        return sql + " ORDER BY " + KeyOperand(0) + (desc ? " DESC" : "") + " LIMIT 1)";
    };
    auto sameGroup = [&](const std::string& select) {
        return arm(select, [&] {
            std::string cond = column + " = " + bind(key[0]);
            cond += " AND " + KeyOperand(1) + after;
            return cond + bind(key[1]);
        });
    };
    auto nextGroup = [&](const std::string& select) {
        return arm(select, [&] { return column + " = " + next(); });
    };

    std::vector<std::string> arms;
    arms.push_back(sameGroup(SelectList(true)));
    arms.push_back(nextGroup(SelectList(true)));
    arms.push_back(arm(SelectList(true), [&] {
        std::string cond = KeyOperand(0) + after + next();
        cond += " AND (SELECT COUNT(*) FROM (" + sameGroup("1");
        cond += ") AS " + dialect_.QuoteIdent("filled0") + ") + (SELECT COUNT(*) FROM (" + nextGroup("1");
        return cond + ") AS " + dialect_.QuoteIdent("filled1") + ") < " + std::to_string(limit);
    }));
    const bool nullsFirst = dialect_.NullsFirstAscending() != desc;
    if (!nullsFirst && !keyCols_[0].NotNull)
        arms.push_back(arm(SelectList(true), [&] { return column + " IS NULL"; }));
    q.Sql = UnionOfArms(arms, reverse, limit);
    return q;
}

bool TViewQuery::GroupPaging() const {
    return keyCols_.size() == 2 && identityPositions_.size() == 1 && identityPositions_[0] == 1;
}

TSqlText TViewQuery::ValueAt(std::int64_t j, bool reverse) const {
    // The index on the column alone answers it: no table row is read.
    TSqlText q;
    q.Sql = "SELECT " + keyExprs_[0] + From() + WhereWith("", nullptr, q) + " ORDER BY " + KeyOperand(0) +
            (descending_ != reverse ? " DESC" : "") + " LIMIT 1 OFFSET " + std::to_string(j);
    return q;
}

TSqlText TViewQuery::CountBeforeGroup(const Param& value, bool reverse) const {
    const bool desc = descending_ != reverse;
    const bool nullsFirst = dialect_.NullsFirstAscending() != desc;
    const std::string count = "SELECT COUNT(*)" + From();
    TSqlText q;
    if (value.kind == Param::Null) {
        // Nulls come first (nothing before them) or after every value.
        q.Sql = nullsFirst ? "SELECT 0" : count + WhereWith(keyExprs_[0] + " IS NOT NULL", nullptr, q);
        return q;
    }
    q.Sql = "SELECT (" + count + WhereWith(KeyOperand(0) + (desc ? " > ?v" : " < ?v"), &value, q) + ")";
    if (nullsFirst) q.Sql += " + (" + count + WhereWith(keyExprs_[0] + " IS NULL", nullptr, q) + ")";
    return q;
}

TSqlText TViewQuery::CountGroup(const Param& value) const {
    TSqlText q;
    const bool isNull = value.kind == Param::Null;
    q.Sql = "SELECT COUNT(*)" + From() +
            WhereWith((isNull ? keyExprs_[0] + " IS NULL" : KeyEqualOperand(0) + " = ?v"),
                      isNull ? nullptr : &value, q);
    return q;
}

TSqlText TViewQuery::SelectInGroup(const Param& value, std::int64_t offset, std::int64_t limit) const {
    TSqlText q;
    const bool isNull = value.kind == Param::Null;
    q.Sql = "SELECT " + SelectList(false) + From() +
            WhereWith((isNull ? keyExprs_[0] + " IS NULL" : KeyEqualOperand(0) + " = ?v"),
                      isNull ? nullptr : &value, q) +
            " ORDER BY " + KeyOperand(1) + (descending_ ? " DESC" : "") + " LIMIT " + std::to_string(limit) +
            " OFFSET " + std::to_string(offset);
    return q;
}
