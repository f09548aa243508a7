// A whole run's SQLite part: the operations beside the sqlite3 shell, the export and
// import on the command line, and the grid on a narrow table of very many rows.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "BenchCommon.h"
#include "BenchRunner.h"

namespace bench::driver {

namespace fs = std::filesystem;

// The script on standard input turns on the shell's timer, so that opening the database stays out
// of the reported time, and throws the rows away after they have been formatted as CSV.
TPeer TRunner::SqliteStatement(const std::string& db, const std::string& sql) {
    return {"sqlite3", {"sqlite3", "-csv", db}, ".timer on\n.output /dev/null\n" + sql + "\n", ""};
}

void TRunner::RunSqlite(std::int64_t n) {
    const std::string db = SqlitePath(n);
    // The file's existence is proof enough that it is complete, because GenerateSqlite works on a
    // .part file and renames it at the very end. A change to the generated values does not reach a
    // file that already exists; it has to be deleted first.
    if (!fs::exists(db)) {
        std::cerr << "bench: generating " << n << " SQLite rows in " << db << " ...\n";
        TProcResult g = RunSelf({"gen-sqlite", db, std::to_string(n)});
        // The lower bound of 1e-9 keeps a zero wall time from dividing by zero; 1000000 rows in 4
        // s print as 250000 rows/s.
        Note("generated " + std::to_string(n) + " SQLite rows in " + Seconds(g.Wall) + " s (" +
             std::to_string(static_cast<long long>(n / std::max(g.Wall, 1e-9))) +
             " rows/s, prepared inserts, one transaction)");
    } else {
        Note("reused " + db);
    }
    // The row count is part of the alias, so the name must match the one configured for this
    // size's database.
    const std::string alias = "SQ_" + std::to_string(n);
    const std::string e = "SQLite";
    const std::string mid = std::to_string(n / 2);
    // SQLite compares these texts byte by byte: cat_50 to cat_59 lie inside the range, while
    // cat_49 and cat_60 fall outside.
    const std::string range = "WHERE category >= 'cat_5' AND category < 'cat_6'";
    Measure(e, "open", "open to first page (200 rows)", n, {"--alias", alias, "--op", "open"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id LIMIT 200;"), Max(0.1));
    Measure(e, "last", "last record: Last()", n, {"--alias", alias, "--op", "last"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
    Measure(e, "last_count", "last record by its number (page worker)", n,
            {"--alias", alias, "--op", "last_count"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
    // The peer has to step over n / 2 rows to reach its answer, so its time grows with the table.
    Measure(e, "middle", "middle row by its number (page worker), primary key", n,
            {"--alias", alias, "--op", "middle"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id LIMIT 1 OFFSET " + mid + ";"), Max(0.5));
    Measure(e, "middle_idx", "middle row by its number (page worker), index category", n,
            {"--alias", alias, "--op", "middle", "--index", "category"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY category LIMIT 1 OFFSET " + mid + ";"), Max(0.5));
    Measure(e, "filter", "filter cat_5* first page, primary key order", n,
            {"--alias", alias, "--op", "filter"},
            SqliteStatement(db, "SELECT * FROM t " + range + " ORDER BY id LIMIT 200;"), Max(0.1));
    Measure(e, "filter_idx", "filter cat_5* first page, index category", n,
            {"--alias", alias, "--op", "filter", "--index", "category"},
            SqliteStatement(db, "SELECT * FROM t " + range + " ORDER BY category LIMIT 200;"), Max(0.1));
    Measure(e, "count", "row count (background)", n, {"--alias", alias, "--op", "count"},
            SqliteStatement(db, "SELECT count(*) FROM t;"), {});
    RunGrid(e, alias, n, [&](const std::string& sql) { return SqliteStatement(db, sql); });
    // Reading the file in beforehand is worth its time only if the scan will run.
    if (Wanted("scan")) WarmFile(db);
    // Both sides after connecting: the operation's own clock beside the shell's timer.
    Measure(e, "scan", "full scan, every field AsString", n, {"--alias", alias, "--op", "scan"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id;"), MinRatio(1 / 1.2));

    // The export needs the alias as well as the path: Rowferry opens the database by alias, the
    // shell and the plain loop by file.
    RunSqliteExport(n, db, alias);
    RunSqliteImport(n, db);
}

// The export on the command line beside the shell's CSV of the same rows in the same
// order, and beside a plain sqlite3_step loop (the limit line).
void TRunner::RunSqliteExport(std::int64_t n, const std::string& db, const std::string& alias) {
    // Four comparisons share the files made here: the two TDF ones run the same command of ours,
    // and the two CSV ones likewise, each against a different peer.
    if (!Wanted("export")) return;
    const std::string tdf = o_.dir + "/export-sqlite-" + std::to_string(n);
    const std::string csv = tdf + ".csv";
    const std::string plainOut = o_.dir + "/export-plain-" + std::to_string(n) + ".dat";
    WarmFile(db);
    const TSide ours{Rowferry({"export", "--alias", alias, "--table", TableName, tdf})};
    MeasurePairs("SQLite", "export", "export (TDF vs CSV)", n, ours, "sqlite3 -csv > file",
                 {{"sqlite3", "-csv", db, "SELECT * FROM t ORDER BY id"}, csv}, MinRatio(2.0));
    // A target below 1 (1 / 1.3 is about 0.77), because the loop is the limit line: it does the
    // least work the export can be done with, and the export is not expected to beat it.
    MeasurePairs("SQLite", "export", "export (TDF vs a plain sqlite3_step loop)", n, ours,
                 "plain sqlite3_step loop", {{self_, "plain-export", db, plainOut}}, MinRatio(1 / 1.3));
    const std::string ownCsv = tdf + "-rowferry.csv";
    const TSide oursCsv{
        Rowferry({"export", "--alias", alias, "--table", TableName, "--format", "csv", ownCsv})};
    MeasurePairs("SQLite", "export", "export (CSV vs CSV)", n, oursCsv, "sqlite3 -csv > file",
                 {{"sqlite3", "-csv", db, "SELECT * FROM t ORDER BY id"}, csv}, MinRatio(2.0));
    // The limit line that writes the very bytes of our CSV through SQLite's C API alone.
    const std::string loopCsv = tdf + "-loop.csv";
    MeasurePairs("SQLite", "export", "export (CSV vs a sqlite3_step loop writing the same bytes)", n, oursCsv,
                 "sqlite3_step loop, same bytes", {{self_, "plain-csv-export", db, loopCsv}},
                 MinRatio(1 / 1.1));
    // cmp exits with 0 only when both files could be read and are equal, so a missing file is also
    // reported as different. The check has to come before the files are removed.
    Note("SQLite " + std::to_string(n) + " CSV export beside the sqlite3_step loop's: " +
         (RunProcess({"cmp", "-s", ownCsv, loopCsv}, "", "/dev/null", scratch_).ExitCode == 0
              ? "the same bytes"
              : "DIFFERENT bytes"));
    if (!o_.keep) {
        for (const std::string& f : {tdf + ".TDF", tdf + "t.dat", csv, plainOut, ownCsv, loopCsv})
            fs::remove(f);
    }
}

// The import on the command line beside the shell's .import --csv of the same rows, into
// a plain table and into one with a row-id key and an index filled in random order.
void TRunner::RunSqliteImport(std::int64_t n, const std::string& db) {
    if (!Wanted("import")) return;
    // The plain table comes first, then the keyed one; the overload below does the whole import
    // for one shape.
    for (const bool keyed : {false, true}) RunSqliteImport(n, db, keyed);
}

// Sources and exported files are made first, then three comparisons run: TDF, CSV and the limit
// line. The target databases are created anew by each side's reset.
void TRunner::RunSqliteImport(std::int64_t n, const std::string& db, bool keyed) {
    const std::string src = ImportSourcePath(n, keyed);
    // The source database is not among the files removed at the end, so later runs find it and
    // skip this step.
    if (!fs::exists(src)) CreateSqliteImportSource(db, src, keyed);
    // The files both sides read, written once by each side's own export. The source
    // table has the import table's name: a header section names its table.
    const std::string tdf = src.substr(0, src.size() - 3);
    // The shell's file has no row of names, since .import into an existing table takes every line
    // as a record.
    const std::string csv = tdf + ".csv";
    RunOrThrow(Rowferry({"export", "--alias", ImportSourceAlias(n, keyed), "--table", ImportTableName, tdf}),
               "");
    RunOrThrow({"sqlite3", "-csv", src, std::string("SELECT * FROM ") + ImportTableName + " ORDER BY id"},
               csv);
    WarmFile(tdf + ImportTableName + ".dat");
    WarmFile(csv);
    // Each side has a database of its own, so both results are still there to compare once the
    // pairs are done.
    const std::string rfDb = ImportPath(n, "rowferry"), shDb = ImportPath(n, "shell");
    // The alias IMP_n has to lead to the file at rfDb. The plain and the keyed round share both,
    // which works because the reset recreates the file in the shape wanted. The lambda refers to
    // locals of this function.
    const TSide ours{
        Rowferry({"import", "--alias", "IMP_" + std::to_string(n), "--table", ImportTableName, tdf}),
        "/dev/null", [&] { CreateEmptySqliteImport(rfDb, ImportTableName, keyed); }};
    const TSide shell{{"sqlite3", shDb, ".import --csv " + csv + " " + ImportTableName}, "/dev/null", [&] {
                          CreateEmptySqliteImport(shDb, ImportTableName, keyed);
                      }};
    MeasurePairs("SQLite", "import",
                 keyed ? "import, INTEGER PRIMARY KEY + index in random order (TDF vs CSV)"
                       : "import, plain table (TDF vs CSV)",
                 n, ours, "sqlite3 .import --csv", shell, MinRatio(keyed ? 1.5 : 2.0));
    // total() adds in floating point, so the products of id and length cannot raise the integer
    // overflow error that sum() can. Those products tie each category to its id, which the other
    // aggregates do not.
    const std::string sums =
        "SELECT count(*), total(amount), sum(qty), sum(length(notes)), min(created), max(created), "
        "min(due), max(due), sum(length(name)), count(DISTINCT category), total(id * length(category)) "
        "FROM " +
        std::string(ImportTableName);
    // Read once from the source; every later check compares with this text.
    const std::string expected = SqliteRowText(src, sums);
    // Sees what the last run of each side left behind, so it has to be called after a comparison
    // and before the next one, whose reset empties the databases.
    const auto check = [&](const std::string& format) {
        const std::string rf = SqliteRowText(rfDb, sums), sh = SqliteRowText(shDb, sums);
        Note(std::string("SQLite ") + std::to_string(n) + (keyed ? " keyed" : " plain") + " " + format +
             " import check (count, sums, min/max): source " + expected + "; Rowferry " +
             (rf == expected ? "same" : rf) + "; shell " + (sh == expected ? "same" : sh));
    };
    check("TDF");
    // Our CSV has a row of names first, which the shell would take as a record.
    const std::string ownCsv = tdf + "-rowferry.csv";
    RunOrThrow(Rowferry({"export", "--alias", ImportSourceAlias(n, keyed), "--table", ImportTableName,
                         "--format", "csv", ownCsv}),
               "");
    WarmFile(ownCsv);
    // Only our side changes for the CSV round. The shell's side is run again as it was, with the
    // same file and target.
    const TSide oursCsv{Rowferry({"import", "--alias", "IMP_" + std::to_string(n), "--table", ImportTableName,
                                  "--format", "csv", ownCsv}),
                        "/dev/null", [&] { CreateEmptySqliteImport(rfDb, ImportTableName, keyed); }};
    MeasurePairs("SQLite", "import",
                 keyed ? "import, INTEGER PRIMARY KEY + index in random order (CSV vs CSV)"
                       : "import, plain table (CSV vs CSV)",
                 n, oursCsv, "sqlite3 .import --csv", shell, MinRatio(keyed ? 1.5 : 2.0));
    check("CSV");
    // The limit line: one prepared INSERT stepped for every row in one transaction,
    // through SQLite's C API alone, into an empty table of the same shape.
    const std::string loopData = tdf + "-loop.dat", loopDb = ImportPath(n, "loop");
    // The loop reads a format of its own: values ended by "|" with no header, written from the
    // same source table, so its sums can be held against the same expected row.
    RunSelf({"plain-export-table", src, ImportTableName, loopData});
    WarmFile(loopData);
    const TSide loop{{self_, "plain-import", loopDb, ImportTableName, loopData}, "/dev/null", [&] {
                         CreateEmptySqliteImport(loopDb, ImportTableName, keyed);
                     }};
    // Only the keyed shape has a target against the loop, 1 / 1.25 or 0.8; for the plain table an
    // empty TTarget leaves the ratio without one.
    MeasurePairs("SQLite", "import",
                 keyed ? "import, INTEGER PRIMARY KEY + index in random order (TDF vs a prepared INSERT loop)"
                       : "import, plain table (TDF vs a prepared INSERT loop)",
                 n, ours, "prepared INSERT loop, one transaction", loop,
                 keyed ? MinRatio(1 / 1.25) : TTarget{});
    Note("SQLite " + std::to_string(n) + (keyed ? " keyed" : " plain") +
         " prepared INSERT loop check: " + (SqliteRowText(loopDb, sums) == expected ? "same" : "DIFFERENT"));
    // These two go even when the run is told to keep its files; the others follow the option.
    fs::remove(loopData);
    fs::remove(loopDb);
    if (!o_.keep) {
        for (const std::string& f : {tdf + ".TDF", tdf + ImportTableName + ".dat", csv, ownCsv, rfDb, shDb})
            fs::remove(f);
    }
}

// A table of two narrow columns and very many rows: the grid scrolls to its last row,
// and where a plain item view stops.
void TRunner::RunNarrow(std::int64_t n) {
    const std::string db = NarrowPath(n);
    if (!fs::exists(db)) {
        std::cerr << "bench: generating " << n << " narrow SQLite rows in " << db << " ...\n";
        const std::string tmp = db + ".part";
        // A leftover from an interrupted run would make CREATE TABLE fail, as t would already
        // exist in it.
        fs::remove(tmp);
        // The shell generates the rows by itself: the recursive query counts x from 1 to n, so n =
        // 3 gives (1, n1), (2, n2), (3, n3). With journal and synchronous writes off a crash could
        // ruin the file, but that would be the .part file, which the next run deletes.
        TProcResult g = RunProcess(
            {"sqlite3", tmp,
             "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE t (id INTEGER PRIMARY KEY, "
             "name "
             "TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                 std::to_string(n) + ") INSERT INTO t SELECT x, 'n' || x FROM c;"},
            "", "/dev/null", scratch_);
        if (g.ExitCode != 0) throw std::runtime_error("generating the narrow table failed: " + g.Err);
        // The final name appears only after the shell has succeeded, which is what lets the
        // existence test above stand for a finished table.
        fs::rename(tmp, db);
        Note("generated " + std::to_string(n) + " narrow SQLite rows in " + Seconds(g.Wall) + " s");
    }
    const std::string e = "SQLite";
    Measure(e, "narrow_end", "grid: Ctrl+End on the narrow table, last record painted", n,
            {"--alias", "NARROW", "--op", "grid_end"},
            SqliteStatement(db, "SELECT * FROM t ORDER BY id DESC LIMIT 30;"), Max(0.1));
    // An empty peer and an empty target: the shell has no grid to compare with, so only our own
    // figures are taken.
    Measure(e, "narrow_memory", "grid: 41 places and the end of the narrow table (peak memory)", n,
            {"--alias", "NARROW", "--op", "grid_memory"}, {}, {});
    Measure(e, "overflow",
            "a plain item view, not the grid: rows = the first count it fails to scroll to the end of", n,
            {"--alias", "NARROW", "--op", "overflow"}, {}, {});
}

}  // namespace bench::driver
