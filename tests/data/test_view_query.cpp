// The page queries, compiled filters among them, run through the engines themselves: a
// SQLite file, and a database of its own on the PostgreSQL test server (and, for which rows
// the filters pass, on the MariaDB one). What a statement returns and which index the
// engine reads it through are checked, never its text. Cases are tables run on every
// engine; what only one engine has (bytes that are not UTF-8, rowids, collations) is
// tested on that engine alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DataTestEnv.h"
#include "NumText.h"
#include "ViewQuery.h"

using engines::Param;
using namespace std::string_literals;
using engines::TableInfo;
using testenv::Engine;

namespace {

using Row = std::vector<Param>;
using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// The key of a row as a SELECT of v returns it.
Row KeyOf(const TViewQuery& v, const Row& r) {
    Row key;
    for (int i = 0; i < v.KeyWidth(); ++i)
        key.push_back(r.at(static_cast<std::size_t>(v.KeyResultColumn(i))));
    return key;
}

std::string Text(const Param& p) {
    switch (p.kind) {
        case Param::Null:
            return "<null>";
        case Param::Integer:
            return std::to_string(p.i);
        case Param::Float:
            return FloatText(p.f);
        default:
            return p.s;
    }
}

std::string Ids(const std::vector<Row>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + Text(r[0]);
    return out;
}

// A fresh database of the engine. Rows come back as the table cursor reads them (each
// value as GetParam gives it, to be bound again as a key), and tables are described by
// the engine.
class ViewQueryDb : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        db_ = std::make_unique<testenv::TestDatabase>(GetParam());
    }
    bool Sqlite() const { return GetParam() == Engine::Sqlite; }
    engines::Connection& D() { return db_->Conn(); }
    void Exec(const std::string& sql) { db_->Exec(sql); }

    std::vector<Row> Query(const std::string& sql, const std::vector<Param>& params) {
        std::vector<Row> rows;
        auto rs = D().Query(sql, params);
        while (rs->Next()) {
            Row& row = rows.emplace_back();
            for (int c = 0; c < rs->ColumnCount(); ++c) row.push_back(rs->GetParam(c));
        }
        return rows;
    }
    std::vector<Row> Run(const TSqlText& q) { return Query(q.Sql, q.Params); }
    // The engine's plan of q, one line per step.
    std::vector<std::string> Plan(const TSqlText& q) {
        std::vector<std::string> lines;
        for (const Row& r : Query((Sqlite() ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + q.Sql, q.Params))
            lines.push_back(Text(r[Sqlite() ? 3 : 0]));
        return lines;
    }

    // Inserts rows given as text forms (nullopt for NULL), each bound as its field's type.
    void Insert(const TableInfo& info, const TextRows& rows) {
        std::string sql = "INSERT INTO " + D().QuoteIdent(info.Name) + " VALUES (";
        for (std::size_t i = 0; i < info.Columns.size(); ++i)
            sql += (i ? ", " : "") + D().Placeholder(int(i) + 1);
        sql += ")";
        D().Begin();
        for (const auto& r : rows) {
            std::vector<Param> params;
            for (std::size_t i = 0; i < info.Columns.size(); ++i)
                params.push_back(i < r.size() && r[i] ? D().ToParam(info.Columns[i].Type, *r[i])
                                                      : Param::MakeNull());
            D().Execute(sql, params);
        }
        D().Commit();
    }

    // One row per value kind; row 7 is all NULL, rows 8 to 10 hold only a name.
    TableInfo MakeFish() {
        Exec(std::string("CREATE TABLE fish (id {ID}, name TEXT, qty INTEGER, small SMALLINT, w ") +
             (Sqlite() ? "WORD" : "integer") +
             ", len {REAL}, ok {BOOL}, d {DATE}, t {TIME}, dt {DATETIME}, price DECIMAL(10,2), big BIGINT, " +
             D().QuoteIdent("Common Name") + " TEXT, notes {MEMO}, pic {BLOB})");
        const TableInfo t = D().Describe("fish");
        Insert(t, {{"1", "Shark", "10", "-5", "100", "0.1", "True", "2020-01-15", "10:30:00",
                    "2020-01-15 10:30:00", "12.50", "5000000000", "Tiger"},
                   {"2", "shark", "20", "300", "65535", "2.5", "False", "2019-12-31", "08:00:00",
                    "2020-01-15 00:00:00", "0.10", "-1", "tiger"},
                   {"3", "Shad", "5", "0", "0", "1E+20", "True", "2021-06-01", "23:59:59.500",
                    "2021-06-01 12:00:00.250", "100", "0"},
                   {"4", "Sh", "10", "32767", "1", "0.3", "False", "2020-01-15", "00:00:00",
                    "2019-12-31 23:59:59", "-3.25", "7"},
                   {"5", "O'Brien", "-7", "-32768", "2", "-1.5", "True", "2000-02-29", "12:00:00",
                    "2000-02-29 12:00:00", "0", "8"},
                   {"6", "Si", "30", "1", "3", "0.30000000000000004", "False", "1999-01-01", "09:15:00",
                    "1999-01-01 09:15:00.500", "1", "9"},
                   {"7"},
                   {"8", "Ab\x7F"},
                   {"9", "Ab\xC2\x80"},
                   {"10", "\xC3\xA9"}});
        return t;
    }

    // The view of that order and filter expression.
    TViewQuery View(const TableInfo& t, std::vector<std::string> cols, bool desc, const std::string& filter) {
        return TViewQuery(D(), t, std::move(cols), desc, CompileFilter(filter, t, D()));
    }
    std::string Filtered(const TableInfo& t, const std::string& expr) {
        return Ids(Run(View(t, {}, false, expr).SelectFirst(0)));
    }

    std::unique_ptr<testenv::TestDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ViewQueryDb, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         testenv::EngineName);

// What MariaDB must do alike too: which rows a filter passes.
class ViewQueryEveryEngine : public ViewQueryDb {};
INSTANTIATE_TEST_SUITE_P(Engines, ViewQueryEveryEngine,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);
// What only one engine has.
class ViewQuerySqlite : public ViewQueryDb {};
INSTANTIATE_TEST_SUITE_P(Engine, ViewQuerySqlite, ::testing::Values(Engine::Sqlite), testenv::EngineName);
class ViewQueryPostgres : public ViewQueryDb {};
INSTANTIATE_TEST_SUITE_P(Engine, ViewQueryPostgres, ::testing::Values(Engine::Postgres), testenv::EngineName);

TEST_P(ViewQueryEveryEngine, EveryOperatorOnEveryTypeAndNullsNeverPass) {
    const TableInfo t = MakeFish();
    const std::pair<const char*, const char*> cases[] = {
        // text: byte-wise, case-sensitive; the prefix form on = and <> only
        {"(name = 'Shark')", "1"},
        {"(name = 'shark')", "2"},
        {"(name <> 'Shark')", "2,3,4,5,6,8,9,10"},
        {"(name < 'Sh')", "5,8,9"},
        {"(name <= 'Sh')", "4,5,8,9"},
        {"(name > 'Shark')", "2,6,10"},
        {"(name >= 'Shark')", "1,2,6,10"},
        {"(name = 'Sh*')", "1,3,4"},
        {"(name <> 'Sh*')", "2,5,6,8,9,10"},
        {"(name > 'Sh*')", "1,2,3,6,10"},
        {"(name = '*')", ""},
        {"(name = 'Ab\x7F*')", "8"},
        {"(name <> 'Ab\x7F*')", "1,2,3,4,5,6,9,10"},
        {"(name = '\xC3\xA9*')", "10"},
        {"(name = 'O''Brien')", "5"},
        {"(NAME = 'Shark')", "1"},
        {"(\"Common Name\" = 'Tiger')", "1"},
        {"(\"common name\" >= 'T')", "1,2"},
        // integers
        {"(qty < '10')", "3,5"},
        {"(qty <= '10')", "1,3,4,5"},
        {"(qty = '10')", "1,4"},
        {"(qty <> '10')", "2,3,5,6"},
        {"(qty >= '20')", "2,6"},
        {"(qty > '20')", "6"},
        {"(qty = ' +10 ')", "1,4"},
        {"(small < '0')", "1,5"},
        {"(small >= '32767')", "4"},
        {"(small = '-32768')", "5"},
        {"(w > '100')", "2"},
        {"(w = '65535')", "2"},
        {"(big > '4999999999')", "1"},
        {"(big <= '-1')", "2"},
        // floats compare exactly
        {"(len = '0.1')", "1"},
        {"(len = '0.3')", "4"},
        {"(len <> '0.3')", "1,2,3,5,6"},
        {"(len > '0.3')", "2,3,6"},
        {"(len >= '1E20')", "3"},
        {"(len < '-1')", "5"},
        {"(len <= '0.1')", "1,5"},
        // booleans
        {"(ok = 'True')", "1,3,5"},
        {"(ok = 'false')", "2,4,6"},
        {"(ok <> 'TRUE')", "2,4,6"},
        {"(ok > 'False')", "1,3,5"},
        {"(ok < 'True')", "2,4,6"},
        {"(ok >= 'False')", "1,2,3,4,5,6"},
        {"(ok <= '0')", "2,4,6"},
        // dates, times, date-times; a date alone is midnight
        {"(d = '2020-01-15')", "1,4"},
        {"(d < '2020-01-01')", "2,5,6"},
        {"(d >= '2021-06-01')", "3"},
        {"(d <> '2020-01-15')", "2,3,5,6"},
        {"(d > '1999-01-01')", "1,2,3,4,5"},
        {"(d <= '2000-02-29')", "5,6"},
        {"(t = '10:30')", "1"},
        {"(t > '23:59:59')", "3"},
        {"(t = '23:59:59.5')", "3"},
        {"(t < '09:15:00')", "2,4"},
        {"(t >= '12:00:00')", "3,5"},
        {"(t <> '00:00:00')", "1,2,3,5,6"},
        {"(dt = '2020-01-15')", "2"},
        {"(dt > '2020-01-15')", "1,3"},
        {"(dt < '2020-01-01')", "4,5,6"},
        {"(dt = '2021-06-01T12:00:00.25')", "3"},
        {"(dt >= '1999-01-01 09:15:00.5')", "1,2,3,4,5,6"},
        {"(dt > '1999-01-01 09:15:00.5')", "1,2,3,4,5"},
        {"(dt <> '2020-01-15 10:30:00')", "2,3,4,5,6"},
        // exact decimals
        {"(price > '12.5')", "3"},
        {"(price = '0.1')", "2"},
        {"(price < '0')", "4"},
        {"(price >= '1')", "1,3,6"},
        // terms joined by AND, with blanks and letter case as people type them
        {"(qty >= '10') AND (name = 'Sh*')", "1,4"},
        {"  (  ok   =   'True' )   and(len < '1')  ", "1,5"},
        {"(name='Shark')", "1"},
        {"", "1,2,3,4,5,6,7,8,9,10"},
        // a literal is only ever a value
        {"(name = 'x'' OR ''1''=''1')", ""},
        {"(name >= 'x''); DROP TABLE fish; --')", "10"},
    };
    for (const auto& [expr, ids] : cases) {
        try {
            EXPECT_EQ(Filtered(t, expr), ids) << expr;
        } catch (const std::exception& e) {
            ADD_FAILURE() << expr << ": " << e.what();
        }
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM fish", {}).at(0).size(), 1u);
}

// A text value is only ever a value, whatever quotes, backslashes (an escape in MariaDB's
// string literals), comment marks or NUL bytes it holds; and a prefix test is a range
// whose upper bound is the next text in code point order, also after a character whose
// last byte is 0x7F or 0xBF (the byte after it would not be UTF-8), before the surrogates,
// and after U+10FFFF, above which there is none.
TEST_P(ViewQueryEveryEngine, TextValuesAreOnlyValuesAndPrefixesEndWhereTheyShould) {
    Exec("CREATE TABLE s (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    const TableInfo t = D().Describe("s");
    const bool nul = GetParam() != Engine::Postgres;  // PostgreSQL's text holds no NUL
    TextRows rows = {{"1", "x' OR '1'='1"},
                     {"2", "x\\' OR 1=1 -- "},
                     {"3", "a\\"},
                     {"4", "' OR 1=1 --"},
                     {"5", "\xC3\xA9"},  // é
                     {"6", "\xC3\xA9t\xC3\xA9"},
                     {"7", "\xC3\xAA"},  // ê, the bound of é*
                     {"8", "Ab\x7F"},
                     {"9", "Ac"},
                     {"10", "\xC2\xBF"},      // U+BF
                     {"11", "\xC3\x80"},      // U+C0
                     {"12", "\xED\x9F\xBF"},  // U+D7FF, the last before the surrogates
                     {"13", "\xEE\x80\x80"},  // U+E000, the first after them
                     {"14", "\xEF\xBF\xBF"},  // U+FFFF
                     {"15", "\xF0\x90\x80\x80"},
                     {"16", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
                     {"17", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
                     {"18", "a\xF4\x8F\xBF\xBF"},
                     {"19", "b"},
                     {"20", std::nullopt},
                     {"21", "nul"}};
    if (nul) rows.push_back({"22", "nul\0byte"s});
    Insert(t, rows);
    const struct {
        std::string filter;
        std::vector<int> ids;
        bool allBut = false;  // the ids are those of the rows with a name that do not pass
    } cases[] = {
        {"(name = 'x'' OR ''1''=''1')", {1}},
        {"(name = 'x\\'' OR 1=1 -- ')", {2}},
        {"(name = 'x\\''*')", {2}},
        {"(name = 'a\\')", {3}},
        {"(name = 'a\\*')", {3}},
        {"(name = ''' OR 1=1 --')", {4}},
        {"(name <> ''' OR 1=1 --')", {4}, true},
        {"(name > 'x\\'' OR 1=1 -- ') AND (name < 'y')", {}},
        {"(name >= 'x\\'' OR 1=1 -- ') AND (name < 'y')", {2}},
        {"(name = '\xC3\xA9*')", {5, 6}},
        {"(name <> '\xC3\xA9*')", {5, 6}, true},
        {"(name = 'Ab\x7F*')", {8}},
        {"(name = '\xC2\xBF*')", {10}},
        {"(name = '\xED\x9F\xBF*')", {12}},
        {"(name = '\xEF\xBF\xBF*')", {14}},
        {"(name = '\xF4\x8F\xBF\xBF*')", {16, 17}},
        {"(name <> '\xF4\x8F\xBF\xBF*')", {16, 17}, true},
        {"(name = '\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF*')", {17}},
        {"(name = 'a\xF4\x8F\xBF\xBF*')", {18}},
        {"(name = 'nul')", {21}},
        {"(name = 'nul*')", {21, 22}},
        {"(name = 'nul\0byte')"s, {22}},
        {"(name = 'nul\0*')"s, {22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        if (!nul && c.filter.find('\0') != std::string::npos) continue;
        std::string ids;
        for (const auto& r : rows) {
            const bool listed = std::find(c.ids.begin(), c.ids.end(), std::stoi(*r[0])) != c.ids.end();
            if (c.allBut ? r[1] && !listed : listed) ids += (ids.empty() ? "" : ",") + *r[0];
        }
        try {
            EXPECT_EQ(Filtered(t, c.filter), ids);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Bytes that are not UTF-8: only SQLite keeps such text.
TEST_P(ViewQuerySqlite, PrefixRangesStepOverFFBytes) {
    Exec("CREATE TABLE b (id INTEGER PRIMARY KEY, s TEXT)");
    const TableInfo t = D().Describe("b");
    Insert(t, {{"1", "a\xFF"},
               {"2",
                "a\xFF\xFF"
                "b"},
               {"3", "b"},
               {"4", "a\xFE"},
               {"5", "\xFF\xFF"},
               {"6", "\xFF"},
               {"7", "a"},
               {"8", "ab"}});
    EXPECT_EQ(Filtered(t, "(s = 'a\xFF*')"), "1,2");
    EXPECT_EQ(Filtered(t, "(s <> 'a\xFF*')"), "3,4,5,6,7,8");
    EXPECT_EQ(Filtered(t, "(s = '\xFF*')"), "5,6");  // no upper bound
    EXPECT_EQ(Filtered(t, "(s <> '\xFF*')"), "1,2,3,4,7,8");
    EXPECT_EQ(Filtered(t, "(s = 'a*')"), "1,2,4,7,8");
    EXPECT_EQ(Filtered(t, "(s = '\xFF\xFF*')"), "5");  // nothing above it either
}

// --- Keyset paging --------------------------------------------------------------------

struct WalkRow {
    int id;
    std::optional<int> a;
    std::optional<std::string> s;
};

std::vector<WalkRow> WalkData() {
    const std::optional<std::string> texts[] = {"k", "K", "ka", "b", "\xC3\xA9", "kz", std::nullopt};
    std::vector<WalkRow> rows;
    for (int i = 1; i <= 300; ++i) {
        WalkRow r{i, std::nullopt, texts[(i * 3) % 7]};
        if (i % 5 != 0) r.a = (i * 7) % 13;
        rows.push_back(r);
    }
    return rows;
}

// -1, 0, 1 with NULL placed as the engine places it in ascending order.
template <class T>
int CompareNullable(const std::optional<T>& x, const std::optional<T>& y, bool nullsFirst) {
    if (!x && !y) return 0;
    if (!x) return nullsFirst ? -1 : 1;
    if (!y) return nullsFirst ? 1 : -1;
    return *x < *y ? -1 : *y < *x ? 1 : 0;
}

class WalkTest : public ViewQueryDb {
protected:
    // rowidIdentity: a SQLite table without a primary key, paged by its rowid.
    TableInfo MakeWalk(bool rowidIdentity) {
        Exec(std::string("CREATE TABLE walk (id INTEGER") + (rowidIdentity ? "" : " PRIMARY KEY") +
             ", a INTEGER, s TEXT)");
        Exec("CREATE INDEX walk_a ON walk (a)");
        Exec("CREATE INDEX walk_as ON walk (a, s)");
        const TableInfo t = D().Describe("walk");
        TextRows rows;
        for (const auto& r : WalkData())
            rows.push_back(
                {std::to_string(r.id), r.a ? std::optional(std::to_string(*r.a)) : std::nullopt, r.s});
        Insert(t, rows);
        return t;
    }

    // The ids in the order the engine should give, computed here independently.
    std::vector<std::string> Expected(const std::vector<std::string>& cols, bool desc,
                                      const std::function<bool(const WalkRow&)>& pass) {
        std::vector<WalkRow> rows;
        for (const auto& r : WalkData())
            if (pass(r)) rows.push_back(r);
        const bool nullsFirst = D().NullsFirstAscending();
        std::stable_sort(rows.begin(), rows.end(), [&](const WalkRow& x, const WalkRow& y) {
            for (const auto& c : cols) {
                const int d =
                    c == "a" ? CompareNullable(x.a, y.a, nullsFirst) : CompareNullable(x.s, y.s, nullsFirst);
                if (d) return desc ? d > 0 : d < 0;
            }
            return desc ? x.id > y.id : x.id < y.id;
        });
        std::vector<std::string> ids;
        for (const auto& r : rows) ids.push_back(std::to_string(r.id));
        return ids;
    }

    void Walk(const TableInfo& t, const std::vector<std::string>& cols, bool desc, const std::string& filter,
              const std::function<bool(const WalkRow&)>& pass) {
        SCOPED_TRACE(::testing::Message() << "order (" << ::testing::PrintToString(cols) << ") desc " << desc
                                          << " filter " << filter);
        const TViewQuery v = View(t, cols, desc, filter);
        ASSERT_EQ(v.ColumnCount(), 3);
        const auto key = [&](const Row& r) { return KeyOf(v, r); };
        const auto ids = [](const std::vector<Row>& rows) {
            std::vector<std::string> out;
            for (const auto& r : rows) out.push_back(Text(r[0]));
            return out;
        };
        const std::vector<std::string> expected = Expected(cols, desc, pass);
        const std::vector<Row> all = Run(v.SelectFirst(0));
        ASSERT_EQ(ids(all), expected);
        EXPECT_EQ(Text(Run(v.Count()).at(0).at(0)), std::to_string(expected.size()));

        // Forwards and backwards by pages smaller than a group of equal values and larger
        // than two of them.
        for (const std::int64_t size : {7, 40}) {
            SCOPED_TRACE(::testing::Message() << "pages of " << size);
            std::vector<std::string> forward;
            std::vector<Row> page = Run(v.SelectFirst(size));
            while (!page.empty()) {
                for (const auto& id : ids(page)) forward.push_back(id);
                ASSERT_LE(forward.size(), expected.size());
                page = Run(v.SelectAfter(key(page.back()), size));
            }
            EXPECT_EQ(forward, expected);

            // From the last rows; each page comes nearest first.
            page = Run(v.SelectLast(size));
            const auto firstPage = std::min<std::size_t>(static_cast<std::size_t>(size), expected.size());
            EXPECT_EQ(ids(page), std::vector<std::string>(expected.rbegin(), expected.rbegin() + firstPage));
            std::vector<std::string> backward;
            while (!page.empty()) {
                for (const auto& id : ids(page)) backward.push_back(id);
                ASSERT_LE(backward.size(), expected.size());
                page = Run(v.SelectBefore(key(page.back()), size));
            }
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, expected);
        }

        // The position of a row, and the rows at a position.
        for (std::size_t i = 0; i < all.size(); i += 13) {
            EXPECT_EQ(Text(Run(v.CountBefore(key(all[i]))).at(0).at(0)), std::to_string(i)) << "row " << i;
            const std::vector<std::string> at = ids(Run(v.SelectOffset(static_cast<std::int64_t>(i), 3)));
            EXPECT_EQ(at, std::vector<std::string>(expected.begin() + i,
                                                   expected.begin() + std::min(i + 3, expected.size())));
        }
        EXPECT_EQ(ids(Run(v.SelectOffset(static_cast<std::int64_t>(expected.size()) - 2, 0))),
                  std::vector<std::string>(expected.end() - 2, expected.end()));
    }

    void WalkAll(const TableInfo& t) {
        const auto any = [](const WalkRow&) { return true; };
        const auto notFour = [](const WalkRow& r) { return r.a && *r.a != 4; };
        const auto notK = [](const WalkRow& r) { return r.s && r.s->rfind("k", 0) != 0; };
        for (bool desc : {false, true}) {
            Walk(t, {}, desc, "", any);
            Walk(t, {"a"}, desc, "", any);
            Walk(t, {"s"}, desc, "", any);
            Walk(t, {"a", "s"}, desc, "", any);
            Walk(t, {"s", "a"}, desc, "(a <> '4')", notFour);
            Walk(t, {"a"}, desc, "(s <> 'k*')", notK);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, WalkTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         testenv::EngineName);
class WalkSqlite : public WalkTest {};
INSTANTIATE_TEST_SUITE_P(Engine, WalkSqlite, ::testing::Values(Engine::Sqlite), testenv::EngineName);

TEST_P(WalkTest, KeysetPagingByPrimaryKeyGivesTheFullOrder) {
    const TableInfo t = MakeWalk(false);
    const TViewQuery v(D(), t, {"a"}, false);
    EXPECT_EQ(v.KeyWidth(), 2);
    EXPECT_EQ(v.IdentityKeyPositions(), std::vector<int>{1});
    EXPECT_EQ(v.IdentityExpressions(), std::vector<std::string>{"\"id\""});
    WalkAll(t);
}

TEST_P(WalkSqlite, KeysetPagingByRowIdGivesTheFullOrder) {
    const TableInfo t = MakeWalk(true);
    const TViewQuery v(D(), t, {"a", "s"}, true);
    EXPECT_EQ(v.KeyWidth(), 3);
    EXPECT_EQ(v.IdentityExpressions(), std::vector<std::string>{"_rowid_"});
    WalkAll(t);
}

// Every key shape as a neighbour query of one row: a NULL lead, a NULL after an equal
// lead, the first and last row of a NULL block, and the streamed rest (no limit).
TEST_P(WalkTest, NeighboursOfEveryRowAcrossNullBlocks) {
    const TableInfo t = MakeWalk(false);
    const std::vector<std::vector<std::string>> orders = {{"a"}, {"s"}, {"a", "s"}, {"s", "a"}};
    for (const auto& cols : orders) {
        for (bool desc : {false, true}) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(cols) << " desc " << desc);
            const TViewQuery v(D(), t, cols, desc);
            const auto key = [&](const Row& r) { return KeyOf(v, r); };
            const std::vector<std::string> expected =
                Expected(cols, desc, [](const WalkRow&) { return true; });
            const std::vector<Row> all = Run(v.SelectFirst(0));
            ASSERT_EQ(all.size(), expected.size());
            const std::size_t step = Sqlite() ? 1 : 3;
            for (std::size_t i = 0; i < all.size(); i += step) {
                SCOPED_TRACE(::testing::Message() << "row " << i << " id " << expected[i]);
                const Row k = key(all[i]);
                const std::vector<Row> next = Run(v.SelectAfter(k, 1));
                EXPECT_EQ(Ids(next), i + 1 < all.size() ? expected[i + 1] : "");
                const std::vector<Row> prev = Run(v.SelectBefore(k, 1));
                EXPECT_EQ(Ids(prev), i > 0 ? expected[i - 1] : "");
                ASSERT_EQ(Text(Run(v.CountBefore(k)).at(0).at(0)), std::to_string(i));
                if (i % 41 == 0) {
                    std::vector<std::string> rest;
                    for (const Row& r : Run(v.SelectAfter(k, 0))) rest.push_back(Text(r[0]));
                    EXPECT_EQ(rest, std::vector<std::string>(expected.begin() + i + 1, expected.end()));
                    std::vector<std::string> before;
                    for (const Row& r : Run(v.SelectBefore(k, 0))) before.push_back(Text(r[0]));
                    EXPECT_EQ(before, std::vector<std::string>(expected.rend() - i, expected.rend()));
                }
            }
        }
    }
}

// Each part of a page query after a key is a search of the index on the order's columns,
// never a scan of it from one end: paging costs the same deep in a large table.
TEST_P(WalkTest, EveryKeyRangeIsAnIndexSearch) {
    const TableInfo t = MakeWalk(false);
    if (!Sqlite()) Exec("SET enable_seqscan = off");
    // Rows with: both values, a NULL lead, a NULL second column, both NULL.
    const std::set<std::string> keyIds = {"1", "2", "5", "30"};
    int checked = 0;
    for (const std::vector<std::string>& cols : {std::vector<std::string>{"a"}, {"a", "s"}}) {
        for (bool desc : {false, true}) {
            for (const char* filter : {"", "(s <> 'k*')"}) {
                const TViewQuery v = View(t, cols, desc, filter);
                for (const Row& r : Run(TViewQuery(D(), t, cols, desc).SelectFirst(0))) {
                    if (!keyIds.count(Text(r[0]))) continue;
                    const Row k = KeyOf(v, r);
                    for (const TSqlText& q : {v.SelectAfter(k, 7), v.SelectBefore(k, 7), v.CountBefore(k)}) {
                        const std::vector<std::string> plan = Plan(q);
                        const std::string shown = ::testing::PrintToString(plan) + "\n" + q.Sql;
                        int searches = 0, conditions = 0;
                        for (const std::string& line : plan) {
                            if (Sqlite()) {
                                EXPECT_EQ(line.find("SCAN walk"), std::string::npos) << shown;
                                if (line.find("SEARCH walk USING") != std::string::npos) ++searches;
                            } else {
                                EXPECT_EQ(line.find("Seq Scan"), std::string::npos) << shown;
                                if (line.find("Index Scan") != std::string::npos ||
                                    line.find("Index Only Scan") != std::string::npos)
                                    ++searches;
                                if (line.find("Index Cond:") != std::string::npos) ++conditions;
                            }
                        }
                        EXPECT_GT(searches, 0) << shown;
                        ++checked;
                        if (!Sqlite()) {
                            EXPECT_EQ(conditions, searches) << shown;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 2 * 2 * 2 * 4 * 3);  // every key shape was found and planned
}

// A text column is ordered in its own collation, so that its ordinary index serves the
// order; one whose collation orders by bytes already (the database default or its own)
// is compared without a collation clause, so that the index serves the prefix ranges
// too; any other filter gets COLLATE "C". The test database's default is C; a second one defaults to ICU,
// which orders by language rules.
TEST_P(ViewQueryPostgres, ByteOrderedColumnsKeepTheirIndexes) {
    const std::string icuName = "rf_vq_icu_" + std::to_string(getpid());
    Exec("DROP DATABASE IF EXISTS " + icuName);
    Exec("CREATE DATABASE " + icuName +
         " LOCALE_PROVIDER icu ICU_LOCALE 'und' ENCODING 'UTF8' TEMPLATE template0");
    struct DropIcu {
        engines::Connection& admin;
        std::string name;
        ~DropIcu() {
            try {
                admin.Execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", {});
            } catch (const std::exception&) {
            }
        }
    } dropIcu{D(), icuName};

    const std::vector<std::string> values = {"a",  "B",        "b",
                                             "A",  "\xC3\xA9", "e",
                                             "z",  "",         "a b",
                                             "ab", "Ab",       "\xF0\x9F\x98\x80",
                                             "_a", "1",        "\xEF\xBC\xA1",
                                             "a-b"};
    std::vector<std::string> byteOrder = values;
    std::sort(byteOrder.begin(), byteOrder.end());

    for (const bool icu : {false, true}) {
        SCOPED_TRACE(icu ? "ICU default" : "C default");
        std::unique_ptr<engines::Connection> icuConn;
        if (icu) icuConn = engines::OpenPostgres(std::string(pgtest::Conn()) + " dbname=" + icuName, "", "");
        engines::Connection& conn = icu ? *icuConn : D();
        conn.Execute(
            "CREATE TABLE coll (id int PRIMARY KEY, s text, c text COLLATE \"C\", u text COLLATE "
            "\"und-x-icu\")",
            {});
        for (const char* col : {"s", "c", "u"})
            conn.Execute(std::string("CREATE INDEX coll_") + col + " ON coll (" + col + ", id)", {});
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Param v = Param::MakeText(values[i]);
            conn.Execute("INSERT INTO coll VALUES ($1, $2, $2, $2)", {Param::MakeInt(int(i) + 1), v});
        }
        conn.Execute("ANALYZE coll", {});
        const TableInfo t = conn.Describe("coll");
        ASSERT_EQ(t.Columns.size(), 4u);
        EXPECT_EQ(t.Columns[1].ByteOrdered, !icu);
        EXPECT_TRUE(t.Columns[2].ByteOrdered);
        EXPECT_FALSE(t.Columns[3].ByteOrdered);

        conn.Execute("SET enable_seqscan = off", {});
        conn.Execute("SET enable_bitmapscan = off", {});
        for (int c = 1; c <= 3; ++c) {
            const std::string name = t.Columns[c].Name;
            SCOPED_TRACE(name);
            const bool bytes = t.Columns[c].ByteOrdered;
            const TViewQuery v(conn, t, {name}, false);
            std::vector<std::string> got;
            std::vector<Param> key;
            auto rs = conn.Query(v.SelectFirst(0).Sql, {});
            while (rs->Next()) {
                std::string text;
                rs->GetText(c, ftString, text);
                got.push_back(text);
                if (got.size() == 5)
                    key = {rs->GetParam(v.KeyResultColumn(0)), rs->GetParam(v.KeyResultColumn(1))};
            }
            rs.reset();
            // The column's own order, which its index keeps: byte order only where the
            // collation is one.
            std::vector<std::string> own;
            auto ordered = conn.Query("SELECT " + name + " FROM coll ORDER BY " + name + ", id", {});
            while (ordered->Next()) own.emplace_back(), ordered->GetText(0, ftString, own.back());
            ordered.reset();
            EXPECT_EQ(got, own);
            if (bytes) {
                EXPECT_EQ(got, byteOrder);
            }

            // A page after a key and a prefix test: index searches, and no sort where the
            // index has the byte order.
            const TViewQuery prefixed(conn, t, {name}, false,
                                      CompileFilter("(" + name + " = 'a*')", t, conn));
            // The page after a key goes along the index in any collation; the prefix test
            // (by bytes) only where the collation is byte order.
            const TSqlText after = v.SelectAfter(key, 3);
            for (const TSqlText& q : {after, prefixed.SelectFirst(3)}) {
                const bool served = bytes || &q == &after;
                std::string plan;
                auto p = conn.Query("EXPLAIN " + q.Sql, q.Params);
                while (p->Next()) {
                    std::string line;
                    p->GetText(0, ftString, line);
                    plan += line + "\n";
                }
                if (served) {
                    EXPECT_NE(plan.find("Index Cond"), std::string::npos) << plan;
                    EXPECT_NE(plan.find("coll_" + name), std::string::npos) << plan;
                    EXPECT_EQ(plan.find("Sort  ("), std::string::npos) << plan;
                    EXPECT_EQ(plan.find("Incremental Sort"), std::string::npos) << plan;
                }
            }
            std::vector<std::string> prefix;
            auto pr = conn.Query(prefixed.SelectFirst(0).Sql, prefixed.SelectFirst(0).Params);
            while (pr->Next()) prefix.emplace_back(), pr->GetText(c, ftString, prefix.back());
            EXPECT_EQ(prefix, (std::vector<std::string>{"a", "a b", "a-b", "ab"}));
        }
    }
}

// --- Views without an identity, nulls after a key, filters through an index -------

// A view has no row identity: its key is the order alone, read from the table's own
// column, and it pages by OFFSET.
TEST_P(ViewQueryDb, AViewPagesByOffsetAlongItsOrder) {
    Exec("CREATE TABLE base (a INTEGER, s TEXT)");
    TableInfo b = D().Describe("base");
    TextRows rows;
    for (int i = 1; i <= 30; ++i) rows.push_back({std::to_string(i % 4), "s" + std::to_string(100 + i)});
    Insert(b, rows);
    Exec("CREATE VIEW v AS SELECT a, s FROM base");
    const TableInfo t = D().Describe("v");
    const TViewQuery byIndex = View(t, {"s"}, true, "(a > '1')");
    EXPECT_TRUE(byIndex.IdentityKeyPositions().empty());
    EXPECT_FALSE(byIndex.HasIdentity());
    EXPECT_EQ(byIndex.KeyWidth(), 1);
    EXPECT_EQ(byIndex.KeyResultColumn(0), 1);  // no column twice
    EXPECT_TRUE(byIndex.Filtered());
    // a > 1: i % 4 in {2, 3}, s descending: s130 (a 2), s127 (3), s126 (2), s123, s122, ...
    const auto names = [&](const TSqlText& q) {
        std::string out;
        for (const Row& r : Run(q)) out += (out.empty() ? "" : ",") + Text(r[1]);
        return out;
    };
    const std::pair<std::int64_t, const char*> pages[] = {
        {0, "s130,s127,s126,s123,s122"}, {10, "s110,s107,s106,s103,s102"}, {13, "s103,s102"}, {15, ""}};
    for (const auto& [offset, expected] : pages)
        EXPECT_EQ(names(byIndex.SelectOffset(offset, 5)), expected) << "offset " << offset;
    EXPECT_EQ(Text(Run(byIndex.Count()).at(0).at(0)), "15");
    EXPECT_THROW(byIndex.SelectAfter({Param::MakeText("x")}, 5), std::logic_error);

    const TViewQuery plain(D(), t, {}, false);
    EXPECT_FALSE(plain.Filtered());
    EXPECT_EQ(Run(plain.SelectFirst(0)).size(), 30u);
    EXPECT_THROW(TViewQuery(D(), t, {"missing"}, false), EDatabaseError);
}

// Where nulls sort last (PostgreSQL), the rows after a key end with the nulls, and each
// arm of the page query carries the filter with its own placeholders.
TEST_P(ViewQueryDb, FilteredPagesAroundAKeyHoldTheNullsWhereTheEngineSortsThem) {
    Exec("CREATE TABLE p (id INTEGER PRIMARY KEY, s TEXT)");
    const TableInfo t = D().Describe("p");
    Insert(t, {{"1", "a"},
               {"2", "b"},
               {"3", std::nullopt},
               {"4", "c"},
               {"5", "d"},
               {"6", std::nullopt},
               {"7", "c"},
               {"8", "b"}});
    // s >= 'b' holds for no null: the nulls are left out by the filter, not by the key.
    const TViewQuery q = View(t, {"s"}, false, "(s >= 'b')");
    const Row c4 = {Param::MakeText("c"), Param::MakeInt(4)};
    EXPECT_EQ(Ids(Run(q.SelectFirst(10))), "2,8,4,7,5");
    EXPECT_EQ(Ids(Run(q.SelectAfter(c4, 10))), "7,5");
    EXPECT_EQ(Ids(Run(q.SelectBefore(c4, 10))), "8,2");
    EXPECT_EQ(Text(Run(q.CountBefore(c4)).at(0).at(0)), "2");

    // Unfiltered, the nulls come where the engine sorts them: first on SQLite, last on
    // PostgreSQL.
    const TViewQuery all(D(), t, {"s"}, false);
    const bool nullsFirst = D().NullsFirstAscending();
    EXPECT_EQ(Ids(Run(all.SelectAfter(c4, 10))), nullsFirst ? "7,5" : "7,5,3,6");
    EXPECT_EQ(Ids(Run(all.SelectBefore(c4, 10))), nullsFirst ? "8,2,1,6,3" : "8,2,1");
    const Row null3 = {Param::MakeNull(), Param::MakeInt(3)};
    EXPECT_EQ(Ids(Run(all.SelectAfter(null3, 3))), nullsFirst ? "6,1,2" : "6");
    EXPECT_EQ(Text(Run(all.CountBefore(null3)).at(0).at(0)), nullsFirst ? "0" : "6");
}

// The first page and the count under a filter on an indexed column read through that
// index (equality, ranges, prefix tests), never the whole table.
TEST_P(ViewQueryDb, AFilterOnAnIndexedColumnIsAnIndexSearch) {
    Exec("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, other TEXT)");
    Exec("CREATE INDEX big_name ON big (name)");
    Exec("CREATE INDEX big_n ON big (n)");
    const TableInfo t = D().Describe("big");
    TextRows rows;
    for (int i = 1; i <= 2000; ++i)
        rows.push_back({std::to_string(i), "name" + std::to_string(i % 500), std::to_string(i % 300), "x"});
    Insert(t, rows);
    if (Sqlite()) {
        Exec("ANALYZE");
    } else {
        Exec("ANALYZE big");
        Exec("SET enable_seqscan = off");
    }
    // A range over many rows read in the identity's order may rightly walk the identity
    // instead; ordered by the filtered column, its index serves both.
    const struct {
        const char* filter;
        std::vector<std::string> order;
        const char* index;
        std::size_t rows;
    } cases[] = {
        {"(name = 'name7')", {}, "big_name", 4},
        {"(name = 'name49*')", {}, "big_name", 44},  // name49, name490..name499
        {"(name = 'name49*')", {"name"}, "big_name", 44},
        {"(name >= 'name98')", {"name"}, "big_name", 8},  // name98, name99
        {"(n < '3')", {"n"}, "big_n", 20},
        {"(n = '299') AND (other = 'x')", {}, "big_n", 6},
        {"(n = '299') AND (other = 'x')", {"other"}, "big_n", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.filter << " order " << ::testing::PrintToString(c.order));
        const TViewQuery v = View(t, c.order, false, c.filter);
        EXPECT_EQ(Run(v.SelectFirst(0)).size(), c.rows);
        EXPECT_EQ(Text(Run(v.Count()).at(0).at(0)), std::to_string(c.rows));
        for (const TSqlText& q : {v.SelectFirst(20), v.Count()}) {
            const std::vector<std::string> plan = Plan(q);
            const std::string shown = ::testing::PrintToString(plan);
            bool throughIndex = false;
            for (const std::string& line : plan) {
                if (Sqlite()) {
                    EXPECT_EQ(line.find("SCAN big"), std::string::npos) << shown;
                    throughIndex =
                        throughIndex || line.find(std::string("INDEX ") + c.index) != std::string::npos;
                } else {
                    EXPECT_EQ(line.find("Seq Scan"), std::string::npos) << shown;
                    throughIndex = throughIndex || (line.find("Index") != std::string::npos &&
                                                    line.find(c.index) != std::string::npos);
                }
            }
            EXPECT_TRUE(throughIndex) << shown;
        }
    }
}

}  // namespace
