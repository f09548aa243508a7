// TTable's bulk append over both engines: refused records, every way it can end, the
// caller's transaction, and batches of large or changing records.
#include <gtest/gtest.h>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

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

}  // namespace
