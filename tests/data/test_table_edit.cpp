// Editing a TTable over every engine: append, edit, post, cancel and delete, a post the
// database refuses, and edits of a record another connection changed meanwhile.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class TableTest : public testenv::TableFixture {};

INSTANTIATE_TEST_SUITE_P(Engines, TableTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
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

// Whole tables as another connection reads them, a value as it is stored: "-" for null,
// floats with every digit, blobs in hex.
using TDump = std::vector<std::vector<std::string>>;

std::string Shown(const engines::Param& p) {
    char buf[40];
    switch (p.kind) {
        case engines::Param::Null:
            return "-";
        case engines::Param::Integer:
            return std::to_string(p.i);
        case engines::Param::Float:
            std::snprintf(buf, sizeof buf, "%.17g", p.f);
            return buf;
        case engines::Param::Text:
            return p.s;
        case engines::Param::Blob:
            break;
    }
    std::string hex = "x";
    for (unsigned char c : p.s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

TDump DumpTable(engines::Connection& conn, const std::string& table, const std::string& order) {
    auto rs = conn.Query("SELECT * FROM " + table + " ORDER BY " + order, {});
    TDump rows;
    while (rs->Next()) {
        rows.emplace_back();
        for (int c = 0; c < rs->ColumnCount(); ++c) rows.back().push_back(Shown(rs->GetParam(c)));
    }
    return rows;
}

// What another program does to record c between its reading and the write.
enum class Meddle { None, OtherColumn, SameColumn, CaseOnly, Deleted, Replaced, MemoTail, Picture };
// The write: Post of a new city, of a new note, or Delete.
enum class Write { PostCity, PostNote, Delete };

struct TMeddleCase {
    const char* table;
    Meddle meddle;
    Write write;
    bool written;  // else refused, and nothing written
};

// The tables, each with records a, b and c (c the last in the key's order): its columns
// and the one that names c, the other column that may change, and the order of a dump.
struct TShape {
    const char* name;
    const char* columns;
    int codeColumn, cityColumn, noteColumn;  // positions in a dump (-1: none)
    const char* whereC;
    const char* other;  // a column beside city
    const char* order;
};

const TShape Shapes[] = {
    {"kp", "(code VARCHAR(10) PRIMARY KEY, city VARCHAR(20), val {REAL}, note {MEMO}, pic {BLOB})", 0, 1, 3,
     "code = 'c'", "val", "code"},
    {"ck", "(a INTEGER, b VARCHAR(10), city VARCHAR(20), zip INTEGER, PRIMARY KEY (a, b))", 1, 2, -1,
     "a = 2 AND b = 'c'", "zip", "a, b"},
    {"nk", "(code VARCHAR(10), city VARCHAR(20), val {REAL}, note {MEMO})", 0, 1, 3, "code = 'c'", "val",
     "code"},
};

class RecordCheckTest : public testenv::TableFixture {
protected:
    const TShape& Shape(const std::string& name) {
        for (const TShape& s : Shapes)
            if (name == s.name) return s;
        throw std::logic_error("no shape " + name);
    }
    // Runs sql with its values bound, written with "?" for each.
    void Run(engines::Connection& conn, std::string sql, const std::vector<engines::Param>& values = {}) {
        int n = 0;
        for (auto at = sql.find('?'); at != std::string::npos; at = sql.find('?', at + 1)) {
            const std::string ph = conn.Placeholder(++n);
            sql.replace(at, 1, ph);
            at += ph.size() - 1;
        }
        conn.Execute(sql, values);
    }
    // A note longer than the grid's preview, and a float whose shortest text is not its value.
    static std::string Note(const std::string& code) { return std::string(3000, 'n') + code; }
    static constexpr double Val = 0.1 + 0.2;

    void Fill(const TShape& s) {
        engines::Connection& c = db->Conn();
        Run(c, std::string("DELETE FROM ") + s.name);
        const char* cities[] = {"Oslo", "Rome", "Lima"};
        for (int i = 0; i < 3; ++i) {
            const std::string code(1, static_cast<char>('a' + i));
            using engines::Param;
            if (std::string(s.name) == "ck")
                Run(c, "INSERT INTO ck VALUES (?, ?, ?, ?)",
                    {Param::MakeInt(i < 2 ? 1 : 2), Param::MakeText(code), Param::MakeText(cities[i]),
                     Param::MakeInt(100 + i)});
            else if (std::string(s.name) == "kp")
                Run(c, "INSERT INTO kp VALUES (?, ?, ?, ?, ?)",
                    {Param::MakeText(code), Param::MakeText(cities[i]), Param::MakeFloat(Val + i),
                     Param::MakeText(Note(code)), Param::MakeBlob(std::string("\0\x01\xff", 3) + code)});
            else
                Run(c, "INSERT INTO nk VALUES (?, ?, ?, ?)",
                    {Param::MakeText(code), Param::MakeText(cities[i]), Param::MakeFloat(Val + i),
                     Param::MakeText(Note(code))});
        }
    }

    void DoMeddle(engines::Connection& other, const TShape& s, Meddle m) {
        using engines::Param;
        const std::string t = s.name, c = s.whereC;
        switch (m) {
            case Meddle::None:
                break;
            case Meddle::OtherColumn:
                Run(other, "UPDATE " + t + " SET " + s.other + " = 7 WHERE " + c);
                break;
            case Meddle::SameColumn:
                Run(other, "UPDATE " + t + " SET city = 'Berlin' WHERE " + c);
                break;
            case Meddle::CaseOnly:
                Run(other, "UPDATE " + t + " SET city = 'LIMA' WHERE " + c);
                break;
            case Meddle::Deleted:
                Run(other, "DELETE FROM " + t + " WHERE " + c);
                break;
            case Meddle::Replaced:
                Run(other, "DELETE FROM " + t + " WHERE " + c);
                if (t == "ck")
                    Run(other, "INSERT INTO ck VALUES (2, 'z', 'Zug', 9)");
                else
                    Run(other, "INSERT INTO " + t + " (code, city) VALUES ('z', 'Zug')");
                break;
            case Meddle::MemoTail:
                Run(other, "UPDATE " + t + " SET note = ? WHERE " + c, {Param::MakeText(Note("C"))});
                break;
            case Meddle::Picture:
                Run(other, "UPDATE " + t + " SET pic = ? WHERE " + c,
                    {Param::MakeBlob(std::string("\0\x01\xfe", 3) + "c")});
                break;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, RecordCheckTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

// A write from the table lands on the record read, by its key (SQLite reuses a deleted
// record's rowid), and only while the record still holds what was read in the columns
// written (for Delete, all of them, floats, memos and blobs exactly); else it writes
// nothing, says why and keeps the record as it was, the typed values in editing.
TEST_P(RecordCheckTest, WritesOnlyTheRecordReadAsItWasRead) {
    const TMeddleCase cases[] = {
        {"kp", Meddle::None, Write::PostCity, true},
        {"kp", Meddle::None, Write::PostNote, true},
        {"kp", Meddle::None, Write::Delete, true},
        {"kp", Meddle::OtherColumn, Write::PostCity, true},  // its change is kept
        {"kp", Meddle::OtherColumn, Write::Delete, false},
        {"kp", Meddle::SameColumn, Write::PostCity, false},
        {"kp", Meddle::CaseOnly, Write::PostCity, false},
        {"kp", Meddle::Deleted, Write::PostCity, false},
        {"kp", Meddle::Deleted, Write::Delete, false},
        {"kp", Meddle::Replaced, Write::PostCity, false},
        {"kp", Meddle::Replaced, Write::Delete, false},
        {"kp", Meddle::MemoTail, Write::PostNote, false},
        {"kp", Meddle::MemoTail, Write::PostCity, true},
        {"kp", Meddle::MemoTail, Write::Delete, false},
        {"kp", Meddle::Picture, Write::Delete, false},
        {"ck", Meddle::None, Write::PostCity, true},
        {"ck", Meddle::None, Write::Delete, true},
        {"ck", Meddle::OtherColumn, Write::PostCity, true},
        {"ck", Meddle::OtherColumn, Write::Delete, false},
        {"ck", Meddle::SameColumn, Write::PostCity, false},
        {"ck", Meddle::CaseOnly, Write::PostCity, false},
        {"ck", Meddle::Deleted, Write::Delete, false},
        {"ck", Meddle::Replaced, Write::PostCity, false},
        {"ck", Meddle::Replaced, Write::Delete, false},
        // Without a key (SQLite only: elsewhere such a table is read-only) by its rowid.
        {"nk", Meddle::None, Write::PostCity, true},
        {"nk", Meddle::None, Write::Delete, true},
        {"nk", Meddle::OtherColumn, Write::PostCity, true},
        {"nk", Meddle::OtherColumn, Write::Delete, false},
        {"nk", Meddle::SameColumn, Write::PostCity, false},
        {"nk", Meddle::Replaced, Write::PostCity, false},
        {"nk", Meddle::Replaced, Write::Delete, false},
        {"nk", Meddle::MemoTail, Write::Delete, false},
    };
    const bool sqlite = GetParam() == Engine::Sqlite;
    for (const TShape& s : Shapes)
        if (sqlite || std::string(s.name) != "nk")
            db->Exec(std::string("CREATE TABLE ") + s.name + " " + s.columns);
    std::unique_ptr<engines::Connection> other =
        sqlite ? engines::OpenSqlite(db->Dir().File("test.sqlite"), false) : db->Conn().Clone();
    for (const TMeddleCase& c : cases) {
        const TShape& s = Shape(c.table);
        if (!sqlite && std::string(s.name) == "nk") continue;
        SCOPED_TRACE(std::string(c.table) + " meddle " + std::to_string(static_cast<int>(c.meddle)) +
                     " write " + std::to_string(static_cast<int>(c.write)));
        table.reset();
        Fill(s);
        TTable& t = Open(s.name);
        t.Last();
        ASSERT_EQ(t.Fields(s.codeColumn).AsString(), "c");
        t.Refresh();  // no statement left open, which on SQLite would hold off the other writer
        if (c.write != Write::Delete) {
            t.Edit();
            t.FieldByName(c.write == Write::PostCity ? "city" : "note").SetAsString("Paris");
        }
        DoMeddle(*other, s, c.meddle);
        if (c.meddle == Meddle::Replaced && sqlite && s.codeColumn == 0) {
            // The fault to guard against is real: z took the rowid c had.
            auto rs = other->Query(std::string("SELECT rowid FROM ") + s.name + " WHERE code = 'z'", {});
            ASSERT_TRUE(rs->Next());
            ASSERT_EQ(rs->GetParam(0).i, 3);
        }
        TDump expected = DumpTable(*other, s.name, s.order);
        try {
            if (c.write == Write::Delete)
                t.Delete();
            else
                t.Post();
            EXPECT_TRUE(c.written) << "written where it should be refused";
        } catch (const ERecordChanged& e) {
            EXPECT_FALSE(c.written) << "refused where it should be written";
            EXPECT_STREQ(e.what(), "The record was changed or deleted by another user since it was read");
            // The record stays as it was: in editing with the typed value, or current as read.
            EXPECT_EQ(t.State(), c.write == Write::Delete ? dsBrowse : dsEdit);
            if (c.write != Write::Delete) {
                EXPECT_EQ(t.FieldByName(c.write == Write::PostCity ? "city" : "note").AsString(), "Paris");
            }
            EXPECT_EQ(t.Fields(s.codeColumn).AsString(), "c");
        }
        if (c.written) {
            for (auto row = expected.begin(); row != expected.end(); ++row) {
                if ((*row)[static_cast<std::size_t>(s.codeColumn)] != "c") continue;
                if (c.write == Write::Delete) {
                    expected.erase(row);
                    break;
                }
                (*row)[static_cast<std::size_t>(c.write == Write::PostCity ? s.cityColumn : s.noteColumn)] =
                    "Paris";
            }
        }
        EXPECT_EQ(DumpTable(*other, s.name, s.order), expected);
        if (t.State() == dsEdit) t.Cancel();
    }
}

// Reloading the record after a write was refused reads it again by the key the write
// addressed it by, never by a rowid that SQLite may have given to another record: one
// gone is reported so (the first record current), one changed shows what it holds now.
TEST_P(RecordCheckTest, ReloadReadsTheRecordAgainByItsKey) {
    struct Case {
        const char* table;
        Meddle meddle;
        const char* code;  // current after the reload
        const char* city;
    } cases[] = {
        {"kp", Meddle::Replaced, "a", "Oslo"},     {"kp", Meddle::Deleted, "a", "Oslo"},
        {"kp", Meddle::SameColumn, "c", "Berlin"}, {"ck", Meddle::Replaced, "a", "Oslo"},
        {"ck", Meddle::SameColumn, "c", "Berlin"},
    };
    for (const char* name : {"kp", "ck"})
        db->Exec(std::string("CREATE TABLE ") + name + " " + Shape(name).columns);
    const bool sqlite = GetParam() == Engine::Sqlite;
    std::unique_ptr<engines::Connection> other =
        sqlite ? engines::OpenSqlite(db->Dir().File("test.sqlite"), false) : db->Conn().Clone();
    for (const Case& c : cases) {
        const TShape& s = Shape(c.table);
        SCOPED_TRACE(std::string(c.table) + " meddle " + std::to_string(static_cast<int>(c.meddle)));
        table.reset();
        Fill(s);
        TTable& t = Open(s.name);
        t.Last();
        t.Refresh();  // no statement left open, which on SQLite would hold off the other writer
        t.Edit();
        t.FieldByName("city").SetAsString("Paris");
        DoMeddle(*other, s, c.meddle);
        EXPECT_THROW(t.Post(), ERecordChanged);
        t.Cancel();  // "Reload record"
        t.Refresh();
        EXPECT_EQ(t.State(), dsBrowse);
        EXPECT_EQ(t.Fields(s.codeColumn).AsString(), c.code);
        EXPECT_EQ(t.FieldByName("city").AsString(), c.city);
    }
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
