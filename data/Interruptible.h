#pragma once
// Statements that one thread runs on its connection and another thread may stop.
//
// The stopper never waits: it records which work is stopped and returns. The running
// thread's connection asks Check() while a statement runs (SQLite every few thousand
// steps, PostgreSQL every few milliseconds while it waits for the server) and stops the
// statement itself: it ends with an error, and the running thread drops what it read for
// stopped work. A stop meant for one piece of work never reaches the next one, since the
// check is asked about the work that runs at that moment.
#include <cstdint>
#include <functional>
#include <mutex>

#include "TestHook.h"
#include "engines/Engine.h"

// Gives the calling thread (a background count) a slightly lower priority than the
// program's other threads, so that the window's thread and the page worker get the
// processor first, but a busy machine does not starve it. Best effort.
void BackgroundThreadPriority();

class TInterruptible {
public:
    // The check to give the connection on which the statements run (see engines::StopCheck).
    // It must not outlive this object. alsoStop, when given, is asked too while a statement
    // runs (on the running thread): true stops it as if its ticket were stopped.
    engines::StopCheck Check(std::function<bool()> alsoStop = {});

    // Running thread, around each statement of a piece of work numbered ticket (numbers
    // grow): Enter says false when that work is stopped already (then run nothing).
    bool Enter(std::uint64_t ticket);
    void Leave();
    // RAII form of Enter/Leave; Entered() says whether to run the statement.
    class Scope {
    public:
        Scope(TInterruptible& owner, std::uint64_t ticket) : owner_(owner), entered_(owner.Enter(ticket)) {}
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

    // Any thread, at once: the work of every ticket below `below` stops. Only recorded:
    // the running thread's check sees it (no call to the server from here).
    void StopBelow(std::uint64_t below);
    // Any thread, at once: all work stops, and so does a connect in progress; the
    // connection may be given up (its owner is going away).
    void Quit();
    bool Stopped(std::uint64_t ticket) const;

    // For tests. OnEnter runs on the running thread when Enter lets a statement of a ticket
    // run, before the statement starts (a test may hold it there, so that a stop comes
    // before the statement does). OnAsk runs each time the connection asks whether to stop,
    // before the answer is made, with the ticket of the statement that runs (0 while the
    // connection opens): a test learns from it that the statement runs (or waits for a
    // lock), and may hold it there.
    static TTestHook<std::uint64_t> OnEnter, OnAsk;

private:
    engines::StopRequest Ask(const std::function<bool()>& alsoStop) const;

    mutable std::mutex mutex_;
    bool inside_ = false;        // a statement runs
    std::uint64_t running_ = 0;  // its ticket
    std::uint64_t stopBelow_ = 0;
    bool quit_ = false;
};
