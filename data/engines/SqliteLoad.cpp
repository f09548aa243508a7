#include "SqliteLoad.h"

#include <algorithm>

#include "DbError.h"

namespace engines::sqlite {
namespace {

struct TIndex {
    std::string Name, Sql;
    bool Droppable = false;
};

// Whether every key column of the index is a column of the table under a collation
// SQLite always has: such an index can neither fail to be made again nor refuse a row.
bool PlainColumns(Connection& c, const std::string& index) {
    auto rs = c.Query(
        "SELECT count(*) FROM pragma_index_xinfo(?1) WHERE key AND "
        "(cid < 0 OR upper(coll) NOT IN ('BINARY', 'NOCASE', 'RTRIM'))",
        {Param::MakeText(index)});
    return rs->Next() && rs->GetParam(0).i == 0;
}

}  // namespace

std::vector<std::string> SetAsideIndexes(Connection& c, const std::string& table) {
    {
        auto rs = c.Query("SELECT 1 FROM " + c.QuoteIdent(table) + " LIMIT 1", {});
        if (rs->Next()) return {};
    }
    {
        auto rs =
            c.Query("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE",
                    {Param::MakeText(table)});
        if (rs->Next()) return {};
    }
    std::vector<TIndex> indexes;
    {
        auto rs = c.Query(
            "SELECT m.name, m.sql, l.\"unique\" = 0 AND l.partial = 0 FROM sqlite_master m "
            "JOIN pragma_index_list(?1) l ON l.name = m.name "
            "WHERE m.type = 'index' AND m.tbl_name = ?1 AND m.sql IS NOT NULL ORDER BY m.rowid",
            {Param::MakeText(table)});
        while (rs->Next()) {
            TIndex index;
            rs->GetText(0, ftString, index.Name);
            rs->GetText(1, ftString, index.Sql);
            index.Droppable = rs->GetParam(2).i != 0;
            indexes.push_back(std::move(index));
        }
    }
    for (TIndex& index : indexes) index.Droppable = index.Droppable && PlainColumns(c, index.Name);
    // The last indexes, as far back as each of them can go.
    auto first = indexes.end();
    while (first != indexes.begin() && std::prev(first)->Droppable) --first;
    // Dropped from the last back, so that those dropped stay the last should one be in use.
    std::vector<std::string> remake;
    for (auto it = indexes.end(); it != first; --it) {
        const TIndex& index = *std::prev(it);
        try {
            c.Execute("DROP INDEX main." + c.QuoteIdent(index.Name), {});
        } catch (const EDatabaseError&) {
            // Still in use (a statement of this connection reads it): it and those before
            // it stay; those already dropped are made again before the commit.
            if (!c.InTransaction()) return {};
            break;
        }
        remake.push_back(index.Sql);
    }
    std::reverse(remake.begin(), remake.end());
    return remake;
}

}  // namespace engines::sqlite
