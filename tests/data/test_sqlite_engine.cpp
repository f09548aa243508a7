// The SQLite engine through the engine interface, on real database files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "DataTestEnv.h"

using engines::Param;

namespace {

// Google Test builds a new fixture object for each test, so every test starts with its own
// temporary folder and its own e.sqlite, and tables made in one test do not reach the next.
class SqliteEngine : public ::testing::Test {
protected:
    // The true lets OpenSqlite create the file, which does not exist yet in the new folder; with
    // false the open would throw.
    void SetUp() override { db = engines::OpenSqlite(dir.File("e.sqlite"), true); }
    // Flattens a result into one list, row after row and column after column, so a 3-row, 9-column
    // result gives 27 entries. types is indexed by column without a check, so it must hold at
    // least as many entries as the query has columns.
    std::vector<std::string> Texts(const std::string& sql, std::vector<TFieldType> types) {
        auto rs = db->Query(sql, {});
        std::vector<std::string> out;
        std::string s;
        while (rs->Next()) {
            // GetText returning false stands for NULL, and the "<null>" marker keeps it apart from
            // an empty string, which is a value of its own.
            for (int c = 0; c < rs->ColumnCount(); ++c)
                out.push_back(rs->GetText(c, types[c], s) ? s : "<null>");
        }
        return out;
    }
    // The first value of a query's first row, as text.
    static std::string Texts(engines::Connection& conn, const std::string& sql) {
        auto rs = conn.Query(sql, {});
        std::string s;
        return rs->Next() && rs->GetText(0, ftString, s) ? s : "<none>";
    }
    // Declared before db, so it is destroyed after it: the connection is released while the folder
    // object still exists.
    testenv::TempDir dir;
    std::unique_ptr<engines::Connection> db;
};

TEST_F(SqliteEngine, DeclaredTypesMapToFieldTypes) {
    // One column per spelling of a type, in mixed letter case. The position matters, because the
    // expected list below is matched by index; a column added here needs its entry at the same
    // place there.
    db->Execute(
        "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, a SMALLINT, b int2, c WORD, d INT, e integer, "
        "f MEDIUMINT, g BIGINT, h INT8, i BOOLEAN, j bool, k REAL, l FLOAT, m DOUBLE, n DOUBLE PRECISION, "
        "o MONEY, p CURRENCY, q DECIMAL(10,2), r NUMERIC, s DATE, u TIME, v DATETIME, w TIMESTAMP, x TEXT, "
        "y VARCHAR(30), z CHAR(4), nodecl, aa MEMO, ab CLOB, ac LONGTEXT, ad BLOB, ae BINARY, af VARBINARY, "
        "ag GRAPHIC, ah IMAGE, ai GUID, aj UUID, ak TINYINT, al NVARCHAR(12), am BLOBBY, an WHATEVER, "
        "ao GUID TEXT, ap DATETIME TEXT, aq date text, ar TIME TEXT, as_ MEMO TEXT, at GRAPHIC BLOB, "
        "au TEXT TEXT, av BOOLEAN TEXT, aw GRAPHIC TEXT, ax GUID BLOB, ay DOUBLE TEXT)",
        {});
    // Each pair is the field type and the size. Only character types with a length carry a size:
    // VARCHAR(30) gives 30, while DECIMAL(10,2) gives 0. Unknown names fall back on SQLite's
    // affinity rules: BLOBBY contains BLOB and becomes ftBlob, WHATEVER matches no rule, gets
    // numeric affinity and becomes ftFloat.
    const std::vector<std::pair<TFieldType, int>> expected = {
        {ftAutoInc, 0},
        {ftSmallint, 0},
        {ftSmallint, 0},
        {ftWord, 0},
        {ftInteger, 0},
        {ftInteger, 0},
        {ftInteger, 0},
        {ftLargeint, 0},
        {ftLargeint, 0},
        {ftBoolean, 0},
        {ftBoolean, 0},
        {ftFloat, 0},
        {ftFloat, 0},
        {ftFloat, 0},
        {ftFloat, 0},
        {ftCurrency, 0},
        {ftCurrency, 0},
        {ftBCD, 0},
        {ftBCD, 0},
        {ftDate, 0},
        {ftTime, 0},
        {ftDateTime, 0},
        {ftDateTime, 0},
        {ftString, 0},
        {ftString, 30},
        {ftString, 4},
        {ftString, 0},
        {ftMemo, 0},
        {ftMemo, 0},
        {ftMemo, 0},
        {ftBlob, 0},
        {ftBlob, 0},
        {ftBlob, 0},
        {ftGraphic, 0},
        {ftGraphic, 0},
        {ftGuid, 0},
        {ftGuid, 0},
        {ftInteger, 0},
        {ftString, 12},
        {ftBlob, 0},
        {ftFloat, 0},
        // a type name and the word that gives SQLite the affinity keeping the bytes
        {ftGuid, 0},
        {ftDateTime, 0},
        {ftDate, 0},
        {ftTime, 0},
        {ftMemo, 0},
        {ftGraphic, 0},
        // anything else with a second word: SQLite's affinity rules, as before
        {ftString, 0},
        {ftString, 0},
        {ftString, 0},
        {ftBlob, 0},
        {ftString, 0},
    };
    auto info = db->Describe("t");
    // Fatal on purpose: the loop below indexes info.Columns up to expected.size() and would read
    // past its end if fewer columns came back.
    ASSERT_EQ(info.Columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Adds the column's name and declared type to a failure message, since the type comparison
        // alone would not say which of the many columns is wrong.
        SCOPED_TRACE(info.Columns[i].Name + " " + info.Columns[i].DeclaredType);
        EXPECT_EQ(info.Columns[i].Type, expected[i].first);
        EXPECT_EQ(info.Columns[i].Size, expected[i].second);
    }
    EXPECT_TRUE(info.Columns[0].AutoIncrement);
    EXPECT_EQ(info.KeyColumns, std::vector<std::string>{"id"});

    // Only INTEGER PRIMARY KEY is the rowid; INT PRIMARY KEY is an ordinary integer key.
    db->Execute("CREATE TABLE k1 (id INT PRIMARY KEY, v TEXT)", {});
    EXPECT_EQ(db->Describe("k1").Columns[0].Type, ftInteger);
    db->Execute("CREATE TABLE k2 (\"ID\" integer primary key, v TEXT)", {});
    // The AUTOINCREMENT keyword is not needed for ftAutoInc, and neither the lower-case type nor
    // the quoted upper-case name changes the outcome.
    EXPECT_EQ(db->Describe("k2").Columns[0].Type, ftAutoInc);
}

TEST_F(SqliteEngine, TextFormsPerType) {
    db->Execute(
        "CREATE TABLE v (f REAL, b BOOLEAN, d DATE, t TIME, dt DATETIME, i INTEGER, s TEXT, x BLOB, m MONEY)",
        {});
    struct Case {
        Param f, b, d, t, dt, i, s, x, m;
    };
    // The length is given because the text holds a NUL byte: built from the literal alone, the
    // string would end after "a". The other bytes, one that is not valid UTF-8 and a line end,
    // must come through unchanged too.
    const std::string bytes("a\0b\xff|\r\n", 7);
    db->Execute("INSERT INTO v VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                {Param::MakeFloat(0.1), Param::MakeInt(1), Param::MakeText("2020-01-05"),
                 Param::MakeText("13:45:00"), Param::MakeText("1999-12-31 23:59:59.250"), Param::MakeInt(-42),
                 Param::MakeText("Ünïcode 'x'"), Param::MakeBlob(bytes), Param::MakeFloat(12.5)});
    // Values that do not fit their declared types, which SQLite stores anyway. "soon" in a DATE
    // column and "12abc" in an INTEGER column stay text and read back as they are, the 7 put in a
    // TEXT column reads back as "7", and the T-separated date and time comes out with a space and
    // with seconds.
    db->Execute("INSERT INTO v VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                {Param::MakeFloat(36526.5), Param::MakeInt(0), Param::MakeText("soon"),
                 Param::MakeText("noon"), Param::MakeText("2001-02-03T04:05"), Param::MakeText("12abc"),
                 Param::MakeInt(7), Param::MakeText("plain"), Param::MakeInt(3)});
    db->Execute(
        "INSERT INTO v VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        {Param::MakeFloat(1e20), Param::MakeText("TRUE"), Param::MakeNull(), Param::MakeNull(),
         Param::MakeNull(), Param::MakeNull(), Param::MakeText(""), Param::MakeNull(), Param::MakeNull()});
    // One type for each column of v in declaration order, because SELECT * returns them that way
    // and Texts pairs them by position.
    const std::vector<TFieldType> types = {ftFloat,   ftBoolean, ftDate, ftTime,    ftDateTime,
                                           ftInteger, ftString,  ftBlob, ftCurrency};
    // Nine entries for each of the three rows. In the last row the empty string in s has to stay
    // "" between the "<null>" entries, and 1e20 switches to exponent form.
    const std::vector<std::string> expected = {
        "0.1",
        "True",
        "2020-01-05",
        "13:45:00",
        "1999-12-31 23:59:59.250",
        "-42",
        "Ünïcode 'x'",
        bytes,
        "12.5",
        "36526.5",
        "False",
        "soon",
        "noon",
        "2001-02-03 04:05:00",
        "12abc",
        "7",
        "plain",
        "3",
        "1E+20",
        "True",
        "<null>",
        "<null>",
        "<null>",
        "<null>",
        "",
        "<null>",
        "<null>",
    };
    // Ordering by rowid returns the rows in the order they were inserted, which the expected list
    // relies on.
    EXPECT_EQ(Texts("SELECT * FROM v ORDER BY rowid", types), expected);

    // GetParam hands values back exactly, to be bound again.
    auto rs = db->Query("SELECT f, s, x FROM v WHERE rowid = 1", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).kind, Param::Float);
    // Compared exactly, not within a tolerance: the double must come back bit for bit, as it would
    // not if it passed through a shortened text.
    EXPECT_EQ(rs->GetParam(0).f, 0.1);
    EXPECT_EQ(rs->GetParam(2).kind, Param::Blob);
    // std::string compares by length, so the bytes after the NUL are checked as well.
    EXPECT_EQ(rs->GetParam(2).s, bytes);
}

TEST_F(SqliteEngine, ToParamBindsTheStoredForm) {
    // One conversion: text read as type must become a parameter of this kind, and SQLite must then
    // give back stored.
    struct Case {
        TFieldType type;
        std::string text;
        Param::Kind kind;
        std::string stored;  // text of the stored value
    };
    // The kind can depend on the text and not just on the type: for ftBCD "12" binds as an integer
    // and "12.5" as a float. Booleans become 1 or 0 whatever the letter case, and a bare date
    // given for ftDateTime gains midnight.
    const std::vector<Case> cases = {
        {ftInteger, "42", Param::Integer, "42"},
        {ftBoolean, "true", Param::Integer, "1"},
        {ftBoolean, "False", Param::Integer, "0"},
        {ftFloat, "0.25", Param::Float, "0.25"},
        {ftBCD, "12", Param::Integer, "12"},
        {ftBCD, "12.5", Param::Float, "12.5"},
        {ftDate, "2020-01-05", Param::Text, "2020-01-05"},
        {ftDateTime, "2020-01-05", Param::Text, "2020-01-05 00:00:00"},
        {ftString, "x'y", Param::Text, "x'y"},
        {ftBlob, "b", Param::Blob, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Param p = db->ToParam(c.type, c.text);
        // Checked apart from the text, because the integer 42 and the text "42" would read back
        // alike.
        EXPECT_EQ(p.kind, c.kind);
        // Selecting the bare parameter involves no table, so no column affinity can convert the
        // value before it is read back.
        auto rs = db->Query("SELECT ?1", {p});
        ASSERT_TRUE(rs->Next());
        std::string s;
        rs->GetText(0, ftString, s);
        EXPECT_EQ(s, c.stored);
    }
}

TEST_F(SqliteEngine, TableNamesSortedWithViewsWithoutInternalTables) {
    // Execute runs all the statements in the string. The AUTOINCREMENT column makes SQLite add its
    // own sqlite_sequence table, which gives the test an internal table that must be left out.
    db->Execute(
        "CREATE TABLE zeta (id INTEGER PRIMARY KEY AUTOINCREMENT);"
        "CREATE TABLE Alpha (a);"
        "CREATE TABLE beta (b);"
        "CREATE VIEW gamma AS SELECT * FROM beta;"
        "INSERT INTO zeta DEFAULT VALUES;",
        {});
    EXPECT_EQ(db->TableNames(), (std::vector<std::string>{"Alpha", "beta", "gamma", "zeta"}));
}

TEST_F(SqliteEngine, DescribeIndexesKeysAndRowIds) {
    // The key is declared as (k2, k1) while the columns stand as k1, k2, so a result in column
    // order would show up as wrong. The expression index is placed before t_a to show that it
    // keeps its position in the list.
    db->Execute(
        "CREATE TABLE t (k1 TEXT, k2 INTEGER, a TEXT, b REAL, c TEXT UNIQUE, PRIMARY KEY (k2, k1));"
        "CREATE INDEX t_b ON t (b);"
        "CREATE INDEX t_ab ON t (a, b);"
        "CREATE INDEX t_expr ON t (lower(a));"
        "CREATE INDEX t_a ON t (a);"
        "CREATE TABLE w (id TEXT PRIMARY KEY, v) WITHOUT ROWID;"
        "CREATE VIEW vw AS SELECT a, b FROM t;",
        {});
    auto info = db->Describe("t");
    EXPECT_EQ(info.KeyColumns, (std::vector<std::string>{"k2", "k1"}));
    EXPECT_TRUE(info.HasRowId);
    EXPECT_FALSE(info.IsView);
    std::vector<std::string> names;
    // Six in all: the primary key, the UNIQUE constraint on c, and the four made with CREATE
    // INDEX. The positions used below depend on that count.
    for (const auto& i : info.Indexes) names.push_back(i.Name);
    // The primary key first, then by creation (the UNIQUE constraint's index came with the table).
    ASSERT_EQ(names.size(), 6u);
    EXPECT_TRUE(info.Indexes[0].Primary);
    EXPECT_EQ(info.Indexes[0].Columns, (std::vector<std::string>{"k2", "k1"}));
    EXPECT_EQ(info.Indexes[1].Columns, std::vector<std::string>{"c"});
    EXPECT_TRUE(info.Indexes[1].Unique);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"t_b", "t_ab", "t_expr", "t_a"}));
    // Position 4 is t_expr, after the key, the constraint, t_b and t_ab. It is listed by name but
    // has no columns, since lower(a) is not one.
    EXPECT_TRUE(info.Indexes[4].Columns.empty());  // an expression index
    EXPECT_EQ(db->RowIdExpression(info), "_rowid_");

    auto w = db->Describe("W");  // SQLite's names ignore letter case
    // The name comes back as the schema spells it, not as the caller typed it.
    EXPECT_EQ(w.Name, "w");
    EXPECT_FALSE(w.HasRowId);
    // A WITHOUT ROWID table has no row id to select, and the empty string tells the caller so.
    EXPECT_EQ(db->RowIdExpression(w), "");
    auto vw = db->Describe("vw");
    EXPECT_TRUE(vw.IsView);
    EXPECT_FALSE(vw.HasRowId);
    EXPECT_EQ(vw.Columns.size(), 2u);

    try {
        db->Describe("nothing");
        // FAIL records the failure and returns from the test; it throws nothing by default, so the
        // handler below sees only Describe's own error.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table not found: nothing");
    }
    // SQLite itself can query sqlite_master, but Describe refuses it like a table that does not
    // exist.
    EXPECT_THROW(db->Describe("sqlite_master"), EDatabaseError);
}

TEST_F(SqliteEngine, MissingFileIsAnErrorUnlessCreated) {
    const std::string path = dir.File("none.sqlite");
    try {
        engines::OpenSqlite(path, false);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Database file not found: " + path);
    }
    // The refused open must not leave an empty file behind, or the next attempt would find one and
    // succeed.
    EXPECT_FALSE(std::filesystem::exists(path));
    // The returned connection is dropped at once; the file has to be there even though no
    // statement was run.
    engines::OpenSqlite(path, true);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SqliteEngine, InsertRowsSkipsRefusedRowsAndKeepsTheOthers) {
    db->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, n INT CHECK (n >= 0))", {});
    auto info = db->Describe("t");
    // Positions 1, 2 and 3 each break a different rule, and the good row at 4 comes after them, so
    // stopping at the first refusal would lose it.
    std::vector<std::vector<Param>> rows = {
        {Param::MakeInt(1), Param::MakeText("one"), Param::MakeInt(1)},
        {Param::MakeInt(2), Param::MakeNull(), Param::MakeInt(2)},          // NOT NULL
        {Param::MakeInt(3), Param::MakeText("three"), Param::MakeInt(-3)},  // CHECK
        {Param::MakeInt(1), Param::MakeText("dup"), Param::MakeInt(4)},     // key taken
        {Param::MakeInt(5), Param::MakeText("five"), Param::MakeInt(5)},
    };
    std::vector<std::size_t> refused;
    // The callback receives the row's zero-based position in rows, not its key: the row with id 3
    // is reported as 2.
    db->InsertRows("t", info.Columns, rows, [&](std::size_t row, const std::string& message) {
        refused.push_back(row);
        EXPECT_FALSE(message.empty());
    });
    EXPECT_EQ(refused, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(Texts("SELECT id, name FROM t ORDER BY id", {ftInteger, ftString}),
              (std::vector<std::string>{"1", "one", "5", "five"}));
    // No transaction was open before the call, so none may be left open after it.
    EXPECT_FALSE(db->InTransaction());
}

// A load into an empty table makes its last plain indexes after its rows: the schema
// ends as it began, a UNIQUE index refuses its duplicate all along, and another
// connection sees every index meanwhile. A table with rows, a trigger or an index over an
// expression last keeps them all in place, and a rollback takes any drop back.
TEST_F(SqliteEngine, ALoadSetsAsideOnlyTheLastIndexesThatRefuseNoRow) {
    // In creation order the indexes are b_cat, b_code, b_n, b_cn. The UNIQUE b_code must stay, and
    // b_cat stays with it although it is plain: made again later, it would land behind b_code and
    // change the order. That leaves b_n and b_cn to set aside.
    db->Execute(
        "CREATE TABLE b (id INTEGER PRIMARY KEY, code TEXT, cat TEXT, n INTEGER);"
        "CREATE INDEX b_cat ON b (cat); CREATE UNIQUE INDEX b_code ON b (code);"
        "CREATE INDEX b_n ON b (n DESC); CREATE INDEX b_cn ON b (cat COLLATE NOCASE, n)",
        {});
    // Joins each index's name and SQL in schema order, so that a changed order, a lost DESC or a
    // lost COLLATE all make the string differ.
    const std::string schemaSql =
        "SELECT group_concat(name || ': ' || sql, '; ') FROM "
        "(SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY rowid)";
    const auto indexes = [](engines::Connection& c) {
        return Texts(c,
                     "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                     "ORDER BY rowid)");
    };
    const std::string before = Texts(*db, schemaSql);
    auto other = db->Clone();
    const auto info = db->Describe("b");
    std::vector<std::vector<Param>> rows;
    // The third row repeats "c1" from the first, so the UNIQUE index has to refuse it during the
    // load, at position 2. Rows 1 and 3 are "odd", 2 and 4 "even".
    for (int i = 1; i <= 4; ++i)
        rows.push_back({Param::MakeInt(i), Param::MakeText(i == 3 ? "c1" : "c" + std::to_string(i)),
                        Param::MakeText(i % 2 ? "odd" : "even"), Param::MakeInt(i)});
    // The load runs inside a transaction, which keeps the dropped indexes hidden from other
    // connections until the commit and lets a rollback bring them back.
    db->Begin();
    db->BeginLoad("b");
    EXPECT_EQ(indexes(*db), "b_cat,b_code");
    // The clone still reads the last committed schema, so it lists all four indexes while db lists
    // two.
    EXPECT_EQ(indexes(*other), "b_cat,b_code,b_n,b_cn");
    std::vector<std::size_t> refused;
    db->InsertRows("b", info.Columns, rows,
                   [&](std::size_t row, const std::string&) { refused.push_back(row); });
    db->Commit();
    EXPECT_EQ(refused, (std::vector<std::size_t>{2}));
    EXPECT_EQ(Texts(*db, schemaSql), before);
    // INDEXED BY makes the statement fail if b_cn is missing or unusable, so an answer proves the
    // index is back. NOCASE lets 'ODD' match 'odd'; of the two such rows, id 3 was refused, which
    // leaves 1.
    EXPECT_EQ(Texts(*db, "SELECT group_concat(id) FROM b INDEXED BY b_cn WHERE cat = 'ODD' COLLATE NOCASE"),
              "1");
    // integrity_check compares index entries with the rows, so it would report an index that was
    // made again without some of them.
    EXPECT_EQ(Texts(*db, "PRAGMA integrity_check"), "ok");

    // Starts a load and expects every index to stay. The rollback returns the table to its earlier
    // state, so the calls can follow one another; why only labels a failure.
    const auto keepsAll = [&](const std::string& all, const char* why) {
        db->Begin();
        db->BeginLoad("b");
        EXPECT_EQ(indexes(*db), all) << why;
        db->Rollback();
    };
    // Rows 1, 2 and 4 are still in the table from the load above.
    keepsAll("b_cat,b_code,b_n,b_cn", "a table with rows");
    // Empty again, the table qualifies as it did at first. This time no rows follow and the
    // transaction is rolled back, which must restore both dropped indexes in their old order.
    db->Execute("DELETE FROM b", {});
    db->Begin();
    db->BeginLoad("b");
    EXPECT_EQ(indexes(*db), "b_cat,b_code");
    db->Rollback();
    EXPECT_EQ(Texts(*db, schemaSql), before);
    db->Execute("CREATE TRIGGER b_t AFTER INSERT ON b BEGIN SELECT 1; END", {});
    keepsAll("b_cat,b_code,b_n,b_cn", "a trigger");
    // The trigger goes first, so that the new index is the only reason left to keep everything.
    // Being last, b_low leaves no plain indexes after it to set aside.
    db->Execute("DROP TRIGGER b_t; CREATE INDEX b_low ON b (lower(cat))", {});
    keepsAll("b_cat,b_code,b_n,b_cn,b_low", "an index over an expression");
}

TEST_F(SqliteEngine, QuotingKeepsOddNamesApart) {
    // Holds double quotes, a space and a semicolon, so an unescaped quote would end the name early
    // and turn the rest into SQL.
    const std::string table = "order \"items\"; DROP";
    db->Execute("CREATE TABLE " + db->QuoteIdent(table) + " (" + db->QuoteIdent("select") + " TEXT, " +
                    db->QuoteIdent("a \"b\" c") + " INT)",
                {});
    db->Execute("INSERT INTO " + db->QuoteIdent(table) + " VALUES (?1, ?2)",
                {Param::MakeText("x"), Param::MakeInt(3)});
    // Describe takes the plain name and not the quoted one; QuoteIdent is for names put into SQL
    // text.
    auto info = db->Describe(table);
    ASSERT_EQ(info.Columns.size(), 2u);
    EXPECT_EQ(info.Columns[1].Name, "a \"b\" c");
    EXPECT_EQ(db->TableNames(), std::vector<std::string>{table});
    EXPECT_EQ(Texts("SELECT * FROM " + db->QuoteIdent(table), {ftString, ftInteger}),
              (std::vector<std::string>{"x", "3"}));
}

TEST_F(SqliteEngine, InterruptStopsARunningQuery) {
    std::exception_ptr failure;  // the worker's, read once it has ended
    // Atomic because the worker sets it while the main thread polls it; failure needs no such
    // care, as it is read only after join.
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        // An exception that left the thread's function would end the whole program, so it is
        // caught here and handed over.
        try {
            // The recursion has no limit, so count(*) cannot finish by itself and only an
            // interrupt ends the query.
            auto rs = db->Query(
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                "SELECT count(*) FROM c",
                {});
            rs->Next();
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    });
    // Interrupt until the query gives up (it may not have started at the first call).
    for (int i = 0; i < 500 && !ended; ++i) {
        db->Interrupt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    // Must come before the rethrow: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), EDatabaseError);
}

TEST_F(SqliteEngine, CloneSeesTheSameFile) {
    db->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);", {});
    auto other = db->Clone();
    auto rs = other->Query("SELECT count(*) FROM t", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).i, 2);
    // Clone asks the callback whether to go on; an answer of Drop makes it throw instead of
    // returning a connection.
    EXPECT_THROW(db->Clone([] { return engines::StopRequest::Drop; }), EDatabaseError);  // told to stop first
}

// Reading leaves the file as it was: its bytes, its journal mode, and nothing beside it.
// A file or folder that may not be written opens read-only: reads work, writes are refused.
TEST_F(SqliteEngine, ReadingLeavesTheFileAsItWasAndReadOnlyFilesOpenReadOnly) {
    db->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);", {});
    // Closes the fixture's connection, so that the file copied for each case is complete and not
    // in use.
    db.reset();
    // Reads the whole file in binary mode; the empty braces stand for the end-of-stream iterator.
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        std::string journal;   // the file's journal mode before and after
        std::string readOnly;  // "", "file" or "folder"
    };
    const Case cases[] = {
        {"rollback journal", "delete", ""},
        {"write-ahead log", "wal", ""},
        {"read-only file", "delete", "file"},
        {"read-only folder", "delete", "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so the listing at the end shows only what this case left behind.
        testenv::TempDir folder;
        const std::string path = folder.File("r.sqlite");
        std::filesystem::copy_file(dir.File("e.sqlite"), path);
        // WAL mode is recorded in the database file and outlasts the connection, which is a
        // temporary closed at the end of this statement. The snapshot is taken afterwards, so the
        // switch itself does not count as a change.
        if (c.journal == "wal") engines::OpenSqlite(path, false)->Execute("PRAGMA journal_mode=WAL", {});
        const std::string before = bytes(path);
        {
            // Declared before the connections, so it is released after both have closed. It stays
            // empty for the cases that are not read-only.
            std::optional<testenv::ReadOnlyPath> locked;
            if (!c.readOnly.empty()) locked.emplace(c.readOnly == "file" ? path : folder.Path().string());
            auto conn = engines::OpenSqlite(path, false);
            auto clone = conn->Clone();
            EXPECT_EQ(conn->ReadOnly(), !c.readOnly.empty());
            EXPECT_EQ(clone->ReadOnly(), !c.readOnly.empty());
            EXPECT_EQ(Texts(*clone, "SELECT count(*) FROM t"), "2");
            // The mode must be the one the file came with: opening it may not switch a
            // rollback-journal file to WAL or back.
            EXPECT_EQ(Texts(*conn, "PRAGMA journal_mode"), c.journal);
            if (!c.readOnly.empty()) {
                try {
                    conn->Execute("INSERT INTO t VALUES (3)", {});
                    ADD_FAILURE() << "written";
                } catch (const EDatabaseError& e) {
                    EXPECT_STREQ(e.what(), "attempt to write a readonly database");
                }
            }
        }
        // Checked outside the block, once both connections are closed, because in WAL mode SQLite
        // keeps its -wal and -shm files beside the database while it is open.
        EXPECT_EQ(bytes(path), before);
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            files.push_back(e.path().filename());
        EXPECT_EQ(files, std::vector<std::string>{"r.sqlite"});
    }
}

}  // namespace

// A file that another program moves over the open one (rename(2)), or cuts short, is
// noticed at the next statement, which is refused saying what happened (writing nothing,
// never "readonly"); CheckDatabase opens the file again and says so, and the clones
// follow it to the new file from then on, never before. A file made smaller by a VACUUM
// is the same file; one moved away is named as gone.
TEST_F(SqliteEngine, AFileReplacedOrTruncatedIsOpenedAgain) {
    const std::string path = dir.File("e.sqlite");
    db->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2), (3);", {});
    // The messages share this beginning and the ending below, with the cause between them. The
    // ending belongs only to refused statements; CheckDatabase and a missing file word theirs
    // differently.
    const std::string was = "The database file " + path + " was ";
    const std::string notYet = " since it was opened: nothing was read or written (Refresh opens it again)";
    // Runs a step that must throw EDatabaseError and compares the whole message, so the wrong
    // cause fails as surely as no error.
    const auto expectError = [&](const std::function<void()>& step, const std::string& message) {
        try {
            step();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    };
    {
        // The inner block closes this connection before the file is moved, so new.sqlite is
        // complete and unused by then.
        auto other = engines::OpenSqlite(dir.File("new.sqlite"), true);
        other->Execute("CREATE TABLE t (a); INSERT INTO t VALUES (10);", {});
    }
    auto clone = db->Clone();
    ASSERT_EQ(Texts(*clone, "SELECT count(*) FROM t"), "3");
    // On POSIX systems rename replaces the name at once, while connections already open keep the
    // old file. Without a check of their own they would go on working on a file no longer
    // reachable by its path.
    ASSERT_EQ(::rename(dir.File("new.sqlite").c_str(), path.c_str()), 0);
    expectError([&] { db->Execute("INSERT INTO t VALUES (4)", {}); },
                was + "replaced by another program" + notYet);
    expectError([&] { Texts(*clone, "SELECT count(*) FROM t"); },
                was + "replaced by another program" + notYet);
    // A clone made now reads the file its source reads, and waits as the others do.
    auto late = db->Clone();
    expectError([&] { Texts(*late, "SELECT count(*) FROM t"); },
                was + "replaced by another program" + notYet);
    // The exception is the notice, not a failure: the file has been opened again by the time it is
    // thrown, and the following statements work.
    EXPECT_THROW(db->CheckDatabase(), EDatabaseReopened);
    // 10 is the only row of the new file; the old one held 1, 2 and 3.
    EXPECT_EQ(Texts(*db, "SELECT group_concat(a) FROM t"), "10");
    EXPECT_EQ(Texts(*clone, "SELECT count(*) FROM t"), "1");
    EXPECT_EQ(Texts(*late, "SELECT count(*) FROM t"), "1");
    // Written after the reopening, so the clone's "10,11" shows that both connections now use the
    // same new file.
    db->Execute("INSERT INTO t VALUES (11)", {});
    EXPECT_EQ(Texts(*clone, "SELECT group_concat(a) FROM t"), "10,11");
    // The change was reported once, so a second check has nothing more to say.
    EXPECT_NO_THROW(db->CheckDatabase());

    // Made smaller by a VACUUM of another program: nothing to tell.
    db->Execute(
        "CREATE TABLE big (b); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
        "WHERE x < 5000) INSERT INTO big SELECT randomblob(100) FROM n;",
        {});
    // 5000 rows of 100 random bytes take up about half a megabyte, so dropping the table and
    // running VACUUM makes the file clearly shorter.
    EXPECT_EQ(Texts(*clone, "SELECT count(*) FROM big"), "5000");
    engines::OpenSqlite(path, false)->Execute("DROP TABLE big; VACUUM;", {});
    // Rows 10 and 11 are still there, and the clone reads them without an error: a smaller size
    // alone is not taken for truncation.
    EXPECT_EQ(Texts(*clone, "SELECT count(*) FROM t"), "2");

    // Cut to nothing: an empty database once opened again.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    expectError([&] { Texts(*db, "SELECT count(*) FROM t"); }, was + "truncated by another program" + notYet);
    // The reopening succeeds here too, so the message ends by saying so instead of pointing to
    // Refresh.
    expectError([&] { db->CheckDatabase(); }, was + "truncated by another program; it was opened again");
    // SQLite treats a file of zero bytes as a valid database with no tables, hence a count of 0
    // and no error.
    EXPECT_EQ(Texts(*db, "SELECT count(*) FROM sqlite_master"), "0");

    // Moved away: every statement says so, and nothing is written to the file elsewhere.
    db->Execute("CREATE TABLE u (a)", {});
    ASSERT_EQ(::rename(path.c_str(), dir.File("moved.sqlite").c_str()), 0);
    // Has no ending about opening again, since nothing is left at the path to open.
    const std::string gone = was + "moved or deleted by another program";
    expectError([&] { db->Execute("INSERT INTO u VALUES (1)", {}); }, gone);
    // CheckDatabase cannot recover this case, so it gives the same message as the refused
    // statement.
    expectError([&] { db->CheckDatabase(); }, gone);
    // Opens the file under its new name: table u is there but empty, which proves the refused
    // INSERT did not reach it.
    EXPECT_EQ(Texts(*engines::OpenSqlite(dir.File("moved.sqlite"), false), "SELECT count(*) FROM u"), "0");
}
