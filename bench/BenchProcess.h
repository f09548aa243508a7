#pragma once
// Child processes with their own clock and peak memory: every measurement, Rowferry's
// and the peers', runs in one, and wait4 gives its resource use.
#include <string>
#include <vector>

namespace bench {

struct TProcResult {
    double Wall = 0;    // seconds from fork to exit
    long MaxRssKb = 0;  // the child's peak resident set (ru_maxrss)
    double Cpu = 0;     // user + system seconds of the child (a noisy machine moves wall time more)
    int ExitCode = -1;  // -1: killed by a signal
    std::string Out;    // its standard output, when captured
    std::string Err;    // its standard error (kept for messages)
};

// Runs argv (argv[0] looked up in PATH) with stdin from stdinPath ("" = /dev/null) and
// stdout to stdoutPath ("" = captured into Out).
TProcResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
                       const std::string& stdoutPath, const std::string& scratchDir);

// The path of the running program, to start it again in another mode.
std::string SelfPath();

}  // namespace bench
