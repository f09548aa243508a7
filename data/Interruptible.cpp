#include "Interruptible.h"

#include <limits>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

void BackgroundThreadPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread; raising it needs no right. Each step of nice
    // takes about a fifth of the thread's share when threads compete: 10 left a count
    // a hundred times slower on a busy machine, 2 leaves it most of a processor.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 2);
#endif
}

TTestHook<std::uint64_t> TInterruptible::OnEnter, TInterruptible::OnAsk;

engines::StopCheck TInterruptible::Check(std::function<bool()> alsoStop) {
    return [this, alsoStop = std::move(alsoStop)] { return Ask(alsoStop); };
}

engines::StopRequest TInterruptible::Ask(const std::function<bool()>& alsoStop) const {
    if (OnAsk) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t ticket = inside_ ? running_ : 0;
        lock.unlock();
        OnAsk(ticket);
    }
    bool inside;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return engines::StopRequest::Drop;
        if (inside_ && running_ < stopBelow_) return engines::StopRequest::Stop;
        inside = inside_;
    }
    return inside && alsoStop && alsoStop() ? engines::StopRequest::Stop : engines::StopRequest::None;
}

bool TInterruptible::Enter(std::uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_ || ticket < stopBelow_) return false;
        inside_ = true;
        running_ = ticket;
    }
    OnEnter(ticket);
    return true;
}

void TInterruptible::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = false;
}

void TInterruptible::StopBelow(std::uint64_t below) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (below > stopBelow_) stopBelow_ = below;
}

void TInterruptible::Quit() {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    stopBelow_ = std::numeric_limits<std::uint64_t>::max();
}

bool TInterruptible::Stopped(std::uint64_t ticket) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_ || ticket < stopBelow_;
}
