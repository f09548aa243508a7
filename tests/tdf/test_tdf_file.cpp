// Export and import of real tables, on SQLite and (with ROWFERRY_PG_CONN) PostgreSQL; what
// every engine must do alike, on MariaDB too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "DbError.h"
#include "ExportTargets.h"
#include "IniFile.h"
#include "RoundTrips.h"
#include "TdfCodecs.h"
#include "TdfFile.h"
#include "TdfTestDb.h"

using namespace std::string_literals;
using tdftest::ReadFileBytes;
using tdftest::ReadRows;
using tdftest::TOpened;
using tdftest::TRows;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

enum class Engine { Sqlite, Postgres, Mariadb };

class TdfFile : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        if (GetParam() == Engine::Mariadb) REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        db = std::make_unique<TTestDb>(Pg(), GetParam() == Engine::Mariadb);
    }
    bool Pg() const { return GetParam() == Engine::Postgres; }
    std::string Header() const { return db->Path("x.TDF"); }
    // Writes a header section and a data file for table.
    void WriteTdf(const std::string& table, const std::string& names, const std::string& types, int count,
                  const std::string& data) {
        TIniFile ini(Header());
        ini.WriteString(table, "FieldNames", names);
        ini.WriteString(table, "FieldTypes", types);
        ini.WriteInteger(table, "NoOfFields", count);
        WriteFileBytes(DataFileName(Header(), table), data);
    }
    TTdfExportResult Export(const std::string& table) {
        TOpened t(table);
        TTdfFile file(Header());
        return file.ExportTable(t.table.TableName(), t.table);
    }
    TTdfImportResult Import(const std::string& table) {
        TOpened t(table);
        TTdfFile file(Header());
        return file.ImportTable(t.table.TableName(), t.table);
    }

    std::unique_ptr<TTestDb> db;
};

const char* EngineText(Engine engine) {
    return engine == Engine::Sqlite ? "SQLite" : engine == Engine::Postgres ? "PostgreSQL" : "MariaDB";
}
std::string EngineName(const testing::TestParamInfo<Engine>& info) { return EngineText(info.param); }
void PrintTo(Engine engine, std::ostream* os) { *os << EngineText(engine); }

INSTANTIATE_TEST_SUITE_P(Engines, TdfFile, testing::Values(Engine::Sqlite, Engine::Postgres), EngineName);

// Tests of one engine, or of every engine, share the fixture but not the engine parameter.
class TdfFileSqlite : public TdfFile {};
INSTANTIATE_TEST_SUITE_P(Engine, TdfFileSqlite, testing::Values(Engine::Sqlite), EngineName);
class TdfFilePostgres : public TdfFile {};
INSTANTIATE_TEST_SUITE_P(Engine, TdfFilePostgres, testing::Values(Engine::Postgres), EngineName);
class TdfFileEveryEngine : public TdfFile {};
INSTANTIATE_TEST_SUITE_P(Engines, TdfFileEveryEngine,
                         testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb), EngineName);
// The engines whose boolean columns can hold other numbers (a PostgreSQL bool cannot).
class TdfFileNumberBooleans : public TdfFile {};
INSTANTIATE_TEST_SUITE_P(Engines, TdfFileNumberBooleans, testing::Values(Engine::Sqlite, Engine::Mariadb),
                         EngineName);

}  // namespace

TEST_P(TdfFile, ExampleSectionAndLine) {
    if (Pg()) {
        db->Exec(R"(CREATE TABLE orders ("OrderNo" int4 PRIMARY KEY, "Customer" text, "Shipped" timestamp,
                    "Notes" memo, "Logo" graphic))");
        db->Exec(R"(INSERT INTO orders VALUES (1001, 'Miller and Sons', '2000-01-01 12:00:00',
                    E'First line\r\nSecond line', '\x424d00'::bytea))");
    } else {
        db->Exec(
            "CREATE TABLE orders (OrderNo INT PRIMARY KEY, Customer TEXT, Shipped DATETIME TEXT, Notes CLOB, "
            "Logo GRAPHIC BLOB)");
        db->Exec(
            "INSERT INTO orders VALUES (1001, 'Miller and Sons', '2000-01-01 12:00:00', "
            "'First line' || char(13, 10) || 'Second line', X'424D00')");
    }
    TTdfExportResult r = Export("orders");
    EXPECT_EQ(r.Records, 1);
    EXPECT_TRUE(r.Warnings.empty());
    EXPECT_EQ(ReadFileBytes(Header()),
              "[orders]\r\n"
              "FieldNames=OrderNo|Customer|Shipped|Notes|Logo|\r\n"
              "FieldTypes=ftInteger|ftString|ftDateTime|ftMemo|ftGraphic|\r\n"
              "NoOfFields=5\r\n");
    EXPECT_EQ(ReadFileBytes(db->Path("xorders.dat")),
              "1001|Miller and Sons|20000101.5|First line#$0D#$0ASecond line|[3]424D00|\r\n");

    // And back: the same record once more, beside the first.
    db->Exec("DELETE FROM orders");
    TTdfImportResult in = Import("orders");
    EXPECT_EQ(in.Summary, "1 records appended, 0 lines rejected");
    EXPECT_EQ(
        ReadRows("orders"),
        (TRows{{"1001", "Miller and Sons", "2000-01-01 12:00:00", "First line\r\nSecond line", "BM\0"s}}));
}

TEST_P(TdfFile, EveryFieldTypeByteExactAndBack) {
    std::string types, line;
    tdftest::CreateEveryTypeTable(*db, "types");
    if (Pg()) {
        types =
            "ftAutoInc|ftSmallint|ftInteger|ftLargeint|ftBoolean|ftFloat|ftCurrency|ftBCD|ftDate|ftTime|"
            "ftDateTime|ftString|ftMemo|ftBlob|ftGraphic|ftGuid|";
        line =
            "1|-5|-2147483648|9007199254740993|True|0.1|12.34|12345.67|2000-02-29|13:45:30.250|20000101.5|"
            "a#$09b|l1#$0D#$0Al2|\0#$01\xff|[3]00FF41|6f9619ff-8b86-d011-b42d-00c04fc964ff|\r\n"
            "2||||||||||18991230.||||[0]||\r\n"s;
    } else {
        types =
            "ftAutoInc|ftSmallint|ftWord|ftInteger|ftLargeint|ftBoolean|ftFloat|ftCurrency|ftBCD|ftDate|"
            "ftTime|"
            "ftDateTime|ftString|ftMemo|ftBlob|ftGraphic|ftGuid|";
        line =
            "1|-5|65535|-2147483648|9007199254740993|True|0.1|12.34|12345.67|2000-02-29|13:45:30.250|"
            "20000101.5|"
            "a#$09b|l1#$0D#$0Al2|\0#$01\xff|[3]00FF41|6F9619FF-8B86-D011-B42D-00C04FC964FF|\r\n"
            "2|||||||||||18991230.||||[0]||\r\n"s;
    }
    TRows before = ReadRows("types");
    const TTdfExportResult out = Export("types");
    ASSERT_EQ(out.Records, 2);
    // The null date-time written as day 0 is said, since it will not read back as null.
    EXPECT_EQ(out.NullDateTimes, 1);
    EXPECT_EQ(out.Warnings,
              std::vector<std::string>{
                  "1 null date-time value(s) were written as \"18991230.\", the format having "
                  "no null date-time: they read back as 1899-12-30 00:00:00, not as null (a CSV "
                  "file keeps the null)"});
    EXPECT_EQ(TIniFile(Header()).ReadString("types", "FieldTypes", ""), types);
    EXPECT_EQ(ReadFileBytes(db->Path("xtypes.dat")), line);

    db->Exec("DELETE FROM types");
    TTdfImportResult in = Import("types");
    EXPECT_EQ(in.Appended, 2);
    EXPECT_EQ(in.RejectedCount, 0) << (in.Rejected.empty() ? "" : in.Rejected[0]);
    // Every value comes back, except that a null date-time has no form of its own.
    TRows after = ReadRows("types");
    std::size_t dt = Pg() ? 10 : 11;
    ASSERT_EQ(before.size(), 2u);
    before[1][dt] = "1899-12-30 00:00:00";
    EXPECT_EQ(after, before);
}

TEST_P(TdfFileSqlite, ExportIntoExistingHeaderKeepsOtherSections) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    db->Exec("INSERT INTO t VALUES (1, 'one')");
    WriteFileBytes(Header(),
                   "[other]\r\nFieldNames=a|\r\nFieldTypes=ftString|\r\nNoOfFields=1\r\n"
                   "[t]\r\nFieldNames=old|stale|\r\nNoOfRecords=9\r\n");
    WriteFileBytes(db->Path("xt.dat"), "old line 1\r\nold line 2\r\nold line 3\r\n");
    Export("t");
    TIniFile ini(Header());
    EXPECT_EQ(ini.ReadString("other", "FieldNames", "?"), "a|");
    EXPECT_EQ(ini.ReadInteger("other", "NoOfFields", 0), 1);
    EXPECT_EQ(ini.ReadString("t", "FieldNames", ""), "id|v|");
    EXPECT_EQ(ini.ReadString("t", "FieldTypes", ""), "ftInteger|ftString|");
    EXPECT_EQ(ini.ReadInteger("t", "NoOfFields", 0), 2);
    EXPECT_FALSE(ini.ValueExists("t", "NoOfRecords"));
    EXPECT_EQ(ReadFileBytes(db->Path("xt.dat")), "1|one|\r\n");
}

TEST_P(TdfFileSqlite, TableNameCannotReachIntoAnotherFolder) {
    std::filesystem::create_directory(db->Path("x"));
    db->Exec("CREATE TABLE \"x/../../escaped\" (id INT PRIMARY KEY)");
    db->Exec("INSERT INTO \"x/../../escaped\" VALUES (1)");
    try {
        Export("x/../../escaped");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_STREQ(e.what(),
                     "The table name x/../../escaped cannot name a data file: it holds \"/\" or a null byte");
    }
    EXPECT_FALSE(std::filesystem::exists(db->Path("../escaped.dat")));
    EXPECT_FALSE(std::filesystem::exists(Header()));
}

TEST_P(TdfFileSqlite, EmptyResultAndFilteredDescendingOrder) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT, n INT)");
    db->Exec("CREATE INDEX t_n ON t (n)");
    Export("t");
    EXPECT_EQ(TIniFile(Header()).ReadInteger("t", "NoOfFields", 0), 3);
    EXPECT_TRUE(std::filesystem::exists(db->Path("xt.dat")));
    EXPECT_EQ(ReadFileBytes(db->Path("xt.dat")), "");

    for (int i = 1; i <= 6; ++i)
        db->Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v', " + std::to_string(i % 3) + ")");
    TOpened t("t");
    t.table.SetIndexName("n");
    t.table.SetDescending(true);
    t.table.SetFilter("(n >= '1')");
    t.table.SetFiltered(true);
    TTdfFile file(Header());
    EXPECT_EQ(file.ExportTable("t", t.table).Records, 4);
    // n descending, then the row identity (also reversed) among equal n.
    EXPECT_EQ(ReadFileBytes(db->Path("xt.dat")), "5|v|2|\r\n2|v|2|\r\n4|v|1|\r\n1|v|1|\r\n");
}

TEST_P(TdfFileSqlite, FailedExportLeavesFilesAsTheyWere) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    db->Exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
        "INSERT INTO t SELECT x, 'v' || x FROM c");
    const std::string oldHeader = "[t]\r\nFieldNames=old|\r\nFieldTypes=ftString|\r\nNoOfFields=1\r\n";
    const std::string oldData = "previous|\r\n";
    WriteFileBytes(Header(), oldHeader);
    WriteFileBytes(db->Path("xt.dat"), oldData);
    auto filesUnchanged = [&] {
        EXPECT_EQ(ReadFileBytes(Header()), oldHeader);
        EXPECT_EQ(ReadFileBytes(db->Path("xt.dat")), oldData);
        for (const auto& e : std::filesystem::directory_iterator(db->Dir()))  // no temporary file left
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    };

    {  // cancelled from the progress report
        TOpened t("t");
        TTdfFile file(Header());
        std::vector<std::int64_t> seen;
        file.SetProgressHandler([&](const TTdfProgress& p) {
            seen.push_back(p.Records);
            return false;
        });
        TTdfExportResult r = file.ExportTable("t", t.table);
        EXPECT_TRUE(r.Cancelled);
        EXPECT_EQ(seen, std::vector<std::int64_t>{4096});
        filesUnchanged();
    }
    {  // a closed table: nothing is touched
        TOpened t("t");
        t.table.Close();
        TTdfFile file(Header());
        try {
            file.ExportTable("t", t.table);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "No table is open");
        }
        filesUnchanged();
    }
    {  // the header cannot be written: the data file stays the old one
        std::filesystem::create_directory(db->Path("dir.TDF"));
        WriteFileBytes(db->Path("dirt.dat"), oldData);
        TOpened t("t");
        TTdfFile file(db->Path("dir.TDF"));
        try {
            file.ExportTable("t", t.table);
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find("Unable to write to " + db->Path("dir.TDF")),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(ReadFileBytes(db->Path("dirt.dat")), oldData);
        std::filesystem::remove(db->Path("dir.TDF"));
        std::filesystem::remove(db->Path("dirt.dat"));
        filesUnchanged();
    }
    {  // the data file's folder is missing
        TOpened t("t");
        TTdfFile file(db->Path("missing/y.TDF"));
        EXPECT_THROW(file.ExportTable("t", t.table), EFileError);
        EXPECT_FALSE(std::filesystem::exists(db->Path("missing")));
    }
    // Progress reports while it runs, with the total when the table knows it.
    TOpened t("t");
    TTdfFile file(Header());
    std::vector<std::int64_t> seen;
    file.SetProgressHandler([&](const TTdfProgress& p) {
        seen.push_back(p.Records);
        EXPECT_TRUE(p.Total == -1 || p.Total == 5000);
        return true;
    });
    EXPECT_EQ(file.ExportTable("t", t.table).Records, 5000);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4096, 5000}));
}

// A value holding "|" or an escape would read back split or changed: its record is left
// out and named, with the advice to use CSV, and the rest come back exactly. A line with
// more values than the header lists (a hand-made one) is counted and named.
TEST_P(TdfFile, LeavesOutRecordsWhoseValuesCannotReadBack) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, a text, b bytea)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, a TEXT, b BLOB)");
    const auto blob = [](const std::string& bytes) { return engines::Param::MakeBlob(bytes); };
    const auto text = [](const std::string& s) { return engines::Param::MakeText(s); };
    const auto id = [](int i) { return engines::Param::MakeInt(i); };
    db->Insert("t", {id(1), text("plain"), blob("ok #$0d #$20\0\r\nline"s)});
    db->Insert("t", {id(2), text("x"), blob("ab|cd\0ef\r\ngh|"s)});
    db->Insert("t", {id(3), text("looks like #$0D"), blob("y")});
    const TRows stored = db->StoredRows("t");
    TTdfExportResult r = Export("t");
    EXPECT_EQ(r.Records, 1);
    EXPECT_EQ(r.AmbiguousValues, 2);
    ASSERT_EQ(r.LeftOut.size(), 2u);
    EXPECT_EQ(r.LeftOut[0], "record 2 (id '2'), field b: 'ab|cd\0ef#$0D#$0Agh|'"s);
    EXPECT_EQ(r.LeftOut[1], "record 3 (id '3'), field a: 'looks like #$0D'");
    EXPECT_EQ(r.Warnings, (std::vector<std::string>{
                              "2 record(s) left out: a value of theirs cannot be written so that it "
                              "reads back; the first is " +
                                  r.LeftOut[0],
                              "2 of them hold \"|\" or a \"#$\" escape in a value, which a data "
                              "line cannot keep apart from the next value: a CSV file carries any "
                              "bytes"}));
    EXPECT_EQ(ReadFileBytes(db->Path("xt.dat")), "1|plain|ok #$0d #$20\0#$0D#$0Aline|\r\n"s);
    db->Exec("DELETE FROM t");
    EXPECT_EQ(Import("t").Summary, "1 records appended, 0 lines rejected");
    EXPECT_EQ(db->StoredRows("t"), TRows{stored[0]});

    // What another writer made of the blob: its extra values are named, as before ignored.
    WriteFileBytes(db->Path("xt.dat"), "7|x|ab|cd|\r\n8|y||\r\n9|z|c|d\r\n");
    const TTdfImportResult in = Import("t");
    EXPECT_EQ(in.Summary, "3 records appended, 0 lines rejected");
    EXPECT_EQ(in.Warnings, std::vector<std::string>{"2 line(s) hold more values than the 3 fields the header "
                                                    "lists; the values past them were not imported (the "
                                                    "first is line 1)"});
}

TEST_P(TdfFile, ImportPairsFieldsAndGivesInitialValues) {
    db->Exec(
        Pg() ? R"(CREATE TABLE imp (id serial PRIMARY KEY, "Name" text, "Note" memo, "Flag" bool,
                       "Qty" int2, "Extra" text, "Amount" int4, "When" timestamp, "Café" text))"
             : "CREATE TABLE imp (id INTEGER PRIMARY KEY, Name TEXT, Note CLOB, Flag BOOLEAN, Qty SMALLINT, "
               "Extra TEXT, Amount INT, \"When\" DATETIME TEXT, Café TEXT)");
    // Names match without regard to the case of a-z only; Qty has another type in the
    // file; the table has no field nosuch.
    WriteTdf("imp", "name|QTY|flag|amount|when|CAFÉ|nosuch|",
             "ftString|ftInteger|FTBOOLEAN|ftInteger|ftDateTime|ftString|ftString|", 7,
             "alpha|7|True|10|20000101.5|c|long|line|\r\n"  // values beyond the count are ignored
             "\r\n"                                         // a blank line
             "gamma|1|false\r\n"                            // a short line
             "delta|1|true|notanumber|\r\n"                 // refused by the table: rejected whole
             "epsilon|||5\r\n"
             "\x1a"
             "after|the|end\r\n");
    TOpened t("imp");
    TTdfFile file(Header());
    TTdfImportResult r = file.ImportTable("imp", t.table);
    ASSERT_EQ(file.FieldMap().size(), 7u);
    EXPECT_EQ(file.FieldMap()[0].FieldName, "Name");
    EXPECT_EQ(file.FieldMap()[0].DataType, ftString);
    EXPECT_EQ(file.FieldMap()[0].FieldIndex, 1);
    EXPECT_EQ(file.FieldMap()[1].FieldIndex, -1);  // ftInteger against a small integer
    EXPECT_EQ(file.FieldMap()[2].FieldIndex, 3);
    EXPECT_EQ(file.FieldMap()[5].FieldIndex, -1);  // É is not é
    EXPECT_EQ(file.FieldMap()[6].FieldIndex, -1);
    EXPECT_EQ(file.FieldMap()[6].Position, 6);
    EXPECT_EQ(file.LineNumber(), 5);

    EXPECT_EQ(r.Appended, 4);
    EXPECT_EQ(r.RejectedCount, 1);
    ASSERT_EQ(r.Rejected.size(), 1u);
    EXPECT_EQ(r.Rejected[0].rfind("line 4: ", 0), 0u) << r.Rejected[0];
    EXPECT_EQ(r.Summary, "4 records appended, 1 lines rejected");
    // Values nobody typed are named: Note, Extra and Café (of other spelling in the file).
    EXPECT_NE(std::find(r.Warnings.begin(), r.Warnings.end(),
                        "the fields Note, Extra and Café were not in the file: they hold the line number"),
              r.Warnings.end())
        << testing::PrintToString(r.Warnings);

    const std::string y2200 = "2200-12-31 00:00:00";
    TRows rows = ReadRows("imp");
    for (auto& row : rows) row.erase(row.begin());  // the generated id
    EXPECT_EQ(rows, (TRows{
                        {"alpha", "1", "True", "<null>", "1", "10", "2000-01-01 12:00:00", "1"},
                        {"<null>", "2", "<null>", "<null>", "2", "<null>", y2200, "2"},
                        {"gamma", "3", "False", "<null>", "3", "<null>", y2200, "3"},
                        {"epsilon", "5", "<null>", "<null>", "5", "5", y2200, "5"},
                    }));
}

TEST_P(TdfFile, ImportRejectsLinesTheDatabaseRefuses) {
    db->Exec(
        Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, v text NOT NULL CHECK (v <> 'bad'), d timestamp)"
             : "CREATE TABLE t (id INT PRIMARY KEY, v TEXT NOT NULL CHECK (v <> 'bad'), d DATETIME TEXT)");
    WriteTdf("t", "id|v|d|", "ftInteger|ftString|ftDateTime|", 3,
             "1|a|20000101.|\r\n"
             "1|duplicate|20000102.|\r\n"  // the key is taken
             "2|bad|20000103.|\r\n"        // the check fails
             "3|c|20000104.|\r\n"
             "4||20000105.|\r\n");  // v holds no null: the empty text
    TTdfImportResult r = Import("t");
    EXPECT_EQ(r.Summary, "3 records appended, 2 lines rejected");
    ASSERT_EQ(r.Rejected.size(), 2u);
    EXPECT_EQ(r.Rejected[0].rfind("line 2: ", 0), 0u) << r.Rejected[0];
    EXPECT_EQ(r.Rejected[1].rfind("line 3: ", 0), 0u) << r.Rejected[1];
    EXPECT_EQ(ReadRows("t"), (TRows{{"1", "a", "2000-01-01 00:00:00"},
                                    {"3", "c", "2000-01-04 00:00:00"},
                                    {"4", "", "2000-01-05 00:00:00"}}));
}

TEST_P(TdfFile, BadDateTimeTextEndsImportKeepingEarlierLines) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, d timestamp, g graphic)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, d DATETIME TEXT, g GRAPHIC BLOB)");
    WriteTdf("t", "id|d|g|", "ftInteger|ftDateTime|ftGraphic|", 3,
             "1|20000101.5|[1]41|\r\n"
             "1|20000102.|[0]|\r\n"   // rejected by the key, reported with the error
             "3|20001301.5|[0]|\r\n"  // no such month: the import ends here
             "4|20000101.|[0]|\r\n");
    TOpened t("t");
    TTdfFile file(Header());
    try {
        file.ImportTable("t", t.table);
        ADD_FAILURE() << "no error";
    } catch (const ETdfImportError& e) {
        EXPECT_STREQ(e.what(), "line 3: Invalid argument to date encode");
        EXPECT_EQ(e.Partial().Summary, "1 records appended, 1 lines rejected");
    }
    EXPECT_EQ(t.table.State(), dsBrowse);
    EXPECT_EQ(ReadRows("t"), (TRows{{"1", "2000-01-01 12:00:00", "A"}}));

    WriteTdf("t", "id|d|g|", "ftInteger|ftDateTime|ftGraphic|", 3, "5||[x]41|\r\n");
    try {
        Import("t");
        ADD_FAILURE() << "no error";
    } catch (const ETdfImportError& e) {
        EXPECT_STREQ(e.what(), "line 1: '' is not a valid integer value");
    }
}

// A batch lost with the connection is no line's fault: the import ends with the
// database's error and counts nothing that was not stored.
TEST_P(TdfFilePostgres, LostConnectionEndsImportWithoutCountingLostRecords) {
    db->Exec("CREATE TABLE t (id int4 PRIMARY KEY, v text)");
    std::string data;
    for (int i = 1; i <= 25000; ++i) data += std::to_string(i) + "|v|\r\n";
    WriteTdf("t", "id|v|", "ftInteger|ftString|", 2, data);
    TOpened t("t");
    TTdfFile file(Header());
    bool ended = false;
    file.SetProgressHandler([&](const TTdfProgress& p) {
        // Past the first batch, the import's session is ended from outside.
        if (!ended && p.Records > 10000) {
            db->Exec(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid()");
            ended = true;
        }
        return true;
    });
    try {
        file.ImportTable("t", t.table);
        ADD_FAILURE() << "no error";
    } catch (const ETdfImportError& e) {
        ADD_FAILURE() << e.what();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("0 records appended"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(ReadRows("t").size(), 0u);
}

// The lines the server refuses send the rest of their batch down the row-by-row path,
// whose INSERT keeps the file's values of an identity column GENERATED ALWAYS.
TEST_P(TdfFilePostgres, RowByRowImportKeepsGeneratedAlwaysIdentities) {
    db->Exec("CREATE TABLE t (id int8 GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v text CHECK (v <> 'bad'))");
    db->Exec("INSERT INTO t OVERRIDING SYSTEM VALUE VALUES (10, 'a'), (30, 'c'), (40, 'd')");
    EXPECT_EQ(Export("t").Records, 3);
    EXPECT_EQ(ReadFileBytes(DataFileName(Header(), "t")), "10|a|\r\n30|c|\r\n40|d|\r\n");
    db->Exec("DELETE FROM t");
    WriteFileBytes(DataFileName(Header(), "t"), "10|a|\r\n20|bad|\r\n30|c|\r\n40|d|\r\n");
    const TTdfImportResult r = Import("t");
    EXPECT_EQ(r.Summary, "3 records appended, 1 lines rejected");
    ASSERT_EQ(r.Rejected.size(), 1u);
    EXPECT_EQ(r.Rejected[0].rfind("line 2: ", 0), 0u) << r.Rejected[0];
    EXPECT_EQ(ReadRows("t"), (TRows{{"10", "a"}, {"30", "c"}, {"40", "d"}}));
    EXPECT_EQ(db->Count("t"), r.Appended);
}

// An export stopped part-way leaves its connection ready: the stream it read is
// cancelled and drained, and the next export and the table's own reads get every row.
TEST_P(TdfFilePostgres, StoppedExportLeavesTheConnectionReady) {
    db->Exec("CREATE TABLE t (id int4 PRIMARY KEY, v text)");
    db->Exec("INSERT INTO t SELECT x, 'v' || x FROM generate_series(1, 60000) AS x");
    TOpened t("t");
    TTdfFile stopped(Header());
    int reports = 0;
    stopped.SetProgressHandler([&](const TTdfProgress& p) {
        ++reports;
        EXPECT_EQ(p.Records, 4096);
        return false;
    });
    const TTdfExportResult first = stopped.ExportTable("t", t.table);
    EXPECT_TRUE(first.Cancelled);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(std::filesystem::exists(Header()));
    EXPECT_FALSE(std::filesystem::exists(DataFileName(Header(), "t")));

    TTdfFile again(Header());
    const TTdfExportResult second = again.ExportTable("t", t.table);
    EXPECT_FALSE(second.Cancelled);
    EXPECT_EQ(second.Records, 60000);
    const std::string data = ReadFileBytes(DataFileName(Header(), "t"));
    const std::string head = "1|v1|\r\n2|v2|\r\n", tail = "59999|v59999|\r\n60000|v60000|\r\n";
    EXPECT_EQ(data.substr(0, head.size()), head);
    EXPECT_EQ(data.substr(data.size() - tail.size()), tail);
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 60000);
    t.table.Last();
    EXPECT_EQ(t.table.FieldByName("v").AsString(), "v60000");
    EXPECT_EQ(t.table.RecordCount(), 60000);
}

TEST_P(TdfFileEveryEngine, ImportReportsProgressAndStopsWhenAsked) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY)");
    std::string data;
    for (int i = 1; i <= 9000; ++i) data += std::to_string(i) + "|\r\n";
    WriteTdf("t", "id|", "ftInteger|", 1, data);
    TOpened t("t");
    TTdfFile file(Header());
    std::vector<std::int64_t> seen;
    file.SetProgressHandler([&](const TTdfProgress& p) {
        seen.push_back(p.Records);
        EXPECT_EQ(p.TotalBytes, data.size());
        return p.Records < 8192;  // stop at the second report
    });
    TTdfImportResult r = file.ImportTable("t", t.table);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4096, 8192}));
    // A cancel stores nothing, so that running the import again duplicates nothing.
    EXPECT_EQ(r.Appended, 0);
    EXPECT_EQ(r.Summary, "Import cancelled at line 8192; no records were appended");
    EXPECT_EQ(t.table.State(), dsBrowse);
    EXPECT_TRUE(ReadRows("t").empty());

    // Inside a transaction of the caller's, a cancel goes back to where the import began.
    db->Exec("INSERT INTO t VALUES (-1)");
    TDatabase* conn = TSession::Default().FindDatabase(t.table.DatabaseName());
    conn->StartTransaction();
    t.table.Close();
    t.table.Open();
    TTdfImportResult again = file.ImportTable("t", t.table);
    EXPECT_TRUE(again.Cancelled);
    EXPECT_TRUE(conn->InTransaction());
    conn->Commit();
    EXPECT_EQ(ReadRows("t"), (TRows{{"-1"}}));
}

// Errors of one row that are not constraint violations (a CHECK calling a function that
// fails, a trigger) reject that row alone, also inside a batch of thousands; the counts
// printed are what the table holds.
TEST_P(TdfFile, AnyErrorOfOneRowRejectsThatLineAlone) {
    if (Pg()) {
        db->Exec("CREATE TABLE t (id int4 PRIMARY KEY, doc text CHECK ((doc::json ->> 'k') IS NOT NULL))");
    } else {
        db->Exec("CREATE TABLE t (id INT PRIMARY KEY, doc TEXT CHECK (json_type(doc) = 'object'))");
        db->Exec("CREATE TABLE log (x TEXT CHECK (json_valid(x)))");
        // A trigger whose own statement fails, and one that drops the row without an error.
        db->Exec(
            "CREATE TRIGGER t_log BEFORE INSERT ON t WHEN NEW.id = 17000 BEGIN "
            "INSERT INTO log VALUES ('not json'); END");
        db->Exec(
            "CREATE TRIGGER t_skip BEFORE INSERT ON t WHEN NEW.id = 18000 BEGIN "
            "SELECT RAISE(IGNORE); END");
    }
    std::string data;
    for (int i = 1; i <= 20000; ++i) {
        int id = i == 12001 || i == 12002 ? 5 : i;  // two duplicates of line 5
        data += std::to_string(id) + "|" + (i == 15000 ? "{not json" : "{\"k\":1}") + "|\r\n";
    }
    WriteTdf("t", "id|doc|", "ftInteger|ftString|", 2, data);
    TTdfImportResult r = Import("t");
    const std::vector<int> rejected =
        Pg() ? std::vector<int>{12001, 12002, 15000} : std::vector<int>{12001, 12002, 15000, 17000, 18000};
    ASSERT_EQ(r.Rejected.size(), rejected.size()) << r.Summary;
    for (std::size_t i = 0; i < rejected.size(); ++i)
        EXPECT_EQ(r.Rejected[i].rfind("line " + std::to_string(rejected[i]) + ": ", 0), 0u) << r.Rejected[i];
    EXPECT_EQ(r.Appended, 20000 - static_cast<std::int64_t>(rejected.size()));
    EXPECT_EQ(static_cast<std::int64_t>(ReadRows("t").size()), r.Appended);
}

// Table and field names that the header cannot carry: a warning on export, and an
// import that refuses the header before storing anything instead of pairing the wrong
// columns.
TEST_P(TdfFile, HeaderThatCannotReadBackIsWarnedOfAndRefused) {
    struct Case {
        std::string table, create;
        std::string warning;  // the export's warning
    };
    std::string wide = "CREATE TABLE wide (id INT PRIMARY KEY";
    for (int i = 1; i < 200; ++i) wide += ", column_number_" + std::to_string(i) + " TEXT";
    wide += ")";
    const Case cases[] = {
        {"pipe", "CREATE TABLE pipe (id INT PRIMARY KEY, \"a|b\" TEXT, c TEXT)",
         "the field name 'a|b' contains \"|\", which separates the header's names; an import of this file "
         "will refuse it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        db->Exec(c.create);
        db->Exec("INSERT INTO " + c.table + " (id) VALUES (1)");
        TTdfExportResult r = Export(c.table);
        EXPECT_EQ(r.Records, 1);
        EXPECT_EQ(r.Warnings, std::vector<std::string>{c.warning});
        db->Exec("DELETE FROM " + c.table);
        try {
            Import(c.table);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("The section [" + c.table + "] of the header " + Header() +
                                                      " does not agree with itself: NoOfFields is ",
                                                  0),
                      0u)
                << e.what();
        }
        EXPECT_TRUE(ReadRows(c.table).empty());
    }
    // A field list longer than other readers may take is warned of, and our import reads it.
    db->Exec(wide);
    db->Exec("INSERT INTO wide (id, column_number_199) VALUES (1, 'last')");
    TTdfExportResult r = Export("wide");
    EXPECT_EQ(r.Warnings, std::vector<std::string>{"the field list of wide is 3477 characters long, longer "
                                                   "than the 2047 that other readers of profile files may "
                                                   "cut it to"});
    const TRows before = ReadRows("wide");
    db->Exec("DELETE FROM wide");
    EXPECT_EQ(Import("wide").Summary, "1 records appended, 0 lines rejected");
    EXPECT_EQ(ReadRows("wide"), before);
}

// The reasons an import stores nothing, each reported instead of passing for success.
TEST_P(TdfFile, HeaderErrorsStoreNothing) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, v text)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    const std::string where = "The section [t] of the header " + Header();
    struct Case {
        std::string header;  // "" for no header file
        std::string error;   // "" when the import runs and matches no field
    };
    const Case cases[] = {
        {"", "File not found: " + Header()},
        {"[other]\r\nFieldNames=id|\r\nFieldTypes=ftInteger|\r\nNoOfFields=1\r\n",
         "The header " + Header() + " has no section for the table t"},
        {"[t]\r\nFieldNames=id|\r\nFieldTypes=ftInteger|\r\nNoOfFields=one\r\n",
         where + " has no valid NoOfFields: 'one'"},
        {"[t]\r\nFieldNames=id|\r\nFieldTypes=ftInteger|\r\n", where + " has no valid NoOfFields: ''"},
        {"[t]\r\nFieldNames=id|v|\r\nFieldTypes=ftInteger|\r\nNoOfFields=2\r\n",
         where +
             " does not agree with itself: NoOfFields is 2, FieldNames lists 2 names and FieldTypes 1 types"},
        {"[t]\r\nFieldNames=id|v|\r\nFieldTypes=ftInteger|ftString|\r\nNoOfFields=3\r\n",
         where +
             " does not agree with itself: NoOfFields is 3, FieldNames lists 2 names and FieldTypes 2 types"},
        {"[t]\r\nFieldNames=ID|v|\r\nFieldTypes=ftString|ftInteger|\r\nNoOfFields=2\r\n", ""},
    };
    WriteFileBytes(db->Path("xt.dat"), "1|a|\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::filesystem::remove(Header());
        if (!c.header.empty()) WriteFileBytes(Header(), c.header);
        try {
            TTdfImportResult r = Import("t");
            EXPECT_EQ(c.error, "") << "no error";
            EXPECT_EQ(r.MatchedFields, 0);
            EXPECT_EQ(r.Summary,
                      "No field of the file matches a field of the table t; no records were appended");
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_TRUE(ReadRows("t").empty());
    }
}

// A data file with LF line ends alone is read line by line; one that holds a CR
// anywhere keeps CR as its line end (a lone LF is then data).
TEST_P(TdfFileSqlite, LineEndsOfHandMadeFiles) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    const std::pair<std::string, TRows> cases[] = {
        {"1|a|\n2|b|\n3|c|\n", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
        {"1|a|\n2|b|\r\n3|c", {{"1", "a"}, {"3", "c"}}},  // line 1 holds "2" as its third value
        {"1|a\nb|\r\n", {{"1", "a\nb"}}},
    };
    for (const auto& [data, rows] : cases) {
        SCOPED_TRACE(data);
        db->Exec("DELETE FROM t");
        WriteTdf("t", "id|v|", "ftInteger|ftString|", 2, data);
        Import("t");
        EXPECT_EQ(ReadRows("t"), rows);
    }
}

// Export puts nothing in place until everything is written, and leaves no temporary
// file: not when the final rename fails (the header section is put back), not when the
// process is killed, not when the file name is empty, and not for a header section
// that belongs to a table whose name differs only in letter case.
TEST_P(TdfFile, ExportFailuresLeaveFilesAsTheyWere) {
    db->Exec(Pg() ? "CREATE TABLE \"T\" (id int4 PRIMARY KEY, a text)"
                  : "CREATE TABLE T (id INT PRIMARY KEY, a TEXT)");
    if (Pg()) db->Exec("CREATE TABLE t (id int4 PRIMARY KEY, b text, c text)");
    db->Exec(Pg() ? "INSERT INTO \"T\" VALUES (1, 'one')" : "INSERT INTO T VALUES (1, 'one')");
    auto noTemporaryFiles = [&] {
        for (const auto& e : std::filesystem::directory_iterator(db->Dir()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    };
    const std::string header = "[other]\r\nNoOfFields=1\r\n";
    WriteFileBytes(Header(), header);

    // The data file's name is taken by a folder: the rename fails after the header was written.
    std::filesystem::create_directory(db->Path("xT.dat"));
    try {
        Export("T");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + db->Path("xT.dat") + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ReadFileBytes(Header()), header);
    noTemporaryFiles();
    std::filesystem::remove(db->Path("xT.dat"));

    Export("T");
    const std::string exported = ReadFileBytes(Header());
    // "t" is another table on PostgreSQL, and another data file name on both engines.
    try {
        Export("t");
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The header " + Header() +
                      " holds the section [T], whose name differs from t only in letter "
                      "case; export it to another header file");
    }
    EXPECT_EQ(ReadFileBytes(Header()), exported);
    EXPECT_FALSE(std::filesystem::exists(db->Path("xt.dat")));

    for (const std::string name : {"", ".", "dir/", ".TDF"}) {
        std::filesystem::create_directory(db->Path("dir"));
        TOpened t("T");
        TTdfFile file(TdfHeaderPath(db->Path(name)));
        EXPECT_THROW(file.ExportTable("T", t.table), EFileError) << name;
        EXPECT_FALSE(std::filesystem::exists(db->Path(".TDF")));
        EXPECT_FALSE(std::filesystem::exists(db->Path("dir/.TDF")));
    }

    if (Pg()) return;  // the child below shares nothing with a server connection
    // A process killed in the middle of an export leaves no temporary file behind.
    db->Exec(
        "WITH RECURSIVE c(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM c WHERE x < 9000) "
        "INSERT INTO T SELECT x, 'v' FROM c");
    pid_t child = ::fork();
    if (child == 0) {
        TOpened t("T");
        TTdfFile file(db->Path("killed.TDF"));
        file.SetProgressHandler([](const TTdfProgress&) {
            ::raise(SIGKILL);
            return true;
        });
        file.ExportTable("T", t.table);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(db->Path("killedT.dat")));
    noTemporaryFiles();
}

// A header reads section names without blanks at either end, so a table named so would
// share its section with the table of the trimmed name: its export is refused before
// anything is written, into a header that holds that section or not.
TEST_P(TdfFile, TableNameWithBlanksAtAnEndIsRefused) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, a text)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, a TEXT)");
    db->Exec("INSERT INTO t VALUES (1, 'one')");
    for (const std::string name : {" t", "t ", "\tt"}) {
        db->Exec("CREATE TABLE \"" + name + "\" (id int PRIMARY KEY, b text, c text)");
        db->Exec("INSERT INTO \"" + name + "\" VALUES (2, 'two', 'three')");
    }
    Export("t");
    const std::string exported = ReadFileBytes(Header());
    const std::pair<std::string, std::string> names[] = {{" t", "' t'"}, {"t ", "'t '"}, {"\tt", "'#$09t'"}};
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        for (const bool fresh : {false, true}) {
            if (fresh) std::filesystem::remove(Header());
            try {
                Export(name);
                ADD_FAILURE() << "no error";
            } catch (const EFileError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "The table name " + shown +
                              " begins or ends with a blank, which a header section name cannot keep: it "
                              "would share the section [t] with the table t");
            }
            EXPECT_EQ(fresh ? std::string() : exported, fresh ? std::string() : ReadFileBytes(Header()));
            EXPECT_EQ(std::filesystem::exists(Header()), !fresh);
            EXPECT_FALSE(std::filesystem::exists(DataFileName(Header(), name)));
        }
        WriteFileBytes(Header(), exported);
    }
    EXPECT_EQ(TIniFile(Header()).ReadString("t", "FieldNames", ""), "id|a|");
}

// Every value a table holds comes back from its own export, or its record is left out of
// the file and named. The table is exported, emptied and imported again.
TEST_P(TdfFileEveryEngine, EveryValueSurvivesItsRoundTrip) {
    tdftest::CheckValueRoundTrips(
        *db, true, [this](const std::string& table) { return Export(table); },
        [this](const std::string& table) { return Import(table); });
}

TEST_P(TdfFileNumberBooleans, BooleansHoldingOtherNumbersAreLeftOutAndNamed) {
    tdftest::CheckBooleanNumbers(
        *db, true, [this](const std::string& table) { return Export(table); },
        [this](const std::string& table) { return Import(table); });
}

// A byte-order mark before the first line is skipped; a data file name too long to
// write fails before the header is made.
TEST_P(TdfFile, ByteOrderMarkAndLongDataFileName) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, v text)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    WriteTdf("t", "id|v|", "ftInteger|ftString|", 2,
             "\xEF\xBB\xBF"
             "1|a|\r\n2|b|\r\n");
    EXPECT_EQ(Import("t").Summary, "2 records appended, 0 lines rejected");
    EXPECT_EQ(ReadRows("t"), (TRows{{"1", "a"}, {"2", "b"}}));

    TOpened t("t");
    const std::string header = db->Path(std::string(240, 'h') + ".TDF");
    TTdfFile file(header);
    try {
        file.ExportTable("t", t.table);
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(header));
}

// The header and the data file land only where the user pointed: a FIFO or a device in
// either place is refused, a link leads to the file it names, a replaced file keeps
// its mode and group.
TEST_P(TdfFileSqlite, ExportReplacesOnlyRegularFiles) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY)");
    db->Exec("INSERT INTO t VALUES (1)");
    for (const std::string& target : {Header(), DataFileName(Header(), "t")}) {
        tdftest::CheckExportTarget(target, [&] {
            Export("t");
            std::filesystem::remove(target == Header() ? DataFileName(Header(), "t") : Header());
        });
    }
}
