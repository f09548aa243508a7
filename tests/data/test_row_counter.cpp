// The background count (TRowCounter through TTable::StartRowCount) on both engines: it
// follows the rows, a cancel is never lost, and its callback may read the table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "../PgFaults.h"
#include "DataSource.h"
#include "DataTestEnv.h"
#include "EngineRows.h"
#include "RowCounter.h"
#include "StatementGate.h"
#include "WaitLimit.h"

using testenv::Engine;
using testenv::TestDatabase;
using waitlimit::WithinLimit;

namespace {

using namespace std::chrono_literals;

// The counts a callback reported, with waits that fail after a limit instead of hanging.
class Reports {
public:
    TTable::CountDone Callback() {
        return [this](std::int64_t n, std::uint64_t) {
            std::lock_guard<std::mutex> lock(m_);
            values_.push_back(n);
            cv_.notify_all();
        };
    }
    // The first report that satisfies pred, within the limit; ADD_FAILURE and -2 otherwise.
    template <class Pred>
    std::int64_t WaitFor(Pred pred, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> lock(m_);
        std::int64_t found = -2;
        const bool ok = cv_.wait_for(lock, limit, [&] {
            for (std::int64_t v : values_)
                if (pred(v)) return found = v, true;
            return false;
        });
        if (!ok) ADD_FAILURE() << "no such count within " << limit.count() << " s";
        return found;
    }
    // Report k (from 0), within the limit; ADD_FAILURE and -2 otherwise.
    std::int64_t Nth(std::size_t k, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> lock(m_);
        if (cv_.wait_for(lock, limit, [&] { return values_.size() > k; })) return values_[k];
        ADD_FAILURE() << "no report " << k << " within " << limit.count() << " s";
        return -2;
    }
    std::vector<std::int64_t> All() {
        std::lock_guard<std::mutex> lock(m_);
        return values_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::int64_t> values_;
};

class RowCounterTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, RowCounterTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(RowCounterTest, CountFollowsTheFilterAndTheEdits) {
    db->Exec("CREATE TABLE nums (id {ID}, grp INTEGER)");
    db->Exec(
        "INSERT INTO nums (grp) SELECT x % 7 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM c WHERE x < 1000) SELECT x FROM c) AS s");
    TTable& t = Open("nums");
    Reports reports;
    t.StartRowCount(reports.Callback());
    EXPECT_EQ(reports.WaitFor([](std::int64_t n) { return n >= 0; }), 1000);
    EXPECT_EQ(t.KnownRowCount().Rows, 1000);
    EXPECT_TRUE(t.KnownRowCount().Exact);

    t.SetFilter("(grp = '0')");
    t.SetFiltered(true);  // restarts the count for the new rows, on the same connection
    EXPECT_EQ(reports.WaitFor([](std::int64_t n) { return n >= 0 && n != 1000; }), 142);
    EXPECT_EQ(t.KnownRowCount().Rows, 142);

    t.SetFiltered(false);
    t.Edit();  // the first record; its group changes nothing of the count
    t.FieldByName("grp").SetAsInteger(3);
    t.Post();
    t.Delete();
    std::int64_t after = -2;
    WithinLimit("the count after a delete", 60s, [&] {
        reports.WaitFor([](std::int64_t n) { return n == 999; });
        after = t.KnownRowCount().Rows;
    });
    EXPECT_EQ(after, 999);
    t.CancelRowCount();
}

// A change of filter is one new view: the rows' generation moves on once, the views hear
// of it once and one count starts (a detour through the unfiltered rows would start two).
// The same conditions again, or conditions the table refuses, change nothing.
TEST_P(RowCounterTest, OneChangeOfFilterIsOneViewAndOneCount) {
    db->Exec("CREATE TABLE nums (id {ID}, grp INTEGER)");
    db->Exec(
        "INSERT INTO nums (grp) SELECT x % 7 FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM c WHERE x < 1000) SELECT x FROM c) AS s");
    TTable& t = Open("nums");
    TDataSource ds(&t);
    int changes = 0;
    ds.Subscribe([&](TDataEvent e) { changes += e == TDataEvent::DataChanged; });
    Reports reports;
    t.StartRowCount(reports.Callback());
    ASSERT_EQ(reports.Nth(0), 1000);

    using Op = TFilterOperator;
    const struct {
        const char* what;
        std::function<void()> change;
        std::int64_t count;  // -1: no new view
        const char* filter;
    } steps[] = {
        {"conditions",
         [&] {
             t.SetFilterConditions({{"grp", Op::EQ, "0"}});
         },
         142, "(grp = '0')"},
        {"other conditions",
         [&] {
             t.SetFilterConditions({{"GRP", Op::GE, "5"}});
         },
         286, "(grp >= '5')"},
        {"the same again",
         [&] {
             t.SetFilterConditions({{"grp", Op::GE, "5"}});
         },
         -1, "(grp >= '5')"},
        {"refused",
         [&] {
             EXPECT_THROW(t.SetFilterConditions({{"grp", Op::EQ, "x"}}), EDatabaseError);
         },
         -1, "(grp >= '5')"},
        {"an expression", [&] { t.SetFilter("(grp <> '3') AND (grp < '5')"); }, 571,
         "(grp <> '3') AND (grp < '5')"},
        {"none", [&] { t.SetFilterConditions({}); }, 1000, ""},
        {"none again", [&] { t.SetFilterConditions({}); }, -1, ""},
        {"conditions from none",
         [&] {
             t.SetFilterConditions({{"grp", Op::LT, "1"}});
         },
         142, "(grp < '1')"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t generation = t.ViewGeneration();
        const std::size_t reported = reports.All().size();
        const int changed = changes;
        step.change();
        const bool fresh = step.count >= 0;
        EXPECT_EQ(t.ViewGeneration(), generation + fresh);
        EXPECT_EQ(changes, changed + fresh);
        EXPECT_EQ(t.Filter(), step.filter);
        EXPECT_EQ(t.Filtered(), *step.filter != '\0');
        if (!fresh) continue;
        EXPECT_EQ(reports.Nth(reported), step.count);
        EXPECT_EQ(t.RecordCount(), step.count);
        // The count of the new rows was the only one started.
        EXPECT_EQ(reports.All().size(), reported + 1);
    }
    t.CancelRowCount();
}

// A count of the old rows that arrives after they changed (it had its result before the
// stop came) is never taken for the count of the new rows: its report says -1, the
// table's count stays unknown until the new rows' own count comes.
TEST_P(RowCounterTest, ACountOfOldRowsThatArrivesLateIsDropped) {
    MakeNumbers(1000);
    TTable& t = Open("nums");
    struct Report {
        std::int64_t n, counted;
        std::uint64_t generation;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Report> reports;
    const std::uint64_t old = t.ViewGeneration();
    std::uint64_t fresh = 0;
    {
        stmtgate::Gate finish(stmtgate::Gate::Finish, true);
        t.StartRowCount([&](std::int64_t n, std::uint64_t generation) {
            // What the table says at the moment the report comes, before any later count.
            const std::int64_t counted = t.CountedRows();
            std::lock_guard<std::mutex> lock(m);
            reports.push_back({n, counted, generation});
            cv.notify_all();
        });
        ASSERT_TRUE(finish.Reached());  // the old rows are counted, the count not yet handed over
        // New rows, more than a page, so that reading them does not count them: the old
        // count is stopped, too late, and a new one starts.
        t.SetFilter("(grp <> '0')");
        t.SetFiltered(true);
        fresh = t.ViewGeneration();
        ASSERT_NE(fresh, old);
    }
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports[0].generation, old);
    EXPECT_EQ(reports[0].n, -1);
    EXPECT_EQ(reports[0].counted, -1);
    EXPECT_EQ(reports[1].generation, fresh);
    EXPECT_EQ(reports[1].n, 858);
    EXPECT_EQ(reports[1].counted, 858);
    lock.unlock();
    EXPECT_EQ(t.KnownRowCount().Rows, 858);
    t.CancelRowCount();
}

TEST_P(RowCounterTest, CancelIsNeverLostAndReturnsAtOnce) {
    MakeEndlessView();
    TTable& t = Open("endless");
    Reports reports;
    // Cancels at every moment of a count's start, the connect included: before, while and
    // after its statement begins. A lost one would wait for a count that never ends.
    for (int i = 0; i < 40; ++i) {
        t.StartRowCount(reports.Callback());
        if (i % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
        if (i % 4 == 2) std::this_thread::sleep_for(20ms);
        WithinLimit("CancelRowCount", 30s, [&] { t.CancelRowCount(); });
    }
    WithinLimit("Close", 30s, [&] { t.Close(); });  // the counter's thread has ended
    EXPECT_EQ(reports.All(), std::vector<std::int64_t>(40, -1));
}

// A cancel that comes while the count's statement is held before it starts (an interrupt
// sent then would find nothing to stop) or while it runs stops that statement itself: the
// count ends without waiting for the table to close.
TEST_P(RowCounterTest, ACancelStopsTheStatementWhetherItCameBeforeOrWhileItRuns) {
    MakeEndlessView();
    TTable& t = Open("endless");
    Reports reports;
    const std::pair<const char*, stmtgate::Gate::Point> cases[] = {
        {"before it starts", stmtgate::Gate::Start}, {"while it runs", stmtgate::Gate::Running}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        {
            stmtgate::Gate gate(cases[i].second, true);
            t.StartRowCount(reports.Callback());
            if (!gate.Reached()) break;  // (the table closes before reports goes)
            WithinLimit("CancelRowCount", 30s, [&] { t.CancelRowCount(); });
        }
        EXPECT_EQ(reports.Nth(i, 30s), -1);
        EXPECT_EQ(t.RowCountError(), "");
    }
    WithinLimit("Close", 30s, [&] { t.Close(); });
}

TEST_P(RowCounterTest, CallbackMayReadTheTableAlsoWhenCancelled) {
    MakeEndlessView();
    db->Exec("CREATE TABLE one (id {ID})");
    db->Exec("INSERT INTO one (id) VALUES (1)");
    for (const char* name : {"one", "endless"}) {
        TTable& t = Open(name);
        Reports reports;
        TTable::CountDone report = reports.Callback();
        t.StartRowCount([&t, report](std::int64_t n, std::uint64_t generation) {
            // Reads the table from the counting thread while its owner may be cancelling.
            report(n >= 0 ? t.CountedRows() : n, generation);
        });
        if (std::string(name) == "endless") {
            std::this_thread::sleep_for(50ms);
            WithinLimit("CancelRowCount", 30s, [&] { t.CancelRowCount(); });
            EXPECT_EQ(reports.WaitFor([](std::int64_t) { return true; }), -1);
        } else {
            EXPECT_EQ(reports.WaitFor([](std::int64_t) { return true; }), 1);
        }
        WithinLimit("Close", 30s, [&] { t.Close(); });
    }
}

// Faults of a real server: the count's backend hangs, or the server ends its connection.
// A count that waits for another program's exclusive lock on the file ends at once when
// cancelled and when its table closes.
class RowCounterLockTest : public RowCounterTest {};

INSTANTIATE_TEST_SUITE_P(Engines, RowCounterLockTest, ::testing::Values(Engine::Sqlite), testenv::EngineName);

TEST_P(RowCounterLockTest, ALockedFileHoldsUpNeitherACancelNorTheClose) {
    db->Exec("CREATE TABLE t (id {ID})");
    db->Exec(
        "INSERT INTO t (id) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
        "SELECT x FROM c");
    TTable& t = Open("t");  // more rows than its first page: not counted yet
    auto other = db->Conn().Clone();
    other->Execute("BEGIN EXCLUSIVE", {});
    Reports reports;
    // The count's thread waits for the lock (its connect, or its statement) at each step.
    {
        stmtgate::Gate waiting(stmtgate::Gate::Running, false);
        t.StartRowCount(reports.Callback());
        EXPECT_TRUE(waiting.Reached());
        WithinLimit("CancelRowCount", 2s, [&] { t.CancelRowCount(); });
    }
    {
        stmtgate::Gate waiting(stmtgate::Gate::Running, false);
        t.StartRowCount(reports.Callback());
        EXPECT_TRUE(waiting.Reached());
        WithinLimit("Close", 2s, [&] { t.Close(); });
    }
    other->Execute("ROLLBACK", {});
    EXPECT_EQ(reports.All(), std::vector<std::int64_t>(2, -1));
}

class RowCounterFaultTest : public RowCounterTest {};

INSTANTIATE_TEST_SUITE_P(Engines, RowCounterFaultTest, ::testing::Values(Engine::Postgres),
                         testenv::EngineName);

TEST_P(RowCounterFaultTest, AHungBackendHoldsUpNeitherACancelNorTheClose) {
    // Counted to its last row, the view sleeps there.
    db->Exec("CREATE TABLE nums (id {ID})");
    db->Exec("INSERT INTO nums (id) SELECT x FROM generate_series(1, 5000) AS x");
    db->Exec(
        "CREATE FUNCTION nap(id int) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "IF id = 5000 THEN PERFORM pg_sleep(3600); END IF; RETURN true; END $$");
    db->Exec("CREATE VIEW asleep AS SELECT id FROM nums WHERE nap(id)");
    TTable& t = Open("asleep");
    Reports reports;
    t.StartRowCount(reports.Callback());
    pgfaults::Stopped hung(pgfaults::WhenRunning(db->Conn(), true));
    WithinLimit("CancelRowCount with the count's backend hung", 5s, [&] { t.CancelRowCount(); });
    t.StartRowCount(reports.Callback());
    WithinLimit("Close with the count's backend hung", 5s, [&] { t.Close(); });
    EXPECT_EQ(reports.All(), std::vector<std::int64_t>(2, -1));
}

TEST_P(RowCounterFaultTest, AnEndedConnectionFailsInPlainWordsAndTheNextCountCounts) {
    // Counting the view takes long while "hold" has a row; its first page (which Refresh
    // reads on the table's own connection) does not reach the slow row.
    db->Exec("CREATE TABLE nums (id {ID})");
    db->Exec("INSERT INTO nums (id) SELECT x FROM generate_series(1, 5000) AS x");
    db->Exec("CREATE TABLE hold (x int)");
    db->Exec(
        "CREATE FUNCTION nap(id int) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "IF id = 5000 AND EXISTS (SELECT 1 FROM hold) THEN PERFORM pg_sleep(60); END IF; "
        "RETURN true; END $$");
    db->Exec("CREATE VIEW slow AS SELECT id FROM nums WHERE nap(id)");
    TTable& t = Open("slow");
    Reports reports;  // Refresh counts again, reporting here
    t.StartRowCount(reports.Callback());
    EXPECT_EQ(reports.Nth(0), 5000);

    // Ended while idle: the next count does not notice.
    pgfaults::TerminateOthers(db->Conn());
    t.Refresh();
    EXPECT_EQ(reports.Nth(1), 5000);

    // Ended while counting: the count fails, saying so in plain words; the next one counts.
    db->Exec("INSERT INTO hold VALUES (1)");
    t.Refresh();
    pgfaults::WhenRunning(db->Conn());
    pgfaults::TerminateOthers(db->Conn());
    EXPECT_EQ(reports.Nth(2), -1);
    EXPECT_EQ(t.RowCountError().rfind("The connection to the server was lost: ", 0), 0u) << t.RowCountError();
    db->Exec("DELETE FROM hold");
    t.Refresh();
    EXPECT_EQ(reports.Nth(3), 5000);
    EXPECT_EQ(t.RowCountError(), "");
}

// The count is a plain statement, which the server may run in parallel (never one in a
// cursor, which it runs alone), and a cancel still stops it.
TEST_P(RowCounterFaultTest, TheCountIsAPlainStatementThatACancelStops) {
    MakeNumbers(5000);  // the first page ends before the row the count waits at
    db->Exec(
        "CREATE FUNCTION nap(id int) RETURNS boolean LANGUAGE plpgsql PARALLEL SAFE AS $$ BEGIN "
        "IF id = 5000 THEN PERFORM pg_sleep(60); END IF; RETURN true; END $$");
    db->Exec("CREATE VIEW slow AS SELECT id FROM nums WHERE nap(id)");
    TTable& t = Open("slow");
    Reports reports;
    t.StartRowCount(reports.Callback());
    // Seen from a connection of its own: the table's keeps a read transaction open, in
    // which the server's activity is a snapshot taken once.
    auto watcher = db->Conn().Clone();
    pgfaults::WhenRunning(*watcher);
    // (Its parallel workers, where the server has some to spare, show the same text.) Other
    // tests share the database, so only statements on the view count; those that set up the
    // count's connection are active for a moment before it: what runs is looked at until the
    // count does (a count in a cursor never shows so).
    const std::string count = "SELECT COUNT(*) FROM ";
    std::string running;
    for (int i = 0; i < 500 && running != count; ++i) {
        if (i) std::this_thread::sleep_for(20ms);
        running = enginerows::One(
            *watcher,
            "SELECT string_agg(DISTINCT left(query, 21), ', ') FROM pg_stat_activity"
            " WHERE datname = current_database() AND state = 'active' AND pid <> pg_backend_pid()"
            " AND query LIKE '%slow%'");
    }
    EXPECT_EQ(running, count);
    WithinLimit("CancelRowCount", 30s, [&] { t.CancelRowCount(); });
    EXPECT_EQ(reports.Nth(0, 30s), -1);
    EXPECT_EQ(t.RowCountError(), "");
}

// The catalog's estimate stays the rows to expect across a Refresh, until the count
// comes: a deep jump's sample is sized by it, where the rows read so far made it the
// whole table.
TEST_P(RowCounterFaultTest, TheEstimateOutlivesARefresh) {
    MakeNumbers(5000);
    db->Exec("ANALYZE nums");
    TTable& t = Open("nums");
    EXPECT_EQ(t.KnownRowCount().Rows, 5000);
    EXPECT_FALSE(t.KnownRowCount().Exact);
    t.Refresh();
    EXPECT_EQ(t.KnownRowCount().Rows, 5000);
    t.SetFilter("(grp = 1)");
    t.SetFiltered(true);
    EXPECT_LT(t.KnownRowCount().Rows, 5000);
    t.SetFiltered(false);
    EXPECT_EQ(t.KnownRowCount().Rows, 5000);
    EXPECT_EQ(t.ViewSpec().TableEstimate, 5000);
}

}  // namespace
