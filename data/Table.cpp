// TTable: opening, fields, order, filter, views and row counting.
#include <algorithm>

#include "StrUtils.h"
#include "TableImpl.h"

namespace {

// The index names a table reports: "" for the primary key, then the other indexes in
// creation order, under their column's name when they cover one column.
}  // namespace

std::vector<TTable::Impl::IndexEntry> TTable::Impl::IndexEntries(const engines::TableInfo& info) {
    std::vector<TTable::Impl::IndexEntry> entries;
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
    if (table.Conn->ReadOnly())
        throw EDatabaseError(
            engines::ReadOnlyRefusal(table.Conn->ReadOnlyReason(), "table " + tableName + " cannot be edited"));
    throw EDatabaseError("Table " + tableName +
                         " cannot be edited: " + (table.Info.IsView ? "it is a view" : "it has no primary key"));
}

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

void TTable::Impl::BuildQuery(const std::string& index, bool desc, TFilter filter) {
    const std::vector<std::string>& columns = IndexColumns(index);
    // Built first and swapped in after, so that an order that fails changes nothing.
    auto q = std::make_unique<TViewQuery>(*table.Conn, table.Info, columns, desc, std::move(filter));
    table.Loader = std::make_unique<TPageLoader>(*table.Conn, *q);
    table.Query = std::move(q);
    readOnly = table.Info.IsView || !table.Query->HasIdentity() || table.Conn->ReadOnly();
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
    if (on && !filter.empty()) count.DropEstimate();
    Reread();
}

void TTable::Impl::Invalidate() {
    CloseStream();
    table.Loader->Forget();
    count.RowsChanged();
}

void TTable::Impl::Reread() {
    Invalidate();
    FirstOrPending();
    Notify(TDataEvent::DataChanged);
}

// --- TTable ---

TTable::TTable() : d(std::make_unique<Impl>(this)) {}

TTable::~TTable() {
    try {
        Close();
    } catch (...) {
        // a destructor cannot report
    }
    auto sources = d->sources;
    for (TDataSource* ds : sources) ds->SetDataSet(nullptr);
}

const std::string& TTable::DatabaseName() const { return d->databaseName; }

void TTable::SetDatabaseName(std::string name) {
    if (d->table.Active) throw EDatabaseError("Cannot perform this operation on an open dataset");
    d->databaseName = std::move(name);
}

const std::string& TTable::TableName() const { return d->tableName; }

void TTable::SetTableName(std::string name) {
    if (d->table.Active) throw EDatabaseError("Cannot perform this operation on an open dataset");
    d->tableName = std::move(name);
}

void TTable::Open() {
    if (d->table.Active) return;
    TDatabase* db = TSession::Default().FindDatabase(d->databaseName);
    if (!db) throw EDatabaseError("Database " + d->databaseName + " is not connected");
    d->db = db;
    d->table.Conn = &db->Connection();
    try {
        d->table.Info = d->table.Conn->Describe(d->tableName);
        d->table.Fields.clear();
        for (std::size_t i = 0; i < d->table.Info.Columns.size(); ++i) {
            const auto& c = d->table.Info.Columns[i];
            d->table.Fields.push_back(std::make_unique<TField>(this, static_cast<int>(i), c.Name, c.Type, c.Size));
            if (c.Holds64Bits) d->table.Fields.back()->SetHolds64Bits();
            if (c.NotNull) d->table.Fields.back()->SetRequired();
            const auto& key = d->table.Info.KeyColumns;
            if (std::find(key.begin(), key.end(), c.Name) != key.end()) d->table.Fields.back()->SetInKey();
        }
        d->indexes = Impl::IndexEntries(d->table.Info);
        d->compiled.reset();
        d->BuildQuery(d->indexName, d->descending, d->filtered ? d->CompiledFilter() : TFilter());
        d->count.DropEstimate();
        if (!d->filtered || d->filter.empty()) d->count.ReadEstimate();
    } catch (...) {
        d->table.Loader.reset();
        d->table.Query.reset();
        d->compiled.reset();
        d->table.Fields.clear();
        d->indexes.clear();
        d->table.Info = {};
        d->table.Conn = nullptr;
        d->db = nullptr;
        throw;
    }
    d->assigned.assign(d->table.Fields.size(), false);
    d->table.Active = true;
    d->state = dsBrowse;
    d->modified = false;
    d->count.Forget();
    d->table.Loader->Forget();
    db->tables_.push_back(this);
    try {
        d->FirstImpl();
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
    d->CloseStream();
    d->table.Loader.reset();
    d->table.Query.reset();
    d->compiled.reset();
    d->haveCur = false;
    d->recordPending = false;
    d->cur = {};
    d->curPos = -1;
    d->eof = d->bof = true;
    d->table.Fields.clear();
    d->indexes.clear();
    d->table.Info = {};
    if (d->db) std::erase(d->db->tables_, this);
    d->db = nullptr;
    d->table.Conn = nullptr;
    d->table.Active = false;
    d->state = dsInactive;
    d->modified = false;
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
        return;
    }
    d->CheckBrowseMode();
    d->BuildQuery(name, d->descending, d->ActiveFilter());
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

TDataSetState TTable::State() const { return d->state; }

bool TTable::Modified() const { return d->modified; }

void TTable::DisableControls() { ++d->disableCount; }

void TTable::EnableControls() {
    if (d->disableCount == 0) return;
    if (--d->disableCount == 0) d->Notify(TDataEvent::DataChanged);
}

bool TTable::ControlsDisabled() const { return d->disableCount > 0; }

TTable::RowCountInfo TTable::KnownRowCount() const {
    return d->count.Known(d->curPos + 1, !d->filtered || d->filter.empty());
}

void TTable::StartRowCount(CountDone done) {
    if (d->table.Loader) d->table.Loader->Forget();  // checked again against the new count
    d->count.Start(std::move(done));
}

std::int64_t TTable::CountedRows() const { return d->count.Exact(); }

void TTable::CancelRowCount() {
    d->count.Cancel();
}

void TTable::RecountRows() {
    if (!d->table.Active || d->state != dsBrowse) return;
    d->Invalidate();
    d->count.DropEstimate();
    d->curPos = -1;
    d->Notify(TDataEvent::DataChanged);
}

bool TTable::RowCountRunning() const { return d->count.Running(); }

std::string TTable::RowCountError() const { return d->count.Error(); }

void TTable::AttachDataSource(TDataSource* ds) {
    if (std::find(d->sources.begin(), d->sources.end(), ds) == d->sources.end()) d->sources.push_back(ds);
}

void TTable::DetachDataSource(TDataSource* ds) { std::erase(d->sources, ds); }

void TTable::CheckFieldAssign() const {
    if (d->state != dsEdit && d->state != dsInsert)
        throw EDatabaseError("Table " + d->tableName + " is not in edit or insert mode");
}

void TTable::FieldAssigned(TField& field) {
    d->modified = true;
    const auto i = static_cast<std::size_t>(field.Index());
    if (i < d->assigned.size()) d->assigned[i] = true;
    d->Notify(TDataEvent::DataChanged);
}
