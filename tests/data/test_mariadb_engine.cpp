// The MariaDB engine against a real server (ROWFERRY_MARIADB_CONN, started by
// scripts/test.sh on a private socket). Every test works in a database of its own, so
// that the tests can run side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "../PgTestServer.h"
#include "DbError.h"
#include "EngineRows.h"
#include "ViewQuery.h"
#include "WaitLimit.h"
#include "engines/Engine.h"

using namespace engines;

namespace {

using enginerows::One;
using enginerows::ReadRows;
using enginerows::Rows;

// The first column of every row, joined by commas.
std::string Column(Connection& db, const std::string& sql, const std::vector<Param>& params = {}) {
    // A null shows as the word NULL, and a result without rows gives an empty string, so a whole
    // result can be compared with one short literal such as "1,2,4".
    std::string all;
    for (const auto& row : ReadRows(db.Query(sql, params)))
        all += (all.empty() ? "" : ",") + row[0].value_or("NULL");
    return all;
}

// admin_ is logged in without a database and creates, watches and drops; db_ is the connection
// under test and works inside the test's own database. conn_ is the string that opens further
// connections to that same database.
class MariadbEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro takes the name of the variable that holds the connection string, which is how
        // it serves MariaDB as well.
        REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        base_ = pgtest::Conn("ROWFERRY_MARIADB_CONN");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps the tests of one run apart, and the process id keeps runs side by
        // side apart. MariaDB allows 64 characters for a database name, which limits how long a
        // test's name may be.
        database_ = std::string("t_") + info->name() + "_" + std::to_string(getpid());
        // Whether letter case counts in database names depends on the server's settings, so the
        // name is made lower case throughout. The lambda takes an unsigned char because tolower is
        // not defined for negative values.
        std::transform(database_.begin(), database_.end(), database_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        admin_ = OpenMariadb(base_, "", "");
        // A run that broke off may have left a database of the same name when a process id comes
        // round again.
        admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
        // The server's usual collation, which takes "a" and "A" as equal.
        admin_->Execute("CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                        {});
        conn_ = base_ + " dbname=" + database_;
        db_ = OpenMariadb(conn_, "", "");
    }
    // db_ is closed first: a transaction still open on it would hold locks on its tables, and DROP
    // DATABASE would wait for them. admin_ is null when SetUp ended before opening it, as TearDown
    // runs even then.
    void TearDown() override {
        db_.reset();
        if (admin_) admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
    }
    void Exec(const std::string& sql, const std::vector<Param>& params = {}) { db_->Execute(sql, params); }
    // The server's number for this connection. Two equal answers mean the same connection; a
    // different one means it was opened anew.
    std::string ThreadId(Connection& c) { return One(c, "SELECT CONNECTION_ID()"); }

    std::string base_, database_, conn_;
    std::unique_ptr<Connection> admin_, db_;
};

// ---------------------------------------------------------------- connecting

// HOME set to a folder of the test's own, MYSQL_PWD unset, for the test's life.
class ClientHome {
public:
    // The old values are copied before the environment is changed, because a pointer from getenv
    // need not stay valid after setenv. With MYSQL_PWD unset and an empty home folder, a test
    // starts without a password from either source.
    ClientHome() {
        char tmpl[] = "/tmp/rfmyhome.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        if (const char* p = std::getenv("MYSQL_PWD")) oldPwd_ = p;
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("MYSQL_PWD");
    }
    // Puts back what was there, and removes a variable that was not set before. The removal of the
    // folder takes an error code, since an exception must not leave a destructor.
    ~ClientHome() {
        oldHome_ ? ::setenv("HOME", oldHome_->c_str(), 1) : ::unsetenv("HOME");
        oldPwd_ ? ::setenv("MYSQL_PWD", oldPwd_->c_str(), 1) : ::unsetenv("MYSQL_PWD");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Creates the folders on the way, so a name such as inc/conf.d/50-client.cnf can be written
    // directly. A file that exists is replaced.
    void Write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::string dir_;
    // An empty optional means that the variable was not set at all, which is different from set to
    // an empty text.
    std::optional<std::string> oldHome_, oldPwd_;
};

// The result keeps the order of the text. "database" is only another word for dbname and comes
// back as such, blanks around = are allowed, and inside quotes a backslash escapes a quote:
// 'o\'brien' gives o'brien. An empty value is kept as a pair, not dropped.
TEST(MariadbConnectionString, Parses) {
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> params;
    } cases[] = {
        {"host=db1 port=3307 dbname=sales user=kim",
         {{"host", "db1"}, {"port", "3307"}, {"dbname", "sales"}, {"user", "kim"}}},
        {"  socket='/run/my sock'  database = shop ", {{"socket", "/run/my sock"}, {"dbname", "shop"}}},
        {"user='o\\'brien' sslmode=require", {{"user", "o'brien"}, {"sslmode", "require"}}},
        {"user=''", {{"user", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMariadbConnection(c.text), c.params) << c.text;
    // A key without a value, a quote left open and an unknown key are refused. So is a password,
    // which does not belong in the string, and the error must not repeat it.
    for (const char* bad : {"host", "host='open", "colour=blue", "password=secret-pw"}) {
        try {
            ParseMariadbConnection(bad);
            ADD_FAILURE() << "parsed " << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos) << e.what();
        }
    }
    // SSL modes are libpq's words, spelled as libpq spells them.
    for (const char* mode : {"requre", "verify_full", "REQUIRED", "true"}) {
        try {
            ParseMariadbConnection(std::string("host=x sslmode=") + mode);
            ADD_FAILURE() << "took sslmode " << mode;
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + mode +
                                                 "\" is none of disable, allow, prefer,"
                                                 " require, verify-ca, verify-full"),
                      std::string::npos)
                << e.what();
        }
    }
    // This function does not throw: a string that cannot be parsed, here with an open quote,
    // simply gives no user.
    EXPECT_EQ(MariadbConnectionUser("host=x user=kim"), "kim");
    EXPECT_EQ(MariadbConnectionUser("host='x"), "");
    EXPECT_THROW(OpenMariadb("port=many", "", ""), EDatabaseError);
}

// The callers act on the type of the error: EPasswordRequired means ask the user, any other
// EDatabaseError means show it. So each failure is checked for its type as well as its text.
TEST_F(MariadbEngine, ConnectErrors) {
    try {
        OpenMariadb(base_ + " dbname=rf_no_such_database", "", "");
        FAIL() << "connected to a missing database";
    } catch (const EPasswordRequired&) {
        FAIL() << "a missing database is no password question";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("rf_no_such_database"), std::string::npos) << e.what();
    }
    EXPECT_THROW(OpenMariadb("socket=/nonexistent/rowferry/sock user=rowferry", "", ""), EDatabaseError);

    // The separate user wins over the connection string's.
    EXPECT_THROW(OpenMariadb(base_, "rowferry_pw", ""), EPasswordRequired);
    // Once a password has been given, its refusal has to come as an ordinary error with the
    // server's words. The message may not hold the password.
    try {
        OpenMariadb(base_, "rowferry_pw", "wrong-pw");
        FAIL() << "connected with a wrong password";
    } catch (const EPasswordRequired&) {
        FAIL() << "a wrong password must not ask again as if none was given";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong-pw"), std::string::npos);
    }
    auto db = OpenMariadb(base_, "rowferry_pw", "secret-pw");
    EXPECT_EQ(db->Driver(), "MARIADB");
    // CURRENT_USER is the account the server matched, so it shows which login was really used.
    EXPECT_EQ(One(*db, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
    // A clone logs in with the same password, kept in memory.
    auto clone = db->Clone();
    // The clone was given no password by the caller, and this account needs one.
    EXPECT_EQ(One(*clone, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
    // A connect told to drop ends at once.
    EXPECT_THROW(db->Clone([] { return StopRequest::Drop; }), EDatabaseError);
}

// Without a password given, the one of the client's option files logs in, else MYSQL_PWD;
// the files' other settings are not taken, and a wrong one is an error, not a question.
TEST_F(MariadbEngine, APasswordFromTheClientsOptionFilesOrMysqlPwd) {
    // LogsIn is a connection, Asks is EPasswordRequired because no password was found, Refused is
    // the server turning down a password that was found.
    enum Outcome { LogsIn, Asks, Refused };
    // In myCnf the word INC stands for the path of the case's own inc folder, which is not known
    // until the folder exists. An empty myCnf writes no file, and an empty mysqlPwd leaves the
    // variable unset.
    const struct {
        const char* what;
        std::string myCnf, mysqlPwd;
        Outcome outcome;
    } cases[] = {
        {"none", "", "", Asks},
        {"client group", "[client]\npassword=secret-pw\n", "", LogsIn},
        {"quoted, blanks and a comment", "# mine\n[client]\n  password = \"secret-pw\"  # here\n", "",
         LogsIn},
        {"escapes", "[client]\npassword='secret\\-pw'\n", "", LogsIn},
        {"another program's group", "[mysqld]\npassword=secret-pw\n", "", Asks},
        {"the last one wins", "[client]\npassword=wrong\n[client-mariadb]\npassword=secret-pw\n", "", LogsIn},
        {"wrong", "[client]\npassword=wrong-pw\n", "", Refused},
        {"alone, it asks", "[client]\npassword\n", "", Asks},
        {"an included file", "[client]\n!include INC/more.cnf\n", "", LogsIn},
        {"an included folder", "!includedir INC/conf.d\n", "", LogsIn},
        {"MYSQL_PWD", "", "secret-pw", LogsIn},
        {"the file before MYSQL_PWD", "[client]\npassword=secret-pw\n", "wrong-pw", LogsIn},
        // The file's character set would undo the connection's utf8mb4.
        {"only the password", "[client]\npassword=secret-pw\ndefault-character-set=latin1\n", "", LogsIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so neither a file nor MYSQL_PWD reaches the next one: the
        // destructor at the end of the round puts the environment back.
        ClientHome home;
        std::string myCnf = c.myCnf;
        if (auto at = myCnf.find("INC"); at != std::string::npos) myCnf.replace(at, 3, home.Path("inc"));
        if (!myCnf.empty()) home.Write(".my.cnf", myCnf);
        // The files under inc are written in every case but count only where .my.cnf includes
        // them; the first case, which asks for a password, shows that they are not found
        // otherwise.
        home.Write("inc/more.cnf", "[client]\npassword=secret-pw\n");
        home.Write("inc/conf.d/50-client.cnf", "[client-server]\npassword=secret-pw\n");
        // Holds a wrong password under a name that does not end in .cnf. If the folder's include
        // took it, the login would be refused.
        home.Write("inc/conf.d/ignored.txt", "[client]\npassword=wrong-pw\n");
        // Has to come after ClientHome is made, as its constructor clears the variable.
        if (!c.mysqlPwd.empty()) ::setenv("MYSQL_PWD", c.mysqlPwd.c_str(), 1);
        try {
            auto db = OpenMariadb(base_, "rowferry_pw", "");
            // Reaching this line means the login worked, so the case must have expected that; the
            // handlers below check the other two outcomes in the same way.
            EXPECT_EQ(c.outcome, LogsIn);
            EXPECT_EQ(One(*db, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
            // The connection's character set must stay utf8mb4 also where the option file asks for
            // latin1.
            EXPECT_EQ(One(*db, "SELECT @@character_set_client"), "utf8mb4");
        } catch (const EPasswordRequired&) {
            EXPECT_EQ(c.outcome, Asks);
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(c.outcome, Refused) << e.what();
            EXPECT_EQ(std::string(e.what()).find("wrong-pw"), std::string::npos) << e.what();
        }
    }
}

// Over TCP to a server that offers no TLS: a mode that asks for TLS connects not at all,
// the others in cleartext.
TEST(MariadbTls, NoConnectionWithoutTlsWhereAModeAsksForIt) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_TCP_CONN");
    const std::string tcp = pgtest::Conn("ROWFERRY_MARIADB_TCP_CONN");
    // The empty mode leaves sslmode out of the string, so the default is tested along with the
    // modes named.
    for (const char* mode : {"", "disable", "allow", "prefer"}) {
        auto db = OpenMariadb(tcp + (*mode ? std::string(" sslmode=") + mode : ""), "", "");
        EXPECT_EQ(One(*db, "SELECT 1"), "1") << mode;
    }
    for (const std::string mode : {"require", "verify-ca", "verify-full"}) {
        try {
            OpenMariadb(tcp + " sslmode=" + mode, "", "");
            ADD_FAILURE() << "connected without TLS under sslmode=" << mode;
        } catch (const EDatabaseError& e) {
            // Only require has its exact reason checked. For the two verify modes it is enough
            // that no connection comes about.
            if (mode == "require") {
                EXPECT_NE(std::string(e.what()).find("does not offer TLS, which sslmode=require asks for"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// ---------------------------------------------------------------- catalog

TEST_F(MariadbEngine, TableNamesAndDescribe) {
    // Each column stands for one thing Describe has to tell: an automatic key, a NOT NULL without
    // default, a collation with byte order, a plain nullable column, a default, and a generated
    // column.
    Exec(
        "CREATE TABLE people (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40) NOT NULL,"
        " code varchar(8) COLLATE utf8mb4_nopad_bin, born date, note text DEFAULT 'none',"
        " doubled int AS (id * 2) VIRTUAL)");
    Exec("CREATE INDEX by_name ON people (name)");
    Exec("CREATE INDEX by_born_name ON people (born, name)");
    Exec("CREATE UNIQUE INDEX by_code ON people (code)");
    Exec("CREATE TABLE `Zed``s` (k int)");
    // The key names b before a, the reverse of the columns, so KeyColumns has to follow the key
    // and not the table.
    Exec("CREATE TABLE pairs (a int, b varchar(5), c int, PRIMARY KEY (b, a))");
    Exec("CREATE VIEW adults AS SELECT id, name FROM people");
    // Views are listed with the tables, in byte order: the capital Z comes before the lower-case
    // names. The name comes back bare, with its one backtick.
    EXPECT_EQ(db_->TableNames(), (std::vector<std::string>{"Zed`s", "adults", "pairs", "people"}));

    const TableInfo people = db_->Describe("people");
    EXPECT_FALSE(people.IsView);
    // An assertion, since the checks below index the columns up to 4.
    ASSERT_EQ(people.Columns.size(), 5u);  // the generated column takes no value
    EXPECT_EQ(people.Columns[0].Type, ftAutoInc);
    EXPECT_TRUE(people.Columns[0].AutoIncrement);
    // The server fills in the number itself, so for an insert the column counts as having a
    // default.
    EXPECT_TRUE(people.Columns[0].HasDefault);
    EXPECT_EQ(people.Columns[1].Size, 40);
    EXPECT_TRUE(people.Columns[1].NotNull);
    EXPECT_FALSE(people.Columns[1].HasDefault);
    EXPECT_FALSE(people.Columns[1].ByteOrdered);
    EXPECT_TRUE(people.Columns[2].ByteOrdered);
    EXPECT_FALSE(people.Columns[3].HasDefault);  // a nullable column's NULL is no default
    EXPECT_TRUE(people.Columns[4].HasDefault);
    EXPECT_EQ(people.KeyColumns, std::vector<std::string>{"id"});
    // Each index is put into one text, name, columns in order and uniqueness, so that a single
    // comparison covers them all. Unique indexes come first in the expected list, although by_code
    // was created last.
    std::vector<std::string> indexes;
    for (const IndexInfo& i : people.Indexes) {
        std::string cols;
        for (const std::string& c : i.Columns) cols += (cols.empty() ? "" : "+") + c;
        indexes.push_back(i.Name + ":" + cols + (i.Unique ? ":unique" : ""));
    }
    EXPECT_EQ(indexes, (std::vector<std::string>{"PRIMARY:id:unique", "by_code:code:unique", "by_name:name",
                                                 "by_born_name:born+name"}));
    // The key's own order is kept here, b before a.
    EXPECT_EQ(db_->Describe("pairs").KeyColumns, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(db_->Describe("adults").IsView);
    // A view has columns but no key.
    EXPECT_TRUE(db_->Describe("adults").KeyColumns.empty());
    EXPECT_EQ(db_->Describe("Zed`s").Columns.size(), 1u);
    // Names are found as they are spelled.
    EXPECT_THROW(db_->Describe("PEOPLE"), EDatabaseError);
    EXPECT_THROW(db_->Describe("nope"), EDatabaseError);
}

TEST_F(MariadbEngine, TypeMapping) {
    // The target type has to hold the column's whole range: int unsigned goes up to 4294967295,
    // beyond a 32-bit integer, so it becomes ftLargeint. Of the texts, text is still a string
    // while mediumtext is a memo. A type without a counterpart is described as ftUnknown, and its
    // column stays in the list.
    const struct {
        const char* declared;
        TFieldType type;
    } cases[] = {
        {"tinyint(1)", ftBoolean},
        {"bool", ftBoolean},
        {"bit(1)", ftBoolean},
        {"bit(12)", ftLargeint},
        {"tinyint", ftSmallint},
        {"smallint", ftSmallint},
        {"smallint unsigned", ftWord},
        {"mediumint", ftInteger},
        {"int", ftInteger},
        {"int unsigned", ftLargeint},
        {"bigint", ftLargeint},
        {"year", ftSmallint},
        {"float", ftFloat},
        {"double", ftFloat},
        {"decimal(12,3)", ftBCD},
        {"date", ftDate},
        {"time", ftTime},
        {"datetime(3)", ftDateTime},
        {"timestamp NULL", ftDateTime},
        {"char(3)", ftString},
        {"varchar(9)", ftString},
        {"tinytext", ftString},
        {"text", ftString},
        {"enum('a','b')", ftString},
        {"set('x','y')", ftString},
        {"mediumtext", ftMemo},
        {"longtext", ftMemo},
        {"json", ftMemo},
        {"blob", ftBlob},
        {"longblob", ftBlob},
        {"binary(4)", ftBlob},
        {"varbinary(8)", ftBlob},
        {"uuid", ftGuid},
        {"point", ftUnknown},
        {"inet6", ftUnknown},
    };
    // All types go into one table with the columns c0, c1 and so on, so that a column's index in
    // the description is its case's index.
    std::string sql = "CREATE TABLE types (";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        sql += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
    Exec(sql + ")");
    const TableInfo info = db_->Describe("types");
    // Checked before the loop, which indexes both lists by the same number.
    ASSERT_EQ(info.Columns.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(info.Columns[i].Type, cases[i].type)
            << cases[i].declared << " (" << info.Columns[i].DeclaredType << ")";
    // Being automatic counts for more than the declared type: bigint unsigned alone would not give
    // ftAutoInc.
    Exec("CREATE TABLE counters (n bigint unsigned AUTO_INCREMENT PRIMARY KEY)");
    EXPECT_EQ(db_->Describe("counters").Columns[0].Type, ftAutoInc);
}

// ---------------------------------------------------------------- values

TEST_F(MariadbEngine, TextFormsRoundTrip) {
    // One row of the table: the value goes in as input, is bound as the field's type and must come
    // back as text, which often differs, such as -1.5 stored with two decimals as -1.50.
    const struct Case {
        const char* type;
        TFieldType field;
        const char* input;
        const char* text;  // the text form read back
    } cases[] = {
        {"smallint", ftSmallint, "-32768", "-32768"},
        {"int", ftInteger, "2147483647", "2147483647"},
        {"bigint", ftLargeint, "-9223372036854775808", "-9223372036854775808"},
        {"bigint unsigned", ftLargeint, "18446744073709551615", "18446744073709551615"},
        {"smallint unsigned", ftWord, "65535", "65535"},
        {"double", ftFloat, "0.1", "0.1"},
        {"double", ftFloat, "1E+20", "1E+20"},
        {"double", ftFloat, "36526.5", "36526.5"},
        {"double", ftFloat, "0.30000000000000004", "0.30000000000000004"},
        {"float", ftFloat, "0.1", "0.1"},  // its own shortest text, not the widened double
        {"float", ftFloat, "1.5e-7", "1.5E-07"},
        {"decimal(30,9)", ftBCD, "12345678901234567890.123456789", "12345678901234567890.123456789"},
        {"decimal(10,2)", ftBCD, "-1.5", "-1.50"},
        {"tinyint(1)", ftBoolean, "True", "True"},
        {"tinyint(1)", ftBoolean, "false", "False"},
        {"bit(1)", ftBoolean, "true", "True"},
        {"bit(12)", ftLargeint, "4095", "4095"},
        {"year", ftSmallint, "2024", "2024"},
        {"date", ftDate, "2024-02-29", "2024-02-29"},
        {"time", ftTime, "12:34:56", "12:34:56"},
        {"time(3)", ftTime, "12:34:56.5", "12:34:56.500"},
        {"time(6)", ftTime, "23:59:59.9996", "23:59:59.999600"},  // to the microsecond, never rounded
        {"time", ftTime, "00:00:00", "00:00:00"},                 // no zero date, though sent as one
        {"time", ftTime, "-100:00:01", "-100:00:01"},             // an interval: sign and hours kept
        {"datetime(3)", ftDateTime, "2024-01-02 03:04:05.123", "2024-01-02 03:04:05.123"},
        {"datetime(6)", ftDateTime, "2024-01-02 03:04:05.1234", "2024-01-02 03:04:05.123400"},
        {"datetime(6)", ftDateTime, "2024-02-28 23:59:59.99951", "2024-02-28 23:59:59.999510"},
        {"datetime(6)", ftDateTime, "9999-12-31 23:59:59.9999", "9999-12-31 23:59:59.999900"},
        {"datetime", ftDateTime, "0000-00-00 00:00:00", "0000-00-00 00:00:00"},
        {"date", ftDate, "0000-00-00", "0000-00-00"},
        {"bigint unsigned", ftLargeint, "18446744073709551615", "18446744073709551615"},
        {"bit(64)", ftLargeint, "18446744073709551615", "18446744073709551615"},
        {"datetime", ftDateTime, "2024-01-02 03:04:05", "2024-01-02 03:04:05"},
        {"timestamp(3) NULL", ftDateTime, "2024-06-01 12:00:00.25", "2024-06-01 12:00:00.250"},
        {"text", ftString, "plain 'quoted' \"text\" \\ `end`", "plain 'quoted' \"text\" \\ `end`"},
        {"varchar(10)", ftString, "", ""},
        {"varchar(10)", ftString, "Grüße ✓", "Grüße ✓"},
        {"char(4)", ftString, "ab", "ab"},  // the server drops a CHAR's padding
        {"enum('small','large')", ftString, "large", "large"},
        {"uuid", ftGuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"json", ftMemo, "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
        {"longtext", ftMemo, "line 1\r\nline 2", "line 1\r\nline 2"},
        {"inet4", ftUnknown, "10.0.0.1", "10.0.0.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input);
        // A table of its own for each case, v1, v2 and so on, because the column's type changes.
        const std::string table = "v" + std::to_string(++n);
        Exec("CREATE TABLE " + table + " (v " + c.type + ")");
        try {
            Exec("INSERT INTO " + table + " VALUES (?)", {db_->ToParam(c.field, c.input)});
        } catch (const EDatabaseError& e) {
            // Without its row the checks below would fail at the first assertion and end the whole
            // test, so only this case is given up.
            ADD_FAILURE() << e.what();
            continue;
        }
        Exec("INSERT INTO " + table + " VALUES (NULL)");
        // v IS NULL is 0 for the value and 1 for the null, so the value's row comes first whatever
        // its type.
        auto rs = db_->Query("SELECT v FROM " + table + " ORDER BY v IS NULL", {});
        // A marker that no case expects: it shows that GetText really writes the result, also
        // where the result is an empty text.
        std::string text = "unchanged";
        ASSERT_TRUE(rs->Next());
        ASSERT_TRUE(rs->GetText(0, c.field, text));
        EXPECT_EQ(text, c.text);
        // Lives outside the call, as the view that comes back may point into it and is compared
        // afterwards.
        std::string scratch;
        std::string_view view;
        ASSERT_TRUE(rs->GetTextView(0, c.field, view, scratch));
        EXPECT_EQ(view, c.text);
        // The exact value binds again and finds its own row.
        const Param p = rs->GetParam(0);
        // The table's other row is null and equals nothing, so the count is 1 exactly when the
        // value read equals the value stored.
        EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM " + table + " WHERE v = ?", {p}), "1");
        ASSERT_TRUE(rs->Next());
        // For a null GetText returns false and empties the text, so the value of the row before
        // cannot be taken for this one's.
        EXPECT_FALSE(rs->GetText(0, c.field, text));
        EXPECT_EQ(text, "");
        EXPECT_EQ(rs->GetParam(0).kind, Param::Null);
        EXPECT_FALSE(rs->Next());
    }
}

TEST_F(MariadbEngine, ExactBytesAndLongValues) {
    Exec("CREATE TABLE bytes (id int PRIMARY KEY, t longtext, b longblob)");
    // A string of all 256 byte values, zero included. Any conversion or any stop at a zero byte on
    // the way would change it.
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    // The length 13 is given because the text holds a zero byte, at which a plain literal would
    // end.
    const std::string text = std::string("zero \0 inside", 13) + " and ✓";
    // Values of every size, so that buffers grow between rows and stay grown.
    const std::vector<std::size_t> sizes = {0, 1, 255, 256, 257, 100000, 3, 2000000, 10};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string big(sizes[i], 'x');
        for (std::size_t k = 0; k < big.size(); k += 997) big[k] = static_cast<char>('a' + k % 26);
        // The known bytes stand at the end of each value, behind the filler, so a value that was
        // cut short loses them.
        Exec("INSERT INTO bytes VALUES (?, ?, ?)",
             {Param::MakeInt(static_cast<std::int64_t>(i)), Param::MakeText(big + text),
              Param::MakeBlob(big + every)});
    }
    // The same checks run through a pointer to member for both ways to read, row by row with Query
    // and all at once with ReadAll.
    for (auto read : {&Connection::Query, &Connection::ReadAll}) {
        auto rs = ((*db_).*read)("SELECT id, t, b FROM bytes ORDER BY id", {});
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            ASSERT_TRUE(rs->Next());
            std::string t, b;
            ASSERT_TRUE(rs->GetText(1, ftMemo, t));
            ASSERT_TRUE(rs->GetText(2, ftBlob, b));
            EXPECT_EQ(t.size(), sizes[i] + text.size());
            // Everything from the filler's end on has to be the known tail, so this checks both
            // the place and the bytes.
            EXPECT_EQ(t.substr(sizes[i]), text);
            EXPECT_EQ(b.substr(sizes[i]), every);
            EXPECT_EQ(rs->GetParam(2).kind, Param::Blob);
            EXPECT_EQ(rs->GetParam(1).kind, Param::Text);
        }
        EXPECT_FALSE(rs->Next());
    }
}

// ---------------------------------------------------------------- statements

TEST_F(MariadbEngine, QueriesStreamAndLeaveTheConnectionFree) {
    Exec("CREATE TABLE seq (n int PRIMARY KEY, pad varchar(100))");
    // seq_1_to_20000 is a table that MariaDB's sequence engine makes up on demand, with the
    // numbers in its column seq.
    Exec("INSERT INTO seq SELECT seq, REPEAT('p', 100) FROM seq_1_to_20000");
    // A query read while other statements run on the same connection between its rows.
    auto rs = db_->Query("SELECT n FROM seq ORDER BY n", {});
    // expected checks that no row is skipped, repeated or out of order while other statements run
    // in between.
    std::int64_t expected = 1, seen = 0;
    while (rs->Next()) {
        ASSERT_EQ(rs->GetParam(0).i, expected++);
        // Runs after rows 5000, 10000, 15000 and 20000, hence the 4 changed rows counted below. It
        // changes pad and leaves n alone, so the order being read is not touched.
        if (++seen % 5000 == 0) Exec("UPDATE seq SET pad = 'x' WHERE n = ?", {Param::MakeInt(seen)});
    }
    EXPECT_EQ(seen, 20000);
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM seq WHERE pad = 'x'"), "4");
    // Two queries open at once on one connection.
    auto a = db_->Query("SELECT n FROM seq WHERE n <= 3 ORDER BY n", {});
    auto b = db_->Query("SELECT n FROM seq WHERE n > 19997 ORDER BY n", {});
    std::string both;
    // The two results advance in turn, one row each, so neither may have been read or closed by
    // the other's query.
    while (a->Next() && b->Next())
        both += std::to_string(a->GetParam(0).i) + "/" + std::to_string(b->GetParam(0).i) + " ";
    EXPECT_EQ(both, "1/19998 2/19999 3/20000 ");
    // A full read left before its end leaves the connection usable.
    {
        // Left after two of 20000 rows; the end of the block destroys the result with the rest
        // unread.
        auto all = db_->ReadAll("SELECT n, pad FROM seq ORDER BY n", {});
        ASSERT_TRUE(all->Next());
        ASSERT_TRUE(all->Next());
    }
    EXPECT_EQ(One(*db_, "SELECT 7"), "7");
    // Errors of the query and of its parameters.
    EXPECT_THROW(db_->Query("SELECT nope FROM seq", {}), EDatabaseError);
    // Two placeholders and one parameter: the mismatch has to be reported, not run with a value
    // missing.
    EXPECT_THROW(db_->Query("SELECT ? + ?", {Param::MakeInt(1)}), EDatabaseError);
    EXPECT_EQ(One(*db_, "SELECT ? + ?", {Param::MakeInt(1), Param::MakeFloat(0.5)}), "1.5");
}

TEST_F(MariadbEngine, ExecuteAndTransactions) {
    // From here on the test keeps two views of the table: db_, which writes, and other, which sees
    // only what has been committed.
    Exec("CREATE TABLE t (id int PRIMARY KEY, v int)");
    EXPECT_EQ(db_->Execute("INSERT INTO t VALUES (1, 1), (2, 2)", {}), 2);
    // An update that changes nothing still finds its row.
    EXPECT_EQ(db_->Execute("UPDATE t SET v = ? WHERE id = ?", {Param::MakeInt(1), Param::MakeInt(1)}), 1);
    auto other = OpenMariadb(conn_, "", "");
    db_->Begin();
    EXPECT_TRUE(db_->InTransaction());
    // Transactions do not nest, and a second Begin must not commit the first one unnoticed, as the
    // bare SQL statement would.
    EXPECT_THROW(db_->Begin(), EDatabaseError);
    Exec("INSERT INTO t VALUES (3, 3)");
    // Row 3 is not committed yet, so the other connection does not see it.
    EXPECT_EQ(Column(*other, "SELECT id FROM t ORDER BY id"), "1,2");
    db_->Rollback();
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Column(*db_, "SELECT id FROM t ORDER BY id"), "1,2");
    db_->Begin();
    Exec("INSERT INTO t VALUES (4, 4)");
    db_->Commit();
    EXPECT_EQ(Column(*other, "SELECT id FROM t ORDER BY id"), "1,2,4");
    // A Commit without a transaction is an error of the caller and is reported.
    EXPECT_THROW(db_->Commit(), EDatabaseError);
    EXPECT_THROW(Exec("INSERT INTO t VALUES (4, 0)"), EDatabaseError);
    // An insert that gives back its key, and its refusal with the server's own words.
    EXPECT_EQ(One(*db_, "INSERT INTO t VALUES (?, 5) RETURNING id", {Param::MakeInt(5)}), "5");
    try {
        // Query and Next both stand inside the try, so the refusal is caught whether it comes with
        // the statement or with its first row.
        db_->Query("INSERT INTO t VALUES (?, 5) RETURNING id", {Param::MakeInt(5)})->Next();
        ADD_FAILURE() << "a duplicate key was taken";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate entry"), std::string::npos) << e.what();
    }
    // Row 5 was stored by the first INSERT with RETURNING, outside any transaction; the refused
    // one left nothing behind.
    EXPECT_EQ(Column(*db_, "SELECT id FROM t ORDER BY id"), "1,2,4,5");
}

TEST_F(MariadbEngine, EstimateRowCount) {
    Exec("CREATE TABLE est (id int PRIMARY KEY)");
    Exec("INSERT INTO est SELECT seq FROM seq_1_to_1000");
    // The estimate rests on the server's statistics, which ANALYZE brings up to date. Without it
    // they might still describe the empty table.
    Exec("ANALYZE TABLE est");
    const auto n = db_->EstimateRowCount("est");
    ASSERT_TRUE(n.has_value());
    // An estimate need not be exact; 10 percent either way is accepted.
    EXPECT_NEAR(static_cast<double>(*n), 1000.0, 100.0);
    // A missing table gives no number instead of an exception.
    EXPECT_EQ(db_->EstimateRowCount("no_such_table"), std::nullopt);
}

// ---------------------------------------------------------------- stopping

TEST_F(MariadbEngine, InterruptStopsALongQuery) {
    // Shared by two threads, the one that waits for the query and the one that interrupts it,
    // hence atomic.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // Keep asking until the statement has ended: the first request may come
        // before the statement has started.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            db_->Interrupt();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // An expectation and not an assertion: an assertion that failed would leave the function
    // before done is set and the thread is joined, and destroying a thread that is still joinable
    // ends the program.
    EXPECT_THROW(db_->Query("SELECT SLEEP(60)", {}), EDatabaseError);
    done = true;
    // Joined before the connection is used again, so that no late Interrupt can hit the statement
    // at the end.
    stopper.join();
    // Half of the 60 seconds the query would sleep: an end before that can only come from the
    // interruption.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(One(*db_, "SELECT 1"), "1");
}

// A statement told to stop by its thread's check ends: a lock wait is killed and the
// connection stays; told to drop, the connection is given up and opened anew at the
// next statement.
TEST_F(MariadbEngine, AStatementToldToStopEnds) {
    Exec("CREATE TABLE locked (id int PRIMARY KEY, v int)");
    Exec("INSERT INTO locked VALUES (1, 0)");
    // Keeps the row locked through both rounds, so the clone's UPDATE cannot finish by itself. It
    // has to end because it was told to.
    auto holder = OpenMariadb(conn_, "", "");
    holder->Begin();
    holder->Execute("UPDATE locked SET v = 1 WHERE id = 1", {});
    for (StopRequest told : {StopRequest::Stop, StopRequest::Drop}) {
        SCOPED_TRACE(told == StopRequest::Stop ? "stop" : "drop");
        // Declared before the clone, whose check reads it for as long as the clone lives. It
        // starts at None, so that cloning and the first query are not stopped.
        std::atomic<StopRequest> ask{StopRequest::None};
        auto clone = db_->Clone([&] { return ask.load(); });
        const std::string before = ThreadId(*clone);
        // Written by the runner and read only after the join, so it needs no lock.
        std::string error;
        std::thread runner([&] {
            // The exception has to be caught inside the thread; leaving the thread's function it
            // would end the program.
            try {
                clone->Execute("UPDATE locked SET v = 2 WHERE id = ?", {Param::MakeInt(1)});
            } catch (const EDatabaseError& e) {
                error = e.what();
            }
        });
        // Until the server shows it waiting on the lock.
        for (int i = 0; i < 500; ++i) {
            // The request must meet a statement that is really waiting. The process list is read
            // through admin_, as the clone is busy; after 500 tries of 20 milliseconds, about 10
            // seconds, the test goes on regardless.
            if (One(*admin_,
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE "
                    "'UPDATE%'",
                    {Param::MakeText(before)}) == "1")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ask = told;
        // InnoDB's own lock wait runs out after 50 seconds by default, so an end within 10 comes
        // from the stop and not from that timeout.
        waitlimit::WithinLimit("the stopped statement", std::chrono::seconds(10), [&] { runner.join(); });
        EXPECT_FALSE(error.empty());
        // Taken back before the next statement, which would otherwise be told to end as well.
        ask = StopRequest::None;
        EXPECT_EQ(One(*clone, "SELECT 1"), "1");
        if (told == StopRequest::Stop) {
            EXPECT_EQ(ThreadId(*clone), before);  // the same connection
            // The checks below are for the connection that was given up.
            continue;
        }
        EXPECT_NE(ThreadId(*clone), before);  // a new one
        // The server does not go on with the given-up statement: its thread is ended.
        std::string left = "1";
        // left starts at "1" so that the server is asked at least once. The old thread may take a
        // moment to disappear, and it gets about 5 seconds.
        for (int i = 0; i < 250 && left != "0"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = One(*admin_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                       {Param::MakeText(before)});
        }
        EXPECT_EQ(left, "0");
    }
    holder->Rollback();
    // Neither the holder's change, rolled back above, nor one of the stopped updates may remain.
    EXPECT_EQ(One(*db_, "SELECT v FROM locked"), "0");
}

// A connection the server has ended is opened anew, with the same login, at the next
// statement; within the caller's transaction the loss is reported instead.
TEST_F(MariadbEngine, ALostConnectionIsOpenedAnewAtTheNextStatement) {
    // The thread id is asked for on the connection itself, just before admin_ ends it from
    // outside.
    auto kill = [&](Connection& c) { admin_->Execute("KILL CONNECTION " + ThreadId(c), {}); };
    // An account with a password: opening the connection anew works only if the engine has kept
    // the login.
    auto user = OpenMariadb(conn_, "rowferry_pw", "secret-pw");
    kill(*user);
    EXPECT_EQ(One(*user, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
    // Ended while a statement runs: that one fails, the next works.
    {
        // Read before the thread starts, because afterwards the connection is busy with its query.
        const std::string id = ThreadId(*user);
        std::thread killer([&] {
            // Gives the query time to start, so that the connection is lost in the middle of a
            // statement and not before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            admin_->Execute("KILL CONNECTION " + id, {});
        });
        try {
            user->Query("SELECT SLEEP(30)", {});
            ADD_FAILURE() << "not ended";
        } catch (const EDatabaseError& e) {
            // The message has to be a single line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
        killer.join();
        EXPECT_EQ(One(*user, "SELECT 1"), "1");
    }
    Exec("CREATE TABLE lost (id int)");
    db_->Begin();
    Exec("INSERT INTO lost VALUES (1)");
    kill(*db_);
    // Gives the server time to close the connection before the next statement finds out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
        // Opening a new connection quietly would be wrong here: this row would be stored outside
        // the transaction while the first one is gone.
        Exec("INSERT INTO lost VALUES (2)");
        ADD_FAILURE() << "the lost transaction went on";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("The connection to the server was lost", 0), 0u) << e.what();
    }
    // Callers roll back after an error, so this has to work although the transaction died with its
    // connection, and it has to end the transaction's state.
    EXPECT_NO_THROW(db_->Rollback());
    EXPECT_FALSE(db_->InTransaction());
    // The first row was never committed, so the server dropped it with the connection.
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM lost"), "0");
}

// ---------------------------------------------------------------- writing

TEST_F(MariadbEngine, AReadOnlyLoginIsRefusedWrites) {
    Exec("CREATE TABLE t (id int PRIMARY KEY)");
    EXPECT_FALSE(db_->ReadOnly());
    auto reader = OpenMariadb(conn_, "rowferry_ro", "");
    EXPECT_TRUE(reader->ReadOnly());
    // Reading stays possible for such a login; only writes are refused.
    EXPECT_EQ(One(*reader, "SELECT COUNT(*) FROM t"), "0");
    for (const char* sql :
         {"INSERT INTO t VALUES (?)", "UPDATE t SET id = ?", "DELETE FROM t WHERE id = ?"}) {
        try {
            reader->Execute(sql, {Param::MakeInt(1)});
            ADD_FAILURE() << sql << " was not refused";
        } catch (const EDatabaseError& e) {
            // rfind with position 0 tests whether the text begins with the message, so the
            // server's own words may follow it.
            EXPECT_EQ(std::string(e.what()).rfind(ReadOnlyMessage, 0), 0u) << e.what();
        }
    }
    // A missing right concerns the whole insert, so it has to be thrown once and not reported
    // through the callback for each row.
    std::vector<ColumnInfo> cols(1);
    cols[0].Name = "id";
    try {
        reader->InsertRows("t", cols, {{Param::MakeInt(1)}, {Param::MakeInt(2)}},
                           [](std::size_t, const std::string&) { ADD_FAILURE() << "a row refused alone"; });
        ADD_FAILURE() << "the insert was not refused";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(ReadOnlyMessage, 0), 0u) << e.what();
    }
    // InsertRows must not leave open a transaction that it began itself.
    EXPECT_FALSE(reader->InTransaction());
}

// A login may write with the rights of its default role, of the roles granted to that
// role and of PUBLIC, as the server lets it; a role not enabled gives nothing.
TEST_F(MariadbEngine, ALoginWritesWithItsRolesRights) {
    Exec("CREATE TABLE t (id int PRIMARY KEY, a int)");
    // Users and roles belong to the whole server, not to the test's database, so their names need
    // the process id to keep runs side by side apart.
    const std::string tag = std::to_string(getpid());
    const std::string user = "'rf_u" + tag + "'@'localhost'", outer = "rf_outer" + tag,
                      inner = "rf_inner" + tag;
    const std::string db = "`" + database_ + "`";
    // The database's name as a grant's pattern: "_" is a wildcard unless escaped.
    std::string pattern;
    // Built from the first six characters of the name: t_alog becomes t\_alog, and with the %
    // added in the grant it covers this test's database.
    for (char ch : database_.substr(0, 6)) pattern += ch == '_' ? std::string("\\_") : std::string(1, ch);
    // outer is granted to the user in every case, inner only through outer where the case says so.
    // The expected answer differs with what the role may do, on which database, table or column,
    // and with whether the login gets the role by default.
    const struct {
        const char* name;
        std::vector<std::string> grants;  // to the roles and PUBLIC, beside SELECT to the user
        bool asDefault;                   // outer is the user's default role
        bool readOnly;
    } cases[] = {
        {"SELECT only", {}, true, true},
        {"the default role's INSERT", {"GRANT INSERT ON " + db + ".* TO " + outer}, true, false},
        {"a role granted to the default role",
         {"GRANT UPDATE ON " + db + ".* TO " + inner, "GRANT " + inner + " TO " + outer},
         true,
         false},
        {"a role granted but not the default", {"GRANT INSERT ON " + db + ".* TO " + outer}, false, true},
        {"a table's DELETE", {"GRANT DELETE ON " + db + ".t TO " + outer}, true, false},
        {"a column's INSERT", {"GRANT INSERT (a) ON " + db + ".t TO " + outer}, true, false},
        {"a database pattern's INSERT", {"GRANT INSERT ON `" + pattern + "%`.* TO " + outer}, true, false},
        {"another database's INSERT", {"GRANT INSERT ON `rf_other" + tag + "`.* TO " + outer}, true, true},
        {"the role's SELECT", {"GRANT SELECT ON " + db + ".* TO " + outer}, true, true},
        {"PUBLIC's INSERT", {"GRANT INSERT ON " + db + ".* TO PUBLIC"}, false, false},
    };
    // Runs before each case, so that no right of the case before is left, and once at the end. The
    // REVOKE throws when PUBLIC holds nothing, which is the usual case and is ignored.
    const auto dropAll = [&] {
        for (const std::string& sql :
             {"DROP USER IF EXISTS " + user, "DROP ROLE IF EXISTS " + outer, "DROP ROLE IF EXISTS " + inner})
            admin_->Execute(sql, {});
        try {
            admin_->Execute("REVOKE INSERT ON " + db + ".* FROM PUBLIC", {});
        } catch (const EDatabaseError&) {  // nothing granted to PUBLIC
        }
    };
    for (const auto& c : cases) {
        dropAll();
        admin_->Execute("CREATE USER " + user, {});
        admin_->Execute("CREATE ROLE " + outer, {});
        admin_->Execute("CREATE ROLE " + inner, {});
        // Every user may read the database, so each login can open it and only the right to write
        // differs.
        admin_->Execute("GRANT SELECT ON " + db + ".* TO " + user, {});
        for (const std::string& sql : c.grants) admin_->Execute(sql, {});
        admin_->Execute("GRANT " + outer + " TO " + user, {});
        // Comes after the GRANT, since a role can be made the default only for a user who has it.
        if (c.asDefault) admin_->Execute("SET DEFAULT ROLE " + outer + " FOR " + user, {});
        // A new login for each case, because the default role is enabled when a connection is
        // opened.
        auto login = OpenMariadb(conn_, "rf_u" + tag, "");
        EXPECT_EQ(login->ReadOnly(), c.readOnly) << c.name;
        // The reason has to be empty exactly when the login may write.
        EXPECT_EQ(login->ReadOnlyReason(), c.readOnly ? "the login may not change rows of this database" : "")
            << c.name;
    }
    dropAll();
}

// A server in read-only mode (a replica) is read-only for every login, also one that
// may write there (READ_ONLY ADMIN, which ALL PRIVILEGES holds), unless its alias's
// connection says read_only_admin=write.
TEST(MariadbReadOnlyServer, IsReadOnlyForEveryLoginUnlessTheAliasSaysOtherwise) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_RO_CONN");
    const std::string base = pgtest::Conn("ROWFERRY_MARIADB_RO_CONN");
    const std::string database = "t_readonly_" + std::to_string(getpid());
    // The set-up has to create a database on a server in read-only mode, so this login needs the
    // option that the cases below test.
    auto admin = OpenMariadb(base + " read_only_admin=write", "", "");
    admin->Execute("CREATE DATABASE " + database, {});
    admin->Execute("CREATE TABLE " + database + ".t (id int)", {});
    // The option lifts only the engine's own caution. In the last case the login has no right to
    // write, and the option does not give it one.
    const struct {
        const char* options;
        const char* user;
        const char* reason;  // "" where the login may write
    } cases[] = {
        {"", "", "the server is in read-only mode"},
        {" read_only_admin=read", "", "the server is in read-only mode"},
        {" read_only_admin=write", "", ""},
        {" read_only_admin=write", "rowferry_ro", "the server is in read-only mode"},
    };
    for (const auto& c : cases) {
        auto conn = OpenMariadb(base + " dbname=" + database + c.options, c.user, "");
        // The expected flag is taken from the reason, so the two cannot contradict each other in a
        // case.
        EXPECT_EQ(conn->ReadOnly(), *c.reason != '\0') << c.options << " " << c.user;
        EXPECT_EQ(conn->ReadOnlyReason(), c.reason) << c.options << " " << c.user;
        if (!conn->ReadOnly()) {
            // Where the engine says that writing is possible, a real INSERT has to prove it.
            EXPECT_EQ(conn->Execute("INSERT INTO t VALUES (?)", {Param::MakeInt(1)}), 1);
        }
    }
    // The option knows the words read and write; anything else is refused when connecting.
    EXPECT_THROW(OpenMariadb(base + " read_only_admin=yes", "", ""), EDatabaseError);
    admin->Execute("DROP DATABASE " + database, {});
}

// Into a table that cannot undo its writes, a stop lets the INSERT under way end (here
// one that waits for a table lock), so that what the table keeps is known: the rows of
// the INSERTs that ended, none of the next.
TEST_F(MariadbEngine, AStopLetsAnInsertThatCannotBeUndoneEnd) {
    // MyISAM has no transactions: what an INSERT has stored stays stored, and a rollback does not
    // remove it.
    Exec("CREATE TABLE kept (id int PRIMARY KEY) ENGINE=MyISAM");
    // The test's thread sets stop and the clone's check sets seen, so each side can wait until the
    // other has got that far.
    std::atomic<bool> stop{false}, seen{false};
    auto clone = db_->Clone([&] {
        if (!stop) return StopRequest::None;
        seen = true;
        return StopRequest::Stop;
    });
    const std::string thread = ThreadId(*clone);
    auto locker = OpenMariadb(conn_, "", "");
    // A read lock held by another connection makes the clone's first INSERT wait until UNLOCK
    // TABLES.
    locker->Execute("LOCK TABLES kept READ", {});
    std::vector<std::vector<Param>> rows;
    // More rows than one INSERT carries, so that some are still to be sent when the stop arrives.
    for (int i = 1; i <= 3000; ++i) rows.push_back({Param::MakeInt(i)});
    std::vector<ColumnInfo> cols(1);
    cols[0].Name = "id";
    // Left empty unless EPartlyStored is thrown, so a run that ends without it fails the
    // comparisons below.
    std::optional<std::int64_t> stored, unsure;
    std::thread runner([&] {
        try {
            clone->InsertRows("kept", cols, rows,
                              [](std::size_t, const std::string& m) { ADD_FAILURE() << m; });
        } catch (const EPartlyStored& e) {
            stored = e.Stored();
            unsure = e.Unsure();
        }
    });
    // Until the server shows the first INSERT waiting for the lock, and the stop was seen.
    while (One(*admin_,
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE 'INSERT%'",
               {Param::MakeText(thread)}) != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The order is essential: the INSERT is waiting, then the stop is asked for and seen, and only
    // then is the lock released. If the lock went first, further INSERTs could run before the stop
    // was noticed.
    stop = true;
    while (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    locker->Execute("UNLOCK TABLES", {});
    waitlimit::WithinLimit("the stopped insert", std::chrono::seconds(20), [&] { runner.join(); });
    // The first INSERT carries 1000 of the 3000 rows and is allowed to end; the other 2000 are not
    // sent. Nothing is unsure, because the outcome of that INSERT was awaited.
    EXPECT_EQ(stored, std::optional<std::int64_t>(1000));
    EXPECT_EQ(unsure, std::optional<std::int64_t>(0));
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM kept"), "1000");
}

TEST_F(MariadbEngine, InsertRowsReportsRefusedRows) {
    Exec("CREATE TABLE items (id int PRIMARY KEY, qty int CHECK (qty >= 0), name varchar(12) NOT NULL)");
    // Takes the id 3 in advance, for the duplicate below.
    Exec("INSERT INTO items VALUES (3, 1, 'already')");
    std::vector<ColumnInfo> cols(3);
    cols[0].Name = "id";
    cols[1].Name = "qty";
    cols[2].Name = "name";
    // A null pointer as the name gives a NULL, which the NOT NULL column refuses.
    auto row = [](std::int64_t id, std::int64_t qty, const char* name) {
        return std::vector<Param>{Param::MakeInt(id), Param::MakeInt(qty),
                                  name ? Param::MakeText(name) : Param::MakeNull()};
    };
    std::vector<std::pair<std::size_t, std::string>> refused;
    const auto collect = [&](std::size_t i, const std::string& m) { refused.emplace_back(i, m); };
    // Two of the eight rows are good, those at 0 and 4. The others break the CHECK, repeat a
    // stored key, lack a name, hold one value instead of three, repeat the key of the row at 0,
    // and have a name that is too long.
    db_->InsertRows("items", cols,
                    {row(1, 5, "one"),
                     row(2, -1, "negative"),
                     row(3, 1, "duplicate"),
                     row(4, 1, nullptr),
                     row(5, 2, "five"),
                     {Param::MakeInt(6)},
                     row(1, 1, "again"),
                     row(7, 1, "far too long a name")},
                    collect);
    std::vector<std::size_t> at;
    for (const auto& [i, m] : refused) at.push_back(i);
    // The indexes are those of the list handed over, counted from 0 and in rising order, so a
    // caller can find its own rows again.
    EXPECT_EQ(at, (std::vector<std::size_t>{1, 2, 3, 5, 6, 7}));
    // An assertion, because the lines below index up to the sixth entry.
    ASSERT_EQ(refused.size(), 6u);
    EXPECT_NE(refused[0].second.find("CONSTRAINT"), std::string::npos) << refused[0].second;
    EXPECT_NE(refused[1].second.find("Duplicate entry"), std::string::npos) << refused[1].second;
    EXPECT_NE(refused[5].second.find("too long"), std::string::npos) << refused[5].second;
    EXPECT_FALSE(db_->InTransaction());
    // Read through a new connection, which sees only committed rows: outside a caller's
    // transaction the good rows are committed at once.
    EXPECT_EQ(Column(*OpenMariadb(conn_, "", ""), "SELECT id FROM items ORDER BY id"), "1,3,5");

    // Inside the caller's transaction: the good rows wait for the caller's commit.
    db_->Begin();
    refused.clear();
    // The refused row must not undo the good ones, nor end the caller's transaction.
    db_->InsertRows("items", cols, {row(7, 1, "seven"), row(8, -5, "bad"), row(9, 1, "nine")}, collect);
    EXPECT_TRUE(db_->InTransaction());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, 1u);
    // Still without 7 and 9, as another connection sees them only after the commit below.
    EXPECT_EQ(Column(*OpenMariadb(conn_, "", ""), "SELECT id FROM items ORDER BY id"), "1,3,5");
    db_->Commit();
    EXPECT_EQ(Column(*db_, "SELECT id FROM items ORDER BY id"), "1,3,5,7,9");

    // A few bad rows among many, across several INSERTs: exactly those are refused.
    std::vector<std::vector<Param>> many;
    // The first and the last row, two neighbours, and 2999, the last of the third thousand: places
    // where an insert split into parts could miscount.
    const std::vector<std::size_t> bad = {0, 1234, 1235, 2999, 4999};
    for (std::size_t i = 0; i < 5000; ++i) {
        const bool isBad = std::find(bad.begin(), bad.end(), i) != bad.end();
        // Ids from 100000 on do not meet those stored above, so the negative quantity is the only
        // reason for a refusal.
        many.push_back(row(static_cast<std::int64_t>(100000 + i), isBad ? -1 : 1, "many"));
    }
    refused.clear();
    db_->InsertRows("items", cols, many, collect);
    at.clear();
    for (const auto& [i, m] : refused) at.push_back(i);
    EXPECT_EQ(at, bad);
    // All 5000 rows less the 5 bad ones, although each bad row travelled among good ones.
    EXPECT_EQ(One(*db_, "SELECT COUNT(*) FROM items WHERE name = 'many'"), "4995");

    // A missing table fails for every row alike, so it is thrown and not handed to the callback
    // row by row.
    EXPECT_THROW(db_->InsertRows("no_such_table", cols, {row(1, 1, "x")}, collect), EDatabaseError);
    EXPECT_FALSE(db_->InTransaction());
}

// ---------------------------------------------------------------- dialect

TEST_F(MariadbEngine, Dialect) {
    EXPECT_EQ(db_->QuoteIdent("a`b"), "`a``b`");
    // MariaDB's placeholders carry no number; parameters go by their order alone, whatever number
    // is asked for.
    EXPECT_EQ(db_->Placeholder(3), "?");
    EXPECT_TRUE(db_->NullsFirstAscending());
    // A text that does not fit its type is handed on as text, as with "4x" for an integer.
    // Booleans become integers, and "no" gives 0.
    const struct {
        TFieldType type;
        const char* text;
        Param::Kind kind;
    } cases[] = {
        {ftInteger, "42", Param::Integer},   {ftInteger, "4x", Param::Text},
        {ftFloat, "0.5", Param::Float},      {ftBoolean, "TRUE", Param::Integer},
        {ftBoolean, "no", Param::Integer},   {ftBlob, "\x01", Param::Blob},
        {ftDate, "2024-01-02", Param::Text}, {ftString, "12", Param::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(db_->ToParam(c.type, c.text).kind, c.kind) << c.text;
    EXPECT_EQ(db_->ToParam(ftBoolean, "TRUE").i, 1);
    EXPECT_EQ(db_->ToParam(ftBoolean, "no").i, 0);
}

// Text compares by its bytes under the usual case-insensitive collation: a filter's = and
// its ranges, and the order of pages, as on the other engines; nulls come first.
TEST_F(MariadbEngine, TextComparesByteWise) {
    Exec("CREATE TABLE words (id int PRIMARY KEY, w varchar(10), b varchar(10) COLLATE utf8mb4_bin)");
    // The ids are the positions in this list, and 5 is the null. Under the general collation the
    // first three count as equal and ä sorts as a; by bytes they all differ.
    const char* words[] = {"abc", "ABC", "abc ", "Abd", "b", nullptr, "ä"};
    for (int i = 0; i < 7; ++i)
        Exec("INSERT INTO words VALUES (?, ?, ?)",
             {Param::MakeInt(i), words[i] ? Param::MakeText(words[i]) : Param::MakeNull(),
              words[i] ? Param::MakeText(words[i]) : Param::MakeNull()});
    const TableInfo info = db_->Describe("words");
    // By bytes capitals come before small letters, so 'ABC' and 'Abd' lie below 'a' and the ä
    // above 'Z'. The null, id 5, passes none of the filters, not even <>.
    const struct {
        const char* filter;
        const char* ids;
    } cases[] = {
        {"(w = 'abc')", "0"}, {"(w <> 'abc')", "1,2,3,4,6"}, {"(w = 'ab*')", "0,2"}, {"(w > 'Z')", "0,2,4,6"},
        {"(w < 'a')", "1,3"}, {"(b = 'abc')", "0"},          {"(b >= 'b')", "4,6"},
    };
    for (const auto& c : cases) {
        // Without a sort column the rows come in the order of the key, so the expected ids rise.
        const TViewQuery q(*db_, info, {}, false, CompileFilter(c.filter, info, *db_));
        EXPECT_EQ(Column(*db_, q.SelectFirst(100).Sql, q.SelectFirst(100).Params), c.ids) << c.filter;
    }
    // Along the text column: the column's own collation (which takes case, accents and
    // trailing blanks as equal), ties by the key, nulls first.
    const TableInfo described = db_->Describe("words");
    for (bool desc : {false, true}) {
        const TViewQuery q(*db_, described, {"w"}, desc);
        // Ascending: the null, then ä as a, then the three spellings of abc by their ids, then Abd
        // and b. Descending is the exact reverse, so the key's order has to turn as well.
        EXPECT_EQ(Column(*db_, q.SelectFirst(100).Sql, q.SelectFirst(100).Params),
                  desc ? "4,3,2,1,0,6,5" : "5,6,0,1,2,3,4");
    }
}

// Whether a character set holds every character of a UTF-8 text: latin1 those up to
// U+00FF (the test's texts have none of U+0080..U+009F), utf8mb3 those up to U+FFFF.
bool Holds(const std::string& charset, const std::string& text) {
    // Looks at the first byte of each UTF-8 character. C2 and C3 lead U+0080 to U+00FF, so latin1
    // refuses C5 82, the letter ł; a byte from F0 on starts a character of four bytes, beyond
    // U+FFFF. Bytes from 80 to BF only continue a character and are passed over.
    for (unsigned char c : text) {
        if (charset == "latin1" && c >= 0x80 && c != 0xC2 && c != 0xC3 && c >= 0xC0) return false;
        if (charset == "utf8mb3" && c >= 0xF0) return false;
    }
    return true;
}

// Filters on latin1, utf8mb3 and utf8mb4 columns of every kind of collation (case-blind,
// PAD SPACE binary, NO PAD binary) give the byte-wise answer, for every operator and for
// values the column cannot hold; along a NO PAD binary column's index rows come in byte order.
TEST_F(MariadbEngine, FiltersCompareBytesInEveryCharacterSet) {
    // Chosen around "ab": with a blank behind it, with characters that sort below the blank, such
    // as a tab, with other letter cases, and with the characters that matter in a LIKE pattern.
    // The accented letters and the last two texts separate the character sets.
    const std::vector<std::string> texts = {
        "ab",       "ab ",       "ab\t",       "ab\tx", "ab\nx", "ab\x01",   "AB",        "aB",
        "abc",      "abd",       "a",          "b",     "Z",     "\xC3\xA9", "\xC3\x89",  "\xC3\x9F",
        "\xC3\xBF", "a\xC3\xBF", "a\xC3\xBFz", "ab!",   "ab%x",  "ab_x",     "\xC5\x82x", "\xF0\x9F\x98\x80"};
    // A star at the end asks for a prefix. Values such as "ab%*" check that the pattern characters
    // in it stand for themselves.
    const std::vector<std::string> values = {"ab",
                                             "ab ",
                                             "ab\t",
                                             "abc",
                                             "a",
                                             "Z",
                                             "\xC3\xA9",
                                             "\xC3\xBF",
                                             "\xC5\x82x",
                                             "\xF0\x9F\x98\x80",
                                             "ab*",
                                             "a\xC3\xBF*",
                                             "ab%*",
                                             "ab_*",
                                             "ab!*",
                                             "\xC5\x82*",
                                             "\xF0\x9F\x98\x80*"};
    const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    for (const std::string charset : {"latin1", "utf8mb3", "utf8mb4"}) {
        Exec("DROP TABLE IF EXISTS t_" + charset);
        const std::string table = "t_" + charset;
        // The same text goes into three columns that differ only in their collation, each with an
        // index, so one expected answer holds for all three.
        Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, g varchar(20) COLLATE " + charset +
             "_general_ci, b varchar(20) COLLATE " + charset + "_bin, n varchar(20) COLLATE " + charset +
             "_nopad_bin, KEY (g), KEY (b), KEY (n)) CHARACTER SET " + charset);
        std::vector<std::pair<int, std::string>> rows;
        // A text that the character set cannot hold is left out. The id stays the text's position
        // in the list, so it means the same text in every character set.
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (Holds(charset, texts[i])) rows.emplace_back(static_cast<int>(i), texts[i]);
        for (const auto& [id, text] : rows)
            Exec("INSERT INTO " + table + " VALUES (?, ?, ?, ?)",
                 {Param::MakeInt(id), Param::MakeText(text), Param::MakeText(text), Param::MakeText(text)});
        // This row is in no expected list, so the test fails if a filter lets a null through, <>
        // included.
        Exec("INSERT INTO " + table + " VALUES (99, NULL, NULL, NULL)");
        const TableInfo info = db_->Describe(table);
        EXPECT_FALSE(info.Columns[1].ByteOrdered);
        EXPECT_FALSE(info.Columns[2].ByteOrdered)
            << "a PAD SPACE collation takes \"ab\" and \"ab \" as equal";
        EXPECT_TRUE(info.Columns[3].ByteOrdered);
        for (const std::string column : {"g", "b", "n"})
            for (const std::string& value : values)
                for (const char* op : ops) {
                    const bool prefix = value.back() == '*';
                    // The star means a prefix only with = and <>, so the range operators are not
                    // tried with it.
                    if (prefix && std::string(op) != "=" && std::string(op) != "<>") continue;
                    const std::string v = prefix ? value.substr(0, value.size() - 1) : value;
                    std::string expected;
                    for (const auto& [id, text] : rows) {
                        // For a prefix only as many bytes as the prefix has are compared: with
                        // "ab*" the text "abc" is cut to "ab" and equals it, while "a" is shorter
                        // and differs. compare takes bytes as unsigned, so accented letters come
                        // after ASCII.
                        const std::string_view head =
                            std::string_view(text).substr(0, prefix ? v.size() : text.size());
                        const int cmp = head.compare(v);
                        // A value that the column cannot hold equals none of its rows, so <>
                        // passes every row that is not null. The ranges are expected to give
                        // nothing in that case, not a comparison with some replacement character.
                        const bool pass = !Holds(charset, v)        ? std::string(op) == "<>"
                                          : std::string(op) == "="  ? cmp == 0
                                          : std::string(op) == "<>" ? cmp != 0
                                          : std::string(op) == "<"  ? cmp < 0
                                          : std::string(op) == "<=" ? cmp <= 0
                                          : std::string(op) == ">"  ? cmp > 0
                                                                    : cmp >= 0;
                        if (pass) expected += (expected.empty() ? "" : ",") + std::to_string(id);
                    }
                    const std::string filter = "(" + column + " " + op + " '" + value + "')";
                    const TViewQuery q(*db_, info, {}, false, CompileFilter(filter, info, *db_));
                    // The limit of 1000 is far above the number of rows, so nothing is cut off.
                    const TSqlText sql = q.SelectFirst(1000);
                    EXPECT_EQ(Column(*db_, sql.Sql, sql.Params), expected) << charset << " " << filter;
                }
        // Along the NO PAD binary column's own index: byte order, nulls first.
        std::vector<std::pair<std::string, int>> sorted;
        // The text comes first in the pair, so the sort goes by its bytes; no two texts are equal,
        // and the id never decides.
        for (const auto& [id, text] : rows) sorted.emplace_back(text, id);
        std::sort(sorted.begin(), sorted.end());
        // The null row leads, as nulls come first in ascending order.
        std::string expected = "99";
        for (const auto& [text, id] : sorted) expected += "," + std::to_string(id);
        const TViewQuery q(*db_, info, {"n"}, false);
        EXPECT_EQ(Column(*db_, q.SelectFirst(1000).Sql), expected) << charset;
    }
}

// Sorting along a text index follows the index's own order (the column's collation, ties
// by the key), and the index serves every page, End and the count before a key.
TEST_F(MariadbEngine, SortAlongATextIndexIsTheIndexsOrder) {
    // The expected order comes from the server itself, by ORDER BY name and id, and the paging
    // queries have to reproduce it for each collation and both directions.
    for (const std::string collation : {"utf8mb4_general_ci", "latin1_swedish_ci", "utf8mb4_bin"}) {
        // A collation's name starts with its character set: latin1_swedish_ci gives latin1.
        const std::string charset = collation.substr(0, collation.find('_'));
        Exec("DROP TABLE IF EXISTS names");
        // The wide pad column makes reading the whole table much dearer than reading along the
        // narrow index on name.
        Exec("CREATE TABLE names (id int PRIMARY KEY, name varchar(20) CHARACTER SET " + charset +
             " COLLATE " + collation + ", pad char(200) DEFAULT '', KEY (name))");
        // Names that some of the collations take as equal, by letter case, accent or trailing
        // blank, so that the key has to decide between them.
        const char* names[] = {"b",    "A",  "a",  "a ", "\xC3\xA9", "E", "e",
                               "ab\t", "ab", "Ab", "z",  "\xC3\x9F", "ss"};
        std::string list;
        for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + "'" + n + "'";
        // ELT counts from 1: seq 8 takes name 1 + 8 % 13 = 9, which is "ab". Each of the 13 names
        // occurs some 1500 times, and every fiftieth row, 400 in all, is null, so ties run over
        // many rows.
        Exec("INSERT INTO names (id, name) SELECT seq, IF(seq % 50 = 7, NULL, ELT(1 + seq % " +
             std::to_string(std::size(names)) + ", " + list + ")) FROM seq_0_to_19999");
        // The optimizer chooses its index by the statistics, so they are refreshed before the
        // plans are checked.
        Exec("ANALYZE TABLE names");
        const TableInfo info = db_->Describe("names");
        for (const bool desc : {false, true}) {
            const TViewQuery q(*db_, info, {"name"}, desc);
            const std::string dir = desc ? " DESC" : "";
            // A page of 997 rows ends in the middle of a run of equal names, where the next page
            // has to go on by the key. Twenty full pages hold 19940 of the 20000 rows, which
            // leaves 60 for the last.
            EXPECT_EQ(enginerows::WalkPages(*db_, q, 997),
                      Column(*db_, "SELECT id FROM names ORDER BY name" + dir + ", id" + dir))
                << collation;
            // The last row, and the rows before a key in the middle.
            const TSqlText last = q.SelectLast(1);
            // LIMIT 19999, 1 skips all rows but the last, which End has to find without such a
            // count.
            EXPECT_EQ(
                Column(*db_, last.Sql, last.Params),
                Column(*db_, "SELECT id FROM names ORDER BY name" + dir + ", id" + dir + " LIMIT 19999, 1"));
            // The key of the row at position 12345, counted from 0, so exactly 12345 rows come
            // before it.
            const std::vector<Param> key = enginerows::KeyAt(*db_, q, 12345);
            ASSERT_FALSE(key.empty());
            const TSqlText before = q.CountBefore(key);
            EXPECT_EQ(One(*db_, before.Sql, before.Params), "12345") << collation;
            // The table read along the name index only, never scanned whole.
            for (const TSqlText& sql :
                 {q.SelectFirst(100), q.SelectAfter(key, 100), q.SelectLast(100), before}) {
                // In MariaDB's EXPLAIN column 2 is the table, 3 the kind of access and 5 the index
                // used.
                for (const auto& row : enginerows::ReadAll(*db_, "EXPLAIN " + sql.Sql, sql.Params)) {
                    // Lines for anything other than the table itself, such as a derived result,
                    // say nothing about the index.
                    if (row[2] != "names") continue;
                    EXPECT_EQ(row[5].value_or("NULL"), "name") << collation << ": " << sql.Sql;
                    // ALL is the server's word for reading the whole table.
                    EXPECT_NE(row[3], "ALL") << collation << ": " << sql.Sql;
                }
            }
        }
    }
}

}  // namespace
