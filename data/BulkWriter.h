#pragma once
// The bulk append of imports and copies: records queued and written in batches (COPY on
// PostgreSQL), all in one transaction, the caller's (under a savepoint) or one begun here.
// A record the database refuses is reported with the tag set before it was queued; the
// others are stored. A table that cannot undo its writes (MariaDB's MyISAM) keeps each
// batch as it is written, and Stored() counts what it holds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OpenTable.h"

class TBulkWriter {
public:
    using RejectHandler = std::function<void(std::int64_t tag, const std::string& message)>;

    explicit TBulkWriter(const TOpenTable& table) : table_(table) {}
    TBulkWriter(const TBulkWriter&) = delete;
    TBulkWriter& operator=(const TBulkWriter&) = delete;

    // Between Begin and End (or Cancel).
    bool Active() const { return active_; }
    // Begins the transaction the records are written in, or a savepoint in the caller's.
    void Begin(RejectHandler onReject);
    // The tag the next queued record is reported with, should it be refused.
    void SetTag(std::int64_t tag) { tag_ = tag; }
    // Queues the record of the fields assigned (their values are taken now). A record
    // with another set of columns than the queued ones writes those first.
    void Queue(const std::vector<bool>& assigned);
    // Queues a record of every column of the table's description, its values as the
    // engine binds them (a copy from another database: no field's text between). The
    // row's storage is swapped with that of an earlier record.
    void QueueRow(std::vector<engines::Param>& row);
    // Writes the batch when it is full; the record queued last is in it, so that, should
    // the batch fail, that record's Post fails.
    void FlushWhenFull();
    // Writes what is queued. EBulkWriteError when the batch fails (none of it is stored,
    // but what a table that cannot undo it kept) or when the transaction ended meanwhile
    // (none of the records is stored).
    void Flush(bool withPosting = false);
    // Drops what is not written and ends the bulk append: commits the transaction it
    // began (or releases its savepoint). EBulkWriteError when the commit fails or the
    // transaction had ended meanwhile.
    void End();
    // Ends storing none of the records: what is queued is dropped and what was written
    // rolled back (the transaction it began, or back to its savepoint). Returns how many
    // records stay stored all the same: those a table that cannot undo them holds.
    std::int64_t Cancel();
    // The records written so far that are stored (for a table that cannot undo them, what
    // it holds whatever comes next).
    std::int64_t Stored() const { return stored_; }

private:
    std::vector<engines::ColumnInfo> BatchColumns() const;
    // Counts the record just filled in at batchCount_ and hands on a full group.
    void Queued(const std::vector<engines::Param>& values);
    // Hands the queued rows not yet handed over to the batch's stream.
    void StreamRows();
    // Drops what is queued and not written.
    void ClearBatch();
    // Commits the transaction the bulk append began, if it began one.
    void EndTransaction();
    // The records are lost with the transaction: says why (the error that ended it, as
    // kept in endedBy_ when why is empty) or, when that is not known, that it ended.
    [[noreturn]] void ThrowLost(const std::string& why) const;

    const TOpenTable& table_;
    bool active_ = false;
    RejectHandler onReject_;
    std::int64_t tag_ = 0;
    // The first batchCount_ rows are queued; the rows after them keep their storage for
    // the next batch, so that queuing a record allocates nothing.
    std::vector<std::vector<engines::Param>> batchRows_;
    std::size_t batchCount_ = 0;
    std::size_t batchBytes_ = 0;  // about what the queued rows hold
    std::vector<std::int64_t> batchTags_;
    std::vector<bool> batchMask_;
    std::vector<bool> allColumns_;  // QueueRow's mask
    // The queued rows, handed to the engine as they come (PostgreSQL sends them while
    // the next are read); an error in handing them over is the batch's error, raised
    // where the batch is written.
    std::unique_ptr<engines::RowStream> batchStream_;
    std::size_t batchStreamed_ = 0;  // the first rows of the batch, handed to the stream
    std::exception_ptr batchFailure_;
    // The bulk append began the transaction it writes in (the caller had none open);
    // End commits it.
    bool ownTransaction_ = false;
    bool savepoint_ = false;  // set in the caller's transaction
    bool noUndo_ = false;     // the table keeps every write: no transaction is begun
    std::int64_t stored_ = 0;
    // The engine's error that ended the transaction (a full disk), so that every report of
    // the loss after it names that cause.
    std::string endedBy_;
};
