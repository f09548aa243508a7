#pragma once
// The statements of background work (TInterruptible: the page worker, the counts, the
// file commands' worker) seen and held by a test at one point of their run, so that a test
// waits for the event itself instead of a time it hopes is long enough:
//   Start    a statement is let in and about to start (a stop that comes now comes before it);
//   Running  its connection asks whether it must stop, so it runs or waits for a lock
//            (ticket 0: the connection is being opened, and that waits);
//   Finish   a count has its result and is about to hand it over (TRowCounter only).
// The hooks are process-wide: one gate at a time. A held statement goes on at Open, at the
// end of the gate, and after a minute at the latest (a failure then: the test forgot it).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Interruptible.h"
#include "RowCounter.h"

namespace stmtgate {

class Gate {
public:
    enum Point { Start, Running, Finish };
    // hold: the first statement that comes to the point (of a ticket that `which` takes,
    // any when not given) waits there until Open; otherwise statements only pass.
    Gate(Point point, bool hold, std::function<bool(std::uint64_t ticket)> which = {})
        : hook_(point == Start     ? TInterruptible::OnEnter
                : point == Running ? TInterruptible::OnAsk
                                   : TRowCounter::OnFinish),
          state_(std::make_shared<State>()) {
        state_->open = !hold;
        state_->which = std::move(which);
        hook_.Set([s = state_](std::uint64_t ticket) { s->Pass(ticket); });
    }
    ~Gate() {
        hook_.Set({});
        Open();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Whether a statement came to the point within the limit (a test failure otherwise).
    bool Reached(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(state_->m);
        if (state_->cv.wait_for(lock, limit, [&] { return state_->reached; })) return true;
        ADD_FAILURE() << "no statement came to the gate within " << limit.count() << " s";
        return false;
    }
    // The ticket of the first statement that came (0 before one did).
    std::uint64_t Ticket() {
        std::lock_guard<std::mutex> lock(state_->m);
        return state_->ticket;
    }
    // The held statement goes on, and every later one passes.
    void Open() {
        {
            std::lock_guard<std::mutex> lock(state_->m);
            state_->open = true;
        }
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::function<bool(std::uint64_t)> which;
        bool open = false, reached = false;
        std::uint64_t ticket = 0;

        void Pass(std::uint64_t t) {
            std::unique_lock<std::mutex> lock(m);
            if (which && !which(t)) return;
            if (!reached) reached = true, ticket = t;
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return open; }))
                ADD_FAILURE() << "a statement was held at the gate for a minute";
        }
    };
    TTestHook<std::uint64_t>& hook_;
    std::shared_ptr<State> state_;  // shared with the hook, which may outlive the gate briefly
};

}  // namespace stmtgate
