#include "SortedView.h"

#include <stdexcept>

#include "DbError.h"

using engines::Param;

// Each engine's way to keep a numbered order: a rowid handed out in the order of the
// insert (SQLite), or row_number() over the order with an index on it.
struct TSortedView::Variant {
    const char* Driver;
    const char* Schema;  // what names the temporary table's schema, "" where nothing does
    const char* Drop;    // the words that drop it, before its name
    bool Numbered;       // the place from row_number() (else from the insert)
    bool KeyInCreate;    // the key on the place is declared in the CREATE ... AS (else an index after)
    bool Analyze;        // its statistics taken once filled, so that pages read along the index
    const char* Before;  // run before the sort ("" for nothing)
};

namespace {

constexpr char TableName[] = "rowferry_sorted";
constexpr char PlaceColumn[] = "rowferry_place";

constexpr TSortedView::Variant Ways[] = {
    // SQLite's sorter merges on helper threads when allowed to.
    {"SQLITE", "temp.", "DROP TABLE IF EXISTS ", false, false, false, "PRAGMA threads = 4"},
    {"POSTGRESQL", "pg_temp.", "DROP TABLE IF EXISTS ", true, false, true, ""},
    {"MARIADB", "", "DROP TEMPORARY TABLE IF EXISTS ", true, true, false, ""},
};

const TSortedView::Variant* WayOf(const engines::Connection& conn) {
    for (const TSortedView::Variant& v : Ways)
        if (conn.Driver() == v.Driver) return &v;
    return nullptr;
}

}  // namespace

bool TSortedView::Supported(const engines::Connection& conn) {
    return WayOf(conn) != nullptr && conn.KeepsTemporaryTables();
}

TSortedView::TSortedView(engines::Connection& conn, const TViewQuery& query)
    : conn_(conn), query_(query), variant_(*[&] {
          const Variant* v = WayOf(conn);
          if (!v) throw EDatabaseError("This engine cannot keep an order no index serves");
          return v;
      }()) {
    if (!query.HasIdentity()) throw std::logic_error("a sorted view needs a row identity");
    for (std::size_t i = 0; i < query.IdentityExpressions().size(); ++i)
        idNames_.push_back("rowferry_id" + std::to_string(i));
}

std::string TSortedView::Table() const { return variant_.Schema + conn_.QuoteIdent(TableName); }

std::string TSortedView::IdColumns() const {
    std::string list;
    for (const std::string& n : idNames_) list += (list.empty() ? "" : ", ") + conn_.QuoteIdent(n);
    return list;
}

void TSortedView::Build() {
    count_ = -1;
    conn_.Execute(variant_.Drop + Table(), {});
    if (variant_.Before[0]) conn_.Execute(variant_.Before, {});
    const std::string name = conn_.QuoteIdent(TableName), place = conn_.QuoteIdent(PlaceColumn);
    if (variant_.Numbered) {
        const TSqlText rows = query_.SelectIdentities(idNames_, PlaceColumn);
        const std::string key = variant_.KeyInCreate ? " (PRIMARY KEY (" + place + "))" : "";
        conn_.Execute("CREATE TEMPORARY TABLE " + name + key + " AS " + rows.Sql, rows.Params);
        if (!variant_.KeyInCreate) conn_.Execute("CREATE INDEX ON " + Table() + " (" + place + ")", {});
    } else {
        // Rowids are handed out in the order the rows are inserted: 1, 2, ...
        const TSqlText rows = query_.SelectIdentities(idNames_, {});
        conn_.Execute(
            "CREATE TEMPORARY TABLE " + name + " (" + place + " INTEGER PRIMARY KEY, " + IdColumns() + ")",
            {});
        conn_.Execute("INSERT INTO " + Table() + " (" + IdColumns() + ") " + rows.Sql, rows.Params);
    }
    if (variant_.Analyze) conn_.Execute("ANALYZE " + Table(), {});
    auto rs = conn_.Query("SELECT max(" + place + ") FROM " + Table(), {});
    const Param n = rs->Next() ? rs->GetParam(0) : Param();
    count_ = n.kind == Param::Integer ? n.i : 0;
}

TSqlText TSortedView::SelectAt(std::int64_t first, std::int64_t limit) const {
    const std::string place = conn_.QuoteIdent(PlaceColumn);
    // Places count from 1.
    return query_.SelectIdentityIn("SELECT " + IdColumns() + " FROM " + Table() + " WHERE " + place + " > " +
                                       conn_.Placeholder(1) + " AND " + place + " <= " + conn_.Placeholder(2),
                                   {Param::MakeInt(first), Param::MakeInt(first + limit)});
}

std::int64_t TSortedView::PositionOf(const std::vector<Param>& identity) {
    if (identity.size() != idNames_.size()) return -1;
    std::string where;
    for (std::size_t i = 0; i < idNames_.size(); ++i)
        where += (i ? " AND " : "") + conn_.QuoteIdent(idNames_[i]) + " = " +
                 conn_.Placeholder(static_cast<int>(i) + 1);
    auto rs = conn_.Query("SELECT " + conn_.QuoteIdent(PlaceColumn) + " FROM " + Table() + " WHERE " + where,
                          identity);
    if (!rs->Next()) return -1;
    const Param p = rs->GetParam(0);
    return p.kind == Param::Integer ? p.i - 1 : -1;
}
