#pragma once
// Ctrl-C (SIGINT) and termination requests (SIGTERM) while a command runs: the command
// is asked to stop instead of the process being ended on the spot, so that an export
// leaves no file behind and an import stores nothing. A connection made with Check()
// gives itself up within moments of the signal, also while its server does not answer.
#include <signal.h>

#include "engines/Engine.h"

namespace cli {

class TInterruptGuard {
public:
    TInterruptGuard();   // catches both signals until it ends; forgets earlier ones
    ~TInterruptGuard();  // the handling before it comes back
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    // The signal that came while a guard lived (the last one), 0 for none.
    static int Signal();
    // For a connection's statements: told to drop the connection once a signal came.
    static engines::StopCheck Check();
    // The exit code after a signal, as a shell reports a process the signal ended.
    static int ExitCode() { return 128 + Signal(); }

private:
    struct sigaction savedInterrupt_ {};
    struct sigaction savedTerminate_ {};
};

}  // namespace cli
