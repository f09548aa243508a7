// TBulkWriter: batches of queued records, their rejects and the bulk transaction.
//
// The records go in batches, all in one transaction from Begin to End (the caller's, or
// one begun here when there is none): one commit for the whole append instead of one per
// batch. A refused record is reported and the others stay, since the engines keep the
// transaction going past a refused row. An error between Begin and End loses nothing
// queued before it: End commits it.
#include "BulkWriter.h"

#include <algorithm>
#include <utility>

#include "DbError.h"

using engines::Param;

namespace {
// Queued rows go to the engine in groups of this many: small enough that their values
// are still in the processor's cache, large enough that the reading of the rows and
// the engine's work on them each run in a loop of their own.
constexpr std::size_t StreamGroup = 256;
// A batch of wide rows or large values ends at about this many bytes, however few its
// rows, so that the memory an import holds stays bounded.
constexpr std::size_t BatchBytes = 64 << 20;
// Marks where a bulk append inside the caller's transaction began, for a cancel.
constexpr const char* Savepoint = "rowferry_append";
}  // namespace

void TBulkWriter::Begin(RejectHandler onReject) {
    engines::Connection& conn = *table_.Conn;
    // A table that keeps every write gains nothing from a transaction, and its batches
    // stay stored when the connection is lost.
    noUndo_ = !table_.Info.NoUndoEngine.empty();
    savepoint_ = !noUndo_ && conn.InTransaction() && table_.Info.Savepoints;
    if (!noUndo_ && !conn.InTransaction()) {
        conn.Begin();
        ownTransaction_ = true;
        try {
            conn.BeginLoad(table_.Info.Name);
        } catch (const EDatabaseError&) {
            // Then the rows go in with everything in place, as they always could.
        }
    } else if (savepoint_) {
        conn.Execute("SAVEPOINT " + std::string(Savepoint), {});
    }
    stored_ = 0;
    active_ = true;
    endedBy_.clear();
    onReject_ = std::move(onReject);
    tag_ = 0;
    ClearBatch();
    batchMask_.clear();
}

void TBulkWriter::Queue(const std::vector<bool>& assigned) {
    // The columns given decide what a batch inserts, so that the others take their
    // defaults; a record with another set of columns starts a new batch.
    if (batchCount_ > 0 && assigned != batchMask_) Flush();
    if (batchCount_ == 0) batchMask_ = assigned;
    if (batchCount_ == batchRows_.size()) batchRows_.emplace_back();
    std::vector<Param>& values = batchRows_[batchCount_];
    values.resize(static_cast<std::size_t>(std::count(assigned.begin(), assigned.end(), true)));
    for (std::size_t i = 0, k = 0; i < table_.Fields.size(); ++i) {
        if (assigned[i]) table_.ParamInto(*table_.Fields[i], values[k++]);
    }
    Queued(values);
}

void TBulkWriter::QueueRow(std::vector<Param>& row) {
    allColumns_.assign(table_.Info.Columns.size(), true);
    if (batchCount_ > 0 && allColumns_ != batchMask_) Flush();
    if (batchCount_ == 0) batchMask_ = allColumns_;
    if (batchCount_ == batchRows_.size()) batchRows_.emplace_back();
    batchRows_[batchCount_].swap(row);
    Queued(batchRows_[batchCount_]);
}

void TBulkWriter::Queued(const std::vector<Param>& values) {
    batchBytes_ += sizeof(Param) * values.size();
    for (const Param& p : values) batchBytes_ += p.s.size();
    ++batchCount_;
    if (batchCount_ - batchStreamed_ >= StreamGroup) StreamRows();
    batchTags_.push_back(tag_);
}

void TBulkWriter::FlushWhenFull() {
    if (batchCount_ >= table_.Conn->BulkBatchRows() || batchBytes_ >= BatchBytes) Flush(true);
}

void TBulkWriter::ThrowLost(const std::string& why) const {
    const std::string& cause = why.empty() ? endedBy_ : why;
    throw EBulkWriteError("Records appended were not stored: " +
                              (cause.empty() ? "the transaction ended before they were committed" : cause),
                          -1);
}

std::vector<engines::ColumnInfo> TBulkWriter::BatchColumns() const {
    std::vector<engines::ColumnInfo> columns;
    for (std::size_t i = 0; i < batchMask_.size(); ++i) {
        if (batchMask_[i]) columns.push_back(table_.Info.Columns[i]);
    }
    return columns;
}

void TBulkWriter::StreamRows() {
    const std::size_t from = std::exchange(batchStreamed_, batchCount_);
    // Once the transaction is gone, a stream begun now would store its rows in one of
    // its own, while the earlier batches are not stored: Flush reports the loss.
    if (batchFailure_ || (!batchStream_ && ownTransaction_ && !table_.Conn->InTransaction())) return;
    try {
        if (!batchStream_) batchStream_ = table_.Conn->StreamRows(table_.Info.Name, BatchColumns());
        for (std::size_t r = from; r < batchCount_; ++r) batchStream_->Add(batchRows_[r]);
    } catch (...) {
        batchStream_.reset();  // none of it is stored
        batchFailure_ = std::current_exception();
    }
}

void TBulkWriter::ClearBatch() {
    batchStream_.reset();
    batchStreamed_ = 0;
    batchBytes_ = 0;
    batchFailure_ = nullptr;
    batchRows_.clear();
    batchCount_ = 0;
    batchTags_.clear();
}

void TBulkWriter::Flush(bool withPosting) {
    if (batchCount_ == 0) return;
    // Once the transaction is gone, a batch written now would be stored while the
    // earlier ones are not. (A failure that ended it is reported below, with its message.)
    if (ownTransaction_ && !table_.Conn->InTransaction() && !batchFailure_) {
        ClearBatch();
        ThrowLost("");
    }
    StreamRows();
    batchStreamed_ = 0;
    batchBytes_ = 0;
    // Only a last, shorter batch gives storage back.
    batchRows_.resize(batchCount_);
    const std::vector<std::vector<Param>>& rows = batchRows_;
    batchCount_ = 0;
    auto tags = std::move(batchTags_);
    batchTags_.clear();
    const std::unique_ptr<engines::RowStream> stream = std::move(batchStream_);
    const std::exception_ptr failure = std::exchange(batchFailure_, nullptr);
    std::int64_t refused = 0;
    try {
        if (failure) std::rethrow_exception(failure);
        stream->Finish(rows, [&](std::size_t row, const std::string& message) {
            ++refused;
            if (onReject_) onReject_(row < tags.size() ? tags[row] : -1, message);
        });
        stored_ += static_cast<std::int64_t>(rows.size()) - refused;
    } catch (const EPartlyStored& e) {
        // The table kept the rows before the failure: the rest of the batch is lost.
        stored_ += e.Stored();
        const auto posted = static_cast<std::int64_t>(rows.size()) - (withPosting ? 1 : 0);
        throw EBulkWriteError(e.what(), std::max<std::int64_t>(posted - e.Stored() - refused, 0), e.Unsure());
    } catch (const std::exception& e) {
        if (ownTransaction_ && !table_.Conn->InTransaction()) {
            endedBy_ = e.what();
            ThrowLost(endedBy_);
        }
        // This batch is not stored; the ones before it still are.
        throw EBulkWriteError(e.what(), static_cast<std::int64_t>(rows.size()) - (withPosting ? 1 : 0));
    }
}

void TBulkWriter::EndTransaction() {
    engines::Connection& conn = *table_.Conn;
    if (!ownTransaction_) {
        if (std::exchange(savepoint_, false) && conn.InTransaction())
            conn.Execute("RELEASE SAVEPOINT " + std::string(Savepoint), {});
        return;
    }
    ownTransaction_ = false;
    if (!conn.InTransaction()) ThrowLost("");
    try {
        conn.Commit();
    } catch (const std::exception& e) {
        // Not left open: whatever comes next on this connection would run inside it.
        try {
            conn.Rollback();
        } catch (const std::exception&) {
        }
        throw EBulkWriteError(std::string("Records appended were not stored: ") + e.what(), -1);
    }
}

void TBulkWriter::End() {
    ClearBatch();  // a record that failed to queue leaves no stream open
    active_ = false;
    onReject_ = nullptr;
    EndTransaction();
}

std::int64_t TBulkWriter::Cancel() {
    active_ = false;
    onReject_ = nullptr;
    ClearBatch();
    engines::Connection& conn = *table_.Conn;
    if (ownTransaction_) {
        ownTransaction_ = false;
        conn.Rollback();
    } else if (std::exchange(savepoint_, false) && conn.InTransaction()) {
        conn.Execute("ROLLBACK TO SAVEPOINT " + std::string(Savepoint), {});
        conn.Execute("RELEASE SAVEPOINT " + std::string(Savepoint), {});
    }
    return noUndo_ ? stored_ : 0;
}
