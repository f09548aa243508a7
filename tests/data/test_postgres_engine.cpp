// The PostgreSQL engine against a real server (ROWFERRY_PG_CONN).
// Every test works in a schema of its own, first on its connection's search path, so
// that the tests can run side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../PgFaults.h"
#include "../PgSchemaTest.h"
#include "../PgTestServer.h"
#include "DbError.h"
#include "EngineRows.h"
#include "WaitLimit.h"
#include "engines/Engine.h"

using namespace engines;

namespace {

// The names of TableNames that the search path finds: the other tests' schemas, side by
// side in the same database, list their tables as schema.table.
std::vector<std::string> SearchPathNames(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.find('.') != std::string::npos; }),
                names.end());
    return names;
}

using enginerows::One;
using enginerows::ReadAll;
using enginerows::Rows;

class PgEngine : public PgSchemaTest {
protected:
    PgEngine() : PgSchemaTest("t_") {}
    void SetUp() override {
        PgSchemaTest::SetUp();
        if (pgtest::Conn()) base_ = pgtest::Conn();
    }
    void TearDown() override {
        for (const std::string& s : extraSchemas_)
            if (admin_) admin_->Execute("DROP SCHEMA IF EXISTS " + admin_->QuoteIdent(s) + " CASCADE", {});
        if (admin_ && !database_.empty()) admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
        PgSchemaTest::TearDown();
    }
    void Exec(const std::string& sql, const std::vector<Param>& params = {}) { db_->Execute(sql, params); }

    // A database of its own in SQL_ASCII, where text holds any byte but 0.
    std::unique_ptr<Connection> OpenByteDatabase() {
        // Set before the database is created, so that TearDown also cleans up when a later step
        // here throws.
        database_ = schema_ + "_db";
        admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
        // template0 is required: the server accepts an encoding and locale that differ from the
        // template's only when copying from it.
        admin_->Execute("CREATE DATABASE " + database_ +
                            " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0",
                        {});
        // This connection has no search path option, because the test's schema exists only in the
        // first database. Tables made here go where the server's default path puts them.
        return OpenPostgres(base_ + " dbname=" + database_, "", "");
    }

    // A schema of the test beside its own, dropped with it.
    std::string MakeSchema(const std::string& name) {
        extraSchemas_.push_back(name);
        admin_->Execute("DROP SCHEMA IF EXISTS " + admin_->QuoteIdent(name) + " CASCADE", {});
        admin_->Execute("CREATE SCHEMA " + admin_->QuoteIdent(name), {});
        return admin_->QuoteIdent(name);
    }

    std::vector<std::string> extraSchemas_;
    std::string base_, database_;
};

// Returns the bytes from the given value up to 255 in order: AllBytes(1) has 255 bytes,
// AllBytes(0) has 256 and starts with a zero byte. The counter is an int because an unsigned char
// would wrap to 0 and never reach 256.
std::string AllBytes(int from) {
    std::string s;
    for (int c = from; c < 256; ++c) s += static_cast<char>(c);
    return s;
}

// ---------------------------------------------------------------- connecting

TEST_F(PgEngine, ConnectErrors) {
    // The two handlers keep the outcomes apart: a missing database has to come as a plain error
    // naming that database, since a password question would make a caller prompt for something
    // that cannot help.
    try {
        OpenPostgres(base_ + " dbname=rf_no_such_database", "", "");
        FAIL() << "connected to a missing database";
    } catch (const EPasswordRequired&) {
        FAIL() << "a missing database is no password question";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("rf_no_such_database"), std::string::npos) << e.what();
    }
    // A host that starts with a slash is a socket directory to libpq, so this fails locally
    // without any name lookup. The URI below gives the same path with its slashes written as %2F.
    EXPECT_THROW(OpenPostgres("host=/nonexistent/rowferry dbname=postgres", "", ""), EDatabaseError);
    EXPECT_THROW(OpenPostgres("postgresql://%2Fnonexistent%2Frowferry/postgres", "", ""), EDatabaseError);

    // The separate user wins over the connection string's.
    EXPECT_THROW(OpenPostgres(base_, "rowferry_pw", ""), EPasswordRequired);

    // Everything above needs only the first server; from here on a server that demands a password
    // is required.
    REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
    const char* pwConn = pgtest::Conn("ROWFERRY_PG_PW_CONN");
    // With no password given, the caller must be able to tell "ask the user" from "login failed",
    // hence the separate exception type. The next block checks the other side of that line.
    EXPECT_THROW(OpenPostgres(pwConn, "", ""), EPasswordRequired);
    try {
        OpenPostgres(pwConn, "", "wrong-pw");
        FAIL() << "connected with a wrong password";
    } catch (const EPasswordRequired&) {
        FAIL() << "a wrong password must not ask again as if none was given";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos)
            << e.what();
        // The message may be shown or logged, so it must carry the server's reason but not the
        // password that was tried.
        EXPECT_EQ(std::string(e.what()).find("wrong-pw"), std::string::npos);
    }
    auto db = OpenPostgres(pwConn, "", "secret-pw");
    EXPECT_EQ(db->Driver(), "POSTGRESQL");
    EXPECT_EQ(One(*db, "SELECT current_user"), "rowferry_pw");
    // A clone logs in with the same password, kept in memory.
    auto clone = db->Clone();
    EXPECT_EQ(One(*clone, "SELECT current_user"), "rowferry_pw");
}

// ---------------------------------------------------------------- catalog

TEST_F(PgEngine, TableNamesAndDescribe) {
    Exec("CREATE DOMAIN memo AS text");
    Exec("CREATE DOMAIN graphic AS bytea");
    Exec(R"(CREATE TABLE everything (
        id serial PRIMARY KEY, ident bigint GENERATED ALWAYS AS IDENTITY,
        small int2 NOT NULL, medium int4 DEFAULT 7, big int8, flag bool,
        f4 float4, f8 float8, cash money, num numeric(12,3),
        d date, t time, ts timestamp, tstz timestamptz,
        txt text, vc varchar(20), ch char(5), note memo, js json, jb jsonb, x xml,
        bin bytea, pic graphic, g uuid, addr inet, arr int4[]))");
    Exec("CREATE TABLE zeta (b int, a int, c text)");
    // Created in an order that is neither alphabetical nor by column.
    Exec("CREATE INDEX zz_first ON zeta (c)");
    Exec("CREATE UNIQUE INDEX aa_second ON zeta (b, a)");
    Exec("CREATE INDEX mm_third ON zeta (lower(c))");
    Exec("CREATE VIEW alpha_view AS SELECT id, txt FROM everything");
    Exec("CREATE TABLE \"Mixed Case\" (k int)");
    const std::string elsewhere = "rf_elsewhere_" + std::to_string(getpid());
    admin_->Execute("CREATE TABLE public." + elsewhere + " (k int)", {});

    const std::vector<std::string> names = db_->TableNames();
    EXPECT_EQ(SearchPathNames(names),
              (std::vector<std::string>{"Mixed Case", "alpha_view", "everything", "zeta"}));
    EXPECT_EQ(std::count(names.begin(), names.end(), "public." + elsewhere), 1);  // off the search path
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    admin_->Execute("DROP TABLE public." + elsewhere, {});

    TableInfo e = db_->Describe("everything");
    EXPECT_FALSE(e.IsView);
    const struct {
        const char* name;
        TFieldType type;
    } expected[] = {
        {"id", ftAutoInc},    {"ident", ftAutoInc}, {"small", ftSmallint}, {"medium", ftInteger},
        {"big", ftLargeint},  {"flag", ftBoolean},  {"f4", ftFloat},       {"f8", ftFloat},
        {"cash", ftCurrency}, {"num", ftBCD},       {"d", ftDate},         {"t", ftTime},
        {"ts", ftDateTime},   {"tstz", ftDateTime}, {"txt", ftString},     {"vc", ftString},
        {"ch", ftString},     {"note", ftMemo},     {"js", ftMemo},        {"jb", ftMemo},
        {"x", ftMemo},        {"bin", ftBlob},      {"pic", ftGraphic},    {"g", ftGuid},
        {"addr", ftUnknown},  {"arr", ftUnknown},
    };
    ASSERT_EQ(e.Columns.size(), std::size(expected));
    for (std::size_t i = 0; i < e.Columns.size(); ++i) {
        EXPECT_EQ(e.Columns[i].Name, expected[i].name);
        EXPECT_EQ(e.Columns[i].Type, expected[i].type) << expected[i].name;
    }
    auto col = [&](const char* name) {
        for (const auto& c : e.Columns)
            if (c.Name == name) return c;
        return ColumnInfo{};
    };
    EXPECT_EQ(col("vc").Size, 20);
    EXPECT_EQ(col("ch").Size, 5);
    EXPECT_EQ(col("txt").Size, 0);
    EXPECT_TRUE(col("id").AutoIncrement && col("id").HasDefault && col("id").NotNull);
    EXPECT_TRUE(col("ident").AutoIncrement && col("ident").HasDefault);
    EXPECT_TRUE(col("small").NotNull);
    EXPECT_FALSE(col("small").HasDefault);
    EXPECT_TRUE(col("medium").HasDefault);
    EXPECT_FALSE(col("medium").NotNull || col("medium").AutoIncrement);
    EXPECT_EQ(e.KeyColumns, std::vector<std::string>{"id"});
    ASSERT_EQ(e.Indexes.size(), 1u);
    EXPECT_TRUE(e.Indexes[0].Primary && e.Indexes[0].Unique);

    TableInfo z = db_->Describe("zeta");
    EXPECT_TRUE(z.KeyColumns.empty());
    ASSERT_EQ(z.Indexes.size(), 3u);
    EXPECT_EQ(z.Indexes[0].Name, "zz_first");
    EXPECT_EQ(z.Indexes[0].Columns, std::vector<std::string>{"c"});
    EXPECT_FALSE(z.Indexes[0].Unique);
    EXPECT_EQ(z.Indexes[1].Name, "aa_second");
    EXPECT_EQ(z.Indexes[1].Columns, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(z.Indexes[1].Unique && !z.Indexes[1].Primary);
    EXPECT_EQ(z.Indexes[2].Name, "mm_third");
    EXPECT_TRUE(z.Indexes[2].Columns.empty());  // an expression

    TableInfo v = db_->Describe("alpha_view");
    EXPECT_TRUE(v.IsView);
    ASSERT_EQ(v.Columns.size(), 2u);
    EXPECT_EQ(v.Columns[0].Type, ftInteger);  // a view's column has no sequence of its own
    EXPECT_TRUE(v.Indexes.empty() && v.KeyColumns.empty());

    EXPECT_EQ(db_->Describe("Mixed Case").Columns.at(0).Name, "k");
    try {
        db_->Describe("mixed case");
        FAIL() << "names are exact";
    } catch (const EDatabaseError& ex) {
        EXPECT_STREQ(ex.what(), "Table not found: mixed case");
    }
}

// Tables of every schema: the search path's by their plain names, the one it finds first
// where two share a name; every other as schema.table, each part quoted as the server
// quotes it, and found by that name (or one quoted throughout) for every use.
TEST_F(PgEngine, TablesOfOtherSchemasGoByTheirQualifiedNames) {
    const std::string later = schema_ + "_later", other = "Other " + schema_;
    const std::string laterQ = MakeSchema(later), otherQ = MakeSchema(other);
    Exec("CREATE TABLE t (id int PRIMARY KEY, mine text)");
    Exec("INSERT INTO t VALUES (1, 'own')");
    Exec("CREATE TABLE " + laterQ + ".t (id int PRIMARY KEY, shadowed text)");
    Exec("CREATE TABLE " + laterQ + ".u (id int)");
    Exec("CREATE TABLE " + otherQ + ".t (id int PRIMARY KEY, w text, qty int)");
    Exec("CREATE INDEX by_qty ON " + otherQ + ".t (qty)");
    Exec("INSERT INTO " + otherQ + ".t SELECT g, 'w' || g, g % 3 FROM generate_series(1, 500) g");
    Exec("ANALYZE " + otherQ + ".t");
    Exec("CREATE VIEW " + otherQ + ".\"select\" AS SELECT id FROM " + otherQ + ".t");
    auto db = OpenPostgres(base_ + " options='-c search_path=" + schema_ + "," + later + "'", "", "");

    const std::vector<std::string> names = db->TableNames();
    auto listed = [&](const std::string& n) { return std::count(names.begin(), names.end(), n) == 1; };
    for (const std::string& n :
         {std::string("t"), std::string("u"), later + ".t", otherQ + ".t", otherQ + ".\"select\""})
        EXPECT_TRUE(listed(n)) << n;
    EXPECT_FALSE(listed(later + ".u"));

    const struct {
        std::string name, schema, relation, secondColumn;
        bool view;
    } cases[] = {
        {"t", schema_, "t", "mine", false},
        {later + ".t", later, "t", "shadowed", false},
        {schema_ + ".t", schema_, "t", "mine", false},  // a plain one by its schema too
        {"\"" + later + "\".\"t\"", later, "t", "shadowed", false},
        {otherQ + ".t", other, "t", "w", false},
        {otherQ + ".\"t\"", other, "t", "w", false},
        {otherQ + ".T", other, "t", "w", false},  // a bare part is lowered, as in SQL
        {otherQ + ".\"select\"", other, "select", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableInfo info = db->Describe(c.name);
        EXPECT_EQ(info.Name, c.name);
        EXPECT_EQ(info.Schema, c.schema);
        EXPECT_EQ(info.Relation, c.relation);
        EXPECT_EQ(info.IsView, c.view);
        ASSERT_EQ(info.Columns.size(), c.view ? 1u : c.relation == "t" && c.schema == other ? 3u : 2u);
        if (!c.view) {
            EXPECT_EQ(info.Columns[1].Name, c.secondColumn);
        }
        EXPECT_EQ(db->QuoteTable(info), db->QuoteIdent(c.schema) + "." + db->QuoteIdent(c.relation));
    }
    const TableInfo o = db->Describe(otherQ + ".t");
    EXPECT_EQ(o.KeyColumns, std::vector<std::string>{"id"});
    ASSERT_EQ(o.Indexes.size(), 2u);
    EXPECT_EQ(o.Indexes[1].Name, "by_qty");
    EXPECT_EQ(db->EstimateRowCount(otherQ + ".t"), 500);
    EXPECT_EQ(db->EstimateRowCount("nope.t"), std::nullopt);

    for (const std::string& missing :
         std::vector<std::string>{"T", "nope.t", otherQ, otherQ + ".", otherQ + ".t.x", "\"unended.t",
                                  otherQ + ".\"\"", "." + later}) {
        try {
            db->Describe(missing);
            FAIL() << missing << " was found";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), "Table not found: " + missing);
        }
    }

    // A bulk insert goes to that schema's table alone.
    db->InsertRows(otherQ + ".t", {o.Columns[0], o.Columns[1]},
                   {{Param::MakeInt(501), Param::MakeText("new")}},
                   [](std::size_t, const std::string& m) { ADD_FAILURE() << m; });
    EXPECT_EQ(One(*db, "SELECT w FROM " + otherQ + ".t WHERE id = 501"), "new");
    EXPECT_EQ(One(*db, "SELECT count(*) FROM t"), "1");
}

// ---------------------------------------------------------------- values

TEST_F(PgEngine, TextFormsRoundTrip) {
    const struct Case {
        const char* type;
        TFieldType field;
        const char* input;
        const char* text;  // the text form read back
    } cases[] = {
        {"int2", ftSmallint, "-32768", "-32768"},
        {"int4", ftInteger, "2147483647", "2147483647"},
        {"int8", ftLargeint, "-9223372036854775808", "-9223372036854775808"},
        {"float8", ftFloat, "0.1", "0.1"},
        {"float8", ftFloat, "1E+20", "1E+20"},
        {"float8", ftFloat, "36526.5", "36526.5"},
        {"float8", ftFloat, "0.30000000000000004", "0.30000000000000004"},  // 15 digits lose it
        {"float8", ftFloat, "-Infinity", "-INF"},
        {"float8", ftFloat, "NaN", "NAN"},
        {"float4", ftFloat, "3.4028235e38",
         "3.4028235E+38"},  // its own shortest text, not the widened double
        {"float4", ftFloat, "0.1", "0.1"},
        {"money", ftCurrency, "1234567.89", "1234567.89"},
        {"money", ftCurrency, "-0.5", "-0.50"},  // its exact text, every digit kept
        {"money", ftCurrency, "1E+3", "1000.00"},
        {"money", ftCurrency, "-92233720368547758.08", "-92233720368547758.08"},
        {"money", ftCurrency, "92233720368547758.07", "92233720368547758.07"},
        {"numeric", ftBCD, "12345678901234567890.123456789", "12345678901234567890.123456789"},
        {"numeric(10,2)", ftBCD, "-1.5", "-1.50"},
        {"bool", ftBoolean, "True", "True"},
        {"bool", ftBoolean, "false", "False"},
        {"date", ftDate, "2024-02-29", "2024-02-29"},
        {"time", ftTime, "12:34:56", "12:34:56"},
        {"time", ftTime, "12:34:56.5", "12:34:56.500"},
        {"time", ftTime, "23:59:59.9996", "23:59:59.999600"},  // to the microsecond, never rounded
        {"time", ftTime, "24:00:00", "24:00:00"},
        {"timestamp", ftDateTime, "2024-01-02 03:04:05.123", "2024-01-02 03:04:05.123"},
        {"timestamp", ftDateTime, "2024-01-02 03:04:05.1234", "2024-01-02 03:04:05.123400"},
        {"timestamp", ftDateTime, "2024-02-28 23:59:59.99951", "2024-02-28 23:59:59.999510"},
        {"timestamp", ftDateTime, "1999-12-31 23:59:59.9999", "1999-12-31 23:59:59.999900"},
        {"timestamp", ftDateTime, "infinity", "infinity"},
        {"timestamp", ftDateTime, "0044-03-15 12:00:00 BC", "0044-03-15 12:00:00 BC"},
        {"timestamp", ftDateTime, "2024-01-02 03:04:05", "2024-01-02 03:04:05"},
        {"timestamptz", ftDateTime, "2024-06-01 12:00:00.25+02", "2024-06-01 10:00:00.250"},
        {"text", ftString, "plain 'quoted' \"text\" \\ end", "plain 'quoted' \"text\" \\ end"},
        {"varchar(10)", ftString, "", ""},
        {"char(4)", ftString, "ab", "ab  "},
        {"uuid", ftGuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"jsonb", ftMemo, "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
        {"inet", ftUnknown, "10.0.0.1", "10.0.0.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input);
        const std::string table = "v" + std::to_string(++n);
        Exec("CREATE TABLE " + table + " (v " + c.type + ")");
        Exec("INSERT INTO " + table + " VALUES ($1)", {db_->ToParam(c.field, c.input)});
        Exec("INSERT INTO " + table + " VALUES (NULL)");
        auto rs = db_->Query("SELECT v FROM " + table + " ORDER BY v IS NULL", {});
        std::string text = "unchanged";
        ASSERT_TRUE(rs->Next());
        ASSERT_TRUE(rs->GetText(0, c.field, text));
        EXPECT_EQ(text, c.text);
        // The exact value binds again and finds its own row.
        const Param p = rs->GetParam(0);
        EXPECT_EQ(One(*db_, "SELECT count(*) FROM " + table + " WHERE v = $1", {p}), "1");
        ASSERT_TRUE(rs->Next());
        EXPECT_FALSE(rs->GetText(0, c.field, text));
        EXPECT_EQ(text, "");
        EXPECT_EQ(rs->GetParam(0).kind, Param::Null);
        EXPECT_FALSE(rs->Next());
    }
}

TEST_F(PgEngine, ParamKinds) {
    // The column's type decides the kind of parameter. The last column checks a large exponent,
    // which has to read in the upper-case form 1E+301.
    auto rs = db_->Query("SELECT 42::int8, 0.1::float8, 'x'::text, '\\x00ff'::bytea, 1e300::float8 * 10", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).kind, Param::Integer);
    EXPECT_EQ(rs->GetParam(0).i, 42);
    EXPECT_EQ(rs->GetParam(1).kind, Param::Float);
    EXPECT_EQ(rs->GetParam(1).f, 0.1);
    EXPECT_EQ(rs->GetParam(2).kind, Param::Text);
    EXPECT_EQ(rs->GetParam(3).kind, Param::Blob);
    // The length is given because the literal begins with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(rs->GetParam(3).s, std::string("\0\xff", 2));
    std::string text;
    ASSERT_TRUE(rs->GetText(4, ftFloat, text));
    EXPECT_EQ(text, "1E+301");
}

TEST_F(PgEngine, ExactBytes) {
    // The bytes 1 to 255 in a row are not valid UTF-8, so a UTF-8 database would refuse the text
    // column before the engine's handling was tested.
    auto db = OpenByteDatabase();
    db->Execute("CREATE TABLE bytes (id int PRIMARY KEY, t text, b bytea)", {});
    const std::string text = AllBytes(1);
    const std::string blob = AllBytes(0);
    // Each piece means something in COPY's text format: tab ends a column, newline a row, \N is
    // null, a backslash starts an escape and \. ends the data. Any of them left unescaped would
    // shift or lose data.
    const std::string awkward = "tab\there\nnew\rline \\N back\\slash \\. end";
    // The first row goes in through bound parameters and the second, with the same bytes, through
    // InsertRows, so the two ways can be compared.
    db->Execute("INSERT INTO bytes VALUES (1, $1, $2)", {Param::MakeText(text), Param::MakeBlob(blob)});
    // The COPY path with the same awkward bytes, an empty text and a null beside it.
    std::vector<ColumnInfo> cols(3);
    // Only the names are filled in, so InsertRows has to manage here without column types.
    cols[0].Name = "id";
    cols[1].Name = "t";
    cols[2].Name = "b";
    // The last row puts the text \N beside a real null. They look alike in COPY data unless the
    // backslash is escaped, and they must read back as different values.
    std::vector<std::vector<Param>> rows = {
        {Param::MakeInt(2), Param::MakeText(text), Param::MakeBlob(blob)},
        {Param::MakeInt(3), Param::MakeText(awkward), Param::MakeBlob(awkward)},
        {Param::MakeInt(4), Param::MakeText(""), Param::MakeBlob("")},
        {Param::MakeInt(5), Param::MakeText("\\N"), Param::MakeNull()},
    };
    std::vector<std::size_t> refused;
    db->InsertRows("bytes", cols, rows, [&](std::size_t i, const std::string&) { refused.push_back(i); });
    EXPECT_TRUE(refused.empty());

    Rows got = ReadAll(*db, "SELECT t, b FROM bytes ORDER BY id", {}, {ftString, ftBlob});
    ASSERT_EQ(got.size(), 5u);
    for (int r : {0, 1}) {
        EXPECT_EQ(got[r][0], text);
        EXPECT_EQ(got[r][1], blob);
    }
    EXPECT_EQ(got[2][0], awkward);
    EXPECT_EQ(got[2][1], awkward);
    EXPECT_EQ(got[3][0], "");
    EXPECT_EQ(got[3][1], "");
    EXPECT_EQ(got[4][0], "\\N");
    // A null reads as nullopt and the empty blob of the row before as an empty string; the two
    // must not merge.
    EXPECT_EQ(got[4][1], std::nullopt);

    // A zero byte cannot be text: refused, never cut short.
    const std::string zero("a\0b", 3);
    EXPECT_THROW(db->Execute("INSERT INTO bytes VALUES (9, $1, NULL)", {Param::MakeText(zero)}),
                 EDatabaseError);
    // One unusable value must cost only its own row: row 0 (id 10) is reported and row 1 (id 11)
    // is stored.
    rows = {{Param::MakeInt(10), Param::MakeText(zero), Param::MakeNull()},
            {Param::MakeInt(11), Param::MakeText("fine"), Param::MakeNull()}};
    db->InsertRows("bytes", cols, rows, [&](std::size_t i, const std::string&) { refused.push_back(i); });
    // The callback gets the position in the batch, not the id. The list was empty before this
    // call, so it shows this call's refusals alone.
    EXPECT_EQ(refused, std::vector<std::size_t>{0});
    EXPECT_EQ(One(*db, "SELECT string_agg(id::text, ',' ORDER BY id) FROM bytes WHERE id > 5"), "11");
}

TEST_F(PgEngine, QuotedNames) {
    const std::string table = "my \"odd\" table";
    const std::string t = db_->QuoteIdent(table);
    EXPECT_EQ(t, "\"my \"\"odd\"\" table\"");
    EXPECT_EQ(db_->Placeholder(3), "$3");
    Exec("CREATE TABLE " + t + " (" + db_->QuoteIdent("select") + " int PRIMARY KEY, " +
         db_->QuoteIdent("a b") + " text)");
    Exec("INSERT INTO " + t + " VALUES ($1, $2)", {Param::MakeInt(1), Param::MakeText("one")});
    std::vector<ColumnInfo> cols(2);
    cols[0].Name = "select";
    cols[1].Name = "a b";
    db_->InsertRows(table, cols, {{Param::MakeInt(2), Param::MakeText("two")}},
                    [](std::size_t, const std::string&) {});
    EXPECT_EQ(SearchPathNames(db_->TableNames()), std::vector<std::string>{table});
    TableInfo info = db_->Describe(table);
    EXPECT_EQ(info.KeyColumns, std::vector<std::string>{"select"});
    EXPECT_EQ(info.Columns.at(1).Name, "a b");
    EXPECT_EQ(One(*db_, "SELECT string_agg(" + db_->QuoteIdent("a b") + ", ',' ORDER BY " +
                            db_->QuoteIdent("select") + ") FROM " + t),
              "one,two");
}

// ---------------------------------------------------------------- statements

TEST_F(PgEngine, StreamsLongResults) {
    Exec("CREATE TABLE big (id int PRIMARY KEY, label text)");
    Exec("INSERT INTO big SELECT g, 'row ' || g FROM generate_series(1, 100000) g");
    auto rs = db_->Query("SELECT id, label FROM big WHERE id > $1 ORDER BY id", {Param::MakeInt(0)});
    ASSERT_EQ(rs->ColumnCount(), 2);
    std::int64_t count = 0;
    // Remembers the first bad row in place of an assertion per row, which would flood the output
    // if a shift made all later rows wrong.
    std::int64_t firstWrong = 0;
    std::string id, label;
    while (rs->Next()) {
        ++count;
        rs->GetText(0, ftInteger, id);
        rs->GetText(1, ftString, label);
        if (firstWrong == 0 && (id != std::to_string(count) || label != "row " + id)) firstWrong = count;
        // Halfway, the read is still open with rows to come, which is what makes the write and the
        // second query below a test of sharing one connection. Row 1 was read long before, so
        // changing it cannot upset the label check.
        if (count == 50000) {
            // A write in the middle of the read is committed at once (another connection
            // sees it) and the read goes on undisturbed.
            EXPECT_EQ(db_->Execute("UPDATE big SET label = 'changed' WHERE id = 1", {}), 1);
            // Only a separate connection proves the commit, since db_ would see its own
            // uncommitted change.
            auto other = OpenPostgres(conninfo_, "", "");
            EXPECT_EQ(One(*other, "SELECT label FROM big WHERE id = 1"), "changed");
            // And a second query runs beside the first.
            EXPECT_EQ(One(*db_, "SELECT count(*) FROM big"), "100000");
        }
    }
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(firstWrong, 0);
    // Asking again after the end must give false once more, not an error or a fresh read.
    EXPECT_FALSE(rs->Next());
    EXPECT_FALSE(db_->InTransaction());

    // A row that fails deep in the result fails the read there; the connection goes on.
    rs = db_->Query("SELECT id, 1 / (id - 60000) FROM big ORDER BY id", {});
    count = 0;
    try {
        while (rs->Next()) ++count;
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
    // Row 60000 is never delivered, so fewer than 60000 can be counted. The lower bound shows that
    // rows were handed out before the failure, not held back until the whole result was ready.
    EXPECT_LT(count, 60000);
    EXPECT_GT(count, 1000);
    rs.reset();
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM big"), "100000");
}

// Batches follow the size of the rows read before them, and that size changes along the
// result: every row still comes once and in order. Two results are read in turn, so
// that one of them often finds the connection busy with the other's prefetch.
TEST_F(PgEngine, RowsOfChangingSizeComeOnceInOrder) {
    // Ids 1 to 16 have 1 character, 17 to 120 have 200000, 121 to 3000 have 10, 3001 to 3003 have
    // 2000000 and the rest 5. A batch size carried over from small rows would ask for far too much
    // at the first large ones. The letter depends on the id, so id 17 is all "R" (65 + 17 = 82),
    // and a payload paired with the wrong id is noticed.
    Exec("CREATE TABLE sizes (id int PRIMARY KEY, payload text)");
    // Small rows, then large ones (whole batches of them, read a row at a time), many
    // small ones, a few very large ones among them, small again.
    Exec(
        "INSERT INTO sizes SELECT g, repeat(chr(65 + g % 26), CASE WHEN g <= 16 THEN 1 WHEN g <= 120 "
        "THEN 200000 WHEN g <= 3000 THEN 10 WHEN g <= 3003 THEN 2000000 ELSE 5 END) "
        "FROM generate_series(1, 3100) g");
    // length is computed by the server, so comparing it with the size received catches a payload
    // that was cut on the way.
    const std::string sql = "SELECT id, length(payload), payload FROM sizes ORDER BY id";
    struct Reader {
        std::unique_ptr<ResultSet> rs;
        int next = 1;   // the id expected next
        int wrong = 0;  // the first row that came wrong
    } readers[2] = {{db_->Query(sql, {})}, {db_->Query(sql, {})}};
    std::string id, length, payload;
    for (bool more = true; more;) {
        more = false;
        for (Reader& r : readers) {
            // The readers take 7 and 5 rows a turn, so they drift apart and meet each other's
            // prefetch at varying points. The count is tested before Next, because calling Next
            // first would fetch a row at the end of each turn and drop it.
            for (int i = 0; i < (&r == readers ? 7 : 5) && r.rs->Next(); ++i, ++r.next) {
                r.rs->GetText(0, ftInteger, id);
                r.rs->GetText(1, ftInteger, length);
                r.rs->GetText(2, ftString, payload);
                const bool right =
                    id == std::to_string(r.next) && length == std::to_string(payload.size()) &&
                    payload.find_first_not_of(static_cast<char>(65 + r.next % 26)) == std::string::npos;
                if (!right && !r.wrong) r.wrong = r.next;
                // Set only when a row arrived, so the outer loop runs until neither reader has
                // one. The reader that ends first is asked again meanwhile and must keep answering
                // false.
                more = true;
            }
        }
    }
    for (const Reader& r : readers) {
        // next starts at 1 and grows with each of the 3100 rows, so a lost or repeated row changes
        // the final 3101.
        EXPECT_EQ(r.next, 3101);
        EXPECT_EQ(r.wrong, 0);
    }
}

TEST_F(PgEngine, ExecuteAndTransactions) {
    Exec("CREATE TABLE t (id int PRIMARY KEY, v text NOT NULL)");
    // Execute returns the number of rows affected: five inserted here, and the two with ids 4 and
    // 5 deleted below.
    EXPECT_EQ(db_->Execute("INSERT INTO t SELECT g, 'x' FROM generate_series(1, 5) g", {}), 5);
    EXPECT_EQ(db_->Execute("DELETE FROM t WHERE id > $1", {Param::MakeInt(3)}), 2);
    try {
        db_->Execute("SELEKT 1", {});
        FAIL();
    } catch (const EDatabaseError& e) {
        // The text is the server's bare message, without a severity prefix or position lines.
        EXPECT_STREQ(e.what(), "syntax error at or near \"SELEKT\"");
    }

    db_->Begin();
    EXPECT_TRUE(db_->InTransaction());
    // Transactions do not nest. The refused Begin leaves the open one intact, as the insert and
    // rollback after it show.
    EXPECT_THROW(db_->Begin(), EDatabaseError);
    Exec("INSERT INTO t VALUES (10, 'ten')");
    db_->Rollback();
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM t"), "3");

    // An error in the caller's transaction: a commit is refused, a rollback recovers.
    db_->Begin();
    Exec("INSERT INTO t VALUES (11, 'eleven')");
    EXPECT_THROW(Exec("INSERT INTO t VALUES (1, 'duplicate')"), EDatabaseError);
    // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so the
    // engine has to turn that into an exception, or the caller would believe row 11 was stored.
    // The transaction is over afterwards and needs no Rollback.
    EXPECT_THROW(db_->Commit(), EDatabaseError);
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM t"), "3");

    db_->Begin();
    Exec("INSERT INTO t VALUES (12, 'twelve')");
    EXPECT_THROW(Exec("INSERT INTO t VALUES (13, NULL)"), EDatabaseError);
    db_->Rollback();
    db_->Begin();
    Exec("INSERT INTO t VALUES (14, 'fourteen')");
    db_->Commit();
    // Read over a fresh connection, so only committed rows count: 10, 11 and 12 went with their
    // transactions and 14 stayed.
    EXPECT_EQ(One(*OpenPostgres(conninfo_, "", ""), "SELECT string_agg(id::text, ',' ORDER BY id) FROM t"),
              "1,2,3,14");
    EXPECT_THROW(db_->Commit(), EDatabaseError);

    // A result opened in the caller's transaction outlives its commit, not its rollback.
    for (const bool commit : {true, false}) {
        // A server-side cursor normally ends with its transaction. After a commit the rest of the
        // rows must still come, so the engine has to preserve them; after a rollback the read must
        // fail, not end early as if complete.
        db_->Begin();
        auto rs = db_->Query("SELECT g FROM generate_series(1, 50000) g", {});
        ASSERT_TRUE(rs->Next());
        // Starts at 1 for the row already taken by the Next above.
        int count = 1;
        if (commit) {
            db_->Commit();
            while (rs->Next()) ++count;
            EXPECT_EQ(count, 50000);
        } else {
            db_->Rollback();
            // Rows already fetched may still be handed out before the error, so the count is only
            // bounded, not fixed.
            EXPECT_THROW(while (rs->Next())++ count, EDatabaseError);
            EXPECT_LT(count, 50000);
        }
        rs.reset();
        EXPECT_EQ(One(*db_, "SELECT 1"), "1");
    }

    // Statements other than queries also work through Query.
    Rows r = ReadAll(*db_, "INSERT INTO t VALUES (20, 'twenty') RETURNING id");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], "20");
}

TEST_F(PgEngine, InterruptStopsALongQuery) {
    // Atomic because the main thread sets it while the stopper reads it.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // Keep asking until the statement has ended: the first request may come
        // before the statement has started.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Called from another thread while db_ is busy in Query, so Interrupt has to work
            // alongside a running statement.
            db_->Interrupt();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        db_->Query("SELECT pg_sleep(60)", {});
        // ADD_FAILURE lets the test go on. FAIL would return from here with the stopper still
        // running, and destroying a joinable thread ends the whole process.
        ADD_FAILURE() << "not interrupted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("cancel"), std::string::npos) << e.what();
    }
    // Set before the join, since the stopper loops until it sees it. Joining before the next
    // statement also ensures that no new interrupt is sent against it.
    done = true;
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(One(*db_, "SELECT 1"), "1");
    EXPECT_FALSE(db_->InTransaction());
}

// A statement told to stop by its thread's check ends even when its backend hangs: the
// cancel is sent, and when no answer comes the connection is given up and opened anew
// at the next statement (the stopped backend is left behind).
TEST_F(PgEngine, AStatementToldToStopEndsAlsoWhenItsBackendHangs) {
    for (StopRequest told : {StopRequest::Stop, StopRequest::Drop}) {
        SCOPED_TRACE(told == StopRequest::Stop ? "stop" : "drop");
        std::atomic<StopRequest> ask{StopRequest::None};
        auto clone = db_->Clone([&] { return ask.load(); });
        const int pid = std::stoi(One(*clone, "SELECT pg_backend_pid()"));
        std::string error;
        std::thread runner([&] {
            try {
                clone->Query("SELECT pg_sleep(60)", {});
            } catch (const EDatabaseError& e) {
                error = e.what();
            }
        });
        pgfaults::WhenWaiting(*db_, pid);
        {
            pgfaults::Stopped hung({pid});
            ask = told;
            waitlimit::WithinLimit("the stopped statement", std::chrono::seconds(10), [&] { runner.join(); });
            EXPECT_FALSE(error.empty());
            ask = StopRequest::None;
            EXPECT_EQ(One(*clone, "SELECT 1"), "1");  // on a new connection, the old one still hangs
        }
    }
    // A connect told to drop ends at once too.
    EXPECT_THROW(db_->Clone([] { return StopRequest::Drop; }), EDatabaseError);
}

// A connection the server has ended or lost is opened anew, with the same login, at the
// next statement; a statement that the loss broke says so in plain words.
TEST_F(PgEngine, ALostConnectionIsOpenedAnewAtTheNextStatement) {
    auto terminate = [&](Connection& c) {
        One(*admin_, "SELECT pg_terminate_backend(" + One(c, "SELECT pg_backend_pid()") + ", 10000)");
    };
    // Ended while idle: the next statement does not notice.
    terminate(*db_);
    EXPECT_EQ(One(*db_, "SELECT 1"), "1");
    // Ended while a statement runs: that one fails, the next works.
    {
        auto victim = db_->Clone();
        const std::string pid = One(*victim, "SELECT pg_backend_pid()");
        std::thread killer([&] {
            pgfaults::WhenWaiting(*admin_, std::stoi(pid));
            One(*admin_, "SELECT pg_terminate_backend(" + pid + ")");
        });
        try {
            victim->Query("SELECT pg_sleep(30)", {});
            ADD_FAILURE() << "not ended";
        } catch (const EDatabaseError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("The connection to the server was lost: ", 0), 0u) << m;
            EXPECT_EQ(m.find("This probably means"), std::string::npos) << m;
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
        killer.join();
        EXPECT_EQ(One(*victim, "SELECT 1"), "1");
    }
    // Ended within the caller's transaction: it is lost, which the caller learns; after
    // its rollback the connection works again.
    db_->Begin();
    Exec("CREATE TABLE lost (id int)");
    terminate(*db_);
    try {
        Exec("INSERT INTO lost VALUES (1)");
        ADD_FAILURE() << "the lost transaction went on";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The connection to the server was lost: the transaction was rolled back");
    }
    EXPECT_NO_THROW(db_->Rollback());  // nothing to roll back: the server did
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM pg_tables WHERE tablename = 'lost'"), "0");

    // The server restarted: the connection of the user who gave a password logs in again
    // with the password kept in memory, and so does its clone.
    std::string dir = "/tmp/rfpg.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir.data()));
    pgfaults::OwnServer server(dir);  // removes the folder at the end
    auto user = OpenPostgres(server.PasswordConn(), "", "secret-pw");
    auto clone = user->Clone();
    EXPECT_EQ(One(*user, "SELECT current_user"), "rowferry_pw");
    server.Restart();
    EXPECT_EQ(One(*user, "SELECT current_user"), "rowferry_pw");
    EXPECT_EQ(One(*clone, "SELECT 2"), "2");
}

TEST_F(PgEngine, InsertRowsReportsRefusedRows) {
    Exec("CREATE TABLE items (id int PRIMARY KEY, qty int CHECK (qty >= 0), name text NOT NULL)");
    Exec("INSERT INTO items VALUES (3, 1, 'already there')");
    std::vector<ColumnInfo> cols(3);
    cols[0].Name = "id";
    cols[1].Name = "qty";
    cols[2].Name = "name";
    // A null name becomes a null parameter, which the NOT NULL column then refuses.
    auto row = [](std::int64_t id, std::int64_t qty, const char* name) {
        return std::vector<Param>{Param::MakeInt(id), Param::MakeInt(qty),
                                  name ? Param::MakeText(name) : Param::MakeNull()};
    };
    // Rows 0 and 4 are good. Row 1 breaks the check, row 2 repeats an id already stored, row 3
    // lacks the name, row 5 has one value for three columns, and row 6 repeats row 0 of the same
    // batch.
    const std::vector<std::vector<Param>> rows = {
        row(1, 5, "one"),
        row(2, -1, "negative"),
        row(3, 1, "duplicate"),
        row(4, 1, nullptr),
        row(5, 2, "five"),
        {Param::MakeInt(6)},
        row(1, 1, "duplicate in the batch"),
    };
    std::vector<std::pair<std::size_t, std::string>> refused;
    db_->InsertRows("items", cols, rows,
                    [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); });
    // Refusals are reported in batch order, each with its position and the reason for that row, so
    // a caller can match them to its input.
    ASSERT_EQ(refused.size(), 5u);
    EXPECT_EQ(refused[0].first, 1u);
    EXPECT_NE(refused[0].second.find("check constraint"), std::string::npos) << refused[0].second;
    EXPECT_EQ(refused[1].first, 2u);
    EXPECT_NE(refused[1].second.find("duplicate key"), std::string::npos) << refused[1].second;
    EXPECT_EQ(refused[2].first, 3u);
    EXPECT_EQ(refused[3].first, 5u);
    EXPECT_EQ(refused[4].first, 6u);
    EXPECT_FALSE(db_->InTransaction());
    // A separate connection sees ids 1 and 5, so outside a transaction InsertRows has committed
    // the good rows by the time it returns.
    EXPECT_EQ(
        One(*OpenPostgres(conninfo_, "", ""), "SELECT string_agg(id::text, ',' ORDER BY id) FROM items"),
        "1,3,5");

    // Inside the caller's transaction: the good rows wait for the caller's commit.
    db_->Begin();
    // The list is not cleared, so the earlier five entries remain and only the last one is
    // checked: position 1 of this batch, id 8.
    db_->InsertRows("items", cols, {row(7, 1, "seven"), row(8, -5, "bad"), row(9, 1, "nine")},
                    [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); });
    EXPECT_TRUE(db_->InTransaction());
    EXPECT_EQ(refused.back().first, 1u);
    // In PostgreSQL one failed statement spoils the whole transaction, so InsertRows has to
    // contain the bad row's error for this insert to be accepted.
    Exec("INSERT INTO items VALUES (10, 0, 'the transaction is still usable')");
    db_->Commit();
    EXPECT_EQ(One(*db_, "SELECT string_agg(id::text, ',' ORDER BY id) FROM items"), "1,3,5,7,9,10");

    // The fast path, many rows at once.
    std::vector<std::vector<Param>> many;
    // Ids 100 to 20099 make 20000 rows. The tab in the name would split the column if it went
    // through COPY unescaped.
    for (int i = 100; i < 20100; ++i) many.push_back(row(i, i, "bulk\trow"));
    refused.clear();
    db_->InsertRows("items", cols, many,
                    [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); });
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM items WHERE name = $1", {Param::MakeText("bulk\trow")}),
              "20000");

    // A few bad rows among many: exactly those are refused.
    many.clear();
    // Covers the first row, the last, two neighbours and one on its own, the places where
    // narrowing down a failed batch could be off by one.
    const std::vector<std::size_t> bad = {0, 1234, 1235, 2999, 4999};
    for (std::size_t i = 0; i < 5000; ++i) {
        const bool isBad = std::find(bad.begin(), bad.end(), i) != bad.end();
        // Ids start at 100000, clear of the 20099 reached above, so the negative quantity is the
        // only cause of refusal.
        many.push_back(row(static_cast<std::int64_t>(100000 + i), isBad ? -1 : 1, "many"));
    }
    refused.clear();
    db_->InsertRows("items", cols, many,
                    [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); });
    std::vector<std::size_t> refusedRows;
    for (const auto& [i, m] : refused) refusedRows.push_back(i);
    // Compared as a list, so a refusal out of order or reported twice fails too. The count below,
    // 5000 less 5, shows that no good row was lost with a bad one.
    EXPECT_EQ(refusedRows, bad);
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM items WHERE name = 'many'"), "4995");

    // A missing table is the fault of no single row, so it is thrown and not reported through the
    // callback for each one.
    EXPECT_THROW(
        db_->InsertRows("no_such_table", cols, {row(1, 1, "x")}, [](std::size_t, const std::string&) {}),
        EDatabaseError);
    EXPECT_FALSE(db_->InTransaction());
}

TEST_F(PgEngine, EstimateRowCount) {
    Exec("CREATE TABLE est (id int)");
    // A table without statistics has no estimate, which must not be mistaken for an estimate of 0
    // rows.
    EXPECT_EQ(db_->EstimateRowCount("est"), std::nullopt);  // never analyzed
    Exec("INSERT INTO est SELECT generate_series(1, 1000)");
    // ANALYZE stores the row count that the estimate is read from. It reads a table this small
    // completely, so exactly 1000 can be expected.
    Exec("ANALYZE est");
    EXPECT_EQ(db_->EstimateRowCount("est"), 1000);
    EXPECT_EQ(db_->EstimateRowCount("no_such_table"), std::nullopt);
}

TEST_F(PgEngine, DialectParams) {
    // The leading blank lets the text be appended directly to an expression.
    EXPECT_EQ(db_->ByteOrderCollation(), " COLLATE \"C\"");
    // PostgreSQL treats nulls as larger than any value, so an ascending sort puts them last.
    EXPECT_FALSE(db_->NullsFirstAscending());
    EXPECT_EQ(db_->RowIdExpression(TableInfo{}), "");
    // Apart from the blob types, values are bound as text in a spelling the server can parse:
    // "True" becomes "true", and the amount 1.5E+3 is written out as 1500.00.
    const struct {
        TFieldType type;
        const char* text;
        Param::Kind kind;
        const char* bound;
    } cases[] = {
        {ftBoolean, "True", Param::Text, "true"},
        {ftBoolean, "FALSE", Param::Text, "false"},
        {ftInteger, "12", Param::Text, "12"},
        {ftBlob, "a\0b", Param::Blob, "a"},
        {ftGraphic, "img", Param::Blob, "img"},
        {ftCurrency, "1.5E+3", Param::Text, "1500.00"},
        {ftDateTime, "2024-01-02 03:04:05.678", Param::Text, "2024-01-02 03:04:05.678"},
    };
    for (const auto& c : cases) {
        const Param p = db_->ToParam(c.type, c.text);
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_EQ(p.s, c.bound) << c.text;
    }
}

// In a database of the locale most servers have, sorting along a text index follows the
// index's own (the collation's) order, ties by the key, and the index serves every page
// and End.
TEST_F(PgEngine, SortAlongATextIndexIsTheIndexsOrder) {
    database_ = schema_ + "_en";
    admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
    admin_->Execute("CREATE DATABASE " + database_ +
                        " ENCODING 'UTF8' LC_COLLATE 'en_US.UTF-8' LC_CTYPE 'en_US.UTF-8' TEMPLATE template0",
                    {});
    auto db = OpenPostgres(base_ + " dbname=" + database_, "", "");
    db->Execute("CREATE TABLE names (id int PRIMARY KEY, name text, pad text DEFAULT repeat('x', 200))", {});
    db->Execute("CREATE INDEX ON names (name)", {});
    db->Execute(
        "INSERT INTO names (id, name) SELECT g, CASE WHEN g % 50 = 7 THEN NULL ELSE"
        " (ARRAY['b', 'A', 'a', 'a ', 'é', 'E', 'e', 'ab' || chr(9), 'ab', 'Ab', 'z', 'ß', 'ss'])[1 + g % "
        "13] END"
        " FROM generate_series(0, 19999) g",
        {});
    db->Execute("ANALYZE names", {});
    const TableInfo info = db->Describe("names");
    EXPECT_FALSE(info.Columns[1].ByteOrdered);
    for (const bool desc : {false, true}) {
        const TViewQuery q(*db, info, {"name"}, desc);
        const std::string dir = desc ? " DESC" : "";
        std::string expected;
        for (const auto& row : ReadAll(*db, "SELECT id FROM names ORDER BY name" + dir + ", id" + dir))
            expected += (expected.empty() ? "" : ",") + *row[0];
        EXPECT_EQ(enginerows::WalkPages(*db, q, 997), expected);
        const std::vector<Param> key = enginerows::KeyAt(*db, q, 12345);
        ASSERT_FALSE(key.empty());
        const TSqlText before = q.CountBefore(key);
        EXPECT_EQ(One(*db, before.Sql, before.Params), "12345");
        // Read along the name index, never a sequential scan of the table (rows of one
        // name are put in key order as they come: an incremental sort).
        // (The count before a key is a count per range of the index, tested apart: here it
        // counts most of the table, which the server rightly reads in a scan.)
        for (const TSqlText& sql : {q.SelectFirst(100), q.SelectAfter(key, 100), q.SelectLast(100)}) {
            std::string plan;
            for (const auto& row : ReadAll(*db, "EXPLAIN " + sql.Sql, sql.Params)) plan += *row[0] + "\n";
            EXPECT_NE(plan.find("names_name_idx"), std::string::npos) << sql.Sql << "\n" << plan;
            EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << sql.Sql << "\n" << plan;
        }
    }
    db.reset();
}

}  // namespace
