#pragma once
// How many records a table's view holds: the exact count once known (read by the
// table, or counted in the background by a TRowCounter on a connection of its own), the
// rows read so far and the catalog's estimate until then, and the generation of the rows
// counted, which changes with every order, filter, edit and refresh.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OpenTable.h"
#include "RowCounter.h"
#include "Table.h"

class TTableCount {
public:
    explicit TTableCount(const TOpenTable& table) : table_(table) {}
    TTableCount(const TTableCount&) = delete;
    TTableCount& operator=(const TTableCount&) = delete;

    // The exact count, -1 when not known. Any thread.
    std::int64_t Exact() const;
    void SetExact(std::int64_t n);
    // The generation of the rows that pass. Any thread.
    std::uint64_t Generation() const;
    struct Snapshot {
        std::uint64_t Generation = 0;
        std::int64_t Exact = -1;
    };
    // Both at one time. Any thread.
    Snapshot Now() const;
    // The exact count, counted now on the table's connection when not known (no other
    // statement of it may be open).
    std::int64_t Count();

    // Rows known to be there: at least that many were read.
    void NoteRows(std::int64_t n) { rowsSeen_ = std::max(rowsSeen_, n); }
    // The exact count when known, else an estimate: the rows read so far, at least
    // atLeast, and the catalog's estimate where it applies (not under a filter).
    TTable::RowCountInfo Known(std::int64_t atLeast, bool estimateApplies) const;
    // The catalog's estimate of the table's rows (none when it has none to give).
    void ReadEstimate();
    void DropEstimate() { estimate_.reset(); }
    // The catalog's estimate, filtered or not; 0 where it has none.
    std::int64_t CatalogEstimate() const { return estimate_.value_or(0); }

    // The rows that pass have changed: a new generation, nothing counted or read yet.
    void Forget();
    // Forget, and a count that was asked for follows the rows it counts.
    void RowsChanged();

    // Counts in the background (see TTable::StartRowCount): now when the table is open,
    // else at the first change of its rows after it opens.
    void Start(TTable::CountDone done);
    // The count asked for is not wanted any more; one that runs is stopped.
    void Cancel();
    // Cancels the count and ends its thread and connection.
    void Close();
    bool Running() const { return counter_ && counter_->Busy(); }
    std::string Error() const { return counter_ ? counter_->Error() : std::string(); }

private:
    void Launch();
    void Stop();

    const TOpenTable& table_;
    mutable std::mutex mutex_;
    std::int64_t exact_ = -1;       // guarded by mutex_
    std::uint64_t generation_ = 0;  // guarded; changes with the rows that pass (order, filter, data)
    std::int64_t rowsSeen_ = 0;
    std::optional<std::int64_t> estimate_;
    std::unique_ptr<TRowCounter> counter_;  // made by the first count after opening
    TTable::CountDone done_;
};
