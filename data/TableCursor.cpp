// TTable: the current record, sequential moves and the page cache of the grid.
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record: a First..Eof loop costs one small query (the first page,
// kept as page 0 of the grid's cache) and then one streamed query, whatever the table's
// size. The grid reads rows by number through pages of PageSize rows, fetched by key
// from a neighbouring page, by their key number where an integer row identity has no
// gaps, along one column by its value and the place within that value's group (on
// PostgreSQL, where the index alone answers the deep part), or from the nearer end with
// OFFSET when it jumps; the cache keeps at most MaxPages pages.
#include <algorithm>
#include <cstring>

#include "TableImpl.h"

using engines::Param;

void TTable::Impl::ReadRow(engines::ResultSet& rs, Row& row) const {
    const int n = static_cast<int>(fields.size());
    row.Values.resize(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        TCellValue& v = row.Values[static_cast<std::size_t>(c)];
        v.IsNull = !rs.GetText(c, fields[static_cast<std::size_t>(c)]->DataType(), v.Text);
    }
    const int width = query->KeyWidth();
    row.Key.resize(static_cast<std::size_t>(width));
    for (int k = 0; k < width; ++k) row.Key[static_cast<std::size_t>(k)] = rs.GetParam(n + k);
}

void TTable::Impl::LoadFields() {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (haveCur) {
            const TCellValue& v = cur.Values[i];
            fields[i]->SetNullFlag(v.IsNull);
            fields[i]->Buffer().assign(v.Text);
        } else {
            fields[i]->LoadValue(true, std::string());
        }
    }
}

void TTable::Impl::SetCurrent(Row&& row, std::int64_t pos) {
    cacheWalk = 0;
    cur = std::move(row);
    haveCur = true;
    curPos = pos;
    if (pos >= 0) rowsSeen = std::max(rowsSeen, pos + 1);
    LoadFields();
}

void TTable::Impl::SetEmpty() {
    CloseStream();
    haveCur = false;
    cur = {};
    curPos = -1;
    eof = bof = true;
    LoadFields();
}

// The next row in the direction asked for, from the open statement when it goes that
// way from the current record, else from a new one.
bool TTable::Impl::StreamStep(bool forward, Row& row, bool chunk) {
    for (int attempt = chunk ? 0 : 1; attempt < 2; ++attempt) {
        if (!stream || streamForward != forward) {
            CloseStream();
            // A move from a new place reads a small chunk; a loop that goes on past it
            // gets all the rest in one statement.
            streamLimit = attempt == 0 ? PageSize : 0;
            TSqlText q;
            if (haveCur)
                q = forward ? query->SelectAfter(cur.Key, streamLimit)
                            : query->SelectBefore(cur.Key, streamLimit);
            else
                q = forward ? query->SelectFirst(streamLimit) : query->SelectLast(streamLimit);
            stream = conn->Query(q.Sql, q.Params);
            streamForward = forward;
            streamRead = 0;
        }
        if (stream->Next()) {
            ReadRow(*stream, row);
            ++streamRead;
            return true;
        }
        const bool chunkFull = streamLimit > 0 && streamRead >= streamLimit;
        CloseStream();
        if (!chunkFull) return false;
    }
    return false;
}

std::vector<Param> TTable::Impl::IdentityOf(const Row& row) const {
    std::vector<Param> id;
    for (int p : query->IdentityKeyPositions()) id.push_back(row.Key[static_cast<std::size_t>(p)]);
    return id;
}

bool TTable::Impl::ReadByIdentity(const std::vector<Param>& identity, Row& row) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < info.Columns.size(); ++i)
        sql += (i ? ", " : "") + conn->QuoteIdent(info.Columns[i].Name);
    for (const std::string& e : keyExprs) sql += ", " + e;
    sql += " FROM " + conn->QuoteIdent(info.Name) + " WHERE ";
    const auto& exprs = query->IdentityExpressions();
    for (std::size_t i = 0; i < exprs.size(); ++i)
        sql += (i ? " AND " : "") + exprs[i] + " = " + conn->Placeholder(static_cast<int>(i + 1));
    CloseStream();
    auto rs = conn->Query(sql, identity);
    if (!rs->Next()) return false;
    ReadRow(*rs, row);
    return true;
}

void TTable::Impl::FirstImpl() {
    CloseStream();
    const bool keyed = !query->IdentityKeyPositions().empty();
    if (!keyed) {
        const Row* r = RowAtIndex(0);
        if (!r) return SetEmpty();
        Row copy = *r;
        SetCurrent(std::move(copy), 0);
    } else {
        // The first chunk is page 0 of the grid's cache: the grid's first rows and the
        // current record come from one query, and Next walks on through the cache.
        haveCur = false;
        std::vector<Row> rows;
        {
            const TSqlText q = query->SelectFirst(PageSize);
            auto rs = conn->Query(q.Sql, q.Params);
            Row row;
            while (rs->Next()) {
                ReadRow(*rs, row);
                rows.push_back(std::move(row));
            }
        }
        if (rows.empty()) {
            pages.erase(0);
            SetExactCount(0);
            return SetEmpty();
        }
        Row first = rows.front();
        StorePages(0, rows, PageSize, true);
        SetCurrent(std::move(first), 0);
    }
    bof = true;
    eof = false;
}

void TTable::Impl::LastImpl() {
    CloseStream();
    const bool keyed = !query->IdentityKeyPositions().empty();
    if (!keyed) {
        // Without a key the only way to the end is by its number.
        const std::int64_t n = self->RecordCount();
        const Row* r = n > 0 ? RowAtIndex(n - 1) : nullptr;
        if (!r) return SetEmpty();
        Row copy = *r;
        SetCurrent(std::move(copy), n - 1);
    } else {
        haveCur = false;
        Row row;
        if (!StreamStep(false, row)) {
            SetExactCount(0);
            return SetEmpty();
        }
        const std::int64_t n = ExactCount();
        SetCurrent(std::move(row), n > 0 ? n - 1 : -1);
    }
    bof = false;
    eof = true;
}

void TTable::First() {
    d->CheckActive();
    d->CheckBrowseMode();
    d->FirstImpl();
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Last() {
    d->CheckActive();
    d->CheckBrowseMode();
    d->LastImpl();
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Next() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (!d->haveCur) {
        d->eof = true;
        return;
    }
    if (d->eof) return;
    Impl::Row row;
    bool found;
    std::int64_t walk = 0;
    if (d->query->IdentityKeyPositions().empty()) {
        const Impl::Row* r = d->RowAtIndex(d->curPos + 1);
        found = r != nullptr;
        if (found) row = *r;
    } else if (const Impl::Row* r = d->CachedNext()) {
        found = true;
        row = *r;
        walk = d->cacheWalk + 1;
        d->CloseStream();  // one that went backwards would go on from the old record
    } else {
        // After a page's worth of rows from the cache this is a loop: all the rest at once.
        found = d->StreamStep(true, row, d->cacheWalk < Impl::PageSize - 1);
    }
    if (!found) {
        d->eof = true;
        if (d->curPos >= 0) d->SetExactCount(d->curPos + 1);
        return;
    }
    d->SetCurrent(std::move(row), d->curPos >= 0 ? d->curPos + 1 : -1);
    d->cacheWalk = walk;
    d->bof = false;
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Prior() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (!d->haveCur) {
        d->bof = true;
        return;
    }
    if (d->bof) return;
    Impl::Row row;
    bool found = false;
    if (d->query->IdentityKeyPositions().empty()) {
        if (d->curPos > 0) {
            const Impl::Row* r = d->RowAtIndex(d->curPos - 1);
            found = r != nullptr;
            if (found) row = *r;
        }
    } else {
        found = d->StreamStep(false, row);
    }
    if (!found) {
        d->bof = true;
        d->curPos = 0;  // nothing comes before it
        return;
    }
    d->SetCurrent(std::move(row), d->curPos > 0 ? d->curPos - 1 : -1);
    d->eof = false;
    d->Notify(TDataEvent::RecordMoved);
}

bool TTable::Eof() const { return !d->active || d->eof; }

bool TTable::Bof() const { return !d->active || d->bof; }

bool TTable::IsEmpty() {
    if (!d->active) return true;
    return !d->haveCur && d->state != dsInsert;
}

std::int64_t TTable::Impl::PositionOf(const Row& row) {
    if (query->IdentityKeyPositions().empty()) return -1;
    CloseStream();
    TSqlText q = query->CountBefore(row.Key);
    auto rs = conn->Query(q.Sql, q.Params);
    return rs->Next() ? rs->GetParam(0).i : -1;
}

std::int64_t TTable::RecNo() {
    if (!d->active || !d->haveCur) return 0;
    if (d->curPos < 0) d->curPos = d->PositionOf(d->cur);
    return d->curPos + 1;
}

std::int64_t TTable::RecordCount() {
    d->CheckActive();
    std::int64_t n = d->ExactCount();
    if (n >= 0) return n;
    d->CloseStream();
    TSqlText q = d->query->Count();
    auto rs = d->conn->Query(q.Sql, q.Params);
    n = rs->Next() ? rs->GetParam(0).i : 0;
    d->SetExactCount(n);
    return n;
}

// --- Page cache ---

void TTable::Impl::StorePages(std::int64_t firstRow, std::vector<Row>& rows, std::int64_t requested,
                              bool exactEnd) {
    const std::int64_t got = static_cast<std::int64_t>(rows.size());
    if (got > 0) rowsSeen = std::max(rowsSeen, firstRow + got);
    if (exactEnd && got < requested && (got > 0 || firstRow == 0)) SetExactCount(firstRow + got);
    for (std::int64_t i = 0; i < got; i += PageSize) {
        const std::int64_t p = (firstRow + i) / PageSize;
        Page& page = pages[p];
        page.Rows.clear();
        const std::int64_t end = std::min(got, i + PageSize);
        for (std::int64_t j = i; j < end; ++j)
            page.Rows.push_back(std::move(rows[static_cast<std::size_t>(j)]));
        page.LastUse = ++useClock;
    }
    while (pages.size() > MaxPages) {
        auto oldest = std::min_element(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
            return a.second.LastUse < b.second.LastUse;
        });
        pages.erase(oldest);
    }
}

bool TTable::Impl::LoadPage(std::int64_t p) {
    CloseStream();
    const std::int64_t start = p * PageSize;
    const bool keyed = !query->IdentityKeyPositions().empty();
    std::vector<Row> rows;
    auto readAll = [&](const TSqlText& q, bool reversed) {
        auto rs = conn->Query(q.Sql, q.Params);
        Row row;
        while (rs->Next()) {
            ReadRow(*rs, row);
            rows.push_back(std::move(row));
        }
        if (reversed) std::reverse(rows.begin(), rows.end());
    };

    if (p > 0 && keyed) {
        bool found = false;
        if (LoadDensePage(p, found)) return found;
        // From a page nearby, by key: no rows are skipped over.
        constexpr std::int64_t Reach = 8;
        for (std::int64_t dist = 1; dist <= Reach; ++dist) {
            auto below = pages.find(p - dist);
            if (below != pages.end() && static_cast<int>(below->second.Rows.size()) == PageSize) {
                const std::int64_t want = dist * PageSize;
                readAll(query->SelectAfter(below->second.Rows.back().Key, want), false);
                StorePages(start - (dist - 1) * PageSize, rows, want, true);
                return pages.count(p) > 0;
            }
            auto above = pages.find(p + dist);
            if (above != pages.end() && !above->second.Rows.empty()) {
                const std::int64_t want = dist * PageSize;
                readAll(query->SelectBefore(above->second.Rows.front().Key, want), true);
                if (static_cast<std::int64_t>(rows.size()) == want) {
                    StorePages(start, rows, want, false);
                    return pages.count(p) > 0;
                }
                // The rows changed under us: start afresh from the beginning's side.
                rows.clear();
                pages.clear();
                break;
            }
        }
    }

    const std::int64_t count = ExactCount();
    if (p > 0 && count >= 0 && start >= count) return false;
    if (p > 0 && keyed) {
        bool found = false;
        if (LoadGroupPage(p, count, found)) return found;
    }
    if (p > 0 && count >= 0 && start > count / 2 && query->KeyWidth() > 0) {
        // Nearer the end: skip from there, in the opposite order.
        if (!reverseQuery) {
            reverseQuery = std::make_unique<TViewQuery>(*conn, info, IndexColumns(self->IndexName()),
                                                        !descending, ActiveFilter());
        }
        const std::int64_t endRow = std::min(count, start + PageSize);
        readAll(reverseQuery->SelectOffset(count - endRow, endRow - start), true);
        StorePages(start, rows, endRow - start, false);
        return pages.count(p) > 0;
    }
    if (p == 0)
        readAll(query->SelectFirst(PageSize), false);
    else
        readAll(query->SelectOffset(start, PageSize), false);
    StorePages(start, rows, PageSize, true);
    return pages.count(p) > 0;
}

namespace {

bool SameKey(const std::vector<Param>& a, const std::vector<Param>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Param &x = a[i], &y = b[i];
        if (x.kind != y.kind) return false;
        switch (x.kind) {
            case Param::Null:
                break;
            case Param::Integer:
                if (x.i != y.i) return false;
                break;
            case Param::Float:
                // Bit for bit: a key is compared as stored, never as rounded text.
                if (std::memcmp(&x.f, &y.f, sizeof x.f) != 0) return false;
                break;
            default:
                if (x.s != y.s) return false;
        }
    }
    return true;
}

}  // namespace

bool TTable::Impl::DenseKeys() {
    const std::int64_t count = ExactCount();
    if (count <= 0) return false;
    if (density.Known && density.Count == count) return density.Dense;
    density = {};
    density.Known = true;
    density.Count = count;

    // Only an integer row identity alone, with nothing filtered out.
    if (query->KeyWidth() != 1 || query->IdentityKeyPositions().size() != 1 ||
        !query->FilterWhere().Sql.empty())
        return false;
    const std::string& expr = query->IdentityExpressions()[0];
    bool integer = info.HasRowId && expr == conn->RowIdExpression(info);  // the rowid
    for (const auto& col : info.Columns) {
        if (integer || conn->QuoteIdent(col.Name) != expr) continue;
        // Where a column may hold any value (SQLite) only the rowid is sure to be an
        // integer: a single INTEGER PRIMARY KEY of a rowid table, shown as auto-increment.
        const bool intType = col.Type == ftSmallint || col.Type == ftInteger || col.Type == ftLargeint ||
                             col.Type == ftWord || col.Type == ftAutoInc;
        integer = conn->StrictColumnTypes() ? intType : (col.Type == ftAutoInc && info.HasRowId);
    }
    if (!integer) return false;

    // Each aggregate alone, so that both engines answer it from the end of the index.
    const std::string table = conn->QuoteIdent(info.Name);
    CloseStream();
    auto rs = conn->Query(
        "SELECT (SELECT min(" + expr + ") FROM " + table + "), (SELECT max(" + expr + ") FROM " + table + ")",
        {});
    if (!rs->Next()) return false;
    const Param lo = rs->GetParam(0), hi = rs->GetParam(1);
    if (lo.kind != Param::Integer || hi.kind != Param::Integer || hi.i < lo.i) return false;
    // Distinct integers fill [min, max] exactly when there are max - min + 1 of them.
    const auto span = static_cast<std::uint64_t>(hi.i) - static_cast<std::uint64_t>(lo.i);
    density.Dense = span == static_cast<std::uint64_t>(count - 1);
    density.Min = lo.i;
    density.Max = hi.i;
    return density.Dense;
}

bool TTable::Impl::LoadDensePage(std::int64_t p, bool& found) {
    if (!DenseKeys()) return false;
    const std::int64_t start = p * PageSize;
    if (start >= density.Count) {
        found = false;
        return true;
    }
    // The first key of the page; the rows from there on are those after the key before it.
    const std::int64_t first = descending ? density.Max - start : density.Min + start;
    const TSqlText q =
        start == 0 ? query->SelectFirst(PageSize)
                   : query->SelectAfter({Param::MakeInt(descending ? first + 1 : first - 1)}, PageSize);
    std::vector<Row> rows;
    {
        auto rs = conn->Query(q.Sql, q.Params);
        Row row;
        while (rs->Next()) {
            ReadRow(*rs, row);
            rows.push_back(std::move(row));
        }
    }
    if (rows.empty() || rows.front().Key[0].kind != Param::Integer || rows.front().Key[0].i != first) {
        // The rows changed under us (another connection): number them the slow way.
        density.Dense = false;
        return false;
    }
    StorePages(start, rows, PageSize, true);
    found = pages.count(p) > 0;
    return true;
}

namespace {

bool IsText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo; }

}  // namespace

bool TTable::Impl::LoadGroupPage(std::int64_t p, std::int64_t count, bool& found) {
    // Where an index carries the row identity after its columns, the OFFSET walk is one
    // index scan already and reads only the page's table rows. An index on the column
    // alone that does not order ties by the identity makes the plain OFFSET read and sort
    // every row before the page, where these steps read only the index.
    if (conn->IndexesEndInRowIdentity()) return false;
    const auto& ids = query->IdentityKeyPositions();
    if (query->KeyWidth() != 2 || ids.size() != 1 || ids[0] != 1 || keyExprs.size() != 2) return false;
    const engines::ColumnInfo* col = nullptr;
    const engines::ColumnInfo* idCol = nullptr;
    for (const auto& c : info.Columns) {
        const std::string quoted = conn->QuoteIdent(c.Name);
        if (quoted == keyExprs[0]) col = &c;
        if (quoted == keyExprs[1]) idCol = &c;
    }
    if (!col) return false;
    // Compared as the page queries compare them: text in byte order.
    auto operand = [&](const engines::ColumnInfo* c, const std::string& expr) {
        return c && IsText(c->Type) && !c->ByteOrdered ? expr + conn->ByteOrderCollation() : expr;
    };
    const std::string colExpr = keyExprs[0], colOp = operand(col, colExpr);
    const std::string idOp = operand(idCol, keyExprs[1]);
    const std::string from = " FROM " + conn->QuoteIdent(info.Name);
    const TSqlText filterWhere = query->FilterWhere();
    // " WHERE filter AND cond": the filter's values come first, then the column's value
    // where cond compares with it (as valueAt).
    const std::string valueAt = conn->Placeholder(static_cast<int>(filterWhere.Params.size()) + 1);
    auto where = [&](const std::string& cond) {
        if (filterWhere.Sql.empty()) return cond.empty() ? std::string() : " WHERE " + cond;
        return " " + filterWhere.Sql + (cond.empty() ? "" : " AND " + cond);
    };
    auto params = [&](const Param* value) {
        std::vector<Param> all = filterWhere.Params;
        if (value) all.push_back(*value);
        return all;
    };
    auto countOf = [&](const std::string& cond, const Param* value) -> std::int64_t {
        auto rs = conn->Query("SELECT COUNT(*)" + from + where(cond), params(value));
        return rs->Next() ? rs->GetParam(0).i : -1;
    };

    // Counted from the nearer end: the scan runs in the reversed order from there.
    const std::int64_t start = p * PageSize;
    const bool fromEnd = count >= 0 && start > count / 2;
    const bool scanDesc = descending != fromEnd;
    const std::int64_t j = fromEnd ? count - 1 - start : start;
    CloseStream();

    // 1. The column's value at position j of the scan: the index alone answers it.
    Param value;
    {
        const std::string sql = "SELECT " + colExpr + from + where("") + " ORDER BY " + colOp +
                                (scanDesc ? " DESC" : "") + " LIMIT 1 OFFSET " + std::to_string(j);
        auto rs = conn->Query(sql, params(nullptr));
        if (!rs->Next()) return false;
        value = rs->GetParam(0);
    }
    // 2. The rows before that value's group in the scan, and the group's size.
    const bool isNull = value.kind == Param::Null;
    const bool nullsFirst = conn->NullsFirstAscending() != scanDesc;
    std::int64_t before = 0;
    if (isNull) {
        if (!nullsFirst) before = countOf(colExpr + " IS NOT NULL", nullptr);
    } else {
        before = countOf(colOp + (scanDesc ? " > " : " < ") + valueAt, &value);
        if (nullsFirst) before += countOf(colExpr + " IS NULL", nullptr);
    }
    const std::string groupCond = colExpr + (isNull ? " IS NULL" : " = " + valueAt);
    const Param* groupValue = isNull ? nullptr : &value;
    std::int64_t offset = j - before;  // within the group, in the scan's order of identities
    if (fromEnd) {
        const std::int64_t group = countOf(groupCond, groupValue);
        if (offset < 0 || offset >= group) return false;
        offset = group - 1 - offset;
    }
    if (offset < 0) return false;

    // 3. The page from there: within the group by the identity, then on by key.
    std::vector<Row> rows;
    {
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < info.Columns.size(); ++i)
            sql += (i ? ", " : "") + conn->QuoteIdent(info.Columns[i].Name);
        for (const std::string& e : keyExprs) sql += ", " + e;
        sql += from + where(groupCond) + " ORDER BY " + idOp + (descending ? " DESC" : "") + " LIMIT " +
               std::to_string(PageSize) + " OFFSET " + std::to_string(offset);
        auto rs = conn->Query(sql, params(groupValue));
        Row row;
        while (rs->Next()) {
            ReadRow(*rs, row);
            rows.push_back(std::move(row));
        }
    }
    // The group held fewer rows than the counts said: the rows changed under us.
    if (rows.empty()) return false;
    if (static_cast<std::int64_t>(rows.size()) < PageSize) {
        const TSqlText q =
            query->SelectAfter(rows.back().Key, PageSize - static_cast<std::int64_t>(rows.size()));
        auto rs = conn->Query(q.Sql, q.Params);
        Row row;
        while (rs->Next()) {
            ReadRow(*rs, row);
            rows.push_back(std::move(row));
        }
    }
    StorePages(start, rows, PageSize, true);
    found = pages.count(p) > 0;
    return true;
}

const TTable::Impl::Row* TTable::Impl::CachedNext() {
    // An open statement going forward already delivers these rows.
    if (!haveCur || curPos < 0 || (stream && streamForward)) return nullptr;
    auto here = pages.find(curPos / PageSize);
    if (here == pages.end()) return nullptr;
    const auto at = static_cast<std::size_t>(curPos % PageSize);
    // Only while the cache still shows the current record where it stands.
    if (at >= here->second.Rows.size() || !SameKey(here->second.Rows[at].Key, cur.Key)) return nullptr;
    auto next = pages.find((curPos + 1) / PageSize);
    if (next == pages.end()) return nullptr;
    const auto r = static_cast<std::size_t>((curPos + 1) % PageSize);
    if (r >= next->second.Rows.size()) return nullptr;
    next->second.LastUse = ++useClock;
    return &next->second.Rows[r];
}

const TTable::Impl::Row* TTable::Impl::RowAtIndex(std::int64_t i) {
    if (i < 0) return nullptr;
    const std::int64_t p = i / PageSize;
    auto it = pages.find(p);
    if (it == pages.end()) {
        if (!LoadPage(p)) return nullptr;
        it = pages.find(p);
    }
    it->second.LastUse = ++useClock;
    const auto r = static_cast<std::size_t>(i % PageSize);
    return r < it->second.Rows.size() ? &it->second.Rows[r] : nullptr;
}

const TRowValues* TTable::RowAt(std::int64_t i) {
    if (!d->active) return nullptr;
    const Impl::Row* r = d->RowAtIndex(i);
    return r ? &r->Values : nullptr;
}

void TTable::MoveTo(std::int64_t i) {
    d->CheckActive();
    d->CheckBrowseMode();
    const Impl::Row* r = d->RowAtIndex(i);
    if (!r) {
        if (i <= 0)
            d->FirstImpl();
        else
            d->LastImpl();
        d->Notify(TDataEvent::RecordMoved);
        return;
    }
    Impl::Row copy = *r;
    d->CloseStream();
    d->SetCurrent(std::move(copy), i);
    d->eof = d->bof = false;
    d->Notify(TDataEvent::RecordMoved);
}
