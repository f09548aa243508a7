// The MariaDB engine's bulk load (LOAD DATA LOCAL fed from memory) against a real server
// (ROWFERRY_MARIADB_CONN): what it stores is what the table's INSERTs would, and a batch
// with a refused row reports exactly the rows the INSERTs refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "../PgTestServer.h"
#include "DbError.h"
#include "EngineRows.h"
#include "WaitLimit.h"
#include "engines/Engine.h"

using namespace engines;

namespace {

using enginerows::One;
using enginerows::ReadAll;

// The fixture gives each test a database of its own, named after the process and the test, so runs
// side by side do not meet. admin_ works from outside that database to create and drop it, and db_
// is the connection under test. The tests send batches through db_ or a clone of it, then read the
// tables back with plain queries and use the session's statement counters to tell which way the
// rows were written.
class MariadbLoad : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        const std::string base = pgtest::Conn("ROWFERRY_MARIADB_CONN");
        database_ = "t_load_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The lambda takes an unsigned char because tolower is undefined for the negative values a
        // plain char can hold.
        std::transform(database_.begin(), database_.end(), database_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // MariaDB accepts database names of up to 64 characters. The process id stands near the
        // front, so a cut takes letters off the test's name and leaves the id.
        database_.resize(std::min<std::size_t>(database_.size(), 64));
        // admin_ connects before the database exists. db_ names it in its connection string, so it
        // can only be opened after the CREATE.
        admin_ = OpenMariadb(base, "", "");
        admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
        admin_->Execute("CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4", {});
        conn_ = base + " dbname=" + database_;
        db_ = OpenMariadb(conn_, "", "");
    }
    void TearDown() override {
        // The test's own connection is closed before its database is dropped. TearDown also runs
        // when SetUp ended early, and admin_ is then still null.
        db_.reset();
        if (admin_) admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
    }
    // How many statements of a kind the connection has run (LOAD, INSERT).
    std::int64_t Statements(Connection& c, const std::string& kind) {
        // SESSION_STATUS counts for the asking connection alone, so c must be the one that wrote
        // the rows. The query itself is a SELECT and leaves the LOAD and INSERT counters as they
        // were.
        return std::stoll(One(c,
                              "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                              " WHERE VARIABLE_NAME = ?",
                              {Param::MakeText("COM_" + kind)}));
    }
    static std::vector<ColumnInfo> Columns(const std::vector<std::string>& names) {
        std::vector<ColumnInfo> cols(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) cols[i].Name = names[i];
        return cols;
    }

    std::string database_, conn_;
    std::unique_ptr<Connection> admin_, db_;
};

// For batches in which every row must be accepted: a reported row fails the test but does not end
// it.
const auto NoRefusal = [](std::size_t i, const std::string& m) { ADD_FAILURE() << "row " << i << ": " << m; };

// The same 300 rows go into one table by InsertRows and into its twin by one INSERT each, and the
// two are compared as text. The counts at the end compare with the values sent, since a loss
// common to both ways would not show in the first comparison.
TEST_F(MariadbLoad, EveryTypeStoresWhatAnInsertStores) {
    // One definition serves both tables, so a difference can only come from the way of writing. ts
    // is declared NULL because a timestamp column may otherwise turn a NULL into the current time.
    const std::string shape =
        " (id int PRIMARY KEY, ti tinyint, flag bool, big bigint, amount decimal(24,6), f float, dbl double,"
        " day date, tm time(6), stamp datetime(6), ts timestamp(3) NULL, c char(5), vc varchar(300),"
        " tx text, lt longtext, latin varchar(20) CHARACTER SET latin1, bn binary(4), vb varbinary(300),"
        " bl blob)";
    db_->Execute("CREATE TABLE loaded" + shape, {});
    db_->Execute("CREATE TABLE inserted" + shape, {});
    const auto cols = Columns({"id", "ti", "flag", "big", "amount", "f", "dbl", "day", "tm", "stamp", "ts",
                               "c", "vc", "tx", "lt", "latin", "bn", "vb", "bl"});
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    // LOAD DATA by default separates with tab and newline, escapes with a backslash and reads \N
    // as NULL, so these texts are wrong if the escaping slips. The text with a zero byte is given
    // its length, 3 + 1 + 4 = 8, or it would end at the zero.
    const std::vector<std::string> texts = {"tab\there",
                                            "line\nbreak\r\n",
                                            "back\\slash\\",
                                            "\\N",
                                            "NULL",
                                            "",
                                            "ünï € 𝄞",
                                            std::string("nul\0byte", 8),
                                            "\\",
                                            "\t\n",
                                            " blanks "};
    const std::vector<std::string> blobs = {every, "", "\\N", std::string(1, '\0'), "\t\n\\"};
    // 16777217 is 2^24 + 1, which a float cannot hold; both ways of writing must round it alike.
    const std::vector<double> singles = {0.1, 1.5, -3.25e30, 1e-30, 0, 16777217};
    const std::vector<double> reals = {0.1, 0.30000000000000004, 1e300, -2.5e-300, 0, -0.0, 123456789.125};
    std::vector<std::vector<Param>> rows;
    for (int i = 0; i < 300; ++i) {
        // Rows 0, 13, ... 299 get NULL, 24 of the 300. The period 13 shares no factor with the 11
        // texts, so no text is always the one replaced.
        const auto text = [&](std::size_t k) {
            return i % 13 == 0 ? Param::MakeNull() : Param::MakeText(texts[k % texts.size()]);
        };
        const auto blob = [&](std::size_t k) {
            return i % 11 == 0 ? Param::MakeNull() : Param::MakeBlob(blobs[k % blobs.size()]);
        };
        const std::size_t k = static_cast<std::size_t>(i);
        // i % 256 - 128 runs through the whole tinyint range: row 0 gives -128, row 255 gives 127
        // and row 256 starts again at -128.
        rows.push_back({Param::MakeInt(i), Param::MakeInt(i % 256 - 128), Param::MakeInt(i % 2),
                        Param::MakeInt(i % 3 == 0   ? std::numeric_limits<std::int64_t>::min()
                                       : i % 3 == 1 ? std::numeric_limits<std::int64_t>::max()
                                                    : i),
                        Param::MakeText(i % 2 ? "-123456789012345678.123456" : "0.000001"),
                        Param::MakeFloat(singles[k % singles.size()]),
                        Param::MakeFloat(reals[k % reals.size()]), Param::MakeText("2024-02-29"),
                        Param::MakeText(i % 2 ? "-838:59:59" : "12:34:56.789012"),
                        Param::MakeText("2024-02-29 23:59:59.999999"),
                        i % 7 == 0 ? Param::MakeNull() : Param::MakeText("2038-01-19 03:14:07.999"),
                        Param::MakeText(texts[k % texts.size()].substr(0, 5)), text(k), text(k + 1),
                        Param::MakeText(std::string(70000, 'x') + texts[k % texts.size()]),
                        i % 5 == 0 ? Param::MakeNull() : Param::MakeText("café"), Param::MakeBlob("\1\0\t"),
                        blob(k), i % 4 == 0 ? Param::MakeText("text into bytes\n") : blob(k + 1)});
    }
    const auto loadsBefore = Statements(*db_, "LOAD"), insertsBefore = Statements(*db_, "INSERT");
    db_->InsertRows("loaded", cols, rows, NoRefusal);
    // One LOAD carries the whole batch, though the long texts alone come to 300 * 70000 bytes,
    // about 21 MB.
    EXPECT_EQ(Statements(*db_, "LOAD"), loadsBefore + 1);
    EXPECT_EQ(Statements(*db_, "INSERT"), insertsBefore);  // loaded whole, no INSERT after it
    std::string insert = "INSERT INTO inserted VALUES (?";
    for (std::size_t i = 1; i < cols.size(); ++i) insert += ", ?";
    for (const auto& row : rows) db_->Execute(insert + ")", row);

    // Every column as text, the bytes as hex, so that a lost or added byte shows.
    std::string select = "SELECT id";
    // Columns 16 to 18 are bn, vb and bl, the binary ones. A column added before them moves this
    // bound, and the column numbers given to count below.
    for (std::size_t i = 1; i < cols.size(); ++i)
        select += i >= 16 ? ", HEX(" + cols[i].Name + ")" : ", " + cols[i].Name;
    const auto loaded = ReadAll(*db_, select + " FROM loaded ORDER BY id");
    // Checked first, because two empty tables would also compare equal.
    ASSERT_EQ(loaded.size(), rows.size());
    EXPECT_EQ(loaded, ReadAll(*db_, select + " FROM inserted ORDER BY id"));
    // What the table holds is the values themselves: NULL apart from empty, every byte.
    const auto count = [&](std::size_t col, const std::optional<std::string>& value) {
        // The kind is tested before the text, so a NULL parameter is not counted as an empty
        // string.
        return std::to_string(std::count_if(rows.begin(), rows.end(), [&](const std::vector<Param>& r) {
            const Param& p = r[col];
            return value ? p.kind != Param::Null && p.s == *value : p.kind == Param::Null;
        }));
    };
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM loaded WHERE vb = ?", {Param::MakeBlob(every)}),
              count(17, every));
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM loaded WHERE vc IS NULL"), count(12, std::nullopt));
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM loaded WHERE vc = ''"), count(12, ""));
    // BINARY compares bytes; a collation could take texts that differ in case or trailing blanks
    // for equal.
    for (const std::string& t : texts)
        EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM loaded WHERE BINARY tx = ?", {Param::MakeText(t)}),
                  count(13, t))
            << t;
}

// Four of 5000 rows are refused: row 3 meets an id already stored, row 1234 has too long a name,
// row 2999 repeats the id of row 10 in the same batch, and row 4000 breaks the CHECK.
TEST_F(MariadbLoad, ARefusedRowInABatchIsReportedAsTheInsertsReportIt) {
    db_->Execute(
        "CREATE TABLE items (id int PRIMARY KEY, qty int CHECK (qty >= 0), name varchar(12) NOT NULL)", {});
    const auto cols = Columns({"id", "qty", "name"});
    const std::vector<std::size_t> tooLong = {1234}, negative = {4000};
    // Whole (InsertRows), and streamed while the rows come inside a transaction.
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        // The first pass leaves its rows behind, so each pass starts from the single row with id
        // 3.
        db_->Execute("DELETE FROM items", {});
        db_->Execute("INSERT INTO items VALUES (3, 1, 'already')", {});
        std::vector<std::vector<Param>> rows;
        for (std::size_t i = 0; i < 5000; ++i) {
            const auto has = [&](const std::vector<std::size_t>& at) {
                return std::find(at.begin(), at.end(), i) != at.end();
            };
            rows.push_back({Param::MakeInt(i == 3      ? 3
                                           : i == 2999 ? 10
                                                       : static_cast<std::int64_t>(i)),
                            Param::MakeInt(has(negative) ? -1 : 1),
                            Param::MakeText(has(tooLong) ? "far too long a name" : "row")});
        }
        std::vector<std::pair<std::size_t, std::string>> refused;
        const auto collect = [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); };
        const auto loadsBefore = Statements(*db_, "LOAD"), insertsBefore = Statements(*db_, "INSERT");
        if (streamed) {
            db_->Begin();
            auto stream = db_->StreamRows("items", cols);
            for (const auto& row : rows) stream->Add(row);
            // Finish is handed all the rows again, besides those already streamed by Add, and
            // reports refusals through the same callback as InsertRows.
            stream->Finish(rows, collect);
            db_->Commit();
        } else {
            db_->InsertRows("items", cols, rows, collect);
        }
        EXPECT_EQ(Statements(*db_, "LOAD"), loadsBefore + 1);
        EXPECT_GT(Statements(*db_, "INSERT"), insertsBefore);  // taken back and written by INSERTs
        // Stops here on another count, since the four entries are read by index below. They are
        // expected in batch order.
        ASSERT_EQ(refused.size(), 4u);
        EXPECT_EQ(refused[0].first, 3u);
        EXPECT_NE(refused[0].second.find("Duplicate entry"), std::string::npos) << refused[0].second;
        EXPECT_EQ(refused[1].first, 1234u);
        EXPECT_NE(refused[1].second.find("too long"), std::string::npos) << refused[1].second;
        // The number reported is the row's place in the batch, not its id, which is 10 here.
        EXPECT_EQ(refused[2].first, 2999u);
        EXPECT_NE(refused[2].second.find("Duplicate entry"), std::string::npos) << refused[2].second;
        EXPECT_EQ(refused[3].first, 4000u);
        EXPECT_NE(refused[3].second.find("CONSTRAINT"), std::string::npos) << refused[3].second;
        // 5000 sent, less 4 refused, plus the one stored before: 4997.
        EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM items"), "4997");
        // The old name shows that the row stored earlier was neither replaced nor lost when the
        // batch was taken back.
        EXPECT_EQ(One(*db_, "SELECT name FROM items WHERE id = 3"), "already");
        // A name cut to fit its 12 characters would have left a row here.
        EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM items WHERE id = 1234"), "0");
    }

    // Inside the caller's transaction only the batch is taken back and written again.
    db_->Begin();
    // This row is uncommitted when the batch arrives. Were the whole transaction rolled back with
    // the batch, 6000 would be free and the row named "again" would be accepted.
    db_->Execute("INSERT INTO items VALUES (6000, 1, 'mine')", {});
    std::vector<std::pair<std::size_t, std::string>> refused;
    db_->InsertRows("items", cols,
                    {{Param::MakeInt(6001), Param::MakeInt(1), Param::MakeText("a")},
                     {Param::MakeInt(6000), Param::MakeInt(1), Param::MakeText("again")},
                     {Param::MakeInt(6002), Param::MakeInt(1), Param::MakeText("b")}},
                    [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, 1u);
    EXPECT_TRUE(db_->InTransaction());
    db_->Commit();
    EXPECT_EQ(One(*db_, "SELECT GROUP_CONCAT(id ORDER BY id) FROM items WHERE id >= 6000"), "6000,6001,6002");
}

// A load held inside the server is stopped from another thread. It must end with an error, leave
// no rows and no open transaction, and the same connection must then load normally.
TEST_F(MariadbLoad, AStopMidLoadStoresNothingAndLoadsAgain) {
    db_->Execute("CREATE TABLE slow (id int PRIMARY KEY)", {});
    // The load waits at its 500th row until it is stopped.
    db_->Execute(
        "CREATE TRIGGER slow_down BEFORE INSERT ON slow FOR EACH ROW"
        " IF NEW.id = 500 THEN DO SLEEP(600); END IF",
        {});
    std::atomic<bool> stop{false}, seen{false};
    // The clone asks this callback whether to stop. seen is set only when the answer was Stop,
    // which proves the request was picked up.
    auto clone = db_->Clone([&] {
        if (!stop) return StopRequest::None;
        seen = true;
        return StopRequest::Stop;
    });
    // Asked before the load starts, as the clone is busy from then on; admin_ uses the number to
    // watch it.
    const std::string thread = One(*clone, "SELECT CONNECTION_ID()");
    std::vector<std::vector<Param>> rows;
    for (int i = 1; i <= 20000; ++i) rows.push_back({Param::MakeInt(i)});
    const auto cols = Columns({"id"});
    std::optional<std::string> error;
    // An exception leaving the thread's function would end the program, so the database error is
    // kept as text and read only after the join.
    std::thread runner([&] {
        try {
            clone->InsertRows("slow", cols, rows, NoRefusal);
        } catch (const EDatabaseError& e) {
            error = e.what();
        }
    });
    // The stop is given only once the server shows the clone asleep in the trigger, so it surely
    // falls in the middle of the load.
    while (One(*admin_,
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND STATE = 'User sleep'",
               {Param::MakeText(thread)}) != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    // The trigger sleeps 600 seconds, so a join within 60 means the sleep was broken off, not
    // waited out.
    waitlimit::WithinLimit("the stopped load", std::chrono::seconds(60), [&] { runner.join(); });
    EXPECT_TRUE(seen);
    EXPECT_EQ(Statements(*clone, "LOAD"), 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("stopped"), std::string::npos) << *error;
    EXPECT_FALSE(clone->InTransaction());
    // Asked on another connection, which sees what is committed: the 499 rows ahead of the
    // sleeping one are gone too.
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM slow"), "0");
    // The connection loads again.
    stop = false;
    // Ids 1 and 2 were in the stopped batch as well, so they would be refused as duplicates had
    // any of it stayed.
    clone->InsertRows("slow", cols, {{Param::MakeInt(1)}, {Param::MakeInt(2)}}, NoRefusal);
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM slow"), "2");
}

}  // namespace
