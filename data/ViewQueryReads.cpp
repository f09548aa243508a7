// The view's reading statements: pages (first, last, after or before a key, at an
// offset), counts and identity look-ups.
#include <stdexcept>

#include "ViewQuery.h"

using engines::Param;

std::vector<TViewQuery::KeyArm> TViewQuery::KeyArms(const std::vector<Param>& key, bool reverse,
                                                    bool rowValue) const {
    // Where nulls come in this scan: an index scanned backwards reverses the null position too.
    const auto nullsFirstAt = [&](std::size_t i) {
        return dialect_.NullsFirstAscending() != KeyDescending(i, reverse);
    };
    const auto nullable = [&](std::size_t i) { return !keyCols_[i].NotNull; };
    const auto equalPrefix = [&](std::size_t i) {
        KeyArm arm;
        for (std::size_t j = 0; j < i; ++j)
            arm.push_back({key[j].kind == Param::Null ? KeyTerm::IsNull : KeyTerm::Equal, j});
        return arm;
    };

    bool anyNullValue = false;
    for (const auto& p : key) anyNullValue = anyNullValue || p.kind == Param::Null;

    // An OR of these would make the engine scan the index from one end and filter, so
    // each stays a range of its own (an equality prefix and one bound), and the page query
    // reads each arm through the index and merges them.
    std::vector<KeyArm> arms;
    if (!anyNullValue && rowValue && !MixedDirections()) {
        const bool nullsFirst = nullsFirstAt(0);
        // One row-value comparison, which an index serves as a range. A NULL in a row makes
        // it unknown, which is right where nulls come first (they lie before the key); where
        // nulls come last, the rows with a NULL after an equal lead are arms of their own.
        arms.push_back({{KeyTerm::RowAfter, 0}});
        if (!nullsFirst) {
            for (std::size_t i = 0; i < key.size(); ++i) {
                if (!nullable(i)) continue;
                KeyArm arm = equalPrefix(i);
                arm.push_back({KeyTerm::IsNull, i});
                arms.push_back(std::move(arm));
            }
        }
        return arms;
    }
    // The general chain: equal on the first i columns and after on column i.
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool nullsFirst = nullsFirstAt(i);
        if (key[i].kind == Param::Null) {
            // Nothing comes after NULL where nulls come last; every value where they come first.
            if (!nullsFirst || !nullable(i)) continue;
            KeyArm arm = equalPrefix(i);
            arm.push_back({KeyTerm::IsNotNull, i});
            arms.push_back(std::move(arm));
            continue;
        }
        KeyArm arm = equalPrefix(i);
        arm.push_back({KeyTerm::After, i});
        arms.push_back(std::move(arm));
        if (!nullsFirst && nullable(i)) {
            KeyArm nulls = equalPrefix(i);
            nulls.push_back({KeyTerm::IsNull, i});
            arms.push_back(std::move(nulls));
        }
    }
    return arms;
}

std::string TViewQuery::ArmSql(const KeyArm& arm, const std::vector<Param>& key, bool reverse,
                               TSqlText& q) const {
    // Per column: an order in mixed directions has no row-value arm.
    const auto after = [&](std::size_t i) { return KeyDescending(i, reverse) ? " < " : " > "; };
    // Placeholders are bound in text order ("?" counts by position).
    auto bind = [&](const Param& p) {
        q.Params.push_back(p);
        return dialect_.Placeholder(static_cast<int>(q.Params.size()));
    };
    std::string sql;
    for (const KeyTerm& t : arm) {
        if (!sql.empty()) sql += " AND ";
        switch (t.Kind) {
            case KeyTerm::Equal:
                sql += KeyEqualOperand(t.Col) + " = " + bind(key[t.Col]);
                break;
            case KeyTerm::IsNull:
                sql += keyExprs_[t.Col] + " IS NULL";
                break;
            case KeyTerm::IsNotNull:
                sql += keyExprs_[t.Col] + " IS NOT NULL";
                break;
            case KeyTerm::After:
                sql += KeyOperand(t.Col) + after(t.Col) + bind(key[t.Col]);
                break;
            case KeyTerm::RowAfter: {
                std::string lhs, rhs;
                for (std::size_t i = 0; i < key.size(); ++i) {
                    if (i) lhs += ", ", rhs += ", ";
                    lhs += KeyOperand(i);
                    rhs += bind(key[i]);
                }
                sql += key.size() == 1 ? lhs + after(0) + rhs : "(" + lhs + ")" + after(0) + "(" + rhs + ")";
                break;
            }
        }
    }
    return sql;
}

std::string TViewQuery::ArmWhere(const KeyArm* arm, const std::vector<Param>& key, bool reverse,
                                 TSqlText& q) const {
    const std::string filter = FilterSql(q);
    if (!arm) return filter.empty() ? "" : " WHERE " + filter;
    const std::string pred = arm->empty() ? "1 = 0" : ArmSql(*arm, key, reverse, q);
    return filter.empty() ? " WHERE " + pred : " WHERE (" + filter + ") AND (" + pred + ")";
}

TSqlText TViewQuery::Select(const std::vector<Param>* key, bool reverse, std::int64_t limit,
                            std::int64_t offset) const {
    const std::string from = From();
    const std::string limitSql = limit > 0 ? " LIMIT " + std::to_string(limit) : "";
    TSqlText q;
    if (key && GroupKeyset(*key, limit)) return SelectAfterInGroups(*key, reverse, limit);
    std::vector<KeyArm> arms = key ? KeyArms(*key, reverse) : std::vector<KeyArm>();
    if (arms.size() > 1) {
        // Each arm is an index range read in the order, at most limit rows of it; the arms
        // are disjoint, so the first limit rows of their union sorted by the key are the
        // page, and at most arms x limit rows are sorted whatever the table's size. The
        // outer order names the key columns by position, selected as compared (with their
        // collation) so that the union sorts them as the index does.
        std::vector<std::string> parts;
        for (const KeyArm& arm : arms)
            parts.push_back("SELECT " + SelectList(true) + from + ArmWhere(&arm, *key, reverse, q) +
                            OrderBy(reverse) + limitSql);
        q.Sql = UnionOfArms(parts, reverse, limit);
        return q;
    }
    q.Sql = "SELECT " + SelectList(false) + from;
    std::string where;
    if (key) {
        if (arms.empty()) arms.emplace_back();  // nothing comes after key
        where = ArmWhere(&arms[0], *key, reverse, q);
    } else {
        where = ArmWhere(nullptr, {}, reverse, q);
    }
    if (const std::string window = offset > 0 ? "" : ScanWindow(key, reverse, limit, q); !window.empty())
        where = (where.empty() ? " WHERE " : " WHERE (" + where.substr(7) + ") AND ") + window;
    q.Sql += where;
    q.Sql += OrderBy(reverse);
    if (limit > 0) {
        q.Sql += limitSql;
    } else if (offset > 0) {
        q.Sql += " LIMIT 9223372036854775807";  // "no limit" in words both engines accept
    }
    if (offset > 0) q.Sql += " OFFSET " + std::to_string(offset);
    return q;
}

std::string TViewQuery::ScanWindow(const std::vector<Param>* key, bool reverse, std::int64_t limit,
                                   TSqlText& q) const {
    if (!scanIdentity_ || keyCols_.size() != 1 || limit <= 0 || (key && key->size() != 1)) return {};
    auto bind = [&](const Param& p) {
        q.Params.push_back(p);
        return dialect_.Placeholder(static_cast<int>(q.Params.size()));
    };
    const std::size_t bound = q.Params.size();
    const std::string after = key ? bind((*key)[0]) : std::string();
    const std::string filter = FilterSql(q);
    std::string window = dialect_.ScanWindow(table_, after, descending_ != reverse, limit, filter, bind);
    if (window.empty()) q.Params.resize(bound);  // none of them is used
    return window;
}

std::string TViewQuery::UnionOfArms(const std::vector<std::string>& arms, bool reverse,
                                    std::int64_t limit) const {
    std::string sql;
    for (std::size_t a = 0; a < arms.size(); ++a)
        sql += (a ? " UNION ALL SELECT * FROM (" : "SELECT * FROM (") + arms[a] + ") AS " +
               dialect_.QuoteIdent("arm" + std::to_string(a));
    sql += " ORDER BY ";
    for (std::size_t i = 0; i < keyExprs_.size(); ++i) {
        if (i) sql += ", ";
        sql += std::to_string(KeyResultColumn(static_cast<int>(i)) + 1);
        if (KeyDescending(i, reverse)) sql += " DESC";
    }
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    return sql;
}

TSqlText TViewQuery::SelectFirst(std::int64_t limit) const { return Select(nullptr, false, limit, 0); }

TSqlText TViewQuery::SelectFirstAlongIdentity(std::int64_t span, std::int64_t limit) const {
    const std::string noIndex = dialect_.NoIndexClause();
    if (filter_.Empty() || noIndex.empty() || keyCols_.size() != 1 || identityPositions_.size() != 1 ||
        span <= 0 || limit <= 0)
        return {};
    // Only where the large values come after every other column: the walk reads the filtered
    // columns of rows that do not pass, and a large value before them would be read through.
    bool large = false;
    for (const auto& c : table_.Columns) {
        if (IsMemoType(c.Type) || IsBinaryType(c.Type))
            large = true;
        else if (large)
            return {};
    }
    const std::string& id = keyExprs_[0];
    TSqlText q;
    q.Sql = "SELECT " + SelectList(false) + From() + noIndex + " WHERE (" + FilterSql(q) + ") AND " + id +
            (descending_ ? " > (SELECT max(" + id + ")" + From() + ") - "
                         : " < (SELECT min(" + id + ")" + From() + ") + ") +
            std::to_string(span) + OrderBy(false) + " LIMIT " + std::to_string(limit);
    return q;
}

TSqlText TViewQuery::SelectAfter(const std::vector<Param>& key, std::int64_t limit) const {
    RequireIdentity(key);
    return Select(&key, false, limit, 0);
}

TSqlText TViewQuery::SelectBefore(const std::vector<Param>& key, std::int64_t limit) const {
    RequireIdentity(key);
    return Select(&key, true, limit, 0);
}

TSqlText TViewQuery::SelectLast(std::int64_t limit) const {
    if (keyCols_.empty())
        throw std::logic_error("the last rows need an order; table " + table_.Name + " has none");
    return Select(nullptr, true, limit, 0);
}

TSqlText TViewQuery::SelectOffset(std::int64_t offset, std::int64_t limit) const {
    return Select(nullptr, false, limit, offset);
}

TSqlText TViewQuery::Count() const {
    TSqlText q;
    q.Sql = "SELECT COUNT(*) FROM " + dialect_.QuoteTable(table_);
    if (!filter_.Empty()) q.Sql += " WHERE " + FilterSql(q);
    return q;
}

TSqlText TViewQuery::CountBefore(const std::vector<Param>& key) const {
    RequireIdentity(key);
    // The rows before key are those after it in the reversed order: a count per arm of the
    // chain (before on the first column, equal on it and before on the next, ...), each a
    // range of an index on the leading columns that the index alone answers. A row value
    // would be a range of the first column only, with every row of it read to compare the
    // rest where no index holds all of them.
    std::vector<KeyArm> arms = KeyArms(key, true, false);
    if (arms.empty()) arms.emplace_back();
    const std::string count = "SELECT COUNT(*) FROM " + dialect_.QuoteTable(table_);
    TSqlText q;
    if (arms.size() == 1) {
        q.Sql = count + ArmWhere(&arms[0], key, true, q);
        return q;
    }
    q.Sql = "SELECT ";
    for (std::size_t a = 0; a < arms.size(); ++a)
        q.Sql += (a ? " + (" : "(") + count + ArmWhere(&arms[a], key, true, q) + ")";
    return q;
}

TSqlText TViewQuery::SelectByIdentity(const std::vector<Param>& identity) const {
    TSqlText q;
    q.Sql = "SELECT " + SelectList(false) + From();
    q.Sql += IdentityWhere(identity, q);
    return q;
}

TSqlText TViewQuery::IdentityBounds() const {
    if (identityExprs_.size() != 1) throw std::logic_error("bounds need a one-column identity");
    // Each aggregate alone, so that both engines answer it from an end of the index.
    const std::string& id = identityExprs_[0];
    return {"SELECT (SELECT min(" + id + ")" + From() + "), (SELECT max(" + id + ")" + From() + ")", {}};
}

TSqlText TViewQuery::SampleKeys(double percent) const {
    const std::string sample = dialect_.SampleClause(percent);
    const std::string cond = sample.empty() ? dialect_.SampleCondition(percent) : std::string();
    if ((sample.empty() && cond.empty()) || keyCols_.empty()) return {};
    std::string keys;
    for (const std::string& e : keyExprs_) keys += (keys.empty() ? "" : ", ") + e;
    TSqlText q;
    q.Sql = "SELECT " + keys + From() + sample + WhereWith(cond, nullptr, q) + OrderBy(false);
    return q;
}

TSqlText TViewQuery::SelectIdentities(const std::vector<std::string>& names, const std::string& place) const {
    TSqlText q;
    std::string list;
    if (!place.empty())
        list = "row_number() OVER (" + OrderBy(false).substr(1) + ") AS " + dialect_.QuoteIdent(place);
    for (std::size_t i = 0; i < identityExprs_.size(); ++i)
        list += (list.empty() ? "" : ", ") + identityExprs_[i] + " AS " + dialect_.QuoteIdent(names.at(i));
    q.Sql = "SELECT " + list + From();
    q.Sql += WhereWith("", nullptr, q);
    if (place.empty()) q.Sql += OrderBy(false);
    return q;
}

TSqlText TViewQuery::SelectIdentityIn(const std::string& rows, std::vector<Param> params) const {
    if (identityExprs_.empty()) throw std::logic_error("table " + table_.Name + " has no row identity");
    std::string ids;
    for (const std::string& e : identityExprs_) ids += (ids.empty() ? "" : ", ") + e;
    if (identityExprs_.size() > 1) ids = "(" + ids + ")";
    // Only a page of rows: sorting them again in the order costs nothing and needs no
    // column of the rows' place.
    TSqlText q{
        "SELECT " + SelectList(false) + From() + " WHERE " + ids + " IN (" + rows + ")" + OrderBy(false),
        std::move(params)};
    return q;
}
