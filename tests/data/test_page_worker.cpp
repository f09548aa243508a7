// TPageWorker on both engines: the rows it reads are the table's, in every view, by
// estimate or exactly; it reads beside a writer and stops a read that would never end.
#include <gtest/gtest.h>

#include <atomic>

#include "../PgFaults.h"
#include "DataTestEnv.h"
#include "PageWorker.h"
#include "StatementGate.h"
#include "WaitLimit.h"

using engines::Param;
using testenv::Engine;
using testenv::TestDatabase;
using waitlimit::WithinLimit;

namespace {

using namespace std::chrono_literals;

class PageWorkerTest : public testenv::TableFixture {
protected:
    void TearDown() override {
        reader.reset();
        TableFixture::TearDown();
    }

    // Table t: n rows with id 1..n, grp = id % 7 (indexed), a memo and a picture.
    void MakeTable(int n) {
        db->Exec("CREATE TABLE t (id {ID}, grp INTEGER, notes {MEMO}, pic {GRAPHIC})");
        db->Exec("CREATE INDEX t_grp ON t (grp)");
        auto info = db->Conn().Describe("t");
        std::vector<std::vector<Param>> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({Param::MakeInt(i), Param::MakeInt(i % 7),
                            Param::MakeText("note " + std::to_string(i)),
                            i % 2 ? Param::MakeBlob(std::string(50, 'p')) : Param::MakeNull()});
        db->Conn().InsertRows("t", info.Columns, rows, nullptr);
        if (Pg()) db->Conn().Execute("ANALYZE t", {});
    }

    TTable& Open(const std::string& name, const std::string& index = "", bool desc = false,
                 const std::string& filter = "") {
        table = std::make_unique<TTable>();
        table->SetTableName(name);
        table->SetIndexName(index);
        table->SetDescending(desc);
        table->SetFilter(filter);
        table->SetFiltered(!filter.empty());
        table->Open();
        return *table;
    }

    // The ids of the table's rows in its order, by a First..Eof walk.
    std::vector<std::string> Walk() {
        std::vector<std::string> ids;
        for (table->First(); !table->Eof(); table->Next()) ids.push_back(table->FieldByName("id").AsString());
        table->First();
        return ids;
    }

    void StartReader() {
        reader = std::make_unique<TPageWorker>(db->Conn(), [this] { signal.Notify(); });
    }
    std::shared_ptr<const TPageWorker::TState> State() { return reader->State(); }

    // Waits until rows [first, first + n) of the present generation are read with exact
    // numbers, and checks their ids against the walk.
    void ExpectRows(const std::vector<std::string>& walk, std::int64_t first, std::int64_t n,
                    std::uint64_t gen) {
        const std::int64_t last = std::min<std::int64_t>(first + n, static_cast<std::int64_t>(walk.size()));
        signal.WaitUntil("the rows requested", [&] {
            auto st = State();
            if (st->Generation != gen) return false;
            for (std::int64_t i = first; i < last; ++i) {
                std::uint64_t anchor = 1;
                if (!st->Row(i, &anchor) || anchor != 0) return false;
            }
            return true;
        });
        auto st = State();
        for (std::int64_t i = first; i < last; ++i) {
            const TTableRow* row = st->Row(i);
            ASSERT_NE(row, nullptr) << i;
            EXPECT_EQ(row->Values[0].Text, walk[static_cast<std::size_t>(i)]) << "row " << i;
        }
    }

    std::unique_ptr<TPageWorker> reader;
    waitlimit::Signal signal;
};

INSTANTIATE_TEST_SUITE_P(Engines, PageWorkerTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(PageWorkerTest, ReadsTheRowsOfEveryViewAsTheTableWalksThem) {
    MakeTable(3000);
    struct View {
        const char* Index;
        bool Desc;
        const char* Filter;
    };
    for (const View& v : {View{"", false, ""}, View{"grp", true, ""}, View{"grp", false, "(grp < '5')"},
                          View{"", true, "(id >= '100')"}}) {
        SCOPED_TRACE(std::string(v.Index) + (v.Desc ? " desc " : " asc ") + v.Filter);
        Open("t", v.Index, v.Desc, v.Filter);
        const auto walk = Walk();
        const auto n = static_cast<std::int64_t>(walk.size());
        StartReader();
        const TViewSpec spec = table->ViewSpec();
        reader->SetView(spec);
        for (std::int64_t first : {std::int64_t{0}, n / 2, n - 30, std::int64_t{400}, n / 3}) {
            reader->Request(first, 30, 0);
            ExpectRows(walk, first, 30, spec.Generation);
        }
        EXPECT_LE(State()->Count, n);
    }
}

TEST_P(PageWorkerTest, PagesCarryPreviewsOfMemosAndNoPictureBytes) {
    MakeTable(10);
    // 300 two-byte characters: the preview ends on a whole one within 256 bytes.
    std::string longMemo;
    for (int i = 0; i < 300; ++i) longMemo += "\xC3\xA9";
    db->Conn().Execute("UPDATE t SET notes = " + db->Conn().Placeholder(1) + " WHERE id = 1",
                       {Param::MakeText(longMemo)});
    Open("t");
    StartReader();
    reader->SetView(table->ViewSpec());
    reader->Request(0, 10, 0);
    ASSERT_TRUE(signal.WaitUntil("the first rows", [&] { return State()->Row(1) != nullptr; }));
    auto st = State();
    const TTableRow& first = *st->Row(0);
    EXPECT_EQ(first.Values[2].Text, longMemo.substr(0, 256));
    EXPECT_FALSE(first.Values[3].IsNull);
    EXPECT_EQ(first.Values[3].Text, "");
    EXPECT_TRUE(st->Row(1)->Values[3].IsNull);
    // The table itself reads the whole value of its current record.
    EXPECT_EQ(table->FieldByName("notes").AsString(), longMemo);
    EXPECT_EQ(table->FieldByName("pic").AsString(), std::string(50, 'p'));
}

TEST_P(PageWorkerTest, NewestRequestWinsAndANewViewDropsTheOld) {
    MakeTable(5000);
    TTable& t = Open("t", "grp");
    const auto walk = Walk();
    StartReader();
    const TViewSpec spec = t.ViewSpec();
    reader->SetView(spec);
    // A drag: many positions in a row, only the last one matters.
    for (std::int64_t first = 0; first < 4900; first += 97) reader->Request(first, 30, +1);
    reader->Request(2500, 30, 0);
    ExpectRows(walk, 2500, 30, spec.Generation);

    t.SetDescending(true);
    const auto reversed = Walk();
    const TViewSpec desc = t.ViewSpec();
    ASSERT_NE(desc.Generation, spec.Generation);
    reader->SetView(desc);
    reader->Request(2500, 30, 0);
    ExpectRows(reversed, 2500, 30, desc.Generation);
    auto st = State();
    for (const auto& [first, block] : st->Blocks)
        EXPECT_TRUE(first + static_cast<std::int64_t>(block->Rows.size()) > 2500 - 1000 &&
                    first < 2500 + 1000)
            << "a block of the old view or far away stayed at " << first;
}

TEST_P(PageWorkerTest, DeepRowsArePlacedThenNumberedExactly) {
    // Along the column with repeated values, a deep position without a count: PostgreSQL
    // places it by a sample first; the numbers end exact on both engines.
    MakeTable(30000);
    TTable& t = Open("t", "grp");
    StartReader();
    const TViewSpec spec = t.ViewSpec();  // no count yet
    reader->SetView(spec);
    reader->Request(17000, 30, 0);
    ASSERT_TRUE(signal.WaitUntil("rows near 17000", [&] { return State()->Row(17010) != nullptr; }));
    const auto walk = Walk();
    ExpectRows(walk, 17000, 30, spec.Generation);
    // Scrolling on from there reads on by key, with exact numbers.
    reader->Request(17300, 30, +1);
    ExpectRows(walk, 17300, 30, spec.Generation);
}

TEST_P(PageWorkerTest, RowsDraggedToInIdentityOrderGetTheirTrueNumbers) {
    // A position dragged to before the count, in the order of the row identity: placed
    // at once near where the keys say (exactly there where they have no gaps), then moved
    // to its true number; scrolling on from there keeps the numbers true.
    MakeTable(30000);
    for (const char* gaps : {"", "id BETWEEN 2000 AND 8999", "id % 3 = 0"}) {
        if (*gaps) db->Conn().Execute(std::string("DELETE FROM t WHERE ") + gaps, {});
        for (bool desc : {false, true}) {
            SCOPED_TRACE(std::string(gaps) + (desc ? " descending" : " ascending"));
            TTable& t = Open("t", "", desc);
            const auto walk = Walk();
            StartReader();
            TViewSpec spec = t.ViewSpec();
            spec.Count = -1;  // not counted yet; the estimate is what statistics would say
            spec.Estimate = static_cast<std::int64_t>(walk.size());
            reader->SetView(spec);
            const std::int64_t m = spec.Estimate / 2;
            reader->Request(m, 30, 0);
            TRowKey key;
            ASSERT_TRUE(signal.WaitUntil("rows at the position", [&] {
                const TTableRow* row = State()->Row(m);
                if (row) key = row->Key;
                return row != nullptr;
            }));
            std::int64_t at = -1;
            ASSERT_TRUE(signal.WaitUntil("their true number", [&] {
                std::uint64_t anchor = 1;
                at = State()->Find(key, &anchor);
                return at >= 0 && anchor == 0;
            }));
            if (!*gaps && GetParam() == Engine::Sqlite) {
                EXPECT_EQ(at, m);  // the server engines place it by a sample
            }
            ExpectRows(walk, at, 30, spec.Generation);
            reader->Request(at + 250, 30, +1);
            ExpectRows(walk, at + 250, 30, spec.Generation);
            reader.reset();
        }
    }
}

TEST_P(PageWorkerTest, TheEndWithoutACountIsNumberedByTheCount) {
    MakeTable(4000);
    TTable& t = Open("t", "grp", true);
    const auto walk = Walk();
    StartReader();
    TViewSpec spec = t.ViewSpec();
    spec.Count = -1;  // as right after opening
    spec.Estimate = 3000;
    reader->SetView(spec);
    reader->RequestEnd(30);
    ASSERT_TRUE(signal.WaitUntil("the last rows", [&] {
        auto st = State();
        return st->End > 0 && st->Row(st->End - 1) != nullptr;
    }));
    {
        auto st = State();
        EXPECT_EQ(st->Row(st->End - 1)->Values[0].Text, walk.back());
        EXPECT_EQ(st->Row(st->End - 30)->Values[0].Text, walk[walk.size() - 30]);
        // Those rows end the view: the owner knows the last record before its number.
        std::uint64_t anchor = 0;
        st->Row(st->End - 1, &anchor);
        EXPECT_NE(st->EndAnchor, 0u);
        EXPECT_EQ(anchor, st->EndAnchor);
    }
    reader->SetCount(spec.Generation, 4000);
    reader->RequestEnd(30);
    ExpectRows(walk, 4000 - 30, 30, spec.Generation);
    EXPECT_EQ(State()->EndAnchor, 0u);  // numbered now
}

// Rows asked for past the end placed without a count (a drag as the count arrives and
// the range grows) are read once the count says they are there, without a new request.
TEST_P(PageWorkerTest, RowsAskedForPastThePlacedEndComeWithTheCount) {
    MakeTable(4000);
    TTable& t = Open("t");
    const auto walk = Walk();
    StartReader();
    TViewSpec spec = t.ViewSpec();
    spec.Count = -1;
    spec.Estimate = 1000;
    reader->SetView(spec);
    reader->RequestEnd(30);
    ASSERT_TRUE(signal.WaitUntil("the last rows", [&] { return State()->End == 1000; }));
    reader->Request(1500, 30, 0);
    std::this_thread::sleep_for(200ms);
    reader->SetCount(spec.Generation, 4000);
    ExpectRows(walk, 1500, 30, spec.Generation);
}

TEST_P(PageWorkerTest, LocateFindsARecordAndThenItsNumber) {
    MakeTable(6000);
    TTable& t = Open("t", "grp");
    const auto walk = Walk();
    t.MoveTo(4321);
    const TRowKey key = *t.CurrentKey();
    StartReader();
    const TViewSpec spec = t.ViewSpec();
    reader->SetView(spec);
    reader->Locate(key, 100, 30);
    std::int64_t at = -1;
    ASSERT_TRUE(signal.WaitUntil("the record at its number", [&] {
        std::uint64_t anchor = 1;
        at = State()->Find(key, &anchor);
        return at >= 0 && anchor == 0;
    }));
    EXPECT_EQ(at, 4321);
    EXPECT_EQ(walk[4321], State()->Row(at)->Values[0].Text);
}

TEST_P(PageWorkerTest, ReadsCommittedRowsWhileTheTableWrites) {
    MakeTable(500);
    TTable& t = Open("t");
    StartReader();
    const TViewSpec before = t.ViewSpec();
    reader->SetView(before);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(signal.WaitUntil("the first rows", [&] { return State()->Row(29) != nullptr; }));
    if (GetParam() == Engine::Sqlite) {
        // Reading leaves the file's journal as it was (a connection that opens it sees so).
        auto fresh = engines::OpenSqlite(db->Dir().File("test.sqlite"), false);
        auto rs = fresh->Query("PRAGMA journal_mode", {});
        ASSERT_TRUE(rs->Next());
        std::string mode;
        rs->GetText(0, ftString, mode);
        EXPECT_EQ(mode, "delete");
    }
    // The table's connection holds a write transaction: the reader is not held up and
    // sees the rows as committed.
    db->Conn().Begin();
    db->Conn().Execute("DELETE FROM t WHERE id <= 100", {});
    reader->SetView(before);
    reader->Request(0, 30, 0);
    // One state read once: the reader may publish again between two looks at it.
    auto beside = State();
    ASSERT_TRUE(signal.WaitUntil(
        "rows beside the writer",
        [&] {
            beside = State();
            return beside->Row(0) && beside->Row(29);
        },
        20s));
    EXPECT_EQ(beside->Row(0)->Values[0].Text, "1");
    db->Conn().Commit();
    t.Refresh();
    const TViewSpec after = t.ViewSpec();
    reader->SetView(after);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(signal.WaitUntil("rows after the commit", [&] {
        auto st = State();
        return st->Generation == after.Generation && st->Row(0);
    }));
    EXPECT_EQ(State()->Row(0)->Values[0].Text, "101");
}

TEST_P(PageWorkerTest, ANewViewStopsAReadThatWouldNeverEnd) {
    MakeTable(10);
    MakeEndlessView();
    // No row passes the filter: the first page never ends.
    TViewSpec endless = Open("endless").ViewSpec();
    endless.Filter = CompileFilter("(x = '0')", endless.Info, db->Conn());
    StartReader();
    // Each read is seen running (its connection asks whether to stop) before it is stopped.
    auto running = [&] {
        return std::make_unique<stmtgate::Gate>(stmtgate::Gate::Running, false,
                                                [g = endless.Generation](std::uint64_t t) { return t == g; });
    };
    auto read = running();
    reader->SetView(endless);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(read->Reached());
    TTable& other = Open("t");
    TViewSpec next = other.ViewSpec();
    next.Generation = endless.Generation + 1;  // numbers of one table's views: this one is newer
    WithinLimit("SetView", 30s, [&] { reader->SetView(next); });
    reader->Request(0, 5, 0);
    EXPECT_TRUE(signal.WaitUntil("the new view's rows", [&] { return State()->Row(4) != nullptr; }));
    // And a reader destroyed in the middle of such a read stops too.
    endless.Generation = next.Generation + 1;
    read.reset();  // one gate at a time
    read = running();
    StartReader();
    reader->SetView(endless);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(read->Reached());
    WithinLimit("the reader's destructor", 30s, [&] { reader.reset(); });
}

// An order no index serves is sorted once on the reader's connection: the first rows come
// before it, then rows at any place and the end are read by their place, numbered exactly
// with the count the sort gives; a new view stops the sort at once.
TEST_P(PageWorkerTest, AnUnindexedOrderIsSortedOnceAndReadByPlace) {
    MakeTable(2000);
    TTable& t = Open("t");
    t.SetSortColumns({{"grp", false}, {"notes", true}});
    ASSERT_TRUE(t.SortedWithoutIndex());
    const std::vector<std::string> walk = Walk();
    TViewSpec sorted = t.ViewSpec();
    ASSERT_TRUE(sorted.Sorted);
    sorted.Count = -1;  // the sort counts them
    StartReader();
    reader->SetView(sorted);
    reader->Request(0, 30, 0);
    ExpectRows(walk, 0, 30, sorted.Generation);
    EXPECT_TRUE(signal.WaitUntil("the sort", [&] { return !State()->Sorting && State()->Count == 2000; }));
    reader->Request(1234, 30, 0);
    ExpectRows(walk, 1234, 30, sorted.Generation);
    reader->RequestEnd(30);
    ExpectRows(walk, 1970, 30, sorted.Generation);

    // Held as the sort starts, the sort stops for a new view, which SetView does not wait for.
    sorted.Generation += 2;
    stmtgate::Gate sorting(stmtgate::Gate::Start, true, [&, g = sorted.Generation](std::uint64_t ticket) {
        return ticket == g && State()->Sorting;
    });
    reader->SetView(sorted);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(sorting.Reached());
    TViewSpec next = Open("t").ViewSpec();
    next.Generation = sorted.Generation + 1;
    WithinLimit("SetView while sorting", 30s, [&] { reader->SetView(next); });
    reader->Request(0, 5, 0);
    sorting.Open();
    EXPECT_TRUE(signal.WaitUntil("the new view's rows",
                                 [&] { return State()->Generation == next.Generation && State()->Row(4); }));
    EXPECT_FALSE(State()->Sorting);
}

// On the server engines a position dragged to is placed by a sample of the keys, not
// between their bounds: one key far out leaves the middle in the middle.
class PageWorkerSampleTest : public PageWorkerTest {};

INSTANTIATE_TEST_SUITE_P(Engines, PageWorkerSampleTest, ::testing::Values(Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(PageWorkerSampleTest, ADragLandsNearItsPlaceWhenOneKeyIsFarOut) {
    // Deep enough that the place is not read by OFFSET; few enough rows that the sample
    // takes each of them, so that where it lands is the same on every run.
    constexpr std::int64_t Rows = TPageWorker::SampleRows;
    MakeTable(static_cast<int>(Rows));
    db->Conn().Execute("UPDATE t SET id = 3000002 WHERE id = " + std::to_string(Rows), {});
    if (Pg()) db->Conn().Execute("ANALYZE t", {});
    for (bool desc : {false, true}) {
        SCOPED_TRACE(desc ? "descending" : "ascending");
        TTable& t = Open("t", "", desc);
        StartReader();
        TViewSpec spec = t.ViewSpec();
        spec.Count = -1;  // dragged to before the count
        spec.Estimate = spec.TableEstimate = Rows;
        reader->SetView(spec);
        const std::int64_t m = Rows / 2;
        reader->Request(m, 30, 0);
        std::int64_t id = 0;
        ASSERT_TRUE(signal.WaitUntil("rows at the position", [&] {
            const TTableRow* row = State()->Row(m);
            if (row) id = std::stoll(row->Values[0].Text);
            return row != nullptr;
        }));
        // The row shown at m is truly at id - 1 (ascending) or Rows - id (descending).
        const std::int64_t truly = desc ? Rows - id : id - 1;
        EXPECT_LE(std::abs(truly - m), Rows / 100) << "id " << id;
        reader.reset();
    }
}

// A wide table: the rows kept are bounded by their bytes, not only by their number.
class PageWorkerWideTest : public PageWorkerTest {};

INSTANTIATE_TEST_SUITE_P(Engines, PageWorkerWideTest, ::testing::Values(Engine::Sqlite), testenv::EngineName);

TEST_P(PageWorkerWideTest, JumpsAcrossAWideTableKeepTheBytesBoundedAndTheRowsRight) {
    // 2000 rows of 200 texts of about 110 bytes: some 60 MB read in all, far fewer rows
    // than the count bound keeps.
    constexpr int Rows = 2000, Columns = 200;
    constexpr std::int64_t Bound = 20 << 20;
    std::string create = "CREATE TABLE w (id INTEGER PRIMARY KEY", insert = "SELECT x";
    for (int c = 1; c <= Columns; ++c) {
        create += ", c" + std::to_string(c) + " TEXT";
        insert += ", printf('%d:" + std::to_string(c) + ":%0100d', x, 0)";
    }
    db->Exec(create + ")");
    db->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
             std::to_string(Rows) + ") INSERT INTO w " + insert + " FROM n");
    auto cell = [](std::int64_t id, int c) {
        return std::to_string(id) + ":" + std::to_string(c) + ":" + std::string(100, '0');
    };
    TTable& t = Open("w");
    // Every state the reader publishes keeps within the bound.
    struct Seen {
        std::atomic<TPageWorker*> Reader{nullptr};
        std::atomic<std::int64_t> Most{0};
    };
    auto seen = std::make_shared<Seen>();
    reader = std::make_unique<TPageWorker>(
        db->Conn(),
        [this, seen] {
            if (TPageWorker* r = seen->Reader.load()) {
                const std::int64_t bytes = r->State()->Bytes;
                for (std::int64_t m = seen->Most.load();
                     bytes > m && !seen->Most.compare_exchange_weak(m, bytes);) {
                }
            }
            signal.Notify();
        },
        Bound);
    seen->Reader = reader.get();
    const TViewSpec spec = t.ViewSpec();
    reader->SetView(spec);
    for (int jump = 0; jump < 41; ++jump) {
        const std::int64_t first = (jump * 797) % (Rows - 30);
        SCOPED_TRACE("jump to " + std::to_string(first));
        reader->Request(first, 30, 0);
        ASSERT_TRUE(signal.WaitUntil("the rows jumped to", [&] {
            auto st = State();
            for (std::int64_t i = first; i < first + 30; ++i) {
                std::uint64_t anchor = 1;
                if (!st->Row(i, &anchor) || anchor != 0) return false;
            }
            return true;
        }));
        auto st = State();
        for (std::int64_t i = first; i < first + 30; ++i) {
            const TTableRow& row = *st->Row(i);
            ASSERT_EQ(row.Values.size(), std::size_t{Columns + 1});
            EXPECT_EQ(row.Values[0].Text, std::to_string(i + 1));
            for (int c : {1, 117, Columns})
                EXPECT_EQ(row.Values[static_cast<std::size_t>(c)].Text, cell(i + 1, c));
        }
    }
    // What the reader counts holds at least the texts of the rows it keeps.
    auto st = State();
    std::int64_t texts = 0, kept = 0;
    for (const auto& [first, block] : st->Blocks) {
        kept += static_cast<std::int64_t>(block->Rows.size());
        for (const TTableRow& row : block->Rows)
            for (const TCellValue& v : row.Values) texts += static_cast<std::int64_t>(v.Text.size());
    }
    EXPECT_GE(st->Bytes, texts);
    EXPECT_LE(st->Bytes, Bound);
    EXPECT_LE(seen->Most.load(), Bound);
    EXPECT_LT(kept, Rows / 2);
    seen->Reader = nullptr;
}

// Another program holds the file's exclusive lock: the reader's statement waits for it,
// yet a new view and the reader's end stop that wait at once.
class PageWorkerLockTest : public PageWorkerTest {};

INSTANTIATE_TEST_SUITE_P(Engines, PageWorkerLockTest, ::testing::Values(Engine::Sqlite), testenv::EngineName);

TEST_P(PageWorkerLockTest, ALockedFileHoldsUpNeitherANewViewNorTheReadersEnd) {
    MakeTable(50);
    TViewSpec view = Open("t").ViewSpec();
    for (const char* when : {"a new view", "the reader's end"}) {
        SCOPED_TRACE(when);
        StartReader();
        reader->SetView(view);
        reader->Request(0, 5, 0);
        ASSERT_TRUE(signal.WaitUntil("the first rows", [&] { return State()->Row(4) != nullptr; }));
        auto other = db->Conn().Clone();
        other->Execute("BEGIN EXCLUSIVE", {});
        ++view.Generation;
        stmtgate::Gate waiting(stmtgate::Gate::Running, false,
                               [g = view.Generation](std::uint64_t t) { return t == g; });
        reader->SetView(view);
        reader->Request(0, 5, 0);  // waits for the lock
        ASSERT_TRUE(waiting.Reached());
        if (when[0] == 'a') {
            ++view.Generation;
            // The busy wait ends with the first: this one does not wait behind it.
            WithinLimit("SetView while the file is locked", 2s, [&] { reader->SetView(view); });
        } else {
            WithinLimit("the reader's destructor while the file is locked", 2s, [&] { reader.reset(); });
        }
        other->Execute("ROLLBACK", {});
        if (reader) {
            reader->Request(0, 5, 0);
            EXPECT_TRUE(signal.WaitUntil("the rows once the lock is gone", [&] {
                return State()->Generation == view.Generation && State()->Row(4) != nullptr;
            }));
        }
    }
}

// Faults of a real server: the reader's backend hangs, or the server ends its connection.
class PageWorkerFaultTest : public PageWorkerTest {};

INSTANTIATE_TEST_SUITE_P(Engines, PageWorkerFaultTest, ::testing::Values(Engine::Postgres),
                         testenv::EngineName);

TEST_P(PageWorkerFaultTest, AHungBackendHoldsUpNeitherANewViewNorTheReadersEnd) {
    MakeTable(10);
    // Read by the reader, the view sleeps: the table has opened it by then.
    db->Exec("CREATE TABLE hold (x int)");
    db->Exec(
        "CREATE VIEW asleep AS SELECT t.id FROM t, (SELECT pg_sleep(CASE WHEN EXISTS (SELECT 1 FROM hold) "
        "THEN 3600 ELSE 0 END)) AS s");
    TViewSpec endless = Open("asleep").ViewSpec();
    db->Exec("INSERT INTO hold VALUES (1)");
    TViewSpec next = Open("t").ViewSpec();
    for (const char* fault : {"a new view", "the reader's end (a table switch, the window closed)"}) {
        SCOPED_TRACE(fault);
        endless.Generation = next.Generation + 1;
        next.Generation = endless.Generation + 1;
        StartReader();
        reader->SetView(endless);
        reader->Request(0, 30, 0);
        pgfaults::Stopped hung(pgfaults::WhenRunning(db->Conn(), true));
        if (fault[0] == 'a') {
            WithinLimit("SetView with the reader's backend hung", 5s, [&] { reader->SetView(next); });
            reader->Request(0, 5, 0);
            // Read on a new connection: the hung one is given up.
            EXPECT_TRUE(signal.WaitUntil("the new view's rows", [&] { return State()->Row(4) != nullptr; }));
            EXPECT_EQ(State()->Error, "");
        } else {
            WithinLimit("the reader's destructor with its backend hung", 5s, [&] { reader.reset(); });
        }
    }
}

TEST_P(PageWorkerFaultTest, AnEndedConnectionFailsInPlainWordsAndTheSameRequestReadsAgain) {
    MakeTable(100);
    // Reading the view takes long while "hold" has a row.
    db->Exec("CREATE TABLE hold (x int)");
    db->Exec(
        "CREATE VIEW slow AS SELECT t.id FROM t, (SELECT pg_sleep(CASE WHEN EXISTS (SELECT 1 FROM hold) "
        "THEN 60 ELSE 0 END)) AS s");
    const TViewSpec v = Open("slow").ViewSpec();
    StartReader();
    reader->SetView(v);
    reader->Request(0, 30, 0);
    ASSERT_TRUE(signal.WaitUntil("the first rows", [&] { return State()->Row(29) != nullptr; }));

    // Ended while idle: the next read does not notice.
    pgfaults::TerminateOthers(db->Conn());
    reader->Request(40, 30, 0);
    ASSERT_TRUE(
        signal.WaitUntil("rows after the connection ended", [&] { return State()->Row(69) != nullptr; }));

    // Ended while reading: the read fails, saying so in plain words.
    db->Exec("INSERT INTO hold VALUES (1)");
    TViewSpec again = v;
    again.Generation = v.Generation + 1;
    reader->SetView(again);
    reader->Request(0, 30, 0);
    pgfaults::WhenRunning(db->Conn());
    pgfaults::TerminateOthers(db->Conn());
    ASSERT_TRUE(signal.WaitUntil("the error", [&] { return !State()->Error.empty(); }));
    EXPECT_EQ(State()->Error.rfind("The connection to the server was lost: ", 0), 0u) << State()->Error;
    EXPECT_EQ(State()->Row(0), nullptr);
    // Asked again once the cause is gone, the same rows are read on a new connection.
    db->Exec("DELETE FROM hold");
    reader->Request(0, 30, 0);
    EXPECT_TRUE(signal.WaitUntil("the rows read again", [&] { return State()->Row(29) != nullptr; }));
    EXPECT_EQ(State()->Error, "");
}

}  // namespace
