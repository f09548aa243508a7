#pragma once
// Real faults of a PostgreSQL server for the tests: a backend that hangs (stopped with
// SIGSTOP, as a server stuck on a lock or a dead disk would), backends ended by the
// server (pg_terminate_backend), and a server of the test's own that is restarted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engines/Engine.h"

namespace pgfaults {

// A statement that waits for a sleep or a lock: a backend stopped then holds none of the
// locks that every connection of the server takes (a stop at another moment may catch it
// within one, taking its snapshot as the statement starts, and the whole server waits).
constexpr const char* Waits = " AND wait_event_type IN ('Timeout', 'Lock')";

// The server processes of conn's database that serve its other connections: those that
// run a statement now (and wait in it, when waiting), or all of them.
inline std::vector<int> OtherBackends(engines::Connection& conn, bool runningOnly, bool waiting = false) {
    std::string sql =
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"
        " AND backend_type = 'client backend'";
    if (runningOnly) sql += " AND state = 'active'";
    if (waiting) sql += Waits;
    std::vector<int> pids;
    auto rs = conn.Query(sql, {});
    while (rs->Next()) pids.push_back(static_cast<int>(rs->GetParam(0).i));
    return pids;
}

// The backends of conn's other connections that run a statement (and wait in it, when
// waiting: a backend to stop), once one does (within about ten seconds; a test failure
// otherwise).
inline std::vector<int> WhenRunning(engines::Connection& conn, bool waiting = false) {
    std::vector<int> pids;
    for (int i = 0; i < 500 && pids.empty(); ++i) {
        pids = OtherBackends(conn, true, waiting);
        if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(pids.empty()) << "no statement started";
    return pids;
}

// Returns once the backend pid runs a statement and waits in it (within about ten seconds;
// a test failure otherwise), asked on conn: a fault meant for a running statement that came
// before it would hit an idle connection instead.
inline void WhenWaiting(engines::Connection& conn, int pid) {
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
                            " AND state = 'active'" + Waits;
    for (int i = 0; i < 500; ++i) {
        auto rs = conn.Query(sql, {});
        if (rs->Next() && rs->GetParam(0).i > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "backend " << pid << " started no statement";
}

// Ends every other connection to conn's database, as a server restart would, and returns
// once their backends have ended (each awaited up to ten seconds).
inline void TerminateOthers(engines::Connection& conn) {
    auto rs = conn.Query(
        "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = current_database()"
        " AND pid <> pg_backend_pid() AND backend_type = 'client backend'",
        {});
    while (rs->Next()) {
    }
}

// Backends stopped while it lives; they go on when it ends (so the database can be dropped),
// and after a minute at the latest, also when the test program ended without cleaning up
// (a failed time limit): a stopped backend would hold up every later test of the server.
// The watchdog that sees to that writes nowhere (ctest waits for whatever holds the test's
// output open) and ends with this object.
class Stopped {
public:
    explicit Stopped(std::vector<int> pids) : pids_(std::move(pids)) {
        if (pids_.empty()) return;
        std::string list;
        for (int pid : pids_) list += " " + std::to_string(pid);
        const std::string script = "sleep 60; kill -CONT" + list;
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that the shell and its sleep end together.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (posix_spawnp(&watchdog_, "sh", &files, &attr, const_cast<char* const*>(argv), environ) != 0)
            watchdog_ = 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        for (int pid : pids_) kill(pid, SIGSTOP);
    }
    ~Stopped() {
        for (int pid : pids_) kill(pid, SIGCONT);
        if (watchdog_ > 0) {
            kill(-watchdog_, SIGKILL);
            waitpid(watchdog_, nullptr, 0);
        }
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    bool Any() const { return !pids_.empty(); }

private:
    std::vector<int> pids_;
    pid_t watchdog_ = 0;
};

// A server of the test's own (scripts/pg-test-server.sh), removed at the end.
class OwnServer {
public:
    explicit OwnServer(std::string dir) : dir_(std::move(dir)) { conn_ = Run("start"); }
    ~OwnServer() { Run("stop"); }
    // Stops the server (its connections end) and starts it again on the same data.
    void Restart() {
        Run("halt");
        Run("start");
    }
    // For the superuser (no password) and for the user who needs the password "secret-pw".
    const std::string& Conn() const { return conn_; }
    std::string PasswordConn() const { return "host=" + dir_ + " user=rowferry_pw dbname=postgres"; }

private:
    // Its standard output alone is the connection string; what it writes to standard
    // error (why it failed, a tool's warning) goes to the test's own log.
    std::string Run(const char* what) {
        const std::string cmd =
            std::string(ROWFERRY_TEST_DATA "/../../scripts/pg-test-server.sh ") + what + " " + dir_;
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            if (pclose(p) != 0) ADD_FAILURE() << cmd << " failed (its reason is above): " << out;
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::string dir_, conn_;
};

}  // namespace pgfaults
