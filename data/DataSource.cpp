/*
 * Keeps a table and its data source registered with each other and passes the table's events on to
 * the subscribed listeners.
 */
#include "DataSource.h"

#include "Table.h"

TDataSource::TDataSource(TTable* dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->DetachDataSource(this);
}

void TDataSource::SetDataSet(TTable* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->DetachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->AttachDataSource(this);
}

int TDataSource::Subscribe(Listener listener) {
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void TDataSource::Unsubscribe(int id) { listeners_.erase(id); }

void TDataSource::Notify(TDataEvent event) {
    if (dataSet_ && dataSet_->ControlsDisabled()) return;
    // A listener may unsubscribe itself (or others) while it runs.
    auto copy = listeners_;
    for (auto& [id, listener] : copy) {
        // The copy is walked but the live map is asked, so a listener removed during this round is
        // skipped and one added waits for the next event.
        if (listeners_.count(id) && listener) listener(event);
    }
}
