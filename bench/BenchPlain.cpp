// The limit lines of the exchange-file benchmarks: the least work that export and import
// of the generated table can be done with through SQLite's C API, with no data layer and
// no text forms of our own. Export: sqlite3_step and sqlite3_column_text of every column
// into a buffered file, "|" after each value, CR LF after each row. Import: split each
// line at "|" and step one prepared INSERT with the texts bound, in one transaction.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCommon.h"

namespace bench {

namespace {

class TDb {
public:
    explicit TDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    }
    ~TDb() { sqlite3_close(db_); }
    TDb(const TDb&) = delete;
    TDb& operator=(const TDb&) = delete;
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return st;
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

std::int64_t PlainExport(const std::string& dbPath, const std::string& outPath) {
    TDb db(dbPath);
    sqlite3_stmt* st = db.Prepare(std::string("SELECT * FROM ") + TableName);
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + outPath);
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    const int columns = sqlite3_column_count(st);
    std::int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char* text = sqlite3_column_text(st, c);
            std::fwrite(text, 1, static_cast<std::size_t>(sqlite3_column_bytes(st, c)), out);
            std::fputc('|', out);
        }
        std::fwrite("\r\n", 1, 2, out);
        ++rows;
    }
    sqlite3_finalize(st);
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + outPath);
    return rows;
}

std::int64_t PlainImport(const std::string& dbPath, const std::string& table, const std::string& dataPath) {
    TDb db(dbPath);
    std::FILE* in = std::fopen(dataPath.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot read " + dataPath);
    sqlite3_stmt* probe = db.Prepare("SELECT * FROM " + table);
    const int columns = sqlite3_column_count(probe);
    sqlite3_finalize(probe);
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (int c = 0; c < columns; ++c) sql += c ? ",?" : "?";
    sqlite3_stmt* insert = db.Prepare(sql + ")");
    db.Exec("BEGIN");
    std::vector<char> line(1 << 16);
    std::int64_t rows = 0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), in)) {
        char* p = line.data();
        for (int c = 0; c < columns; ++c) {
            char* bar = std::strchr(p, '|');
            if (!bar) break;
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
