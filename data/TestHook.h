#pragma once
// A hook through which a test sees, or holds, background work at one point of its run
// (a statement about to start, a state about to be published). Process-wide; none is set
// in the program, and then calling it costs one atomic load.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

template <class... Args>
class TTestHook {
public:
    // An empty f removes the hook. A call in progress goes on with the hook it found.
    void Set(std::function<void(Args...)> f) {
        std::lock_guard<std::mutex> lock(mutex_);
        fn_ = f ? std::make_shared<const std::function<void(Args...)>>(std::move(f)) : nullptr;
        set_.store(fn_ != nullptr, std::memory_order_release);
    }
    explicit operator bool() const { return set_.load(std::memory_order_acquire); }
    // Runs the hook, when one is set, with no lock held: it may wait.
    void operator()(Args... args) const {
        if (!*this) return;
        std::shared_ptr<const std::function<void(Args...)>> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fn = fn_;
        }
        if (fn) (*fn)(args...);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void(Args...)>> fn_;
    std::atomic<bool> set_{false};
};
