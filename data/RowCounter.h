#pragma once
// Counting statements in the background: one thread with a connection of its own, opened
// there at the first count (a PostgreSQL connect never holds up the caller) and kept for
// every count after it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Interruptible.h"
#include "ViewQuery.h"

class TRowCounter {
public:
    // Runs on the counter's thread with no lock of the counter held, so it may call back
    // into the counter or read the table; n is -1 when the count was cancelled or failed.
    using Done = std::function<void(std::int64_t n)>;

    // source: the connection to clone; it must outlive the counter.
    explicit TRowCounter(engines::Connection& source);
    // Stops what runs (and a connect in progress) and waits for the thread, which stops
    // at once: a connection that does not answer is given up.
    ~TRowCounter();
    TRowCounter(const TRowCounter&) = delete;
    TRowCounter& operator=(const TRowCounter&) = delete;

    // Runs q, a statement that gives one integer, after cancelling the counts started
    // before it. An empty q reports known at once (through done, on the counter's thread).
    // Every done is called exactly once, also for a count cancelled before it ran and by
    // the destructor.
    void Start(TSqlText q, Done done, std::int64_t known = -1);
    // Stops the count that runs or waits, and returns at once: the counter's thread stops
    // its statement. Its done(-1) may still be running (or about to) on the counter's thread.
    void Cancel();
    // Whether a count is waiting or running.
    bool Busy() const;
    // Why the last count that ended failed ("" when it was counted or cancelled). Any thread.
    std::string Error() const;

    // For tests: runs on the counter's thread when a count has ended, after its last stop
    // check and before its done is called, with its ticket. A test may hold it there, so
    // that the rows change before the count arrives.
    static TTestHook<std::uint64_t> OnFinish;

private:
    struct Job {
        std::uint64_t Ticket = 0;
        TSqlText Query;
        std::int64_t Known = -1;
        Done Finished;
    };
    void Run();

    engines::Connection& source_;
    std::unique_ptr<engines::Connection> conn_;  // the thread's own, opened there
    TInterruptible stop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::deque<std::unique_ptr<Job>> queue_;  // waiting to run (all but the last cancelled)
    bool busy_ = false;                       // a job runs
    std::string error_;                       // of the last count that ended
    bool quit_ = false;
    std::uint64_t tickets_ = 0;
};
