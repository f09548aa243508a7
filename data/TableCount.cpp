// TTableCount: the exact count, its generation, the estimate, and the background count.
#include "TableCount.h"

#include <algorithm>

// Holds the exact count, -1 while unknown, together with the generation of the rows it belongs to.
// One mutex guards the pair, because a background count stores its result from the counter's
// thread. A change of rows raises the generation, and a count started under an earlier one is then
// not stored. The callback is kept after a count finishes, so that later changes can start the
// next one.
std::int64_t TTableCount::Exact() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exact_;
}

void TTableCount::SetExact(std::int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    exact_ = n;
}

std::uint64_t TTableCount::Generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

TTableCount::Snapshot TTableCount::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {generation_, exact_};
}

std::int64_t TTableCount::Count() {
    std::int64_t n = Exact();
    if (n >= 0) return n;
    const TSqlText q = table_.Query->Count();
    auto rs = table_.Conn->QuerySmall(q.Sql, q.Params);
    n = rs->Next() ? rs->GetParam(0).i : 0;
    SetExact(n);
    return n;
}

TTable::RowCountInfo TTableCount::Known(std::int64_t atLeast, bool estimateApplies) const {
    const std::int64_t exact = Exact();
    if (exact >= 0) return {exact, true};
    std::int64_t rows = std::max(rowsSeen_, atLeast);
    // With 100 rows seen, atLeast 150 and an estimate of 1000 this gives 1000; an estimate of 90
    // gives 150.
    if (estimate_ && estimateApplies) rows = std::max(rows, *estimate_);
    return {rows, false};
}

void TTableCount::ReadEstimate() {
    try {
        estimate_ = table_.Conn->EstimateRowCount(table_.Info.Name);
    } catch (const EDatabaseError&) {
        // an estimate is a nicety
    }
}

void TTableCount::Forget() {
    rowsSeen_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    exact_ = -1;
}

void TTableCount::RowsChanged() {
    // Comes first so that Launch takes the new generation and an unknown count.
    Forget();
    if (done_) {
        Stop();
        Launch();
    }
}

void TTableCount::Start(TTable::CountDone done) {
    Stop();
    done_ = std::move(done);
    Launch();
}

void TTableCount::Cancel() {
    // Without a callback, later row changes launch nothing.
    done_ = nullptr;
    Stop();
}

void TTableCount::Close() {
    done_ = nullptr;
    counter_.reset();
}

void TTableCount::Stop() {
    if (counter_) counter_->Cancel();
}

void TTableCount::Launch() {
    if (!table_.Active || !table_.Query || !done_) return;
    const Snapshot now = Now();
    if (!counter_) counter_ = std::make_unique<TRowCounter>(*table_.Conn);
    // Runs on the counter's thread; a count of rows that have changed since is dropped.
    auto finished = [this, done = done_, gen = now.Generation](std::int64_t n) {
        bool fresh;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A count begun at generation 4 that ends at 5 leaves exact_ alone and reports -1 with
            // generation 4.
            fresh = n >= 0 && gen == generation_;
            if (fresh) exact_ = n;
        }
        // Called after the lock is released: the mutex is not recursive, so a callback that asks
        // for Exact() would otherwise deadlock.
        done(fresh ? n : -1, gen);
    };
    counter_->Start(now.Exact >= 0 ? TSqlText() : table_.Query->Count(), std::move(finished), now.Exact);
}
