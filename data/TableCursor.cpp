// TTable: the current record, sequential moves and the page cache of the grid.
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record: a First..Eof loop costs one small query (the first page,
// kept as page 0 of the grid's cache) and then one streamed query, whatever the table's
// size. RowAt reads rows by number through pages of PageSize rows (TPageLoader finds
// them without a deep walk where it can); the cache keeps at most MaxPages pages.
#include <algorithm>

#include "TableImpl.h"

using engines::Param;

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
    recordPending = false;
    cur = std::move(row);
    haveCur = true;
    curPos = pos;
    if (pos >= 0) rowsSeen = std::max(rowsSeen, pos + 1);
    LoadFields();
}

void TTable::Impl::SetEmpty() {
    CloseStream();
    recordPending = false;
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
    CloseStream();
    const TSqlText q = query->SelectByIdentity(identity);
    auto rs = conn->Query(q.Sql, q.Params);
    if (!rs->Next()) return false;
    ReadRow(*rs, row);
    return true;
}

void TTable::Impl::FirstImpl() {
    CloseStream();
    const bool keyed = query->HasIdentity();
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
        const bool whole = loader->ReadFirst(PageSize, rows, MaxFirstPageBytes);
        if (rows.empty()) {
            pages.erase(0);
            SetExactCount(0);
            return SetEmpty();
        }
        if (!whole) {
            // Rows this large (pictures) are not kept as a page: a First..Eof loop then
            // holds a few of them at a time, read on from the first one.
            pages.erase(0);
            SetCurrent(std::move(rows.front()), 0);
            bof = true;
            eof = false;
            return;
        }
        Row first = rows.front();
        const bool end = static_cast<int>(rows.size()) < PageSize;
        StorePages(0, rows, end);
        SetCurrent(std::move(first), 0);
    }
    bof = true;
    eof = false;
}

bool TTable::Impl::ViewReadsRows() const {
    return std::any_of(sources.begin(), sources.end(), [](TDataSource* ds) { return ds->ReadsRows(); });
}

bool TTable::Impl::HasLargeColumns() const {
    return std::any_of(fields.begin(), fields.end(), [](const std::unique_ptr<TField>& f) {
        return IsMemoType(f->DataType()) || IsBinaryType(f->DataType());
    });
}

void TTable::Impl::LeaveToView(std::int64_t row, const TRowKey* deleted) {
    SetEmpty();
    recordPending = true;
    pendingRow = row;
    pendingAfter.reset();
    if (deleted) pendingAfter = *deleted;
}

void TTable::Impl::FirstOrPending() {
    // The view reads the first rows off this thread anyway; a filter's may take a scan.
    if (!ViewReadsRows()) return FirstImpl();
    LeaveToView(0);
}

void TTable::Impl::ResolvePending() {
    if (!recordPending) return;
    if (pendingRow < 0) return LastImpl();
    if (pendingAfter) {
        const TRowKey deleted = std::move(*pendingAfter);
        return CurrentAfter(deleted, pendingRow);
    }
    FirstImpl();
}

void TTable::Impl::CurrentAfter(const TRowKey& deleted, std::int64_t pos) {
    CloseStream();
    Row row;
    const TSqlText after = query->SelectAfter(deleted, 1);
    if (auto rs = conn->Query(after.Sql, after.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos);
        eof = bof = false;
        return;
    }
    const TSqlText before = query->SelectBefore(deleted, 1);
    if (auto rs = conn->Query(before.Sql, before.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos > 0 ? pos - 1 : -1);
        eof = true;
        bof = false;
        return;
    }
    SetEmpty();
}

bool TTable::RecordPending() const { return d->active && d->recordPending; }

std::int64_t TTable::PendingRow() const { return RecordPending() ? d->pendingRow : 0; }

void TTable::PlaceRecord(const TTableRow* row, std::int64_t position, std::uint64_t generation) {
    if (!RecordPending() || generation != ViewGeneration()) return;
    const bool keyed = d->query->HasIdentity();
    if (row && !keyed && position < 0) return;  // without an identity its number is all it has
    const bool last = d->pendingRow < 0 || (position >= 0 && position < d->pendingRow);
    if (!row) {  // the view has no record
        d->SetEmpty();
        return d->Notify(TDataEvent::RecordMoved);
    }
    Impl::Row cur;
    bool found = false;
    if (!keyed && !d->HasLargeColumns()) {
        // A view without an identity is never edited, nor read again by its key.
        cur = *row;
        found = true;
    } else if (!keyed) {
        // The reader's rows hold memos cut short and no binary bytes: the record whole,
        // by its number, so that a viewer shows all of it.
        const Impl::Row* whole = d->RowAtIndex(position);
        if (whole) cur = *whole;
        found = whole != nullptr;
    } else {
        found = row->Key.size() == static_cast<std::size_t>(d->query->KeyWidth()) &&
                d->ReadByIdentity(d->IdentityOf(*row), cur);
    }
    if (found) {
        d->SetCurrent(std::move(cur), position);
        d->bof = position == 0;
        d->eof = last;
    } else {
        d->ResolvePending();  // gone meanwhile
    }
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Impl::LastImpl() {
    CloseStream();
    const bool keyed = query->HasIdentity();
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
    // With an identity, reverse order with a limit finds the last record; without one the
    // way there is by its number (a count and a deep read).
    const bool keyed = d->query->HasIdentity();
    const std::int64_t n = d->ExactCount();
    const bool cached = n == 0 || (n > 0 && d->pages.count((n - 1) / Impl::PageSize) > 0);
    if (d->ViewReadsRows() && !keyed && !cached)
        d->LeaveToView(-1);
    else
        d->LastImpl();
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Next() {
    d->CheckActive();
    d->CheckBrowseMode();
    d->ResolvePending();
    if (!d->haveCur) {
        d->eof = true;
        return;
    }
    if (d->eof) return;
    Impl::Row row;
    bool found;
    std::int64_t walk = 0;
    if (!d->query->HasIdentity()) {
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
    d->ResolvePending();
    if (!d->haveCur) {
        d->bof = true;
        return;
    }
    if (d->bof) return;
    Impl::Row row;
    bool found = false;
    if (!d->query->HasIdentity()) {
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

TRecordReader::TRecordReader(std::unique_ptr<engines::ResultSet> rs, TTable& table)
    : rs_(std::move(rs)), table_(table) {
    for (int i = 0; i < table.FieldCount(); ++i) types_.push_back(table.Fields(i).DataType());
    scratch_.resize(types_.size());
}

double TRecordReader::AsFloat(int field) {
    std::string_view text;
    if (!Text(field, text)) return 0;
    TField& f = table_.Fields(field);
    return FieldTextAsFloat(f.DataType(), text, f.FieldName());
}

std::unique_ptr<TRecordReader> TTable::ReadRecords() {
    d->CheckActive();
    d->CheckBrowseMode();
    const TSqlText q = d->query->SelectFirst(0);
    return std::make_unique<TRecordReader>(d->conn->ReadAll(q.Sql, q.Params), *this);
}

bool TTable::Eof() const { return !d->active || d->eof; }

bool TTable::Bof() const { return !d->active || d->bof; }

bool TTable::IsEmpty() {
    if (!d->active) return true;
    d->ResolvePending();
    return !d->haveCur && d->state != dsInsert;
}

std::int64_t TTable::Impl::PositionOf(const Row& row) {
    if (!query->HasIdentity()) return -1;
    CloseStream();
    TSqlText q = query->CountBefore(row.Key);
    auto rs = conn->Query(q.Sql, q.Params);
    return rs->Next() ? rs->GetParam(0).i : -1;
}

std::int64_t TTable::RecNo() {
    d->ResolvePending();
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

void TTable::Impl::StorePages(std::int64_t firstRow, std::vector<Row>& rows, bool end) {
    const std::int64_t got = static_cast<std::int64_t>(rows.size());
    if (got > 0) rowsSeen = std::max(rowsSeen, firstRow + got);
    if (end) SetExactCount(firstRow + got);
    for (std::int64_t i = 0; i < got; i += PageSize) {
        const std::int64_t p = (firstRow + i) / PageSize;
        Page& page = pages[p];
        page.Rows.clear();
        const std::int64_t last = std::min(got, i + PageSize);
        for (std::int64_t j = i; j < last; ++j)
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
    // The nearest cached pages: a full one before p, any one after it.
    TPageLoader::Neighbours near;
    for (std::int64_t dist = 1; dist * PageSize <= TPageLoader::Reach; ++dist) {
        auto below = pages.find(p - dist);
        if (near.Below < 0 && below != pages.end() &&
            static_cast<int>(below->second.Rows.size()) == PageSize) {
            near.Below = (p - dist + 1) * PageSize - 1;
            near.BelowKey = &below->second.Rows.back().Key;
        }
        auto above = pages.find(p + dist);
        if (near.Above < 0 && above != pages.end() && !above->second.Rows.empty()) {
            near.Above = (p + dist) * PageSize;
            near.AboveKey = &above->second.Rows.front().Key;
        }
    }
    TPageLoader::Result got;
    loader->Load(p, ExactCount(), near, got);
    if (got.Stale) pages.clear();
    StorePages(got.First, got.Rows, got.End);
    return pages.count(p) > 0;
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

// --- For the grid's page reader ---

TViewSpec TTable::ViewSpec() const {
    TViewSpec v;
    if (!d->active) return v;
    v.Info = d->info;
    v.IndexColumns = d->IndexColumns(d->indexName);
    v.Descending = d->descending;
    v.Filter = d->ActiveFilter();
    {
        std::lock_guard<std::mutex> lock(d->countMutex);
        v.Generation = d->generation;
        v.Count = d->exactCount;
    }
    v.Estimate = KnownRowCount().Rows;
    return v;
}

std::uint64_t TTable::ViewGeneration() const {
    std::lock_guard<std::mutex> lock(d->countMutex);
    return d->generation;
}

std::vector<TTableRow> TTable::CachedRows(std::int64_t first, std::int64_t n) const {
    std::vector<TTableRow> rows;
    for (std::int64_t i = std::max<std::int64_t>(0, first); i < first + n; ++i) {
        auto page = d->pages.find(i / Impl::PageSize);
        if (page == d->pages.end()) break;
        const auto r = static_cast<std::size_t>(i % Impl::PageSize);
        if (r >= page->second.Rows.size()) break;
        rows.push_back(page->second.Rows[r]);
    }
    return rows;
}

const TRowKey* TTable::CurrentKey() const { return d->active && d->haveCur ? &d->cur.Key : nullptr; }

std::int64_t TTable::KnownPosition() const { return d->active && d->haveCur ? d->curPos : -1; }

void TTable::MoveToKey(const TRowKey& key, std::int64_t position) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->haveCur && SameKey(d->cur.Key, key)) {
        if (position >= 0) d->curPos = position;
        return;
    }
    if (!d->query->HasIdentity() ||
        key.size() != static_cast<std::size_t>(d->query->KeyWidth()))
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
    Impl::Row row;
    if (!d->ReadByIdentity(d->IdentityOf(Impl::Row{{}, key}), row))
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
    d->SetCurrent(std::move(row), position);
    d->eof = false;
    d->bof = position == 0;
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::NotePosition(const TRowKey& key, std::int64_t position) {
    if (!d->active || !d->haveCur || position < 0 || !SameKey(d->cur.Key, key)) return;
    d->curPos = position;
    d->rowsSeen = std::max(d->rowsSeen, position + 1);
}
