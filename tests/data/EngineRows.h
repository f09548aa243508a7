#pragma once
// What a statement returned, as the engine tests compare it: every row's values in their
// text forms, nullopt for a null.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewQuery.h"
#include "engines/Engine.h"

namespace enginerows {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The rest of a result; column c read as types[c] (text where types names none).
inline Rows ReadRows(std::unique_ptr<engines::ResultSet> rs, const std::vector<TFieldType>& types = {}) {
    Rows rows;
    std::string text;
    while (rs->Next()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < rs->ColumnCount(); ++c) {
            const TFieldType t =
                c < static_cast<int>(types.size()) ? types[static_cast<std::size_t>(c)] : ftString;
            if (rs->GetText(c, t, text))
                row.emplace_back(text);
            else
                row.emplace_back(std::nullopt);
        }
    }
    return rows;
}

inline Rows ReadAll(engines::Connection& db, const std::string& sql,
                    const std::vector<engines::Param>& params = {},
                    const std::vector<TFieldType>& types = {}) {
    return ReadRows(db.Query(sql, params), types);
}

// The one value a query returns; "<none>" for none, a null or more than one row.
inline std::string One(engines::Connection& db, const std::string& sql,
                       const std::vector<engines::Param>& params = {}) {
    const Rows rows = ReadAll(db, sql, params);
    if (rows.size() != 1 || rows[0].empty() || !rows[0][0]) return "<none>";
    return *rows[0][0];
}

// The key of the row at offset in a view's order; empty when there is none.
inline std::vector<engines::Param> KeyAt(engines::Connection& db, const TViewQuery& q, std::int64_t offset) {
    const TSqlText at = q.SelectOffset(offset, 1);
    auto rs = db.Query(at.Sql, at.Params);
    std::vector<engines::Param> key;
    if (rs->Next())
        for (int i = 0; i < q.KeyWidth(); ++i) key.push_back(rs->GetParam(q.KeyResultColumn(i)));
    return key;
}

// The first column of every row of a view read page by page (pageRows each, every page
// after the last key of the one before), joined by commas.
inline std::string WalkPages(engines::Connection& db, const TViewQuery& q, std::int64_t pageRows) {
    std::string ids;
    TSqlText page = q.SelectFirst(pageRows);
    for (;;) {
        auto rs = db.Query(page.Sql, page.Params);
        std::vector<engines::Param> key;
        std::string id;
        while (rs->Next()) {
            rs->GetText(0, ftString, id);
            ids += (ids.empty() ? "" : ",") + id;
            key.clear();
            for (int i = 0; i < q.KeyWidth(); ++i) key.push_back(rs->GetParam(q.KeyResultColumn(i)));
        }
        if (key.empty()) return ids;
        page = q.SelectAfter(key, pageRows);
    }
}

}  // namespace enginerows
