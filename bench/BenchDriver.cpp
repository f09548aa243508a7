// A whole benchmark run: each Rowferry operation beside the nearest same work of the
// peer (the sqlite3 shell, psql), each in a child process of its own, printed as one
// table.
#include "BenchDriver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "BenchCommon.h"
#include "BenchProcess.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// What one run is asked to do, filled by ParseOptions. The defaults switch parts off: a row count
// of 0, an empty list of sizes or an empty connection string makes TRunner::Run skip that engine
// or table, while the ODBC part is on unless --no-odbc is given.
struct TOptions {
    // The one option without which ParseOptions throws. Databases, export files, the alias file
    // and the scratch folder are all placed below it, and the databases found there are used again
    // by the next run.
    std::string dir;
    std::vector<std::int64_t> sqliteRows;
    std::string pgConn;
    std::int64_t pgRows = 0;
    std::int64_t pgLargeRows = 0;  // rows of 1 MB pictures
    // Operation names as passed to Measure and MeasurePairs, such as "scan" or "large_export", not
    // the labels of the printed table. Empty means everything runs.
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
    // An empty Argv means there is no peer: Measure then times Rowferry alone and the peer's
    // figures stay at their "not measured" values. Whether Script is empty decides where the
    // seconds come from, the shell's own timer or the wall time of the process.
    std::string Name;
    std::vector<std::string> Argv;
    std::string Script;      // non-empty: given on stdin; the shell's timer is read
    std::string StdoutPath;  // for commands: where their output goes
};

// The bound a result is judged by. A default-made target, written {} by the callers, has kind
// None: its text and its verdict are both "-".
struct TTarget {
    enum Kind { None, MaxSeconds, MinRatio } kind = None;
    double value = 0;
    // Rounds for display only; the verdicts compare the exact value. Max(0.1) gives "< 0.1 s", and
    // MinRatio(1 / 1.2), which is 0.8333..., gives "ratio >= 0.83".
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

// One row of the table of operations timed inside the process, filled by Measure. Seconds and CPU
// times start at -1, which Seconds() prints as "-", so a side that never ran can be told from one
// that took no measurable time.
struct TResult {
    std::string Engine, Operation;
    std::int64_t Rows = 0;
    double RfSeconds = -1, PeerSeconds = -1, PeerWall = -1;
    double RfRssMb = 0, PeerRssMb = 0;
    double RfCpu = -1, PeerCpu = -1;  // CPU seconds of the whole child process of the best run
    int Runs = 0;
    TTarget Target;
    std::string RfCheck, PeerName, Error;

    // The peer's time over Rowferry's: 0.3 s against 0.2 s gives 1.5, so above 1 Rowferry is
    // faster. It is 0 when either side is missing, and also when the shell's timer rounded the
    // peer's time down to 0.000; the table prints "-" for it.
    double Ratio() const { return RfSeconds > 0 && PeerSeconds > 0 ? PeerSeconds / RfSeconds : 0; }
    // The error has to be looked at first: after a failure RfSeconds may still be -1, which would
    // pass the "below the limit" test and be reported as met. MaxSeconds asks for strictly less,
    // MinRatio also accepts equality.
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
    // The whole command with the program at index 0. Reset and After are optional and run outside
    // the timed part; After is skipped when the process failed. Both are called before
    // MeasurePairs returns, so their lambdas may hold references to the caller's local variables.
    std::vector<std::string> Argv;
    std::string StdoutPath = "/dev/null";
    std::function<void()> Reset;
    std::function<void()> After;  // a check of what the run left (not timed)
};

// Takes its own copy because it sorts. {3, 1, 2} gives 2, and {1, 2, 3, 10} gives the mean of the
// middle two, 2.5. An empty list gives -1, the value that Seconds() prints as "-".
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Command-line work timed as whole processes on both sides, in interleaved pairs.
struct TPairResult {
    // Filled by MeasurePairs. Load holds the load averages read before the first run and after the
    // last one, joined by "..", so that a disturbed measurement can be recognised in the printed
    // table.
    std::string Engine, Operation, PeerName, Error, Load;
    std::int64_t Rows = 0;
    // Rf[i] and Peer[i] belong to the same pair i whichever of them ran first, because each pair
    // adds one value to each list. RatioMedian depends on this. After an error one list may be one
    // value longer than the other.
    std::vector<double> Rf, Peer, RfCpu, PeerCpu;  // per run, seconds
    double RfRssMb = 0, PeerRssMb = 0;
    TTarget Target;

    // The median of the pairs' own ratios (peer / Rowferry; > 1: Rowferry is faster).
    double RatioMedian() const {
        // Divides within each pair before taking the median, so a slow spell of the machine that
        // hits both halves of a pair cancels out. Rf {1, 2, 4} and Peer {2, 2, 6} give ratios 2, 1
        // and 1.5, so 1.5, where the quotient of the two medians would be 1. A half-finished last
        // pair is left out, and no pair at all gives -1.
        std::vector<double> r;
        for (std::size_t i = 0; i < Rf.size() && i < Peer.size(); ++i) r.push_back(Peer[i] / Rf[i]);
        return Median(r);
    }
    // Only a ratio can be a target here: any other kind, a limit in seconds included, gives "-".
    std::string Verdict() const {
        if (!Error.empty()) return "ERROR";
        if (Target.kind != TTarget::MinRatio) return "-";
        return RatioMedian() >= Target.value ? "met" : "MISSED";
    }
};

// Splits on commas and skips empty items: "1000,,50000" gives 1000 and 50000. The order is kept
// and matters, since RunOdbc takes the first size. An item that does not begin with a number makes
// stoll throw.
std::vector<std::int64_t> ParseSizes(const std::string& text) {
    std::vector<std::int64_t> sizes;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        if (!item.empty()) sizes.push_back(std::stoll(item));
    }
    return sizes;
}

// Turns the words of the command line into options and throws on an unknown word, a missing value
// or a missing --dir. When an option is repeated the later value replaces the earlier one, except
// for --only, whose names add up.
TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Fetches the word after the option and moves i past it, so the loop does not take the
        // value for an option. It must be called just once and only in the branch that needs a
        // value; flags such as --keep leave it alone. The name in the error stays right because a
        // refers to the option's own word, not to args[i].
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
            return args[++i];
        };
        if (a == "--dir")
            o.dir = value();
        else if (a == "--sqlite-rows")
            o.sqliteRows = ParseSizes(value());
        else if (a == "--pg-conn")
            o.pgConn = value();
        else if (a == "--pg-rows")
            o.pgRows = std::stoll(value());
        else if (a == "--pg-large-rows")
            o.pgLargeRows = std::stoll(value());
        else if (a == "--out")
            o.out = value();
        else if (a == "--narrow-rows")
            o.narrowRows = std::stoll(value());
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--no-odbc")
            o.odbc = false;
        else if (a == "--rowferry")
            o.rowferry = value();
        else if (a == "--pairs")
            o.pairs = std::max(3, std::stoi(value()));
        else if (a == "--only") {
            // A comma-separated list, such as "export,scan". The names are not checked against the
            // known operations: one that matches nothing just selects nothing.
            std::stringstream s(value());
            std::string item;
            while (std::getline(s, item, ',')) o.only.insert(item);
        } else
            throw std::runtime_error("unknown option " + a);
    }
    // Checked after the loop because the options may come in any order.
    if (o.dir.empty()) throw std::runtime_error("--dir is needed");
    return o;
}

// Four decimals below one second, two from there on: 0.01234 becomes "0.0123" and 12.341 becomes
// "12.34". A negative value is the mark for "not measured" and becomes "-".
std::string Seconds(double s) {
    if (s < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, s < 1 ? "%.4f" : "%.2f", s);
    return buf;
}

// Knows no "not measured" mark, unlike Seconds: -1 is printed as a number, so the tables test for
// a positive ratio before they call it.
std::string Fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The statement time the shell printed: sqlite3's ".timer" ("Run Time: real 0.012 ...")
// or psql's "\timing" ("Time: 12.345 ms").
double ShellTimer(const std::string& out) {
    // The sqlite3 form must be tried first: "Run Time: real 0.012" also contains "Time: ", and the
    // psql branch would then try to read "real" as a number and throw. 15 and 6 are the lengths of
    // the two prefixes. rfind takes the last timing printed, and psql's milliseconds are divided,
    // so "Time: 12.345 ms" gives 0.012345. Without a timer line the result is -1, which Measure
    // reports as a failure of the peer.
    if (auto p = out.rfind("Run Time: real "); p != std::string::npos) return std::stod(out.substr(p + 15));
    if (auto p = out.rfind("Time: "); p != std::string::npos) return std::stod(out.substr(p + 6)) / 1000.0;
    return -1;
}

// Holds the state of one run. The Run... methods make or reuse the test data and call Measure (one
// operation inside a child process) or MeasurePairs (whole command-line processes); those append
// to results_ and pairs_, remarks go to notes_, and Print writes it all at the end.
class TRunner {
public:
    // Settles the paths and creates the folders, including --dir itself when it does not exist.
    // Without --rowferry the command-line program is looked for two levels above this one:
    // /build/bench/x leads to /build/app/rowferry.
    explicit TRunner(TOptions o) : o_(std::move(o)) {
        scratch_ = o_.dir + "/scratch";
        fs::create_directories(scratch_);
        aliases_ = o_.dir + "/aliases.ini";
        self_ = SelfPath();
        rowferry_ = o_.rowferry.empty()
                        ? (fs::path(self_).parent_path().parent_path() / "app" / "rowferry").string()
                        : o_.rowferry;
    }

    // The aliases come first because the child processes look their databases up in that file.
    // ODBC comes last because it reads the SQLite file and the PostgreSQL table that the earlier
    // steps made. A failed measurement is kept in its row, so the tables are still printed and the
    // result is 1; a failed preparation throws and leaves before anything is printed.
    int Run() {
        WriteAliases();
        for (std::int64_t n : o_.sqliteRows) RunSqlite(n);
        if (o_.narrowRows > 0) RunNarrow(o_.narrowRows);
        if (!o_.pgConn.empty() && o_.pgRows > 0) RunPostgres(o_.pgRows);
        if (!o_.pgConn.empty() && o_.pgLargeRows > 0) RunPostgresLarge(o_.pgLargeRows);
        if (o_.odbc) RunOdbc();
        Print();
        bool errors = false;
        for (const TResult& r : results_) errors = errors || !r.Error.empty();
        for (const TPairResult& r : pairs_) errors = errors || !r.Error.empty();
        return errors ? 1 : 0;
    }

private:
    // The row count is part of the name, so each size has a file of its own and RunSqlite can tell
    // by the name alone whether it was generated before.
    std::string SqlitePath(std::int64_t n) const { return o_.dir + "/sqlite-" + std::to_string(n) + ".db"; }
    std::string NarrowPath(std::int64_t n) const { return o_.dir + "/narrow-" + std::to_string(n) + ".db"; }
    // The database an import writes into. who keeps the sides apart: "rowferry", "shell" or
    // "odbc". The first is also the path behind the alias IMP_<n>, so the resets and the alias
    // file must agree on it.
    std::string ImportPath(std::int64_t n, const char* who) const {
        return o_.dir + "/import-" + who + "-" + std::to_string(n) + ".db";
    }

    // The name has to end in ".db": RunSqliteImport cuts off the last three characters to get the
    // base name of the export files.
    std::string ImportSourcePath(std::int64_t n, bool keyed) const {
        return o_.dir + "/import-source-" + (keyed ? "keyed-" : "plain-") + std::to_string(n) + ".db";
    }
    // Used both for writing the alias file and for the export commands, so the two cannot drift
    // apart: 1000 keyed rows give IMPSRC_KEYED_1000.
    static std::string ImportSourceAlias(std::int64_t n, bool keyed) {
        return std::string("IMPSRC_") + (keyed ? "KEYED_" : "PLAIN_") + std::to_string(n);
    }

    // Writes the file anew in each run, for the sizes of this run. A section may name a database
    // that does not exist yet, since it is created before the first child that opens it. The
    // stream is closed when the method returns, so the children find the file complete.
    void WriteAliases() {
        std::ofstream f(aliases_);
        for (std::int64_t n : o_.sqliteRows) {
            f << "[SQ_" << n << "]\nDriver=SQLITE\nPath=" << SqlitePath(n) << "\n\n";
            f << "[IMP_" << n << "]\nDriver=SQLITE\nPath=" << ImportPath(n, "rowferry") << "\n\n";
            for (const bool keyed : {false, true})
                f << "[" << ImportSourceAlias(n, keyed)
                  << "]\nDriver=SQLITE\nPath=" << ImportSourcePath(n, keyed) << "\n\n";
        }
        if (o_.narrowRows > 0) f << "[NARROW]\nDriver=SQLITE\nPath=" << NarrowPath(o_.narrowRows) << "\n\n";
        if (!o_.pgConn.empty()) f << "[PG]\nDriver=POSTGRESQL\nConnection=" << o_.pgConn << "\n";
    }

    // Both measuring methods ask this themselves. Callers ask it as well where the preparation is
    // costly, or where they go on to use the result that was just added.
    bool Wanted(const std::string& op) const { return o_.only.empty() || o_.only.count(op) > 0; }

    // Shown at once as progress and kept for the list of notes at the end of the report.
    void Note(const std::string& line) {
        std::cerr << "bench: " << line << "\n";
        notes_.push_back(line);
    }

    // Runs the self program in another mode, failing loudly.
    TProcResult RunSelf(std::vector<std::string> args) {
        // The program's own path becomes the first word, so args[1] in the error below is the
        // mode, such as "gen-sqlite". The empty paths mean no input file and output kept in the
        // result instead of written to a file.
        args.insert(args.begin(), self_);
        TProcResult r = RunProcess(args, "", "", scratch_);
        if (r.ExitCode != 0) throw std::runtime_error(args[1] + " failed: " + r.Err);
        return r;
    }

    // worst: keep the longest of the runs (a longest step), not the shortest.
    void Measure(const std::string& engine, const std::string& op, const std::string& label,
                 std::int64_t rows, std::vector<std::string> rfArgs, TPeer peer, TTarget target,
                 const std::function<void()>& resetRf = {}, const std::function<void()>& resetPeer = {},
                 bool worst = false) {
        // Returns without adding a row, so results_.back() is this measurement only if the
        // operation was wanted.
        if (!Wanted(op)) return;
        std::cerr << "bench: " << engine << " " << rows << " " << label << " ..." << std::flush;
        TResult res;
        res.Engine = engine;
        res.Operation = label;
        res.Rows = rows;
        res.Target = target;
        res.PeerName = peer.Name;
        // The child's command becomes, for example, "<self> op --aliases FILE --alias SQ_1000 --op
        // open". Each run is a new process, so nothing cached inside the program carries over to
        // the next run.
        rfArgs.insert(rfArgs.begin(), {self_, "op", "--aliases", aliases_});
        std::string scriptPath;
        // The same file is written again for each measurement with a script. The unnamed stream is
        // closed at the end of its statement, so the whole script is on disk before the peer reads
        // it.
        if (!peer.Script.empty()) {
            scriptPath = scratch_ + "/peer.sql";
            std::ofstream(scriptPath) << peer.Script;
        }
        // Three interleaved pairs (ours first, then the peer first, then ours first); the
        // median of each side, or for a longest step the longest of ours.
        std::vector<double> rfSecs, peerSecs;
        // Runs 0 and 2 start with Rowferry and run 1 with the peer, so neither side always profits
        // from what the other left in the caches. The first error ends the loop, and the runs
        // before it still count.
        for (int run = 0; run < 3 && res.Error.empty(); ++run) {
            TProcResult rf, pr;
            const auto runOurs = [&] {
                if (resetRf) resetRf();
                rf = RunProcess(rfArgs, "", "", scratch_);
            };
            // No peer command: the caller copies the peer's figures from another row.
            const auto runPeer = [&] {
                if (peer.Argv.empty()) return;
                if (resetPeer) resetPeer();
                // With a script the output must be captured, because the timer's line is in it;
                // the script itself sends the rows to /dev/null. A plain command writes its output
                // to StdoutPath.
                pr = RunProcess(peer.Argv, scriptPath, peer.Script.empty() ? peer.StdoutPath : "", scratch_);
            };
            if (run % 2 == 0) {
                runOurs();
                runPeer();
            } else {
                runPeer();
                runOurs();
            }
            // rfind with position 0 tests for a prefix. Besides the exit code the output has to
            // begin with "seconds=", so a child that ends well but prints something else is an
            // error and not a number to parse.
            if (rf.ExitCode != 0 || rf.Out.rfind("seconds=", 0) != 0) {
                res.Error = "Rowferry: " + (rf.Err.empty() ? rf.Out : rf.Err);
            } else {
                // Skips the 8 characters of "seconds="; stod stops at the next space, so
                // "seconds=0.0123 rows=200 check=ok" gives 0.0123.
                rfSecs.push_back(std::stod(rf.Out.substr(8)));
                // Overwritten by each good run, so the value that stays is that of the last one.
                // PeerCpu and PeerWall below work the same way.
                res.RfCpu = rf.Cpu;
                // The check is the last field and may hold spaces, so everything after "check=" is
                // taken and just the line ends are cut off.
                auto c = rf.Out.find("check=");
                res.RfCheck = c == std::string::npos ? "" : rf.Out.substr(c + 6);
                while (!res.RfCheck.empty() && res.RfCheck.back() == '\n') res.RfCheck.pop_back();
            }
            if (!peer.Argv.empty()) {
                // A statement is timed by its shell, without start and connection; a command has
                // no such timer, so its whole process counts.
                const double peerSec = peer.Script.empty() ? pr.Wall : ShellTimer(pr.Out);
                if (pr.ExitCode != 0 || peerSec < 0) {
                    // Appended, not assigned, so that a failure of both sides in the same run
                    // shows both messages. The output is cut to 300 characters because it could be
                    // a long listing.
                    res.Error += " peer: " + pr.Err + pr.Out.substr(0, 300);
                } else {
                    peerSecs.push_back(peerSec);
                    res.PeerWall = pr.Wall;
                    res.PeerCpu = pr.Cpu;
                }
            }
            // The highest of the runs, also where the seconds are a median. The child's peak is in
            // KB: 204800 becomes 200 MB.
            res.RfRssMb = std::max(res.RfRssMb, rf.MaxRssKb / 1024.0);
            res.PeerRssMb = std::max(res.PeerRssMb, pr.MaxRssKb / 1024.0);
            ++res.Runs;
        }
        if (!rfSecs.empty())
            res.RfSeconds = worst ? *std::max_element(rfSecs.begin(), rfSecs.end()) : Median(rfSecs);
        if (!peerSecs.empty()) res.PeerSeconds = Median(peerSecs);
        std::cerr << " " << Seconds(res.RfSeconds) << " s vs " << Seconds(res.PeerSeconds) << " s"
                  << (res.Error.empty() ? "" : "  ERROR " + res.Error) << "\n";
        results_.push_back(std::move(res));
    }

    // Reads a file through once, so that the first run of a bulk operation does not pay for
    // a cold page cache alone.
    static void WarmFile(const std::string& path) {
        // Reads in blocks of 1 MB and drops the data; only the page cache matters. A short last
        // block sets the stream's fail bit, which is why gcount is tested too. A file that cannot
        // be opened ends the loop at once.
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buf(1 << 20);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }

    // The command line's argv: rowferry --aliases FILE <words>.
    std::vector<std::string> Rowferry(std::vector<std::string> words) const {
        words.insert(words.begin(), {rowferry_, "--aliases", aliases_});
        return words;
    }

    // Runs each side o_.pairs times as a whole process, interleaved (ours first in even
    // pairs, the peer first in odd ones). Dirty pages of the run before are written out
    // before each run, so that no run pays for another's writes.
    void MeasurePairs(const std::string& engine, const std::string& op, const std::string& label,
                      std::int64_t rows, TSide ours, const std::string& peerName, TSide peer,
                      TTarget target) {
        // The sides come by value, so a caller can use the same TSide in several comparisons. As
        // in Measure, an operation that is not wanted adds nothing to pairs_.
        if (!Wanted(op)) return;
        std::cerr << "bench: " << engine << " " << rows << " " << label << " (" << o_.pairs << " pairs) ..."
                  << std::flush;
        TPairResult res;
        res.Engine = engine;
        res.Operation = label;
        res.Rows = rows;
        res.PeerName = peerName;
        res.Target = target;
        res.Load = LoadAverage();
        for (int i = 0; i < o_.pairs && res.Error.empty(); ++i) {
            for (int k = 0; k < 2 && res.Error.empty(); ++k) {
                // True for the first half of an even pair and the second half of an odd one. i = 0
                // gives ours, peer; i = 1 gives peer, ours; i = 2 gives ours, peer again.
                const bool isOurs = (k == 0) == (i % 2 == 0);
                TSide& side = isOurs ? ours : peer;
                // Before the sync, so that the pages dirtied by recreating the target are written
                // out as well and not during the timed run.
                if (side.Reset) side.Reset();
                ::sync();
                const TProcResult r = RunProcess(side.Argv, "", side.StdoutPath, scratch_);
                // One failure ends the comparison: the break leaves this pair and the loop
                // conditions see res.Error. The values of the runs before it stay in the lists and
                // are printed beside the error.
                if (r.ExitCode != 0) {
                    res.Error = (isOurs ? "Rowferry: " : peerName + ": ") + r.Err.substr(0, 300) +
                                r.Out.substr(0, 300);
                    break;
                }
                // The process has ended and its times are already in r, so the work done here is
                // not measured. It must come before the next Reset, which may drop what this run
                // left.
                if (side.After) side.After();
                (isOurs ? res.Rf : res.Peer).push_back(r.Wall);
                (isOurs ? res.RfCpu : res.PeerCpu).push_back(r.Cpu);
                double& rss = isOurs ? res.RfRssMb : res.PeerRssMb;
                rss = std::max(rss, r.MaxRssKb / 1024.0);
            }
        }
        res.Load += " .. " + LoadAverage();
        std::cerr << " " << Seconds(Median(res.Rf)) << " s vs " << Seconds(Median(res.Peer)) << " s, ratio "
                  << Fixed(res.RatioMedian(), 2) << (res.Error.empty() ? "" : "  ERROR " + res.Error) << "\n";
        pairs_.push_back(std::move(res));
    }

    // The two kinds of target in short form. A ratio below 1 allows Rowferry to be slower:
    // MinRatio(1 / 1.2) is met as long as it takes at most 1.2 times the peer's time.
    static TTarget Max(double s) { return {TTarget::MaxSeconds, s}; }
    static TTarget MinRatio(double r) { return {TTarget::MinRatio, r}; }

    // The rows are sent to /dev/null while the timer's line still arrives on standard output,
    // where ShellTimer finds it. The script is not empty, so Measure uses that time and not the
    // start of the shell or the opening of the file.
    TPeer SqliteStatement(const std::string& db, const std::string& sql) {
        return {"sqlite3", {"sqlite3", "-csv", db}, ".timer on\n.output /dev/null\n" + sql + "\n", ""};
    }
    // -X keeps a user's psqlrc from changing the output or the timing. ON_ERROR_STOP makes psql
    // end with a non-zero code when a statement of the script fails; otherwise it would go on and
    // end with 0, and Measure would take the run for a good one.
    TPeer PsqlStatement(const std::string& sql) {
        return {"psql",
                {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn},
                "\\timing on\n\\o /dev/null\n" + sql + "\n",
                ""};
    }
    std::vector<std::string> PsqlArgv(const std::string& command) const {
        return {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn, "-c", command};
    }
    // Leaves Script empty, so the whole process is timed, connecting included. Meant for work such
    // as COPY TO STDOUT, where delivering the rows to the client is part of what is compared.
    TPeer PsqlCommand(const std::string& command, const std::string& stdoutPath = "/dev/null") {
        return {"psql",
                {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn, "-c", command},
                "",
                stdoutPath};
    }

    // Makes the database of n rows unless it is there already, measures the single operations and
    // the grid on it, and then the command-line export and import. Generation does not depend on
    // --only, since nearly all that follows reads this file.
    void RunSqlite(std::int64_t n) {
        const std::string db = SqlitePath(n);
        // An existing file can be taken as complete, because the generator writes under a
        // temporary name and renames at the end.
        if (!fs::exists(db)) {
            std::cerr << "bench: generating " << n << " SQLite rows in " << db << " ...\n";
            TProcResult g = RunSelf({"gen-sqlite", db, std::to_string(n)});
            // The lower bound on the time keeps the rate from dividing by zero.
            Note("generated " + std::to_string(n) + " SQLite rows in " + Seconds(g.Wall) + " s (" +
                 std::to_string(static_cast<long long>(n / std::max(g.Wall, 1e-9))) +
                 " rows/s, prepared inserts, one transaction)");
        } else {
            Note("reused " + db);
        }
        const std::string alias = "SQ_" + std::to_string(n);
        const std::string e = "SQLite";
        const std::string mid = std::to_string(n / 2);
        // The filter cat_5* as a half-open range, which an index can serve: '6' is the character
        // after '5', so it takes in cat_50 to cat_59, 10 of the 100 categories.
        const std::string range = "WHERE category >= 'cat_5' AND category < 'cat_6'";
        Measure(e, "open", "open to first page (200 rows)", n, {"--alias", alias, "--op", "open"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id LIMIT 200;"), Max(0.1));
        Measure(e, "last", "last record: Last()", n, {"--alias", alias, "--op", "last"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
        Measure(e, "last_count", "last record by its number (page reader)", n,
                {"--alias", alias, "--op", "last_count"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
        Measure(e, "middle", "middle row by its number (page reader), primary key", n,
                {"--alias", alias, "--op", "middle"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id LIMIT 1 OFFSET " + mid + ";"), Max(0.5));
        Measure(e, "middle_idx", "middle row by its number (page reader), index category", n,
                {"--alias", alias, "--op", "middle", "--index", "category"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY category LIMIT 1 OFFSET " + mid + ";"),
                Max(0.5));
        Measure(e, "filter", "filter cat_5* first page, primary key order", n,
                {"--alias", alias, "--op", "filter"},
                SqliteStatement(db, "SELECT * FROM t " + range + " ORDER BY id LIMIT 200;"), Max(0.1));
        Measure(e, "filter_idx", "filter cat_5* first page, index category", n,
                {"--alias", alias, "--op", "filter", "--index", "category"},
                SqliteStatement(db, "SELECT * FROM t " + range + " ORDER BY category LIMIT 200;"), Max(0.1));
        // The empty target means the time is shown but not judged: a full count has to grow with
        // the table.
        Measure(e, "count", "row count (background)", n, {"--alias", alias, "--op", "count"},
                SqliteStatement(db, "SELECT count(*) FROM t;"), {});
        RunGrid(e, alias, n, [&](const std::string& sql) { return SqliteStatement(db, sql); });
        // Reads the whole file, so it is done only when the scan is wanted. Both sides then start
        // with the file in the page cache.
        if (Wanted("scan")) WarmFile(db);
        // Both sides after connecting: the operation's own clock beside the shell's timer.
        Measure(e, "scan", "full scan, every field AsString", n, {"--alias", alias, "--op", "scan"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id;"), MinRatio(1 / 1.2));

        RunSqliteExport(n, db, alias);
        RunSqliteImport(n, db);
    }

    // The export on the command line beside the shell's CSV of the same rows in the same
    // order, and beside a plain sqlite3_step loop (the limit line).
    void RunSqliteExport(std::int64_t n, const std::string& db, const std::string& alias) {
        // Three comparisons on the same table, with a check up front so that the file is not read
        // through for nothing. Rowferry gets the base name without an extension and makes two
        // files from it: for 1000 rows export-sqlite-1000.TDF and export-sqlite-1000t.dat, the
        // table's name being t.
        if (!Wanted("export")) return;
        const std::string tdf = o_.dir + "/export-sqlite-" + std::to_string(n);
        const std::string csv = tdf + ".csv";
        const std::string plainOut = o_.dir + "/export-plain-" + std::to_string(n) + ".dat";
        WarmFile(db);
        const TSide ours{Rowferry({"export", "--alias", alias, "--table", TableName, tdf})};
        MeasurePairs("SQLite", "export", "export (TDF vs CSV)", n, ours, "sqlite3 -csv > file",
                     {{"sqlite3", "-csv", db, "SELECT * FROM t ORDER BY id"}, csv}, MinRatio(1.5));
        // The limit line does the same reading without the program around it, so the target lets
        // Rowferry take up to 1.3 times as long.
        MeasurePairs("SQLite", "export", "export (TDF vs a plain sqlite3_step loop)", n, ours,
                     "plain sqlite3_step loop", {{self_, "plain-export", db, plainOut}}, MinRatio(1 / 1.3));
        const std::string ownCsv = tdf + "-rowferry.csv";
        MeasurePairs(
            "SQLite", "export", "export (CSV vs CSV)", n,
            {Rowferry({"export", "--alias", alias, "--table", TableName, "--format", "csv", ownCsv})},
            "sqlite3 -csv > file", {{"sqlite3", "-csv", db, "SELECT * FROM t ORDER BY id"}, csv},
            MinRatio(1.0));
        if (!o_.keep) {
            for (const std::string& f : {tdf + ".TDF", tdf + "t.dat", csv, plainOut, ownCsv}) fs::remove(f);
        }
    }

    // The import on the command line beside the shell's .import --csv of the same rows, into
    // a plain table and into one with a row-id key and an index filled in random order.
    void RunSqliteImport(std::int64_t n, const std::string& db) {
        if (!Wanted("import")) return;
        for (const bool keyed : {false, true}) RunSqliteImport(n, db, keyed);
    }

    // Prepares the source files once, then times the TDF import and the CSV import into fresh
    // databases and compares what each side stored with the source. The source database is kept
    // between runs, also without --keep, and the plain one serves RunOdbcImport too.
    void RunSqliteImport(std::int64_t n, const std::string& db, bool keyed) {
        const std::string src = ImportSourcePath(n, keyed);
        if (!fs::exists(src)) CreateSqliteImportSource(db, src, keyed);
        // The files both sides read, written once by each side's own export. The source
        // table has the import table's name: a header section names its table.
        const std::string tdf = src.substr(0, src.size() - 3);
        const std::string csv = tdf + ".csv";
        // Preparation goes through RunOrThrow: without these files the comparison below would have
        // nothing to read, so a failure here ends the whole run.
        RunOrThrow(
            Rowferry({"export", "--alias", ImportSourceAlias(n, keyed), "--table", ImportTableName, tdf}),
            "");
        RunOrThrow({"sqlite3", "-csv", src, std::string("SELECT * FROM ") + ImportTableName + " ORDER BY id"},
                   csv);
        WarmFile(tdf + ImportTableName + ".dat");
        WarmFile(csv);
        // rfDb has to be the file behind the alias IMP_<n>, since Rowferry is given just the alias
        // while the reset and the check use the path.
        const std::string rfDb = ImportPath(n, "rowferry"), shDb = ImportPath(n, "shell");
        // The reset replaces the database by an empty one before each run. Without it the second
        // run would add to the rows of the first and be timed on a table that is already full.
        const TSide ours{
            Rowferry({"import", "--alias", "IMP_" + std::to_string(n), "--table", ImportTableName, tdf}),
            "/dev/null", [&] { CreateEmptySqliteImport(rfDb, ImportTableName, keyed); }};
        const TSide shell{{"sqlite3", shDb, ".import --csv " + csv + " " + ImportTableName},
                          "/dev/null",
                          [&] { CreateEmptySqliteImport(shDb, ImportTableName, keyed); }};
        MeasurePairs("SQLite", "import",
                     keyed ? "import, INTEGER PRIMARY KEY + index in random order (TDF vs CSV)"
                           : "import, plain table (TDF vs CSV)",
                     n, ours, "sqlite3 .import --csv", shell, MinRatio(1.3));
        // One line that sums up the table, so that lost, doubled or changed values show as a
        // difference. total() always works in floating point, where sum() over integers raises an
        // error on overflow; that matters for the product with the id.
        const std::string sums =
            "SELECT count(*), total(amount), sum(qty), sum(length(notes)), min(created), max(created), "
            "min(due), max(due), sum(length(name)), count(DISTINCT category), total(id * length(category)) "
            "FROM " +
            std::string(ImportTableName);
        const std::string expected = SqliteRowText(src, sums);
        // Looks at what the last run of each side left, since the resets happen before a run and
        // not after it. A difference is written out in the notes and does not change the exit
        // code.
        const auto check = [&](const std::string& format) {
            const std::string rf = SqliteRowText(rfDb, sums), sh = SqliteRowText(shDb, sums);
            Note(std::string("SQLite ") + std::to_string(n) + (keyed ? " keyed" : " plain") + " " + format +
                 " import check (count, sums, min/max): source " + expected + "; Rowferry " +
                 (rf == expected ? "same" : rf) + "; shell " + (sh == expected ? "same" : sh));
        };
        // Must come before the CSV comparison, whose resets replace both databases.
        check("TDF");
        // Our CSV has a row of names first, which the shell would take as a record.
        const std::string ownCsv = tdf + "-rowferry.csv";
        RunOrThrow(Rowferry({"export", "--alias", ImportSourceAlias(n, keyed), "--table", ImportTableName,
                             "--format", "csv", ownCsv}),
                   "");
        WarmFile(ownCsv);
        const TSide oursCsv{Rowferry({"import", "--alias", "IMP_" + std::to_string(n), "--table",
                                      ImportTableName, "--format", "csv", ownCsv}),
                            "/dev/null", [&] { CreateEmptySqliteImport(rfDb, ImportTableName, keyed); }};
        MeasurePairs("SQLite", "import",
                     keyed ? "import, INTEGER PRIMARY KEY + index in random order (CSV vs CSV)"
                           : "import, plain table (CSV vs CSV)",
                     n, oursCsv, "sqlite3 .import --csv", shell, MinRatio(1.0));
        check("CSV");
        if (!o_.keep) {
            // The import source database is not in the list, so the next run finds it and does not
            // have to build it again.
            for (const std::string& f :
                 {tdf + ".TDF", tdf + ImportTableName + ".dat", csv, ownCsv, rfDb, shDb})
                fs::remove(f);
        }
    }

    // For preparation steps, whose time is of no interest. An empty stdoutPath discards the output
    // here, where RunProcess itself would capture it; the error therefore carries only what the
    // command wrote to its error stream.
    void RunOrThrow(const std::vector<std::string>& argv, const std::string& stdoutPath) {
        const TProcResult r = RunProcess(argv, "", stdoutPath.empty() ? "/dev/null" : stdoutPath, scratch_);
        if (r.ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.Err);
    }

    // The grid (the real TDBGcheater offscreen on a TTable, 30 rows on screen), its page
    // reader and the background count alone, beside the statements a shell would run for
    // the same rows. peer(sql) makes the engine's peer statement.
    void RunGrid(const std::string& e, const std::string& alias, std::int64_t n,
                 const std::function<TPeer(const std::string&)>& peer) {
        // Used for both engines: e selects the PostgreSQL wording where the SQL differs, and peer
        // turns a statement into the right shell's script. The rows are limited to 30, as many as
        // the grid shows.
        const std::string mid = std::to_string(n / 2);
        const bool pg = e == "PostgreSQL";
        auto args = [&](const char* op, bool byCategory) {
            std::vector<std::string> a{"--alias", alias, "--op", op};
            if (byCategory) a.insert(a.end(), {"--index", "category"});
            return a;
        };
        // Many rows share a category, so a second, unique key is needed to settle which row stands
        // in the middle. COLLATE "C" makes PostgreSQL compare by bytes.
        const std::string byCategory = pg ? "category COLLATE \"C\", id" : "category, rowid";
        Measure(e, "grid_open", "grid: first rows painted after opening", n, args("grid_open", false),
                peer("SELECT * FROM t ORDER BY id LIMIT 30;"), Max(0.1));
        Measure(e, "grid_end", "grid: Ctrl+End, last record painted", n, args("grid_end", false),
                peer("SELECT * FROM t ORDER BY id DESC LIMIT 30;"), Max(0.1));
        Measure(e, "grid_middle", "grid: scroll bar to the middle, index category", n,
                args("grid_middle", true),
                peer("SELECT * FROM t ORDER BY " + byCategory + " LIMIT 30 OFFSET " + mid + ";"),
                Max(pg ? 0.5 : 0.5));
        Measure(e, "grid_order", "grid: Z-A of index category, first rows painted", n,
                args("grid_order", true), peer("SELECT * FROM t ORDER BY category DESC LIMIT 30;"), Max(0.1));
        // No peer is given, so the peer's columns show "-". The two empty functions are the unused
        // resets, and the final true keeps the longest of the three runs: for steps of 3, 4 and 9
        // ms the result is 9 ms, where a median would hide the stall.
        Measure(e, "grid_step", "grid: drag (16 ms steps) to the middle, longest GUI step", n,
                args("grid_step", true), {}, Max(0.005), {}, {}, true);
        Measure(e, "grid_own_step", "grid: drag (16 ms steps), longest GUI step without painting (CPU)", n,
                args("grid_own_step", true), {}, Max(0.005), {}, {}, true);
        Measure(e, "grid_arrival", "grid: drag to the middle, its rows painted", n,
                args("grid_arrival", true), {}, Max(0.5));
        Measure(e, "reader_step", "page reader: a request every 16 ms, longest call", n,
                args("reader_step", true), {}, Max(0.005), {}, {}, true);
        Measure(e, "reader_arrival", "page reader: the last request's rows", n, args("reader_arrival", true),
                {}, Max(0.5));
        // The peer's full count is there for scale: the limit applies to how long Rowferry takes
        // to stop counting, not to the count itself.
        Measure(e, "count_cancel", "background count: longest of 12 cancels", n, args("count_cancel", false),
                peer("SELECT count(*) FROM t;"), Max(0.05), {}, {}, true);
        // Run for its memory, which lands in the RSS column and in the peak per size; the seconds
        // have no target.
        Measure(e, "grid_memory", "grid: 41 places and the end, index category (peak memory)", n,
                args("grid_memory", true), {}, {});
    }

    // A table of two narrow columns and very many rows: the grid scrolls to its last row,
    // and where a plain item view stops.
    void RunNarrow(std::int64_t n) {
        // Builds the table with one recursive statement in the sqlite3 shell. It is written to a
        // ".part" file that gets its real name only on success, so a file under the real name is
        // complete. A leftover of an interrupted run is removed first, because CREATE TABLE would
        // fail on it. Journal and syncing can be off for the same reason: a half-written file is
        // never used.
        const std::string db = NarrowPath(n);
        if (!fs::exists(db)) {
            std::cerr << "bench: generating " << n << " narrow SQLite rows in " << db << " ...\n";
            const std::string tmp = db + ".part";
            fs::remove(tmp);
            TProcResult g = RunProcess(
                {"sqlite3", tmp,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                 "name "
                 "TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                     std::to_string(n) + ") INSERT INTO t SELECT x, 'n' || x FROM c;"},
                "", "/dev/null", scratch_);
            if (g.ExitCode != 0) throw std::runtime_error("generating the narrow table failed: " + g.Err);
            fs::rename(tmp, db);
            Note("generated " + std::to_string(n) + " narrow SQLite rows in " + Seconds(g.Wall) + " s");
        }
        const std::string e = "SQLite";
        // The name for --only is "narrow_end", while the child is told to run "grid_end": the same
        // operation as in RunGrid on another table, selected separately.
        Measure(e, "narrow_end", "grid: Ctrl+End on the narrow table, last record painted", n,
                {"--alias", "NARROW", "--op", "grid_end"},
                SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 30;"), Max(0.1));
        Measure(e, "narrow_memory", "grid: 41 places and the end of the narrow table (peak memory)", n,
                {"--alias", "NARROW", "--op", "grid_memory"}, {}, {});
        Measure(e, "overflow",
                "a plain item view, not the grid: rows = the first count it fails to scroll to the end of", n,
                {"--alias", "NARROW", "--op", "overflow"}, {}, {});
    }

    void RunPostgres(std::int64_t n) {
        // The server's data stays in the run folder: a table of these rows is made once.
        const std::string size = std::to_string(n);
        // Both the count and the highest id must equal n: the count alone would also accept a
        // table of other ids. PostgreSQL gives a true condition as "t"; any other answer leads to
        // the table being generated again.
        if (PostgresRowText(o_.pgConn, "SELECT (SELECT count(*) FROM " + std::string(TableName) +
                                           ") = " + size + " AND (SELECT max(id) FROM " + TableName +
                                           ") = " + size) == "t") {
            Note("reused " + size + " PostgreSQL rows");
        } else {
            std::cerr << "bench: generating " << n << " PostgreSQL rows ...\n";
            TProcResult g = RunSelf({"gen-pg", o_.pgConn, size});
            Note("generated " + size + " PostgreSQL rows in " + Seconds(g.Wall) +
                 " s (COPY through libpq, then the index and VACUUM ANALYZE)");
        }
        const std::string alias = "PG";
        const std::string e = "PostgreSQL";
        const std::string mid = std::to_string(n / 2);
        const std::string range = "WHERE category >= 'cat_5' AND category < 'cat_6'";
        Measure(e, "open", "open to first page (200 rows)", n, {"--alias", alias, "--op", "open"},
                PsqlStatement("SELECT * FROM t ORDER BY id LIMIT 200;"), Max(0.1));
        Measure(e, "last", "last record: Last()", n, {"--alias", alias, "--op", "last"},
                PsqlStatement("SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
        Measure(e, "last_count", "last record by its number (page reader)", n,
                {"--alias", alias, "--op", "last_count"},
                PsqlStatement("SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
        Measure(e, "middle", "middle row by its number (page reader), primary key", n,
                {"--alias", alias, "--op", "middle"},
                PsqlStatement("SELECT * FROM t ORDER BY id LIMIT 1 OFFSET " + mid + ";"), Max(1.0));
        Measure(e, "middle_idx", "middle row by its number (page reader), index category", n,
                {"--alias", alias, "--op", "middle", "--index", "category"},
                PsqlStatement("SELECT * FROM t ORDER BY category LIMIT 1 OFFSET " + mid + ";"), Max(1.0));
        Measure(e, "filter", "filter cat_5* first page, primary key order", n,
                {"--alias", alias, "--op", "filter"},
                PsqlStatement("SELECT * FROM t " + range + " ORDER BY id LIMIT 200;"), Max(0.1));
        Measure(e, "filter_idx", "filter cat_5* first page, index category", n,
                {"--alias", alias, "--op", "filter", "--index", "category"},
                PsqlStatement("SELECT * FROM t " + range + " ORDER BY category LIMIT 200;"), Max(0.1));
        Measure(e, "count", "row count (background)", n, {"--alias", alias, "--op", "count"},
                PsqlStatement("SELECT count(*) FROM t;"), {});
        RunGrid(e, alias, n, [&](const std::string& sql) { return PsqlStatement(sql); });
        // The peer is a whole psql process and its time includes connecting, while Rowferry's
        // starts after it. The row has no target.
        Measure(e, "scan", "full scan, every field AsString", n, {"--alias", alias, "--op", "scan"},
                PsqlCommand("COPY (SELECT * FROM t ORDER BY id) TO STDOUT"), {});

        RunPostgresExportImport(n);
    }

    // Export and import on the command line beside psql's \copy of the same rows in the
    // same order (the key's), each import into an empty table of the benchmark's shape.
    void RunPostgresExportImport(std::int64_t n) {
        // Enters for either operation, since the export files are independent of the import;
        // MeasurePairs sorts out whether the export itself is wanted.
        if (!Wanted("export") && !Wanted("import")) return;
        const std::string tdf = o_.dir + "/export-pg-" + std::to_string(n);
        const std::string txt = tdf + ".txt";
        const TSide ours{Rowferry({"export", "--alias", "PG", "--table", TableName, tdf})};
        const TSide psql{PsqlArgv("\\copy (SELECT * FROM t ORDER BY id) TO '" + txt + "'")};
        MeasurePairs("PostgreSQL", "export", "export (TDF vs \\copy (SELECT ... ORDER BY id) TO file)", n,
                     ours, "psql \\copy", psql, MinRatio(0.9));
        if (!o_.keep) {
            // Removing a file that is not there is no error for fs::remove, so this also works
            // when only the import was asked for and no export was written.
            for (const std::string& f : {tdf + ".TDF", tdf + "t.dat", txt}) fs::remove(f);
        }
        if (Wanted("import")) RunPostgresImport(n);
    }

    // Copies t into the import table, lets each side export that copy, and then times each side
    // loading its own file back. From the first reset on the table's rows are gone, so both files
    // must be complete by then.
    void RunPostgresImport(std::int64_t n) {
        // The files both sides read, written once by each side's export of a copy of t under
        // the import table's name (a header section names its table).
        const std::string tdf = o_.dir + "/import-pg-" + std::to_string(n);
        const std::string txt = tdf + ".txt";
        CreateEmptyPostgres(o_.pgConn, ImportTableName);
        // Used here to run a statement; the row text it returns is not needed.
        PostgresRowText(o_.pgConn,
                        std::string("INSERT INTO ") + ImportTableName + " SELECT * FROM " + TableName);
        RunOrThrow(Rowferry({"export", "--alias", "PG", "--table", ImportTableName, tdf}), "");
        RunOrThrow(PsqlArgv("\\copy (SELECT * FROM t_imp ORDER BY id) TO '" + txt + "'"), "");
        WarmFile(tdf + ImportTableName + ".dat");
        WarmFile(txt);
        {
            // Differs from the SQLite check where PostgreSQL is stricter: a boolean has to be cast
            // before it can be summed, and the id is widened to 64 bits before it is multiplied.
            const std::string sums =
                "SELECT count(*), sum(amount), sum(qty), sum(active::int), sum(length(notes)), min(created), "
                "max(created), sum(length(name)), count(DISTINCT category), sum(id::int8 * length(category)) "
                "FROM ";
            // Both sides load the same table, so what one left is gone once the other's reset has
            // run. Each result is therefore read in After, directly after its own run; the SQLite
            // import has a file per side and can check at the end.
            std::string afterRf, afterPsql;  // what each side's last run left in the table
            // The checkpoint makes the server write out the pages that earlier work left dirty, so
            // that their writing does not fall into the timed run. It is sent after the table is
            // recreated, so it covers those pages too.
            const auto reset = [&] {
                CreateEmptyPostgres(o_.pgConn, ImportTableName);
                PostgresRowText(o_.pgConn, "CHECKPOINT");
            };
            const TSide oursImport{Rowferry({"import", "--alias", "PG", "--table", ImportTableName, tdf}),
                                   "/dev/null", reset,
                                   [&] { afterRf = PostgresRowText(o_.pgConn, sums + ImportTableName); }};
            const TSide psqlImport{PsqlArgv("\\copy t_imp FROM '" + txt + "'"), "/dev/null", reset,
                                   [&] { afterPsql = PostgresRowText(o_.pgConn, sums + ImportTableName); }};
            MeasurePairs("PostgreSQL", "import", "import into an empty table (TDF vs \\copy FROM)", n,
                         oursImport, "psql \\copy", psqlImport, MinRatio(0.9));
            const std::string src = PostgresRowText(o_.pgConn, sums + TableName);
            Note("PostgreSQL " + std::to_string(n) + " import check (count, sums, min/max): source " + src +
                 "; Rowferry " + (afterRf == src ? "same" : afterRf) + "; psql " +
                 (afterPsql == src ? "same" : afterPsql));
        }
        if (!o_.keep) {
            for (const std::string& f : {tdf + ".TDF", tdf + ImportTableName + ".dat", txt}) fs::remove(f);
        }
    }

    // Rows of 1 MB pictures: the memory of reading them all (the engine's result alone,
    // and the table's First..Eof loop that an export makes) and of paging through them,
    // beside psql streaming the same rows (COPY) and reading one page of them.
    void RunPostgresLarge(std::int64_t n) {
        // Checked first because this table is generated anew in every run, with no test for an
        // existing one, and at 1 MB a row that is slow.
        if (!Wanted("large_stream") && !Wanted("large_scan") && !Wanted("large_pages") &&
            !Wanted("large_export"))
            return;
        const std::int64_t bytes = 1 << 20;
        std::cerr << "bench: generating " << n << " PostgreSQL rows of 1 MB pictures ...\n";
        TProcResult g = RunSelf({"gen-pg-large", o_.pgConn, std::to_string(n), std::to_string(bytes)});
        Note("generated " + std::to_string(n) + " PostgreSQL rows of 1 MB pictures in " + Seconds(g.Wall) +
             " s");
        const std::string e = "PostgreSQL";
        const std::string table = LargeTableName;
        // Reads the row that Measure has just added, so it must follow its Measure directly and be
        // called only when that operation was wanted. The test for a positive figure keeps the
        // quotient from dividing by zero: 60 MB for psql and 20 MB for Rowferry give 3.00.
        const auto memory = [&](const std::string& what) {
            const TResult& r = results_.back();
            if (r.Error.empty() && r.RfRssMb > 0)
                Note("PostgreSQL " + std::to_string(n) + " rows of 1 MB, " + what + ": peak RSS Rowferry " +
                     Fixed(r.RfRssMb, 0) + " MB, psql " + Fixed(r.PeerRssMb, 0) + " MB (psql/Rowferry " +
                     Fixed(r.PeerRssMb / r.RfRssMb, 2) + ")");
        };
        Measure(e, "large_stream", "1 MB pictures: every row of the engine's result", n,
                {"--alias", "PG", "--table", table, "--op", "stream"},
                PsqlCommand("COPY (SELECT * FROM " + table + ") TO STDOUT"), {});
        if (Wanted("large_stream")) memory("engine's result vs COPY TO STDOUT");
        Measure(e, "large_scan", "1 MB pictures: full scan, every field AsString", n,
                {"--alias", "PG", "--table", table, "--op", "scan"},
                PsqlCommand("COPY (SELECT * FROM " + table + " ORDER BY id) TO STDOUT"), {});
        if (Wanted("large_scan")) memory("full scan vs COPY TO STDOUT");
        // The peer reads one page of 200 rows while Rowferry pages through all of them, so the two
        // times do not measure the same work; the pair is there for the memory note.
        Measure(e, "large_pages", "1 MB pictures: every row by pages (page reader)", n,
                {"--alias", "PG", "--table", table, "--op", "pages"},
                PsqlStatement("SELECT * FROM " + table + " ORDER BY id LIMIT 200;"), {});
        if (Wanted("large_pages")) memory("pages vs one page of 200 rows");
        const std::string tdf = o_.dir + "/export-pg-large";
        MeasurePairs(e, "large_export", "1 MB pictures: export to TDF", n,
                     {Rowferry({"export", "--alias", "PG", "--table", table, tdf})}, "psql \\copy",
                     {PsqlArgv("\\copy (SELECT * FROM " + table + " ORDER BY id) TO '" + tdf + ".txt'")}, {});
        // back() is this export only if it was wanted, hence the repeated question before it is
        // read.
        if (Wanted("large_export") && !pairs_.empty() && pairs_.back().Error.empty())
            Note("PostgreSQL " + std::to_string(n) +
                 " rows of 1 MB, export vs \\copy TO file: peak RSS Rowferry " +
                 Fixed(pairs_.back().RfRssMb, 0) + " MB, psql " + Fixed(pairs_.back().PeerRssMb, 0) + " MB");
        if (!o_.keep) {
            fs::remove(tdf + ".TDF");
            fs::remove(tdf + table + ".dat");
            fs::remove(tdf + ".txt");
        }
    }

    // Takes the first three fields of the line, the averages over 1, 5 and 15 minutes: "0.50 0.40
    // 0.30 1/200 12345" gives "0.50 0.40 0.30".
    static std::string LoadAverage() {
        std::ifstream f("/proc/loadavg");
        std::string a, b, c;
        f >> a >> b >> c;
        return a + " " + b + " " + c;
    }

    // Export and import on the command line through the ODBC drivers (the first SQLite size
    // and the PostgreSQL table), beside unixODBC's isql: "isql -b -d," prints the same rows
    // in the same order, and runs the same rows as INSERT statements in one transaction.
    void RunOdbc() {
        // Writes the driver configuration, then runs the exports of both engines and after them
        // the imports. An engine without rows is left out: ns is 0 without SQLite sizes, and pg is
        // false without a connection or a row count.
        if (!Wanted("odbc_export") && !Wanted("odbc_import")) return;
        const std::string folder = o_.dir + "/odbc";
        fs::create_directories(folder);
        const std::int64_t ns = o_.sqliteRows.empty() ? 0 : o_.sqliteRows.front();
        const bool pg = !o_.pgConn.empty() && o_.pgRows > 0;
        std::vector<TOdbcSource> sources;
        if (ns > 0) {
            // The first source is the benchmark database, the second the file that the import's
            // reset creates; the driver needs that one only when an import opens it.
            sources.push_back({"RF_SQLITE", "Bench SQLite3", "Database=" + SqlitePath(ns) + "\n"});
            sources.push_back(
                {"RF_SQLITE_IMP", "Bench SQLite3", "Database=" + ImportPath(ns, "odbc") + "\n"});
        }
        if (pg) sources.push_back({"RF_PG", "Bench PostgreSQL", PostgresOdbcKeys(o_.pgConn)});
        // Has to come before the first child of this part, because it sets environment variables
        // that the Rowferry and isql processes inherit.
        WriteOdbcConfig(folder, sources);
        const std::string select = folder + "/select.sql";
        std::ofstream(select) << "SELECT * FROM t ORDER BY id\n";
        for (const auto& [engine, n, dsn] :
             {std::tuple<std::string, std::int64_t, std::string>{"SQLite", ns, "RF_SQLITE"},
              {"PostgreSQL", pg ? o_.pgRows : 0, "RF_PG"}}) {
            if (n <= 0) continue;
            const std::string tdf = o_.dir + "/odbc-export-" + dsn;
            // Rowferry gets the name of the data source as its alias, and the alias file has no
            // section of that name. On isql's side "exec" replaces the shell by isql, so the
            // measured process is isql itself and not a shell waiting for it.
            MeasurePairs(engine, "odbc_export", "ODBC export (TDF vs isql -b -d, > file)", n,
                         {Rowferry({"export", "--alias", dsn, "--table", TableName, tdf})}, "isql",
                         {{"sh", "-c", "exec isql -b -d, " + dsn + " < " + select}, tdf + ".csv"}, {});
            if (!o_.keep)
                for (const std::string& f : {tdf + ".TDF", tdf + "t.dat", tdf + ".csv"}) fs::remove(f);
        }
        if (!Wanted("odbc_import")) return;
        if (ns > 0) RunOdbcImport("SQLite", ns, "RF_SQLITE_IMP");
        if (pg) RunOdbcImport("PostgreSQL", o_.pgRows, "RF_PG");
    }

    // One INSERT statement a line ("INSERT INTO t VALUES (...);") as isql's script: the
    // rows in groups of OdbcGroupRows a statement (as Rowferry writes them: one round trip
    // each rather than one a row), a row a line (isql -n reads a statement up to its ";"),
    // in one transaction.
    static void WriteInsertScript(const std::string& lines, const std::string& script) {
        // The rows per statement. The label in RunOdbcImport names the same number, so the two
        // have to be changed together.
        constexpr int OdbcGroupRows = 250;
        std::ifstream in(lines);
        std::ofstream out(script);
        out << "BEGIN;\n";
        std::string line;
        int inGroup = 0;
        while (std::getline(in, line)) {
            // Finds the first VALUES in the line, which is the keyword since it stands before the
            // data. A line without it is skipped.
            const auto values = line.find("VALUES");
            if (values == std::string::npos) continue;
            // Keeps what follows the 6 letters of VALUES, without the closing ";", because the
            // statement may go on with further rows.
            std::string tuple = line.substr(values + 6);
            while (!tuple.empty() && (tuple.back() == ';' || tuple.back() == ' ')) tuple.pop_back();
            // The first row of a group brings the head of the statement, later ones just a comma
            // and their values. "INSERT INTO t_imp VALUES(1,'a');" and "INSERT INTO t_imp
            // VALUES(2,'b');" become "INSERT INTO t_imp VALUES(1,'a')" and, on the next line,
            // ",(2,'b')".
            out << (inGroup == 0 ? line.substr(0, values + 6) : std::string("\n,")) << tuple;
            if (++inGroup == OdbcGroupRows) {
                out << ";\n";
                inGroup = 0;
            }
        }
        // Ends a last group that is not full: 600 rows make statements of 250, 250 and 100. With
        // exactly 500 rows the loop has already closed both and nothing is added.
        if (inGroup > 0) out << ";\n";
        out << "COMMIT;\n";
    }

    // The import's rows once as a TDF file (Rowferry's) and once as INSERT statements in
    // one transaction (isql's), each run into an empty table.
    void RunOdbcImport(const std::string& engine, std::int64_t n, const std::string& dsn) {
        // Each engine fills in its own source files and reset; the timing and the check after them
        // are shared. The export that makes the TDF file goes through the direct alias, so ODBC is
        // used only in the timed import.
        const bool sqlite = engine == "SQLite";
        const std::string tdf = o_.dir + "/odbc-import-" + dsn, script = tdf + ".sql", body = tdf + ".body";
        const std::string target = ImportPath(n, "odbc");
        std::function<void()> reset;
        std::string count;
        if (sqlite) {
            const std::string src = ImportSourcePath(n, false);
            if (!fs::exists(src)) CreateSqliteImportSource(SqlitePath(n), src, false);
            RunOrThrow(
                Rowferry({"export", "--alias", ImportSourceAlias(n, false), "--table", ImportTableName, tdf}),
                "");
            // The shell's insert mode prints each row as an INSERT statement, which
            // WriteInsertScript then gathers into groups.
            RunOrThrow({"sqlite3", src, std::string(".mode insert ") + ImportTableName,
                        std::string("SELECT * FROM ") + ImportTableName + " ORDER BY id"},
                       body);
            reset = [&] { CreateEmptySqliteImport(target, ImportTableName, false); };
        } else {
            CreateEmptyPostgres(o_.pgConn, ImportTableName);
            PostgresRowText(o_.pgConn,
                            std::string("INSERT INTO ") + ImportTableName + " SELECT * FROM " + TableName);
            RunOrThrow(Rowferry({"export", "--alias", "PG", "--table", ImportTableName, tdf}), "");
            // format() builds one INSERT a row, with %L quoting the value as an SQL literal. -At
            // prints bare values without header or frame, so the output holds nothing but the
            // statements.
            RunOrThrow(
                {"psql", "-X", "-q", "-At", "-d", o_.pgConn, "-c",
                 "SELECT format('INSERT INTO t_imp VALUES (%s, %L, %L, %L, %s, %L, %L, %L);', id, name, "
                 "category, amount, qty, created, active, notes) FROM t_imp ORDER BY id"},
                body);
            reset = [&] { CreateEmptyPostgres(o_.pgConn, ImportTableName); };
        }
        WriteInsertScript(body, script);
        const std::string sums =
            std::string("SELECT count(*), sum(qty), sum(length(name)) FROM ") + ImportTableName;
        // Both sides import into the same place, the SQLite file or the PostgreSQL table, so this
        // has to be called after each run, before the next reset empties it.
        const auto counted = [&] {
            return sqlite ? SqliteRowText(target, sums) : PostgresRowText(o_.pgConn, sums);
        };
        std::string afterRf, afterIsql;
        MeasurePairs(engine, "odbc_import",
                     "ODBC import into an empty table (TDF vs isql, INSERTs of 250 rows)", n,
                     {Rowferry({"import", "--alias", dsn, "--table", ImportTableName, tdf}), "/dev/null",
                      reset, [&] { afterRf = counted(); }},
                     "isql",
                     {{"sh", "-c", "exec isql -b -n " + dsn + " < " + script},
                      "/dev/null",
                      reset,
                      [&] { afterIsql = counted(); }},
                     {});
        // Gives both sides' figures side by side without judging them; equal texts mean that both
        // stored the same count and sums.
        Note(engine + " " + std::to_string(n) +
             " ODBC import check (count, sum(qty), sum(length(name))): Rowferry " + afterRf + "; isql " +
             afterIsql);
        if (!o_.keep)
            for (const std::string& f : {tdf + ".TDF", tdf + ImportTableName + ".dat", script, body})
                fs::remove(f);
    }

    // The command-line table: whole processes on both sides, medians of interleaved pairs.
    void PrintPairs(std::ostringstream& md) const {
        // Nothing at all is written without pairs, not even the heading. Below the table the
        // single runs are listed in the order they were made, so an outlier that the median hides
        // can still be seen.
        if (pairs_.empty()) return;
        md << "Command line: whole processes on both sides, " << o_.pairs
           << " interleaved pairs, medians (ratio: median of the pairs' peer/Rowferry; > 1: Rowferry is "
              "faster)\n\n"
           << "| engine | operation | rows | Rowferry median s | peer median s | median ratio | target | "
              "result "
              "| peak RSS MB Rowferry / peer | CPU median s Rowferry / peer | peer | load (1, 5, 15 min) "
              "before .. "
              "after |\n"
           << "|---|---|---:|---:|---:|---:|---|---|---:|---:|---|---|\n";
        for (const TPairResult& r : pairs_) {
            md << "| " << r.Engine << " | " << r.Operation << " | " << r.Rows << " | "
               << Seconds(Median(r.Rf)) << " | " << Seconds(Median(r.Peer)) << " | "
               << (r.RatioMedian() > 0 ? Fixed(r.RatioMedian(), 2) : "-") << " | " << r.Target.Text() << " | "
               << r.Verdict() << " | " << Fixed(r.RfRssMb, 0) << " / " << Fixed(r.PeerRssMb, 0) << " | "
               << Seconds(Median(r.RfCpu)) << " / " << Seconds(Median(r.PeerCpu)) << " | " << r.PeerName
               << " | " << r.Load << " |\n";
        }
        md << "\nEach run's seconds (Rowferry; peer):\n";
        for (const TPairResult& r : pairs_) {
            md << "- " << r.Engine << " " << r.Operation << ":";
            for (double v : r.Rf) md << " " << Seconds(v);
            md << ";";
            for (double v : r.Peer) md << " " << Seconds(v);
            if (!r.Error.empty()) md << " ERROR: " << r.Error;
            md << "\n";
        }
        md << "\n";
    }

    // Builds the report once as text, so that standard output and the file given by --out hold the
    // same. Progress goes to the error stream and does not mix with it.
    void Print() {
        std::ostringstream md;
        PrintPairs(md);
        if (!results_.empty()) PrintOperations(md);
        PrintNotes(md);
        const std::string text = md.str();
        std::cout << text << std::flush;
        if (!o_.out.empty()) std::ofstream(o_.out) << text;
    }

    // These times leave out starting the process and connecting, so they are not comparable with
    // those of the command-line table; that is why the two stay separate.
    void PrintOperations(std::ostringstream& md) const {
        md << "Operations inside the process (after connecting) beside the peer's statement timer:\n\n";
        md << "| engine | operation | rows | Rowferry s | peer s | peer/Rowferry | Rowferry RSS MB | peer "
              "RSS MB "
              "| peer | target | result |\n"
           << "|---|---|---:|---:|---:|---:|---:|---:|---|---|---|\n";
        for (const TResult& r : results_) {
            md << "| " << r.Engine << " | " << r.Operation << " | " << r.Rows << " | " << Seconds(r.RfSeconds)
               << " | " << Seconds(r.PeerSeconds) << " | " << (r.Ratio() > 0 ? Fixed(r.Ratio(), 2) : "-")
               << " | " << Fixed(r.RfRssMb, 0) << " | " << Fixed(r.PeerRssMb, 0) << " | " << r.PeerName
               << " | " << r.Target.Text() << " | " << r.Verdict() << " |\n";
        }
        md << "\npeer/Rowferry > 1 means Rowferry is faster. Times are medians of 3 interleaved pairs "
              "(a longest step: the longest of the 3). Rowferry's time is the operation "
              "in its own process after connecting; a peer statement's time is its shell's own timer "
              "(sqlite3 .timer, millisecond resolution; psql \\timing), a peer command's time is its "
              "whole process. RSS is each client process's peak (ru_maxrss); PostgreSQL's server "
              "memory is in neither.\n";
    }

    void PrintNotes(std::ostringstream& md) const {
        // Memory: under 200 MB and flat in the row count.
        std::map<std::string, std::map<std::int64_t, double>> peak;
        for (const TResult& r : results_) {
            // A missing entry starts at 0, so the highest figure of all operations of that engine
            // and size remains. The pairs below go into the same map, and its ordering lists the
            // sizes from small to large, which shows whether memory grows with the rows.
            double& m = peak[r.Engine][r.Rows];
            m = std::max(m, r.RfRssMb);
        }
        for (const TPairResult& r : pairs_) {
            double& m = peak[r.Engine][r.Rows];
            m = std::max(m, r.RfRssMb);
        }
        md << "\nRowferry peak RSS per size:";
        for (const auto& [engine, sizes] : peak) {
            for (const auto& [rows, mb] : sizes)
                md << " " << engine << " " << rows << ": " << Fixed(mb, 0) << " MB;";
        }
        md << " target < 200 MB and flat in the row count.\n";
        md << "\nChecks and notes:\n";
        for (const TResult& r : results_) {
            md << "- " << r.Engine << " " << r.Rows << " " << r.Operation << ": " << r.RfCheck
               << " (CPU of the whole process: Rowferry " << Seconds(r.RfCpu) << " s, peer "
               << Seconds(r.PeerCpu) << " s; peer process wall " << Seconds(r.PeerWall) << " s; " << r.Runs
               << " run(s))";
            if (!r.Error.empty()) md << " ERROR: " << r.Error;
            md << "\n";
        }
        for (const std::string& n : notes_) md << "- " << n << "\n";
        md << "- load average at the end: " << LoadAverage() << "\n";
    }

    TOptions o_;
    // Set in the constructor and not changed later: the scratch folder, the alias file, this
    // program and the command-line program.
    std::string scratch_, aliases_, self_, rowferry_;
    // In the order the measurements ran. RunPostgresLarge relies on the last element here and in
    // pairs_ being the newest.
    std::vector<TResult> results_;
    std::vector<TPairResult> pairs_;
    std::vector<std::string> notes_;
};

}  // namespace

// Options are checked before the runner exists, so a wrong command line throws before a folder or
// file is made. Returns 0 when no measurement failed and 1 otherwise; a missed target does not
// change it.
int RunAll(const std::vector<std::string>& args) {
    TRunner runner(ParseOptions(args));
    return runner.Run();
}

}  // namespace bench
