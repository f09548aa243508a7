// A whole run's ODBC part: export and import on the command line through the ODBC
// drivers beside unixODBC's isql.
#include <filesystem>
#include <fstream>
#include <tuple>

#include "BenchCommon.h"
#include "BenchRunner.h"

namespace bench::driver {

namespace fs = std::filesystem;

// Export and import on the command line through the ODBC drivers (the first SQLite size
// and the PostgreSQL table), beside unixODBC's isql: "isql -b -d," prints the same rows
// in the same order, and runs the same rows as INSERT statements in one transaction.
void TRunner::RunOdbc() {
    if (!Wanted("odbc_export") && !Wanted("odbc_import")) return;
    const std::string folder = o_.dir + "/odbc";
    fs::create_directories(folder);
    const std::int64_t ns = o_.sqliteRows.empty() ? 0 : o_.sqliteRows.front();
    const bool pg = !o_.pgConn.empty() && o_.pgRows > 0;
    std::vector<TOdbcSource> sources;
    if (ns > 0) {
        sources.push_back({"RF_SQLITE", "Bench SQLite3", "Database=" + SqlitePath(ns) + "\n"});
        sources.push_back({"RF_SQLITE_IMP", "Bench SQLite3", "Database=" + ImportPath(ns, "odbc") + "\n"});
    }
    if (pg) sources.push_back({"RF_PG", "Bench PostgreSQL", PostgresOdbcKeys(o_.pgConn)});
    WriteOdbcConfig(folder, sources);
    const std::string select = folder + "/select.sql";
    std::ofstream(select) << "SELECT * FROM t ORDER BY id\n";
    for (const auto& [engine, n, dsn] :
         {std::tuple<std::string, std::int64_t, std::string>{"SQLite", ns, "RF_SQLITE"},
          {"PostgreSQL", pg ? o_.pgRows : 0, "RF_PG"}}) {
        if (n <= 0) continue;
        const std::string tdf = o_.dir + "/odbc-export-" + dsn;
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
void TRunner::WriteInsertScript(const std::string& lines, const std::string& script) {
    constexpr int OdbcGroupRows = 250;
    std::ifstream in(lines);
    std::ofstream out(script);
    out << "BEGIN;\n";
    std::string line;
    int inGroup = 0;
    while (std::getline(in, line)) {
        const auto values = line.find("VALUES");
        if (values == std::string::npos) continue;
        std::string tuple = line.substr(values + 6);
        while (!tuple.empty() && (tuple.back() == ';' || tuple.back() == ' ')) tuple.pop_back();
        out << (inGroup == 0 ? line.substr(0, values + 6) : std::string("\n,")) << tuple;
        if (++inGroup == OdbcGroupRows) {
            out << ";\n";
            inGroup = 0;
        }
    }
    if (inGroup > 0) out << ";\n";
    out << "COMMIT;\n";
}

// The import's rows once as a TDF file (Rowferry's) and once as INSERT statements in
// one transaction (isql's), each run into an empty table.
void TRunner::RunOdbcImport(const std::string& engine, std::int64_t n, const std::string& dsn) {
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
        RunOrThrow({"sqlite3", src, std::string(".mode insert ") + ImportTableName,
                    std::string("SELECT * FROM ") + ImportTableName + " ORDER BY id"},
                   body);
        reset = [&] { CreateEmptySqliteImport(target, ImportTableName, false); };
    } else {
        CreateEmptyPostgres(o_.pgConn, ImportTableName);
        PostgresRowText(o_.pgConn,
                        std::string("INSERT INTO ") + ImportTableName + " SELECT * FROM " + TableName);
        RunOrThrow(Rowferry({"export", "--alias", "PG", "--table", ImportTableName, tdf}), "");
        RunOrThrow({"psql", "-X", "-q", "-At", "-d", o_.pgConn, "-c",
                    "SELECT format('INSERT INTO t_imp VALUES (%s, %L, %L, %L, %s, %L, %L, %L);', id, name, "
                    "category, amount, qty, created, active, notes) FROM t_imp ORDER BY id"},
                   body);
        reset = [&] { CreateEmptyPostgres(o_.pgConn, ImportTableName); };
    }
    WriteInsertScript(body, script);
    const std::string sums =
        std::string("SELECT count(*), sum(qty), sum(length(name)) FROM ") + ImportTableName;
    const auto counted = [&] {
        return sqlite ? SqliteRowText(target, sums) : PostgresRowText(o_.pgConn, sums);
    };
    std::string afterRf, afterIsql;
    MeasurePairs(engine, "odbc_import", "ODBC import into an empty table (TDF vs isql, INSERTs of 250 rows)",
                 n,
                 {Rowferry({"import", "--alias", dsn, "--table", ImportTableName, tdf}), "/dev/null", reset,
                  [&] { afterRf = counted(); }},
                 "isql",
                 {{"sh", "-c", "exec isql -b -n " + dsn + " < " + script},
                  "/dev/null",
                  reset,
                  [&] { afterIsql = counted(); }},
                 {});
    Note(engine + " " + std::to_string(n) +
         " ODBC import check (count, sum(qty), sum(length(name))): Rowferry " + afterRf + "; isql " +
         afterIsql);
    if (!o_.keep)
        for (const std::string& f : {tdf + ".TDF", tdf + ImportTableName + ".dat", script, body})
            fs::remove(f);
}

}  // namespace bench::driver
