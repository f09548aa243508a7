// Export to and import from comma-separated files of real tables, on SQLite and
// PostgreSQL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "CsvFile.h"
#include "DbError.h"
#include "ExportTargets.h"
#include "RoundTrips.h"
#include "TdfTestDb.h"

using namespace std::string_literals;
using tdftest::ReadFileBytes;
using tdftest::ReadRows;
using tdftest::TOpened;
using tdftest::TRows;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

class CsvFile : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        db = std::make_unique<TTestDb>(GetParam());
    }
    bool Pg() const { return GetParam(); }
    std::string Csv() const { return db->Path("x.csv"); }
    TTdfExportResult Export(const std::string& table, TTdfProgressHandler progress = {}) {
        TOpened t(table);
        TCsvFile file(Csv());
        file.SetProgressHandler(std::move(progress));
        file.SetOptions(options);
        return file.ExportTable(t.table);
    }
    TTdfImportResult Import(const std::string& table, TTdfProgressHandler progress = {}) {
        TOpened t(table);
        TCsvFile file(Csv());
        file.SetProgressHandler(std::move(progress));
        file.SetOptions(options);
        TTdfImportResult r = file.ImportTable(t.table);
        EXPECT_EQ(t.table.State(), dsBrowse);
        return r;
    }
    // The files of the folder besides the database and the aliases file.
    std::vector<std::string> OtherFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(db->Dir())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("db.sqlite", 0) != 0 && name != "aliases.ini") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<TTestDb> db;
    TCsvOptions options;  // of the exports and imports above
};

INSTANTIATE_TEST_SUITE_P(Engines, CsvFile, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });
class CsvFileSqlite : public CsvFile {};
INSTANTIATE_TEST_SUITE_P(Engine, CsvFileSqlite, testing::Values(false), [](const auto&) { return "SQLite"; });

using ExportFn = std::function<TTdfExportResult(const std::string&)>;
using ImportFn = std::function<TTdfImportResult(const std::string&)>;

// The MariaDB test database, with the export and import of one CSV file beside it.
void WithMariadbCsv(const std::function<void(TTestDb&, const ExportFn&, const ImportFn&)>& check) {
    TTestDb db(false, true);
    const std::string csv = db.Path("t.csv");
    check(
        db,
        [&](const std::string& table) {
            TOpened t(table);
            return TCsvFile(csv).ExportTable(t.table);
        },
        [&](const std::string& table) {
            TOpened t(table);
            return TCsvFile(csv).ImportTable(t.table);
        });
}

}  // namespace

// Every field type goes out byte for byte as the format says, and into an empty copy of
// the table whole, its null date-time included.
TEST_P(CsvFile, EveryFieldTypeIntoAnEmptyCopy) {
    tdftest::CreateEveryTypeTable(*db, "types");
    tdftest::CreateEveryTypeTable(*db, "copy");
    db->Exec("DELETE FROM copy");
    const std::string names =
        Pg() ? "a_auto,b_small,d_int,e_big,f_bool,g_float,h_money,i_bcd,j_date,k_time,l_dt,"
               "m_text,n_memo,o_blob,p_graphic,q_guid\r\n"
             : "a_auto,b_small,c_word,d_int,e_big,f_bool,g_float,h_money,i_bcd,j_date,k_time,"
               "l_dt,m_text,n_memo,o_blob,p_graphic,q_guid\r\n";
    const std::string first =
        Pg() ? "1,-5,-2147483648,9007199254740993,True,0.1,12.34,12345.67,2000-02-29,"
               "13:45:30.250,2000-01-01 12:00:00,a\tb,\"l1\r\nl2\",\0\x01\xff,[3]00FF41,"
               "6f9619ff-8b86-d011-b42d-00c04fc964ff\r\n"s
             : "1,-5,65535,-2147483648,9007199254740993,True,0.1,12.34,12345.67,2000-02-29,"
               "13:45:30.250,2000-01-01 12:00:00,a\tb,\"l1\r\nl2\",\0\x01\xff,[3]00FF41,"
               "6F9619FF-8B86-D011-B42D-00C04FC964FF\r\n"s;
    const std::string second = "2" + std::string(Pg() ? 15 : 16, ',') + "\r\n";

    const TTdfExportResult out = Export("types");
    EXPECT_EQ(out.Records, 2);
    EXPECT_TRUE(out.Warnings.empty());
    EXPECT_EQ(ReadFileBytes(Csv()), names + first + second);

    const TTdfImportResult in = Import("copy");
    EXPECT_EQ(in.Summary, "2 records appended, 0 lines rejected")
        << (in.Rejected.empty() ? "" : in.Rejected[0]);
    EXPECT_TRUE(in.Warnings.empty());
    EXPECT_EQ(ReadRows("copy"), ReadRows("types"));
    EXPECT_EQ(db->StoredRows("copy"), db->StoredRows("types"));
}

// Every value at the edges of each type comes back exactly, those a TDF file cannot hold
// too (infinity, BC dates, microseconds, money's extremes): a comma-separated file
// carries each as the database writes it. Only stored texts that are no value of their
// column's type are left out.
TEST_P(CsvFile, EveryValueSurvivesItsRoundTrip) {
    tdftest::CheckValueRoundTrips(
        *db, false, [this](const std::string& table) { return Export(table); },
        [this](const std::string& table) { return Import(table); });
}

TEST(CsvFileMariadb, EveryValueSurvivesItsRoundTrip) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    WithMariadbCsv([](TTestDb& db, const ExportFn& exportTable, const ImportFn& importTable) {
        tdftest::CheckValueRoundTrips(db, false, exportTable, importTable);
    });
}

// Beyond what a TDF file holds: a null and an empty text stay apart in any text column,
// and text with the separators, quotes and line breaks of the format comes back as it
// was, as do binary values of every byte.
TEST_P(CsvFile, NullEmptyTextAndAwkwardBytesStayApart) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, s text, b bytea)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, s TEXT, b BLOB)");
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "",
        "a,b",
        "say \"hi\"",
        "\"",
        "l1\r\nl2",
        "cr\r",
        "lf\n",
        " spaced ",
        ",",
        "\"\"",
        "\xEF\xBB\xBF"
        "bom",
        "Gr\xC3\xBC\xC3\x9F"
        "e",
    };
    int id = 0;
    db->Insert("t", {engines::Param::MakeInt(++id), engines::Param::MakeNull(), engines::Param::MakeNull()});
    db->Insert("t",
               {engines::Param::MakeInt(++id), engines::Param::MakeText(""), engines::Param::MakeBlob("")});
    db->Insert(
        "t", {engines::Param::MakeInt(++id), engines::Param::MakeText("x"), engines::Param::MakeBlob(every)});
    for (const std::string& text : texts)
        db->Insert("t", {engines::Param::MakeInt(++id), engines::Param::MakeText(text),
                         engines::Param::MakeBlob(text + ",\r\n\"")});
    const TRows stored = db->StoredRows("t");
    ASSERT_EQ(Export("t").Records, id);
    db->Exec("DELETE FROM t");
    EXPECT_EQ(Import("t").Summary, std::to_string(id) + " records appended, 0 lines rejected");
    EXPECT_EQ(db->StoredRows("t"), stored);
}

// Each separator, quote, header choice, null text and mark writes a file that starts as
// it should and reads back into every type and every awkward text exactly, a text that
// is the null text or holds the separator or the quote included.
TEST_P(CsvFile, EveryOptionRoundTripsExactly) {
    tdftest::CreateEveryTypeTable(*db, "types");
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, s text, b bytea)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, s TEXT, b BLOB)");
    const std::vector<std::string> texts = {"",
                                            "a;b",
                                            "a\tb",
                                            "it's",
                                            "say \"hi\"",
                                            "NULL",
                                            "\\N",
                                            "l1\r\nl2",
                                            "|",
                                            "\xEF\xBB\xBF"
                                            "bom",
                                            "-",
                                            "2000-01-01 12:00:00"};
    int id = 0;
    db->Insert("t", {engines::Param::MakeInt(++id), engines::Param::MakeNull(), engines::Param::MakeNull()});
    for (const std::string& text : texts)
        db->Insert("t", {engines::Param::MakeInt(++id), engines::Param::MakeText(text),
                         engines::Param::MakeBlob(text + ";\t'")});
    const TRows storedTypes = db->StoredRows("types");
    const TRows storedTexts = db->StoredRows("t");

    struct Case {
        const char* what;
        TCsvOptions options;
        std::string start;  // the first bytes of the file of t
    };
    const auto with = [](auto change) {
        TCsvOptions o;
        change(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"defaults", {}, "id,s,b\r\n1,,\r\n2,\"\",;\t'\r\n"},
        {"semicolon", with([](auto& o) { o.Separator = ';'; }), "id;s;b\r\n1;;\r\n2;\"\";\";\t'\"\r\n"},
        {"tab", with([](auto& o) { o.Separator = '\t'; }), "id\ts\tb\r\n1\t\t\r\n2\t\"\"\t\";\t'\"\r\n"},
        {"a letter", with([](auto& o) { o.Separator = 'd'; }), "\"id\"dsdb\r\n"},
        {"hyphen", with([](auto& o) { o.Separator = '-'; }), "id-s-b\r\n1--\r\n"},
        {"no header", with([](auto& o) { o.Header = false; }), "1,,\r\n2,\"\",;\t'\r\n"},
        {"single quote", with([](auto& o) { o.Quote = '\''; }), "id,s,b\r\n1,,\r\n2,'',';\t'''\r\n"},
        {"null text", with([](auto& o) {
             o.HasNullText = true;
             o.NullText = "NULL";
         }),
         "id,s,b\r\n1,NULL,NULL\r\n2,\"\",;\t'\r\n"},
        {"empty null text, mark", with([](auto& o) {
             o.HasNullText = true;
             o.ByteOrderMark = true;
         }),
         "\xEF\xBB\xBFid,s,b\r\n1,,\r\n"},
        {"all at once", with([](auto& o) {
             o.Separator = '|';
             o.Quote = '\'';
             o.Header = false;
             o.HasNullText = true;
             o.NullText = "\\N";
             o.ByteOrderMark = true;
         }),
         "\xEF\xBB\xBF"
         "1|\\N|\\N\r\n2|''|';\t'''\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(CsvOptionsProblem(c.options), "");
        options = c.options;
        for (const std::string table : {"types", "t"}) {
            SCOPED_TRACE(table);
            const TTdfExportResult out = Export(table);
            EXPECT_TRUE(out.Warnings.empty()) << out.Warnings.front();
            if (table == "t") {
                EXPECT_EQ(ReadFileBytes(Csv()).substr(0, c.start.size()), c.start);
            }
            db->Exec("DELETE FROM " + table);
            const TTdfImportResult in = Import(table);
            EXPECT_EQ(in.Summary, std::to_string(out.Records) + " records appended, 0 lines rejected")
                << (in.Rejected.empty() ? "" : in.Rejected[0]);
            EXPECT_EQ(db->StoredRows(table), table == "t" ? storedTexts : storedTypes);
        }
    }
}

// Options that would write a file that cannot be read back are refused, saying why; in
// a file without a header row the columns are the fields in order, and a row of
// another width is rejected by its line.
TEST_P(CsvFileSqlite, BadOptionsAreRefusedAndRowsWithoutHeaderGoByPosition) {
    const auto problem = [](char separator, char quote, const char* null) {
        TCsvOptions o;
        o.Separator = separator;
        o.Quote = quote;
        o.HasNullText = null != nullptr;
        if (null) o.NullText = null;
        return CsvOptionsProblem(o);
    };
    EXPECT_EQ(problem('\n', '"', nullptr), "the separator cannot be a line end");
    EXPECT_EQ(problem(',', '\r', nullptr), "the quote character cannot be a line end");
    EXPECT_EQ(problem(';', ';', nullptr), "the separator and the quote character are both ';'");
    EXPECT_EQ(problem(';', '"', "a;b"),
              "the text for null cannot hold the separator, the quote character or a line end");
    EXPECT_EQ(problem(';', '"', "N"), "");

    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, name TEXT, n INT)");
    WriteFileBytes(Csv(), "1;one;10\n2;two\n3;three;30;x\n4;'a;b';-\n");
    options.Separator = ';';
    options.Quote = '\'';
    options.Header = false;
    options.HasNullText = true;
    options.NullText = "-";
    const TTdfImportResult in = Import("t");
    EXPECT_EQ(in.Summary, "2 records appended, 2 lines rejected");
    ASSERT_EQ(in.Rejected.size(), 2u);
    EXPECT_EQ(in.Rejected[0], "line 2: the row has 2 values where the table has 3 data fields");
    EXPECT_EQ(db->StoredRows("t"),
              (TRows{{"integer:1", "text:'one'", "integer:10"}, {"integer:4", "text:'a;b'", "null:NULL"}}));
}

// Fields chosen for the columns take the place of the header's names: a column may go
// to any field or to none.
TEST_P(CsvFileSqlite, ChosenColumnFieldsTakeThePlaceOfTheHeader) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, name TEXT, n INT)");
    WriteFileBytes(Csv(), "x,y,z\n5,skipped,1\n7,also,2\n");
    TOpened t("t");
    TCsvFile file(Csv());
    file.SetColumnFields({"n", "", "id"});
    EXPECT_EQ(file.ImportTable(t.table).Summary, "2 records appended, 0 lines rejected");
    EXPECT_EQ(db->StoredRows("t"),
              (TRows{{"integer:1", "null:NULL", "integer:5"}, {"integer:2", "null:NULL", "integer:7"}}));
    file.SetColumnFields({"n", "name", "N"});
    EXPECT_THROW(
        {
            try {
                file.ImportTable(t.table);
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), "The field n is chosen for two columns; no records were appended");
                throw;
            }
        },
        EConvertError);
}

// The first row's names pair with the table's fields in any order and letter case;
// a row the database refuses, one of another width (shorter or longer) or a malformed
// one is rejected by the line it starts on, and the counts are exact.
TEST_P(CsvFile, RowsPairByNameAndRejectedLinesAreCounted) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, name text NOT NULL, n int4)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL, n INT)");
    WriteFileBytes(Csv(),
                   "\xEF\xBB\xBF"
                   "NAME,extra,Id\n"
                   "\"two\nlines\",x,1\n"  // lines 2 and 3
                   "dup,x,1\n"             // line 4: the key again
                   "short,2\n"             // line 5
                   ",x,3\n"                // an empty name where no null can go: the empty text
                   "\"open\"close,x,4\n"   // line 7
                   "\"\",x,5\n"
                   "long,x,6,\n");  // line 9: one value more, if only an empty one
    const TTdfImportResult r = Import("t");
    EXPECT_EQ(r.MatchedFields, 2);
    EXPECT_EQ(r.Summary, "3 records appended, 4 lines rejected");
    EXPECT_EQ(r.Warnings, (std::vector<std::string>{
                              "the column 'extra' of the file names no field of the table t; its values are "
                              "not imported"}));
    ASSERT_EQ(r.Rejected.size(), 4u);
    EXPECT_EQ(r.Rejected[0].rfind("line 4: ", 0), 0u) << r.Rejected[0];
    EXPECT_EQ(r.Rejected[1], "line 5: the row has 2 values where the first row names 3 fields");
    EXPECT_EQ(r.Rejected[2], "line 7: the quoted value 1 is followed by other text");
    EXPECT_EQ(r.Rejected[3], "line 9: the row has 4 values where the first row names 3 fields");
    EXPECT_EQ(ReadRows("t"),
              (TRows{{"1", "two\nlines", "<null>"}, {"3", "", "<null>"}, {"5", "", "<null>"}}));

    WriteFileBytes(Csv(), "other,names\r\n1,2\r\n");
    const TTdfImportResult none = Import("t");
    EXPECT_EQ(none.MatchedFields, 0);
    EXPECT_EQ(none.Summary, "No field of the file matches a field of the table t; no records were appended");

    WriteFileBytes(Csv(), "");
    try {
        Import("t");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "The file " + Csv() + " is empty: it has no row of field names");
    }
    std::filesystem::remove(Csv());
    EXPECT_THROW(Import("t"), EFileError);
    EXPECT_EQ(db->Count("t"), 3);
}

// A value the field cannot take rejects its line; a graphic text that does not read
// ends the import after the records before it.
TEST_P(CsvFile, BadValuesRejectOrEndTheImport) {
    db->Exec(Pg() ? "CREATE TABLE t (id int4 PRIMARY KEY, d timestamp, g graphic)"
                  : "CREATE TABLE t (id INT PRIMARY KEY, d DATETIME TEXT, g GRAPHIC BLOB)");
    WriteFileBytes(Csv(),
                   "id,d,g\r\n"
                   "1,2000-01-01T12:00,[1]41\r\n"
                   "2,2000-13-01 00:00:00,\r\n"  // no such month: rejected
                   "3,,[x]41\r\n"                // ends the import
                   "4,,\r\n");
    TOpened t("t");
    TCsvFile file(Csv());
    try {
        file.ImportTable(t.table);
        ADD_FAILURE() << "no error";
    } catch (const ETdfImportError& e) {
        EXPECT_STREQ(e.what(), "line 4: '' is not a valid integer value");
        EXPECT_EQ(e.Partial().Summary, "1 records appended, 1 lines rejected");
        ASSERT_EQ(e.Partial().Rejected.size(), 1u);
        EXPECT_EQ(e.Partial().Rejected[0].rfind("line 3: ", 0), 0u) << e.Partial().Rejected[0];
    }
    EXPECT_EQ(t.table.State(), dsBrowse);
    EXPECT_EQ(ReadRows("t"), (TRows{{"1", "2000-01-01 12:00:00", "A"}}));
}

// A cancel of an import stores nothing; a cancel, a failure or a kill of an export
// leaves the file that was there as it was, and no temporary file.
TEST_P(CsvFileSqlite, CancelsAndFailuresChangeNothing) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
    std::string data = "id,v\r\n";
    for (int i = 1; i <= 9000; ++i) data += std::to_string(i) + ",\"v\r\n\"\r\n";
    WriteFileBytes(Csv(), data);
    std::vector<std::int64_t> seen;
    const TTdfImportResult r = Import("t", [&](const TTdfProgress& p) {
        seen.push_back(p.Records);
        EXPECT_EQ(p.TotalBytes, data.size());
        return p.Records < 8192;
    });
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4096, 8192}));
    EXPECT_EQ(r.Summary, "Import cancelled at line 16384; no records were appended");
    EXPECT_EQ(db->Count("t"), 0);

    EXPECT_EQ(Import("t").Appended, 9000);
    WriteFileBytes(Csv(), "old");
    seen.clear();
    const TTdfExportResult cancelled = Export("t", [&](const TTdfProgress& p) {
        seen.push_back(p.Records);
        return p.Records < 9000;  // the last report, after every record
    });
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4096, 8192, 9000}));
    EXPECT_EQ(ReadFileBytes(Csv()), "old");
    EXPECT_EQ(OtherFiles(), (std::vector<std::string>{"x.csv"}));

    // A folder in the way of the file: the export fails when it puts the file in place.
    std::filesystem::create_directory(db->Path("dir.csv"));
    std::filesystem::create_directory(db->Path("dir.csv/inside"));
    {
        TOpened t("t");
        TCsvFile file(db->Path("dir.csv"));
        EXPECT_THROW(file.ExportTable(t.table), EFileError);
        t.table.Close();
        EXPECT_THROW(file.ExportTable(t.table), EDatabaseError);
    }
    EXPECT_EQ(OtherFiles(), (std::vector<std::string>{"dir.csv", "x.csv"}));

    pid_t child = ::fork();
    if (child == 0) {
        TOpened t("t");
        TCsvFile file(Csv());
        file.SetProgressHandler([](const TTdfProgress&) {
            ::raise(SIGKILL);
            return true;
        });
        file.ExportTable(t.table);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFileBytes(Csv()), "old");
    EXPECT_EQ(OtherFiles(), (std::vector<std::string>{"dir.csv", "x.csv"}));
}

// The file lands only where the user pointed (see CheckExportTarget).
TEST_P(CsvFileSqlite, ExportReplacesOnlyRegularFiles) {
    db->Exec("CREATE TABLE t (id INT PRIMARY KEY)");
    db->Exec("INSERT INTO t VALUES (1)");
    tdftest::CheckExportTarget(Csv(), [&] { Export("t"); });
}

namespace {

// A file lacking columns: they get their DEFAULT, or null, as the engines' own importers
// give them; a file naming a field twice is refused by that field's name.
void CheckMissingAndTwiceNamedColumns(TTestDb& db, const std::string& ddl, const TRows& expected) {
    db.Exec(ddl);
    const std::string csv = db.Path("m.csv");
    WriteFileBytes(csv, "id,a\r\n1,x\r\n2,y\r\n");
    TOpened t("t");
    TCsvFile file(csv);
    const TTdfImportResult r = file.ImportTable(t.table);
    EXPECT_EQ(r.Summary, "2 records appended, 0 lines rejected") << (r.Rejected.empty() ? "" : r.Rejected[0]);
    EXPECT_TRUE(r.Warnings.empty()) << r.Warnings[0];
    EXPECT_EQ(db.StoredRows("t"), expected);

    for (const std::string names : {"id,a,a", "a,id,A"}) {
        WriteFileBytes(csv, names + "\r\n3,z,z\r\n");
        try {
            file.ImportTable(t.table);
            ADD_FAILURE() << names;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The row of field names of " + csv + " names the field a twice (columns " +
                          (names == "id,a,a" ? "2 and 3" : "1 and 3") + "); no records were appended");
        }
    }
    EXPECT_EQ(db.Count("t"), 2);
}

}  // namespace

TEST_P(CsvFile, MissingColumnsGetTheirDefaultAndTwiceNamedOnesAreRefused) {
    if (Pg())
        CheckMissingAndTwiceNamedColumns(
            *db,
            "CREATE TABLE t (id int4 PRIMARY KEY, a text, note text DEFAULT 'dflt', flag bool DEFAULT true, "
            "memo memo, n int4 DEFAULT 7)",
            {{"1", "x", "dflt", "true", "<null>", "7"}, {"2", "y", "dflt", "true", "<null>", "7"}});
    else
        CheckMissingAndTwiceNamedColumns(
            *db,
            "CREATE TABLE t (id INT PRIMARY KEY, a TEXT, note TEXT DEFAULT 'dflt', flag BOOLEAN DEFAULT 1, "
            "memo CLOB, n INT DEFAULT 7)",
            {{"integer:1", "text:'x'", "text:'dflt'", "integer:1", "null:NULL", "integer:7"},
             {"integer:2", "text:'y'", "text:'dflt'", "integer:1", "null:NULL", "integer:7"}});
}

TEST(CsvFileMariadb, MissingColumnsGetTheirDefaultAndTwiceNamedOnesAreRefused) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    TTestDb db(false, true);
    CheckMissingAndTwiceNamedColumns(
        db,
        "CREATE TABLE t (id int PRIMARY KEY, a text, note varchar(9) DEFAULT "
        "'dflt', flag bool DEFAULT 1, memo longtext, n int DEFAULT 7)",
        {{"1", "x", "dflt", "1", "<null>", "7"}, {"2", "y", "dflt", "1", "<null>", "7"}});
}

TEST_P(CsvFileSqlite, BooleansHoldingOtherNumbersKeepThem) {
    tdftest::CheckBooleanNumbers(
        *db, false, [this](const std::string& table) { return Export(table); },
        [this](const std::string& table) { return Import(table); });
}

TEST(CsvFileMariadb, BooleansHoldingOtherNumbersKeepThem) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    WithMariadbCsv([](TTestDb& db, const ExportFn& exportTable, const ImportFn& importTable) {
        tdftest::CheckBooleanNumbers(db, false, exportTable, importTable);
    });
}

// Tables that cannot undo a write (MyISAM, Aria, MEMORY) hold exactly what the counts say:
// a refused line of a batch keeps neither a part of the batch twice nor too little, and a
// cancel says what stays stored.
TEST(CsvFileMariadb, TablesThatCannotUndoHoldWhatTheCountsSay) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    TTestDb db(false, true);
    const std::string csv = db.Path("n.csv");
    const auto import = [&](TTdfProgressHandler progress = {}) {
        TOpened t("t");
        TCsvFile file(csv);
        file.SetProgressHandler(std::move(progress));
        return file.ImportTable(t.table);
    };
    for (const char* engine : {"MyISAM", "Aria", "MEMORY"}) {
        for (const char* key : {"", " PRIMARY KEY"}) {
            // Line 7 is refused: a value too long, or (with a key) its id again.
            for (const char* refused : {"6,toolong", "2,x"}) {
                const std::string what = std::string(engine) + key + " " + refused;
                if (std::string(key).empty() && std::string(refused) == "2,x") continue;
                db.Exec("DROP TABLE IF EXISTS t");
                db.Exec("CREATE TABLE t (id int" + std::string(key) +
                        ", v varchar(3) NOT NULL) ENGINE=" + engine);
                std::string data = "id,v\n";
                for (int line = 2; line <= 11; ++line)
                    data += line == 7 ? std::string(refused) + "\n" : std::to_string(line) + ",v\n";
                WriteFileBytes(csv, data);
                const TTdfImportResult r = import();
                EXPECT_EQ(r.Summary, "9 records appended, 1 lines rejected") << what;
                ASSERT_EQ(r.Rejected.size(), 1u) << what;
                EXPECT_EQ(r.Rejected[0].rfind("line 7: ", 0), 0u) << what << ": " << r.Rejected[0];
                EXPECT_EQ(db.Count("t"), 9) << what;
            }
        }
        // A cancel after the first batch keeps that batch, and says so.
        db.Exec("DELETE FROM t");
        std::string data = "id,v\n";
        for (int i = 1; i <= 30000; ++i) data += std::to_string(i) + ",v\n";
        WriteFileBytes(csv, data);
        const TTdfImportResult r = import([](const TTdfProgress& p) { return p.Records < 24576; });
        EXPECT_TRUE(r.Cancelled) << engine;
        EXPECT_EQ(r.Appended, db.Count("t")) << engine;
        EXPECT_EQ(r.Summary, "Import cancelled at line 24577; " + std::to_string(db.Count("t")) +
                                 " records were stored before the import stopped; " + engine +
                                 " tables cannot undo them")
            << engine;
        EXPECT_GT(db.Count("t"), 0) << engine;
    }
}

// A Spider table over two shards (databases of the same test server) refuses SAVEPOINT
// once it has been written in a transaction: the import goes without one, whole, and its
// refused lines are counted exactly.
TEST(CsvFileMariadb, AnImportIntoASpiderTableIsWhole) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    TTestDb db(false, true);
    try {
        db.Exec("INSTALL SONAME 'ha_spider'");
    } catch (const EDatabaseError&) {  // installed already, by this run or an earlier one
    }
    db.Exec("SET GLOBAL spider_same_server_link = 1");
    std::string socket;
    {
        auto rs = db.Conn().Query("SELECT @@socket", {});
        ASSERT_TRUE(rs->Next() && rs->GetText(0, ftString, socket));
    }
    const std::string name = db.PgDatabase();
    for (const char* shard : {"_a", "_b"}) {
        db.Exec("CREATE DATABASE " + name + shard);
        db.Exec("CREATE TABLE " + name + shard + ".s (id int PRIMARY KEY, v varchar(3) NOT NULL)");
        db.Exec("CREATE SERVER " + name + shard + " FOREIGN DATA WRAPPER mysql OPTIONS (SOCKET '" + socket +
                "', USER 'rowferry', DATABASE '" + name + shard + "')");
    }
    db.Exec(
        "CREATE TABLE t (id int PRIMARY KEY, v varchar(3) NOT NULL) ENGINE=SPIDER"
        " COMMENT='wrapper \"mysql\", table \"s\"' PARTITION BY KEY (id) (PARTITION pa COMMENT='srv \"" +
        name + "_a\"', PARTITION pb COMMENT='srv \"" + name + "_b\"')");
    std::string data = "id,v\n";
    for (int i = 1; i <= 25000; ++i)
        data += i == 7 ? "7,toolong\n" : i == 21000 ? "3,dup\n" : std::to_string(i) + ",v\n";
    const std::string csv = db.Path("s.csv");
    WriteFileBytes(csv, data);
    TTdfImportResult r;
    {
        TOpened t("t");
        r = TCsvFile(csv).ImportTable(t.table);
    }
    EXPECT_EQ(r.Summary, "24998 records appended, 2 lines rejected");
    ASSERT_EQ(r.Rejected.size(), 2u);
    EXPECT_EQ(r.Rejected[0].rfind("line 8: ", 0), 0u) << r.Rejected[0];
    EXPECT_EQ(r.Rejected[1].rfind("line 21001: ", 0), 0u) << r.Rejected[1];
    EXPECT_EQ(db.Count("t"), 24998);
    db.Exec("DROP TABLE t");
    for (const char* shard : {"_a", "_b"}) {
        db.Exec("DROP SERVER " + name + shard);
        db.Exec("DROP DATABASE " + name + shard);
    }
}

// An import onto a disk that fills up says that the disk is full, and stores nothing.
// The disk is a private tmpfs of 256 kB (mounting one needs root).
TEST(CsvFileFullDisk, ImportSaysTheDiskIsFull) {
    char tmpl[] = "/tmp/rfcsvfull.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string disk = dir + "/disk";
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
        const std::string why = std::strerror(errno);
        std::filesystem::remove_all(dir);
        if (pgtest::NothingSkips()) FAIL() << "a small tmpfs cannot be mounted (" << why << ")";
        GTEST_SKIP() << "a small tmpfs cannot be mounted (" << why << ")";
    }
    struct TUnmount {
        std::string dir, disk;
        ~TUnmount() {
            ::umount2(disk.c_str(), MNT_DETACH);
            std::filesystem::remove_all(dir);
        }
    } unmount{dir, disk};
    engines::OpenSqlite(disk + "/db.sqlite", true)
        ->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", {});
    WriteFileBytes(dir + "/aliases.ini", "[T]\r\nDriver=SQLITE\r\nPath=disk/db.sqlite\r\n");
    TSession::Default().SetAliasesFile(dir + "/aliases.ini");
    // The disk fills at the commit (the records fit the page cache), or while they are
    // written, which ends the transaction.
    for (const int rows : {2000, 20000}) {
        SCOPED_TRACE(rows);
        std::string csv = "id,v\r\n";
        for (int i = 1; i <= rows; ++i) csv += std::to_string(i) + "," + std::string(400, 'x') + "\r\n";
        WriteFileBytes(dir + "/t.csv", csv);
        TOpened t("t");
        try {
            TCsvFile(dir + "/t.csv").ImportTable(t.table);
            ADD_FAILURE() << "the import did not fail";
        } catch (const EDatabaseError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message,
                      "Records appended were not stored: the disk is full (database or disk is full); 0 "
                      "records appended, 0 lines rejected");
        }
        auto rs = engines::OpenSqlite(disk + "/db.sqlite", false)->Query("SELECT count(*) FROM t", {});
        ASSERT_TRUE(rs->Next());
        EXPECT_EQ(rs->GetParam(0).i, 0);
    }
}
