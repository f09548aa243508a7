// TTable's cursor over both engines: moves and paging in every order, positions, wide
// tables, odd names, and the record reader an export streams through.
#include <gtest/gtest.h>

#include <algorithm>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

// Checks that the different ways of reaching a record agree, over tables built inside the tests.
// Column() reads one column from the first record to the last, and in many tests that walk is the
// reference which RowAt, MoveTo or a First/Next loop must match under the same index, direction
// and filter. RowAt and MoveTo count positions from 0 and RecNo counts from 1, so position 731 is
// record 732. RowAt only looks at a row, while MoveTo, Next and Prior change the current record.
// The tests work through the fixture's db and table members; Open() gives the TTable, and
// resetting table destroys it before a test drops and recreates what it was reading.
class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(TableTest, SequentialMovesAcrossPagesBothWays) {
    MakeNumbers(1000);
    // With a row identity the moves go by key; without one (the view) by row number.
    db->Exec("CREATE VIEW numsview AS SELECT id, grp, name FROM nums");
    for (const char* name : {"nums", "numsview"}) {
        SCOPED_TRACE(name);
        TTable& t = Open(name);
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
}

TEST_P(TableTest, MoveToAndPagesAgreeWithTheSequentialOrder) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    t.SetIndexName("grp");  // many equal values: the row identity breaks the ties
    std::vector<std::string> order = Column("id");
    ASSERT_EQ(order.size(), 1000u);
    const int idCol = t.FieldByName("id").Index();
    // Jumps far and near, forwards and backwards, across page boundaries.
    for (std::int64_t i : {0, 199, 200, 999, 450, 401, 400, 399, 998, 600, 601, 5, 799, 800}) {
        t.MoveTo(i);
        EXPECT_EQ(t.FieldByName("id").AsString(), order[i]) << i;
        EXPECT_FALSE(t.Eof()) << i;
    }
    t.MoveTo(1000);  // past the end: the last record
    EXPECT_EQ(t.FieldByName("id").AsString(), order[999]);
    EXPECT_TRUE(t.Eof());
    t.MoveTo(-1);
    EXPECT_EQ(t.FieldByName("id").AsString(), order[0]);
    EXPECT_EQ(t.RecNo(), 1);
    // The grid's pages, from the last row to the first.
    testenv::ViewPages pages(t, db->Conn());
    EXPECT_EQ(pages.Row(1000), nullptr);
    for (std::int64_t i = 999; i >= 0; --i) ASSERT_EQ(pages.Text(i, idCol), order[i]) << i;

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
    testenv::ViewPages descending(t, db->Conn(), 1000);
    EXPECT_EQ(descending.Text(0, idCol), order[999]);
    EXPECT_EQ(descending.Text(870, idCol), order[129]);
    EXPECT_EQ(descending.Row(1000), nullptr);
    t.MoveTo(870);
    EXPECT_EQ(t.FieldByName("id").AsString(), order[129]);
}

TEST_P(TableTest, EmptyTableAndSingleRow) {
    db->Exec("CREATE TABLE e (id {ID}, s VARCHAR(10))");
    TTable& t = Open("e");
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.RecordCount(), 0);
    t.MoveTo(0);
    EXPECT_TRUE(t.IsEmpty());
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
    // The empty name stands for primary key order. A single-column index is listed under its
    // column, so p_city appears as "city", while one over several columns keeps its own name, as
    // p_cityzip does.
    EXPECT_EQ(t.GetIndexNames(), (std::vector<std::string>{"", "score", "p_cityzip", "city"}));
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "c", "d"}));
    t.SetIndexName("score");
    EXPECT_EQ(t.FieldByName("code").AsString(), "a");  // the first record is current
    // b and d both score 20, and the primary key decides between them, which makes the order the
    // same on every run.
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "d", "c"}));
    t.SetIndexName("p_cityzip");
    // The engines disagree on where a null sorts, and d has no city. The other three do not depend
    // on that: Bergen comes first, then the two Oslo rows by zip, 1 before 2.
    const bool nullsFirst = db->Conn().NullsFirstAscending();
    EXPECT_EQ(Column("code"), nullsFirst ? (std::vector<std::string>{"d", "a", "b", "c"})
                                         : (std::vector<std::string>{"a", "b", "c", "d"}));
    t.SetDescending(true);
    // Descending is the exact reverse of the ascending list, so the null row moves to the opposite
    // end too.
    EXPECT_EQ(Column("code"), nullsFirst ? (std::vector<std::string>{"c", "b", "a", "d"})
                                         : (std::vector<std::string>{"d", "c", "b", "a"}));
    t.SetDescending(false);
    t.SetIndexName("");
    EXPECT_EQ(Column("code"), (std::vector<std::string>{"a", "b", "c", "d"}));
    try {
        t.SetIndexName("nope");
        // FAIL returns from the test, so it is reached only if nothing was thrown; the message is
        // compared in full in the handler.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Index not found: nope");
    }
}

TEST_P(TableTest, ViewsAndMissingTables) {
    MakeNumbers(3);
    db->Exec("CREATE VIEW numview AS SELECT id, name FROM nums");
    TTable& t = Open("numview");
    EXPECT_TRUE(t.ReadOnly());
    EXPECT_EQ(Column("name").size(), 3u);
    const std::string message = "Table numview cannot be edited: it is a view";
    // All four calls must raise by themselves, before any field is set or Post is called.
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
    // A failed Open leaves the table closed, not half open on the missing name.
    EXPECT_FALSE(t.Active());
}

TEST_P(TableTest, OddNamesAreQuoted) {
    // The name holds double quotes, a space and a semicolon, and the columns add a keyword and an
    // apostrophe. Any statement that put one of them in unquoted would fail to parse or mean
    // something else.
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
    // The index is listed by its column, so its own quoted name does not appear.
    EXPECT_EQ(t.GetIndexNames(), (std::vector<std::string>{"", "from"}));
    // The rows go in as 3, 1, 2, so an expected order of 1, 3 later cannot come from the order of
    // insertion.
    for (int i : {3, 1, 2}) {
        t.Append();
        t.FieldByName("Species No").SetAsInteger(i);
        t.FieldByName("from").SetAsString(i == 2 ? "O'Brien \"the\"" : "x" + std::to_string(i));
        t.FieldByName("it's \"x\"").SetAsInteger(i * 10);
        t.Post();
    }
    t.SetIndexName("from");
    // The filter takes the bare column name although it is a keyword. Inside the literal an
    // apostrophe is doubled, while double quotes are ordinary characters.
    t.SetFilter("(from = 'O''Brien \"the\"')");
    t.SetFiltered(true);
    EXPECT_EQ(Column("Species No"), std::vector<std::string>{"2"});
    // The filter leaves a single record, so Edit and then Delete can only act on number 2. Both
    // must find their row through the quoted names.
    t.Edit();
    t.FieldByName("it's \"x\"").SetAsInteger(99);
    t.Post();
    t.Delete();
    t.SetFiltered(false);
    EXPECT_EQ(Column("Species No"), (std::vector<std::string>{"1", "3"}));
    t.EmptyTable();
    EXPECT_TRUE(t.IsEmpty());
}

TEST_P(TableTest, FirstPageAndSequentialLoopAgree) {
    MakeNumbers(450);
    TTable& t = Open("nums");
    const int idCol = t.FieldByName("id").Index();
    // The grid's rows, read first, then a loop, and the other way round after a filter.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::string> grid;
        testenv::ViewPages pages(t, db->Conn());
        for (std::int64_t i = 0; const TTableRow* row = pages.Row(i); ++i)
            grid.push_back(row->Values[idCol].Text);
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
}

TEST_P(TableTest, MoveToByIntegerKeyMatchesTheWalkWithAndWithoutGaps) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    auto check = [&](const std::string& what) {
        for (bool desc : {false, true}) {
            SCOPED_TRACE(what + (desc ? " descending" : " ascending"));
            t.SetDescending(desc);
            const std::vector<std::string> walk = Column("id");
            // Jumps are what the known count allows to go by key.
            ASSERT_EQ(t.RecordCount(), static_cast<std::int64_t>(walk.size()));
            for (std::size_t i : {walk.size() / 2, walk.size() - 1, std::size_t{0}, std::size_t{201},
                                  walk.size() / 3, std::size_t{599}, std::size_t{5}, walk.size() - 200}) {
                t.MoveTo(static_cast<std::int64_t>(i));
                EXPECT_EQ(t.FieldByName("id").AsString(), walk[i]) << i;
                EXPECT_FALSE(t.Eof()) << i;
            }
            t.MoveTo(static_cast<std::int64_t>(walk.size()));
            EXPECT_TRUE(t.Eof());
            EXPECT_EQ(t.FieldByName("id").AsString(), walk.back());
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

TEST_P(TableTest, MoveToOverOtherIntegerKeys) {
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
        for (bool desc : {false, true}) {
            t.SetDescending(desc);
            const std::vector<std::string> walk = Column("id");
            ASSERT_EQ(t.RecordCount(), 500);
            for (std::int64_t i : {250, 201, 200, 499, 0, 300, 450, 399}) {
                t.MoveTo(i);
                EXPECT_EQ(t.FieldByName("id").AsString(), walk[static_cast<std::size_t>(i)]) << i;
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
                    // Far pages first; each read on its own, with nothing read nearby.
                    for (std::int64_t p : {6, 1, 11, 3, 9, 2, 12, 7, 4, 10, 5, 8, 13}) {
                        testenv::ViewPages pages(t, db->Conn(), counted ? rows : -1);
                        const std::int64_t start = p * 200;
                        if (start >= rows) continue;
                        for (std::int64_t i = start; i < std::min(rows, start + 200); ++i) {
                            const TTableRow* row = pages.Row(i);
                            ASSERT_NE(row, nullptr) << i;
                            ASSERT_EQ(row->Values[idCol].Text, walk[static_cast<std::size_t>(i)])
                                << "row " << i << (counted ? ", count known" : "");
                        }
                    }
                }
                EXPECT_EQ(testenv::ViewPages(t, db->Conn(), rows).Row(rows), nullptr);
                // The table reaches such a row by its number the same way.
                t.MoveTo(rows * 2 / 3);
                EXPECT_EQ(t.FieldByName("id").AsString(), walk[static_cast<std::size_t>(rows * 2 / 3)]);
            }
        }
        table.reset();
    }
}

TEST_P(TableTest, DisconnectClosesTables) {
    MakeNumbers(3);
    TTable& t = Open("nums");
    db->Db().Close();
    EXPECT_FALSE(t.Active());
    // Opening the table does not bring the closed connection back; it raises instead.
    EXPECT_THROW(t.Open(), EDatabaseError);
}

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
    // Each picture starts with its own id before the megabyte of filler, so a picture paired with
    // the wrong record is noticed although the rest of the bytes are equal.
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
    // The second of these two calls is made on record 1; it sets Bof and leaves that record
    // current.
    t.Prior();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
}

// A table as wide as the engine allows (SQLite: 2,000 columns; PostgreSQL: 1,600;
// MariaDB: 1,017) opens, pages both ways, sorts by an index and reads its records, with
// and without a key column of its own; where a key column is there, its records can
// still be edited.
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
        db->Exec(my ? "INSERT INTO " + name + " (c1, c2, " + last +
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
        testenv::ViewPages pages(t, db->Conn());
        EXPECT_EQ(pages.Text(420, lastCol), "1421");
        EXPECT_EQ(pages.Text(3, lastCol), "1004");
        t.MoveTo(420);
        EXPECT_EQ(t.FieldByName(last).AsString(), "1421");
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
        testenv::ViewPages byGroup(t, db->Conn());
        EXPECT_EQ(byGroup.Text(499, t.FieldByName("c2").Index()), "2");
        EXPECT_EQ(byGroup.Text(0, t.FieldByName("c2").Index()), "0");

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

}  // namespace

// An order of fields in mixed directions, no index serving it: every move (Next across
// pages, Prior from the end, a row by its number, RecNo) keeps the engine's own ORDER BY,
// here on name, which repeats, with the id last in the first column's direction.
TEST_P(TableTest, SortColumnsInMixedDirectionsMoveInTheEnginesOrder) {
    MakeNumbers(500);
    db->Exec(GetParam() == Engine::Mariadb ? "UPDATE nums SET name = CONCAT('n', id % 13)"
                                           : "UPDATE nums SET name = 'n' || CAST(id % 13 AS VARCHAR(20))");
    std::vector<std::int64_t> want;
    {
        auto rs = db->Conn().Query("SELECT id FROM nums ORDER BY grp DESC, name, id DESC", {});
        while (rs->Next()) want.push_back(rs->GetParam(0).i);
    }
    ASSERT_EQ(want.size(), 500u);
    TTable& t = Open("nums");
    t.SetSortColumns({{"grp", true}, {"name", false}});
    EXPECT_TRUE(t.SortedWithoutIndex());
    std::vector<std::int64_t> got;
    for (t.First(); !t.Eof(); t.Next()) got.push_back(t.FieldByName("id").AsLargeInt());
    EXPECT_EQ(got, want);
    got.clear();
    for (t.Last(); !t.Bof(); t.Prior()) got.insert(got.begin(), t.FieldByName("id").AsLargeInt());
    EXPECT_EQ(got, want);
    t.MoveTo(321);
    EXPECT_EQ(t.FieldByName("id").AsLargeInt(), want[321]);
    EXPECT_EQ(t.RecNo(), 322);
    // The same columns in one direction lead an index: no sort is kept apart.
    t.SetSortColumns({{"grp", true}});
    EXPECT_FALSE(t.SortedWithoutIndex());
}
