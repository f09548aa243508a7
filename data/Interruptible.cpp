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

engines::StopCheck TInterruptible::Check(std::function<bool()> alsoStop) {
    return [this, alsoStop = std::move(alsoStop)] { return Ask(alsoStop); };
}

engines::StopRequest TInterruptible::Ask(const std::function<bool()>& alsoStop) const {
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_ || ticket < stopBelow_) return false;
    inside_ = true;
    running_ = ticket;
    return true;
}

bool TInterruptible::Enter(engines::Connection& conn, std::uint64_t ticket) {
    if (!Enter(ticket)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    interruptible_ = &conn;
    return true;
}

void TInterruptible::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = false;
    interruptible_ = nullptr;
}

void TInterruptible::StopBelow(std::uint64_t below) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (below > stopBelow_) stopBelow_ = below;
    // Sent under the lock: the statement cannot end and another begin meanwhile.
    if (interruptible_ && inside_ && running_ < stopBelow_) interruptible_->Interrupt();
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
