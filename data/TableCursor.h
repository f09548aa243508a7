#pragma once
// The current record of a table's view (SELECT fields WHERE filter ORDER BY index) and
// the moves: First, Next, Prior, Last, a row by its number or its key, and the record
// left for a view that reads the rows itself to place (see TTable::RecordPending).
//
// Sequential moves read from one open statement that delivers the rows after (or
// before) the current record, so that a First..Eof loop holds about one record at a
// time. The table's connection serves one statement at a time: whoever runs another on
// it closes the stream first (CloseStream).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OpenTable.h"
#include "Row.h"

class TTableCount;

class TTableCursor {
public:
    static constexpr int PageSize = static_cast<int>(TPageFinder::PageSize);

    // count: the view's, told of the rows the moves find.
    TTableCursor(const TOpenTable& table, TTableCount& count) : table_(table), count_(count) {}
    TTableCursor(const TTableCursor&) = delete;
    TTableCursor& operator=(const TTableCursor&) = delete;

    // --- The current record ---
    bool HasRecord() const { return haveCur_; }
    const TTableRow& Record() const { return cur_; }
    // 0-based; -1 when not known yet.
    std::int64_t Position() const { return curPos_; }
    void ForgetPosition() { curPos_ = -1; }
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // The fields show the current record (all null when there is none).
    void LoadFields();
    // 1-based position of the current record (counted when not known); 0 without one.
    std::int64_t RecNo();
    // The current record's identity (the key's identity columns).
    std::vector<engines::Param> Identity() const { return IdentityOf(cur_); }

    // --- Moves ---
    void First();
    // viewPlaces: a view that reads the rows itself is attached, and places the last record
    // where reaching it would take a count and a deep read.
    void Last(bool viewPlaces);
    // Whether the record moved (false at the end, which Eof then tells).
    bool Next();
    bool Prior();
    // Row i (0-based); past the end the last record (the first for i <= 0).
    void MoveTo(std::int64_t i);
    // The record of that key, read whole by its identity; false when it already is the
    // current one. EDatabaseError when it is gone.
    bool MoveToKey(const TRowKey& key, std::int64_t position);
    void NotePosition(const TRowKey& key, std::int64_t position);
    // The record written (or edited) becomes current, at pos (-1: not known).
    void MakeCurrent(TTableRow&& row, std::int64_t pos);
    // The current record was deleted: the next becomes current, or the one before at the
    // end; or, with leaveToView (and its row number known), none until the view places it.
    void Deleted(bool leaveToView);
    // The current record read again, by its identity; the first record when it is gone or
    // has none. viewPlaces: a view that reads the rows places the first record.
    void Reread(bool viewPlaces);
    // No record current.
    void SetEmpty();

    // --- The record left for the view ---
    bool Pending() const { return recordPending_; }
    std::int64_t PendingRow() const { return pendingRow_; }
    // No record current until the view places the one at that row (-1: the last).
    void LeaveToView(std::int64_t row, const TRowKey* deleted = nullptr);
    // First, or, where a view places the first record, none current until it does.
    void FirstOrPending(bool viewPlaces);
    // Reads the record to be placed now, when it still is.
    void ResolvePending();
    // The record the view read at that position becomes current (see TTable::PlaceRecord);
    // false when it cannot be placed and is ignored.
    bool Place(const TTableRow* row, std::int64_t position);

    // --- Reading ---
    // Every record from the first, through a statement of its own.
    std::unique_ptr<engines::ResultSet> ReadAll() const;
    bool ReadByIdentity(const std::vector<engines::Param>& identity, TTableRow& row);
    // The rows that pass have changed: forgets every row read (the stream, the loader's
    // pages) and every count.
    void RowsChanged();
    void CloseStream() {
        stream_.reset();
        streamAt_ = -1;
    }
    // The table closes: no record, nothing read.
    void Close();

private:
    // The first page is read only as far as this many bytes of values.
    static constexpr std::size_t MaxFirstPageBytes = 16 << 20;

    void ReadRow(engines::ResultSet& rs, TTableRow& row) const { table_.Loader->ReadRow(rs, row); }
    void SetCurrent(TTableRow&& row, std::int64_t pos);
    bool StreamFrom(bool fits, bool forward, std::int64_t at,
                    const std::function<TSqlText(std::int64_t limit)>& statement, TTableRow& row);
    bool StreamStep(bool forward, TTableRow& row);
    // Row i (0-based) and those after it, streamed from row i on.
    bool StreamAt(std::int64_t i, TTableRow& row);
    // Row i (0-based) by its number, read with the page around it; false past the end.
    bool ReadRowAt(std::int64_t i, TTableRow& row);
    // The first row q reads (false for none), the stream closed first.
    bool ReadOne(const TSqlText& q, TTableRow& row);
    std::int64_t PositionOf(const TTableRow& row);
    std::vector<engines::Param> IdentityOf(const TTableRow& row) const;
    void LastRecord();
    // The next record after a deleted one becomes current, or the one before at the end;
    // pos: the deleted record's row number (-1 when not known).
    void CurrentAfter(const TRowKey& deleted, std::int64_t pos);
    // Whether a field holds values that the view's pages read short (memos, binary).
    bool HasLargeColumns() const;

    const TOpenTable& table_;
    TTableCount& count_;

    bool haveCur_ = false;
    TTableRow cur_;
    std::int64_t curPos_ = -1;  // 0-based; -1 when not known yet
    bool eof_ = true, bof_ = true;
    // A record left for the view to place: its row number (-1: the last), and after a
    // Delete the deleted record's key, to read the next on the spot.
    bool recordPending_ = false;
    std::int64_t pendingRow_ = 0;
    std::optional<TRowKey> pendingAfter_;

    // The statement that sequential moves read from: it delivers the rows after (or
    // before) the current record, one by one.
    std::unique_ptr<engines::ResultSet> stream_;
    bool streamForward_ = true;
    std::int64_t streamLimit_ = 0;  // rows asked for (0: all)
    std::int64_t streamRead_ = 0;
    // The row number of the row the statement delivers next, where it was opened at a
    // row number (a view without an identity); -1 otherwise.
    std::int64_t streamAt_ = -1;
};
