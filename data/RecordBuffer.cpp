// TRecordBuffer: the record being inserted or edited, and its writes.
#include "RecordBuffer.h"

#include "DbError.h"
#include "TableCount.h"
#include "TableCursor.h"

using engines::Param;

void TRecordBuffer::Open() {
    assigned_.assign(table_.Fields.size(), false);
    state_ = dsBrowse;
    modified_ = false;
}

void TRecordBuffer::Close() {
    state_ = dsInactive;
    modified_ = false;
}

void TRecordBuffer::BeginInsert() {
    state_ = dsInsert;
    modified_ = false;
    ClearAssigned();
    for (auto& f : table_.Fields) f->LoadValue(true, std::string());
}

void TRecordBuffer::BeginEdit() {
    state_ = dsEdit;
    modified_ = false;
    ClearAssigned();
}

void TRecordBuffer::FieldAssigned(int field) {
    modified_ = true;
    const auto i = static_cast<std::size_t>(field);
    if (i < assigned_.size()) assigned_[i] = true;
}

void TRecordBuffer::Leave() {
    state_ = dsBrowse;
    modified_ = false;
}

bool TRecordBuffer::Cancel() {
    if (!Editing()) return false;
    Leave();
    ClearAssigned();
    cursor_.LoadFields();
    return true;
}

void TRecordBuffer::Post(bool filteredView) {
    const bool inserting = state_ == dsInsert;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < table_.Fields.size(); ++i) {
        if (assigned_[i]) columns.push_back(i);
    }
    if (!inserting && columns.empty()) {
        Cancel();  // nothing changed: nothing to write
        return;
    }
    std::vector<Param> values;
    for (std::size_t i : columns) {
        values.emplace_back();
        table_.ParamInto(*table_.Fields[i], values.back());
    }
    const TViewQuery& query = *table_.Query;
    engines::Connection& conn = *table_.Conn;
    const TSqlText q =
        inserting ? query.Insert(columns, std::move(values))
                  : query.Update(columns, std::move(values), cursor_.Identity(), cursor_.Record().Stored);

    // One statement: it is written whole or not at all, and on failure the record
    // stays as it is, in its state.
    cursor_.CloseStream();
    std::vector<Param> newIdentity;
    if (!inserting && !conn.UpdateReturning()) {
        // The identity as written: the old one, with the new values of its columns.
        if (conn.Execute(q.Sql, q.Params) > 0) {
            newIdentity = cursor_.Identity();
            const std::vector<int>& positions = query.IdentityKeyPositions();
            for (std::size_t k = 0; k < positions.size(); ++k)
                for (std::size_t n = 0; n < columns.size(); ++n)
                    if (table_.Fields[columns[n]]->FieldName() == query.KeyColumn(positions[k]).Name)
                        newIdentity[k] = q.Params[n];
        }
    } else {
        auto rs = conn.Query(q.Sql, q.Params);
        if (rs->Next()) {
            for (int i = 0; i < rs->ColumnCount(); ++i) newIdentity.push_back(rs->GetParam(i));
            while (rs->Next()) {
            }
        }
    }
    // No row holds what was read any more: nothing was written, the typed values stay.
    if (newIdentity.empty()) throw ERecordChanged();

    const std::int64_t counted = count_.Exact();
    const TRowKey oldKey = cursor_.Record().Key;
    const std::int64_t oldPos = cursor_.Position();
    cursor_.RowsChanged();
    // Without a filter the count follows the change; with one, the record may have left it.
    if (counted >= 0 && !filteredView) count_.SetExact(inserting ? counted + 1 : counted);
    Leave();
    ClearAssigned();
    TTableRow row;
    if (cursor_.ReadByIdentity(newIdentity, row)) {
        // An edit that left the record's key (and the filter) as it was leaves its place too.
        const bool samePlace = !inserting && !filteredView && SameKey(row.Key, oldKey);
        cursor_.MakeCurrent(std::move(row), samePlace ? oldPos : -1);
    } else {
        cursor_.First();  // a trigger took it away
    }
}

void TRecordBuffer::Delete(bool filteredView, bool viewPlaces) {
    const TSqlText q = table_.Query->Delete(cursor_.Identity(), cursor_.Record().Stored);
    cursor_.CloseStream();
    const std::int64_t changed = table_.Conn->Execute(q.Sql, q.Params);
    if (changed == 0) throw ERecordChanged();  // the record stays current as read
    const std::int64_t counted = count_.Exact();
    cursor_.RowsChanged();
    if (counted >= 0 && !filteredView) count_.SetExact(counted - changed);

    // The next record becomes current, or the one before at the end. Under a filter
    // finding it may take a scan: a view that reads the rows places it.
    cursor_.Deleted(filteredView && viewPlaces);
}

void TRecordBuffer::DeleteAll() {
    cursor_.CloseStream();
    table_.Conn->Execute(table_.Query->DeleteAll().Sql, {});
    cursor_.RowsChanged();
    count_.SetExact(0);
    cursor_.SetEmpty();
}
