#pragma once
// A cursor over one table: SELECT fields WHERE filter ORDER BY index. Opening never
// reads the whole table; sequential loops stream through one open statement and hold
// about one record at a time. The grid reads its rows through a page worker of its own
// (TPageWorker).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbError.h"
#include "Field.h"
#include "Row.h"
#include "ViewQuery.h"

class TDatabase;
class TDataSource;
class TTable;

// Every record of a table's present order and filter, read once from the first through a
// statement of its own. Nothing is kept (no current record), so memory
// holds about one record however many there are and however large they are.
class TRecordReader {
public:
    TRecordReader(std::unique_ptr<engines::ResultSet> rs, TTable& table);
    // The next record; false at the end.
    bool Next() { return rs_->Next(); }
    // Field i's value as TField::AsString gives it; false for null (text is then empty).
    // The text is valid until the next Next.
    bool Text(int field, std::string_view& text) {
        const auto i = static_cast<std::size_t>(field);
        return rs_->GetTextView(field, types_[i], text, scratch_[i]);
    }
    // Field i as TField::AsFloat gives it (a date-time as its day count).
    double AsFloat(int field);
    // Field i exactly as the engine holds it (a copy to another database binds it so).
    engines::Param Stored(int field) { return rs_->GetParam(field); }

private:
    std::unique_ptr<engines::ResultSet> rs_;
    TTable& table_;
    std::vector<TFieldType> types_;
    std::vector<std::string> scratch_;  // one per field, so that views of a record stay valid
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TTable {
public:
    TTable();
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    // The connected TDatabase of that DatabaseName in the default session ("dbMain").
    const std::string& DatabaseName() const;
    void SetDatabaseName(std::string name);
    // Settable only while closed: "Cannot perform this operation on an open dataset".
    const std::string& TableName() const;
    void SetTableName(std::string name);
    // The open table as its engine's SQL names it (quoted, with its schema where it has one).
    std::string SqlName() const;

    // Opening a missing table raises EDatabaseError "Table not found: <name>" and leaves
    // the table closed.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool value) { value ? Open() : Close(); }
    // A view, or a table without a row identity: edits raise
    // "Table <name> cannot be edited: it has no primary key".
    bool ReadOnly() const;

    int FieldCount() const;
    TField& Fields(int i);
    // EDatabaseError "Field '<name>' not found" (names compare case-insensitively).
    TField& FieldByName(const std::string& name);
    TField* FindField(const std::string& name);

    // "" for the primary key (when there is one), then the other indexes in creation
    // order, each under its column's name when it covers one column, else its own name.
    std::vector<std::string> GetIndexNames();
    // The columns of an open table's index of that name, in index order (the primary
    // key's under ""); EDatabaseError "Index not found: <name>".
    std::vector<std::string> IndexFieldNames(const std::string& name) const;
    const std::string& IndexName() const;
    // Re-reads the records in that index's order (then the row identity); the first
    // record becomes current. EDatabaseError "Index not found: <name>".
    void SetIndexName(const std::string& name);
    bool Descending() const;
    void SetDescending(bool value);  // reverses the order of the active index (or columns)
    // Orders the records by these fields, each ascending or descending, then by the row
    // identity, whether an index serves that order or not (the grid's reader then keeps
    // it sorted once, TSortedView); Descending reverses it all. Re-reads like
    // SetIndexName; an empty list goes back to the index order, and SetIndexName clears
    // the list. EDatabaseError "Field '<name>' not found", the order in force kept.
    void SetSortColumns(std::vector<TSortColumn> columns);
    const std::vector<TSortColumn>& SortColumns() const;
    // Whether the order in force is one no index serves.
    bool SortedWithoutIndex() const;

    // The filter as an expression (ParseFilter's grammar: (Field op 'literal') AND ...),
    // as the command line gives it; compiled once, when set on an open table or when it
    // goes into force. An expression that does not compile raises EDatabaseError and
    // leaves the filter in force (unfiltered, when it is Filtered that fails). Switching
    // on or off makes the first passing record current (see RecordPending).
    const std::string& Filter() const;
    void SetFilter(std::string expression);
    bool Filtered() const;
    void SetFiltered(bool value);
    // The filter of these conditions in force in one step, as one new view (an empty list:
    // no filter); Filter becomes their expression and Filtered whether there are any. A
    // condition the table refuses (a field not found, a value not of its field's type)
    // raises EDatabaseError and leaves the filter in force. The same conditions again
    // change nothing.
    void SetFilterConditions(TFilterConditions conditions);

    // A new order or filter (and a Refresh whose record is gone) makes the first record
    // current. When a view that reads the rows itself is attached (TDataSource::ReadsRows),
    // it returns without reading: no record is current yet (Bof and Eof true, CurrentKey
    // nullptr, empty fields) until that view places the first one (PlaceRecord). So do, with
    // such a view, the moves whose read could take a scan: Delete under a filter (the
    // record that then stands at the deleted one's place becomes current, or the one before
    // at the end) and Last without a row identity. A move, an edit, RecNo
    // or IsEmpty meanwhile reads the record first, as it would have been read at once.
    bool RecordPending() const;
    // The row number of the record to be placed: 0 for the first, the deleted record's
    // after a Delete; -1 for the last record.
    std::int64_t PendingRow() const;
    // The record the view read at row `position` of the view of that generation (-1: the
    // last record, its number not known yet; nullptr: the view has no record) becomes
    // current: read whole by its identity, or without one taken as the view read it (only
    // with its number). A position before PendingRow means the view ends there: that record
    // is the last. The views hear of it. Ignored unless RecordPending and the generation is
    // the present.
    void PlaceRecord(const TTableRow* row, std::int64_t position, std::uint64_t generation);

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty();
    // 1-based position of the current record in the current order and filter; 0 when
    // there is none.
    std::int64_t RecNo();
    // The exact number of records that pass the filter (counts when not yet known).
    std::int64_t RecordCount();
    TDataSetState State() const;
    bool Modified() const;

    // Append and Insert first post a modified record being inserted or edited (and
    // cancel an unmodified one), then begin a new empty record. Post writes it and
    // leaves it current; a failing Post raises EDatabaseError and stays in its state
    // with nothing written. A Post or Delete (also one that a move makes) that finds the
    // record changed or deleted by another user since it was read writes nothing, calls
    // the handler set here (which may ask the user, reload the record or raise an error of
    // its own) and raises ERecordChanged.
    void SetOnRecordChanged(std::function<void()> handler);
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void Refresh();
    // Removes every record. Works on a closed table too (by its name).
    void EmptyTable();

    // A reader of every record from the first, in the present order and filter (an
    // export's way: the table's own current record is left alone). A
    // record being edited is posted first.
    std::unique_ptr<TRecordReader> ReadRecords();

    void DisableControls();
    void EnableControls();  // data sources then get one DataChanged
    bool ControlsDisabled() const;

    // --- Access for the grid ---
    // Rows known so far: exact once counted, else an estimate (PostgreSQL's catalog) or
    // the rows read so far; never blocks on a full count.
    struct RowCountInfo {
        std::int64_t Rows = 0;
        bool Exact = false;
    };
    RowCountInfo KnownRowCount() const;
    // The exact count when known, else -1. Safe from any thread (the count's callback too).
    std::int64_t CountedRows() const;
    // Counts the records in the background, on a connection of the table's own that is
    // opened on the counting thread at the first count and kept until Close. done runs on
    // that thread with no lock of the table held (it may call CountedRows), with the
    // count, or -1 when cancelled or failed, and the generation of the rows counted
    // (TViewSpec::Generation). Restarted by filter and order changes and after edits;
    // cancelled by Close.
    using CountDone = std::function<void(std::int64_t count, std::uint64_t generation)>;
    void StartRowCount(CountDone done);
    // Returns at once (the counting thread stops its statement); the callback then gets
    // -1 on the counting thread.
    void CancelRowCount();
    // The rows changed elsewhere (a read found them ending where the count does not say):
    // the rows kept and the count are dropped and a new view begins (its count starts
    // when one was asked for). The current record stays, its number unknown; nothing is
    // read here. Browse state only (otherwise nothing happens).
    void RecountRows();
    // Whether a background count is waiting or running.
    bool RowCountRunning() const;
    // Why the last count that ended failed ("" when it was counted or cancelled).
    std::string RowCountError() const;
    // Makes row i (0-based) of the current order and filter current; past the end, the
    // last record (the first for i <= 0). Deep rows are reached without a deep OFFSET
    // where an index allows it.
    void MoveTo(std::int64_t i);

    // --- For the grid's page worker (TPageWorker) ---
    // The view as a value: table, order, filter, the generation of its rows (it changes
    // with every order, filter, edit and refresh), the count when known and an estimate.
    TViewSpec ViewSpec() const;
    std::uint64_t ViewGeneration() const;
    // The current record's key, nullptr when there is none.
    const TRowKey* CurrentKey() const;
    // The current record's 0-based row number when known without reading, else -1.
    std::int64_t KnownPosition() const;
    // Makes the record of that key (a key of the present view) current, read whole by its
    // identity; position: its row number, or -1 when not known. A record being edited is
    // posted first. EDatabaseError when the record is gone.
    void MoveToKey(const TRowKey& key, std::int64_t position);
    // The row number of the record of that key, learned elsewhere: kept when that record
    // is the current one.
    void NotePosition(const TRowKey& key, std::int64_t position);

    // --- Bulk append (import) ---
    // Between BeginBulkAppend and EndBulkAppend, Append..Post queues records that are
    // written in batches (COPY on PostgreSQL), all in one transaction: the caller's
    // (under a savepoint), or one that BeginBulkAppend begins and EndBulkAppend (or
    // Close) commits. A record the
    // database refuses is reported through onReject with the tag set before its Post
    // (SetRecordTag); none of it is stored, the others are. EndBulkAppend writes what is
    // queued; when the transaction it began has ended meanwhile (a lost connection), it
    // raises EDatabaseError and none of the records is stored.
    using RejectHandler = std::function<void(std::int64_t tag, const std::string& message)>;
    void BeginBulkAppend(RejectHandler onReject);
    void SetRecordTag(std::int64_t tag);
    void EndBulkAppend();
    // Ends the bulk append storing none of its records: what is queued is dropped and
    // what was written is rolled back (the transaction it began, or back to the
    // savepoint it set in the caller's). Returns how many records stay stored all the
    // same, in a table that cannot undo its writes.
    std::int64_t CancelBulkAppend();
    // The storage engine of a table that cannot undo what is written to it (a MariaDB
    // MyISAM table: "MyISAM"), for the messages that say so; "" for every other table.
    std::string NoUndoEngine() const;

    // Data sources register themselves here (TDataSource::SetDataSet).
    void AttachDataSource(TDataSource* ds);
    void DetachDataSource(TDataSource* ds);

private:
    friend class TField;
    // A field asks before an assignment (EDatabaseError unless inserting or editing) and
    // reports after it, so that the record counts as modified and the views hear of it.
    void CheckFieldAssign() const;
    void FieldAssigned(TField& field);

    struct Impl;
    std::unique_ptr<Impl> d;
};
