#pragma once
// Links a table to the views that show it (grid, navigator) and tells them what changed.
#include <functional>
#include <map>

class TTable;

enum class TDataEvent {
    RecordMoved,    // another record became current
    DataChanged,    // the records or their values changed (refresh, post, delete, filter, order)
    StateChanged,   // browse, insert, edit, inactive
    LayoutChanged,  // opened, closed, fields changed, the row count became known
};

class TDataSource {
public:
    using Listener = std::function<void(TDataEvent)>;

    explicit TDataSource(TTable* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TTable* DataSet() const { return dataSet_; }
    void SetDataSet(TTable* dataSet);

    int Subscribe(Listener listener);  // returns an id for Unsubscribe
    void Unsubscribe(int id);

    // Called by the table; skipped while the table's controls are disabled.
    void Notify(TDataEvent event);

    // Set by a view that reads the table's rows on its own (the grid's page worker): the
    // table then leaves the record that becomes current after a new order or filter, a
    // Delete under a filter or a Last that could take a scan for that view to place
    // (TTable::PlaceRecord) instead of reading it on the spot.
    void SetReadsRows(bool on) { readsRows_ = on; }
    bool ReadsRows() const { return readsRows_; }

private:
    TTable* dataSet_ = nullptr;
    bool readsRows_ = false;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
};
