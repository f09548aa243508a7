// TTable over both engines: navigation and paging, order, filters, editing, bulk append,
// and notifications (the background count: test_row_counter.cpp). The PostgreSQL instances run when
// ROWFERRY_PG_CONN is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DataSource.h"
#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        db = std::make_unique<TestDatabase>(GetParam());
    }
    void TearDown() override {
        table.reset();
        db.reset();
    }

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

INSTANTIATE_TEST_SUITE_P(Engines, TableTest, ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(TableTest, SequentialMovesAcrossPagesBothWays) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    EXPECT_TRUE(t.Bof());
    EXPECT_FALSE(t.Eof());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
    EXPECT_EQ(t.RecNo(), 1);

    int n = 0;
    std::int64_t expected = 1;
    for (t.First(); !t.Eof(); t.Next()) {
        ASSERT_EQ(t.FieldByName("id").AsLargeInt(), expected++);
        ++n;
    }
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(t.FieldByName("id").AsString(), "1000");  // Next at the end stays on the last record
    EXPECT_EQ(t.RecNo(), 1000);

    t.Last();
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.Bof());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1000");
    EXPECT_EQ(t.RecNo(), 1000);
    n = 0;
    expected = 1000;
    for (t.Last(); !t.Bof(); t.Prior()) {
        ASSERT_EQ(t.FieldByName("id").AsLargeInt(), expected--);
        ++n;
    }
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.RecordCount(), 1000);
}

TEST_P(TableTest, RowAtAndMoveToAgreeWithTheSequentialOrder) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    t.SetIndexName("grp");  // many equal values: the row identity breaks the ties
    std::vector<std::string> order = Column("id");
    ASSERT_EQ(order.size(), 1000u);
    const int idCol = t.FieldByName("id").Index();
    // Jumps far and near, forwards and backwards, across page boundaries.
    for (std::int64_t i : {0, 199, 200, 999, 450, 401, 400, 399, 998, 600, 601, 5, 799, 800}) {
        const TRowValues* row = t.RowAt(i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ((*row)[idCol].Text, order[i]) << i;
    }
    EXPECT_EQ(t.RowAt(1000), nullptr);
    EXPECT_EQ(t.RowAt(-1), nullptr);
    for (std::int64_t i = 999; i >= 0; --i) ASSERT_EQ((*t.RowAt(i))[idCol].Text, order[i]) << i;

    t.MoveTo(731);
    EXPECT_EQ(t.FieldByName("id").AsString(), order[731]);
    EXPECT_EQ(t.RecNo(), 732);
    t.Next();
    EXPECT_EQ(t.FieldByName("id").AsString(), order[732]);
    t.Prior();
    t.Prior();
    EXPECT_EQ(t.FieldByName("id").AsString(), order[730]);
    EXPECT_EQ(t.RecNo(), 731);

    // With the count known, deep pages near the end are read from the end.
    EXPECT_EQ(t.RecordCount(), 1000);
    auto known = t.KnownRowCount();
    EXPECT_TRUE(known.Exact);
    EXPECT_EQ(known.Rows, 1000);
    t.SetDescending(true);
    EXPECT_EQ((*t.RowAt(0))[idCol].Text, order[999]);
    EXPECT_EQ((*t.RowAt(870))[idCol].Text, order[129]);
}

TEST_P(TableTest, EmptyTableAndSingleRow) {
    db->Exec("CREATE TABLE e (id {ID}, s VARCHAR(10))");
    TTable& t = Open("e");
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RowAt(0), nullptr);
    t.Last();
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.FieldByName("s").IsNull());

    t.Append();
    t.FieldByName("s").SetAsString("only");
    t.Post();
    t.First();
    EXPECT_FALSE(t.IsEmpty());
    t.Next();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("s").AsString(), "only");
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST_P(TableTest, IndexNamesAndOrder) {
    db->Exec(
        "CREATE TABLE p (code VARCHAR(10) PRIMARY KEY, city VARCHAR(20), zip VARCHAR(10), score INTEGER)");
    db->Exec("CREATE INDEX p_score ON p (score)");
    db->Exec("CREATE INDEX p_cityzip ON p (city, zip)");
    db->Exec("CREATE INDEX p_city ON p (city)");
    db->Exec("CREATE INDEX p_score2 ON p (score)");  // same column again: reported once
    db->Exec(
        "INSERT INTO p VALUES ('c', 'Oslo', '2', 30), ('a', 'Bergen', '9', 10), ('b', 'Oslo', '1', 20), "
        "('d', NULL, '5', 20)");
    TTable& t = Open("p");
    EXPECT_EQ(t.GetIndexNames(), (std::vector<std::string>{"", "score", "p_cityzip", "city"}));
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "c", "d"}));
    t.SetIndexName("score");
    EXPECT_EQ(t.FieldByName("code").AsString(), "a");  // the first record is current
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "d", "c"}));
    t.SetIndexName("p_cityzip");
    const bool nullsFirst = db->Conn().NullsFirstAscending();
    EXPECT_EQ(Column("code"), nullsFirst ? (std::vector<std::string>{"d", "a", "b", "c"})
                                         : (std::vector<std::string>{"a", "b", "c", "d"}));
    t.SetDescending(true);
    EXPECT_EQ(Column("code"), nullsFirst ? (std::vector<std::string>{"c", "b", "a", "d"})
                                         : (std::vector<std::string>{"d", "c", "b", "a"}));
    t.SetDescending(false);
    t.SetIndexName("");
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "c", "d"}));
    try {
        t.SetIndexName("nope");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Index not found: nope");
    }
}

TEST_P(TableTest, FiltersPerTypeThroughTheTable) {
    db->Exec("CREATE TABLE f (id {ID}, cat VARCHAR(20), len {REAL}, born {DATE}, ok {BOOL}, n INTEGER)");
    db->Exec(
        "INSERT INTO f (cat, len, born, ok, n) VALUES ('Shark', 10.5, '2001-05-01', TRUE, 1), "
        "('Shad', 3, '1999-12-31', FALSE, 2), ('shrimp', 1.25, '2001-05-02', TRUE, 3), "
        "('Eel', NULL, NULL, NULL, NULL), ('Sh', 7, '2010-01-01', FALSE, 5)");
    TTable& t = Open("f");
    struct Case {
        std::string filter;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"(cat = 'Sh*')", {"1", "2", "5"}},  // a prefix, case-sensitive
        {"(cat <> 'Sh*')", {"3", "4"}},
        {"(cat >= 'Sh')", {"1", "2", "3", "5"}},
        {"(len > '3')", {"1", "5"}},
        {"(len <= '3')", {"2", "3"}},
        {"(born < '2001-05-02')", {"1", "2"}},
        {"(ok = 'True')", {"1", "3"}},
        {"(n <> '2') AND (len < '8')", {"3", "5"}},
        {"(cat = 'Eel')", {"4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        t.SetFiltered(false);
        t.SetFilter(c.filter);
        t.SetFiltered(true);
        EXPECT_EQ(Column("id"), c.ids);
        EXPECT_EQ(t.RecordCount(), static_cast<std::int64_t>(c.ids.size()));
    }
    t.SetFiltered(false);
    EXPECT_EQ(Column("id").size(), 5u);
}

TEST_P(TableTest, FilterThatDoesNotCompileLeavesTheTableUnfiltered) {
    MakeNumbers(20);
    TTable& t = Open("nums");
    t.SetFilter("(grp = '3')");
    // Refused when set: the text stays the previous one.
    EXPECT_THROW(t.SetFilter("(val = 'abc')"), EDatabaseError);
    EXPECT_EQ(t.Filter(), "(grp = '3')");
    EXPECT_THROW(t.SetFilter("(nosuch = '1')"), EDatabaseError);

    // Set while closed, refused when filtering is switched on.
    t.Close();
    t.SetFilter("(val = 'abc')");
    t.Open();
    EXPECT_THROW(t.SetFiltered(true), EDatabaseError);
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 20);

    t.SetFilter("(grp = '3')");
    t.SetFiltered(true);
    t.Next();
    t.SetFiltered(false);  // switching off makes the first record current
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
    EXPECT_TRUE(t.Bof());
}

TEST_P(TableTest, AppendEditPostCancelDelete) {
    MakeNumbers(5);
    TTable& t = Open("nums");
    t.Append();
    EXPECT_EQ(t.State(), dsInsert);
    EXPECT_TRUE(t.FieldByName("name").IsNull());
    t.FieldByName("name").SetAsString("new");
    t.FieldByName("grp").SetAsInteger(3);
    EXPECT_TRUE(t.Modified());
    t.Post();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.FieldByName("name").AsString(), "new");
    EXPECT_EQ(t.FieldByName("id").AsString(), "6");  // numbered by the engine and read back
    EXPECT_EQ(t.RecNo(), 6);
    EXPECT_EQ(t.RecordCount(), 6);

    t.First();
    t.Next();
    t.Edit();
    t.FieldByName("name").SetAsString("changed");
    t.Cancel();
    EXPECT_EQ(t.FieldByName("name").AsString(), "name2");
    t.Edit();
    t.FieldByName("name").SetAsString("changed");
    t.Post();
    EXPECT_EQ(t.FieldByName("name").AsString(), "changed");
    EXPECT_EQ(t.FieldByName("id").AsString(), "2");
    EXPECT_EQ(Column("name"),
              (std::vector<std::string>{"name1", "changed", "name3", "name4", "name5", "new"}));

    t.First();
    t.Next();
    t.Delete();  // the next record becomes current
    EXPECT_EQ(t.FieldByName("id").AsString(), "3");
    t.Last();
    t.Delete();  // at the end: the one before
    EXPECT_EQ(t.FieldByName("id").AsString(), "5");
    EXPECT_EQ(Column("id"), (std::vector<std::string>{"1", "3", "4", "5"}));
    EXPECT_EQ(t.RecordCount(), 4);

    // Assignments outside insert and edit are refused.
    try {
        t.FieldByName("name").SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table nums is not in edit or insert mode");
    }
}

TEST_P(TableTest, AppendPostsAModifiedRecordAndCancelsAnUnmodifiedOne) {
    MakeNumbers(2);
    TTable& t = Open("nums");
    t.Append();
    t.Append();  // nothing assigned: cancelled, not stored
    t.FieldByName("name").SetAsString("third");
    t.Append();  // modified: posted first
    EXPECT_EQ(t.State(), dsInsert);
    t.FieldByName("name").SetAsString("fourth");
    t.Edit();  // already inserting: nothing changes
    EXPECT_EQ(t.State(), dsInsert);
    t.First();  // moving posts too
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"name1", "name2", "third", "fourth"}));
    t.Edit();
    t.Append();  // an unmodified edit is cancelled
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 4);
}

TEST_P(TableTest, FailedPostWritesNothingAndKeepsTheRecord) {
    db->Exec("CREATE TABLE u (id {ID}, code VARCHAR(10) NOT NULL UNIQUE, qty INTEGER CHECK (qty > 0))");
    db->Exec("INSERT INTO u (code, qty) VALUES ('A', 1)");
    TTable& t = Open("u");
    t.Append();
    t.FieldByName("code").SetAsString("A");  // taken
    t.FieldByName("qty").SetAsInteger(5);
    EXPECT_THROW(t.Post(), EDatabaseError);
    EXPECT_EQ(t.State(), dsInsert);
    EXPECT_EQ(t.FieldByName("code").AsString(), "A");
    t.FieldByName("code").SetAsString("B");
    t.Post();
    t.Edit();
    t.FieldByName("qty").SetAsInteger(-1);
    t.FieldByName("code").SetAsString("C");
    EXPECT_THROW(t.Post(), EDatabaseError);
    EXPECT_EQ(t.State(), dsEdit);
    t.Cancel();
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"A", "B"}));
    t.Last();
    EXPECT_EQ(t.FieldByName("qty").AsString(), "5");
    // The Append rule posts the failing record and so raises too.
    t.Append();
    t.FieldByName("qty").SetAsInteger(2);  // code left null
    EXPECT_THROW(t.Append(), EDatabaseError);
    EXPECT_EQ(t.State(), dsInsert);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 2);
}

TEST_P(TableTest, ViewsAndMissingTables) {
    MakeNumbers(3);
    db->Exec("CREATE VIEW numview AS SELECT id, name FROM nums");
    TTable& t = Open("numview");
    EXPECT_TRUE(t.ReadOnly());
    EXPECT_EQ(Column("name").size(), 3u);
    const std::string message = "Table numview cannot be edited: it is a view";
    for (auto action : {&TTable::Edit, &TTable::Delete, &TTable::Append, &TTable::Insert}) {
        try {
            (t.*action)();
            FAIL();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    t.Close();
    t.SetTableName("nosuch");
    try {
        t.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table not found: nosuch");
    }
    EXPECT_FALSE(t.Active());
}

TEST_P(TableTest, OddNamesAreQuoted) {
    const std::string name = "my \"odd\" table; select";
    auto& c = db->Conn();
    c.Execute("CREATE TABLE " + c.QuoteIdent(name) + " (" + c.QuoteIdent("Species No") +
                  " INTEGER PRIMARY KEY, " + c.QuoteIdent("from") + " VARCHAR(20), " +
                  c.QuoteIdent("it's \"x\"") + " INTEGER)",
              {});
    c.Execute("CREATE INDEX " + c.QuoteIdent("idx \"q\"") + " ON " + c.QuoteIdent(name) + " (" +
                  c.QuoteIdent("from") + ")",
              {});
    TTable& t = Open(name);
    EXPECT_EQ(t.GetIndexNames(), (std::vector<std::string>{"", "from"}));
    for (int i : {3, 1, 2}) {
        t.Append();
        t.FieldByName("Species No").SetAsInteger(i);
        t.FieldByName("from").SetAsString(i == 2 ? "O'Brien \"the\"" : "x" + std::to_string(i));
        t.FieldByName("it's \"x\"").SetAsInteger(i * 10);
        t.Post();
    }
    t.SetIndexName("from");
    t.SetFilter("(from = 'O''Brien \"the\"')");
    t.SetFiltered(true);
    EXPECT_EQ(Column("Species No"), std::vector<std::string>{"2"});
    t.Edit();
    t.FieldByName("it's \"x\"").SetAsInteger(99);
    t.Post();
    t.Delete();
    t.SetFiltered(false);
    EXPECT_EQ(Column("Species No"), (std::vector<std::string>{"1", "3"}));
    t.EmptyTable();
    EXPECT_TRUE(t.IsEmpty());
}

TEST_P(TableTest, BulkAppendReportsRefusedRecordsAndStoresTheRest) {
    db->Exec(
        "CREATE TABLE b (id {ID}, code VARCHAR(10) NOT NULL, n INTEGER DEFAULT 7, CONSTRAINT b_code UNIQUE "
        "(code))");
    TTable& t = Open("b");
    std::vector<std::pair<std::int64_t, std::string>> rejected;
    t.BeginBulkAppend(
        [&](std::int64_t tag, const std::string& message) { rejected.emplace_back(tag, message); });
    for (int i = 1; i <= 25000; ++i) {
        t.SetRecordTag(i);
        t.Append();
        // Line 10 repeats a code, line 20011 (in the third batch) leaves it null.
        if (i != 20011)
            t.FieldByName("code").SetAsString(i == 10 ? "c1" : "c" + std::to_string(i));
        else
            t.FieldByName("n").SetAsInteger(1);
        t.Post();
    }
    t.EndBulkAppend();
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0].first, 10);
    EXPECT_EQ(rejected[1].first, 20011);
    EXPECT_EQ(t.RecordCount(), 24998);
    t.SetFilter("(code = 'c2')");
    t.SetFiltered(true);
    EXPECT_EQ(t.FieldByName("n").AsString(), "7");  // an unassigned field takes its default
    EXPECT_EQ(t.State(), dsBrowse);
}

// How a bulk append ends in the cases below.
enum class BulkEnd { End, ErrorThenEnd, Close, Destroy };

TEST_P(TableTest, BulkAppendStoresExactlyTheAcceptedRecordsHoweverItEnds) {
    db->Exec("CREATE TABLE b (id {ID}, code VARCHAR(10) NOT NULL, CONSTRAINT b_code UNIQUE (code))");
    // A second connection sees only what was committed.
    auto other = db->Conn().Clone();
    auto storedCodes = [&] {
        std::vector<std::string> codes;
        auto rs = other->Query("SELECT code FROM b ORDER BY id", {});
        std::string s;
        while (rs->Next()) {
            rs->GetText(0, ftString, s);
            codes.push_back(s);
        }
        return codes;
    };
    for (BulkEnd how : {BulkEnd::End, BulkEnd::ErrorThenEnd, BulkEnd::Close, BulkEnd::Destroy}) {
        SCOPED_TRACE(static_cast<int>(how));
        db->Conn().Execute("DELETE FROM b", {});
        TTable& t = Open("b");
        std::vector<std::int64_t> rejected;
        t.BeginBulkAppend([&](std::int64_t tag, const std::string&) { rejected.push_back(tag); });
        // Three batches and a part; every 3000th record repeats an earlier code and is refused.
        const int total = 32500, stopAt = 21234;
        std::vector<std::string> expected;
        try {
            for (int i = 1; i <= total; ++i) {
                if (how == BulkEnd::ErrorThenEnd && i == stopAt) throw std::runtime_error("input failed");
                t.SetRecordTag(i);
                t.Append();
                const bool repeat = i % 3000 == 0;
                const std::string code = repeat ? "c1" : "c" + std::to_string(i);
                t.FieldByName("code").SetAsString(code);
                t.Post();
                if (!repeat) expected.push_back(code);
            }
        } catch (const std::runtime_error&) {
            // as an import does on a bad line: end the append and report
        }
        // What comes last is still queued: only the end writes it.
        ASSERT_LT(storedCodes().size(), expected.size());
        if (how == BulkEnd::Close)
            t.Close();
        else if (how == BulkEnd::Destroy)
            table.reset();
        else
            t.EndBulkAppend();
        EXPECT_EQ(storedCodes(), expected);
        std::vector<std::int64_t> wanted;
        const int last = how == BulkEnd::ErrorThenEnd ? stopAt - 1 : total;
        for (int i = 3000; i <= last; i += 3000) wanted.push_back(i);
        EXPECT_EQ(rejected, wanted);
        EXPECT_FALSE(db->Db().InTransaction());
        if (how == BulkEnd::End || how == BulkEnd::ErrorThenEnd) {
            EXPECT_EQ(t.RecordCount(), static_cast<std::int64_t>(expected.size()));
            EXPECT_EQ(t.State(), dsBrowse);
        }
    }
}

TEST_P(TableTest, BulkAppendInsideTheCallersTransactionLeavesItToTheCaller) {
    db->Exec("CREATE TABLE b (id {ID}, code VARCHAR(10) NOT NULL, CONSTRAINT b_code UNIQUE (code))");
    TTable& t = Open("b");
    db->Db().StartTransaction();
    std::vector<std::int64_t> rejected;
    t.BeginBulkAppend([&](std::int64_t tag, const std::string&) { rejected.push_back(tag); });
    for (int i = 1; i <= 12000; ++i) {
        t.SetRecordTag(i);
        t.Append();
        t.FieldByName("code").SetAsString(i == 11000 ? "c5" : "c" + std::to_string(i));
        t.Post();
    }
    t.EndBulkAppend();
    EXPECT_EQ(rejected, std::vector<std::int64_t>{11000});
    ASSERT_TRUE(db->Db().InTransaction());
    EXPECT_EQ(t.RecordCount(), 11999);
    db->Db().Rollback();
    t.Refresh();
    EXPECT_EQ(t.RecordCount(), 0);
}

TEST_P(TableTest, BulkAppendCancelledInsideABatchStoresNothingAndLeavesTheConnectionUsable) {
    db->Exec("CREATE TABLE b (id {ID}, code VARCHAR(10))");
    TTable& t = Open("b");
    auto post = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            t.Append();
            t.FieldByName("code").SetAsString("c" + std::to_string(i));
            t.Post();
        }
    };
    // Inside the caller's transaction too: back to where the append began, no further.
    for (const bool callers : {false, true}) {
        SCOPED_TRACE(callers);
        if (callers) db->Db().StartTransaction();
        t.BeginBulkAppend(nullptr);
        const int batch = static_cast<int>(db->Conn().BulkBatchRows());
        post(1, batch + batch / 2);  // one batch written, the next one half sent
        t.CancelBulkAppend();
        EXPECT_EQ(db->Db().InTransaction(), callers);
        EXPECT_EQ(t.RecordCount(), 0);
        // The connection takes the next statements: an append of its own, and another bulk one.
        post(1, 1);
        t.BeginBulkAppend(nullptr);
        post(2, batch + 2000);
        t.EndBulkAppend();
        if (callers) db->Db().Commit();
        EXPECT_EQ(t.RecordCount(), batch + 2000);
        t.EmptyTable();
    }
}

TEST_P(TableTest, BulkAppendOfLargeValuesWritesABatchBeforeItHoldsTooMuch) {
    db->Exec("CREATE TABLE b (id {ID}, code {MEMO})");
    TTable& t = Open("b");
    t.BeginBulkAppend(nullptr);
    const std::string large(1 << 20, 'x');
    for (int i = 1; i <= 80; ++i) {
        t.Append();
        t.FieldByName("code").SetAsString(large);
        t.Post();
    }
    // 80 MB queued: the first batch was written long before a batch's count of rows.
    auto count = [&] {
        auto rs = db->Conn().Query("SELECT count(*) FROM b", {});
        return rs->Next() ? rs->GetParam(0).i : -1;
    };
    const std::int64_t written = count();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 80);
    t.EndBulkAppend();
    EXPECT_EQ(count(), 80);
}

TEST_P(TableTest, BulkAppendWhoseTransactionEndedRaisesAndStoresNothing) {
    db->Exec("CREATE TABLE b (id {ID}, code VARCHAR(10))");
    TTable& t = Open("b");
    t.BeginBulkAppend(nullptr);
    auto post = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            t.Append();
            t.FieldByName("code").SetAsString("c" + std::to_string(i));
            t.Post();
        }
    };
    const int batch = static_cast<int>(db->Conn().BulkBatchRows());
    post(1, batch);         // one batch written into the transaction
    db->Conn().Rollback();  // as a lost connection ends it: nothing to commit
    post(batch + 1, batch + 100);
    EXPECT_THROW(t.EndBulkAppend(), EDatabaseError);
    EXPECT_FALSE(db->Db().InTransaction());
    EXPECT_EQ(t.State(), dsBrowse);
    t.Refresh();
    EXPECT_EQ(t.RecordCount(), 0);  // not the later records alone either
}

TEST_P(TableTest, FirstPageAndSequentialLoopAgree) {
    MakeNumbers(450);
    TTable& t = Open("nums");
    const int idCol = t.FieldByName("id").Index();
    // The grid's rows, read first, then a loop, and the other way round after a filter.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::string> grid;
        for (std::int64_t i = 0; const TRowValues* row = t.RowAt(i); ++i) grid.push_back((*row)[idCol].Text);
        EXPECT_EQ(t.FieldByName("id").AsString(), grid.at(0));
        EXPECT_EQ(t.RecNo(), 1);
        std::vector<std::string> loop = Column("id");
        EXPECT_EQ(loop, grid);
        EXPECT_EQ(loop.size(), pass == 0 ? 450u : 64u);
        t.SetFilter("(grp = '3')");
        t.SetFiltered(true);
        loop = Column("id");
        t.SetFiltered(false);
        t.SetFiltered(true);
    }

    // Along the first page and past its end, both ways.
    t.SetFiltered(false);
    t.MoveTo(197);
    for (const char* want : {"199", "200", "201", "202"}) {
        t.Next();
        EXPECT_EQ(t.FieldByName("id").AsString(), want);
    }
    for (const char* want : {"201", "200", "199", "198"}) {
        t.Prior();
        EXPECT_EQ(t.FieldByName("id").AsString(), want);
    }
    t.Next();
    EXPECT_EQ(t.FieldByName("id").AsString(), "199");
    EXPECT_EQ(t.RecNo(), 199);
    EXPECT_EQ((*t.RowAt(198))[idCol].Text, "199");
}

// A filtered view in the order of the row identity: its first page may be read along the
// identity from its first rows, where many pass, and must still be the first rows that
// pass, wherever they lie and whichever way the order runs.
TEST_P(TableTest, TheFirstPageOfAFilterIsTheFirstRowsThatPass) {
    MakeNumbers(12000);
    TTable& t = Open("nums");
    const int idCol = t.FieldByName("id").Index();
    struct Case {
        const char* filter;
        std::function<bool(int)> pass;  // of the id
    };
    const std::vector<Case> cases = {
        {"(grp < '6')", [](int id) { return id % 7 < 6; }},  // most rows
        {"(grp = '3')", [](int id) { return id % 7 == 3; }},
        // Rows only far from the first ids, rows across the ten-thousandth, a few early ones.
        {"(val >= '2700')", [](int id) { return id >= 10800; }},
        {"(val >= '2487.5') AND (val < '2512.5')", [](int id) { return id >= 9950 && id < 10050; }},
        {"(val < '30') AND (grp <> '0')", [](int id) { return id < 120 && id % 7 != 0; }},
        {"(name = 'name9999*')", [](int id) { return std::to_string(id).rfind("9999", 0) == 0; }},
        {"(grp = '9')", [](int) { return false; }},
    };
    auto check = [&](int firstId) {
        for (bool desc : {false, true}) {
            t.SetDescending(desc);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.filter) + (desc ? " descending" : " ascending") + " from id " +
                             std::to_string(firstId));
                t.SetFiltered(false);
                t.SetFilter(c.filter);
                t.SetFiltered(true);
                std::vector<std::string> expected;
                for (int id = firstId; id <= 12000; ++id)
                    if (c.pass(id)) expected.push_back(std::to_string(id));
                if (desc) std::reverse(expected.begin(), expected.end());
                for (std::size_t i = 0; i < std::min<std::size_t>(expected.size(), 250); ++i) {
                    const TRowValues* row = t.RowAt(static_cast<std::int64_t>(i));
                    ASSERT_NE(row, nullptr) << i;
                    EXPECT_EQ((*row)[idCol].Text, expected[i]) << i;
                }
                EXPECT_EQ(Column("id"), expected);
            }
        }
        t.SetFiltered(false);
        t.SetDescending(false);
    };
    check(1);
    // The first ids gone: the rows read first are counted from the first id there is.
    db->Conn().Execute("DELETE FROM nums WHERE id < 4000", {});
    t.Refresh();
    check(4000);
}

TEST_P(TableTest, RowAtByIntegerKeyMatchesTheWalkWithAndWithoutGaps) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    const int idCol = t.FieldByName("id").Index();
    auto check = [&](const std::string& what) {
        for (bool desc : {false, true}) {
            SCOPED_TRACE(what + (desc ? " descending" : " ascending"));
            t.SetDescending(desc);
            const std::vector<std::string> walk = Column("id");
            // Jumps are what the known count allows to go by key.
            ASSERT_EQ(t.RecordCount(), static_cast<std::int64_t>(walk.size()));
            for (std::size_t i : {walk.size() / 2, walk.size() - 1, std::size_t{0}, std::size_t{201},
                                  walk.size() / 3, std::size_t{599}, std::size_t{5}, walk.size() - 200}) {
                const TRowValues* row = t.RowAt(static_cast<std::int64_t>(i));
                ASSERT_NE(row, nullptr) << i;
                EXPECT_EQ((*row)[idCol].Text, walk[i]) << i;
            }
            EXPECT_EQ(t.RowAt(static_cast<std::int64_t>(walk.size())), nullptr);
            t.MoveTo(static_cast<std::int64_t>(walk.size() * 3 / 4));
            EXPECT_EQ(t.FieldByName("id").AsString(), walk[walk.size() * 3 / 4]);
        }
    };
    check("dense from 1");
    // Through the table: what it knew of the keys goes with the rows.
    t.SetDescending(false);
    t.First();
    for (int i = 0; i < 100; ++i) t.Delete();
    check("dense from 101");
    t.MoveTo(400);
    t.Delete();
    check("one gap");
    db->Conn().Execute("DELETE FROM nums WHERE id % 10 = 3", {});
    t.Refresh();
    check("many gaps");
    t.First();
    t.BeginBulkAppend(nullptr);
    for (int i = 0; i < 40; ++i) {
        t.Append();
        t.FieldByName("grp").SetAsInteger(i);
    }
    t.EndBulkAppend();
    check("appended");
}

TEST_P(TableTest, RowAtOverOtherIntegerKeys) {
    // Keys the engine numbers, keys given, and keys that only look dense: 500 of them
    // from 1 to 500, but 100 and 101 are missing and 100.5 and 450.5 are there instead.
    std::vector<std::string> dense, negative, lookalike;
    for (int i = 1; i <= 500; ++i) {
        dense.push_back(std::to_string(i));
        negative.push_back(std::to_string(i - 250));
        if (i != 100 && i != 101) lookalike.push_back(std::to_string(i));
    }
    lookalike.push_back("100.5");
    lookalike.push_back("450.5");
    struct Case {
        std::string ddl;
        const std::vector<std::string>& keys;
    };
    std::vector<Case> cases = {{"CREATE TABLE k (id {ID}, s VARCHAR(5))", dense},
                               {"CREATE TABLE k (id {ID}, s VARCHAR(5))", negative}};
    if (db->Kind() == Engine::Sqlite) {
        // A WITHOUT ROWID table keeps reals in its INTEGER key; a table without a key
        // is in the order of its rowid.
        cases.push_back({"CREATE TABLE k (id INTEGER PRIMARY KEY, s VARCHAR(5)) WITHOUT ROWID", lookalike});
        cases.push_back({"CREATE TABLE k (id INTEGER PRIMARY KEY, s VARCHAR(5)) WITHOUT ROWID", dense});
        cases.push_back({"CREATE TABLE k (id INTEGER, s VARCHAR(5))", negative});
    } else {
        cases.push_back({"CREATE TABLE k (id bigint PRIMARY KEY, s VARCHAR(5))", dense});
        cases.push_back({"CREATE TABLE k (id numeric(10,1) PRIMARY KEY, s VARCHAR(5))", lookalike});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ddl + " from " + c.keys.front());
        db->Exec("DROP TABLE IF EXISTS k");
        db->Exec(c.ddl);
        std::string insert = "INSERT INTO k (id) VALUES ";
        for (std::size_t i = 0; i < c.keys.size(); ++i) insert += (i ? ", (" : "(") + c.keys[i] + ")";
        db->Conn().Execute(insert, {});
        TTable& t = Open("k");
        const int idCol = t.FieldByName("id").Index();
        for (bool desc : {false, true}) {
            t.SetDescending(desc);
            const std::vector<std::string> walk = Column("id");
            ASSERT_EQ(t.RecordCount(), 500);
            for (std::int64_t i : {250, 201, 200, 499, 0, 300, 450, 399}) {
                const TRowValues* row = t.RowAt(i);
                ASSERT_NE(row, nullptr) << i;
                EXPECT_EQ((*row)[idCol].Text, walk[static_cast<std::size_t>(i)]) << i;
            }
        }
        table.reset();
    }
}

TEST_P(TableTest, DeepPagesAlongAColumnWithNullsAndDuplicatesMatchTheWalk) {
    // Pages reached with nothing cached nearby are found by the column's value and the
    // place within its group: every row of every page must be the walk's row, whichever
    // end the page is counted from, with nulls, groups across page boundaries, a single-
    // row group and a filter.
    const std::vector<std::string> tables = {
        "CREATE TABLE g (id {ID}, tag VARCHAR(10), n INTEGER)",
        "CREATE TABLE g (id VARCHAR(10) PRIMARY KEY, tag VARCHAR(10), n INTEGER)"};
    for (const std::string& ddl : tables) {
        SCOPED_TRACE(ddl);
        db->Exec("DROP TABLE IF EXISTS g");
        db->Exec(ddl);
        db->Exec("CREATE INDEX g_tag ON g (tag)");
        std::string insert = "INSERT INTO g (id, tag, n) VALUES ";
        for (int i = 1; i <= 2600; ++i) {
            // Scattered identities, so that a group's order differs from the insert order.
            const int id = (i * 7919) % 100003;
            std::string tag = i % 11 == 0  ? "NULL"
                              : i % 5 == 0 ? "'big'"
                                           : "'v" + std::to_string(i * 37 % 17) + "'";
            if (i == 1234) tag = "'lone'";
            const std::string key = ddl.find("VARCHAR(10) PRIMARY") != std::string::npos
                                        ? "'k" + std::to_string(id) + "'"
                                        : std::to_string(id);
            insert += (i > 1 ? ", (" : "(") + key + ", " + tag + ", " + std::to_string(i % 10) + ")";
        }
        db->Conn().Execute(insert, {});
        TTable& t = Open("g");
        t.SetIndexName("tag");
        const int idCol = t.FieldByName("id").Index();
        for (const char* filter : {"", "(n <> '3')"}) {
            t.SetFilter(filter);
            t.SetFiltered(*filter != '\0');
            for (bool desc : {false, true}) {
                t.SetDescending(desc);
                SCOPED_TRACE(std::string(filter) + (desc ? " descending" : " ascending"));
                const std::vector<std::string> walk = Column("id");
                ASSERT_GT(walk.size(), 2000u);
                const auto rows = static_cast<std::int64_t>(walk.size());
                for (bool counted : {false, true}) {
                    // Far pages first, so that both ends and the middle start with an empty cache.
                    for (std::int64_t p : {6, 1, 11, 3, 9, 2, 12, 7, 4, 10, 5, 8, 13}) {
                        t.Refresh();  // forgets every page
                        if (counted) {
                            ASSERT_EQ(t.RecordCount(), rows);
                        }
                        const std::int64_t start = p * 200;
                        if (start >= rows) continue;
                        for (std::int64_t i = start; i < std::min(rows, start + 200); ++i) {
                            const TRowValues* row = t.RowAt(i);
                            ASSERT_NE(row, nullptr) << i;
                            ASSERT_EQ((*row)[idCol].Text, walk[static_cast<std::size_t>(i)])
                                << "row " << i << (counted ? ", count known" : "");
                        }
                    }
                }
                t.Refresh();
                t.RecordCount();
                EXPECT_EQ(t.RowAt(rows), nullptr);
            }
        }
        table.reset();
    }
}

TEST_P(TableTest, DataSourcesHearOfChanges) {
    MakeNumbers(3);
    TTable& t = Open("nums");
    TDataSource ds(&t);
    std::vector<TDataEvent> events;
    ds.Subscribe([&](TDataEvent e) { events.push_back(e); });
    t.Next();
    EXPECT_EQ(events, std::vector<TDataEvent>{TDataEvent::RecordMoved});
    events.clear();
    t.DisableControls();
    t.Next();
    t.Edit();
    t.FieldByName("name").SetAsString("z");
    t.Post();
    EXPECT_TRUE(events.empty());
    t.EnableControls();
    EXPECT_EQ(events, std::vector<TDataEvent>{TDataEvent::DataChanged});
    events.clear();
    t.Close();
    EXPECT_FALSE(events.empty());
}

// With a view that reads the rows itself (the grid), a new order or filter reads nothing
// here: the view places the first record. Whatever needs the record before then reads it
// on the spot, and gets exactly what it would have got at once.
TEST_P(TableTest, ANewOrderOrFilterLeavesTheFirstRecordToTheViewThatReadsTheRows) {
    MakeNumbers(50);
    TTable& t = Open("nums");
    TDataSource grid(&t);
    grid.SetReadsRows(true);
    std::vector<TDataEvent> events;
    grid.Subscribe([&](TDataEvent e) { events.push_back(e); });
    // Held by another connection: a read here would wait, then fail.
    auto locker = db->Conn().Clone();
    LockNums(*locker);
    t.SetDescending(true);
    t.SetIndexName("grp");
    t.SetFilter("(grp = '3')");
    t.SetFiltered(true);
    EXPECT_TRUE(t.RecordPending());
    EXPECT_TRUE(t.Bof() && t.Eof());
    EXPECT_EQ(t.CurrentKey(), nullptr);
    EXPECT_TRUE(t.FieldByName("id").IsNull());
    UnlockNums(*locker);

    // The first record as the view read it, of the view as it is now.
    TTable view;
    view.SetTableName("nums");
    view.SetIndexName("grp");
    view.SetDescending(true);
    view.SetFilter("(grp = '3')");
    view.SetFiltered(true);
    view.Open();
    const TTableRow first{{}, *view.CurrentKey()};
    t.PlaceRecord(&first, 0, t.ViewGeneration() - 1);  // of a view gone since
    EXPECT_TRUE(t.RecordPending());
    events.clear();
    t.PlaceRecord(&first, 0, t.ViewGeneration());
    EXPECT_FALSE(t.RecordPending());
    EXPECT_EQ(events, std::vector<TDataEvent>{TDataEvent::RecordMoved});
    EXPECT_EQ(t.FieldByName("id").AsString(), "45");
    EXPECT_TRUE(t.Bof());
    EXPECT_FALSE(t.Eof());
    t.Next();
    EXPECT_EQ(t.FieldByName("id").AsString(), "38");

    // Not placed yet: what needs the current record reads the first one itself.
    const struct {
        const char* what;
        std::function<void(TTable&)> act;
        std::string id;  // current afterwards
    } cases[] = {
        {"Next", [](TTable& x) { x.Next(); }, "38"},
        {"Prior", [](TTable& x) { x.Prior(); }, "45"},
        {"RecNo", [](TTable& x) { EXPECT_EQ(x.RecNo(), 1); }, "45"},
        {"IsEmpty", [](TTable& x) { EXPECT_FALSE(x.IsEmpty()); }, "45"},
        {"Edit",
         [](TTable& x) {
             x.Edit();
             x.Cancel();
         },
         "45"},
        {"Delete then RecNo",
         [](TTable& x) {
             x.Delete();  // under a filter: the next record is left to the view too
             EXPECT_TRUE(x.RecordPending());
             EXPECT_EQ(x.PendingRow(), 0);
             EXPECT_EQ(x.RecNo(), 1);
         },
         "38"},
    };
    for (const auto& c : cases) {
        t.SetFiltered(false);
        t.SetFiltered(true);
        ASSERT_TRUE(t.RecordPending()) << c.what;
        c.act(t);
        EXPECT_FALSE(t.RecordPending()) << c.what;
        EXPECT_EQ(t.FieldByName("id").AsString(), c.id) << c.what;
    }
    EXPECT_EQ(Column("id"), (std::vector<std::string>{"38", "31", "24", "17", "10", "3"}));

    // A view that found no record says so; IsEmpty alone finds it out as well.
    t.SetFilter("(grp = '9')");
    t.PlaceRecord(nullptr, -1, t.ViewGeneration());
    EXPECT_FALSE(t.RecordPending());
    EXPECT_TRUE(t.IsEmpty());
    t.SetFiltered(false);
    t.SetFiltered(true);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_FALSE(t.RecordPending());
}

// With a view that reads the rows itself, the other moves whose read could take a scan
// read nothing here either: a Delete under a filter (the next record stands where the
// deleted one stood), Last without a row identity, a new filter on a view
// without one. Another connection holds the table meanwhile, so that a read here would wait
// and fail. The view then places the record it read, as the table's own read would have.
TEST_P(TableTest, MovesThatCouldScanLeaveTheRecordToTheViewThatReadsTheRows) {
    constexpr int N = 500;  // the rows of grp 3: 3, 10, .. 500 (72 of them)
    MakeNumbers(N);
    db->Exec("CREATE VIEW numsview AS SELECT id, grp, name FROM nums");
    auto locker = db->Conn().Clone();
    auto lock = [&] { LockNums(*locker); };
    auto filter = [](TTable& x) {
        x.SetFilter("(grp = '3')");
        x.SetFiltered(true);
    };
    auto filteredAt = [&](std::int64_t i) {
        return [&filter, i](TTable& x) {
            filter(x);
            x.MoveTo(i);
        };
    };
    auto nothing = [](TTable&) {};
    auto del = [](TTable& x) { x.Delete(); };
    auto last = [](TTable& x) { x.Last(); };
    const struct {
        const char* what;
        const char* table;
        bool filtered;                        // the view's filter, then: grp 3
        std::function<void(TTable&)> before;  // not held
        std::function<void(TTable&)> act;     // held, except a Delete's own statement
        std::int64_t pendingRow;
        std::int64_t placedAt;  // where the view read the record it places (-1: the last)
        std::string id;         // the record current then
        bool eof;
        std::int64_t recNo;
        int deleted;  // the record deleted (0: none)
    } cases[] = {
        {"a filter on a view without identity", "numsview", true, nothing, filter, 0, 0, "3", false, 1, 0},
        {"Last on a view without identity", "numsview", false, nothing, last, -1, N - 1, "500", true, N, 0},
        {"Delete under a filter", "nums", true, filteredAt(2), del, 2, 2, "24", false, 3, 17},
        {"Delete of the last record under a filter", "nums", true, filteredAt(70), del, 70, 69, "493", true,
         70, 500},
    };
    std::vector<std::string> ids;
    for (int i = 1; i <= N; ++i) ids.push_back(std::to_string(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTable& t = Open(c.table);
        TDataSource grid(&t);
        grid.SetReadsRows(true);
        const bool deleting = c.deleted != 0;
        c.before(t);
        if (!deleting) lock();
        c.act(t);
        EXPECT_TRUE(t.RecordPending());
        EXPECT_EQ(t.PendingRow(), c.pendingRow);
        EXPECT_EQ(t.CurrentKey(), nullptr);
        EXPECT_TRUE(t.Bof() && t.Eof());
        EXPECT_TRUE(t.FieldByName("id").IsNull());
        if (!deleting) UnlockNums(*locker);

        // The record as the view read it: the same view on a table of its own.
        TTable view;
        view.SetTableName(c.table);
        view.Open();
        if (c.filtered) filter(view);
        c.placedAt < 0 ? view.Last() : view.MoveTo(c.placedAt);
        TTableRow row{{}, *view.CurrentKey()};
        for (int f = 0; f < view.FieldCount(); ++f)
            row.Values.push_back({view.Fields(f).IsNull(), view.Fields(f).AsString()});
        if (std::string(c.table) == "numsview") {
            t.PlaceRecord(&row, -1, t.ViewGeneration());  // without an identity, only by its number
            EXPECT_TRUE(t.RecordPending());
            row.Values[2].Text = "as read";  // taken as the view read it
        }
        t.PlaceRecord(&row, c.placedAt, t.ViewGeneration());
        EXPECT_FALSE(t.RecordPending());
        EXPECT_EQ(t.FieldByName("id").AsString(), c.id);
        EXPECT_EQ(t.Eof(), c.eof);
        EXPECT_EQ(t.Bof(), c.placedAt == 0);
        EXPECT_EQ(t.FieldByName("name").AsString(),
                  std::string(c.table) == "numsview" ? "as read" : "name" + c.id);
        EXPECT_EQ(t.RecNo(), c.recNo);
        if (c.deleted) ids.erase(std::find(ids.begin(), ids.end(), std::to_string(c.deleted)));
        t.SetFiltered(false);
        EXPECT_EQ(Column("id"), ids);
    }
}


// A view without an identity takes the record as the reader placed it, except where the
// reader's rows hold values short (memos, binary): there it reads the record whole.
TEST_P(TableTest, AViewsPlacedRecordHoldsItsWholeValues) {
    const std::string note(1000, 'x');
    db->Exec("CREATE TABLE docs (id {ID}, grp INTEGER, note {MEMO})");
    db->Exec("INSERT INTO docs VALUES (1, 3, '" + note + "')");
    db->Exec("CREATE VIEW docsview AS SELECT id, grp, note FROM docs");
    TTable& t = Open("docsview");
    ASSERT_EQ(t.FieldByName("note").DataType(), ftMemo);
    TDataSource grid(&t);
    grid.SetReadsRows(true);
    t.SetFilter("(grp = '3')");
    t.SetFiltered(true);
    ASSERT_TRUE(t.RecordPending());
    const TTableRow preview{{{false, "1"}, {false, "3"}, {false, note.substr(0, 256)}}, {}};
    t.PlaceRecord(&preview, 0, t.ViewGeneration());
    EXPECT_FALSE(t.RecordPending());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
    EXPECT_EQ(t.FieldByName("note").AsString(), note);
}
TEST_P(TableTest, DisconnectClosesTables) {
    MakeNumbers(3);
    TTable& t = Open("nums");
    db->Db().Close();
    EXPECT_FALSE(t.Active());
    EXPECT_THROW(t.Open(), EDatabaseError);
}

}  // namespace

// The reader an export streams through gives what a First..Eof loop shows, value for
// value, in the table's order and filter, also for values stored in another form than
// the one shown (SQLite keeps whatever it was given).
TEST_P(TableTest, RecordReaderGivesWhatTheFieldsShow) {
    db->Exec(
        "CREATE TABLE v (id {ID}, flag {BOOL}, stamp {DATETIME}, day {DATE}, at {TIME}, amount {REAL}, "
        "qty INTEGER, note {MEMO}, pic {GRAPHIC}, grp INTEGER)");
    db->Exec("CREATE INDEX v_grp ON v (grp)");
    const bool pg = db->Kind() != Engine::Sqlite;
    const bool my = db->Kind() == Engine::Mariadb;
    // Stored forms that the fields show otherwise (SQLite only), and plain ones.
    db->Exec(
        pg ? std::string("INSERT INTO v (flag, stamp, day, at, amount, qty, note, pic, grp) VALUES "
                         "(true, '2000-01-01 12:00:00.5', '2000-02-29', '23:59:59.999', 3, -7, 'a|b', ") +
                 (my ? "x'00ff'" : "'\\x00ff'") +
                 ", 2), "
                 "(false, '1899-12-29 06:00', '0001-01-01', '00:00', 0.1, 0, '', NULL, 1), "
                 "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, " +
                 (my ? "x''" : "'\\x'") + ", 2)"
           : "INSERT INTO v (flag, stamp, day, at, amount, qty, note, pic, grp) VALUES "
             "('true', '2000-01-01T12:00:00.5', '2000-02-29', '23:59:59.999', 3, -7, 'a|b', x'00ff', 2), "
             "(0, '1899-12-29 06:00:00.000', '0001-01-01', '00:00', 0.1, '0', '', NULL, 1), "
             "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, x'', 2), "
             "('maybe', 'not a date', '2000-13-45', '25:00:00', 'x', 2.5, x'41', 'text', 1)");
    TTable& t = Open("v");
    t.SetIndexName("grp");
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        t.SetFilter("(grp = '2')");
        t.SetFiltered(filtered);
        std::vector<std::vector<std::string>> shown, read;
        std::vector<double> shownStamps, readStamps;
        const int stamp = t.FieldByName("stamp").Index();
        for (t.First(); !t.Eof(); t.Next()) {
            shown.emplace_back();
            for (int i = 0; i < t.FieldCount(); ++i)
                shown.back().push_back((t.Fields(i).IsNull() ? "null:" : "") + t.Fields(i).AsString());
            try {
                shownStamps.push_back(t.Fields(stamp).AsFloat());
            } catch (const EDatabaseError&) {
                shownStamps.push_back(-1e9);
            }
        }
        auto reader = t.ReadRecords();
        while (reader->Next()) {
            read.emplace_back();
            std::string_view text;
            for (int i = 0; i < t.FieldCount(); ++i) {
                const bool notNull = reader->Text(i, text);
                read.back().push_back((notNull ? "" : "null:") + std::string(text));
            }
            try {
                readStamps.push_back(reader->AsFloat(stamp));
            } catch (const EDatabaseError&) {
                readStamps.push_back(-1e9);
            }
        }
        EXPECT_EQ(read, shown);
        EXPECT_EQ(readStamps, shownStamps);
        EXPECT_EQ(read.size(), filtered ? 2u : pg ? 3u : 4u);
    }
}

// Pictures so large that a first page of them is not kept: a First..Eof loop still walks
// every record once, in order, and moves back and forth from there.
TEST_P(TableTest, LoopOverLargeRecordsWalksThemAll) {
    db->Exec("CREATE TABLE big (id {ID}, pic {GRAPHIC})");
    const std::string mb(1 << 20, 'x');
    auto info = db->Conn().Describe("big");
    std::vector<std::vector<engines::Param>> rows;
    for (int i = 1; i <= 24; ++i)
        rows.push_back({engines::Param::MakeInt(i), engines::Param::MakeBlob(std::to_string(i) + mb)});
    db->Conn().InsertRows("big", info.Columns, rows, nullptr);
    TTable& t = Open("big");
    std::vector<std::string> ids;
    for (t.First(); !t.Eof(); t.Next()) {
        ids.push_back(t.FieldByName("id").AsString());
        ASSERT_EQ(t.FieldByName("pic").AsString(), ids.back() + mb);
    }
    ASSERT_EQ(ids.size(), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(ids[i], std::to_string(i + 1));
    EXPECT_EQ(t.RecordCount(), 24);
    t.First();
    t.Next();
    t.Next();
    EXPECT_EQ(t.FieldByName("id").AsString(), "3");
    EXPECT_EQ(t.RecNo(), 3);
    t.Prior();
    EXPECT_EQ(t.FieldByName("id").AsString(), "2");
    t.Prior();
    t.Prior();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
}

// A bulk append reuses its batches' storage: records that give other columns than the
// ones before them (a new batch) keep their own values and the others' defaults.
TEST_P(TableTest, BulkAppendKeepsEachRecordsColumnsAcrossBatches) {
    db->Exec("CREATE TABLE c (id {ID}, code VARCHAR(10), n INTEGER DEFAULT 5, note VARCHAR(40))");
    TTable& t = Open("c");
    t.BeginBulkAppend(nullptr);
    const int total = 25000;
    std::int64_t sumN = 0, withNote = 0;
    for (int i = 1; i <= total; ++i) {
        t.Append();
        t.FieldByName("code").SetAsString("c" + std::to_string(i));
        // The column set changes within a batch and after full ones.
        const int phase = i / 7000 % 3;
        if (phase == 1) t.FieldByName("n").SetAsInteger(i);
        if (phase == 2) t.FieldByName("note").SetAsString(std::string(i % 30 + 1, 'n'));
        sumN += phase == 1 ? i : 5;
        withNote += phase == 2;
        t.Post();
    }
    t.EndBulkAppend();
    auto rs = db->Conn().Query("SELECT count(*), sum(n), count(note), count(DISTINCT code) FROM c", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).i, total);
    EXPECT_EQ(rs->GetParam(1).i, sumN);
    EXPECT_EQ(rs->GetParam(2).i, withNote);
    EXPECT_EQ(rs->GetParam(3).i, total);
    const std::string code =
        db->Kind() == Engine::Mariadb ? "CONCAT('c', id)" : "'c' || CAST(id AS VARCHAR(10))";
    auto bad = db->Conn().Query(
        "SELECT count(*) FROM c WHERE code <> " + code + " OR (note IS NOT NULL AND n <> 5)", {});
    ASSERT_TRUE(bad->Next());
    EXPECT_EQ(bad->GetParam(0).i, 0);
}

// A table as wide as the engine allows (SQLite: 2,000 columns; PostgreSQL: 1,600;
// MariaDB: 1,017) opens,
// pages both ways, sorts by an index and reads its records, with and without a key
// column of its own; where a key column is there, its records can still be edited.
TEST_P(TableTest, TablesAsWideAsTheEngineAllowsOpenPageAndSort) {
    const bool pg = db->Kind() == Engine::Postgres, my = db->Kind() == Engine::Mariadb;
    const int width = pg ? 1600 : my ? 1017 : 2000;
    const std::string last = "c" + std::to_string(width);
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "no key column");
        const std::string name = keyed ? "wk" : "wn";
        std::string ddl = "CREATE TABLE " + name + " (c1 " + (keyed ? "{ID}" : "INTEGER");
        for (int i = 2; i <= width; ++i) ddl += ", c" + std::to_string(i) + " INTEGER";
        db->Exec(ddl + ")");
        db->Exec("CREATE INDEX " + name + "_c2 ON " + name + " (c2)");
        // 500 rows: c1 = 1..500, c2 = c1 % 3, the last column 1000 + c1.
        db->Exec(my   ? "INSERT INTO " + name + " (c1, c2, " + last +
                            ") SELECT seq, seq % 3, 1000 + seq FROM seq_1_to_500"
                 : pg ? "INSERT INTO " + name + " (c1, c2, " + last +
                            ") SELECT x, x % 3, 1000 + x FROM generate_series(1, 500) AS x"
                    : "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 500) "
                      "INSERT INTO " +
                          name + " (c1, c2, " + last + ") SELECT x, x % 3, 1000 + x FROM s");
        TTable& t = Open(name);
        ASSERT_EQ(t.FieldCount(), width);
        std::vector<std::string> lastColumn = Column(last);
        ASSERT_EQ(lastColumn.size(), 500u);
        EXPECT_EQ(lastColumn.front(), "1001");
        EXPECT_EQ(lastColumn.back(), "1500");
        const int lastCol = t.FieldByName(last).Index();
        EXPECT_EQ((*t.RowAt(420))[lastCol].Text, "1421");
        EXPECT_EQ((*t.RowAt(3))[lastCol].Text, "1004");
        t.Last();
        EXPECT_EQ(t.FieldByName("c1").AsString(), "500");
        EXPECT_EQ(t.RecordCount(), 500);

        t.SetIndexName("c2");
        // Each record once, in the order of c2, also without a key: pages read by OFFSET
        // along equal values neither overlap nor skip rows.
        std::vector<std::string> groups = Column("c2"), ids = Column("c1");
        EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end()));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()) - ids.begin(), 500);
        EXPECT_EQ((*t.RowAt(499))[t.FieldByName("c2").Index()].Text, "2");
        EXPECT_EQ((*t.RowAt(0))[t.FieldByName("c2").Index()].Text, "0");

        if (!keyed) continue;
        t.SetIndexName("");
        t.MoveTo(9);
        t.Edit();
        t.FieldByName(last).SetAsString("7");
        t.Post();
        EXPECT_EQ(t.FieldByName("c1").AsString(), "10");
        lastColumn = Column(last);
        EXPECT_EQ(lastColumn[9], "7");
        EXPECT_EQ(lastColumn[8], "1009");
    }
}
