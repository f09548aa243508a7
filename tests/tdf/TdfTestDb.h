#pragma once
// A database for one test: a SQLite file in a temporary folder, or a fresh database on
// the PostgreSQL server of ROWFERRY_PG_CONN (or the MariaDB one of ROWFERRY_MARIADB_CONN), reachable through
// the alias "T" of an aliases file in that folder. Dropped and removed at the end. A server that is named but
// cannot be reached fails the test with the engine's error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../PgTestServer.h"
#include "Session.h"
#include "Table.h"
#include "engines/Engine.h"

namespace tdftest {

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using TRows = std::vector<std::vector<std::string>>;

class TTestDb {
public:
    // pg: on PostgreSQL (REQUIRE_PG_SERVER first); mariadb: on MariaDB instead.
    explicit TTestDb(bool pg, bool mariadb = false) : pg_(pg || mariadb), mariadb_(mariadb) {
        const char* base = pgtest::Conn(mariadb ? "ROWFERRY_MARIADB_CONN" : "ROWFERRY_PG_CONN");
        if (pg_ && !base) throw std::runtime_error("the test server's connection is not set");
        char tmpl[] = "/tmp/rftdf.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        aliases_ = dir_ + "/aliases.ini";
        if (!pg_) {
            conn_ = engines::OpenSqlite(dir_ + "/db.sqlite", true);
            WriteFileBytes(aliases_, "[T]\r\nDriver=SQLITE\r\nPath=db.sqlite\r\n");
        } else if (mariadb) {
            static std::atomic<int> counter{0};
            dbName_ = "rftdf_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
            admin_ = engines::OpenMariadb(base, "", "");
            admin_->Execute("CREATE DATABASE " + dbName_ + " CHARACTER SET utf8mb4", {});
            const std::string conninfo = std::string(base) + " dbname=" + dbName_;
            conn_ = engines::OpenMariadb(conninfo, "", "");
            WriteFileBytes(aliases_, "[T]\r\nDriver=MARIADB\r\nConnection=" + conninfo + "\r\n");
        } else {
            static std::atomic<int> counter{0};
            dbName_ = "rftdf_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
            admin_ = engines::OpenPostgres(base, "", "");
            admin_->Execute("CREATE DATABASE " + dbName_, {});
            std::string conninfo = std::string(base) + " dbname=" + dbName_;
            conn_ = engines::OpenPostgres(conninfo, "", "");
            conn_->Execute("CREATE DOMAIN memo AS text", {});
            conn_->Execute("CREATE DOMAIN graphic AS bytea", {});
            WriteFileBytes(aliases_, "[T]\r\nDriver=POSTGRESQL\r\nConnection=" + conninfo + "\r\n");
        }
        TSession::Default().SetAliasesFile(aliases_);
    }
    ~TTestDb() {
        conn_.reset();
        if (admin_) {
            try {
                admin_->Execute("DROP DATABASE IF EXISTS " + dbName_ + (mariadb_ ? "" : " WITH (FORCE)"), {});
            } catch (...) {
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TTestDb(const TTestDb&) = delete;
    TTestDb& operator=(const TTestDb&) = delete;

    bool Pg() const { return pg_; }
    bool Mariadb() const { return mariadb_; }
    const std::string& Dir() const { return dir_; }
    const std::string& AliasesFile() const { return aliases_; }
    const std::string& PgDatabase() const { return dbName_; }  // "" on SQLite
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    engines::Connection& Conn() { return *conn_; }

    void Exec(const std::string& sql, const std::vector<engines::Param>& params = {}) {
        conn_->Execute(sql, params);
    }
    // "?" on SQLite, "$n" on PostgreSQL.
    std::string Ph(int n) const { return conn_->Placeholder(n); }
    // "INSERT INTO table VALUES (?, ?, ...)" for n values.
    void Insert(const std::string& table, const std::vector<engines::Param>& values) {
        std::string sql = "INSERT INTO " + table + " VALUES (";
        for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + Ph(static_cast<int>(i) + 1);
        Exec(sql + ")", values);
    }

    // Every row as the database itself holds it, by the first column: on SQLite each
    // value's storage class and SQL literal ("integer:12", "text:'12'"), on PostgreSQL
    // its text in the server's own form.
    TRows StoredRows(const std::string& table) {
        std::string list;
        const engines::TableInfo info = conn_->Describe(table);
        const auto& columns = info.Columns;
        for (const auto& c : columns) {
            const std::string q = conn_->QuoteIdent(c.Name);
            list += (list.empty() ? "" : ", ") + (mariadb_ ? "CAST(" + q + " AS CHAR)"
                                                  : pg_    ? q + "::text"
                                                           : "typeof(" + q + ") || ':' || quote(" + q + ")");
        }
        auto rs = conn_->Query("SELECT " + list + " FROM " + conn_->QuoteTable(info) + " ORDER BY " +
                                   conn_->QuoteIdent(columns.at(0).Name),
                               {});
        TRows rows;
        while (rs->Next()) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < rs->ColumnCount(); ++i) {
                std::string text;
                row.push_back(rs->GetText(i, ftString, text) ? text : "<null>");
            }
        }
        return rows;
    }
    std::int64_t Count(const std::string& table) {
        auto rs = conn_->Query("SELECT count(*) FROM " + conn_->QuoteTable(conn_->Describe(table)), {});
        return rs->Next() ? rs->GetParam(0).i : -1;
    }

private:
    bool pg_;  // on a server
    bool mariadb_;
    std::string dir_, aliases_, dbName_;
    std::unique_ptr<engines::Connection> admin_, conn_;
};

// The alias's database and one table, open.
struct TOpened {
    TDatabase db;
    TTable table;
    explicit TOpened(const std::string& tableName) {
        static std::atomic<int> counter{0};
        db.SetAliasName("T");
        db.SetDatabaseName("tdftest" + std::to_string(counter++));
        db.LoginPrompt = false;
        db.Open();
        table.SetDatabaseName(db.DatabaseName());
        table.SetTableName(tableName);
        table.Open();
    }
};

// Every record in the table's order, each value as its text, a null as "<null>".
inline TRows ReadRows(const std::string& tableName) {
    TOpened t(tableName);
    TRows rows;
    for (t.table.First(); !t.table.Eof(); t.table.Next()) {
        std::vector<std::string> row;
        for (int i = 0; i < t.table.FieldCount(); ++i) {
            TField& f = t.table.Fields(i);
            row.push_back(f.IsNull() ? "<null>" : f.AsString());
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tdftest
