#pragma once
// The grid's way to a table's rows, for the operations that time them without the grid
// itself: a page worker (TPageWorker) on the table's present view, asked for the rows on
// screen and waited for as the grid waits for them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "PageWorker.h"
#include "Table.h"

namespace bench {

class TBenchRows {
public:
    // conn: the table's connection (the reader reads on a clone of it).
    TBenchRows(const TTable& table, engines::Connection& conn)
        : reader_(conn, [this] {
              std::lock_guard<std::mutex> lock(mutex_);
              changed_.notify_all();
          }) {
        NewView(table);
    }
    // The table's order or filter changed: its new view.
    void NewView(const TTable& table) { reader_.SetView(table.ViewSpec()); }

    using TState = TPageWorker::TState;
    // Rows [first, first + n), or those of them before the end of the view, once read.
    std::shared_ptr<const TState> Rows(std::int64_t first, std::int64_t n, int direction = 0) {
        reader_.Request(first, n, direction);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto state = reader_.State();
            if (!state->Error.empty()) throw std::runtime_error("the reader failed: " + state->Error);
            if (Holds(*state, first, n)) return state;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                throw std::runtime_error("the reader's rows never came");
        }
    }

private:
    static bool Holds(const TState& state, std::int64_t first, std::int64_t n) {
        for (std::int64_t i = first; i < first + n; ++i) {
            if (state.Count >= 0 && i >= state.Count) return true;
            if (!state.Row(i)) return false;
        }
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    TPageWorker reader_;  // last: its worker stops before the rest goes
};

}  // namespace bench
