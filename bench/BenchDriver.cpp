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

#include "BenchCommon.h"
#include "BenchRunner.h"

namespace bench {

namespace driver {

namespace fs = std::filesystem;

// The vector is taken by value, so sorting leaves the caller's run order intact for the report's
// list of single runs. An even count averages the two middle values: {4, 1, 3, 2} gives 2.5. An
// empty vector gives -1, which Seconds prints as "-".
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A negative value stands for a missing figure. Times below one second keep four decimals, so
// 0.0123 is not flattened to 0.01, while 12.3 becomes "12.30".
std::string Seconds(double s) {
    if (s < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, s < 1 ? "%.4f" : "%.2f", s);
    return buf;
}

// The "*" in the format takes its precision from decimals: Fixed(1.239, 2) gives "1.24".
std::string Fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

namespace {

// Empty items are skipped: "1000,,5000" gives two sizes and "" gives none. An item that does not
// start with a number makes std::stoll throw.
std::vector<std::int64_t> ParseSizes(const std::string& text) {
    std::vector<std::int64_t> sizes;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        if (!item.empty()) sizes.push_back(std::stoll(item));
    }
    return sizes;
}

// Reads the words from left to right. A repeated option replaces its earlier value, except --only,
// whose names add up in a set. Anything unknown throws, and so does a missing value or a missing
// --dir, before a runner exists.
TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances the loop's own i, so the value is not read as an option in the next turn. The
        // reference a still names the option itself, which the error text relies on.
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
            // A list such as "grid_open,grid_end" is split into single operation names; the set
            // drops duplicates.
            std::stringstream s(value());
            std::string item;
            while (std::getline(s, item, ',')) o.only.insert(item);
        } else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.dir.empty()) throw std::runtime_error("--dir is needed");
    return o;
}

// The statement time the shell printed: sqlite3's ".timer" ("Run Time: real 0.012 ...")
// or psql's "\timing" ("Time: 12.345 ms").
double ShellTimer(const std::string& out) {
    // This form must be tested first: its line also contains "Time: ", followed there by "real",
    // on which std::stod would throw. rfind picks the last timing printed, and 15 is the length of
    // the searched text.
    if (auto p = out.rfind("Run Time: real "); p != std::string::npos) return std::stod(out.substr(p + 15));
    // psql reports milliseconds: "Time: 12.345 ms" gives 0.012345 s.
    if (auto p = out.rfind("Time: "); p != std::string::npos) return std::stod(out.substr(p + 6)) / 1000.0;
    // No timing found; Measure turns the negative value into an error of the peer.
    return -1;
}
}  // namespace

// The parameter o has been moved from once the body starts, so the body must read o_ only.
TRunner::TRunner(TOptions o) : o_(std::move(o)) {
    scratch_ = o_.dir + "/scratch";
    fs::create_directories(scratch_);
    aliases_ = o_.dir + "/aliases.ini";
    self_ = SelfPath();
    // Without --rowferry the program is looked for beside the benchmark's own folder: a self_ of
    // /b/bench/prog gives /b/app/rowferry.
    rowferry_ = o_.rowferry.empty()
                    ? (fs::path(self_).parent_path().parent_path() / "app" / "rowferry").string()
                    : o_.rowferry;
}

// The alias file is written first because the child processes are handed its path. A failed
// measurement stays in the results as a row with an Error, so the report is still printed and only
// the exit code turns to 1.
int TRunner::Run() {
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

// Written to stderr at once, to be seen during a long run, and kept for the notes at the end of
// the report.
void TRunner::Note(const std::string& line) {
    std::cerr << "bench: " << line << "\n";
    notes_.push_back(line);
}

// Replaces the file of an earlier run. The stream closes when the method returns, so the text is
// written out before Run starts any measurement.
void TRunner::WriteAliases() {
    std::ofstream f(aliases_);
    for (std::int64_t n : o_.sqliteRows) {
        f << "[SQ_" << n << "]\nDriver=SQLITE\nPath=" << SqlitePath(n) << "\n\n";
        f << "[IMP_" << n << "]\nDriver=SQLITE\nPath=" << ImportPath(n, "rowferry") << "\n\n";
        // Each size has two import sources, one for the plain and one for the keyed table shape.
        for (const bool keyed : {false, true})
            f << "[" << ImportSourceAlias(n, keyed) << "]\nDriver=SQLITE\nPath=" << ImportSourcePath(n, keyed)
              << "\n\n";
    }
    if (o_.narrowRows > 0) f << "[NARROW]\nDriver=SQLITE\nPath=" << NarrowPath(o_.narrowRows) << "\n\n";
    if (!o_.pgConn.empty()) f << "[PG]\nDriver=POSTGRESQL\nConnection=" << o_.pgConn << "\n";
}

// Runs the self program in another mode, failing loudly.
TProcResult TRunner::RunSelf(std::vector<std::string> args) {
    // After the insert args[0] is the program and args[1] the mode word that the error names, so
    // callers must pass at least one word.
    args.insert(args.begin(), self_);
    TProcResult r = RunProcess(args, "", "", scratch_);
    if (r.ExitCode != 0) throw std::runtime_error(args[1] + " failed: " + r.Err);
    return r;
}

// worst: keep the longest of the runs (a longest step), not the shortest.
void TRunner::Measure(const std::string& engine, const std::string& op, const std::string& label,
                      std::int64_t rows, std::vector<std::string> rfArgs, TPeer peer, TTarget target,
                      const std::function<void()>& resetRf, const std::function<void()>& resetPeer,
                      bool worst) {
    // An operation that is filtered out gets no row in the report, not an empty one.
    if (!Wanted(op)) return;
    std::cerr << "bench: " << engine << " " << rows << " " << label << " ..." << std::flush;
    TResult res;
    res.Engine = engine;
    res.Operation = label;
    res.Rows = rows;
    res.Target = target;
    res.PeerName = peer.Name;
    // The child is this same program in its "op" mode; the caller's words follow the alias file.
    rfArgs.insert(rfArgs.begin(), {self_, "op", "--aliases", aliases_});
    std::string scriptPath;
    if (!peer.Script.empty()) {
        // One file name serves every peer script, since measurements run one after another. The
        // temporary stream is closed at the end of the statement, so the script is complete before
        // a peer reads it.
        scriptPath = scratch_ + "/peer.sql";
        std::ofstream(scriptPath) << peer.Script;
    }
    // Three interleaved pairs (ours first, then the peer first, then ours first); the
    // median of each side, or for a longest step the longest of ours.
    std::vector<double> rfSecs, peerSecs;
    // The first error ends the loop; runs that succeeded before it still count towards the
    // figures.
    for (int run = 0; run < 3 && res.Error.empty(); ++run) {
        TProcResult rf, pr;
        const auto runOurs = [&] {
            // Resets run outside the child process, so their time is in neither side's figure.
            if (resetRf) resetRf();
            rf = RunProcess(rfArgs, "", "", scratch_);
        };
        // No peer command: the caller copies the peer's figures from another row.
        const auto runPeer = [&] {
            if (peer.Argv.empty()) return;
            if (resetPeer) resetPeer();
            // A peer with a script gets it as its input and keeps its output in pr.Out, where
            // ShellTimer looks for the timing. Only a peer without a script may send its output to
            // a file.
            pr = RunProcess(peer.Argv, scriptPath, peer.Script.empty() ? peer.StdoutPath : "", scratch_);
        };
        if (run % 2 == 0) {
            runOurs();
            runPeer();
        } else {
            runPeer();
            runOurs();
        }
        // Success needs both a zero exit code and output that begins with "seconds=", the line
        // RunOperation prints.
        if (rf.ExitCode != 0 || rf.Out.rfind("seconds=", 0) != 0) {
            res.Error = "Rowferry: " + (rf.Err.empty() ? rf.Out : rf.Err);
        } else {
            // 8 is the length of "seconds="; std::stod stops at the blank before "rows=". For
            // "seconds=0.25 rows=10 check=ok" it stores 0.25, and RfCheck becomes "ok".
            rfSecs.push_back(std::stod(rf.Out.substr(8)));
            res.RfCpu = rf.Cpu;
            auto c = rf.Out.find("check=");
            res.RfCheck = c == std::string::npos ? "" : rf.Out.substr(c + 6);
            while (!res.RfCheck.empty() && res.RfCheck.back() == '\n') res.RfCheck.pop_back();
        }
        if (!peer.Argv.empty()) {
            // A shell with a script is judged by its own statement timer, which leaves out its
            // start and connecting. A plain command has no such timer and is judged by its whole
            // wall time.
            const double peerSec = peer.Script.empty() ? pr.Wall : ShellTimer(pr.Out);
            if (pr.ExitCode != 0 || peerSec < 0) {
                // Appended, so that an error of our side from the same run is kept in front of it.
                res.Error += " peer: " + pr.Err + pr.Out.substr(0, 300);
            } else {
                peerSecs.push_back(peerSec);
                res.PeerWall = pr.Wall;
                res.PeerCpu = pr.Cpu;
            }
        }
        // Memory is the highest peak of all runs, in MB from the kilobytes of ru_maxrss, whereas
        // the CPU figures and the check text are those of the last good run.
        res.RfRssMb = std::max(res.RfRssMb, rf.MaxRssKb / 1024.0);
        res.PeerRssMb = std::max(res.PeerRssMb, pr.MaxRssKb / 1024.0);
        ++res.Runs;
    }
    if (!rfSecs.empty())
        res.RfSeconds = worst ? *std::max_element(rfSecs.begin(), rfSecs.end()) : Median(rfSecs);
    // The peer's side is a median even when worst is set.
    if (!peerSecs.empty()) res.PeerSeconds = Median(peerSecs);
    std::cerr << " " << Seconds(res.RfSeconds) << " s vs " << Seconds(res.PeerSeconds) << " s"
              << (res.Error.empty() ? "" : "  ERROR " + res.Error) << "\n";
    results_.push_back(std::move(res));
}

// Reads a file through once, so that the first run of a bulk operation does not pay for
// a cold page cache alone.
void TRunner::WarmFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    // The last block is usually short, which makes read fail although bytes arrived; gcount keeps
    // the loop going for it. The next read then yields 0 bytes and ends it, as does a file that
    // cannot be opened.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
}

// The command line's argv: rowferry --aliases FILE <words>.
std::vector<std::string> TRunner::Rowferry(std::vector<std::string> words) const {
    words.insert(words.begin(), {rowferry_, "--aliases", aliases_});
    return words;
}

// Runs each side o_.pairs times as a whole process, interleaved (ours first in even
// pairs, the peer first in odd ones). Dirty pages of the run before are written out
// before each run, so that no run pays for another's writes.
void TRunner::MeasurePairs(const std::string& engine, const std::string& op, const std::string& label,
                           std::int64_t rows, TSide ours, const std::string& peerName, TSide peer,
                           TTarget target) {
    // Unlike Measure, this times both sides by the wall clock of the whole process, so start-up
    // and connecting count for both.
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
            // Swaps the order in odd pairs: for i = 0 the sides run ours, peer; for i = 1 they run
            // peer, ours. A drift of the machine's speed then does not favour one side.
            const bool isOurs = (k == 0) == (i % 2 == 0);
            TSide& side = isOurs ? ours : peer;
            // Reset comes before the sync, so that what it writes is flushed too and is not paid
            // for by the timed run.
            if (side.Reset) side.Reset();
            ::sync();
            const TProcResult r = RunProcess(side.Argv, "", side.StdoutPath, scratch_);
            if (r.ExitCode != 0) {
                res.Error =
                    (isOurs ? "Rowferry: " : peerName + ": ") + r.Err.substr(0, 300) + r.Out.substr(0, 300);
                break;
            }
            // After runs untimed and only when the process succeeded; a failure leaves the loop
            // above it.
            if (side.After) side.After();
            (isOurs ? res.Rf : res.Peer).push_back(r.Wall);
            (isOurs ? res.RfCpu : res.PeerCpu).push_back(r.Cpu);
            double& rss = isOurs ? res.RfRssMb : res.PeerRssMb;
            rss = std::max(rss, r.MaxRssKb / 1024.0);
        }
    }
    // The load is taken before and after the pairs, which lets a reader spot a run disturbed by
    // other work.
    res.Load += " .. " + LoadAverage();
    std::cerr << " " << Seconds(Median(res.Rf)) << " s vs " << Seconds(Median(res.Peer)) << " s, ratio "
              << Fixed(res.RatioMedian(), 2) << (res.Error.empty() ? "" : "  ERROR " + res.Error) << "\n";
    pairs_.push_back(std::move(res));
}

void TRunner::RunOrThrow(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    // For preparing steps that are not measured: output is dropped unless a path is given, and a
    // failure throws instead of becoming a row in the report.
    const TProcResult r = RunProcess(argv, "", stdoutPath.empty() ? "/dev/null" : stdoutPath, scratch_);
    if (r.ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.Err);
}

// The grid (the real TDBGcheater offscreen on a TTable, 30 rows on screen), its page
// reader and the background count alone, beside the statements a shell would run for
// the same rows. peer(sql) makes the engine's peer statement.
void TRunner::RunGrid(const std::string& e, const std::string& alias, std::int64_t n,
                      const std::function<TPeer(const std::string&)>& peer) {
    // Half the row count, used as the OFFSET of the middle page: 1000000 rows give 500000.
    const std::string mid = std::to_string(n / 2);
    const bool pg = e == "PostgreSQL";
    auto args = [&](const char* op, bool byCategory) {
        std::vector<std::string> a{"--alias", alias, "--op", op};
        if (byCategory) a.insert(a.end(), {"--index", "category"});
        return a;
    };
    // Many rows share a category, so a second column settles the order among them and makes the
    // page at the offset definite. The "C" collation makes PostgreSQL compare bytes, as SQLite
    // does by default.
    const std::string byCategory = pg ? "category COLLATE \"C\", id" : "category, rowid";
    Measure(e, "grid_open", "grid: first rows painted after opening", n, args("grid_open", false),
            peer("SELECT * FROM t ORDER BY id LIMIT 30;"), Max(0.1));
    Measure(e, "grid_end", "grid: Ctrl+End, last record painted", n, args("grid_end", false),
            peer("SELECT * FROM t ORDER BY id DESC LIMIT 30;"), Max(0.1));
    Measure(e, "grid_middle", "grid: scroll bar to the middle, index category", n, args("grid_middle", true),
            peer("SELECT * FROM t ORDER BY " + byCategory + " LIMIT 30 OFFSET " + mid + ";"),
            Max(pg ? 0.5 : 0.5));
    Measure(e, "grid_order", "grid: Z-A of index category, first rows painted", n, args("grid_order", true),
            peer("SELECT * FROM t ORDER BY category DESC LIMIT 30;"), Max(0.1));
    // The empty peer leaves the peer's columns without a time. The two empty arguments are the
    // resets, given only to reach worst, which keeps the longest of the three runs: for a longest
    // step a median would hide the stall.
    Measure(e, "grid_step", "grid: drag (16 ms steps) to the middle, longest GUI step", n,
            args("grid_step", true), {}, Max(0.005), {}, {}, true);
    Measure(e, "grid_own_step", "grid: drag (16 ms steps), longest GUI step without painting (CPU)", n,
            args("grid_own_step", true), {}, Max(0.005), {}, {}, true);
    Measure(e, "grid_arrival", "grid: drag to the middle, its rows painted", n, args("grid_arrival", true),
            {}, Max(0.5));
    Measure(e, "reader_step", "page worker: a request every 16 ms, longest call", n,
            args("reader_step", true), {}, Max(0.005), {}, {}, true);
    Measure(e, "reader_arrival", "page worker: the last request's rows", n, args("reader_arrival", true), {},
            Max(0.5));
    Measure(e, "count_cancel", "background count: longest of 12 cancels", n, args("count_cancel", false),
            peer("SELECT count(*) FROM t;"), Max(0.05), {}, {}, true);
    // Measured for its peak memory, which PrintNotes collects; hence no peer and a default target.
    Measure(e, "grid_memory", "grid: 41 places and the end, index category (peak memory)", n,
            args("grid_memory", true), {}, {});
}

std::string TRunner::LoadAverage() {
    // The file's first three fields are the averages over 1, 5 and 15 minutes. Where it cannot be
    // read, the result is just the two blanks.
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The command-line table: whole processes on both sides, medians of interleaved pairs.
void TRunner::PrintPairs(std::ostringstream& md) const {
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
        // A side without any good run has the median -1 and shows "-"; the ratio is also "-"
        // unless it is above zero.
        md << "| " << r.Engine << " | " << r.Operation << " | " << r.Rows << " | " << Seconds(Median(r.Rf))
           << " | " << Seconds(Median(r.Peer)) << " | "
           << (r.RatioMedian() > 0 ? Fixed(r.RatioMedian(), 2) : "-") << " | " << r.Target.Text() << " | "
           << r.Verdict() << " | " << Fixed(r.RfRssMb, 0) << " / " << Fixed(r.PeerRssMb, 0) << " | "
           << Seconds(Median(r.RfCpu)) << " / " << Seconds(Median(r.PeerCpu)) << " | " << r.PeerName << " | "
           << r.Load << " |\n";
    }
    // The single times appear in the order they were run, so an outlier behind a median can be
    // seen.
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

// The report is built in memory once, so stdout and the --out file get the same text. Tables
// without rows are left out; the notes are printed regardless.
void TRunner::Print() {
    std::ostringstream md;
    PrintPairs(md);
    if (!results_.empty()) PrintOperations(md);
    PrintNotes(md);
    const std::string text = md.str();
    std::cout << text << std::flush;
    if (!o_.out.empty()) std::ofstream(o_.out) << text;
}

void TRunner::PrintOperations(std::ostringstream& md) const {
    md << "Operations inside the process (after connecting) beside the peer's statement timer:\n\n";
    md << "| engine | operation | rows | Rowferry s | peer s | peer/Rowferry | Rowferry RSS MB | peer "
          "RSS MB "
          "| peer | target | result |\n"
       << "|---|---|---:|---:|---:|---:|---:|---:|---|---|---|\n";
    for (const TResult& r : results_) {
        // Rows keep the order in which they were measured, failed ones included.
        md << "| " << r.Engine << " | " << r.Operation << " | " << r.Rows << " | " << Seconds(r.RfSeconds)
           << " | " << Seconds(r.PeerSeconds) << " | " << (r.Ratio() > 0 ? Fixed(r.Ratio(), 2) : "-") << " | "
           << Fixed(r.RfRssMb, 0) << " | " << Fixed(r.PeerRssMb, 0) << " | " << r.PeerName << " | "
           << r.Target.Text() << " | " << r.Verdict() << " |\n";
    }
    md << "\npeer/Rowferry > 1 means Rowferry is faster. Times are medians of 3 interleaved pairs "
          "(a longest step: the longest of the 3). Rowferry's time is the operation "
          "in its own process after connecting; a peer statement's time is its shell's own timer "
          "(sqlite3 .timer, millisecond resolution; psql \\timing), a peer command's time is its "
          "whole process. RSS is each client process's peak (ru_maxrss); PostgreSQL's server "
          "memory is in neither.\n";
}

void TRunner::PrintNotes(std::ostringstream& md) const {
    // Memory: under 200 MB and flat in the row count.
    std::map<std::string, std::map<std::int64_t, double>> peak;
    for (const TResult& r : results_) {
        // A new entry starts at 0, so the maximum works from the first row on. Operations of 40
        // and 55 MB for the same engine and row count leave 55.
        double& m = peak[r.Engine][r.Rows];
        m = std::max(m, r.RfRssMb);
    }
    // The command-line pairs go into the same map, so each engine and size is reported once,
    // across both kinds of measurement.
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
    // The check text lets a reader confirm that the operation did its work; a failed row carries
    // its full error here.
    for (const TResult& r : results_) {
        md << "- " << r.Engine << " " << r.Rows << " " << r.Operation << ": " << r.RfCheck
           << " (CPU of the whole process: Rowferry " << Seconds(r.RfCpu) << " s, peer " << Seconds(r.PeerCpu)
           << " s; peer process wall " << Seconds(r.PeerWall) << " s; " << r.Runs << " run(s))";
        if (!r.Error.empty()) md << " ERROR: " << r.Error;
        md << "\n";
    }
    for (const std::string& n : notes_) md << "- " << n << "\n";
    md << "- load average at the end: " << LoadAverage() << "\n";
}

}  // namespace driver

// Bad options throw out of here before the runner creates its scratch folder. The result is the
// exit code: 0, or 1 when a measurement failed.
int RunAll(const std::vector<std::string>& args) {
    driver::TRunner runner(driver::ParseOptions(args));
    return runner.Run();
}

}  // namespace bench
