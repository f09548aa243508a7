#pragma once
// Waits with a time limit for the tests of background work: a wait that passes its limit
// fails the test instead of hanging until ctest's timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace waitlimit {

// Runs f on a thread of its own; when it has not returned within the limit, the test
// program ends as failed (a call that never returns cannot be failed any other way).
template <class F>
void WithinLimit(const char* what, std::chrono::seconds limit, F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([f, done]() mutable {
        f();
        done->set_value();
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
}

// Runs step on this thread (the GUI thread, for widgets); when it has not returned within
// the limit, the test program ends as failed.
template <class F>
void ReturnsWithin(const char* what, std::chrono::seconds limit, F step) {
    std::promise<void> done;
    auto future = done.get_future();
    std::thread watch([&] {
        if (future.wait_for(limit) != std::future_status::ready) {
            std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
        }
    });
    step();
    done.set_value();
    watch.join();
}

// A condition that background threads make true: they call Notify after each change.
class Signal {
public:
    void Notify() {
        { std::lock_guard<std::mutex> lock(m_); }
        cv_.notify_all();
    }
    // Waits until pred() holds; false (and a test failure naming what) after the limit.
    template <class Pred>
    bool WaitUntil(const char* what, Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_for(lock, limit, pred)) return true;
        ADD_FAILURE() << what << ": not within " << limit.count() << " s";
        return false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

}  // namespace waitlimit
