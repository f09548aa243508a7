// TTable: the facade over the parts of an open table (TTableCursor, TRecordBuffer,
// TBulkWriter, TTableCount). It opens and closes, keeps the order and the filter, tells
// the views, and leads each call to the parts that take part in it.
#include "Table.h"

#include <algorithm>
#include <optional>

#include "BulkWriter.h"
#include "DataSource.h"
#include "OpenTable.h"
#include "RecordBuffer.h"
#include "Session.h"
#include "StrUtils.h"
#include "TableCount.h"
#include "TableCursor.h"

struct TTable::Impl {
    struct IndexEntry {
        std::string Name;
        std::vector<std::string> Columns;
    };

    // --- Properties ---
    std::string databaseName = "dbMain";
    std::string tableName;
    std::string indexName;
    bool descending = false;
    std::vector<TSortColumn> sortColumns;  // the order when not empty (else the index's)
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
    std::function<void()> onRecordChanged;

    // --- Views ---
    int disableCount = 0;
    std::vector<TDataSource*> sources;

    // --- The parts ---
    TTableCount count{table};
    TTableCursor cursor{table, count};
    TRecordBuffer record{table, cursor, count};
    TBulkWriter bulk{table};

    // The index names a table reports: "" for the primary key, then the other indexes in
    // creation order, under their column's name when they cover one column.
    static std::vector<IndexEntry> IndexEntries(const engines::TableInfo& info);
    void Notify(TDataEvent event);
    void CheckActive() const;
    [[noreturn]] void ThrowReadOnly() const;
    const std::vector<std::string>& IndexColumns(const std::string& name) const;
    // The order as columns, the direction of all and of each against it, for these
    // sort columns (empty: the index's).
    struct Order {
        std::vector<std::string> Columns;
        bool Descending = false;
        std::vector<bool> Against;
    };
    Order OrderOf(const std::vector<TSortColumn>& sort, const std::string& index, bool desc) const;
    // Whether no index serves the sort columns (an index that leads with them all, in one direction).
    bool Unindexed() const;
    // Whether the moves of the current record are left to the grid's reader, which has
    // the order sorted: a move there by SQL would sort the whole table each time.
    // Next and Prior there: false where they are left to the cursor.
    bool MoveByView(int step);
    bool ViewPlacesMoves() const { return Unindexed() && ViewReadsRows() && table.Query->HasIdentity(); }
    // The view of that order and filter; the query in force stays when it fails.
    void BuildQuery(const std::string& index, bool desc, TFilter filter);
    // The filter expression compiled (once), EDatabaseError when it does not compile.
    const TFilter& CompiledFilter();
    TFilter ActiveFilter() const { return filtered && compiled ? *compiled : TFilter(); }
    // Whether a filter that passes fewer than all the rows is in force.
    bool FilteredView() const { return filtered && !filter.empty(); }
    // A new filter in force (on: filtered), its view read from the first record.
    void ApplyFilter(std::optional<TFilter> compiledFilter, std::string expression, bool on);
    // Forgets every row read and every count, makes the first record current and tells
    // the views: a new order or filter.
    void Reread();
    // Whether a view that reads the rows itself is attached (TDataSource::ReadsRows).
    bool ViewReadsRows() const;

    // A record being inserted or edited is posted when it was modified and cancelled otherwise.
    void CheckBrowseMode();
    void BeginInsert();
    void PostRecord();
    void CancelRecord();
    // Queues the record being inserted, its fields free for the next at once; writes the
    // batch when it is full.
    void QueueBulkRecord();
};

std::vector<TTable::Impl::IndexEntry> TTable::Impl::IndexEntries(const engines::TableInfo& info) {
    std::vector<IndexEntry> entries;
    if (!info.KeyColumns.empty()) entries.push_back({"", info.KeyColumns});
    for (const auto& idx : info.Indexes) {
        // An index over expressions gives no column order to sort by.
        if (idx.Primary || idx.Columns.empty()) continue;
        std::string name = idx.Columns.size() == 1 ? idx.Columns[0] : idx.Name;
        bool known = false;
        for (const auto& e : entries) known = known || SameText(e.Name, name);
        if (!known) entries.push_back({name, idx.Columns});
    }
    return entries;
}

// --- Impl helpers ---

void TTable::Impl::Notify(TDataEvent event) {
    if (disableCount > 0 || bulk.Active()) return;
    auto copy = sources;
    for (TDataSource* ds : copy) {
        if (std::find(sources.begin(), sources.end(), ds) != sources.end()) ds->Notify(event);
    }
}

void TTable::Impl::CheckActive() const {
    if (!table.Active) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TTable::Impl::ThrowReadOnly() const {
    if (!table.Info.WriteRefusal.empty())
        throw EDatabaseError("Table " + tableName + " cannot be edited: " + table.Info.WriteRefusal);
    if (table.Conn->ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(table.Conn->ReadOnlyReason(),
                                                      "table " + tableName + " cannot be edited"));
    throw EDatabaseError("Table " + tableName + " cannot be edited: " +
                         (table.Info.IsView ? "it is a view" : "it has no primary key"));
}

// The reference points into indexes, which Open fills and Close clears, so it must not be kept
// past a Close.
const std::vector<std::string>& TTable::Impl::IndexColumns(const std::string& name) const {
    static const std::vector<std::string> none;
    for (const IndexEntry& e : indexes) {
        if (e.Name == name) return e.Columns;
    }
    for (const IndexEntry& e : indexes) {
        if (SameText(e.Name, name)) return e.Columns;
    }
    if (name.empty()) return none;  // no primary key: the row identity alone
    throw EDatabaseError("Index not found: " + name);
}

TTable::Impl::Order TTable::Impl::OrderOf(const std::vector<TSortColumn>& sort, const std::string& index,
                                          bool desc) const {
    Order o;
    if (sort.empty()) {
        o.Columns = IndexColumns(index);
        o.Descending = desc;
        return o;
    }
    // The first column's direction is the order's; the others run with it or against it.
    o.Descending = desc != sort.front().Descending;
    for (const TSortColumn& c : sort) {
        o.Columns.push_back(c.Name);
        o.Against.push_back(c.Descending != sort.front().Descending);
    }
    return o;
}

bool TTable::Impl::Unindexed() const {
    if (sortColumns.empty()) return false;
    for (const TSortColumn& c : sortColumns)
        if (c.Descending != sortColumns.front().Descending) return true;
    for (const IndexEntry& e : indexes) {
        if (e.Columns.size() < sortColumns.size()) continue;
        bool leads = true;
        for (std::size_t i = 0; i < sortColumns.size(); ++i)
            leads = leads && SameText(e.Columns[i], sortColumns[i].Name);
        if (leads) return false;
    }
    return true;
}

void TTable::Impl::BuildQuery(const std::string& index, bool desc, TFilter filter) {
    const Order order = OrderOf(sortColumns, index, desc);
    // Built first and swapped in after, so that an order that fails changes nothing.
    auto q = std::make_unique<TViewQuery>(*table.Conn, table.Info, order.Columns, order.Descending,
                                          std::move(filter), order.Against);
    table.Loader = std::make_unique<TPageFinder>(*table.Conn, *q);
    table.Query = std::move(q);
    readOnly = table.Info.IsView || !table.Info.WriteRefusal.empty() || !table.Query->Editable() ||
               table.Conn->ReadOnly();
}

const TFilter& TTable::Impl::CompiledFilter() {
    if (!compiled) compiled = CompileFilter(filter, table.Info, *table.Conn);
    return *compiled;
}

void TTable::Impl::ApplyFilter(std::optional<TFilter> compiledFilter, std::string expression, bool on) {
    CheckBrowseMode();
    BuildQuery(indexName, descending, on ? *compiledFilter : TFilter());
    compiled = std::move(compiledFilter);
    filter = std::move(expression);
    filtered = on;
    // The table's estimate stays (the count gives it only where nothing is filtered out).
    Reread();
}

void TTable::Impl::Reread() {
    cursor.RowsChanged();
    cursor.FirstOrPending(ViewReadsRows());
    Notify(TDataEvent::DataChanged);
}

bool TTable::Impl::ViewReadsRows() const {
    return std::any_of(sources.begin(), sources.end(), [](TDataSource* ds) { return ds->ReadsRows(); });
}

void TTable::Impl::CheckBrowseMode() {
    if (!record.Editing()) return;
    if (record.Modified())
        PostRecord();
    else
        CancelRecord();
}

void TTable::Impl::BeginInsert() {
    CheckActive();
    CheckBrowseMode();
    cursor.ResolvePending();  // a cancelled insert goes back to it
    // A bulk append needs no identity: nothing is read back.
    if (table.Info.IsView || !table.Info.WriteRefusal.empty() || (readOnly && !bulk.Active()))
        ThrowReadOnly();
    record.BeginInsert();
    Notify(TDataEvent::StateChanged);  // (none while a bulk append runs: Notify is muted)
    Notify(TDataEvent::DataChanged);
}

void TTable::Impl::CancelRecord() {
    if (!record.Cancel()) return;
    Notify(TDataEvent::StateChanged);
    Notify(TDataEvent::DataChanged);
}

void TTable::Impl::PostRecord() {
    if (!record.Editing()) return;
    if (bulk.Active() && record.State() == dsInsert) {
        QueueBulkRecord();
        record.Leave();
        return;
    }
    if (readOnly) ThrowReadOnly();
    try {
        record.Post(FilteredView());
    } catch (const ERecordChanged&) {
        if (onRecordChanged) onRecordChanged();
        throw;
    }
    Notify(TDataEvent::StateChanged);
    Notify(TDataEvent::DataChanged);
}

void TTable::Impl::QueueBulkRecord() {
    bulk.Queue(record.Assigned());
    record.ClearAssigned();
    bulk.FlushWhenFull();
}

// --- TTable ---

TTable::TTable() : d(std::make_unique<Impl>()) {}

TTable::~TTable() {
    try {
        Close();
    } catch (...) {
        // a destructor cannot report
    }
    // Copied because SetDataSet(nullptr) can remove the source from d->sources during the loop.
    auto sources = d->sources;
    for (TDataSource* ds : sources) ds->SetDataSet(nullptr);
}

const std::string& TTable::DatabaseName() const { return d->databaseName; }

void TTable::SetDatabaseName(std::string name) {
    if (d->table.Active) throw EDatabaseError("Cannot perform this operation on an open dataset");
    d->databaseName = std::move(name);
}

const std::string& TTable::TableName() const { return d->tableName; }

std::string TTable::SqlName() const {
    d->CheckActive();
    return d->table.Conn->QuoteTable(d->table.Info);
}

void TTable::SetTableName(std::string name) {
    if (d->table.Active) throw EDatabaseError("Cannot perform this operation on an open dataset");
    d->tableName = std::move(name);
}

void TTable::Open() {
    if (d->table.Active) return;
    TDatabase* db = TSession::Default().FindDatabase(d->databaseName);
    if (!db) throw EDatabaseError("Database " + d->databaseName + " is not connected");
    TOpenTable& t = d->table;
    d->db = db;
    t.Conn = &db->Connection();
    try {
        try {
            t.Conn->CheckDatabase();  // nothing of the file replaced is shown yet
        } catch (const EDatabaseReopened&) {
        }
        t.Info = t.Conn->Describe(d->tableName);
        t.Fields.clear();
        for (std::size_t i = 0; i < t.Info.Columns.size(); ++i) {
            const auto& c = t.Info.Columns[i];
            t.Fields.push_back(std::make_unique<TField>(this, static_cast<int>(i), c.Name, c.Type, c.Size));
            if (c.Holds64Bits) t.Fields.back()->SetHolds64Bits();
            if (c.NotNull) t.Fields.back()->SetRequired();
            t.Fields.back()->SetOwnText(t.Conn->OwnTextOf(c));
            const auto& key = t.Info.KeyColumns;
            if (std::find(key.begin(), key.end(), c.Name) != key.end()) t.Fields.back()->SetInKey();
        }
        d->indexes = Impl::IndexEntries(t.Info);
        d->compiled.reset();
        d->BuildQuery(d->indexName, d->descending, d->filtered ? d->CompiledFilter() : TFilter());
        d->count.DropEstimate();
        if (!d->filtered || d->filter.empty()) d->count.ReadEstimate();
    } catch (...) {
        t.Loader.reset();
        t.Query.reset();
        d->compiled.reset();
        t.Fields.clear();
        d->indexes.clear();
        t.Info = {};
        t.Conn = nullptr;
        d->db = nullptr;
        throw;
    }
    d->record.Open();
    t.Active = true;
    d->count.Forget();
    t.Loader->Forget();
    db->tables_.push_back(this);
    try {
        d->cursor.First();
    } catch (...) {
        Close();
        throw;
    }
    d->Notify(TDataEvent::LayoutChanged);
}

void TTable::Close() {
    if (!d->table.Active) return;
    std::exception_ptr pending;
    if (d->bulk.Active()) {
        // Records already posted are written, not dropped with the table.
        try {
            EndBulkAppend();
        } catch (...) {
            pending = std::current_exception();
        }
    }
    d->count.Close();
    d->cursor.Close();
    d->table.Loader.reset();
    d->table.Query.reset();
    d->compiled.reset();
    d->table.Fields.clear();
    d->indexes.clear();
    d->table.Info = {};
    if (d->db) std::erase(d->db->tables_, this);
    d->db = nullptr;
    d->table.Conn = nullptr;
    d->table.Active = false;
    d->record.Close();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::LayoutChanged);
    if (pending) std::rethrow_exception(pending);
}

bool TTable::Active() const { return d->table.Active; }

bool TTable::ReadOnly() const { return !d->table.Active || d->readOnly; }

int TTable::FieldCount() const { return static_cast<int>(d->table.Fields.size()); }

TField& TTable::Fields(int i) {
    if (i < 0 || i >= FieldCount()) throw EDatabaseError("Field index out of range");
    return *d->table.Fields[static_cast<std::size_t>(i)];
}

TField* TTable::FindField(const std::string& name) {
    for (auto& f : d->table.Fields) {
        if (f->FieldName() == name) return f.get();
    }
    for (auto& f : d->table.Fields) {
        if (SameText(f->FieldName(), name)) return f.get();
    }
    return nullptr;
}

TField& TTable::FieldByName(const std::string& name) {
    if (TField* f = FindField(name)) return *f;
    throw EDatabaseError("Field '" + name + "' not found");
}

std::vector<std::string> TTable::GetIndexNames() {
    std::vector<std::string> names;
    if (!d->table.Active) {
        // The names of a closed table come from the catalog.
        TDatabase* db = TSession::Default().FindDatabase(d->databaseName);
        if (!db) throw EDatabaseError("Database " + d->databaseName + " is not connected");
        for (const auto& e : Impl::IndexEntries(db->Connection().Describe(d->tableName)))
            names.push_back(e.Name);
        return names;
    }
    for (const auto& e : d->indexes) names.push_back(e.Name);
    return names;
}

std::vector<std::string> TTable::IndexFieldNames(const std::string& name) const {
    d->CheckActive();
    return d->IndexColumns(name);
}

const std::string& TTable::IndexName() const { return d->indexName; }

void TTable::SetIndexName(const std::string& name) {
    if (!d->table.Active) {
        d->indexName = name;
        d->sortColumns.clear();
        return;
    }
    d->CheckBrowseMode();
    std::vector<TSortColumn> sort = std::move(d->sortColumns);
    d->sortColumns.clear();
    try {
        d->BuildQuery(name, d->descending, d->ActiveFilter());
    } catch (...) {
        d->sortColumns = std::move(sort);
        throw;
    }
    // The name as the table reports it.
    std::string actual = name;
    for (const auto& e : d->indexes) {
        if (SameText(e.Name, name)) {
            actual = e.Name;
            if (e.Name == name) break;
        }
    }
    d->indexName = actual;
    d->Reread();
}

bool TTable::Descending() const { return d->descending; }

void TTable::SetDescending(bool value) {
    if (value == d->descending) return;
    if (!d->table.Active) {
        d->descending = value;
        return;
    }
    d->CheckBrowseMode();
    d->BuildQuery(d->indexName, value, d->ActiveFilter());
    d->descending = value;
    d->Reread();
}

void TTable::SetSortColumns(std::vector<TSortColumn> columns) {
    if (!d->table.Active) {
        d->sortColumns = std::move(columns);
        return;
    }
    d->CheckBrowseMode();
    std::swap(d->sortColumns, columns);
    try {
        d->BuildQuery(d->indexName, d->descending, d->ActiveFilter());
    } catch (...) {
        std::swap(d->sortColumns, columns);
        throw;
    }
    d->Reread();
}

const std::vector<TSortColumn>& TTable::SortColumns() const { return d->sortColumns; }

bool TTable::SortedWithoutIndex() const { return d->table.Active && d->Unindexed(); }

const std::string& TTable::Filter() const { return d->filter; }

void TTable::SetFilter(std::string expression) {
    if (!d->table.Active) {
        d->filter = std::move(expression);
        d->compiled.reset();
        return;
    }
    if (expression == d->filter) return;
    // Compiled now, so that a bad expression is refused when it is set.
    TFilter compiled = CompileFilter(expression, d->table.Info, *d->table.Conn);
    if (!d->filtered) {
        d->filter = std::move(expression);
        d->compiled = std::move(compiled);
        return;
    }
    d->ApplyFilter(std::move(compiled), std::move(expression), true);
}

bool TTable::Filtered() const { return d->filtered; }

void TTable::SetFiltered(bool value) {
    if (value == d->filtered) return;
    if (!d->table.Active) {
        d->filtered = value;
        return;
    }
    d->ApplyFilter(value ? std::optional<TFilter>(d->CompiledFilter()) : d->compiled, d->filter, value);
}

void TTable::SetFilterConditions(TFilterConditions conditions) {
    const bool on = !conditions.empty();
    if (!d->table.Active) {
        d->filter = FilterExpression(conditions);
        d->filtered = on;
        d->compiled.reset();
        return;
    }
    TFilter compiled(std::move(conditions), d->table.Info, *d->table.Conn);
    std::string expression = FilterExpression(compiled.Conditions());
    if (on == d->filtered && expression == d->filter) return;
    d->ApplyFilter(std::move(compiled), std::move(expression), on);
}

TDataSetState TTable::State() const { return d->record.State(); }

bool TTable::Modified() const { return d->record.Modified(); }

void TTable::DisableControls() { ++d->disableCount; }

// Calls nest: only the one that brings the count to zero notifies, and a surplus call is ignored.
void TTable::EnableControls() {
    if (d->disableCount == 0) return;
    if (--d->disableCount == 0) d->Notify(TDataEvent::DataChanged);
}

bool TTable::ControlsDisabled() const { return d->disableCount > 0; }

TTable::RowCountInfo TTable::KnownRowCount() const {
    return d->count.Known(d->cursor.Position() + 1, !d->FilteredView());
}

void TTable::StartRowCount(CountDone done) {
    if (d->table.Loader) d->table.Loader->Forget();  // checked again against the new count
    d->count.Start(std::move(done));
}

std::int64_t TTable::CountedRows() const { return d->count.Exact(); }

void TTable::CancelRowCount() { d->count.Cancel(); }

void TTable::RecountRows() {
    if (!d->table.Active || d->record.State() != dsBrowse) return;
    d->cursor.RowsChanged();
    d->count.DropEstimate();
    d->cursor.ForgetPosition();
    d->Notify(TDataEvent::DataChanged);
}

bool TTable::RowCountRunning() const { return d->count.Running(); }

std::string TTable::RowCountError() const { return d->count.Error(); }

// Attaching twice has no effect, so a source gets each event once.
void TTable::AttachDataSource(TDataSource* ds) {
    if (std::find(d->sources.begin(), d->sources.end(), ds) == d->sources.end()) d->sources.push_back(ds);
}

void TTable::DetachDataSource(TDataSource* ds) { std::erase(d->sources, ds); }

void TTable::CheckFieldAssign() const {
    if (!d->record.Editing())
        throw EDatabaseError("Table " + d->tableName + " is not in edit or insert mode");
}

void TTable::FieldAssigned(TField& field) {
    d->record.FieldAssigned(field.Index());
    d->Notify(TDataEvent::DataChanged);
}

// --- Moves ---

bool TTable::RecordPending() const { return d->table.Active && d->cursor.Pending(); }

std::int64_t TTable::PendingRow() const { return RecordPending() ? d->cursor.PendingRow() : 0; }

void TTable::PlaceRecord(const TTableRow* row, std::int64_t position, std::uint64_t generation) {
    if (!RecordPending() || generation != ViewGeneration()) return;
    if (d->cursor.Place(row, position)) d->Notify(TDataEvent::RecordMoved);
}

void TTable::First() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->ViewPlacesMoves())
        d->cursor.LeaveToView(0);
    else
        d->cursor.First();
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Last() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->ViewPlacesMoves())
        d->cursor.LeaveToView(-1);
    else
        d->cursor.Last(d->ViewReadsRows());
    d->Notify(TDataEvent::RecordMoved);
}

void TTable::Next() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->MoveByView(+1)) return d->Notify(TDataEvent::RecordMoved);
    if (d->cursor.Next()) d->Notify(TDataEvent::RecordMoved);
}

void TTable::Prior() {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->MoveByView(-1)) return d->Notify(TDataEvent::RecordMoved);
    if (d->cursor.Prior()) d->Notify(TDataEvent::RecordMoved);
}

bool TTable::Impl::MoveByView(int step) {
    if (!ViewPlacesMoves()) return false;
    const std::int64_t at = cursor.Pending()     ? cursor.PendingRow()
                            : cursor.HasRecord() ? cursor.Position()
                                                 : -1;
    if (at < 0 || (step > 0 && cursor.Eof() && !cursor.Pending()) || (step < 0 && at == 0)) return false;
    // The grid's reader places the record at that row; past the end, the last one.
    cursor.LeaveToView(at + step);
    return true;
}

std::unique_ptr<TRecordReader> TTable::ReadRecords() {
    d->CheckActive();
    d->CheckBrowseMode();
    return std::make_unique<TRecordReader>(d->cursor.ReadAll(), *this);
}

bool TTable::Eof() const { return !d->table.Active || d->cursor.Eof(); }

bool TTable::Bof() const { return !d->table.Active || d->cursor.Bof(); }

bool TTable::IsEmpty() {
    if (!d->table.Active) return true;
    d->cursor.ResolvePending();
    return !d->cursor.HasRecord() && d->record.State() != dsInsert;
}

std::int64_t TTable::RecNo() { return d->table.Active ? d->cursor.RecNo() : 0; }

std::int64_t TTable::RecordCount() {
    d->CheckActive();
    // The count's statement runs on the table's connection, which then has no other open.
    if (d->count.Exact() < 0) d->cursor.CloseStream();
    return d->count.Count();
}

void TTable::MoveTo(std::int64_t i) {
    d->CheckActive();
    d->CheckBrowseMode();
    d->cursor.MoveTo(i);
    d->Notify(TDataEvent::RecordMoved);
}

// --- For the grid's page worker ---

TViewSpec TTable::ViewSpec() const {
    TViewSpec v;
    if (!d->table.Active) return v;
    v.Info = d->table.Info;
    Impl::Order order = d->OrderOf(d->sortColumns, d->indexName, d->descending);
    v.IndexColumns = std::move(order.Columns);
    v.Descending = order.Descending;
    v.Against = std::move(order.Against);
    v.Sorted = d->Unindexed();
    v.Filter = d->ActiveFilter();
    const TTableCount::Snapshot now = d->count.Now();
    v.Generation = now.Generation;
    v.Count = now.Exact;
    v.Estimate = KnownRowCount().Rows;
    v.TableEstimate = d->count.CatalogEstimate();
    return v;
}

std::uint64_t TTable::ViewGeneration() const { return d->count.Generation(); }

const TRowKey* TTable::CurrentKey() const {
    return d->table.Active && d->cursor.HasRecord() ? &d->cursor.Record().Key : nullptr;
}

std::int64_t TTable::KnownPosition() const {
    return d->table.Active && d->cursor.HasRecord() ? d->cursor.Position() : -1;
}

void TTable::MoveToKey(const TRowKey& key, std::int64_t position) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->cursor.MoveToKey(key, position)) d->Notify(TDataEvent::RecordMoved);
}

void TTable::NotePosition(const TRowKey& key, std::int64_t position) {
    if (d->table.Active) d->cursor.NotePosition(key, position);
}

// --- Editing ---

void TTable::Append() { d->BeginInsert(); }

void TTable::Insert() { d->BeginInsert(); }

void TTable::Edit() {
    d->CheckActive();
    if (d->record.Editing()) return;
    if (d->readOnly) d->ThrowReadOnly();
    d->cursor.ResolvePending();
    if (!d->cursor.HasRecord()) {
        Append();  // nothing to edit: a new record, as an empty table offers
        return;
    }
    d->record.BeginEdit();
    d->Notify(TDataEvent::StateChanged);
}

void TTable::Post() {
    d->CheckActive();
    d->PostRecord();
}

void TTable::Cancel() {
    d->CheckActive();
    d->CancelRecord();
}

void TTable::Delete() {
    d->CheckActive();
    if (d->record.State() == dsInsert) {
        d->CancelRecord();  // the new record was never stored
        return;
    }
    d->CancelRecord();
    if (d->readOnly) d->ThrowReadOnly();
    d->cursor.ResolvePending();
    if (!d->cursor.HasRecord()) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    try {
        d->record.Delete(d->FilteredView(), d->ViewReadsRows());
    } catch (const ERecordChanged&) {
        if (d->onRecordChanged) d->onRecordChanged();
        throw;
    }
    d->Notify(TDataEvent::DataChanged);
}

void TTable::SetOnRecordChanged(std::function<void()> handler) { d->onRecordChanged = std::move(handler); }

void TTable::Refresh() {
    d->CheckActive();
    d->CheckBrowseMode();
    // A database file replaced under the program is opened again first, so that the
    // rows and the count read next are both the new file's; the user is told after.
    std::optional<EDatabaseReopened> reopened;
    try {
        d->table.Conn->CheckDatabase();
    } catch (const EDatabaseReopened& e) {
        reopened = e;
    }
    d->cursor.RowsChanged();
    // The catalog's estimate read again, never dropped: a deep jump's sample is sized by it.
    d->count.ReadEstimate();
    d->cursor.Reread(d->ViewReadsRows());
    d->Notify(TDataEvent::DataChanged);
    if (reopened) throw *reopened;
}

void TTable::EmptyTable() {
    if (!d->table.Active) {
        TDatabase* db = TSession::Default().FindDatabase(d->databaseName);
        if (!db) throw EDatabaseError("Database " + d->databaseName + " is not connected");
        engines::Connection& c = db->Connection();
        const engines::TableInfo info = c.Describe(d->tableName);
        if (info.IsView) throw EDatabaseError("Table " + d->tableName + " cannot be emptied: it is a view");
        if (!info.WriteRefusal.empty())
            throw EDatabaseError("Table " + d->tableName + " cannot be emptied: " + info.WriteRefusal);
        if (c.ReadOnly())
            throw EDatabaseError(
                engines::ReadOnlyRefusal(c.ReadOnlyReason(), "table " + d->tableName + " cannot be emptied"));
        c.Execute(TViewQuery(c, info, {}, false).DeleteAll().Sql, {});
        return;
    }
    d->CancelRecord();
    if (d->table.Info.IsView)
        throw EDatabaseError("Table " + d->tableName + " cannot be emptied: it is a view");
    if (!d->table.Info.WriteRefusal.empty())
        throw EDatabaseError("Table " + d->tableName + " cannot be emptied: " + d->table.Info.WriteRefusal);
    if (d->table.Conn->ReadOnly())
        throw EDatabaseError(engines::ReadOnlyRefusal(d->table.Conn->ReadOnlyReason(),
                                                      "table " + d->tableName + " cannot be emptied"));
    d->record.DeleteAll();
    d->Notify(TDataEvent::DataChanged);
}

// --- Bulk append ---
//
// The records go in batches, all in one transaction from BeginBulkAppend to EndBulkAppend
// (TBulkWriter). An error between Begin and End loses nothing posted before it:
// EndBulkAppend (also through Close) commits it.

void TTable::BeginBulkAppend(RejectHandler onReject) {
    d->CheckActive();
    d->CheckBrowseMode();
    if (d->table.Info.IsView || !d->table.Info.WriteRefusal.empty() || d->table.Conn->ReadOnly())
        d->ThrowReadOnly();
    if (d->bulk.Active()) EndBulkAppend();  // what an earlier one queued is written first
    d->cursor.CloseStream();
    d->bulk.Begin(std::move(onReject));
}

void TTable::SetRecordTag(std::int64_t tag) { d->bulk.SetTag(tag); }

void TTable::EndBulkAppend() {
    if (!d->bulk.Active()) return;
    std::exception_ptr failure;
    try {
        if (d->record.State() == dsInsert) {
            const bool queue = d->record.Modified();
            d->record.Leave();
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
    d->cursor.RowsChanged();
    if (failure) std::rethrow_exception(failure);
    d->cursor.First();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
}

std::int64_t TTable::CancelBulkAppend() {
    if (!d->bulk.Active()) return 0;
    d->record.Leave();
    d->cursor.RowsChanged();
    const std::int64_t kept = d->bulk.Cancel();
    d->cursor.First();
    d->Notify(TDataEvent::StateChanged);
    d->Notify(TDataEvent::DataChanged);
    return kept;
}

std::string TTable::NoUndoEngine() const { return d->table.Info.NoUndoEngine; }
