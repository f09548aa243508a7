// The PostgreSQL engine on servers beyond the one it writes to: a hot standby of the
// test server (browsed, never written), and a transaction-mode pooler in front of it,
// which hands each transaction to a backend of its choosing and keeps no session state.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "../PgFaults.h"
#include "../PgReplica.h"
#include "DataTestEnv.h"
#include "WaitLimit.h"

using engines::Param;
using testenv::Engine;
using testenv::TestDatabase;

namespace {

std::string Text(engines::ResultSet& rs, int col) {
    std::string s;
    rs.GetText(col, ftString, s);
    return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The message of what f throws, or "" when it throws nothing.
template <class F>
std::string ErrorOf(F f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "";
}

class PgServers : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        REQUIRE_PG_SERVER("ROWFERRY_PG_STANDBY_CONN");
        REQUIRE_PG_SERVER("ROWFERRY_PG_POOLER_CONN");
        db = std::make_unique<TestDatabase>(Engine::Postgres);
    }
    void TearDown() override {
        table.reset();
        standby.reset();
        db.reset();
    }
    std::unique_ptr<engines::Connection> Open(const char* var) {
        return engines::OpenPostgres(pgtest::OnDatabaseOf(var, db->Conn()), "", "");
    }
    // Table "items" on the primary: 6 rows (id, name, n) with an index on name.
    void MakeItems() {
        db->Exec("CREATE TABLE items (id integer PRIMARY KEY, name text, n integer)");
        db->Exec("CREATE INDEX items_name ON items (name)");
        db->Exec(
            "INSERT INTO items VALUES (1, 'pear', 3), (2, 'apple', 1), (3, 'fig', 4), (4, 'kiwi', 1),"
            " (5, 'date', 5), (6, 'lime', 9)");
    }
    // The standby's copy of the test database, connected as "dbStandby" (alias STANDBY).
    void OpenStandby() {
        pgtest::WaitForStandby(db->Conn());
        testenv::WriteFile(db->Dir().File("standby.ini"),
                           "[STANDBY]\nDriver=POSTGRESQL\nConnection=" +
                               pgtest::OnDatabaseOf("ROWFERRY_PG_STANDBY_CONN", db->Conn()) + "\n");
        TSession::Default().SetAliasesFile(db->Dir().File("standby.ini"));
        standby = std::make_unique<TDatabase>();
        standby->SetDatabaseName("dbStandby");
        standby->SetAliasName("STANDBY");
        standby->Open();
    }
    TTable& OpenTable(const std::string& name) {
        table = std::make_unique<TTable>();
        table->SetDatabaseName("dbStandby");
        table->SetTableName(name);
        table->Open();
        return *table;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next())
            out.push_back(table->FieldByName("name").AsString());
        return out;
    }
    std::vector<std::string> PrimaryRows() {
        std::vector<std::string> out;
        auto rs = db->Conn().Query("SELECT id, name, n FROM items ORDER BY id", {});
        while (rs->Next()) out.push_back(Text(*rs, 0) + "|" + Text(*rs, 1) + "|" + Text(*rs, 2));
        return out;
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TDatabase> standby;
    std::unique_ptr<TTable> table;
};

// Whether the server takes writes is known at connect, with the reason the user reads.
TEST_F(PgServers, ReadOnlyServersAreKnownAtConnect) {
    auto session = db->Conn().Clone();
    const std::string roName = pgtest::DatabaseName(db->Conn()) + "_ro";
    session->Execute("CREATE DATABASE " + roName, {});
    session->Execute("ALTER DATABASE " + roName + " SET default_transaction_read_only = on", {});
    struct Case {
        const char* name;
        std::string conninfo;
        std::string reason;  // "" where writes are taken
    };
    pgtest::WaitForStandby(db->Conn());
    for (const Case& c : {
             Case{"primary", pgtest::OnDatabaseOf("ROWFERRY_PG_CONN", db->Conn()), ""},
             Case{"pooler", pgtest::OnDatabaseOf("ROWFERRY_PG_POOLER_CONN", db->Conn()), ""},
             Case{"standby", pgtest::OnDatabaseOf("ROWFERRY_PG_STANDBY_CONN", db->Conn()),
                  "the server is a standby in recovery"},
             Case{"read-only transactions", std::string(pgtest::Conn()) + " dbname=" + roName,
                  "the server's transactions are read-only"},
         }) {
        SCOPED_TRACE(c.name);
        auto conn = engines::OpenPostgres(c.conninfo, "", "");
        EXPECT_EQ(conn->ReadOnly(), !c.reason.empty());
        EXPECT_EQ(conn->ReadOnlyReason(), c.reason);
    }
    session->Execute("DROP DATABASE " + roName + " WITH (FORCE)", {});
}

// What the primary wrote is browsed on the standby in every order and filter; every
// write is refused before it reaches the server, with a message that says why, and the
// primary's rows stay as they were.
TEST_F(PgServers, StandbyIsBrowsedAndRefusesEveryWriteAtOnce) {
    MakeItems();
    const std::vector<std::string> before = PrimaryRows();
    OpenStandby();
    TTable& t = OpenTable("items");
    EXPECT_TRUE(t.ReadOnly());
    EXPECT_EQ(Names(), (std::vector<std::string>{"pear", "apple", "fig", "kiwi", "date", "lime"}));
    t.SetIndexName("name");
    EXPECT_EQ(Names(), (std::vector<std::string>{"apple", "date", "fig", "kiwi", "lime", "pear"}));
    t.SetDescending(true);
    t.SetFilter("(n < '5')");
    t.SetFiltered(true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"pear", "kiwi", "fig", "apple"}));
    t.Last();
    EXPECT_EQ(t.FieldByName("name").AsString(), "apple");

    const std::string refused =
        "the database is read-only (the server is a standby in recovery): table items cannot be ";
    struct Write {
        const char* name;
        std::function<void()> run;
        const char* says;
    };
    for (const Write& w : std::initializer_list<Write>{
             {"edit", [&] { t.Edit(); }, "edited"},
             {"append", [&] { t.Append(); }, "edited"},
             {"delete", [&] { t.Delete(); }, "edited"},
             {"bulk append", [&] { t.BeginBulkAppend(nullptr); }, "edited"},
             {"delete all", [&] { t.EmptyTable(); }, "emptied"},
             {"delete all, closed",
              [&] {
                  t.Close();
                  t.EmptyTable();
              },
              "emptied"},
         }) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(ErrorOf(w.run), refused + w.says);
        EXPECT_FALSE(standby->Connection().InTransaction());
    }
    EXPECT_TRUE(StartsWith(refused, engines::ReadOnlyMessage));
    pgtest::WaitForStandby(db->Conn());
    EXPECT_EQ(PrimaryRows(), before);
}

// Through the pooler a transaction may land on any backend: the settings that fix the
// values' text (shortest exact floats, hex bytea) hold on every one, also when the
// database's own defaults differ and the backend the connect set them on is busy.
TEST_F(PgServers, PoolerValuesKeepTheirTextOnEveryBackend) {
    db->Exec("CREATE TABLE v (id integer PRIMARY KEY, f double precision, b bytea)");
    db->Exec("INSERT INTO v VALUES (1, 1.0 / 3, '\\x00ff41'::bytea)");
    const std::string name = pgtest::DatabaseName(db->Conn());
    db->Conn().Execute("ALTER DATABASE " + name + " SET bytea_output = 'escape'", {});
    db->Conn().Execute("ALTER DATABASE " + name + " SET extra_float_digits = 0", {});
    auto reader = Open("ROWFERRY_PG_POOLER_CONN");
    // Another client takes the backend the reader's connect ran on (the pooler hands out
    // the one used last) and keeps it: the reader's statements go to a fresh one.
    auto other = Open("ROWFERRY_PG_POOLER_CONN");
    other->Begin();
    EXPECT_EQ(pgtest::Number(*other, "SELECT 1"), 1);
    const std::string sql = "SELECT f, b FROM v";
    for (auto read : {+[](engines::Connection&c, const std::string&s) { return c.Query(s, {}); },
                      +[](engines::Connection&c, const std::string&s) { return c.ReadAll(s, {}); }}) {
        auto rs = read(*reader, sql);
        ASSERT_TRUE(rs->Next());
        std::string f, b;
        rs->GetText(0, ftFloat, f);
        rs->GetText(1, ftBlob, b);
        EXPECT_EQ(f, "0.3333333333333333");  // the shortest text that reads back exactly
        EXPECT_EQ(rs->GetParam(0).f, 1.0 / 3);
        EXPECT_EQ(b, std::string("\0\xff"
                                 "A",
                                 3));
    }
    other->Rollback();
}

// A query still being read when a write ends its transaction cannot go on through a
// pooler (the next backend has no such cursor): its reader is told so in plain words,
// rather than reading some other backend's cursor or none, and the connection goes on.
TEST_F(PgServers, PoolerEndsAQueryOpenAcrossAWriteInPlainWords) {
    db->Exec("CREATE TABLE w (id integer PRIMARY KEY)");
    db->Exec("INSERT INTO w SELECT generate_series(1, 5000)");
    auto conn = Open("ROWFERRY_PG_POOLER_CONN");
    auto rs = conn->Query("SELECT id FROM w ORDER BY id", {});
    ASSERT_TRUE(rs->Next());
    conn->Execute("UPDATE w SET id = id + 10000 WHERE id = 5000", {});
    auto other = Open("ROWFERRY_PG_POOLER_CONN");
    other->Begin();
    EXPECT_EQ(pgtest::Number(*other, "SELECT 1"), 1);
    const std::string message = ErrorOf([&] {
        while (rs->Next()) {
        }
    });
    EXPECT_NE(message.find("the connection pooler between this program and the server keeps no query open"),
              std::string::npos)
        << message;
    rs.reset();
    other->Rollback();
    EXPECT_EQ(pgtest::Number(*conn, "SELECT max(id) FROM w"), 15000);
}

// The caller's transaction, failed with a query open in it, ends as on a direct
// connection: the commit says it was rolled back, and the connection goes on.
TEST_F(PgServers, PoolerCommitOfAFailedTransactionRollsItBack) {
    db->Exec("CREATE TABLE w (id integer PRIMARY KEY)");
    db->Exec("INSERT INTO w SELECT generate_series(1, 5000)");
    auto conn = Open("ROWFERRY_PG_POOLER_CONN");
    conn->Begin();
    auto rs = conn->Query("SELECT id FROM w ORDER BY id", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_NE(ErrorOf([&] { conn->Execute("INSERT INTO w VALUES (1)", {}); }), "");
    EXPECT_EQ(ErrorOf([&] { conn->Commit(); }),
              "The transaction was rolled back because of an earlier error");
    rs.reset();
    EXPECT_FALSE(conn->InTransaction());
    EXPECT_EQ(pgtest::Number(*conn, "SELECT count(*) FROM w"), 5000);
}

// A cancel goes through the pooler (by its own cancel key) and stops the statement; the
// connection then serves the next one.
TEST_F(PgServers, PoolerPassesTheCancelOn) {
    auto conn = Open("ROWFERRY_PG_POOLER_CONN");
    auto running = std::async(std::launch::async,
                              [&] { return ErrorOf([&] { conn->Execute("SELECT pg_sleep(60)", {}); }); });
    auto watcher = Open("ROWFERRY_PG_CONN");
    pgfaults::WhenRunning(*watcher);
    conn->Interrupt();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the cancel did not stop it";
    EXPECT_NE(running.get().find("cancel"), std::string::npos);
    EXPECT_EQ(pgtest::Number(*conn, "SELECT 41 + 1"), 42);
}

// A table that a logical subscription writes into opens read-only, saying why: a row
// written here would clash with one it brings and stop it. (The subscription is made
// disabled, with no slot: its catalog entries are what the table is known by.)
TEST_F(PgServers, ASubscriptionsTableOpensReadOnlySayingWhy) {
    const std::string pub = pgtest::DatabaseName(db->Conn()) + "_pub";
    auto admin = engines::OpenPostgres(pgtest::Conn("ROWFERRY_PG_CONN"), "", "");
    admin->Execute("DROP DATABASE IF EXISTS " + pub + " WITH (FORCE)", {});
    admin->Execute("CREATE DATABASE " + pub, {});
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        try {
            db->Conn().Execute("ALTER SUBSCRIPTION s1 SET (slot_name = NONE)", {});
            db->Conn().Execute("DROP SUBSCRIPTION s1", {});
        } catch (const EDatabaseError&) {
        }
        admin->Execute("DROP DATABASE IF EXISTS " + pub + " WITH (FORCE)", {});
    }};
    {
        auto publisher =
            engines::OpenPostgres(std::string(pgtest::Conn("ROWFERRY_PG_CONN")) + " dbname=" + pub, "", "");
        publisher->Execute("CREATE TABLE items (id integer PRIMARY KEY, name text, n integer)", {});
        publisher->Execute("CREATE PUBLICATION p FOR TABLE items", {});
    }
    MakeItems();
    db->Exec("CREATE TABLE own (id integer PRIMARY KEY)");
    std::string source = std::string(pgtest::Conn("ROWFERRY_PG_CONN")) + " dbname=" + pub;
    for (std::size_t at = source.find('\''); at != std::string::npos; at = source.find('\'', at + 2))
        source.insert(at, 1, '\'');
    db->Exec("CREATE SUBSCRIPTION s1 CONNECTION '" + source +
             "' PUBLICATION p WITH (enabled = false, create_slot = false, slot_name = 'unused', copy_data = "
             "false)");

    table = std::make_unique<TTable>();
    table->SetTableName("items");
    table->Open();
    TTable& t = *table;
    EXPECT_TRUE(t.ReadOnly());
    EXPECT_EQ(Names().size(), 6u);
    const std::string why = "Table items cannot be %: the table is written by the subscription s1";
    auto says = [&](const char* what) {
        std::string s = why;
        return s.replace(s.find('%'), 1, what);
    };
    EXPECT_EQ(ErrorOf([&] { t.Edit(); }), says("edited"));
    EXPECT_EQ(ErrorOf([&] { t.Append(); }), says("edited"));
    EXPECT_EQ(ErrorOf([&] { t.BeginBulkAppend(nullptr); }), says("edited"));
    EXPECT_EQ(ErrorOf([&] { t.EmptyTable(); }), says("emptied"));
    t.Close();
    EXPECT_EQ(ErrorOf([&] { t.EmptyTable(); }), says("emptied"));
    EXPECT_EQ(PrimaryRows().size(), 6u);

    table = std::make_unique<TTable>();
    table->SetTableName("own");
    table->Open();
    EXPECT_FALSE(table->ReadOnly());
    table.reset();
}

}  // namespace
