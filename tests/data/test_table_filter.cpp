// TTable's filter over both engines: each type's conditions, a filter that does not
// compile, and the first page of a filtered view.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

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
                testenv::ViewPages pages(t, db->Conn());
                for (std::size_t i = 0; i < std::min<std::size_t>(expected.size(), 250); ++i) {
                    const TTableRow* row = pages.Row(static_cast<std::int64_t>(i));
                    ASSERT_NE(row, nullptr) << i;
                    EXPECT_EQ(row->Values[idCol].Text, expected[i]) << i;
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

}  // namespace
