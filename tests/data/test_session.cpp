// TSession and TDatabase: the aliases file, the built-in DEMO database, connecting
// (with the login prompt on PostgreSQL and MariaDB) and the table lists.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "DataTestEnv.h"
#include "WaitLimit.h"

using testenv::TempDir;
using testenv::WriteFile;

namespace {

// Points the session at a temporary aliases file and DEMO folder, and back after.
class SessionTest : public ::testing::Test {
protected:
    // A new fixture object, and so a new dir, is built for each test. Neither the aliases file nor
    // the DEMO folder is made here: a test that wants an aliases file writes it to this same path
    // before it asks the session for an alias.
    void SetUp() override {
        TSession::Default().SetAliasesFile(dir.File("aliases.ini"));
        TSession::Default().SetDemoFolder(dir.File("demo"));
    }
    // TSession::Default() is one object shared by the whole process, so what a test sets would
    // reach the next one. The login handler matters most: the handlers below capture locals of a
    // test's body by reference and must not stay registered once that body has returned.
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        TSession::Default().SetAliasesFile("");
        TSession::Default().SetDemoFolder("");
        TSession::Default().SetLoginHandler(nullptr);
    }
    // No aliases file named and none at the default place: the built-in alias stands in.
    void NoAliasesFile() {
        // With the name empty the session works out the place itself, and XDG_CONFIG_HOME leads it
        // to a folder under dir that no test fills. The aliases of the user running the tests are
        // thus kept out of the result.
        TSession::Default().SetAliasesFile("");
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    }
    // A member of the fixture, so it outlives the databases that a test opens as locals, and
    // TearDown too.
    TempDir dir;
};

// What the reader does with a value shows in the expectations: a relative Path is resolved against
// the folder of the aliases file, the Driver word is put in upper case, and the blanks before a
// trailing comment go with it.
TEST_F(SessionTest, AliasesFileSectionsInFileOrder) {
    std::filesystem::create_directories(dir.Path() / "data");
    engines::OpenSqlite(dir.File("data/sales.sqlite"), true);
    // Three lines are traps. "Connection=host=db1 port=5432 dbname=sales" must be split at its
    // first equals sign alone; the quoted path keeps the semicolon that would otherwise start a
    // comment; and the line ends are CR LF, whose CR must not end up in a value.
    WriteFile(dir.File("aliases.ini"),
              "; my databases\r\n"
              "[Sales]\r\n"
              "Driver=sqlite\r\n"
              "Path=data/sales.sqlite            ; relative to this file\r\n"
              "\r\n"
              "[Remote]\r\n"
              "Driver = POSTGRESQL\r\n"
              "Connection=host=db1 port=5432 dbname=sales    ; a libpq string\r\n"
              "[Absolute]\r\n"
              "Driver=SQLITE\r\n"
              "Path=\"/var/lib/x;y.sqlite\"\r\n");
    // DEMO stays offered after the file's own aliases.
    EXPECT_EQ(TSession::Default().GetAliasNames(),
              (std::vector<std::string>{"Sales", "Remote", "Absolute", "DEMO"}));
    // The lookup ignores case, while Name keeps the spelling of the file: SALES finds "Sales".
    TAliasInfo sales = TSession::Default().FindAlias("SALES");
    EXPECT_EQ(sales.Name, "Sales");
    EXPECT_EQ(sales.Driver, "SQLITE");
    EXPECT_EQ(sales.Path, dir.File("data/sales.sqlite"));
    EXPECT_FALSE(sales.BuiltIn);
    TAliasInfo remote = TSession::Default().FindAlias("Remote");
    EXPECT_EQ(remote.Driver, "POSTGRESQL");
    EXPECT_EQ(remote.Connection, "host=db1 port=5432 dbname=sales");
    EXPECT_EQ(TSession::Default().FindAlias("Absolute").Path, "/var/lib/x;y.sqlite");
    EXPECT_TRUE(TSession::Default().FindAlias("demo").BuiltIn);
    // Caught by hand, as EXPECT_THROW would not compare the text. FAIL() leaves the test if
    // FindAlias returns.
    try {
        TSession::Default().FindAlias("Nowhere");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Unknown alias: Nowhere");
    }
}

TEST_F(SessionTest, AnAliasesFileMayDefineItsOwnDemo) {
    // "Demo" in the file takes the place of the built-in DEMO, compared without case, so the list
    // has two names and not three, and BuiltIn is false for it.
    WriteFile(dir.File("aliases.ini"),
              "[Demo]\nDriver=SQLITE\nPath=mine.sqlite\n[Shop]\nDriver=SQLITE\nPath=s.db\n");
    EXPECT_EQ(TSession::Default().GetAliasNames(), (std::vector<std::string>{"Demo", "Shop"}));
    const TAliasInfo demo = TSession::Default().FindAlias("DEMO");
    EXPECT_FALSE(demo.BuiltIn);
    EXPECT_EQ(demo.Path, dir.File("mine.sqlite"));
}

// A database file opened for this run: named after the file, listed after the others,
// found like any alias and forgotten at will.
TEST_F(SessionTest, FileAliases) {
    TSession& s = TSession::Default();
    WriteFile(dir.File("aliases.ini"), "[Sales]\nDriver=SQLITE\nPath=sales.db\n");
    std::filesystem::create_directories(dir.Path() / "other");
    // The order of the cases matters, as each call adds to the names the next one must avoid.
    // shop.sqlite takes "shop"; the second path leads to the same file and gets "shop" again;
    // other/shop.db is another file, so it becomes "shop (2)". A name that is nothing but an
    // extension is kept whole.
    const struct {
        std::string Path;
        std::string Name;
    } cases[] = {
        {dir.File("shop.sqlite"), "shop"},
        {dir.File("other/../shop.sqlite"), "shop"},  // the same file keeps its name
        {dir.File("other/shop.db"), "shop (2)"},     // another file of that name
        {dir.File("SALES.db"), "SALES (2)"},         // the name of a file's alias
        {dir.File("demo.sqlite3"), "demo (2)"},      // and of the built-in one
        {dir.File(".sqlite"), ".sqlite"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.AddFileAlias(c.Path), c.Name) << c.Path;
    // Six calls, five new names: the path written in two ways is listed once. The new names follow
    // DEMO in the order they were added.
    EXPECT_EQ(s.GetAliasNames(), (std::vector<std::string>{"Sales", "DEMO", "shop", "shop (2)", "SALES (2)",
                                                           "demo (2)", ".sqlite"}));
    const TAliasInfo shop = s.FindAlias("SHOP (2)");
    EXPECT_EQ(shop.Driver, "SQLITE");
    EXPECT_EQ(shop.Path, dir.File("other/shop.db"));
    EXPECT_TRUE(s.IsFileAlias("Shop"));
    EXPECT_FALSE(s.IsFileAlias("Sales"));

    // It connects as any alias does: a missing file is an error, not a new database.
    engines::OpenSqlite(dir.File("shop.sqlite"), true)->Execute("CREATE TABLE t (a INTEGER)", {});
    // GetTableNames takes an alias here, with no TDatabase opened for it by the test.
    EXPECT_EQ(s.GetTableNames("shop"), std::vector<std::string>{"t"});
    EXPECT_THROW(s.GetTableNames("shop (2)"), EDatabaseError);
    // SQLite by default creates a file it is asked to open, so a failed connect must also be seen
    // to leave nothing on the disk.
    EXPECT_FALSE(std::filesystem::exists(dir.File("other/shop.db")));

    // TearDown does not remove file aliases, which live in the shared session, so the test takes
    // back each one it added.
    for (const char* name : {"shop", "shop (2)", "SALES (2)", "demo (2)", ".sqlite"}) s.ForgetFileAlias(name);
    EXPECT_EQ(s.GetAliasNames(), (std::vector<std::string>{"Sales", "DEMO"}));
    EXPECT_THROW(s.FindAlias("shop"), EDatabaseError);
}

// The places are tried from the strongest to the weakest: ROWFERRY_ALIASES, then XDG_CONFIG_HOME,
// then .config under HOME. Each step removes the winner so that the next one shows. Only paths are
// compared, so none of these files has to exist.
TEST_F(SessionTest, AliasesFileChain) {
    TSession& s = TSession::Default();
    s.SetAliasesFile("");
    setenv("ROWFERRY_ALIASES", "/some/where.ini", 1);
    EXPECT_EQ(s.AliasesFile(), "/some/where.ini");
    unsetenv("ROWFERRY_ALIASES");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(s.AliasesFile(), "/cfg/rowferry/aliases.ini");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(s.AliasesFile(), "/home/u/.config/rowferry/aliases.ini");
    // The DEMO file has a shorter chain of its own: XDG_DATA_HOME, then .local/share under HOME,
    // which is still the value set above.
    s.SetDemoFolder("");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(s.DemoFile(), "/data/rowferry/demo.sqlite");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(s.DemoFile(), "/home/u/.local/share/rowferry/demo.sqlite");
}

TEST_F(SessionTest, DemoIsBuiltInAndCreatedOnFirstConnect) {
    TSession& s = TSession::Default();
    NoAliasesFile();
    EXPECT_EQ(s.GetAliasNames(), std::vector<std::string>{"DEMO"});
    // Listing the aliases must not create the file; the first Open does.
    EXPECT_FALSE(std::filesystem::exists(s.DemoFile()));
    // Declared before the tables that use it, so it is destroyed after them.
    TDatabase db;
    db.SetAliasName("DEMO");
    db.Open();
    EXPECT_TRUE(std::filesystem::exists(s.DemoFile()));
    // db was given no database name, so it is found under the default one, dbMain, in any case.
    // GetTableNames accepts this name as well as the alias.
    EXPECT_EQ(s.FindDatabase("DBMAIN"), &db);
    EXPECT_EQ(s.GetTableNames("dbMain"),
              (std::vector<std::string>{"alltypes", "customers", "fish", "orders"}));
    EXPECT_EQ(s.GetTableNames("DEMO"), s.GetTableNames("dbMain"));

    TTable fish;
    fish.SetTableName("fish");
    fish.Open();
    const std::vector<std::pair<std::string, TFieldType>> columns = {
        {"Species No", ftFloat},    {"Category", ftString},   {"Common_Name", ftString},
        {"Species Name", ftString}, {"Length (cm)", ftFloat}, {"Length_In", ftFloat},
        {"Notes", ftMemo},          {"Graphic", ftGraphic}};
    // An ASSERT, since the loop indexes columns by the table's own field count: with a longer
    // field list it would read past the end of the vector.
    ASSERT_EQ(fish.FieldCount(), static_cast<int>(columns.size()));
    for (int i = 0; i < fish.FieldCount(); ++i) {
        EXPECT_EQ(fish.Fields(i).FieldName(), columns[i].first);
        EXPECT_EQ(fish.Fields(i).DataType(), columns[i].second);
    }
    EXPECT_EQ(fish.GetIndexNames(), (std::vector<std::string>{"", "Category", "Length_In"}));
    EXPECT_GE(fish.RecordCount(), 20);
    EXPECT_EQ(fish.FieldByName("Graphic").AsString().substr(0, 2), "BM");
    fish.SetFilter("(Category = 'Sh*')");
    fish.SetFiltered(true);
    // If the filter matched no row, the loop after it would pass without having checked anything.
    EXPECT_GT(fish.RecordCount(), 0);
    for (fish.First(); !fish.Eof(); fish.Next())
        EXPECT_EQ(fish.FieldByName("Category").AsString().substr(0, 2), "Sh");

    // orders has the field list of the exchange format's example section.
    TTable orders;
    orders.SetTableName("orders");
    orders.Open();
    std::vector<TFieldType> orderTypes;
    for (int i = 0; i < orders.FieldCount(); ++i) orderTypes.push_back(orders.Fields(i).DataType());
    // Comparing whole vectors checks the number of the fields and their order together with the
    // types. For alltypes below the order is left open and each type is merely searched for.
    EXPECT_EQ(orderTypes, (std::vector<TFieldType>{ftInteger, ftString, ftDateTime, ftMemo, ftGraphic}));
    EXPECT_FALSE(orders.ReadOnly());

    // Every mapped type has its column in alltypes.
    TTable all;
    all.SetTableName("alltypes");
    all.Open();
    std::vector<TFieldType> types;
    for (int i = 0; i < all.FieldCount(); ++i) types.push_back(all.Fields(i).DataType());
    for (TFieldType t : {ftAutoInc, ftSmallint, ftWord, ftInteger, ftLargeint, ftBoolean, ftFloat, ftCurrency,
                         ftBCD, ftDate, ftTime, ftDateTime, ftString, ftMemo, ftBlob, ftGraphic, ftGuid})
        EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;

    // A second connect finds the file made and changes nothing.
    db.Close();
    // Closing the database closes the tables open on it and takes its name out of the session's
    // lookup.
    EXPECT_FALSE(fish.Active());
    EXPECT_EQ(s.FindDatabase("dbMain"), nullptr);
    db.Open();
    EXPECT_EQ(s.GetTableNames("dbMain").size(), 4u);
}

// A value stored in a DEMO column of text, memo, date or time, GUID or bytes reads back
// exactly: none of them has the numeric affinity that stores "007" as the number 7.
TEST_F(SessionTest, DemoColumnsKeepTheBytesOfTheirValues) {
    NoAliasesFile();
    TDatabase db;
    db.SetAliasName("DEMO");
    db.Open();
    engines::Connection& c = db.Connection();
    // Each value is picked to suffer if its column treated it as a number: "2000.50" would come
    // back as 2000.5, and the 32 digits of the GUID as a rounded floating-point number. Types
    // missing from this map are skipped by the loop.
    const std::map<TFieldType, std::string> values = {
        {ftString, "007"},   {ftMemo, "007"},     {ftGuid, "12345678123456781234567812345678"},
        {ftDate, "2000.50"}, {ftTime, "2000.50"}, {ftDateTime, "2000.50"},
        {ftBlob, "1e3"},     {ftGraphic, "0x10"},
    };
    int checked = 0;
    for (const std::string& table : c.TableNames()) {
        for (const engines::ColumnInfo& col : c.Describe(table).Columns) {
            const auto value = values.find(col.Type);
            if (value == values.end()) continue;
            SCOPED_TRACE(table + "." + col.Name + " " + col.DeclaredType);
            // The transaction is rolled back after each column, so the DEMO rows are unchanged
            // when the next column is tried.
            c.Begin();
            // With no WHERE the update sets all rows, so whichever row the query returns first
            // holds the value. ToParam and GetText are given the same column type, one for the way
            // in and one for the way out.
            c.Execute("UPDATE " + c.QuoteIdent(table) + " SET " + c.QuoteIdent(col.Name) + " = ?1",
                      {c.ToParam(col.Type, value->second)});
            auto rs = c.Query("SELECT " + c.QuoteIdent(col.Name) + " FROM " + c.QuoteIdent(table), {});
            std::string text;
            ASSERT_TRUE(rs->Next());
            ASSERT_TRUE(rs->GetText(0, col.Type, text));
            EXPECT_EQ(text, value->second);
            // The result set still stands on a row of the table, so it is released before the
            // transaction it reads in ends.
            rs.reset();
            c.Rollback();
            ++checked;
        }
    }
    // Guards the skip above: a column whose type was no longer recognised would be passed over in
    // silence, and only this number would tell.
    EXPECT_EQ(checked, 22);  // every such column of the four tables
}

TEST_F(SessionTest, ConnectErrors) {
    WriteFile(dir.File("aliases.ini"), "[Gone]\nDriver=SQLITE\nPath=gone.sqlite\n[Odd]\nDriver=ORACLE\n");
    TDatabase db;
    // The same object serves for all the failures: an Open that throws leaves it unconnected,
    // which is what allows the next SetAliasName.
    db.SetAliasName("Gone");
    try {
        db.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Database file not found: " + dir.File("gone.sqlite"));
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(std::filesystem::exists(dir.File("gone.sqlite")));
    db.SetAliasName("Nobody");
    try {
        db.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Unknown alias: Nobody");
    }
    db.SetAliasName("Odd");
    EXPECT_THROW(db.Open(), EDatabaseError);
    // Asking an unconnected database for its connection throws too.
    EXPECT_THROW(db.Connection(), EDatabaseError);
    EXPECT_THROW(TSession::Default().GetTableNames("Nobody"), EDatabaseError);
}

// Each word of the aliases file that names an engine, in any case, connects to it; the
// unknown one says which driver it is.
TEST_F(SessionTest, EveryDriverWordOfAnEngineConnectsToIt) {
    // The macro takes the name of the variable holding a server's connection, so it serves MariaDB
    // as well.
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    // Connecting to a missing file is an error, so the file is made first.
    engines::OpenSqlite(dir.File("t.sqlite"), true);
    const std::string pg = testenv::PgConn(), my = testenv::MariadbConn();
    WriteFile(dir.File("aliases.ini"),
              "[Lite]\nDriver=sqlite\nPath=t.sqlite\n"
              "[Pg]\nDriver=PostgreSQL\nConnection=" +
                  pg +
                  "\n"
                  "[Maria]\nDriver=MariaDB\nConnection=" +
                  my +
                  "\n"
                  "[My]\nDriver=mysql\nConnection=" +
                  my +
                  "\n"
                  "[Odd]\nDriver=Oracle\n");
    // Driver() tells the engine and not the word in the file: "mysql" and "MariaDB" both give
    // MARIADB.
    const std::pair<const char*, const char*> cases[] = {
        {"Lite", "SQLITE"}, {"Pg", "POSTGRESQL"}, {"Maria", "MARIADB"}, {"My", "MARIADB"}};
    for (const auto& [alias, engine] : cases) {
        SCOPED_TRACE(alias);
        TDatabase db;
        db.SetAliasName(alias);
        db.Open();
        EXPECT_EQ(db.Connection().Driver(), engine);
    }
    TDatabase db;
    db.SetAliasName("Odd");
    try {
        db.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Alias Odd has an unknown driver: \"ORACLE\"");
    }
}

TEST_F(SessionTest, PropertiesAndTransactions) {
    engines::OpenSqlite(dir.File("t.sqlite"), true)->Execute("CREATE TABLE t (a)", {});
    WriteFile(dir.File("aliases.ini"), "[T]\nDriver=SQLITE\nPath=t.sqlite\n");
    TDatabase db;
    EXPECT_EQ(db.DatabaseName(), "dbMain");
    EXPECT_EQ(db.Params(), std::vector<std::string>{"USER NAME=acttim"});
    EXPECT_TRUE(db.LoginPrompt);
    db.SetAliasName("T");
    db.Open();
    EXPECT_EQ(db.AliasName(), "T");
    EXPECT_EQ(db.Alias().Path, dir.File("t.sqlite"));
    // Alias and database name are fixed while connected.
    EXPECT_THROW(db.SetAliasName("U"), EDatabaseError);
    EXPECT_THROW(db.SetDatabaseName("x"), EDatabaseError);
    EXPECT_EQ(TSession::Default().GetTableNames("T"), std::vector<std::string>{"t"});

    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    db.Connection().Execute("INSERT INTO t VALUES (1)", {});
    db.Rollback();
    db.StartTransaction();
    db.Connection().Execute("INSERT INTO t VALUES (2)", {});
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    // The two numbers together tell the cases apart: 1 row with maximum 2 means that the first
    // insert was undone and the second kept. Had the rollback done nothing, the count would be 2.
    auto rs = db.Connection().Query("SELECT count(*), max(a) FROM t", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).i, 1);
    EXPECT_EQ(rs->GetParam(1).i, 2);
}

// The login prompt on a server that wants a password (ROWFERRY_PG_PW_CONN, user rowferry_pw).
TEST_F(SessionTest, PasswordFromTheLoginHandler) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
    const char* pw = pgtest::Conn("ROWFERRY_PG_PW_CONN");
    // libpq would take a password from PGPASSWORD or from the password file by itself. With the
    // variable gone and the file's path leading nowhere, the login handler is the one source left.
    unsetenv("PGPASSWORD");
    setenv("PGPASSFILE", dir.File("no-pgpass").c_str(), 1);
    WriteFile(dir.File("aliases.ini"), std::string("[Secure]\nDriver=POSTGRESQL\nConnection=") + pw + "\n");
    TDatabase db;
    db.SetAliasName("Secure");
    db.Params() = {"USER NAME=rowferry_pw"};
    // LoginPrompt is on by default, but no handler is set yet, so there is nobody to ask and Open
    // fails with a message.
    try {
        db.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Password required for alias Secure: set PGPASSWORD or use the password file");
    }

    std::vector<std::string> asked;
    // The handler finds the user already filled in. Returning false cancels the login, which Open
    // reports as ELoginCancelled.
    TSession::Default().SetLoginHandler([&](const std::string& alias, std::string& user, std::string&) {
        asked.push_back(alias + "/" + user);
        return false;
    });
    EXPECT_THROW(db.Open(), ELoginCancelled);
    // The user the alias's connection names comes before the database's own.
    db.Params() = {"USER NAME=acttim"};
    EXPECT_THROW(db.Open(), ELoginCancelled);
    EXPECT_EQ(asked, (std::vector<std::string>{"Secure/rowferry_pw", "Secure/rowferry_pw"}));

    // The password goes back through the reference, and true lets the login go on.
    TSession::Default().SetLoginHandler([&](const std::string&, std::string&, std::string& password) {
        password = "secret-pw";
        return true;
    });
    db.Open();
    EXPECT_TRUE(db.Connected());
    // The clone for background counts reconnects without asking again, and so does a
    // second database for work on another thread.
    auto clone = db.Connection().Clone();
    EXPECT_TRUE(clone != nullptr);
    int logins = 0;
    // This handler refuses, so a needless prompt would show twice: in the counter and as a failed
    // connect.
    TSession::Default().SetLoginHandler([&](const std::string&, std::string&, std::string&) {
        ++logins;
        return false;
    });
    TDatabase worker;
    // db holds the default name, so the second database gets one of its own.
    worker.SetDatabaseName("worker");
    worker.ConnectAsCloneOf(db);
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(worker.AliasName(), "Secure");
    EXPECT_EQ(TSession::Default().FindDatabase("WORKER"), &worker);
    EXPECT_THROW(worker.ConnectAsCloneOf(db), EDatabaseError);

    db.Close();
    // The password typed at the prompt does not outlast Close: opened again with prompting off,
    // the database has none to send.
    db.LoginPrompt = false;
    EXPECT_THROW(db.Open(), EDatabaseError);
}

// A lost connection of a login whose password came from the prompt is opened anew with
// the password kept in memory, and so is its clone for background work: no one is asked
// again, on PostgreSQL (ROWFERRY_PG_PW_CONN) and on MariaDB (its user rowferry_pw).
class SessionPasswordTest : public SessionTest, public ::testing::WithParamInterface<testenv::Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, SessionPasswordTest,
                         ::testing::Values(testenv::Engine::Postgres, testenv::Engine::Mariadb),
                         testenv::EngineName);

TEST_P(SessionPasswordTest, ALostConnectionLogsInAgainWithThePasswordGiven) {
    const bool pg = GetParam() == testenv::Engine::Postgres;
    std::string connection;
    std::unique_ptr<engines::Connection> admin;
    // Two logins are needed: the one under test, and an admin connection that can end the others
    // from outside.
    if (pg) {
        REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
        REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        connection = pgtest::Conn("ROWFERRY_PG_PW_CONN");
        unsetenv("PGPASSWORD");
        setenv("PGPASSFILE", dir.File("no-pgpass").c_str(), 1);
        admin = engines::OpenPostgres(testenv::PgConn(), "", "");
    } else {
        REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        // The MariaDB connection string is reused word by word with the user replaced: "host=h
        // user=u port=1" becomes "host=h user=rowferry_pw port=1".
        std::istringstream words(testenv::MariadbConn());
        for (std::string word; words >> word;)
            connection +=
                (connection.empty() ? "" : " ") + (word.rfind("user=", 0) == 0 ? "user=rowferry_pw" : word);
        admin = engines::OpenMariadb(testenv::MariadbConn(), "", "");
    }
    WriteFile(dir.File("aliases.ini"), std::string("[Secure]\nDriver=") + (pg ? "POSTGRESQL" : "MARIADB") +
                                           "\nConnection=" + connection + "\n");
    int logins = 0;
    // This handler stays willing to answer for the whole test, so a second prompt would succeed
    // unnoticed but for the counter.
    TSession::Default().SetLoginHandler([&](const std::string&, std::string&, std::string& password) {
        ++logins;
        password = "secret-pw";
        return true;
    });
    TDatabase db;
    db.SetAliasName("Secure");
    db.Open();
    ASSERT_EQ(logins, 1);
    auto clone = db.Connection().Clone();
    const auto one = [](engines::Connection& c, const char* sql) {
        auto rs = c.Query(sql, {});
        std::string text;
        return rs->Next() && rs->GetText(0, ftString, text) ? text : "<none>";
    };
    const char* whoAmI = pg ? "SELECT current_user" : "SELECT CURRENT_USER()";
    // MariaDB names the account together with its host, PostgreSQL the role alone.
    const std::string user = pg ? "rowferry_pw" : "rowferry_pw@localhost";
    for (engines::Connection* c : {&db.Connection(), clone.get()}) {
        // The server's own number for this connection: it serves to end the connection from
        // outside and later to recognise a new one.
        const std::string id = one(*c, pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
        if (pg) {
            // Returns when the backend has ended.
            EXPECT_EQ(one(*admin, ("SELECT pg_terminate_backend(" + id + ", 60000)").c_str()), "True");
        } else {
            // KILL may return before the connection is gone, hence the wait that follows; a
            // statement sent too early could still meet the old connection.
            admin->Execute("KILL CONNECTION " + id, {});
            // Gone from the server's list once its thread has closed the connection.
            waitlimit::ReturnsWithin("the killed connection's end", std::chrono::seconds(60), [&] {
                while (
                    one(*admin,
                        ("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id).c_str()) !=
                    "0")
                    std::this_thread::yield();
            });
        }
        // The first statement after the loss has to succeed by itself, and the changed number
        // proves that a new connection answered it. An error is caught here so that the clone is
        // still tried after the main connection failed.
        try {
            EXPECT_EQ(one(*c, whoAmI), user);
            EXPECT_NE(one(*c, pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"), id);
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // Still the one login of the first Open, after both connections were replaced.
    EXPECT_EQ(logins, 1);
}

}  // namespace
