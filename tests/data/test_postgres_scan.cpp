// Paging on a real PostgreSQL server (ROWFERRY_PG_CONN) that reads what a page needs:
// tables without a primary key along their rows' places, every row once whatever other
// scans do, each page and End a range of the table rather than a scan of all of it; and
// pages and counts along an index of few values as ranges of the index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "../PgSchemaTest.h"
#include "../PgTestServer.h"
#include "EngineRows.h"
#include "ViewQuery.h"
#include "engines/Engine.h"

using namespace engines;
using enginerows::One;
using enginerows::ReadAll;

namespace {

class PgScan : public PgSchemaTest {
protected:
    PgScan() : PgSchemaTest("t_scan_") {}
    std::string Plan(const TSqlText& q) {
        std::string plan;
        for (const auto& row : ReadAll(*db_, "EXPLAIN " + q.Sql, q.Params)) plan += *row[0] + "\n";
        return plan;
    }
    // Every id of the view's walk, page by page, which must be each of 1..rows once.
    void ExpectEveryRowOnce(const TViewQuery& q, std::int64_t pageRows, int rows) {
        const std::string walk = enginerows::WalkPages(*db_, q, pageRows);
        std::multiset<int> seen;
        for (std::size_t at = 0; at < walk.size();) {
            const std::size_t comma = walk.find(',', at);
            seen.insert(std::stoi(walk.substr(at, comma - at)));
            at = comma == std::string::npos ? walk.size() : comma + 1;
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(rows));
        EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(rows));
        if (!seen.empty()) {
            EXPECT_EQ(*seen.rbegin(), rows);
        }
    }
};

// A table larger than a quarter of the server's buffers, where a sequential scan starts
// where another one is: pages read in place order, each as a range of the table, show
// every row once while other sessions scan it; End and the rows before a key read
// backwards from there; the table stays read-only (a place is no row's lasting name).
TEST_F(PgScan, ATableWithoutAKeyPagesAlongItsRowsPlaces) {
    db_->Execute("CREATE TABLE nokey (id int, pad text)", {});
    const int rows = 300000;
    db_->Execute("INSERT INTO nokey SELECT g, repeat('x', 120) FROM generate_series(1, " +
                     std::to_string(rows) + ") g ORDER BY random()",
                 {});
    db_->Execute("ANALYZE nokey", {});
    EXPECT_EQ(One(*db_, "SHOW synchronize_seqscans"), "on");
    const TableInfo info = db_->Describe("nokey");
    const TViewQuery q(*db_, info, {}, false);
    ASSERT_TRUE(q.HasIdentity());
    EXPECT_FALSE(q.Editable());

    std::atomic<bool> stop{false};
    std::vector<std::thread> scanners;
    for (int i = 0; i < 2; ++i)
        scanners.emplace_back([&] {
            auto conn = OpenPostgres(conninfo_, "", "");
            conn->Execute("SET max_parallel_workers_per_gather = 0", {});
            while (!stop) One(*conn, "SELECT count(*) FROM nokey WHERE pad <> id::text");
        });
    ExpectEveryRowOnce(q, 4999, rows);
    stop = true;
    for (auto& t : scanners) t.join();

    // The last rows, last first, are the last in place order; so are the rows before a key.
    const std::string last = One(*db_, "SELECT id FROM nokey ORDER BY ctid DESC LIMIT 1");
    const TSqlText end = q.SelectLast(50);
    EXPECT_EQ(ReadAll(*db_, end.Sql, end.Params).front()[0], last);
    const std::vector<Param> key = enginerows::KeyAt(*db_, q, 123456);
    ASSERT_EQ(key.size(), 1u);
    const TSqlText before = q.SelectBefore(key, 300);
    const auto got = ReadAll(*db_, before.Sql, before.Params);
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got.front()[0], One(*db_, "SELECT id FROM nokey ORDER BY ctid OFFSET 123455 LIMIT 1"));
    EXPECT_EQ(got.back()[0], One(*db_, "SELECT id FROM nokey ORDER BY ctid OFFSET 123156 LIMIT 1"));
    const TSqlText count = q.CountBefore(key);
    EXPECT_EQ(One(*db_, count.Sql, count.Params), "123456");

    // Each a range of the table's pages, never a scan of all of it.
    for (const TSqlText& sql : {q.SelectFirst(200), q.SelectAfter(key, 200), q.SelectBefore(key, 200),
                                q.SelectLast(200), q.CountBefore(key)}) {
        const std::string plan = Plan(sql);
        EXPECT_NE(plan.find("Tid Range Scan"), std::string::npos) << sql.Sql << "\n" << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << sql.Sql << "\n" << plan;
    }
    // Under a filter too, also where few rows pass.
    TFilter filter = CompileFilter("(id < 1000)", info, *db_);
    const TViewQuery filtered(*db_, info, {}, false, filter);
    const std::string walk = enginerows::WalkPages(*db_, filtered, 100);
    EXPECT_EQ(std::count(walk.begin(), walk.end(), ',') + 1, 999);
    const TSqlText lastPassing = filtered.SelectLast(1);
    EXPECT_EQ(ReadAll(*db_, lastPassing.Sql, lastPassing.Params).front()[0],
              One(*db_, "SELECT id FROM nokey WHERE id < 1000 ORDER BY ctid DESC LIMIT 1"));
}

// A partitioned table (on which no key can be made where its partitions are foreign) and
// a table with a child: their rows are told apart by the table each comes from.
TEST_F(PgScan, PartitionedAndInheritedTablesWithoutAKey) {
    db_->Execute("CREATE TABLE parts (id int, grp int) PARTITION BY HASH (grp)", {});
    for (int i = 0; i < 3; ++i)
        db_->Execute("CREATE TABLE parts_" + std::to_string(i) +
                         " PARTITION OF parts FOR VALUES WITH (MODULUS 3, REMAINDER " + std::to_string(i) +
                         ")",
                     {});
    db_->Execute("INSERT INTO parts SELECT g, g % 7 FROM generate_series(1, 3000) g", {});
    db_->Execute("CREATE TABLE base (id int)", {});
    db_->Execute("CREATE TABLE child () INHERITS (base)", {});
    db_->Execute("INSERT INTO base SELECT g FROM generate_series(1, 500) g", {});
    db_->Execute("INSERT INTO child SELECT g FROM generate_series(501, 1000) g", {});
    for (const auto& [table, rows] : {std::pair{"parts", 3000}, std::pair{"base", 1000}}) {
        const TableInfo info = db_->Describe(table);
        EXPECT_TRUE(info.Inherited) << table;
        const TViewQuery q(*db_, info, {}, false);
        ASSERT_EQ(q.KeyWidth(), 2) << table;
        ExpectEveryRowOnce(q, 97, rows);
        const TSqlText end = q.SelectLast(1);
        EXPECT_EQ(
            ReadAll(*db_, end.Sql, end.Params).front()[0],
            One(*db_, std::string("SELECT id FROM ") + table + " ORDER BY tableoid DESC, ctid DESC LIMIT 1"));
    }
    EXPECT_FALSE(db_->Describe("parts_0").Inherited);
}

// An order of few values and the key: each page after a key deep in a group is one range
// of the index on both (never the whole group read and sorted), and the count before a
// key is answered by the index alone (the rows of the groups before the key's, and those
// of its group before it, each a range of the index).
TEST_F(PgScan, PagesAndCountsAlongAnIndexOfFewValuesAreRangesOfIt) {
    db_->Execute("CREATE TABLE cat (id int PRIMARY KEY, category int NOT NULL, pad text)", {});
    db_->Execute("CREATE INDEX cat_category_id ON cat (category, id)", {});
    db_->Execute("INSERT INTO cat SELECT g, g % 20, repeat('x', 100) FROM generate_series(1, 100000) g", {});
    db_->Execute("VACUUM ANALYZE cat", {});
    const TableInfo info = db_->Describe("cat");
    for (const bool desc : {false, true}) {
        const TViewQuery q(*db_, info, {"category", "id"}, desc);
        const std::vector<Param> key = enginerows::KeyAt(*db_, q, 5234);
        ASSERT_EQ(key.size(), 2u);
        const TSqlText count = q.CountBefore(key);
        EXPECT_EQ(One(*db_, count.Sql, count.Params), "5234");
        const TSqlText after = q.SelectAfter(key, 200);
        EXPECT_EQ(ReadAll(*db_, after.Sql, after.Params).front()[0],
                  One(*db_, std::string("SELECT id FROM cat ORDER BY ") +
                                (desc ? "category DESC, id DESC" : "category, id") + " OFFSET 5235 LIMIT 1"));
        const TSqlText statements[] = {after, q.SelectBefore(key, 200), count};
        for (const TSqlText& sql : statements) {
            const std::string plan = Plan(sql);
            EXPECT_NE(plan.find("cat_category_id"), std::string::npos) << sql.Sql << "\n" << plan;
            EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << sql.Sql << "\n" << plan;
            if (&sql == &statements[2]) continue;  // its arm within the group may go by the key's index
            EXPECT_EQ(plan.find("Sort"), std::string::npos) << sql.Sql << "\n" << plan;
            EXPECT_EQ(plan.find("Filter"), std::string::npos) << sql.Sql << "\n" << plan;
        }
    }
    // Where the index holds the order's column alone, the count of the groups before the
    // key's is still a range of it (no row value compared on every row of them).
    db_->Execute("CREATE TABLE cat1 (id int PRIMARY KEY, category int NOT NULL)", {});
    db_->Execute("CREATE INDEX cat1_category ON cat1 (category)", {});
    db_->Execute("INSERT INTO cat1 SELECT g, g % 20 FROM generate_series(1, 100000) g", {});
    db_->Execute("ANALYZE cat1", {});
    const TableInfo alone = db_->Describe("cat1");
    const TViewQuery q(*db_, alone, {"category"}, false);
    const std::vector<Param> key = enginerows::KeyAt(*db_, q, 5234);
    const TSqlText count = q.CountBefore(key);
    EXPECT_EQ(One(*db_, count.Sql, count.Params), "5234");
    const std::string plan = Plan(count);
    EXPECT_NE(plan.find("Index Cond: (category < "), std::string::npos) << plan;
    EXPECT_EQ(plan.find("ROW("), std::string::npos) << plan;
}

// Partitions come right after their parent in the list a person reads, one level deeper
// each; a parent never analyzed is estimated by its leaves; an index that every leaf has
// (and not the parent) sorts the parent, read along the leaves' indexes.
TEST_F(PgScan, PartitionsComeUnderTheirParentWhichTheyEstimateAndSort) {
    db_->Execute("CREATE TABLE sales (id int, category int, grp int) PARTITION BY RANGE (id)", {});
    db_->Execute("CREATE TABLE sales_a PARTITION OF sales FOR VALUES FROM (0) TO (1000)", {});
    db_->Execute(
        "CREATE TABLE sales_b PARTITION OF sales FOR VALUES FROM (1000) TO (3000) PARTITION BY RANGE (id)",
        {});
    db_->Execute("CREATE TABLE sales_b1 PARTITION OF sales_b FOR VALUES FROM (1000) TO (2000)", {});
    db_->Execute("CREATE TABLE sales_b2 PARTITION OF sales_b FOR VALUES FROM (2000) TO (3000)", {});
    db_->Execute("CREATE TABLE plain (x int)", {});
    db_->Execute("INSERT INTO sales SELECT g, g % 10, g % 3 FROM generate_series(0, 2999) g", {});
    for (const char* leaf : {"sales_a", "sales_b1", "sales_b2"}) {
        db_->Execute(std::string("CREATE INDEX ON ") + leaf + " (category)", {});
        db_->Execute(std::string("ANALYZE ") + leaf, {});
    }
    db_->Execute("CREATE INDEX ON sales_a (grp)", {});  // not on every leaf

    std::string listed;
    for (const ListedTable& t : db_->TableList())
        if (t.Name.find('.') == std::string::npos) listed += std::string(2 * t.Depth, ' ') + t.Name + "\n";
    EXPECT_EQ(listed, "plain\nsales\n  sales_a\n  sales_b\n    sales_b1\n    sales_b2\n");

    EXPECT_EQ(db_->EstimateRowCount("sales"), std::optional<std::int64_t>(3000));
    EXPECT_EQ(db_->EstimateRowCount("sales_b"), std::optional<std::int64_t>(2000));

    const TableInfo info = db_->Describe("sales");
    std::vector<std::vector<std::string>> indexed;
    for (const IndexInfo& index : info.Indexes) indexed.push_back(index.Columns);
    EXPECT_EQ(indexed, std::vector<std::vector<std::string>>{{"category"}});
    const TViewQuery q(*db_, info, {"category"}, false);
    std::string expected;
    for (const auto& row : ReadAll(*db_, "SELECT id FROM sales ORDER BY category, tableoid, ctid"))
        expected += (expected.empty() ? "" : ",") + *row[0];
    EXPECT_EQ(enginerows::WalkPages(*db_, q, 211), expected);
    const std::string plan = Plan(q.SelectFirst(200));
    EXPECT_NE(plan.find("Merge Append"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
}

}  // namespace
