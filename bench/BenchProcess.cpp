/*
 * Runs a program as a child process with its standard streams redirected, waits for it to end, and
 * turns its wait status and resource usage into a TProcResult. Captured output passes through
 * files in scratchDir, not pipes, so a talkative child cannot block while the parent only waits.
 * The capture names are fixed and truncated by each run, so runs that overlap need separate
 * folders.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TProcResult RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath,
                       const std::string& stdoutPath, const std::string& scratchDir) {
    const std::string outCapture = scratchDir + "/child.out";
    const std::string errCapture = scratchDir + "/child.err";
    // Built before the fork because growing a vector allocates. The pointers borrow argv's
    // strings, and argv needs at least the program name.
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int in = ::open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        const char* outPath = stdoutPath.empty() ? outCapture.c_str() : stdoutPath.c_str();
        int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errCapture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed redirection (126) or exec (127) reaches the caller as ExitCode, not as an
        // exception.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvp(cargs[0], cargs.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    TProcResult r;
    r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.MaxRssKb = usage.ru_maxrss;
    // Whole seconds plus microseconds: 2 s and 500000 us give 2.5.
    r.Cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stdoutPath.empty()) r.Out = ReadAll(outCapture);
    r.Err = ReadAll(errCapture);
    return r;
}

std::string SelfPath() {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find the program's own path");
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace bench
