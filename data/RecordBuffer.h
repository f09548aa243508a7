#pragma once
// The record being inserted or edited: the table's state (browse, edit, insert), which
// fields were assigned, and the writes of a record: Post (one INSERT or UPDATE of the
// fields assigned), Cancel, Delete and the removal of every record. The record written
// becomes the cursor's current one. Notifying the views is the table's part.
#include <cstddef>
#include <vector>

#include "OpenTable.h"
#include "Table.h"

class TTableCount;
class TTableCursor;

class TRecordBuffer {
public:
    TRecordBuffer(const TOpenTable& table, TTableCursor& cursor, TTableCount& count)
        : table_(table), cursor_(cursor), count_(count) {}
    TRecordBuffer(const TRecordBuffer&) = delete;
    TRecordBuffer& operator=(const TRecordBuffer&) = delete;

    TDataSetState State() const { return state_; }
    bool Modified() const { return modified_; }
    bool Editing() const { return state_ == dsEdit || state_ == dsInsert; }
    // The fields assigned since the record was begun (or queued).
    const std::vector<bool>& Assigned() const { return assigned_; }

    // The table opened (browse state, nothing assigned) or closed.
    void Open();
    void Close();
    // A new empty record (every field null), or the current one, to be edited.
    void BeginInsert();
    void BeginEdit();
    void FieldAssigned(int field);
    // The record was taken elsewhere (a bulk append's queue): nothing assigned any more.
    void ClearAssigned() { assigned_.assign(table_.Fields.size(), false); }
    // Back to browse state, the fields as they are.
    void Leave();
    // Drops the changes: the fields show the current record again. False when no record
    // was being inserted or edited.
    bool Cancel();
    // Writes the record being inserted or edited (an edit that assigned nothing is
    // cancelled), which then becomes current. filteredView: the view is filtered, so the
    // record may have left it. EDatabaseError when it fails: nothing is written, and the
    // record stays in its state; ERecordChanged when the record no longer holds what was
    // read in the columns assigned.
    void Post(bool filteredView);
    // Deletes the current record (ERecordChanged, deleting nothing, where it no longer
    // holds what was read); the next becomes current. viewPlaces: a view that reads
    // the rows itself is attached, and places it under a filter (TTableCursor::Deleted).
    void Delete(bool filteredView, bool viewPlaces);
    // Removes every record of the open table.
    void DeleteAll();

private:
    const TOpenTable& table_;
    TTableCursor& cursor_;
    TTableCount& count_;
    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    std::vector<bool> assigned_;
};
