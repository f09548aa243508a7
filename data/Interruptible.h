#pragma once
// Statements that one thread runs on its connection and another thread may stop.
//
// An engine drops an interrupt that arrives before the statement has started (the
// SQLite and PostgreSQL interrupts both stop only what runs at that moment), so a single
// interrupt can be lost and the stopper would then wait for the whole statement. Stop
// therefore interrupts again every few milliseconds until the running thread says it has
// left the statement.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engines/Engine.h"

// Gives the calling thread (a background count) a lower priority than the program's
// other threads, so that on a busy machine the window's thread and the page reader get
// the processor first. Best effort.
void BackgroundThreadPriority();

class TInterruptible {
public:
    // Running thread, around each statement of a piece of work numbered ticket (numbers
    // grow): Enter says false when that work is stopped already (then run nothing).
    bool Enter(engines::Connection& conn, std::uint64_t ticket);
    void Leave();
    // RAII form of Enter/Leave; Entered() says whether to run the statement.
    class Scope {
    public:
        Scope(TInterruptible& owner, engines::Connection& conn, std::uint64_t ticket)
            : owner_(owner), entered_(owner.Enter(conn, ticket)) {}
        ~Scope() {
            if (entered_) owner_.Leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool Entered() const { return entered_; }

    private:
        TInterruptible& owner_;
        bool entered_;
    };

    // Any thread: stops the work of every ticket below `below` and returns once none of
    // its statements runs.
    void StopBelow(std::uint64_t below);
    bool Stopped(std::uint64_t ticket) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    engines::Connection* conn_ = nullptr;  // while a statement runs
    std::uint64_t running_ = 0;            // its ticket
    std::uint64_t stopBelow_ = 0;
};
