// TTable: inserting, editing and deleting; the bulk append forwarded to its writer.
#include <algorithm>
#include <utility>

#include "TableImpl.h"

using engines::Param;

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
    if (table.Info.IsView || (readOnly && !bulk.Active())) ThrowReadOnly();
    state = dsInsert;
    modified = false;
    assigned.assign(table.Fields.size(), false);
    for (auto& f : table.Fields) f->LoadValue(true, std::string());
    if (!bulk.Active()) {
        Notify(TDataEvent::StateChanged);
        Notify(TDataEvent::DataChanged);
    }
}

void TTable::Impl::CancelImpl() {
    if (state != dsInsert && state != dsEdit) return;
    state = dsBrowse;
    modified = false;
    assigned.assign(table.Fields.size(), false);
    LoadFields();
    Notify(TDataEvent::StateChanged);
    Notify(TDataEvent::DataChanged);
}

void TTable::Impl::PostImpl() {
    if (state != dsInsert && state != dsEdit) return;
    if (bulk.Active() && state == dsInsert) {
        QueueBulkRecord();
        state = dsBrowse;
        modified = false;
        return;
    }
    if (readOnly) ThrowReadOnly();
    const bool inserting = state == dsInsert;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < table.Fields.size(); ++i) {
        if (assigned[i]) columns.push_back(i);
    }
    if (!inserting && columns.empty()) {
        CancelImpl();  // nothing changed: nothing to write
        return;
    }
    std::vector<Param> values;
    for (std::size_t i : columns) {
        values.emplace_back();
        table.ParamInto(*table.Fields[i], values.back());
    }
    const TSqlText q = inserting ? table.Query->Insert(columns, std::move(values))
                                 : table.Query->Update(columns, std::move(values), IdentityOf(cur));

    // One statement: it is written whole or not at all, and on failure the record
    // stays as it is, in its state.
    CloseStream();
    std::vector<Param> newIdentity;
    if (!inserting && !table.Conn->UpdateReturning()) {
        // The identity as written: the old one, with the new values of its columns.
        if (table.Conn->Execute(q.Sql, q.Params) > 0) {
            newIdentity = IdentityOf(cur);
            const std::vector<int>& positions = table.Query->IdentityKeyPositions();
            for (std::size_t k = 0; k < positions.size(); ++k)
                for (std::size_t n = 0; n < columns.size(); ++n)
                    if (table.Fields[columns[n]]->FieldName() == table.Query->KeyColumn(positions[k]).Name)
                        newIdentity[k] = q.Params[n];
        }
    } else {
        auto rs = table.Conn->Query(q.Sql, q.Params);
        if (rs->Next()) {
            for (int i = 0; i < rs->ColumnCount(); ++i) newIdentity.push_back(rs->GetParam(i));
            while (rs->Next()) {
            }
        }
    }
    if (newIdentity.empty())
        throw EDatabaseError("Record not found: it was changed or deleted by another user");

    const bool filteredView = filtered && !filter.empty();
    const std::int64_t counted = count.Exact();
    const TRowKey oldKey = cur.Key;
    const std::int64_t oldPos = curPos;
    Invalidate();
    // Without a filter the count follows the change; with one, the record may have left it.
    if (counted >= 0 && !filteredView) count.SetExact(inserting ? counted + 1 : counted);
    state = dsBrowse;
    modified = false;
    assigned.assign(table.Fields.size(), false);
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
    d->assigned.assign(d->table.Fields.size(), false);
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
    const TSqlText q = d->table.Query->Delete(d->IdentityOf(d->cur));
    d->CloseStream();
    const std::int64_t changed = d->table.Conn->Execute(q.Sql, q.Params);
    const bool filteredView = d->filtered && !d->filter.empty();
    const std::int64_t count = d->count.Exact();
    d->Invalidate();
    if (count >= 0 && !filteredView) d->count.SetExact(count - changed);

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
    d->count.DropEstimate();
    if (d->haveCur && d->table.Query->HasIdentity()) {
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
    if (!d->table.Active) {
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
    if (d->table.Info.IsView) throw EDatabaseError("Table " + d->tableName + " cannot be emptied: it is a view");
    if (d->table.Conn->ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(d->table.Conn->ReadOnlyReason(),
                                                      "table " + d->tableName + " cannot be emptied"));
    d->CloseStream();
    d->table.Conn->Execute(d->table.Query->DeleteAll().Sql, {});
    d->Invalidate();
    d->count.SetExact(0);
    d->SetEmpty();
    d->Notify(TDataEvent::DataChanged);
}

// --- Bulk append ---

void TTable::BeginBulkAppend(RejectHandler onReject) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->table.Info.IsView || d->table.Conn->ReadOnly()) d->ThrowReadOnly();
    if (d->bulk.Active()) EndBulkAppend();  // what an earlier one queued is written first
    d->CloseStream();
    d->bulk.Begin(std::move(onReject));
}

void TTable::SetRecordTag(std::int64_t tag) { d->bulk.SetTag(tag); }

void TTable::Impl::QueueBulkRecord() {
    bulk.Queue(assigned);
    assigned.assign(table.Fields.size(), false);
    bulk.FlushWhenFull();
}

void TTable::EndBulkAppend() {
    if (!d->bulk.Active()) return;
    std::exception_ptr failure;
    try {
        if (d->state == dsInsert) {
            const bool queue = d->modified;
            d->state = dsBrowse;
            d->modified = false;
            if (queue) d->QueueBulkRecord();
        }
        d->bulk.Flush();
    } catch (...) {
        failure = std::current_exception();
    }
    // The batches written before a failing last one are committed all the same; a
    // failing commit is the greater loss and is what gets reported.
    try {
        d->bulk.End();
    } catch (...) {
        failure = std::current_exception();
    }
    d->Invalidate();
    if (failure) std::rethrow_exception(failure);
    d->FirstImpl();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
}

void TTable::CancelBulkAppend() {
    if (!d->bulk.Active()) return;
    d->state = dsBrowse;
    d->modified = false;
    d->Invalidate();
    d->bulk.Cancel();
    d->FirstImpl();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
}
