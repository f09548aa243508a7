// TTableCursor: the current record and the moves.
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record: a First..Eof loop costs the first page's query (only its
// first record is kept), a chunk of PageSize rows and then one streamed query, whatever
// the table's size, and holds about one record at a time. Without a row identity the
// rows are known only by their number: Next streams on from the current one, other moves
// read the page around the row they go to (TPageFinder finds it without a deep walk
// where it can) and keep only that row. The grid's rows are the page worker's
// (TPageWorker), not the table's.
#include "TableCursor.h"

#include <algorithm>

#include "DbError.h"
#include "Table.h"
#include "TableCount.h"

using engines::Param;

void TTableCursor::LoadFields() {
    const auto& fields = table_.Fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (haveCur_) {
            const TCellValue& v = cur_.Values[i];
            fields[i]->SetNullFlag(v.IsNull);
            fields[i]->Buffer().assign(v.Text);
        } else {
            fields[i]->LoadValue(true, std::string());
        }
    }
}

void TTableCursor::SetCurrent(TTableRow&& row, std::int64_t pos) {
    recordPending_ = false;
    cur_ = std::move(row);
    haveCur_ = true;
    curPos_ = pos;
    if (pos >= 0) count_.NoteRows(pos + 1);
    LoadFields();
}

void TTableCursor::MakeCurrent(TTableRow&& row, std::int64_t pos) {
    SetCurrent(std::move(row), pos);
    eof_ = bof_ = false;
}

void TTableCursor::SetEmpty() {
    CloseStream();
    recordPending_ = false;
    haveCur_ = false;
    cur_ = {};
    curPos_ = -1;
    eof_ = bof_ = true;
    LoadFields();
}

void TTableCursor::Close() {
    CloseStream();
    haveCur_ = false;
    recordPending_ = false;
    cur_ = {};
    curPos_ = -1;
    eof_ = bof_ = true;
}

void TTableCursor::RowsChanged() {
    CloseStream();
    table_.Loader->Forget();
    count_.RowsChanged();
}

// The next row of the open statement when it fits (else of a new one, statement(limit),
// from row `at` on: -1 when not opened at a row number). A move from a new place reads a
// small chunk; a loop that goes on past it gets all the rest in one statement.
bool TTableCursor::StreamFrom(bool fits, bool forward, std::int64_t at,
                              const std::function<TSqlText(std::int64_t limit)>& statement, TTableRow& row) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!stream_ || !fits) {
            CloseStream();
            streamLimit_ = attempt == 0 ? PageSize : 0;
            const TSqlText q = statement(streamLimit_);
            stream_ = table_.Conn->Query(q.Sql, q.Params);
            streamForward_ = forward;
            streamRead_ = 0;
            streamAt_ = at;
            fits = true;
        }
        if (stream_->Next()) {
            ReadRow(*stream_, row);
            ++streamRead_;
            if (streamAt_ >= 0) ++streamAt_;
            return true;
        }
        const bool chunkFull = streamLimit_ > 0 && streamRead_ >= streamLimit_;
        CloseStream();
        if (!chunkFull) return false;
    }
    return false;
}

// The next row in the direction asked for, after (or before) the current record.
bool TTableCursor::StreamStep(bool forward, TTableRow& row) {
    const TViewQuery& query = *table_.Query;
    return StreamFrom(
        streamForward_ == forward && streamAt_ < 0, forward, -1,
        [&](std::int64_t limit) {
            if (haveCur_)
                return forward ? query.SelectAfter(cur_.Key, limit) : query.SelectBefore(cur_.Key, limit);
            return forward ? query.SelectFirst(limit) : query.SelectLast(limit);
        },
        row);
}

// Row i and the rows after it (a view without an identity, by their numbers).
bool TTableCursor::StreamAt(std::int64_t i, TTableRow& row) {
    return StreamFrom(
        streamForward_ && streamAt_ == i, true, i,
        [&](std::int64_t limit) { return table_.Query->SelectOffset(i, limit); }, row);
}

bool TTableCursor::ReadRowAt(std::int64_t i, TTableRow& row) {
    if (i < 0) return false;
    CloseStream();
    TPageFinder::Result got;
    table_.Loader->Load(i / PageSize, count_.Exact(), {}, got);
    const auto n = static_cast<std::int64_t>(got.Rows.size());
    if (n > 0) count_.NoteRows(got.First + n);
    if (got.End) count_.SetExact(got.First + n);
    const std::int64_t at = i - got.First;
    if (at < 0 || at >= n) return false;
    row = std::move(got.Rows[static_cast<std::size_t>(at)]);
    return true;
}

std::vector<Param> TTableCursor::IdentityOf(const TTableRow& row) const {
    std::vector<Param> id;
    for (int p : table_.Query->IdentityKeyPositions()) id.push_back(row.Key[static_cast<std::size_t>(p)]);
    return id;
}

bool TTableCursor::ReadByIdentity(const std::vector<Param>& identity, TTableRow& row) {
    return ReadOne(table_.Query->SelectByIdentity(identity), row);
}

bool TTableCursor::ReadOne(const TSqlText& q, TTableRow& row) {
    CloseStream();
    auto rs = table_.Conn->Query(q.Sql, q.Params);
    if (!rs->Next()) return false;
    ReadRow(*rs, row);
    return true;
}

std::unique_ptr<engines::ResultSet> TTableCursor::ReadAll() const {
    const TSqlText q = table_.Query->SelectFirst(0);
    return table_.Conn->ReadAll(q.Sql, q.Params);
}

void TTableCursor::First() {
    CloseStream();
    haveCur_ = false;
    // The first page (the loader's way finds it quickly under a filter that many rows pass)
    // tells how many rows there are at least, or all of them when it is short; only its
    // first record is kept, and Next streams on from there. A page of large rows is read
    // only as far as MaxFirstPageBytes.
    std::vector<TTableRow> rows;
    const bool whole = table_.Loader->ReadFirst(PageSize, rows, MaxFirstPageBytes);
    const auto got = static_cast<std::int64_t>(rows.size());
    if (whole && got < PageSize) count_.SetExact(got);
    if (rows.empty()) return SetEmpty();
    count_.NoteRows(got);
    SetCurrent(std::move(rows.front()), 0);
    bof_ = true;
    eof_ = false;
}

bool TTableCursor::HasLargeColumns() const {
    return std::any_of(table_.Fields.begin(), table_.Fields.end(), [](const std::unique_ptr<TField>& f) {
        return IsMemoType(f->DataType()) || IsBinaryType(f->DataType());
    });
}

void TTableCursor::LeaveToView(std::int64_t row, const TRowKey* deleted) {
    SetEmpty();
    recordPending_ = true;
    pendingRow_ = row;
    pendingAfter_.reset();
    if (deleted) pendingAfter_ = *deleted;
}

void TTableCursor::FirstOrPending(bool viewPlaces) {
    // The view reads the first rows off this thread anyway; a filter's may take a scan.
    if (!viewPlaces) return First();
    LeaveToView(0);
}

void TTableCursor::ResolvePending() {
    if (!recordPending_) return;
    if (pendingRow_ < 0) return LastRecord();
    if (pendingAfter_) {
        const TRowKey deleted = std::move(*pendingAfter_);
        return CurrentAfter(deleted, pendingRow_);
    }
    First();
}

void TTableCursor::CurrentAfter(const TRowKey& deleted, std::int64_t pos) {
    CloseStream();
    TTableRow row;
    const TSqlText after = table_.Query->SelectAfter(deleted, 1);
    if (auto rs = table_.Conn->Query(after.Sql, after.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos);
        eof_ = bof_ = false;
        return;
    }
    const TSqlText before = table_.Query->SelectBefore(deleted, 1);
    if (auto rs = table_.Conn->Query(before.Sql, before.Params); rs->Next()) {
        ReadRow(*rs, row);
        SetCurrent(std::move(row), pos > 0 ? pos - 1 : -1);
        eof_ = true;
        bof_ = false;
        return;
    }
    SetEmpty();
}

void TTableCursor::Deleted(bool leaveToView) {
    const TRowKey deleted = std::move(cur_.Key);
    const std::int64_t pos = curPos_;
    haveCur_ = false;  // also when the read of the next one fails
    if (leaveToView && pos >= 0)
        LeaveToView(pos, &deleted);
    else
        CurrentAfter(deleted, pos);
}

void TTableCursor::Reread(bool viewPlaces) {
    if (haveCur_ && table_.Query->HasIdentity()) {
        TTableRow row;
        // By the key an edit addresses it by, where it was read whole (as it is to be edited).
        const bool whole = cur_.Stored.size() == table_.Info.Columns.size();
        if (whole ? ReadOne(table_.Query->SelectRecord(IdentityOf(cur_), cur_.Stored), row)
                  : ReadByIdentity(IdentityOf(cur_), row)) {
            SetCurrent(std::move(row), -1);
        } else {
            FirstOrPending(viewPlaces);  // gone meanwhile
        }
    } else {
        FirstOrPending(viewPlaces);
    }
}

bool TTableCursor::Place(const TTableRow* row, std::int64_t position) {
    const bool keyed = table_.Query->HasIdentity();
    if (row && !keyed && position < 0) return false;  // without an identity its number is all it has
    const bool last = pendingRow_ < 0 || (position >= 0 && position < pendingRow_);
    if (!row) {  // the view has no record
        SetEmpty();
        return true;
    }
    TTableRow cur;
    bool found = false;
    if (!keyed && !HasLargeColumns()) {
        // A view without an identity is never edited, nor read again by its key.
        cur = *row;
        found = true;
    } else if (!keyed) {
        // The reader's rows hold memos cut short and no binary bytes: the record whole,
        // by its number, so that a viewer shows all of it.
        found = ReadRowAt(position, cur);
    } else {
        found = row->Key.size() == static_cast<std::size_t>(table_.Query->KeyWidth()) &&
                ReadByIdentity(IdentityOf(*row), cur);
    }
    if (found) {
        SetCurrent(std::move(cur), position);
        bof_ = position == 0;
        eof_ = last;
    } else {
        ResolvePending();  // gone meanwhile
    }
    return true;
}

void TTableCursor::LastRecord() {
    CloseStream();
    const bool keyed = table_.Query->HasIdentity();
    if (!keyed) {
        // Without a key the only way to the end is by its number.
        const std::int64_t n = count_.Count();
        TTableRow row;
        if (!ReadRowAt(n - 1, row)) return SetEmpty();
        SetCurrent(std::move(row), n - 1);
    } else {
        haveCur_ = false;
        TTableRow row;
        if (!StreamStep(false, row)) {
            count_.SetExact(0);
            return SetEmpty();
        }
        const std::int64_t n = count_.Exact();
        SetCurrent(std::move(row), n > 0 ? n - 1 : -1);
    }
    bof_ = false;
    eof_ = true;
}

void TTableCursor::Last(bool viewPlaces) {
    // With an identity, reverse order with a limit finds the last record; without one the
    // way there is by its number (a count and a deep read).
    if (viewPlaces && !table_.Query->HasIdentity() && count_.Exact() != 0)
        LeaveToView(-1);
    else
        LastRecord();
}

bool TTableCursor::Next() {
    ResolvePending();
    if (!haveCur_) {
        eof_ = true;
        return false;
    }
    if (eof_) return false;
    TTableRow row;
    const bool found = table_.Query->HasIdentity() ? StreamStep(true, row) : StreamAt(curPos_ + 1, row);
    if (!found) {
        eof_ = true;
        if (curPos_ >= 0) count_.SetExact(curPos_ + 1);
        return false;
    }
    SetCurrent(std::move(row), curPos_ >= 0 ? curPos_ + 1 : -1);
    bof_ = false;
    return true;
}

bool TTableCursor::Prior() {
    ResolvePending();
    if (!haveCur_) {
        bof_ = true;
        return false;
    }
    if (bof_) return false;
    TTableRow row;
    const bool found =
        table_.Query->HasIdentity() ? StreamStep(false, row) : curPos_ > 0 && ReadRowAt(curPos_ - 1, row);
    if (!found) {
        bof_ = true;
        curPos_ = 0;  // nothing comes before it
        return false;
    }
    SetCurrent(std::move(row), curPos_ > 0 ? curPos_ - 1 : -1);
    eof_ = false;
    return true;
}

std::int64_t TTableCursor::PositionOf(const TTableRow& row) {
    if (!table_.Query->HasIdentity()) return -1;
    CloseStream();
    TSqlText q = table_.Query->CountBefore(row.Key);
    auto rs = table_.Conn->Query(q.Sql, q.Params);
    return rs->Next() ? rs->GetParam(0).i : -1;
}

std::int64_t TTableCursor::RecNo() {
    ResolvePending();
    if (!haveCur_) return 0;
    if (curPos_ < 0) curPos_ = PositionOf(cur_);
    return curPos_ + 1;
}

void TTableCursor::MoveTo(std::int64_t i) {
    TTableRow row;
    if (!ReadRowAt(i, row)) {
        if (i <= 0)
            First();
        else
            LastRecord();
        return;
    }
    MakeCurrent(std::move(row), i);
}

bool TTableCursor::MoveToKey(const TRowKey& key, std::int64_t position) {
    if (haveCur_ && SameKey(cur_.Key, key)) {
        if (position >= 0) curPos_ = position;
        return false;
    }
    if (!table_.Query->HasIdentity() || key.size() != static_cast<std::size_t>(table_.Query->KeyWidth()))
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
    TTableRow row;
    if (!ReadByIdentity(IdentityOf(TTableRow{{}, key, {}}), row))
        throw EDatabaseError("Record not found: it was changed or deleted by another user");
    SetCurrent(std::move(row), position);
    eof_ = false;
    bof_ = position == 0;
    return true;
}

void TTableCursor::NotePosition(const TRowKey& key, std::int64_t position) {
    if (!haveCur_ || position < 0 || !SameKey(cur_.Key, key)) return;
    curPos_ = position;
    count_.NoteRows(position + 1);
}

// --- TRecordReader ---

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
