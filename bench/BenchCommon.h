#pragma once
// Shared pieces of the benchmark program: the generated table's shape, its row
// generator, and the entry points of the three modes (generate, measure one Rowferry
// operation, drive a whole run).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TDatabase;
class TTable;

namespace bench {

// The generated table: 8 mixed columns, the primary key in column 0 and an index on
// the category column.
inline constexpr const char* TableName = "t";
inline constexpr const char* ImportTableName = "t_imp";
// A PostgreSQL table of large rows: an id, a label and a picture of the given size.
inline constexpr const char* LargeTableName = "big_rows";
inline constexpr int CategoryCount = 100;

// SQLite and PostgreSQL statements creating a table of the benchmark's shape.
std::vector<std::string> SqliteSchema(const std::string& table);
std::vector<std::string> PostgresSchema(const std::string& table);

// One generated row; the same id always gives the same values.
struct TGenRow {
    std::int64_t Id = 0;
    std::string Name;
    std::string Category;  // "cat_00".."cat_99"
    double Amount = 0;
    std::int64_t Qty = 0;
    std::string Created;  // "YYYY-MM-DD HH:MM:SS"
    bool Active = false;
    std::string Notes;
};
void MakeRow(std::int64_t id, TGenRow& row);

// Creates the SQLite database at path with N rows through prepared inserts in one
// transaction (written under a temporary name, renamed when complete).
void GenerateSqlite(const std::string& path, std::int64_t rows);
// Creates an empty table of the benchmark's shape in a new SQLite file (replacing it).
void CreateEmptySqlite(const std::string& path, const std::string& table);
// The import's table shapes, 8 columns with DATETIME and DATE: plain (no key, no index), or
// keyed (INTEGER PRIMARY KEY and an index on the category, whose values come in random order).
std::vector<std::string> SqliteImportSchema(const std::string& table, bool keyed);
// Writes table t_imp of an import shape into a new SQLite file at path, filled from the
// benchmark table of the file fromPath (its due dates derived from the other columns). Each
// shape has its own source: a file's field matches a column of the same name and type, and
// a row-id key is of another type than a plain INTEGER.
void CreateSqliteImportSource(const std::string& fromPath, const std::string& path, bool keyed);
// Creates an empty table of an import shape in a new SQLite file (replacing it).
void CreateEmptySqliteImport(const std::string& path, const std::string& table, bool keyed);
// (Re)creates table t with N rows through COPY on the PostgreSQL server of conninfo.
void GeneratePostgres(const std::string& conninfo, std::int64_t rows);
// Drops and creates an empty table of the benchmark's shape on PostgreSQL.
void CreateEmptyPostgres(const std::string& conninfo, const std::string& table);
// (Re)creates the table of large rows with N rows of pictures of the given bytes.
void GeneratePostgresLarge(const std::string& conninfo, std::int64_t rows, std::int64_t bytes);

// The limit lines: a plain loop of sqlite3_step and sqlite3_column_text into a buffered
// file, and one that splits each line of a data file and steps one prepared INSERT in one
// transaction. Each returns the rows it wrote.
std::int64_t PlainExport(const std::string& dbPath, const std::string& table, const std::string& outPath);
std::int64_t PlainCsvExport(const std::string& dbPath, const std::string& outPath);
std::int64_t PlainImport(const std::string& dbPath, const std::string& table, const std::string& dataPath);

// Runs one Rowferry operation in this process and prints "seconds=<s> rows=<n>
// check=<text>" on stdout. args: the words after "op".
int RunOperation(const std::vector<std::string>& args);

// The grid's operations (BenchGrid.cpp), run by RunOperation with the database connected
// and the table not yet open.
bool IsGridOperation(const std::string& op);
int RunGridOperation(const std::string& op, const std::map<std::string, std::string>& options, TTable& table,
                     TDatabase& db);

inline double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench

namespace bench {

// A data source of the ODBC benchmark: its name, driver (as odbcinst.ini names it:
// "Bench SQLite3" or "Bench PostgreSQL") and its keys, one "Key=value" a line.
struct TOdbcSource {
    std::string Name, Driver, Keys;
};
// Writes odbcinst.ini and odbc.ini with these sources in folder, and points this process
// (and so every process it starts) at them through ODBCSYSINI and ODBCINI.
void WriteOdbcConfig(const std::string& folder, const std::vector<TOdbcSource>& sources);
// The PostgreSQL driver's keys for a libpq "key=value ..." string.
std::string PostgresOdbcKeys(const std::string& conninfo);

// The first row of a query as "v1|v2|...", for checks that the work was done right.
std::string SqliteRowText(const std::string& path, const std::string& sql);
std::string PostgresRowText(const std::string& conninfo, const std::string& sql);

}  // namespace bench
