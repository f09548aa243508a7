// Generates the benchmark tables with each engine's own bulk path: prepared inserts in
// one transaction on SQLite, COPY on PostgreSQL. Values are a pure function of the row
// id, so every size and every engine holds the same rows.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "BenchCommon.h"
#include "DateUtil.h"

namespace bench {

namespace {

// Mixes an id into 64 evenly spread bits; the arithmetic wraps around, which is well defined for
// unsigned types. Every step can be undone, so different inputs give different outputs. Any change
// here changes all generated rows, while databases from earlier runs are reused as they are, so
// old and new values would stand side by side.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The entries with quotes and a comma make CSV writers quote some of the notes. No entry may hold
// a tab, a backslash, a line break or "|": AppendCopyLine writes the notes unescaped, and
// PlainExport and PlainImport split values at "|".
const char* const Words[] = {"order",   "shipped", "late",  "invoice", "paid",    "customer", "called",
                             "again",   "about",   "the",   "parcel",  "refund",  "pending",  "note:",
                             "urgent",  "check",   "stock", "address", "changed", "\"VIP\"",  "and,",
                             "returns", "box",     "blue",  "small",   "large",   "weekly",   "report"};
// Enters the choice of each word in MakeRow, so adding or removing one changes the notes of nearly
// all rows.
constexpr int WordCount = sizeof(Words) / sizeof(Words[0]);

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    // Cannot fail: the longest 64-bit value, with its sign, takes 20 characters.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

// Owns one connection and closes it at the end of its scope, which the generators use to have the
// file closed before they rename it. Opening creates a missing file. Statements belong to the
// caller and must be finalized before the connection goes, since sqlite3_close refuses to close
// while any are left.
class TSqlite {
public:
    explicit TSqlite(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    }
    ~TSqlite() { sqlite3_close(db_); }
    TSqlite(const TSqlite&) = delete;
    TSqlite& operator=(const TSqlite&) = delete;
    void Exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The text is allocated by SQLite, so it is copied first and then given back with
            // sqlite3_free.
            std::string message = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(sql + ": " + message);
        }
    }
    // The caller gets ownership and has to call sqlite3_finalize.
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return st;
    }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Owns one libpq connection. An object of this type is always connected at first, as the
// constructor throws otherwise.
class TPg {
public:
    explicit TPg(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            // libpq returns a connection object even for a failed attempt. The destructor does not
            // run when a constructor throws, so it is freed here, after the message, which lives
            // inside it, has been copied.
            std::string message = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("cannot connect: " + message);
        }
        // "does not exist, skipping" and the like are no news here.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~TPg() { PQfinish(conn_); }
    TPg(const TPg&) = delete;
    TPg& operator=(const TPg&) = delete;
    // The expected status depends on the command: COPY ... FROM STDIN answers PGRES_COPY_IN, a
    // SELECT PGRES_TUPLES_OK. The result is cleared before the throw, and the error text quotes at
    // most the first 80 characters of the SQL.
    void Exec(const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const bool ok = PQresultStatus(r) == expected;
        std::string message = ok ? "" : PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) throw std::runtime_error(sql.substr(0, 80) + ": " + message);
    }
    PGconn* get() const { return conn_; }

private:
    PGconn* conn_;
};

// A PostgreSQL text-format COPY line of a row (no value needs escaping: the
// generator never makes tabs, backslashes or line breaks).
void AppendCopyLine(std::string& out, const TGenRow& r) {
    // The fields follow the column order of PostgresSchema, as the COPY command names no columns.
    AppendInt(out, r.Id);
    out += '\t';
    out += r.Name;
    out += '\t';
    out += r.Category;
    out += '\t';
    char buf[32];
    // The shortest text that reads back as the same double, so 12345.67 arrives on the server as
    // exactly the value that SQLite is given in binary; 32 characters are enough for any double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r.Amount);
    (void)ec;
    out.append(buf, end);
    out += '\t';
    AppendInt(out, r.Qty);
    out += '\t';
    out += r.Created;
    out += '\t';
    out += r.Active ? 't' : 'f';
    out += '\t';
    out += r.Notes;
    out += '\n';
}

}  // namespace

// The table comes first and the index second, and GenerateSqlite picks them by position. The
// declared type BOOLEAN matters too: PlainCsvExport finds the columns to write as True and False
// by that exact word.
std::vector<std::string> SqliteSchema(const std::string& table) {
    return {"CREATE TABLE " + table +
                " (id INTEGER PRIMARY KEY, name TEXT, category TEXT, amount REAL, qty INTEGER,"
                " created DATETIME TEXT, active BOOLEAN, notes CLOB)",
            "CREATE INDEX " + table + "_category ON " + table + " (category)"};
}

// The index must stay last, since GeneratePostgres runs everything before it, loads the rows and
// then runs the last statement. CREATE DOMAIN has no IF NOT EXISTS, hence the DO block. An
// existing table of this name is dropped with its rows.
std::vector<std::string> PostgresSchema(const std::string& table) {
    return {
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_type WHERE typname = 'memo') THEN "
        "CREATE DOMAIN memo AS text; END IF; END $$",
        "DROP TABLE IF EXISTS " + table,
        "CREATE TABLE " + table +
            " (id serial PRIMARY KEY, name text, category text, amount float8, qty int4,"
            " created timestamp, active boolean, notes memo)",
        "CREATE INDEX " + table + "_category ON " + table + " (category)"};
}

// The id is hashed to r, r to r2 and r2 to r3, and each column is cut from one of them, with no
// state kept between calls. The caller may pass the same row again and again: every field is
// overwritten, and the strings keep their capacity.
void MakeRow(std::int64_t id, TGenRow& row) {
    std::uint64_t r = SplitMix(static_cast<std::uint64_t>(id));
    row.Id = id;
    row.Name = "Name ";
    // Letter i comes from r shifted right by 5 * i bits, modulo 26. For r = 27 the first letter is
    // b (27 % 26 = 1) and the rest are a, as 27 >> 5 is 0. A name always has 13 characters.
    for (int i = 0; i < 8; ++i) row.Name += static_cast<char>('a' + (r >> (i * 5)) % 26);
    row.Category = "cat_";
    // Always two digits, 7 giving cat_07, so that text order equals number order and a prefix such
    // as cat_5 selects a run of neighbours. This holds for at most 100 categories, beyond which
    // the tens would no longer be a digit.
    const unsigned cat = static_cast<unsigned>((r >> 40) % CategoryCount);
    row.Category += static_cast<char>('0' + cat / 10);
    row.Category += static_cast<char>('0' + cat % 10);
    std::uint64_t r2 = SplitMix(r);
    // From 0.00 to 99999.99: a remainder of 1234567 becomes 12345.67. Some amounts are whole, such
    // as 1200 / 100 = 12, which is the case PlainCsvExport trims.
    row.Amount = static_cast<double>(r2 % 10000000) / 100.0;
    row.Qty = static_cast<std::int64_t>((r2 >> 24) % 1000);
    // Seconds since 2000-01-01 within 25 years.
    const std::int64_t secs = static_cast<std::int64_t>((r2 >> 8) % (25ull * 365 * 86400));
    // The date value counts in days, so seconds are divided by 86400: 43200 s is 0.5, noon on
    // 2000-01-01. The span is 9125 days without leap days, so the last possible date is
    // 2024-12-24.
    row.Created =
        DateTimeToIso(EncodeDate(2000, 1, 1) + static_cast<double>(secs) / 86400, IsoKind::DateTime);
    row.Active = (r2 >> 60) & 1;
    // The notes are built only by appending, so without this a reused row would carry on the notes
    // of the one before.
    row.Notes.clear();
    std::uint64_t r3 = SplitMix(r2);
    // Between 4 and 23 words.
    const int words = 4 + static_cast<int>(r3 % 20);
    for (int w = 0; w < words; ++w) {
        if (w) row.Notes += ' ';
        // Hashed again for each word; otherwise all the words of a row would be the same.
        r3 = SplitMix(r3);
        row.Notes += Words[r3 % WordCount];
    }
}

// Builds the database under a temporary name and renames it when complete, so a file at path is
// always a finished one. The inner block ends the connection before the rename.
void GenerateSqlite(const std::string& path, std::int64_t rows) {
    const std::string temp = path + ".part";
    std::filesystem::remove(temp);
    {
        TSqlite db(temp);
        // Without a journal or synchronous writes a crash can ruin the file, which is acceptable
        // for a .part file that the next attempt deletes.
        db.Exec("PRAGMA journal_mode=OFF");
        db.Exec("PRAGMA synchronous=OFF");
        db.Exec(SqliteSchema(TableName)[0]);
        // Without an open transaction SQLite would commit after each single row.
        db.Exec("BEGIN");
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("INSERT INTO ") + TableName + " VALUES (?,?,?,?,?,?,?,?)";
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        TGenRow row;
        for (std::int64_t id = 1; id <= rows; ++id) {
            MakeRow(id, row);
            sqlite3_bind_int64(st, 1, row.Id);
            // SQLITE_STATIC makes SQLite use the string's own memory without a copy. That memory
            // must stay unchanged until the step is done, and it does, as MakeRow touches the row
            // only in the next round.
            sqlite3_bind_text(st, 2, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 3, row.Category.data(), static_cast<int>(row.Category.size()),
                              SQLITE_STATIC);
            sqlite3_bind_double(st, 4, row.Amount);
            sqlite3_bind_int64(st, 5, row.Qty);
            sqlite3_bind_text(st, 6, row.Created.data(), static_cast<int>(row.Created.size()), SQLITE_STATIC);
            sqlite3_bind_int(st, 7, row.Active ? 1 : 0);
            sqlite3_bind_text(st, 8, row.Notes.data(), static_cast<int>(row.Notes.size()), SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) {
                // Copied before the finalize, because the text belongs to the connection and later
                // calls may replace it.
                std::string message = sqlite3_errmsg(db.get());
                sqlite3_finalize(st);
                throw std::runtime_error(message);
            }
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        db.Exec("COMMIT");
        // The index after the rows: one sort instead of ten million random inserts.
        db.Exec(SqliteSchema(TableName)[1]);
        // Gives the query planner statistics on the category index.
        db.Exec("ANALYZE");
    }
    std::filesystem::rename(temp, path);
}

void CreateEmptySqlite(const std::string& path, const std::string& table) {
    std::filesystem::remove(path);
    // A journal left beside a deleted database could be taken for that of the new file and rolled
    // back into it.
    std::filesystem::remove(path + "-journal");
    TSqlite db(path);
    for (const std::string& sql : SqliteSchema(table)) db.Exec(sql);
}

// Eight columns like the generated table, but with a date, due, in place of the BOOLEAN column.
// Rows are inserted by position, so the order here must match the SELECT in
// CreateSqliteImportSource. Without keyed, id is an ordinary column and the table has no index at
// all.
std::vector<std::string> SqliteImportSchema(const std::string& table, bool keyed) {
    std::vector<std::string> sql{"CREATE TABLE " + table + " (id INTEGER" + (keyed ? " PRIMARY KEY" : "") +
                                 ", name TEXT, category TEXT, amount REAL, qty INTEGER, created DATETIME,"
                                 " due DATE, notes TEXT)"};
    if (keyed) sql.push_back("CREATE INDEX " + table + "_category ON " + table + " (category)");
    return sql;
}

// Copies the generated rows into the shape of the import table, inside SQLite, and renames the
// .part file at the end as GenerateSqlite does.
void CreateSqliteImportSource(const std::string& fromPath, const std::string& path, bool keyed) {
    const std::string temp = path + ".part";
    std::filesystem::remove(temp);
    {
        TSqlite db(temp);
        db.Exec("PRAGMA journal_mode=OFF");
        db.Exec("PRAGMA synchronous=OFF");
        for (const std::string& sql : SqliteImportSchema(ImportTableName, keyed)) db.Exec(sql);
        // The path is bound as a parameter, so a quote in it needs no escaping. This must happen
        // outside a transaction, where SQLite does not allow ATTACH.
        sqlite3_stmt* st = db.Prepare("ATTACH DATABASE ? AS src");
        sqlite3_bind_text(st, 1, fromPath.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error("cannot attach " + fromPath);
        // The due date lies 0 to 89 days after created: a qty of 95 adds 95 % 90 = 5 days, so
        // 2010-01-30 becomes 2010-02-04. ORDER BY id stores the rows in key order in the plain
        // table too.
        db.Exec(
            std::string("INSERT INTO main.") + ImportTableName +
            " SELECT id, name, category, amount, qty, created, date(created, '+' || (qty % 90) || ' days'),"
            " notes FROM src." +
            TableName + " ORDER BY id");
    }
    std::filesystem::rename(temp, path);
}

// The import benchmarks use this as the reset of a side. The whole file is replaced, so nothing of
// the previous run, not even its free pages, remains.
void CreateEmptySqliteImport(const std::string& path, const std::string& table, bool keyed) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    TSqlite db(path);
    for (const std::string& sql : SqliteImportSchema(table, keyed)) db.Exec(sql);
}

// Drops and rebuilds the table, sends the rows through COPY on the same connection, and creates
// the index once they are in.
void GeneratePostgres(const std::string& conninfo, std::int64_t rows) {
    TPg pg(conninfo);
    auto schema = PostgresSchema(TableName);
    // Every statement but the last, which is the index.
    for (std::size_t i = 0; i + 1 < schema.size(); ++i) pg.Exec(schema[i]);
    // From here until the copy has ended the connection accepts only copy data, no other command.
    pg.Exec(std::string("COPY ") + TableName + " FROM STDIN", PGRES_COPY_IN);
    std::string buffer;
    TGenRow row;
    for (std::int64_t id = 1; id <= rows; ++id) {
        MakeRow(id, row);
        AppendCopyLine(buffer, row);
        // Rows are gathered and sent about 1 MB at a time, and the last row sends whatever is
        // left. With rows = 0 the loop does not run and an empty COPY is ended below.
        if (buffer.size() >= (1u << 20) || id == rows) {
            if (PQputCopyData(pg.get(), buffer.data(), static_cast<int>(buffer.size())) != 1)
                throw std::runtime_error(PQerrorMessage(pg.get()));
            buffer.clear();
        }
    }
    if (PQputCopyEnd(pg.get(), nullptr) != 1) throw std::runtime_error(PQerrorMessage(pg.get()));
    // PQputCopyEnd only hands over the end of the data; whether the server accepted the rows shows
    // in this result. The remaining results must then be read up to the null one before the
    // connection takes another command.
    PGresult* r = PQgetResult(pg.get());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string message = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    while ((r = PQgetResult(pg.get())) != nullptr) PQclear(r);
    if (!ok) throw std::runtime_error("COPY: " + message);
    pg.Exec(schema.back());
    // COPY supplied the ids itself, so the sequence behind the serial column has not moved, and a
    // later insert without an id would start at 1 and collide. After 1000 rows the next id given
    // out is 1002.
    pg.Exec(std::string("SELECT setval(pg_get_serial_sequence('") + TableName + "', 'id'), " +
                std::to_string(rows + 1) + ")",
            PGRES_TUPLES_OK);
    // Statistics and the visibility map, as a table in use would have them.
    pg.Exec(std::string("VACUUM ANALYZE ") + TableName);
}

// Works as a reset as well, since the schema drops a table of that name before creating it, index
// included.
void CreateEmptyPostgres(const std::string& conninfo, const std::string& table) {
    TPg pg(conninfo);
    for (const std::string& sql : PostgresSchema(table)) pg.Exec(sql);
}

// Eight hex digits make 4 bytes, so the row's number is repeated bytes / 4 times: for 1048576
// bytes 262144 times, with row 10 repeating 0000000a. A size that is no multiple of 4 is rounded
// down, and a picture has at least 4 bytes.
void GeneratePostgresLarge(const std::string& conninfo, std::int64_t rows, std::int64_t bytes) {
    TPg pg(conninfo);
    const std::string table = LargeTableName;
    pg.Exec(
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_type WHERE typname = 'graphic') THEN "
        "CREATE DOMAIN graphic AS bytea; END IF; END $$");
    pg.Exec("DROP TABLE IF EXISTS " + table);
    pg.Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, label text, pic graphic)");
    // Made by the server: each picture repeats its row's number, so it takes little room
    // on disk and travels at its full size.
    pg.Exec("INSERT INTO " + table + " SELECT g, 'picture ' || g, decode(repeat(lpad(to_hex(g), 8, '0'), " +
            std::to_string(std::max<std::int64_t>(1, bytes / 4)) + "), 'hex') FROM generate_series(1, " +
            std::to_string(rows) + ") g");
    pg.Exec("VACUUM ANALYZE " + table);
}

// Returns the first row only, its values joined by "|" and a null as NULL; a query without rows
// gives an empty string. SQL that cannot be prepared throws.
std::string SqliteRowText(const std::string& path, const std::string& sql) {
    TSqlite db(path);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // The pointer is valid only until the statement moves on or is finalized, so the text
            // is appended to out at once.
            const unsigned char* t = sqlite3_column_text(st, i);
            if (i) out += '|';
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
    }
    sqlite3_finalize(st);
    return out;
}

// The same text form as SqliteRowText, but an SQL error does not throw: the server's message comes
// back as the result. RunPostgres relies on this when the table does not exist yet.
std::string PostgresRowText(const std::string& conninfo, const std::string& sql) {
    TPg pg(conninfo);
    PGresult* r = PQexec(pg.get(), sql.c_str());
    std::string out;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
        for (int i = 0; i < PQnfields(r); ++i) {
            if (i) out += '|';
            out += PQgetisnull(r, 0, i) ? "NULL" : PQgetvalue(r, 0, i);
        }
    } else {
        // Also reached by commands that return no rows, such as INSERT or CHECKPOINT, for which
        // the message is empty when they succeed.
        out = PQresultErrorMessage(r);
    }
    PQclear(r);
    return out;
}

// The limit lines of the exchange-file benchmarks: the least work that export and import
// of the generated table can be done with through SQLite's C API, with no data layer and
// no text forms of our own. Export: sqlite3_step and sqlite3_column_text of every column
// into a buffered file, "|" after each value, CR LF after each row. Import: split each
// line at "|" and step one prepared INSERT with the texts bound, in one transaction.

std::int64_t PlainExport(const std::string& dbPath, const std::string& table, const std::string& outPath) {
    TSqlite db(dbPath);
    sqlite3_stmt* st = db.Prepare("SELECT * FROM " + table);
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + outPath);
    std::vector<char> buffer(1 << 20);
    // Has to come before the first write, and the buffer has to outlive the fclose below.
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const int columns = sqlite3_column_count(st);
    std::int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char* text = sqlite3_column_text(st, c);
            // The length is asked for after the text, because sqlite3_column_text may first
            // convert a number, and the byte count is that of the converted form.
            std::fwrite(text, 1, static_cast<std::size_t>(sqlite3_column_bytes(st, c)), out);
            std::fputc('|', out);
        }
        std::fwrite("\r\n", 1, 2, out);
        ++rows;
    }
    sqlite3_finalize(st);
    // The last buffered bytes are written here, so a full disk may show only now.
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + outPath);
    return rows;
}

// The export's limit line for the same bytes as Rowferry's CSV of the generated table: a
// row of the column names, then each row in key order, a BOOLEAN column's integers as
// True and False, a value quoted (its quotes doubled) where it is empty or holds a comma,
// a quote or a line break, a whole REAL without ".0", CR LF after each row.
std::int64_t PlainCsvExport(const std::string& dbPath, const std::string& outPath) {
    TSqlite db(dbPath);
    sqlite3_stmt* st = db.Prepare(std::string("SELECT * FROM ") + TableName + " ORDER BY id");
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + outPath);
    // The rows gather in a buffer of our own, written in parts of about 1 MB.
    std::string buf;
    // The extra 64 KB leave room for the row that takes the buffer past 1 MB, so it does not have
    // to grow.
    buf.reserve((1 << 20) + (64 << 10));
    const int columns = sqlite3_column_count(st);
    std::vector<bool> boolean(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const char* type = sqlite3_column_decltype(st, c);
        // The declared type is null for a column that is an expression, and the comparison is
        // exact, in capitals as SqliteSchema writes it.
        boolean[static_cast<std::size_t>(c)] = type && std::strcmp(type, "BOOLEAN") == 0;
        if (c) buf += ',';
        buf += sqlite3_column_name(st, c);
    }
    buf += "\r\n";
    std::int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (c) buf += ',';
            const int type = sqlite3_column_type(st, c);
            // A null leaves nothing between its commas, while an empty text goes on to be written
            // as two quotes, so the two can be told apart.
            if (type == SQLITE_NULL) continue;
            if (boolean[static_cast<std::size_t>(c)] && type == SQLITE_INTEGER) {
                buf += sqlite3_column_int64(st, c) ? "True" : "False";
                continue;
            }
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(st, c));
            // SQLite writes a whole REAL with ".0"; our text has none.
            if (type == SQLITE_FLOAT && size > 2 && std::memcmp(text + size - 2, ".0", 2) == 0) size -= 2;
            // The search relies on the zero byte that SQLite puts after the text.
            if (size > 0 && std::strpbrk(text, ",\"\r\n") == nullptr) {
                buf.append(text, size);
                continue;
            }
            buf += '"';
            for (const char* p = text; p != text + size;) {
                const char* quote =
                    static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(text + size - p)));
                if (!quote) {
                    buf.append(p, text + size);
                    break;
                }
                // Copies up to and including the quote, and the next line adds the second one:
                // "VIP" with its quotes comes out as """VIP""".
                buf.append(p, quote + 1);
                buf += '"';
                p = quote + 1;
            }
            buf += '"';
        }
        buf += "\r\n";
        if (buf.size() >= (1 << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), out);
            buf.clear();
        }
        ++rows;
    }
    // The rest below 1 MB, or the row of names alone when the table is empty.
    std::fwrite(buf.data(), 1, buf.size(), out);
    sqlite3_finalize(st);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + outPath);
    return rows;
}

// The table must already exist, as its column count shapes the INSERT. All rows go in as one
// transaction.
std::int64_t PlainImport(const std::string& dbPath, const std::string& table, const std::string& dataPath) {
    TSqlite db(dbPath);
    std::FILE* in = std::fopen(dataPath.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot read " + dataPath);
    // Prepared but never stepped: only its column count is needed.
    sqlite3_stmt* probe = db.Prepare("SELECT * FROM " + table);
    const int columns = sqlite3_column_count(probe);
    sqlite3_finalize(probe);
    std::string sql = "INSERT INTO " + table + " VALUES (";
    // Three columns give VALUES (?,?,?).
    for (int c = 0; c < columns; ++c) sql += c ? ",?" : "?";
    sqlite3_stmt* insert = db.Prepare(sql + ")");
    db.Exec("BEGIN");
    // A row's line, its end included, has to fit in 65535 characters; fgets would hand over a
    // longer one in pieces, each taken for a row. Generated rows have at most 23 short words of
    // notes and stay far below that.
    std::vector<char> line(1 << 16);
    std::int64_t rows = 0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), in)) {
        char* p = line.data();
        for (int c = 0; c < columns; ++c) {
            // Each value ends with its own "|", the last one too, so after the last column only CR
            // LF is left, and it is never bound.
            char* bar = std::strchr(p, '|');
            if (!bar) break;
            // The bound text points into the line buffer, which stays as it is until the step is
            // done. All values go in as text, and the column's type affinity converts them: "42"
            // is stored as the integer 42 in an INTEGER column.
            sqlite3_bind_text(insert, c + 1, p, static_cast<int>(bar - p), SQLITE_STATIC);
            p = bar + 1;
        }
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
        sqlite3_reset(insert);
        ++rows;
    }
    db.Exec("COMMIT");
    sqlite3_finalize(insert);
    std::fclose(in);
    return rows;
}

}  // namespace bench
