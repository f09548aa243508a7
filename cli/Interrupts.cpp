#include "Interrupts.h"

#include <atomic>

namespace cli {

namespace {

// Atomic, not only volatile: the command's connections ask from other threads too.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int signal) { received = signal; }

}  // namespace

TInterruptGuard::TInterruptGuard() {
    received = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &savedInterrupt_);
    sigaction(SIGTERM, &sa, &savedTerminate_);
}

TInterruptGuard::~TInterruptGuard() {
    sigaction(SIGINT, &savedInterrupt_, nullptr);
    sigaction(SIGTERM, &savedTerminate_, nullptr);
}

int TInterruptGuard::Signal() { return received; }

engines::StopCheck TInterruptGuard::Check() {
    // The process is about to end: the connection need not stay usable, and waiting for
    // a server's answer to a cancel could take as long as the statement itself.
    return [] { return received.load() != 0 ? engines::StopRequest::Drop : engines::StopRequest::None; };
}

}  // namespace cli
