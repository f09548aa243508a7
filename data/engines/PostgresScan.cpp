// Paging a PostgreSQL table that has no primary key along its rows' places (ctid), the
// table each comes from (tableoid) first where several hold them: an order in which
// every row comes once, which the server reads as a range of the table's pages.
#include "PostgresConnection.h"

namespace engines::pg {

std::vector<ColumnInfo> PgConnection::ScanIdentity(const TableInfo& table) const {
    // A view has no places; what a foreign table's places are is up to its server.
    if (table.IsView || table.Foreign) return {};
    std::vector<ColumnInfo> cols;
    auto add = [&](const char* name, TFieldType type) {
        ColumnInfo col;
        col.Name = name;
        col.Type = type;
        col.NotNull = true;
        cols.push_back(std::move(col));
    };
    if (table.Inherited) add("tableoid", ftLargeint);
    add("ctid", ftString);
    return cols;
}

std::string PgConnection::ScanWindow(const TableInfo& table, const std::string& after, bool backwards,
                                     std::int64_t limit, const std::string& filter,
                                     const std::function<std::string(const Param&)>& bind) const {
    // A range of ctid is read as such (not as a scan of the whole table) from version 14 on;
    // but the server sorts all of it for ORDER BY ctid, so the range is cut to the page.
    if (PQserverVersion(conn_) < 140000 || table.Inherited || limit <= 0) return {};
    const std::string where = " FROM " + QuoteTable(table) + " WHERE ";
    const std::string n = std::to_string(limit);
    if (!backwards) {
        // Up to the place of the limit-th row after the key: a range read in place order
        // holds it as its last (where it is read otherwise, the range only holds more).
        // Bounded on both sides (the first page too), so that the planner takes it for
        // the small range it is: one bound it cannot see puts a third of the table in it,
        // and a parallel scan of all of it wins.
        return std::string(after.empty() ? "ctid >= '(0,0)' AND " : "") +
               "ctid <= (SELECT max(ctid) FROM (SELECT ctid" + where +
               (filter.empty() ? "" : "(" + filter + ") AND ") + "ctid " +
               (after.empty() ? ">= '(0,0)'" : "> " + after) + " LIMIT " + n + ") AS " +
               QuoteIdent("window") + ")";
    }
    // Backwards a range is still read forwards: the nearest of the pages 1, 4, 16, ...
    // before the key's (or the table's end) from which the rows up to the key fill the page,
    // each tried by counting at most limit rows. Under a filter the tries could each read
    // far: none then.
    if (!filter.empty()) return {};
    const std::string top = after.empty()
                                ? "pg_catalog.pg_relation_size(" + bind(Param::MakeText(QuoteTable(table))) +
                                      "::regclass) / current_setting('block_size')::bigint"
                                : "(" + after + "::tid::text::point)[0]::bigint";
    std::string steps;
    for (std::int64_t s = 1; s <= (std::int64_t{1} << 32); s *= 4)
        steps += (steps.empty() ? "" : ", ") + std::to_string(s);
    const std::string place = "format('(%s,0)', w.lo)::tid";
    return "ctid >= COALESCE((SELECT " + place + " FROM (SELECT greatest(" + top +
           " - s, 0) AS lo FROM unnest(ARRAY[" + steps +
           "]::bigint[]) AS s) AS w WHERE (SELECT count(*) FROM (SELECT 1" + where + "ctid >= " + place +
           (after.empty() ? "" : " AND ctid < " + after) + " LIMIT " + n + ") AS c) >= " + n +
           " ORDER BY w.lo DESC LIMIT 1), '(0,0)')" +
           (after.empty() ? " AND ctid <= '(4294967295,65535)'" : "");
}

}  // namespace engines::pg
