#pragma once
// A command of the command line run in the test's process, its output and errors kept.
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"

struct TRun {
    int code;
    std::string out, err;
};

// Runs the arguments (without the program name) as the program would.
inline TRun RunCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = cli::RunCommand(cli::ParseArgs(args), out, err);
    return {code, out.str(), err.str()};
}
