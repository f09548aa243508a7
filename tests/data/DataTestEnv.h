#pragma once
// Test databases for the data layer: a SQLite file in a temporary folder, or a fresh
// database on the PostgreSQL test server (ROWFERRY_PG_CONN) or the MariaDB one
// (ROWFERRY_MARIADB_CONN), reached through an alias
// "TEST" of a temporary aliases file and a connected TDatabase "dbMain". A server that
// is named but cannot be reached fails the test with the engine's error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../PgTestServer.h"
#include "DbError.h"
#include "PageFinder.h"
#include "Session.h"
#include "Table.h"
#include "engines/Engine.h"

namespace testenv {

// A folder of its own, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rfdata.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Makes a file or folder one that really refuses writes while the object lives. The
// superuser (who runs the tests here) writes through every file mode, so for it the
// path is made immutable (what `chattr +i` does), which binds the superuser too; an
// ordinary user gets the write bits taken away. A write is then tried: a path that still
// takes one fails the test rather than letting it pass on a writable file.
class ReadOnlyPath {
public:
    explicit ReadOnlyPath(std::string path) : path_(std::move(path)) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) throw std::runtime_error("no such path " + path_);
        mode_ = st.st_mode & 07777;
        isDir_ = S_ISDIR(st.st_mode);
        if (::geteuid() == 0) {
            SetImmutable(true);
        } else {
            ::chmod(path_.c_str(), mode_ & ~0222);
        }
        if (Writable()) ADD_FAILURE() << path_ << " still takes writes: the test cannot make it read-only";
    }
    ~ReadOnlyPath() {
        if (::geteuid() == 0) SetImmutable(false);
        ::chmod(path_.c_str(), mode_);
    }
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

private:
    void SetImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | (isDir_ ? O_DIRECTORY : 0));
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0 && on)
                ADD_FAILURE() << "cannot make " << path_ << " immutable: " << std::strerror(errno);
        }
        ::close(fd);
    }
    bool Writable() const {
        if (!isDir_) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }
        std::string probe = path_ + "/.probe.XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

    std::string path_;
    mode_t mode_ = 0;
    bool isDir_ = false;
};

enum class Engine { Sqlite, Postgres, Mariadb };

inline const char* EngineText(Engine engine) {
    return engine == Engine::Sqlite ? "Sqlite" : engine == Engine::Postgres ? "Postgres" : "Mariadb";
}
inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) { return EngineText(info.param); }
inline void PrintTo(Engine engine, std::ostream* os) { *os << EngineText(engine); }

inline const char* PgConn() { return pgtest::Conn(); }
inline const char* MariadbConn() { return pgtest::Conn("ROWFERRY_MARIADB_CONN"); }

inline void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A fresh, empty database on one engine, connected as "dbMain" through alias "TEST".
class TestDatabase {
public:
    explicit TestDatabase(Engine engine) : engine_(engine) {
        const std::string aliases = dir_.File("aliases.ini");
        if (engine == Engine::Sqlite) {
            engines::OpenSqlite(dir_.File("test.sqlite"), true);
            WriteFile(aliases, "[TEST]\nDriver=SQLITE\nPath=test.sqlite\n");
        } else if (engine == Engine::Mariadb) {
            if (!MariadbConn()) throw std::runtime_error("ROWFERRY_MARIADB_CONN is not set");
            myName_ = "rft_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
            auto admin = engines::OpenMariadb(MariadbConn(), "", "");
            admin->Execute("DROP DATABASE IF EXISTS " + myName_, {});
            // The server's usual collation, which takes "a" and "A" as equal.
            admin->Execute("CREATE DATABASE " + myName_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                           {});
            WriteFile(aliases, "[TEST]\nDriver=MARIADB\nConnection=" + std::string(MariadbConn()) +
                                   " dbname=" + myName_ + "\n");
        } else {
            if (!PgConn()) throw std::runtime_error("ROWFERRY_PG_CONN is not set");
            pgName_ = "rft_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
            auto admin = engines::OpenPostgres(PgConn(), "", "");
            // One left by a program of the same number that was ended (a time limit) may
            // still have the pooler's idle connections.
            admin->Execute("DROP DATABASE IF EXISTS " + pgName_ + " WITH (FORCE)", {});
            admin->Execute("CREATE DATABASE " + pgName_ +
                               " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
                           {});
            WriteFile(aliases, "[TEST]\nDriver=POSTGRESQL\nConnection=" + std::string(PgConn()) +
                                   " dbname=" + pgName_ + "\n");
        }
        TSession::Default().SetAliasesFile(aliases);
        db_ = std::make_unique<TDatabase>();
        db_->SetAliasName("TEST");
        db_->Open();
        // The memo and picture types of PostgreSQL are domains of these names.
        if (engine == Engine::Postgres) {
            Conn().Execute("CREATE DOMAIN memo AS text", {});
            Conn().Execute("CREATE DOMAIN graphic AS bytea", {});
        }
    }
    ~TestDatabase() {
        db_.reset();
        if (!pgName_.empty()) {
            try {
                auto admin = engines::OpenPostgres(PgConn(), "", "");
                admin->Execute("DROP DATABASE IF EXISTS " + pgName_ + " WITH (FORCE)", {});
            } catch (...) {
            }
        }
        if (!myName_.empty()) {
            try {
                engines::OpenMariadb(MariadbConn(), "", "")
                    ->Execute("DROP DATABASE IF EXISTS " + myName_, {});
            } catch (...) {
            }
        }
        TSession::Default().SetAliasesFile("");
    }

    Engine Kind() const { return engine_; }
    TDatabase& Db() { return *db_; }
    engines::Connection& Conn() { return db_->Connection(); }
    const TempDir& Dir() const { return dir_; }

    // Runs DDL written with engine-neutral words: {ID} an integer key numbered by the
    // engine, {BLOB} binary data, {REAL} a double, {BOOL} a boolean, {DATE}, {TIME},
    // {DATETIME}, {MEMO}, {GRAPHIC}, {GUID}. On SQLite the types of text and pictures
    // have the affinity that keeps their bytes.
    void Exec(std::string sql) {
        if (engine_ == Engine::Mariadb) {
            for (const auto& [word, type] : MariadbTypes) Replace(sql, word, type);
            Conn().Execute(sql, {});
            return;
        }
        const bool pg = engine_ == Engine::Postgres;
        Replace(sql, "{ID}",
                pg ? "integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY");
        Replace(sql, "{BLOB}", pg ? "bytea" : "BLOB");
        Replace(sql, "{REAL}", pg ? "double precision" : "REAL");
        Replace(sql, "{BOOL}", pg ? "boolean" : "BOOLEAN");
        Replace(sql, "{DATETIME}", pg ? "timestamp" : "DATETIME TEXT");
        Replace(sql, "{DATE}", pg ? "date" : "DATE TEXT");
        Replace(sql, "{TIME}", pg ? "time" : "TIME TEXT");
        Replace(sql, "{MEMO}", pg ? "memo" : "CLOB");
        Replace(sql, "{GRAPHIC}", pg ? "graphic" : "GRAPHIC BLOB");
        Replace(sql, "{GUID}", pg ? "uuid" : "GUID TEXT");
        Conn().Execute(sql, {});
    }

    // A view "endless" of one integer column x whose rows never end: a read of it, or its
    // count, runs until it is stopped.
    void MakeEndlessView() {
        if (engine_ == Engine::Mariadb) {
            // The server works a recursive view out whole before its first row: a join of
            // two sequences instead, its rows made one by one.
            Conn().Execute(
                "CREATE VIEW endless AS SELECT a.seq * 1000000000 + b.seq AS x"
                " FROM seq_0_to_999999999 a, seq_1_to_1000000000 b",
                {});
            return;
        }
        Conn().Execute(std::string("CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT ") +
                           (engine_ == Engine::Postgres ? "1::bigint" : "1") +
                           " UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
                       {});
    }

private:
    // The words of Exec on MariaDB. No type of its own holds pictures: they are blobs there.
    static constexpr std::pair<const char*, const char*> MariadbTypes[] = {
        {"{ID}", "int AUTO_INCREMENT PRIMARY KEY"},
        {"{BLOB}", "longblob"},
        {"{REAL}", "double"},
        {"{BOOL}", "boolean"},
        {"{DATETIME}", "datetime(3)"},
        {"{DATE}", "date"},
        {"{TIME}", "time(3)"},
        {"{MEMO}", "longtext"},
        {"{GRAPHIC}", "longblob"},
        {"{GUID}", "uuid"},
    };
    static inline std::atomic<int> counter_{0};

    static void Replace(std::string& s, const std::string& from, const std::string& to) {
        for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
            s.replace(p, from.size(), to);
    }

    Engine engine_;
    TempDir dir_;
    std::string pgName_, myName_;
    std::unique_ptr<TDatabase> db_;
};

// Ends the test when its engine is not configured: PostgreSQL without ROWFERRY_PG_CONN,
// MariaDB without ROWFERRY_MARIADB_CONN (a skip, or a failure under CI).
#define REQUIRE_ENGINE(engine)                                                                \
    do {                                                                                      \
        if ((engine) == testenv::Engine::Postgres) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");     \
        if ((engine) == testenv::Engine::Mariadb) REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN"); \
    } while (0)

// The pages of a table's present view by their number, read the way the grid's page
// reader reads them (TPageFinder, previews of large values), on the table's connection:
// one page at a time, with no row read nearby to start from.
class ViewPages {
public:
    // count: the view's exact row count, -1 when not known.
    ViewPages(const TTable& table, engines::Connection& conn, std::int64_t count = -1)
        : spec_(table.ViewSpec()), query_(conn, spec_), loader_(conn, query_), count_(count) {
        query_.SetPreview(true);
    }
    // Row i, nullptr past the end.
    const TTableRow* Row(std::int64_t i) {
        if (i < 0) return nullptr;
        const std::int64_t p = i / TPageFinder::PageSize;
        if (p != page_) {
            loader_.Load(p, count_, {}, got_);
            page_ = p;
        }
        const std::int64_t at = i - got_.First;
        return at >= 0 && at < static_cast<std::int64_t>(got_.Rows.size())
                   ? &got_.Rows[static_cast<std::size_t>(at)]
                   : nullptr;
    }
    // Field f of row i as the grid shows it; "<none>" past the end.
    std::string Text(std::int64_t i, int f) {
        const TTableRow* row = Row(i);
        return row ? row->Values[static_cast<std::size_t>(f)].Text : "<none>";
    }

private:
    TViewSpec spec_;
    TViewQuery query_;
    TPageFinder loader_;
    std::int64_t count_;
    std::int64_t page_ = -1;
    TPageFinder::Result got_;
};

// A fresh database on the test's engine and the table a test opens on it, for the tests
// of TTable and of what reads through it.
class TableFixture : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        db = std::make_unique<TestDatabase>(GetParam());
    }
    void TearDown() override {
        table.reset();
        db.reset();
    }

    bool Pg() const { return GetParam() == Engine::Postgres; }

    // Table "nums": n rows with id 1..n, grp = id % 7, name "name<id>" and val = id / 4.
    void MakeNumbers(int n) {
        db->Exec("CREATE TABLE nums (id {ID}, grp INTEGER, name VARCHAR(20), val {REAL})");
        db->Exec("CREATE INDEX nums_grp ON nums (grp)");
        auto info = db->Conn().Describe("nums");
        std::vector<std::vector<engines::Param>> rows;
        for (int i = 1; i <= n; ++i) {
            rows.push_back({engines::Param::MakeInt(i), engines::Param::MakeInt(i % 7),
                            engines::Param::MakeText("name" + std::to_string(i)),
                            engines::Param::MakeFloat(i / 4.0)});
        }
        db->Conn().InsertRows("nums", info.Columns, rows, nullptr);
        // Explicit numbers do not move PostgreSQL's sequence on.
        if (db->Kind() == Engine::Postgres && n > 0)
            db->Conn().Execute(
                "SELECT setval(pg_get_serial_sequence('nums', 'id'), " + std::to_string(n) + ")", {});
    }

    void MakeEndlessView() { db->MakeEndlessView(); }

    // Holds "nums" from locker so that no other connection may read it: a read on this
    // table's connection waits 5 s, then fails. UnlockNums lets it go.
    void LockNums(engines::Connection& locker) {
        switch (GetParam()) {
            case Engine::Sqlite:
                locker.Execute("BEGIN EXCLUSIVE", {});
                break;
            case Engine::Postgres:
                db->Conn().Execute("SET lock_timeout = '5s'", {});
                locker.Execute("BEGIN", {});
                locker.Execute("LOCK TABLE nums IN ACCESS EXCLUSIVE MODE", {});
                break;
            case Engine::Mariadb:
                db->Conn().Execute("SET SESSION lock_wait_timeout = 5", {});
                locker.Execute("LOCK TABLES nums WRITE", {});
                break;
        }
    }
    void UnlockNums(engines::Connection& locker) {
        locker.Execute(GetParam() == Engine::Mariadb ? "UNLOCK TABLES" : "ROLLBACK", {});
    }

    TTable& Open(const std::string& name) {
        table = std::make_unique<TTable>();
        table->SetTableName(name);
        table->Open();
        return *table;
    }

    // The values of one field over a First..Eof loop.
    std::vector<std::string> Column(const std::string& field) {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next())
            out.push_back(table->FieldByName(field).AsString());
        return out;
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TTable> table;
};

}  // namespace testenv
