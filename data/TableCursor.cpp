// TTable: the current record, sequential moves and the page cache of the grid.
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record: a First..Eof loop costs one small query and then one
// streamed query, whatever the table's size. The grid reads rows by number through
// pages of PageSize rows, fetched by key from a neighbouring page, or from the nearer
// end with OFFSET when it jumps; the cache keeps at most MaxPages pages.
#include <algorithm>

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
bool TTable::Impl::StreamStep(bool forward, Row& row) {
    for (int attempt = 0; attempt < 2; ++attempt) {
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
        haveCur = false;
        Row row;
        if (!StreamStep(true, row)) {
            SetExactCount(0);
            return SetEmpty();
        }
        SetCurrent(std::move(row), 0);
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
    if (d->query->IdentityKeyPositions().empty()) {
        const Impl::Row* r = d->RowAtIndex(d->curPos + 1);
        found = r != nullptr;
        if (found) row = *r;
    } else {
        found = d->StreamStep(true, row);
    }
    if (!found) {
        d->eof = true;
        if (d->curPos >= 0) d->SetExactCount(d->curPos + 1);
        return;
    }
    d->SetCurrent(std::move(row), d->curPos >= 0 ? d->curPos + 1 : -1);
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
