// A whole run's PostgreSQL part: the operations beside psql, the export and import on
// the command line beside \copy, and the memory of rows of 1 MB pictures.
#include <filesystem>
#include <iostream>

#include "BenchCommon.h"
#include "BenchRunner.h"

namespace bench::driver {

namespace fs = std::filesystem;

// The SQL goes in on standard input after two psql settings: \timing makes psql report the
// statement's own time, connecting left out, and \o sends the fetched rows to /dev/null. -X skips
// the user's psqlrc, which could change formats or settings, and ON_ERROR_STOP turns an SQL error
// into a failing exit code.
TPeer TRunner::PsqlStatement(const std::string& sql) {
    return {"psql",
            {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn},
            "\\timing on\n\\o /dev/null\n" + sql + "\n",
            ""};
}
// Each element is one argument with no shell between, so the quotes and parentheses of a \copy
// command need no escaping.
std::vector<std::string> TRunner::PsqlArgv(const std::string& command) const {
    return {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn, "-c", command};
}
// With -c there is no timing report and no \o, so whatever the command sends goes to psql's
// standard output. The COPY ... TO STDOUT peers need that, as their rows have to leave psql.
TPeer TRunner::PsqlCommand(const std::string& command, const std::string& stdoutPath) {
    return {"psql",
            {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", o_.pgConn, "-c", command},
            "",
            stdoutPath};
}

// One table t serves every size, unlike SQLite's file for each size, so a run with another n finds
// a different count and makes the table anew.
void TRunner::RunPostgres(std::int64_t n) {
    // The server's data stays in the run folder: a table of these rows is made once.
    const std::string size = std::to_string(n);
    // The ids are generated as 1..n without gaps, so count and max must both equal n: a table of
    // 1000 rows passes only with 1000 and 1000. If t does not exist, PostgresRowText returns the
    // server's error text, which is not "t", and the table is generated.
    if (PostgresRowText(o_.pgConn, "SELECT (SELECT count(*) FROM " + std::string(TableName) + ") = " + size +
                                       " AND (SELECT max(id) FROM " + TableName + ") = " + size) == "t") {
        Note("reused " + size + " PostgreSQL rows");
    } else {
        std::cerr << "bench: generating " << n << " PostgreSQL rows ...\n";
        TProcResult g = RunSelf({"gen-pg", o_.pgConn, size});
        Note("generated " + size + " PostgreSQL rows in " + Seconds(g.Wall) +
             " s (COPY through libpq, then the index and VACUUM ANALYZE)");
    }
    const std::string alias = "PG";
    const std::string e = "PostgreSQL";
    // OFFSET skips this many rows: for n = 1000 the peer steps over 500 and returns the 501st.
    const std::string mid = std::to_string(n / 2);
    // The pattern cat_5* as a half-open range, cat_50 to cat_59, which an index on category can
    // serve directly.
    const std::string range = "WHERE category >= 'cat_5' AND category < 'cat_6'";
    Measure(e, "open", "open to first page (200 rows)", n, {"--alias", alias, "--op", "open"},
            PsqlStatement("SELECT * FROM t ORDER BY id LIMIT 200;"), Max(0.1));
    Measure(e, "last", "last record: Last()", n, {"--alias", alias, "--op", "last"},
            PsqlStatement("SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
    Measure(e, "last_count", "last record by its number (page worker)", n,
            {"--alias", alias, "--op", "last_count"},
            PsqlStatement("SELECT * FROM t ORDER BY id DESC LIMIT 1;"), Max(0.1));
    Measure(e, "middle", "middle row by its number (page worker), primary key", n,
            {"--alias", alias, "--op", "middle"},
            PsqlStatement("SELECT * FROM t ORDER BY id LIMIT 1 OFFSET " + mid + ";"), Max(1.0));
    Measure(e, "middle_idx", "middle row by its number (page worker), index category", n,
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
    // COPY streams the rows, while psql would gather the whole result of a plain SELECT in memory
    // before printing it.
    Measure(e, "scan", "full scan, every field AsString", n, {"--alias", alias, "--op", "scan"},
            PsqlCommand("COPY (SELECT * FROM t ORDER BY id) TO STDOUT"), {});

    RunPostgresExportImport(n);
}

// Export and import on the command line beside psql's \copy of the same rows in the
// same order (the key's), each import into an empty table of the benchmark's shape.
void TRunner::RunPostgresExportImport(std::int64_t n) {
    if (!Wanted("export") && !Wanted("import")) return;
    const std::string tdf = o_.dir + "/export-pg-" + std::to_string(n);
    const std::string txt = tdf + ".txt";
    // The last argument is a stem rather than a file name: the export leaves a .TDF header and a
    // .dat file with the table's name in it, as the removal below spells out.
    const TSide ours{Rowferry({"export", "--alias", "PG", "--table", TableName, tdf})};
    // \copy writes the file in the psql process, so the path is one on this machine and the server
    // needs no right to it.
    const TSide psql{PsqlArgv("\\copy (SELECT * FROM t ORDER BY id) TO '" + txt + "'")};
    MeasurePairs("PostgreSQL", "export", "export (TDF vs \\copy (SELECT ... ORDER BY id) TO file)", n, ours,
                 "psql \\copy", psql, MinRatio(0.9));
    if (!o_.keep) {
        // Removing a file that does not exist is no error for fs::remove, so the list may name
        // files that a side never wrote.
        for (const std::string& f : {tdf + ".TDF", tdf + "t.dat", txt}) fs::remove(f);
    }
    if (Wanted("import")) RunPostgresImport(n);
}

// Both sides import into the same table, so each side's result has to be read right after its own
// run, before the next reset drops it.
void TRunner::RunPostgresImport(std::int64_t n) {
    // The files both sides read, written once by each side's export of a copy of t under
    // the import table's name (a header section names its table).
    const std::string tdf = o_.dir + "/import-pg-" + std::to_string(n);
    const std::string txt = tdf + ".txt";
    // The copy must be filled and exported by both sides before the first measured run, because
    // from then on reset empties this very table.
    CreateEmptyPostgres(o_.pgConn, ImportTableName);
    PostgresRowText(o_.pgConn, std::string("INSERT INTO ") + ImportTableName + " SELECT * FROM " + TableName);
    RunOrThrow(Rowferry({"export", "--alias", "PG", "--table", ImportTableName, tdf}), "");
    RunOrThrow(PsqlArgv("\\copy (SELECT * FROM t_imp ORDER BY id) TO '" + txt + "'"), "");
    WarmFile(tdf + ImportTableName + ".dat");
    WarmFile(txt);
    {
        // One row that sums up the content: every column enters at least one aggregate. The last
        // one ties the category to its id, so categories swapped between rows show up where length
        // differs. The cast to int8 keeps the product from overflowing int4, which with six-letter
        // categories would happen above about 357 million.
        const std::string sums =
            "SELECT count(*), sum(amount), sum(qty), sum(active::int), sum(length(notes)), min(created), "
            "max(created), sum(length(name)), count(DISTINCT category), sum(id::int8 * length(category)) "
            "FROM ";
        std::string afterRf, afterPsql;  // what each side's last run left in the table
        // The CHECKPOINT writes out the pages dirtied so far, so that one run's pending writes are
        // not left for the next run to pay for.
        const auto reset = [&] {
            CreateEmptyPostgres(o_.pgConn, ImportTableName);
            PostgresRowText(o_.pgConn, "CHECKPOINT");
        };
        // The lambdas hold references to locals of this block, so the sides must not be used after
        // it ends.
        const TSide oursImport{Rowferry({"import", "--alias", "PG", "--table", ImportTableName, tdf}),
                               "/dev/null", reset,
                               [&] { afterRf = PostgresRowText(o_.pgConn, sums + ImportTableName); }};
        const TSide psqlImport{PsqlArgv("\\copy t_imp FROM '" + txt + "'"), "/dev/null", reset,
                               [&] { afterPsql = PostgresRowText(o_.pgConn, sums + ImportTableName); }};
        MeasurePairs("PostgreSQL", "import", "import into an empty table (TDF vs \\copy FROM)", n, oursImport,
                     "psql \\copy", psqlImport, MinRatio(1.2));
        // Taken from t, since the import table now holds only what the last run put there. A side
        // that matches prints "same"; otherwise its whole row is printed, and the differing
        // aggregate can be read off.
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
void TRunner::RunPostgresLarge(std::int64_t n) {
    // Generating the pictures is costly (n = 1000 rows means about 1 GB to build), so it is
    // skipped unless one of the four operations that read them was asked for.
    if (!Wanted("large_stream") && !Wanted("large_scan") && !Wanted("large_pages") && !Wanted("large_export"))
        return;
    const std::int64_t bytes = 1 << 20;
    std::cerr << "bench: generating " << n << " PostgreSQL rows of 1 MB pictures ...\n";
    TProcResult g = RunSelf({"gen-pg-large", o_.pgConn, std::to_string(n), std::to_string(bytes)});
    Note("generated " + std::to_string(n) + " PostgreSQL rows of 1 MB pictures in " + Seconds(g.Wall) + " s");
    const std::string e = "PostgreSQL";
    const std::string table = LargeTableName;
    // Reads the newest entry of results_, so it has to follow its own Measure directly, and the
    // calls are guarded by Wanted: otherwise it would report another operation's memory, or reach
    // into an empty list. The test for a positive RSS also protects the division.
    const auto memory = [&](const std::string& what) {
        const TResult& r = results_.back();
        if (r.Error.empty() && r.RfRssMb > 0)
            Note("PostgreSQL " + std::to_string(n) + " rows of 1 MB, " + what + ": peak RSS Rowferry " +
                 Fixed(r.RfRssMb, 0) + " MB, psql " + Fixed(r.PeerRssMb, 0) + " MB (psql/Rowferry " +
                 Fixed(r.PeerRssMb / r.RfRssMb, 2) + ")");
    };
    // Neither an order nor a key is asked of the peer here; the full scan below adds ORDER BY id.
    Measure(e, "large_stream", "1 MB pictures: every row of the engine's result", n,
            {"--alias", "PG", "--table", table, "--op", "stream"},
            PsqlCommand("COPY (SELECT * FROM " + table + ") TO STDOUT"), {});
    if (Wanted("large_stream")) memory("engine's result vs COPY TO STDOUT");
    Measure(e, "large_scan", "1 MB pictures: full scan, every field AsString", n,
            {"--alias", "PG", "--table", table, "--op", "scan"},
            PsqlCommand("COPY (SELECT * FROM " + table + " ORDER BY id) TO STDOUT"), {});
    if (Wanted("large_scan")) memory("full scan vs COPY TO STDOUT");
    // The two sides differ on purpose: ours walks through every row page by page, while psql holds
    // a single page of 200, so the figures compare the memory of paging with that of one page.
    Measure(e, "large_pages", "1 MB pictures: every row by pages (page worker)", n,
            {"--alias", "PG", "--table", table, "--op", "pages"},
            PsqlStatement("SELECT * FROM " + table + " ORDER BY id LIMIT 200;"), {});
    if (Wanted("large_pages")) memory("pages vs one page of 200 rows");
    const std::string tdf = o_.dir + "/export-pg-large";
    MeasurePairs(e, "large_export", "1 MB pictures: export to TDF", n,
                 {Rowferry({"export", "--alias", "PG", "--table", table, tdf})}, "psql \\copy",
                 {PsqlArgv("\\copy (SELECT * FROM " + table + " ORDER BY id) TO '" + tdf + ".txt'")}, {});
    // The same caution as in the memory lambda: pairs_.back() is this export only if it was
    // wanted, and its figures count only if it ended without an error.
    if (Wanted("large_export") && !pairs_.empty() && pairs_.back().Error.empty())
        Note("PostgreSQL " + std::to_string(n) +
             " rows of 1 MB, export vs \\copy TO file: peak RSS Rowferry " + Fixed(pairs_.back().RfRssMb, 0) +
             " MB, psql " + Fixed(pairs_.back().PeerRssMb, 0) + " MB");
    if (!o_.keep) {
        fs::remove(tdf + ".TDF");
        fs::remove(tdf + table + ".dat");
        fs::remove(tdf + ".txt");
    }
}

}  // namespace bench::driver
