#pragma once
// The inside of TTable, shared by its source files (Table.cpp: open, order, filter,
// notifications, counting; TableCursor.cpp: the current record and the moves;
// TableEdit.cpp: editing and bulk append). Not part of the interface.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "BulkWriter.h"
#include "DataSource.h"
#include "OpenTable.h"
#include "PageLoader.h"
#include "Session.h"
#include "Table.h"
#include "TableCount.h"
#include "ViewQuery.h"

struct TTable::Impl {
    // One record as read: what the fields show, and its key (order columns, then the
    // row identity) exactly as stored, for keyset paging and for writing it back.
    using Row = TTableRow;
    struct IndexEntry {
        std::string Name;
        std::vector<std::string> Columns;
    };

    static constexpr int PageSize = static_cast<int>(TPageLoader::PageSize);
    // The first page is read only as far as this many bytes of values (TableCursor.cpp).
    static constexpr std::size_t MaxFirstPageBytes = 16 << 20;

    explicit Impl(TTable* owner) : self(owner) {}

    TTable* self;

    // --- Properties ---
    std::string databaseName = "dbMain";
    std::string tableName;
    std::string indexName;
    bool descending = false;
    std::string filter;
    bool filtered = false;
    // The filter compiled for the open table: always there while open and filtered; an
    // expression set otherwise is compiled when it goes into force.
    std::optional<TFilter> compiled;

    // --- Open table ---
    TOpenTable table;
    TDatabase* db = nullptr;
    std::vector<IndexEntry> indexes;
    bool readOnly = true;

    // --- Current record ---
    bool haveCur = false;
    Row cur;
    std::int64_t curPos = -1;  // 0-based; -1 when not known yet
    bool eof = true, bof = true;
    // A record left for the view to place (see TTable::RecordPending): its row number (-1:
    // the last), and after a Delete the deleted record's key, to read the next on the spot.
    bool recordPending = false;
    std::int64_t pendingRow = 0;
    std::optional<TRowKey> pendingAfter;

    // The statement that sequential moves read from: it delivers the rows after (or
    // before) the current record, one by one.
    std::unique_ptr<engines::ResultSet> stream;
    bool streamForward = true;
    std::int64_t streamLimit = 0;  // rows asked for (0: all)
    std::int64_t streamRead = 0;
    // The row number of the row the statement delivers next, where it was opened at a
    // row number (a view without an identity); -1 otherwise.
    std::int64_t streamAt = -1;

    // --- Row counts ---
    TTableCount count{table};

    // --- Editing ---
    TDataSetState state = dsInactive;
    bool modified = false;
    std::vector<bool> assigned;

    // --- Views ---
    int disableCount = 0;
    std::vector<TDataSource*> sources;

    // --- Bulk append ---
    TBulkWriter bulk{table};

    // Table.cpp
    static std::vector<IndexEntry> IndexEntries(const engines::TableInfo& info);
    void Notify(TDataEvent event);
    void CheckActive() const;
    // The view of that order and filter; the query in force stays when it fails.
    void BuildQuery(const std::string& index, bool desc, TFilter filter);
    // The filter expression compiled (once), EDatabaseError when it does not compile.
    const TFilter& CompiledFilter();
    const std::vector<std::string>& IndexColumns(const std::string& name) const;
    TFilter ActiveFilter() const { return filtered && compiled ? *compiled : TFilter(); }
    // A new filter in force (on: filtered), its view read from the first record.
    void ApplyFilter(std::optional<TFilter> compiledFilter, std::string expression, bool on);
    // Forgets every row read and every count: the rows that pass have changed.
    void Invalidate();
    // Invalidate, make the first record current and tell the views: a new order or filter.
    void Reread();
    [[noreturn]] void ThrowReadOnly() const;

    // TableCursor.cpp
    void ReadRow(engines::ResultSet& rs, Row& row) const { table.Loader->ReadRow(rs, row); }
    void LoadFields();
    void CloseStream() {
        stream.reset();
        streamAt = -1;
    }
    bool StreamFrom(bool fits, bool forward, std::int64_t at,
                    const std::function<TSqlText(std::int64_t limit)>& statement, Row& row);
    bool StreamStep(bool forward, Row& row);
    void SetCurrent(Row&& row, std::int64_t pos);
    void SetEmpty();
    // Row i (0-based) and those after it, streamed from row i on.
    bool StreamAt(std::int64_t i, Row& row);
    // Row i (0-based) by its number, read with the page around it; false past the end.
    bool ReadRowAt(std::int64_t i, Row& row);
    std::int64_t PositionOf(const Row& row);
    std::vector<engines::Param> IdentityOf(const Row& row) const;
    bool ReadByIdentity(const std::vector<engines::Param>& identity, Row& row);
    void FirstImpl();
    void LastImpl();
    // The next record after a deleted one becomes current, or the one before at the end;
    // pos: the deleted record's row number (-1 when not known).
    void CurrentAfter(const TRowKey& deleted, std::int64_t pos);
    // Whether a view that reads the rows itself is attached (TDataSource::ReadsRows).
    bool ViewReadsRows() const;
    // Whether a field holds values that the view's pages read short (memos, binary).
    bool HasLargeColumns() const;
    // No record current until the view places the one at that row (-1: the last).
    void LeaveToView(std::int64_t row, const TRowKey* deleted = nullptr);
    // FirstImpl, or, where a view places the first record, none current until it does.
    void FirstOrPending();
    // Reads the record to be placed now, when it still is.
    void ResolvePending();

    // TableEdit.cpp
    void CheckBrowseMode();
    void BeginInsert();
    void PostImpl();
    void CancelImpl();
    // Queues the record being inserted, its fields free for the next at once; writes the
    // batch when it is full.
    void QueueBulkRecord();
};
