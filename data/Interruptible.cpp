#include "Interruptible.h"

#include <chrono>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

void BackgroundThreadPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread; raising it needs no right.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

bool TInterruptible::Enter(engines::Connection& conn, std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ticket < stopBelow_) return false;
    conn_ = &conn;
    running_ = ticket;
    return true;
}

void TInterruptible::Leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = nullptr;
    }
    left_.notify_all();
}

void TInterruptible::StopBelow(std::uint64_t below) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (below > stopBelow_) stopBelow_ = below;
    while (conn_ && running_ < stopBelow_) {
        // Sent under the lock: the statement cannot end and another begin meanwhile, so
        // the interrupt never reaches the next piece of work.
        conn_->Interrupt();
        left_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

bool TInterruptible::Stopped(std::uint64_t ticket) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticket < stopBelow_;
}
