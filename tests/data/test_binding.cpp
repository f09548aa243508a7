// How a value of each field type binds, on every engine: a value of any binary type
// goes as its bytes (a zero byte, a backslash, bytes that are no UTF-8 among them) and
// reads back unchanged; numbers go as numbers where the engine binds them so.
#include <gtest/gtest.h>

#include "../OdbcTestConfig.h"
#include "DataTestEnv.h"
#include "engines/Binding.h"

using engines::Param;
using testenv::Engine;

namespace {

using namespace std::string_literals;

// Checks how field values become statement parameters, first against real databases and then in
// BindBytesOrNumber alone. The fixture makes a table bin on each target and hands the tests two
// connections: conn, which binds and inserts, and native, which reads back what was stored. For
// the plain engines both are the same connection; for ODBC they are two connections to one
// database. These are the field types whose values have to travel as raw bytes.
constexpr TFieldType BinaryTypes[] = {ftBlob,        ftGraphic,    ftBytes,    ftVarBytes,
                                      ftTypedBinary, ftParadoxOle, ftDBaseOle, ftOraBlob};

// A database on one engine, or reached through ODBC (over SQLite or PostgreSQL): conn
// binds, native reads what was stored.
enum class Target { Sqlite, Postgres, Mariadb, OdbcSqlite, OdbcPostgres };

// Indexed by the enumerator's value, so names has to keep the order of Target. googletest allows
// only letters, digits and underscores in these names.
std::string TargetName(const ::testing::TestParamInfo<Target>& info) {
    constexpr const char* names[] = {"Sqlite", "Postgres", "Mariadb", "OdbcSqlite", "OdbcPostgres"};
    return names[static_cast<int>(info.param)];
}

class BindingTest : public ::testing::TestWithParam<Target> {
protected:
    // The plain engines finish inside the switch and return. The ODBC targets only prepare a data
    // source and ownNative there, then share the code after the switch, which makes the table and
    // opens the ODBC connection.
    void SetUp() override {
        switch (GetParam()) {
            case Target::Sqlite:
            case Target::Postgres:
            case Target::Mariadb: {
                const Engine engine = GetParam() == Target::Sqlite     ? Engine::Sqlite
                                      : GetParam() == Target::Postgres ? Engine::Postgres
                                                                       : Engine::Mariadb;
                REQUIRE_ENGINE(engine);
                db = std::make_unique<testenv::TestDatabase>(engine);
                db->Exec("CREATE TABLE bin (id INTEGER PRIMARY KEY, b {BLOB})");
                conn = native = &db->Conn();
                return;
            }
            case Target::OdbcSqlite:
                config = std::make_unique<odbctest::OdbcConfig>();
                // The same file that the data source names below, so native sees the rows written
                // through ODBC.
                ownNative = engines::OpenSqlite(dir.File("odbc.sqlite"), true);
                config->AddSystemSource(dsn, odbctest::SqliteDriver,
                                        "Database=" + dir.File("odbc.sqlite") + "\n");
                break;
            case Target::OdbcPostgres:
                REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
                config = std::make_unique<odbctest::OdbcConfig>();
                pg = std::make_unique<odbctest::PgScratchDatabase>();
                ownNative = pg->Native();
                config->AddSystemSource(dsn, odbctest::PgDriver, odbctest::PgSourceKeys(pg->Name()));
                break;
        }
        native = ownNative.get();
        // Made through the native connection, with the column type spelt out for each database:
        // bytea on PostgreSQL, BLOB on SQLite.
        native->Execute(std::string("CREATE TABLE bin (id INTEGER PRIMARY KEY, b ") +
                            (GetParam() == Target::OdbcPostgres ? "bytea)" : "BLOB)"),
                        {});
        // Comes last, as connecting by DSN needs the source to be registered already.
        odbc = engines::OpenOdbc("DSN=" + dsn, "", "");
        conn = odbc.get();
    }
    // Connections close before pg is released, since PostgreSQL refuses to drop a database that
    // still has sessions. Resetting an empty pointer does nothing, so this also suits the plain
    // engines and a SetUp that ended early.
    void TearDown() override {
        odbc.reset();
        ownNative.reset();
        pg.reset();
    }

    std::unique_ptr<testenv::TestDatabase> db;
    testenv::TempDir dir;
    const std::string dsn = odbctest::OdbcConfig::UniqueName("rf_binding");
    std::unique_ptr<odbctest::OdbcConfig> config;
    std::unique_ptr<odbctest::PgScratchDatabase> pg;
    std::unique_ptr<engines::Connection> ownNative, odbc;
    // Neither pointer owns anything: they point into db, or at odbc and ownNative, and must not be
    // used after TearDown.
    engines::Connection* conn = nullptr;
    engines::Connection* native = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Engines, BindingTest,
                         ::testing::Values(Target::Sqlite, Target::Postgres, Target::Mariadb,
                                           Target::OdbcSqlite, Target::OdbcPostgres),
                         TargetName);

TEST_P(BindingTest, EveryBinaryTypeBindsAsItsBytes) {
    engines::Connection& c = *conn;
    const std::string sql =
        "INSERT INTO bin (id, b) VALUES (" + c.Placeholder(1) + ", " + c.Placeholder(2) + ")";
    // Runs on across the types, as id is the primary key: eight types with two inserts each take 1
    // to 16.
    int id = 0;
    for (TFieldType type : BinaryTypes) {
        SCOPED_TRACE(static_cast<int>(type));
        // The s suffix keeps the zero byte, where a plain literal would end after "a". The type's
        // number at the end makes the bytes differ from type to type, so a row read by mistake
        // would show.
        const std::string bytes = "a\0b\\x'\xff\xfe"s + std::to_string(type);
        const Param p = c.ToParam(type, bytes);
        EXPECT_EQ(p.kind, Param::Blob);
        // The bulk path refills a parameter in place: it binds alike.
        Param refilled = Param::MakeText("earlier");
        // The parameter holds text beforehand, so this fails if the refill leaves the old kind or
        // value in place.
        c.ToParamInto(type, bytes, refilled);
        EXPECT_EQ(refilled.kind, Param::Blob);
        for (const Param& value : {p, refilled}) {
            ++id;
            c.Execute(sql, {Param::MakeInt(id), value});
            // Read through native, so on the ODBC targets an error in writing cannot be hidden by
            // a matching one in reading. The placeholder comes from native too, as each connection
            // has its own way of writing them.
            auto rs =
                native->Query("SELECT b FROM bin WHERE id = " + native->Placeholder(1), {Param::MakeInt(id)});
            std::string read;
            ASSERT_TRUE(rs->Next());
            ASSERT_TRUE(rs->GetText(0, ftBlob, read));
            EXPECT_EQ(read, bytes);
        }
    }
}

// The shared part of the binding, on its own: what it leaves to the engine it leaves
// untouched.
TEST(BindBytesOrNumber, BindsBytesWholeNumbersAndFloatsAndLeavesTheRest) {
    // bound is the expected return value, and kind is what the parameter holds afterwards. Empty
    // text is a valid blob but no number, so ftOraBlob binds it and ftInteger does not. The twenty
    // nines are beyond 64 bits and are left unbound rather than cut to fit.
    const struct {
        TFieldType type;
        std::string text;
        bool bound;
        Param::Kind kind;
    } cases[] = {
        {ftTypedBinary, "\0\1"s, true, Param::Blob},
        {ftOraBlob, "", true, Param::Blob},
        {ftLargeint, "-9223372036854775808", true, Param::Integer},
        {ftAutoInc, "7", true, Param::Integer},
        {ftInteger, "", false, Param::Null},
        {ftInteger, "1.5", false, Param::Null},
        {ftSmallint, "99999999999999999999", false, Param::Null},
        {ftCurrency, "1E+3", true, Param::Float},
        {ftFloat, "x", false, Param::Null},
        {ftBCD, "12", false, Param::Null},
        {ftBoolean, "1", false, Param::Null},
        {ftString, "12", false, Param::Null},
        {ftMemo, "\0"s, false, Param::Null},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        // New for each case, so Param::Null afterwards means that the call left it untouched.
        Param p;
        EXPECT_EQ(engines::BindBytesOrNumber(c.type, c.text, p), c.bound);
        EXPECT_EQ(p.kind, c.kind);
        if (c.kind == Param::Blob) {
            EXPECT_EQ(p.s, c.text);
        }
    }
    // The kinds were checked above; here it is the numbers, at the lowest 64-bit integer and with
    // an exponent, where "1E+3" gives exactly 1000.0. The second call reuses the parameter that
    // held the integer.
    Param p;
    engines::BindBytesOrNumber(ftLargeint, "-9223372036854775808", p);
    EXPECT_EQ(p.i, INT64_MIN);
    engines::BindBytesOrNumber(ftCurrency, "1E+3", p);
    EXPECT_EQ(p.f, 1000.0);
}

}  // namespace
