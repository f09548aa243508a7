// Editing a TTable over both engines: append, edit, post, cancel and delete, and a post
// the database refuses.
#include <gtest/gtest.h>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest, ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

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

// A table of another schema beside the search path's table of the same name, on
// PostgreSQL: listed by its qualified name, and browsed, filtered, sorted and edited
// there alone.
class SchemaTableTest : public testenv::TableFixture {
protected:
    std::string Stored(const std::string& sql) {
        auto rs = db->Conn().Query(sql, {});
        std::string text;
        return rs->Next() && rs->GetText(0, ftString, text) ? text : "<none>";
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTableTest, ::testing::Values(Engine::Postgres), testenv::EngineName);

TEST_P(SchemaTableTest, ATableOfAnotherSchemaIsBrowsedFilteredSortedAndEditedThere) {
    db->Exec("CREATE TABLE t (id integer PRIMARY KEY, name text)");
    db->Exec("INSERT INTO t VALUES (1, 'public one')");
    db->Exec("CREATE SCHEMA sales");
    db->Exec("CREATE TABLE sales.t (id integer PRIMARY KEY, name text, qty integer)");
    db->Exec("CREATE INDEX qty ON sales.t (qty)");
    db->Exec("INSERT INTO sales.t VALUES (1, 'b', 30), (2, 'a', 10), (3, 'c', 20)");
    db->Exec("CREATE SCHEMA \"My Schema\"");
    db->Exec("CREATE TABLE \"My Schema\".\"T\" (k integer PRIMARY KEY)");
    EXPECT_EQ(TSession::Default().GetTableNames("TEST"),
              (std::vector<std::string>{"\"My Schema\".\"T\"", "sales.t", "t"}));

    TTable& t = Open("sales.t");
    EXPECT_EQ(t.FieldCount(), 3);
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(t.GetIndexNames(), (std::vector<std::string>{"", "qty"}));
    t.SetIndexName("qty");
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"a", "c", "b"}));
    t.SetFilter("(qty >= '20')");
    t.SetFiltered(true);
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(t.RecordCount(), 2);
    t.First();
    t.Edit();
    t.FieldByName("name").SetAsString("changed");
    t.Post();
    t.Append();
    t.FieldByName("id").SetAsInteger(4);
    t.FieldByName("name").SetAsString("new");
    t.FieldByName("qty").SetAsInteger(25);
    t.Post();
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"changed", "new", "b"}));
    t.Last();
    t.Delete();
    t.Close();
    EXPECT_EQ(Stored("SELECT string_agg(id || ':' || name || ':' || qty, ',' ORDER BY id) FROM sales.t"),
              "2:a:10,3:changed:20,4:new:25");
    EXPECT_EQ(Stored("SELECT string_agg(id || ':' || name, ',') FROM public.t"), "1:public one");

    // Both parts quoted: appended to and counted there.
    TTable& q = Open("\"My Schema\".\"T\"");
    q.Append();
    q.FieldByName("k").SetAsInteger(7);
    q.Post();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(Stored("SELECT string_agg(k::text, ',') FROM \"My Schema\".\"T\""), "7");
}

}  // namespace
