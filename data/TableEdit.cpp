// TTable: inserting, editing, deleting and the batched bulk append of imports.
#include <algorithm>
#include <utility>

#include "TableImpl.h"

using engines::Param;

Param TTable::Impl::FieldParam(const TField& f) const {
    Param p;
    FieldParamInto(f, p);
    return p;
}

void TTable::Impl::FieldParamInto(const TField& f, Param& out) const {
    if (f.IsNull())
        out.kind = Param::Null;
    else
        conn->ToParamInto(f.DataType(), f.AsString(), out);
}

// A record being inserted or edited is posted when it was modified and cancelled otherwise.
void TTable::Impl::CheckBrowseMode() {
    if (state != dsInsert && state != dsEdit) return;
    if (modified)
        PostImpl();
    else
        CancelImpl();
}

void TTable::Impl::BeginInsert() {
    CheckActive();
    CheckBrowseMode();
    ResolvePending();  // a cancelled insert goes back to it
    // A bulk append needs no identity: nothing is read back.
    if (info.IsView || (readOnly && !bulk)) ThrowReadOnly();
    state = dsInsert;
    modified = false;
    assigned.assign(fields.size(), false);
    for (auto& f : fields) f->LoadValue(true, std::string());
    if (!bulk) {
        Notify(TDataEvent::StateChanged);
        Notify(TDataEvent::DataChanged);
    }
}

void TTable::Impl::CancelImpl() {
    if (state != dsInsert && state != dsEdit) return;
    state = dsBrowse;
    modified = false;
    assigned.assign(fields.size(), false);
    LoadFields();
    Notify(TDataEvent::StateChanged);
    Notify(TDataEvent::DataChanged);
}

void TTable::Impl::PostImpl() {
    if (state != dsInsert && state != dsEdit) return;
    if (bulk && state == dsInsert) {
        QueueBulkRecord();
        state = dsBrowse;
        modified = false;
        return;
    }
    if (readOnly) ThrowReadOnly();
    const bool inserting = state == dsInsert;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (assigned[i]) columns.push_back(i);
    }
    if (!inserting && columns.empty()) {
        CancelImpl();  // nothing changed: nothing to write
        return;
    }
    std::vector<Param> values;
    for (std::size_t i : columns) values.push_back(FieldParam(*fields[i]));
    const TSqlText q = inserting ? query->Insert(columns, std::move(values))
                                 : query->Update(columns, std::move(values), IdentityOf(cur));

    // One statement: it is written whole or not at all, and on failure the record
    // stays as it is, in its state.
    CloseStream();
    std::vector<Param> newIdentity;
    if (!inserting && !conn->UpdateReturning()) {
        // The identity as written: the old one, with the new values of its columns.
        if (conn->Execute(q.Sql, q.Params) > 0) {
            newIdentity = IdentityOf(cur);
            const std::vector<int>& positions = query->IdentityKeyPositions();
            for (std::size_t k = 0; k < positions.size(); ++k)
                for (std::size_t n = 0; n < columns.size(); ++n)
                    if (fields[columns[n]]->FieldName() == query->KeyColumn(positions[k]).Name)
                        newIdentity[k] = q.Params[n];
        }
    } else {
        auto rs = conn->Query(q.Sql, q.Params);
        if (rs->Next()) {
            for (int i = 0; i < rs->ColumnCount(); ++i) newIdentity.push_back(rs->GetParam(i));
            while (rs->Next()) {
            }
        }
    }
    if (newIdentity.empty())
        throw EDatabaseError("Record not found: it was changed or deleted by another user");

    const bool filteredView = filtered && !filter.empty();
    const std::int64_t count = ExactCount();
    const TRowKey oldKey = cur.Key;
    const std::int64_t oldPos = curPos;
    Invalidate();
    // Without a filter the count follows the change; with one, the record may have left it.
    if (count >= 0 && !filteredView) SetExactCount(inserting ? count + 1 : count);
    state = dsBrowse;
    modified = false;
    assigned.assign(fields.size(), false);
    Row row;
    if (ReadByIdentity(newIdentity, row)) {
        // An edit that left the record's key (and the filter) as it was leaves its place too.
        const bool samePlace = !inserting && !filteredView && SameKey(row.Key, oldKey);
        SetCurrent(std::move(row), samePlace ? oldPos : -1);
        eof = bof = false;
    } else {
        FirstImpl();  // a trigger took it away
    }
    Notify(TDataEvent::StateChanged);
    Notify(TDataEvent::DataChanged);
}

void TTable::Append() { d->BeginInsert(); }

void TTable::Insert() { d->BeginInsert(); }

void TTable::Edit() {
    d->CheckActive();
    if (d->state == dsEdit || d->state == dsInsert) return;
    if (d->readOnly) d->ThrowReadOnly();
    d->ResolvePending();
    if (!d->haveCur) {
        Append();  // nothing to edit: a new record, as an empty table offers
        return;
    }
    d->state = dsEdit;
    d->modified = false;
    d->assigned.assign(d->fields.size(), false);
    d->Notify(TDataEvent::StateChanged);
}

void TTable::Post() {
    d->CheckActive();
    d->PostImpl();
}

void TTable::Cancel() {
    d->CheckActive();
    d->CancelImpl();
}

void TTable::Delete() {
    d->CheckActive();
    if (d->state == dsInsert) {
        d->CancelImpl();  // the new record was never stored
        return;
    }
    d->CancelImpl();
    if (d->readOnly) d->ThrowReadOnly();
    d->ResolvePending();
    if (!d->haveCur) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    const TSqlText q = d->query->Delete(d->IdentityOf(d->cur));
    d->CloseStream();
    const std::int64_t changed = d->conn->Execute(q.Sql, q.Params);
    const bool filteredView = d->filtered && !d->filter.empty();
    const std::int64_t count = d->ExactCount();
    d->Invalidate();
    if (count >= 0 && !filteredView) d->SetExactCount(count - changed);

    // The next record becomes current, or the one before at the end. Under a filter
    // finding it may take a scan: a view that reads the rows places it.
    const TRowKey deleted = std::move(d->cur.Key);
    const std::int64_t pos = d->curPos;
    d->haveCur = false;  // also when the read of the next one fails
    if (filteredView && pos >= 0 && d->ViewReadsRows())
        d->LeaveToView(pos, &deleted);
    else
        d->CurrentAfter(deleted, pos);
    d->Notify(TDataEvent::DataChanged);
}

void TTable::Refresh() {
    d->CheckActive();
    d->CheckBrowseMode();
    d->Invalidate();
    d->estimate.reset();
    if (d->haveCur && d->query->HasIdentity()) {
        Impl::Row row;
        if (d->ReadByIdentity(d->IdentityOf(d->cur), row)) {
            d->SetCurrent(std::move(row), -1);
        } else {
            d->FirstOrPending();  // gone meanwhile
        }
    } else {
        d->FirstOrPending();
    }
    d->Notify(TDataEvent::DataChanged);
}

void TTable::EmptyTable() {
    if (!d->active) {
        TDatabase* db = TSession::Default().FindDatabase(d->databaseName);
        if (!db) throw EDatabaseError("Database " + d->databaseName + " is not connected");
        engines::Connection& c = db->Connection();
        const engines::TableInfo info = c.Describe(d->tableName);
        if (info.IsView) throw EDatabaseError("Table " + d->tableName + " cannot be emptied: it is a view");
        if (c.ReadOnly())
            throw EDatabaseError(
                engines::ReadOnlyRefusal(c.ReadOnlyReason(), "table " + d->tableName + " cannot be emptied"));
        c.Execute(TViewQuery(c, info, {}, false).DeleteAll().Sql, {});
        return;
    }
    d->CancelImpl();
    if (d->info.IsView) throw EDatabaseError("Table " + d->tableName + " cannot be emptied: it is a view");
    if (d->conn->ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(d->conn->ReadOnlyReason(),
                                                      "table " + d->tableName + " cannot be emptied"));
    d->CloseStream();
    d->conn->Execute(d->query->DeleteAll().Sql, {});
    d->Invalidate();
    d->SetExactCount(0);
    d->SetEmpty();
    d->Notify(TDataEvent::DataChanged);
}

// --- Bulk append ---

namespace {
// Marks where a bulk append inside the caller's transaction began, for a cancel.
constexpr const char* BulkSavepoint = "rowferry_append";
}  // namespace
//
// The records go in batches, all in one transaction from BeginBulkAppend to EndBulkAppend
// (the caller's, or one begun here when there is none): one commit for the whole append
// instead of one per batch. A refused record is reported and the others stay, since
// the engines keep the transaction going past a refused row. An error between Begin
// and End loses nothing posted before it: EndBulkAppend (also through Close) commits it.

void TTable::BeginBulkAppend(RejectHandler onReject) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->info.IsView || d->conn->ReadOnly()) d->ThrowReadOnly();
    if (d->bulk) EndBulkAppend();  // what an earlier one queued is written first
    d->CloseStream();
    if (!d->conn->InTransaction()) {
        d->conn->Begin();
        d->bulkTxn = true;
    } else {
        d->conn->Execute("SAVEPOINT " + std::string(BulkSavepoint), {});
    }
    d->bulk = true;
    d->onReject = std::move(onReject);
    d->recordTag = 0;
    d->ClearBulkBatch();
    d->batchMask.clear();
}

void TTable::SetRecordTag(std::int64_t tag) { d->recordTag = tag; }

void TTable::Impl::QueueBulkRecord() {
    // The columns given decide what a batch inserts, so that the others take their
    // defaults; a record with another set of columns starts a new batch.
    if (batchCount > 0 && assigned != batchMask) FlushBulk();
    if (batchCount == 0) batchMask = assigned;
    if (batchCount == batchRows.size()) batchRows.emplace_back();
    std::vector<Param>& values = batchRows[batchCount];
    values.resize(static_cast<std::size_t>(std::count(assigned.begin(), assigned.end(), true)));
    for (std::size_t i = 0, k = 0; i < fields.size(); ++i) {
        if (assigned[i]) FieldParamInto(*fields[i], values[k++]);
    }
    batchBytes += sizeof(Param) * values.size();
    for (const Param& p : values) batchBytes += p.s.size();
    ++batchCount;
    if (batchCount - batchStreamed >= StreamGroup) StreamBulkRows();
    batchTags.push_back(recordTag);
    assigned.assign(fields.size(), false);
    // The record being posted is in this batch: should the batch fail, its Post fails.
    if (batchCount >= conn->BulkBatchRows() || batchBytes >= BulkBatchBytes) FlushBulk(true);
}

void TTable::Impl::ThrowBulkLost(const std::string& why) const {
    throw EBulkWriteError(
        "Records appended were not stored: the transaction ended before they were committed" +
            (why.empty() ? std::string() : " (" + why + ")"),
        -1);
}

std::vector<engines::ColumnInfo> TTable::Impl::BatchColumns() const {
    std::vector<engines::ColumnInfo> columns;
    for (std::size_t i = 0; i < batchMask.size(); ++i) {
        if (batchMask[i]) columns.push_back(info.Columns[i]);
    }
    return columns;
}

void TTable::Impl::StreamBulkRows() {
    const std::size_t from = std::exchange(batchStreamed, batchCount);
    // Once the transaction is gone, a stream begun now would store its rows in one of
    // its own, while the earlier batches are not stored: FlushBulk reports the loss.
    if (batchFailure || (!batchStream && bulkTxn && !conn->InTransaction())) return;
    try {
        if (!batchStream) batchStream = conn->StreamRows(info.Name, BatchColumns());
        for (std::size_t r = from; r < batchCount; ++r) batchStream->Add(batchRows[r]);
    } catch (...) {
        batchStream.reset();  // none of it is stored
        batchFailure = std::current_exception();
    }
}

void TTable::Impl::ClearBulkBatch() {
    batchStream.reset();
    batchStreamed = 0;
    batchBytes = 0;
    batchFailure = nullptr;
    batchRows.clear();
    batchCount = 0;
    batchTags.clear();
}

void TTable::Impl::FlushBulk(bool withPosting) {
    if (batchCount == 0) return;
    // Once the transaction is gone, a batch written now would be stored while the
    // earlier ones are not. (A failure that ended it is reported below, with its message.)
    if (bulkTxn && !conn->InTransaction() && !batchFailure) {
        ClearBulkBatch();
        ThrowBulkLost("");
    }
    StreamBulkRows();
    batchStreamed = 0;
    batchBytes = 0;
    // Only a last, shorter batch gives storage back.
    batchRows.resize(batchCount);
    const std::vector<std::vector<Param>>& rows = batchRows;
    batchCount = 0;
    auto tags = std::move(batchTags);
    batchTags.clear();
    const std::unique_ptr<engines::RowStream> stream = std::move(batchStream);
    const std::exception_ptr failure = std::exchange(batchFailure, nullptr);
    try {
        if (failure) std::rethrow_exception(failure);
        stream->Finish(rows, [&](std::size_t row, const std::string& message) {
            if (onReject) onReject(row < tags.size() ? tags[row] : -1, message);
        });
    } catch (const std::exception& e) {
        if (bulkTxn && !conn->InTransaction()) ThrowBulkLost(e.what());
        // This batch is not stored; the ones before it still are.
        throw EBulkWriteError(e.what(), static_cast<std::int64_t>(rows.size()) - (withPosting ? 1 : 0));
    }
}

void TTable::Impl::EndBulkTransaction() {
    if (!bulkTxn) {
        if (conn->InTransaction()) conn->Execute("RELEASE SAVEPOINT " + std::string(BulkSavepoint), {});
        return;
    }
    bulkTxn = false;
    if (!conn->InTransaction()) ThrowBulkLost("");
    try {
        conn->Commit();
    } catch (const std::exception& e) {
        // Not left open: whatever comes next on this connection would run inside it.
        try {
            conn->Rollback();
        } catch (const std::exception&) {
        }
        throw EBulkWriteError(std::string("Records appended were not stored: ") + e.what(), -1);
    }
}

void TTable::EndBulkAppend() {
    if (!d->bulk) return;
    std::exception_ptr failure;
    try {
        if (d->state == dsInsert) {
            const bool queue = d->modified;
            d->state = dsBrowse;
            d->modified = false;
            if (queue) d->QueueBulkRecord();
        }
        d->FlushBulk();
    } catch (...) {
        failure = std::current_exception();
    }
    d->ClearBulkBatch();  // a record that failed to queue leaves no stream open
    // The batches written before a failing last one are committed all the same; a
    // failing commit is the greater loss and is what gets reported.
    try {
        d->EndBulkTransaction();
    } catch (...) {
        failure = std::current_exception();
    }
    d->bulk = false;
    d->onReject = nullptr;
    d->Invalidate();
    if (failure) std::rethrow_exception(failure);
    d->FirstImpl();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
}

void TTable::CancelBulkAppend() {
    if (!d->bulk) return;
    d->bulk = false;
    d->state = dsBrowse;
    d->modified = false;
    d->onReject = nullptr;
    d->ClearBulkBatch();
    d->Invalidate();
    if (d->bulkTxn) {
        d->bulkTxn = false;
        d->conn->Rollback();
    } else if (d->conn->InTransaction()) {
        d->conn->Execute("ROLLBACK TO SAVEPOINT " + std::string(BulkSavepoint), {});
        d->conn->Execute("RELEASE SAVEPOINT " + std::string(BulkSavepoint), {});
    }
    d->FirstImpl();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
}
