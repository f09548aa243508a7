// FindRecordAfter on every engine: the next row of the view after a key holding a text,
// in one column or in any, in the view's order and under its filter, past the first page;
// nothing past the last, and nothing once cancelled.
#include <gtest/gtest.h>

#include "DataTestEnv.h"
#include "RecordFinder.h"

using testenv::Engine;

namespace {

class RecordFinderTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, RecordFinderTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

TEST_P(RecordFinderTest, FindsTheNextRowHoldingTheTextInTheView) {
    MakeNumbers(3000);  // name "name<id>", grp = id % 7
    TTable& t = Open("nums");
    const int name = t.FieldByName("name").Index();
    struct Case {
        const char* filter;  // grp >= 3 where "grp"
        bool desc;
        int after;   // the id the search starts after, 0: from the first row
        int column;  // -1: any; else name's
        const char* text;
        int found;  // the id found, 0: none
    } cases[] = {
        {"", false, 0, name, "NAME1234", 1234}, {"", false, 1234, name, "name123", 1235},
        {"", false, 1234, name, "e2999", 2999}, {"", false, 2999, name, "e2999", 0},
        {"", true, 2999, name, "e12", 1299},    {"", false, 0, -1, "me7", 7},
        {"grp", false, 0, name, "name7", 73},  // 7, 70..72 have grp 0, 0, 1, 2
        {"", false, 0, name, "absent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " after " + std::to_string(c.after));
        table->SetDescending(c.desc);
        if (*c.filter)
            table->SetFilterConditions({{"grp", TFilterOperator::GE, "3"}});
        else
            table->SetFilterConditions({});
        const TViewSpec view = table->ViewSpec();
        std::optional<TFoundRecord> after;
        if (c.after) {
            // The key of that row, as the view reads it.
            const std::optional<TFoundRecord> key =
                FindRecordAfter(db->Conn(), view, nullptr, name, "name" + std::to_string(c.after), false);
            ASSERT_TRUE(key);
            after = key;
        }
        const std::atomic<bool> cancelled{false};
        std::atomic<std::int64_t> read{0};
        const std::optional<TFoundRecord> found =
            FindRecordAfter(db->Conn(), view, after ? &*after : nullptr, c.column, c.text, cancelled, &read);
        ASSERT_EQ(found.has_value(), c.found != 0);
        if (found) {
            EXPECT_EQ(found->Row, -1);  // found again by its key
            table->MoveToKey(found->Key, -1);
            EXPECT_EQ(table->FieldByName("id").AsString(), std::to_string(c.found));
        }
        if (std::string(c.text) == "absent") {
            EXPECT_EQ(read.load(), 3000);  // every page
        }
    }
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(FindRecordAfter(db->Conn(), table->ViewSpec(), nullptr, name, "name1", cancelled));
}

// A view has no row identity on any engine: its pages go by row number, as the grid's do,
// and the record found is told by its row number.
TEST_P(RecordFinderTest, FindsByRowNumberInAViewWithoutARowIdentity) {
    MakeNumbers(1200);
    db->Exec("CREATE VIEW numsv AS SELECT id, name FROM nums");
    TTable& t = Open("numsv");
    t.SetSortColumns({{"id", false}});  // an order the row numbers keep
    const int name = t.FieldByName("name").Index();
    const TViewSpec view = t.ViewSpec();
    const std::atomic<bool> cancelled{false};
    const std::optional<TFoundRecord> first =
        FindRecordAfter(db->Conn(), view, nullptr, name, "name7", cancelled);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Row, 6);
    // Past the first page, from the record found on.
    const std::optional<TFoundRecord> next =
        FindRecordAfter(db->Conn(), view, &*first, name, "name7", cancelled);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Row, 69);  // name70
    const TFoundRecord deep{{}, 1000};
    const std::optional<TFoundRecord> far =
        FindRecordAfter(db->Conn(), view, &deep, name, "name1100", cancelled);
    ASSERT_TRUE(far);
    t.MoveTo(far->Row);
    EXPECT_EQ(t.FieldByName("id").AsString(), "1100");
    const TFoundRecord last{{}, 1199};
    EXPECT_FALSE(FindRecordAfter(db->Conn(), view, &last, name, "name", cancelled));
}

}  // namespace
