// Views over a TTable on both engines: data sources hear of changes, and a view that
// reads the rows itself places the record after moves that could scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DataSource.h"
#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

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
    const TTableRow first{{}, *view.CurrentKey(), {}};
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
        TTableRow row{{}, *view.CurrentKey(), {}};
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
    const TTableRow preview{{{false, "1"}, {false, "3"}, {false, note.substr(0, 256)}}, {}, {}};
    t.PlaceRecord(&preview, 0, t.ViewGeneration());
    EXPECT_FALSE(t.RecordPending());
    EXPECT_EQ(t.FieldByName("id").AsString(), "1");
    EXPECT_EQ(t.FieldByName("note").AsString(), note);
}

}  // namespace
