// TTable: the current record and the moves.
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record: a First..Eof loop costs the first page's query (only its
// first record is kept), a chunk of PageSize rows and then one streamed query, whatever
// the table's size, and holds about one record at a time. Without a row identity the rows are known only by their
// number: Next streams on from the current one, other moves read the page around the
// row they go to (TPageLoader finds it without a deep walk where it can) and keep only
// that row. The grid's rows are the page reader's (TPageReader), not the table's.
#include <algorithm>
#include <functional>

#include "TableImpl.h"

using engines::Param;

void TTable::Impl::LoadFields() {
    for (std::size_t i = 0; i < table.Fields.size(); ++i) {
        if (haveCur) {
            const TCellValue& v = cur.Values[i];
            table.Fields[i]->SetNullFlag(v.IsNull);
            table.Fields[i]->Buffer().assign(v.Text);
        } else {
            table.Fields[i]->LoadValue(true, std::string());
        }
    }
}

void TTable::Impl::SetCurrent(Row&& row, std::int64_t pos) {
    recordPending = false;
    cur = std::move(row);
    haveCur = true;
    curPos = pos;
    if (pos >= 0) count.NoteRows(pos + 1);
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

// The next row of the open statement when it fits (else of a new one, statement(limit),
// from row `at` on: -1 when not opened at a row number). A move from a new place reads a
// small chunk; a loop that goes on past it gets all the rest in one statement.
bool TTable::Impl::StreamFrom(bool fits, bool forward, std::int64_t at,
                              const std::function<TSqlText(std::int64_t limit)>& statement, Row& row) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!stream || !fits) {
            CloseStream();
            streamLimit = attempt == 0 ? PageSize : 0;
            const TSqlText q = statement(streamLimit);
            stream = table.Conn->Query(q.Sql, q.Params);
            streamForward = forward;
            streamRead = 0;
            streamAt = at;
            fits = true;
        }
        if (stream->Next()) {
            ReadRow(*stream, row);
            ++streamRead;
            if (streamAt >= 0) ++streamAt;
            return true;
        }
        const bool chunkFull = streamLimit > 0 && streamRead >= streamLimit;
        CloseStream();
        if (!chunkFull) return false;
    }
    return false;
}

// The next row in the direction asked for, after (or before) the current record.
bool TTable::Impl::StreamStep(bool forward, Row& row) {
    return StreamFrom(
        streamForward == forward && streamAt < 0, forward, -1,
        [&](std::int64_t limit) {
            if (haveCur)
                return forward ? table.Query->SelectAfter(cur.Key, limit) : table.Query->SelectBefore(cur.Key, limit);
            return forward ? table.Query->SelectFirst(limit) : table.Query->SelectLast(limit);
        },
        row);
}

// Row i and the rows after it (a view without an identity, by their numbers).
bool TTable::Impl::StreamAt(std::int64_t i, Row& row) {
    return StreamFrom(
        streamForward && streamAt == i, true, i,
        [&](std::int64_t limit) { return table.Query->SelectOffset(i, limit); }, row);
}

bool TTable::Impl::ReadRowAt(std::int64_t i, Row& row) {
    if (i < 0) return false;
    CloseStream();
    TPageLoader::Result got;
    table.Loader->Load(i / PageSize, count.Exact(), {}, got);
    const auto n = static_cast<std::int64_t>(got.Rows.size());
    if (n > 0) count.NoteRows(got.First + n);
    if (got.End) count.SetExact(got.First + n);
    const std::int64_t at = i - got.First;
    if (at < 0 || at >= n) return false;
    row = std::move(got.Rows[static_cast<std::size_t>(at)]);
    return true;
}

std::vector<Param> TTable::Impl::IdentityOf(const Row& row) const {
    std::vector<Param> id;
    for (int p : table.Query->IdentityKeyPositions()) id.push_back(row.Key[static_cast<std::size_t>(p)]);
    return id;
}

bool TTable::Impl::ReadByIdentity(const std::vector<Param>& identity, Row& row) {
    CloseStream();
    const TSqlText q = table.Query->SelectByIdentity(identity);
    auto rs = table.Conn->Query(q.Sql, q.Params);
    if (!rs->Next()) return false;
    ReadRow(*rs, row);
    return true;
}

void TTable::Impl::FirstImpl() {
    CloseStream();
    haveCur = false;
    // The first page (the loader's way finds it quickly under a filter that many rows pass)
    // tells how many rows there are at least, or all of them when it is short; only its
    // first record is kept, and Next streams on from there. A page of large rows is read
    // only as far as MaxFirstPageBytes.
    std::vector<Row> rows;
    const bool whole = table.Loader->ReadFirst(PageSize, rows, MaxFirstPageBytes);
    const auto got = static_cast<std::int64_t>(rows.size());
    if (whole && got < PageSize) count.SetExact(got);
    if (rows.empty()) return SetEmpty();
    count.NoteRows(got);
    SetCurrent(std::move(rows.front()), 0);
    bof = true;
    eof = false;
}

bool TTable::Impl::ViewReadsRows() const {
    return std::any_of(sources.begin(), sources.end(), [](TDataSource* ds) { return ds->ReadsRows(); });
}

bool TTable::Impl::HasLargeColumns() const {
    return std::any_of(table.Fields.begin(), table.Fields.end(), [](const std::unique_ptr<TField>& f) {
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
    const TSqlText after = table.Query->SelectAfter(deleted, 1);
    if (auto rs = table.Conn->Query(after.Sql, after.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos);
        eof = bof = false;
        return;
    }
    const TSqlText before = table.Query->SelectBefore(deleted, 1);
    if (auto rs = table.Conn->Query(before.Sql, before.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos > 0 ? pos - 1 : -1);
        eof = true;
        bof = false;
        return;
    }
    SetEmpty();
}

bool TTable::RecordPending() const { return d->table.Active && d->recordPending; }

std::int64_t TTable::PendingRow() const { return RecordPending() ? d->pendingRow : 0; }

void TTable::PlaceRecord(const TTableRow* row, std::int64_t position, std::uint64_t generation) {
    if (!RecordPending() || generation != ViewGeneration()) return;
    const bool keyed = d->table.Query->HasIdentity();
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
        found = d->ReadRowAt(position, cur);
    } else {
        found = row->Key.size() == static_cast<std::size_t>(d->table.Query->KeyWidth()) &&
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
    const bool keyed = table.Query->HasIdentity();
    if (!keyed) {
        // Without a key the only way to the end is by its number.
        const std::int64_t n = self->RecordCount();
        Row row;
        if (!ReadRowAt(n - 1, row)) return SetEmpty();
        SetCurrent(std::move(row), n - 1);
    } else {
        haveCur = false;
        Row row;
        if (!StreamStep(false, row)) {
            count.SetExact(0);
            return SetEmpty();
        }
        const std::int64_t n = count.Exact();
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
    const bool keyed = d->table.Query->HasIdentity();
    if (d->ViewReadsRows() && !keyed && d->count.Exact() != 0)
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
    const bool found = d->table.Query->HasIdentity() ? d->StreamStep(true, row) : d->StreamAt(d->curPos + 1, row);
    if (!found) {
        d->eof = true;
        if (d->curPos >= 0) d->count.SetExact(d->curPos + 1);
        return;
    }
    d->SetCurrent(std::move(row), d->curPos >= 0 ? d->curPos + 1 : -1);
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
    const bool found = d->table.Query->HasIdentity() ? d->StreamStep(false, row)
                                               : d->curPos > 0 && d->ReadRowAt(d->curPos - 1, row);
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
    const TSqlText q = d->table.Query->SelectFirst(0);
    return std::make_unique<TRecordReader>(d->table.Conn->ReadAll(q.Sql, q.Params), *this);
}

bool TTable::Eof() const { return !d->table.Active || d->eof; }

bool TTable::Bof() const { return !d->table.Active || d->bof; }

bool TTable::IsEmpty() {
    if (!d->table.Active) return true;
    d->ResolvePending();
    return !d->haveCur && d->state != dsInsert;
}

std::int64_t TTable::Impl::PositionOf(const Row& row) {
    if (!table.Query->HasIdentity()) return -1;
    CloseStream();
    TSqlText q = table.Query->CountBefore(row.Key);
    auto rs = table.Conn->Query(q.Sql, q.Params);
    return rs->Next() ? rs->GetParam(0).i : -1;
}

std::int64_t TTable::RecNo() {
    d->ResolvePending();
    if (!d->table.Active || !d->haveCur) return 0;
    if (d->curPos < 0) d->curPos = d->PositionOf(d->cur);
    return d->curPos + 1;
}

std::int64_t TTable::RecordCount() {
    d->CheckActive();
    // The count's statement runs on the table's connection, which then has no other open.
    if (d->count.Exact() < 0) d->CloseStream();
    return d->count.Count();
}

void TTable::MoveTo(std::int64_t i) {
    d->CheckActive();
    d->CheckBrowseMode();
    Impl::Row row;
    if (!d->ReadRowAt(i, row)) {
        if (i <= 0)
            d->FirstImpl();
        else
            d->LastImpl();
        d->Notify(TDataEvent::RecordMoved);
        return;
    }
    d->SetCurrent(std::move(row), i);
    d->eof = d->bof = false;
    d->Notify(TDataEvent::RecordMoved);
}

// --- For the grid's page reader ---

TViewSpec TTable::ViewSpec() const {
    TViewSpec v;
    if (!d->table.Active) return v;
    v.Info = d->table.Info;
    v.IndexColumns = d->IndexColumns(d->indexName);
    v.Descending = d->descending;
    v.Filter = d->ActiveFilter();
    const TTableCount::Snapshot now = d->count.Now();
    v.Generation = now.Generation;
    v.Count = now.Exact;
    v.Estimate = KnownRowCount().Rows;
    return v;
}

std::uint64_t TTable::ViewGeneration() const {
    return d->count.Generation();
}

const TRowKey* TTable::CurrentKey() const { return d->table.Active && d->haveCur ? &d->cur.Key : nullptr; }

std::int64_t TTable::KnownPosition() const { return d->table.Active && d->haveCur ? d->curPos : -1; }

void TTable::MoveToKey(const TRowKey& key, std::int64_t position) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->haveCur && SameKey(d->cur.Key, key)) {
        if (position >= 0) d->curPos = position;
        return;
    }
    if (!d->table.Query->HasIdentity() ||
        key.size() != static_cast<std::size_t>(d->table.Query->KeyWidth()))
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
    if (!d->table.Active || !d->haveCur || position < 0 || !SameKey(d->cur.Key, key)) return;
    d->curPos = position;
    d->count.NoteRows(position + 1);
}
