// The view's writing statements: insert, update and delete by the row identity.
#include "ViewQuery.h"

using engines::Param;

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
                            const std::vector<Param>& identity) const {
    TSqlText q;
    q.Params = std::move(values);
    q.Sql = "UPDATE " + dialect_.QuoteTable(table_) + " SET ";
    for (std::size_t n = 0; n < columns.size(); ++n)
        q.Sql += (n ? ", " : "") + dialect_.QuoteIdent(table_.Columns[columns[n]].Name) + " = " +
                 dialect_.Placeholder(static_cast<int>(n + 1));
    q.Sql += IdentityWhere(identity, q);
    if (dialect_.UpdateReturning()) q.Sql += Returning();
    return q;
}

TSqlText TViewQuery::Delete(const std::vector<Param>& identity) const {
    TSqlText q;
    q.Sql = "DELETE" + From();
    q.Sql += IdentityWhere(identity, q);
    return q;
}

TSqlText TViewQuery::DeleteAll() const { return {"DELETE" + From(), {}}; }
