#pragma once
// The pieces of a whole benchmark run that its parts share: the runner, whose engines'
// parts live in BenchDriverSqlite.cpp, BenchDriverPostgres.cpp and BenchDriverOdbc.cpp
// beside the common ones in BenchDriver.cpp, and the results it gathers.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"

namespace bench::driver {

struct TOptions {
    std::string dir;
    std::vector<std::int64_t> sqliteRows;
    std::string pgConn;
    std::int64_t pgRows = 0;
    std::int64_t pgLargeRows = 0;  // rows of 1 MB pictures
    std::set<std::string> only;
    std::int64_t narrowRows = 0;  // a table of two narrow columns, for the grid at very many rows
    std::string out;
    std::string rowferry;  // the command-line program; default: beside this one in the build
    int pairs = 5;         // interleaved pairs of whole processes for command-line work
    bool keep = false;
    bool odbc = true;  // export and import through the ODBC drivers beside isql
};

// How a peer runs: a statement fed to its shell (timed by the shell's own timer,
// output thrown away), or a command whose whole run is the work (timed from fork to
// exit).
struct TPeer {
    std::string Name;
    std::vector<std::string> Argv;
    std::string Script;      // non-empty: given on stdin; the shell's timer is read
    std::string StdoutPath;  // for commands: where their output goes
};

struct TTarget {
    enum Kind { None, MaxSeconds, MinRatio } kind = None;
    double value = 0;
    std::string Text() const {
        char buf[64];
        if (kind == MaxSeconds)
            std::snprintf(buf, sizeof buf, "< %g s", value);
        else if (kind == MinRatio)
            std::snprintf(buf, sizeof buf, "ratio >= %.2g", value);
        else
            return "-";
        return buf;
    }
};

struct TResult {
    std::string Engine, Operation;
    std::int64_t Rows = 0;
    double RfSeconds = -1, PeerSeconds = -1, PeerWall = -1;
    double RfRssMb = 0, PeerRssMb = 0;
    double RfCpu = -1, PeerCpu = -1;  // CPU seconds of the whole child process of the best run
    int Runs = 0;
    TTarget Target;
    std::string RfCheck, PeerName, Error;

    double Ratio() const { return RfSeconds > 0 && PeerSeconds > 0 ? PeerSeconds / RfSeconds : 0; }
    std::string Verdict() const {
        if (!Error.empty()) return "ERROR";
        switch (Target.kind) {
            case TTarget::MaxSeconds:
                return RfSeconds < Target.value ? "met" : "MISSED";
            case TTarget::MinRatio:
                return Ratio() >= Target.value ? "met" : "MISSED";
            default:
                return "-";
        }
    }
};

// One side of a command-line comparison: a whole process, its output to StdoutPath, and
// what makes its starting point again before each run.
struct TSide {
    std::vector<std::string> Argv;
    std::string StdoutPath = "/dev/null";
    // Both may be left out: a side can be written as its command alone.
    std::function<void()> Reset = {};
    std::function<void()> After = {};  // a check of what the run left (not timed)
};

// The median of v (-1 when empty).
double Median(std::vector<double> v);

// Command-line work timed as whole processes on both sides, in interleaved pairs.
struct TPairResult {
    std::string Engine, Operation, PeerName, Error, Load;
    std::int64_t Rows = 0;
    std::vector<double> Rf, Peer, RfCpu, PeerCpu;  // per run, seconds
    double RfRssMb = 0, PeerRssMb = 0;
    TTarget Target;

    // The median of the pairs' own ratios (peer / Rowferry; > 1: Rowferry is faster).
    double RatioMedian() const {
        std::vector<double> r;
        for (std::size_t i = 0; i < Rf.size() && i < Peer.size(); ++i) r.push_back(Peer[i] / Rf[i]);
        return Median(r);
    }
    std::string Verdict() const {
        if (!Error.empty()) return "ERROR";
        if (Target.kind != TTarget::MinRatio) return "-";
        return RatioMedian() >= Target.value ? "met" : "MISSED";
    }
};

// Seconds as the tables print them ("-" when not measured), and a number to a given
// number of decimals.
std::string Seconds(double s);
std::string Fixed(double v, int decimals);

class TRunner {
public:
    explicit TRunner(TOptions o);
    int Run();

private:
    std::string SqlitePath(std::int64_t n) const { return o_.dir + "/sqlite-" + std::to_string(n) + ".db"; }
    std::string NarrowPath(std::int64_t n) const { return o_.dir + "/narrow-" + std::to_string(n) + ".db"; }
    std::string ImportPath(std::int64_t n, const char* who) const {
        return o_.dir + "/import-" + who + "-" + std::to_string(n) + ".db";
    }
    std::string ImportSourcePath(std::int64_t n, bool keyed) const {
        return o_.dir + "/import-source-" + (keyed ? "keyed-" : "plain-") + std::to_string(n) + ".db";
    }
    static std::string ImportSourceAlias(std::int64_t n, bool keyed) {
        return std::string("IMPSRC_") + (keyed ? "KEYED_" : "PLAIN_") + std::to_string(n);
    }
    bool Wanted(const std::string& op) const { return o_.only.empty() || o_.only.count(op) > 0; }
    void Note(const std::string& line);
    static TTarget Max(double s) { return {TTarget::MaxSeconds, s}; }
    static TTarget MinRatio(double r) { return {TTarget::MinRatio, r}; }

    // Common to every engine (BenchDriver.cpp).
    void WriteAliases();
    TProcResult RunSelf(std::vector<std::string> args);
    void Measure(const std::string& engine, const std::string& op, const std::string& label,
                 std::int64_t rows, std::vector<std::string> rfArgs, TPeer peer, TTarget target,
                 const std::function<void()>& resetRf = {}, const std::function<void()>& resetPeer = {},
                 bool worst = false);
    static void WarmFile(const std::string& path);
    std::vector<std::string> Rowferry(std::vector<std::string> words) const;
    void MeasurePairs(const std::string& engine, const std::string& op, const std::string& label,
                      std::int64_t rows, TSide ours, const std::string& peerName, TSide peer, TTarget target);
    void RunOrThrow(const std::vector<std::string>& argv, const std::string& stdoutPath);
    void RunGrid(const std::string& e, const std::string& alias, std::int64_t n,
                 const std::function<TPeer(const std::string&)>& peer);
    static std::string LoadAverage();
    void Print();
    void PrintPairs(std::ostringstream& md) const;
    void PrintOperations(std::ostringstream& md) const;
    void PrintNotes(std::ostringstream& md) const;

    // SQLite (BenchDriverSqlite.cpp).
    TPeer SqliteStatement(const std::string& db, const std::string& sql);
    void RunSqlite(std::int64_t n);
    void RunSqliteExport(std::int64_t n, const std::string& db, const std::string& alias);
    void RunSqliteImport(std::int64_t n, const std::string& db);
    void RunSqliteImport(std::int64_t n, const std::string& db, bool keyed);
    void RunNarrow(std::int64_t n);

    // PostgreSQL (BenchDriverPostgres.cpp).
    TPeer PsqlStatement(const std::string& sql);
    std::vector<std::string> PsqlArgv(const std::string& command) const;
    TPeer PsqlCommand(const std::string& command, const std::string& stdoutPath = "/dev/null");
    void RunPostgres(std::int64_t n);
    void RunPostgresExportImport(std::int64_t n);
    void RunPostgresImport(std::int64_t n);
    void RunPostgresLarge(std::int64_t n);

    // Through the ODBC drivers (BenchDriverOdbc.cpp).
    void RunOdbc();
    static void WriteInsertScript(const std::string& lines, const std::string& script);
    void RunOdbcImport(const std::string& engine, std::int64_t n, const std::string& dsn);

    TOptions o_;
    std::string scratch_, aliases_, self_, rowferry_;
    std::vector<TResult> results_;
    std::vector<TPairResult> pairs_;
    std::vector<std::string> notes_;
};

}  // namespace bench::driver
