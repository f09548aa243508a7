// The sort by a column no index serves, beside the sqlite3 shell: the first sorted rows,
// the sort kept whole, End and a row in the middle, on a generated SQLite table.
//
//   rowferry_sort_bench ROWS [PAIRS]   (the table under $ROWFERRY_BENCH_DIR, made once)
//
// Each pair runs the shell's `SELECT * FROM t ORDER BY name, rowid LIMIT 100` as a whole
// process and this program once more as a whole process, which opens the file, sets the
// sorted view on the grid's page worker and reads what the grid would: the rows on screen
// at the start, then (once sorted) the last rows and the middle ones. Medians of the pairs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchProcess.h"
#include "PageWorker.h"
#include "engines/Engine.h"

namespace {

constexpr char SortColumn[] = "name";
constexpr std::int64_t OnScreen = 30;

// The child: times in seconds since it started, one line.
int Measure(const std::string& path, std::int64_t rows) {
    const auto t0 = std::chrono::steady_clock::now();
    auto conn = engines::OpenSqlite(path, false);
    std::mutex m;
    std::condition_variable changed;
    TPageWorker worker(*conn, [&] {
        std::lock_guard<std::mutex> lock(m);
        changed.notify_all();
    });
    auto waitFor = [&](auto done) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return done(*worker.State()); });
        return bench::SecondsSince(t0);
    };
    auto have = [](const TPageWorker::TState& s, std::int64_t from, std::int64_t n) {
        for (std::int64_t i = from; i < from + n; ++i)
            if (!s.Row(i)) return false;
        return true;
    };
    TViewSpec view;
    view.Info = conn->Describe(bench::TableName);
    view.IndexColumns = {SortColumn};
    view.Sorted = true;
    view.Generation = 1;
    view.Estimate = rows;
    worker.SetView(view);
    worker.Request(0, OnScreen, 0);
    const double first = waitFor([&](const auto& s) { return have(s, 0, OnScreen); });
    const double sorted = waitFor([&](const auto& s) { return !s.Sorting && s.Count >= 0; });
    const auto t1 = std::chrono::steady_clock::now();
    worker.RequestEnd(OnScreen);
    waitFor([&](const auto& s) { return s.Count >= 0 && have(s, s.Count - OnScreen, OnScreen); });
    const double end = bench::SecondsSince(t1);
    const auto t2 = std::chrono::steady_clock::now();
    worker.Request(rows / 2, OnScreen, 0);
    waitFor([&](const auto& s) { return have(s, rows / 2, OnScreen); });
    const double middle = bench::SecondsSince(t2);
    std::printf("%f %f %f %f\n", first, sorted, end, middle);
    return 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--measure") return Measure(argv[2], std::atoll(argv[3]));
    if (argc < 2) {
        std::cerr << "usage: rowferry_sort_bench ROWS [PAIRS]\n";
        return 2;
    }
    const std::int64_t rows = std::atoll(argv[1]);
    const int pairs = std::max(3, argc > 2 ? std::atoi(argv[2]) : 3);
    const char* dirEnv = std::getenv("ROWFERRY_BENCH_DIR");
    const std::string dir = dirEnv && *dirEnv ? dirEnv : "/tmp/rowferry-bench";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/sqlite-" + std::to_string(rows) + ".db";
    if (!std::filesystem::exists(path)) bench::GenerateSqlite(path, rows);
    const std::string shellSql =
        std::string("SELECT * FROM ") + bench::TableName + " ORDER BY " + SortColumn + ", rowid LIMIT 100";

    std::vector<double> shell, first, sorted, end, middle;
    long peakKb = 0;
    for (int i = 0; i < pairs; ++i) {
        shell.push_back(bench::RunProcess({"sqlite3", path, shellSql}, "", "", dir).Wall);
        const bench::TProcResult r =
            bench::RunProcess({bench::SelfPath(), "--measure", path, std::to_string(rows)}, "", "", dir);
        if (r.ExitCode != 0) {
            std::cerr << "the measuring run failed: " << r.Err << "\n";
            return 1;
        }
        std::istringstream in(r.Out);
        double f = 0, s = 0, e = 0, m = 0;
        in >> f >> s >> e >> m;
        first.push_back(f), sorted.push_back(s), end.push_back(e), middle.push_back(m);
        peakKb = std::max(peakKb, r.MaxRssKb);
    }
    const double shellMedian = Median(shell), firstMedian = Median(first);
    std::printf("rows %lld, %d pairs, medians (s)\n", static_cast<long long>(rows), pairs);
    std::printf("  sqlite3 shell ORDER BY name, rowid LIMIT 100 (whole process)  %.3f\n", shellMedian);
    std::printf("  Rowferry first sorted rows on screen                           %.3f  (%.2fx)\n",
                firstMedian, firstMedian / shellMedian);
    std::printf("  Rowferry sort kept whole (from start)                          %.3f\n", Median(sorted));
    std::printf("  then End                                                       %.4f\n", Median(end));
    std::printf("  then the middle row                                            %.4f\n", Median(middle));
    std::printf("  peak memory of the Rowferry process                            %ld MB\n", peakKb / 1024);
    return 0;
}
