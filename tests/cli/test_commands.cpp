// The command-line commands on real databases: output, errors and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../OdbcTestConfig.h"
#include "../PgReplica.h"
#include "../tdf/TdfTestDb.h"
#include "CliRun.h"
#include "CommandLine.h"
#include "IniFile.h"

using tdftest::ReadFileBytes;
using tdftest::ReadRows;
using tdftest::TRows;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

// Fixture for tests that run once on SQLite and once on PostgreSQL. gtest builds a new fixture
// object for each test and parameter, so each test starts from the empty table t that SetUp
// creates and sees no rows from another. A parameter of true means PostgreSQL, and tests use
// GetParam() wherever the SQL or the expected text differs between the engines.
class Commands : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Asked before the database is made, because with a parameter of true the TTestDb on the
        // next line needs that server.
        if (GetParam()) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        db = std::make_unique<TTestDb>(GetParam());
        // The two statements give t the same four fields in the same order, so that one expected
        // header, "id|v|n|d|", serves both engines. A column added to one must be added to the
        // other and to the INSERT in Fill, which names no columns.
        db->Exec(GetParam() ? "CREATE TABLE t (id int4 PRIMARY KEY, v text, n int4, d timestamp)"
                            : "CREATE TABLE t (id INT PRIMARY KEY, v TEXT, n INT, d DATETIME TEXT)");
        // The tests that pass --index n look this index up by its field, not by the name t_n.
        db->Exec("CREATE INDEX t_n ON t (n)");
    }
    // Runs the command with the test's aliases file.
    TRun Run(std::vector<std::string> args) {
        // args is a copy, so the caller's list stays as it was. The option goes in front of the
        // command name, which leaves the order of the caller's own arguments untouched.
        args.insert(args.begin(), {"--aliases", db->AliasesFile()});
        return RunCli(args);
    }
    // Row i holds id i, text "v" and i, n = i % 3 and six o'clock on day i % 9 + 1 of January
    // 2000. Row 5 is thus 5, 'v5', 2, 2000-01-06 06:00:00. The day stays between 1 and 9, so the
    // "0" written before it always makes two digits. Six o'clock is a quarter of a day, which a
    // TDF file shows as ".25".
    void Fill(int rows) {
        for (int i = 1; i <= rows; ++i)
            db->Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', " +
                     std::to_string(i % 3) + ", '2000-01-0" + std::to_string(i % 9 + 1) + " 06:00:00')");
    }
    // Writes a header and its data file for table t. The data file's name is the header's base
    // name followed by the table's name, so in.TDF goes with int.dat. The header leaves out the
    // field n, so records imported from it have a null there. Each call replaces the data, so a
    // test can call it again for a second import.
    void WriteTdf(const std::string& data) {
        TIniFile ini(db->Path("in.TDF"));
        ini.WriteString("t", "FieldNames", "id|v|d|");
        ini.WriteString("t", "FieldTypes", "ftInteger|ftString|ftDateTime|");
        ini.WriteInteger("t", "NoOfFields", 3);
        WriteFileBytes(db->Path("int.dat"), data);
    }

    // Set in SetUp and not before, so a test body may use it but a constructor of the fixture or
    // of a derived class may not.
    std::unique_ptr<TTestDb> db;
};

// The lambda turns the parameter into the end of the test's name, so a failure shows its engine at
// once instead of an index.
INSTANTIATE_TEST_SUITE_P(Engines, Commands, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace

TEST_P(Commands, ListsAliasesAndTables) {
    std::string aliases = ReadFileBytes(db->AliasesFile());
    // The section is added behind the existing ones, and the expected output lists the aliases in
    // the order of the file. The file second.sqlite need not exist, since listing aliases does not
    // open their databases.
    WriteFileBytes(db->AliasesFile(), aliases + "[Second]\r\nDriver=SQLITE\r\nPath=second.sqlite\r\n");
    db->Exec("CREATE TABLE another (x INT)");
    TRun r = Run({"aliases"});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(r.out, "T\nSecond\nDEMO\n");  // the built-in database stays offered
    EXPECT_EQ(r.err, "");
    r = Run({"tables", "T"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // "another" was created after t but is listed before it: the names come sorted, not in order
    // of creation.
    EXPECT_EQ(r.out, "another\nt\n");
    r = Run({"tables", "Nope"});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: Unknown alias: Nope\n");
}

TEST_P(Commands, ExportDeleteAllImportRoundTrip) {
    Fill(3);
    // Kept from before the export, so that the last check compares the imported rows with what the
    // database held and not with what the file says.
    TRows before = ReadRows("t");
    // The file gets ".TDF" whatever its extension.
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("out.txt")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // The output names the data file, outt.dat, made of the base name "out" and the table "t". The
    // header out.TDF is not mentioned.
    EXPECT_EQ(r.out, "3 records exported to " + db->Path("outt.dat") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TIniFile(db->Path("out.TDF")).ReadString("t", "FieldNames", ""), "id|v|n|d|");
    // Day and time are one number: 2000-01-02 06:00 is 20000102 and a quarter of a day,
    // "20000102.25". Each field, the last one too, ends with "|", and each record with CR LF.
    EXPECT_EQ(ReadFileBytes(db->Path("outt.dat")),
              "1|v1|1|20000102.25|\r\n2|v2|2|20000103.25|\r\n3|v3|0|20000104.25|\r\n");

    // Without --yes the command is refused as bad usage, and the next check makes sure that the
    // refusal came before any row was deleted.
    EXPECT_EQ(Run({"delete-all", "--alias", "T", "--table", "t"}).code, cli::ExitUsage);
    EXPECT_EQ(ReadRows("t").size(), 3u);
    r = Run({"delete-all", "--alias", "T", "--table", "t", "--yes"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_TRUE(ReadRows("t").empty());

    // Naming the data file imports through the header beside it.
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("out.dat")});
    // The export wrote out.TDF and outt.dat, so no out.dat exists. The name given is only reduced
    // to its base, from which the header is found, and the header with the table's name leads to
    // the data.
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "3 records appended, 0 lines rejected\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadRows("t"), before);
}

// The same database through its ODBC data source: listed, and exported, emptied and
// imported again byte for byte as through its own alias.
TEST_P(Commands, AnOdbcDataSourceExportsAndImportsAsTheNativeAliasDoes) {
    odbctest::OdbcConfig config;
    // A data source is registered for the whole system, so its name must not meet one that is
    // already there. The test below for a full line of the output relies on that as well.
    const std::string dsn = odbctest::OdbcConfig::UniqueName("rf_cli");
    if (db->Pg())
        config.AddSystemSource(dsn, odbctest::PgDriver, odbctest::PgSourceKeys(db->PgDatabase()));
    else
        config.AddSystemSource(dsn, odbctest::SqliteDriver, "Database=" + db->Path("db.sqlite") + "\n");
    // Rows 1 to 6 have n = 1, 2, 0, 1, 2, 0, so the index order has ties to settle and the filter
    // n = '1' picks the records 1 and 4.
    Fill(6);
    const TRows stored = db->StoredRows("t");
    TRun r = Run({"aliases"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // The line ends on both sides make this a match of the whole line and not of a part of a
    // longer name. The one in front is there because the test's own alias T is listed first.
    EXPECT_NE(r.out.find("\n" + dsn + "\n"), std::string::npos) << r.out;
    // The first element is written with its full type because the type of the list is deduced from
    // it; the two bare brace lists after it could not supply one.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--index", "n", "--descending"}, {"--filter", "(n = '1')"}}) {
        std::vector<std::string> native{"export", "--alias", "T", "--table", "t"},
            odbc{"export", "--alias", dsn, "--table", "t"};
        native.insert(native.end(), options.begin(), options.end());
        odbc.insert(odbc.end(), options.begin(), options.end());
        native.push_back(db->Path("native.txt"));
        odbc.push_back(db->Path("odbc.txt"));
        // ASSERT and not EXPECT: if either export failed, the comparison below would read files
        // that were not written, or those of the round before.
        ASSERT_EQ(Run(native).code, cli::ExitOk);
        r = Run(odbc);
        ASSERT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.err, "");
        // The number of options printed on failure tells the rounds apart: 0 for the whole table,
        // 3 for the index order, 2 for the filter.
        EXPECT_EQ(ReadFileBytes(db->Path("odbct.dat")), ReadFileBytes(db->Path("nativet.dat")))
            << options.size();
        // The two defaults differ on purpose. Were the key missing from both headers, equal
        // defaults would compare as equal and hide it.
        EXPECT_EQ(TIniFile(db->Path("odbc.TDF")).ReadString("t", "FieldTypes", "x"),
                  TIniFile(db->Path("native.TDF")).ReadString("t", "FieldTypes", "y"));
    }
    // The loop's last export held only the filtered records, so the whole table is written once
    // more before it is emptied.
    r = Run({"export", "--alias", dsn, "--table", "t", db->Path("all.txt")});
    ASSERT_EQ(r.code, cli::ExitOk) << r.err;
    r = Run({"delete-all", "--alias", dsn, "--table", "t", "--yes"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(db->Count("t"), 0);
    r = Run({"import", "--alias", dsn, "--table", "t", db->Path("all.dat")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "6 records appended, 0 lines rejected\n");
    EXPECT_EQ(db->StoredRows("t"), stored);
    // A record the database refuses is reported and the rest are stored.
    WriteTdf("7|seven|20000101.5|\r\n1|again|20000101.5|\r\n8|eight|20000101.5|\r\n");
    r = Run({"import", "--alias", dsn, "--table", "t", db->Path("in.TDF")});
    EXPECT_EQ(r.out, "2 records appended, 1 lines rejected\n");
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest. The other tests use the same form.
    EXPECT_EQ(r.err.rfind("rowferry: line 2: ", 0), 0u) << r.err;  // the driver's own words follow
    // Six records from before plus the new ones with ids 7 and 8; the line with id 1 met an
    // existing key.
    EXPECT_EQ(db->Count("t"), 8);
}

// With --format csv the file named is the comma-separated file itself, both ways; a
// row the database refuses is named and counted as with a TDF file.
TEST_P(Commands, CsvExportAndImport) {
    Fill(3);
    const TRows before = ReadRows("t");
    TRun r = Run(
        {"export", "--alias", "T", "--table", "t", "--format", "csv", "--index", "n", db->Path("out.txt")});
    // The index on n gives the order 0, 1, 2, which is the ids 3, 1, 2. The order therefore shows
    // in the file and cannot be mistaken for that of the key.
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "3 records exported to " + db->Path("out.txt") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(db->Path("out.txt")),
              "id,v,n,d\r\n3,v3,0,2000-01-04 06:00:00\r\n1,v1,1,2000-01-02 06:00:00\r\n2,v2,2,2000-01-03 "
              "06:00:00\r\n");
    // A CSV export is a single file whose first line carries the field names, so no TDF header may
    // appear beside it.
    EXPECT_FALSE(std::filesystem::exists(db->Path("out.TDF")));
    // Any fields order it, indexed or not, and --descending turns it all round.
    r = Run({"export", "--alias", "T", "--table", "t", "--format", "csv", "--order", "d, v", "--descending",
             db->Path("out.txt")});
    // The same file is written again, so its old content has to be replaced. Descending by d gives
    // the ids 3, 2, 1, and v never decides here because the dates all differ.
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(ReadFileBytes(db->Path("out.txt")),
              "id,v,n,d\r\n3,v3,0,2000-01-04 06:00:00\r\n2,v2,2,2000-01-03 06:00:00\r\n1,v1,1,2000-01-02 "
              "06:00:00\r\n");

    EXPECT_EQ(Run({"delete-all", "--alias", "T", "--table", "t", "--yes"}).code, cli::ExitOk);
    // Here the format is given as one argument with "=", while the exports above pass it as two;
    // both spellings have to be understood.
    r = Run({"import", "--alias", "T", "--table", "t", "--format=csv", db->Path("out.txt")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "3 records appended, 0 lines rejected\n");
    // The file lists the ids as 3, 2, 1, and the rows still compare equal, since what counts is
    // the table's content and not the order of the inserts.
    EXPECT_EQ(ReadRows("t"), before);

    WriteFileBytes(db->Path("more.csv"), "id,v\n4,\"four,\nlines\"\n1,again\n");
    r = Run({"import", "--alias", "T", "--table", "t", "--format", "csv", db->Path("more.csv")});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "1 records appended, 1 lines rejected\n");
    EXPECT_EQ(r.err.rfind("rowferry: line 4: ", 0), 0u) << r.err;
    EXPECT_EQ(db->Count("t"), 4);
}

// The CSV options shape the file written and read; one that makes no readable file, or
// one given for a file that is no CSV file, is refused as bad usage and nothing runs.
TEST_P(Commands, CsvOptionsShapeTheFile) {
    Fill(2);
    const TRows before = ReadRows("t");
    // The null has to be set after "before" is read, so that the two snapshots differ and the
    // check further down can show that they do.
    db->Exec("UPDATE t SET v = NULL WHERE id = 2");
    const TRows withNull = ReadRows("t");
    TRun r = Run({"export", "--alias", "T", "--table", "t", "--separator", "tab", "--no-header", "--quote",
                  "'", "--null", "NULL", "--bom", db->Path("out.csv")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // The BOM stands in a literal of its own because a hex escape takes in all the hex digits that
    // follow it: in one literal, the "1" of the first record would become part of the last escape.
    // The second record shows the text chosen for null without quotes.
    EXPECT_EQ(ReadFileBytes(db->Path("out.csv")),
              "\xEF\xBB\xBF"
              "1\tv1\t1\t2000-01-02 06:00:00\r\n2\tNULL\t2\t2000-01-03 06:00:00\r\n");
    EXPECT_EQ(Run({"delete-all", "--alias", "T", "--table", "t", "--yes"}).code, cli::ExitOk);
    // The separator is given here as the tab character itself, where the export used the word
    // "tab". No --quote is needed, because no value in the file had to be quoted.
    r = Run({"import", "--alias", "T", "--table", "t", "--separator=\t", "--no-header", "--null", "NULL",
             db->Path("out.csv")});
    EXPECT_EQ(r.out, "2 records appended, 0 lines rejected\n") << r.err;
    EXPECT_EQ(ReadRows("t"), withNull);
    // Guards the check above: if the UPDATE had changed nothing, the comparison would pass without
    // any null having gone through the file.
    EXPECT_NE(withNull, before);

    const std::string usage = "\nTry 'rowferry --help' for more information.\n";
    // Each entry pairs the options with the exact message. The error output must be that message
    // and the usage hint, with nothing before or after.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--separator", ";;"}, "the separator ';;' is not one character (or 'tab')"},
             {{"--quote", ""}, "the quote '' is not one character"},
             {{"--separator", ";", "--quote", ";"}, "the separator and the quote character are both ';'"},
             {{"--null", "a,b"},
              "the text for null cannot hold the separator, the quote character or a line end"},
             {{"--format", "tdf", "--separator", ";"},
              "option '--separator' is for CSV files (a FILE.csv or --format csv)"},
         }) {
        std::vector<std::string> command = {"export", "--alias", "T", "--table", "t"};
        command.insert(command.end(), args.begin(), args.end());
        // The entry that starts with --format tdf needs a .tdf name. With x.csv, the name and the
        // format would disagree, which is another error, and the one about the separator would not
        // be reached.
        command.push_back(db->Path(args.front() == "--format" ? "x.tdf" : "x.csv"));
        r = Run(command);
        EXPECT_EQ(r.code, cli::ExitUsage) << message;
        EXPECT_EQ(r.err, "rowferry: " + message + usage);
    }
    // The option is known and the file is a readable CSV file, but --bom only concerns writing. It
    // is refused by name instead of being silently ignored.
    r = Run({"import", "--alias", "T", "--table", "t", "--bom", db->Path("out.csv")});
    EXPECT_EQ(r.err, "rowferry: option '--bom' does not apply to 'import'" + usage);
    // Checked after all the refused exports, which shows that the options are judged before the
    // output file is created. The row count below shows the same for the refused import.
    EXPECT_FALSE(std::filesystem::exists(db->Path("x.csv")));
    EXPECT_EQ(db->Count("t"), 2);
}

// A spreadsheet is written by its name or --format xlsx, and only written.
TEST_P(Commands, SpreadsheetsAreExportedOnly) {
    Fill(2);
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("out.xlsx")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "2 records exported to " + db->Path("out.xlsx") + "\n");
    // An xlsx file is a ZIP package, and those begin with the letters "PK". This is enough to tell
    // it from a text file that merely got the name.
    EXPECT_EQ(ReadFileBytes(db->Path("out.xlsx")).substr(0, 2), "PK");
    // The name has no extension, so the format can come only from the option here, while the
    // export above had only the name to go by.
    r = Run({"export", "--alias", "T", "--table", "t", "--format", "xlsx", db->Path("sheet")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("out.xlsx")});
    // The command line itself is well formed, so this counts as an error of the run, exit code
    // ExitError, and not as bad usage.
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: Spreadsheets are written only; export the sheet as CSV to import it\n");
    EXPECT_EQ(db->Count("t"), 2);
}

// The file named is the file read or written: ".csv" is CSV and ".tdf" TDF without
// --format (a stale header beside a CSV file stays unread), and --format must agree
// with such an extension.
TEST_P(Commands, FormatFollowsTheFileName) {
    Fill(2);
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("out.CSV")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // Upper-case ".CSV" is recognised like ".csv". Only the start of the file is compared, as the
    // records themselves are covered by another test.
    EXPECT_EQ(ReadFileBytes(db->Path("out.CSV")).rfind("id,v,n,d\r\n1,v1,", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(db->Path("out.TDF")));
    // Puts in.TDF and int.dat beside the in.csv written next. The record in them has id 7 and the
    // one in the CSV file id 3, so the rows stored tell which file was read.
    WriteTdf("7|stale|20000101.|\r\n");
    WriteFileBytes(db->Path("in.csv"), "id,v\n3,fresh\n");
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.csv")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "1 records appended, 0 lines rejected\n");
    // The header on disk is in.TDF, so a name that differs only in the case of its extension must
    // still lead to it.
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.tdf")});
    EXPECT_EQ(r.out, "1 records appended, 0 lines rejected\n") << r.err;
    // "20000101." has no digits after the point, which means midnight. n reads as null because the
    // header does not list it.
    EXPECT_EQ(ReadRows("t").back(),
              (std::vector<std::string>{"7", "stale", "<null>", "2000-01-01 00:00:00"}));

    // Each entry holds the format asked for, a file whose extension says otherwise, and the words
    // the message uses for that file.
    for (const auto& [format, file, named] :
         {std::tuple{"tdf", "in.csv", "a comma-separated file, not a Tagged Data File"},
          std::tuple{"csv", "in.TDF", "a Tagged Data File, not a comma-separated file"}}) {
        // The import and the export have to refuse with the same text. For the export this also
        // means that the existing in.csv and in.TDF are not written over.
        for (const char* command : {"import", "export"}) {
            r = Run({command, "--alias", "T", "--table", "t", "--format", format, db->Path(file)});
            EXPECT_EQ(r.code, cli::ExitUsage);
            EXPECT_EQ(r.err, "rowferry: The name of " + db->Path(file) + " says it is " + named +
                                 "\nTry 'rowferry --help' for more information.\n");
        }
    }
    // Two rows from Fill, one from the CSV file and one from the TDF file; the four refused
    // commands added none.
    EXPECT_EQ(db->Count("t"), 4);
}

TEST_P(Commands, ExportFollowsIndexDirectionAndFilter) {
    Fill(6);
    TRun r = Run({"export", "--alias", "T", "--table", "t", "--index", "n", "--descending", "--filter",
                  "(n >= '1')", db->Path("sel")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // n >= 1 leaves the ids 1, 2, 4, 5 with n = 1, 2, 1, 2. Descending turns the order round
    // within equal values as well, so 5 comes before 2 and 4 before 1.
    EXPECT_EQ(ReadFileBytes(db->Path("selt.dat")),
              "5|v5|2|20000106.25|\r\n2|v2|2|20000103.25|\r\n4|v4|1|20000105.25|\r\n1|v1|1|20000102.25|\r\n");

    // Conditions of every kind, a number unquoted.
    r = Run({"export", "--alias", "T", "--table", "t", "--filter",
             "(n >= 2) AND (v CONTAINS 'V5') AND (v IS NOT NULL)", db->Path("sel2")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // n >= 2 leaves the ids 2 and 5, and CONTAINS 'V5' then keeps v5: the comparison ignores case.
    EXPECT_EQ(ReadFileBytes(db->Path("sel2t.dat")), "5|v5|2|20000106.25|\r\n");

    r = Run({"export", "--alias", "T", "--table", "t", "--filter", "(nosuch = '1')", db->Path("bad")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err.rfind("rowferry: ", 0), 0u);
    // A filter that fails must be noticed before the output is created, or an empty data file and
    // header would stay behind and look like a finished export.
    EXPECT_FALSE(std::filesystem::exists(db->Path("badt.dat")));
    EXPECT_FALSE(std::filesystem::exists(db->Path("bad.TDF")));
}

TEST_P(Commands, ExportWarnsOfValuesThatCannotReadBack) {
    // A value the file cannot hold ("|" in a text, a date no file holds) leaves its record
    // out, named before the file is written; the export finishes, exit 3.
    db->Exec("INSERT INTO t (id, v) VALUES (1, 'a|b')");
    // Each engine gets a date that its column accepts but a TDF file cannot express: PostgreSQL's
    // timestamp knows 'infinity', and the SQLite column takes any text. Record 3 is a good one
    // after the two bad ones, to show that the export goes on.
    db->Exec(GetParam() ? "INSERT INTO t (id, d) VALUES (2, 'infinity'), (3, '2000-01-01')"
                        : "INSERT INTO t (id, d) VALUES (2, 'someday'), (3, '2000-01-01')");
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("w")});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "1 records exported to " + db->Path("wt.dat") +
                         ", 2 records left out: a value of theirs cannot be written\n");
    const std::string value = GetParam() ? "'infinity'" : "'someday'";
    EXPECT_NE(r.err.find("rowferry: left out record 1 (id '1'), field v: 'a|b'\n"), std::string::npos)
        << r.err;
    // The message must also name a way out, a format that can hold such a value.
    EXPECT_NE(r.err.find("a CSV file carries any bytes\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rowferry: left out record 2 (id '2'), field d: " + value + "\n"), std::string::npos)
        << r.err;
    // Only record 3 is left. Its v and n are null and leave nothing between the bars, and its date
    // at midnight ends with the point.
    EXPECT_EQ(ReadFileBytes(db->Path("wt.dat")), "3|||20000101.|\r\n");
}

TEST_P(Commands, ImportExitCodes) {
    // Rejected lines: reported one by one, exit 3.
    WriteTdf("1|a|20000101.|\r\n1|again|20000101.|\r\n2|b|20000101.|\r\nx|c|20000101.|\r\n");
    TRun r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.TDF")});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "2 records appended, 2 lines rejected\n");
    // Reads one line more than expected: with two rejected lines the third read finds nothing and
    // "rest" stays empty, so extra output would be noticed.
    std::istringstream lines(r.err);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, rest);
    EXPECT_EQ(first.rfind("rowferry: line 2: ", 0), 0u) << r.err;
    EXPECT_EQ(second.rfind("rowferry: line 4: ", 0), 0u) << r.err;
    EXPECT_EQ(rest, "");

    // A bad date-time text ends the import: exit 1, the lines before it stay.
    WriteTdf("3|c|20000101.|\r\n4|d|20001301.|\r\n5|e|20000101.|\r\n");
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("in")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err,
              "rowferry: line 2: Invalid argument to date encode\n"
              "rowferry: import ended; 1 records appended, 0 lines rejected before it\n");
    // Ids 1 and 2 from the first import and 3 from the second; ending with an error does not take
    // back what was stored before it.
    EXPECT_EQ(ReadRows("t").size(), 3u);

    // A header whose data file is missing is an error.
    TIniFile nodata(db->Path("nodata.TDF"));
    // The name expected in the message, nodatat.dat, again comes from the header's base name and
    // the table. The message names that file and not the header the user gave, because it is the
    // one that is not there.
    nodata.WriteString("t", "FieldNames", "id|");
    nodata.WriteString("t", "FieldTypes", "ftInteger|");
    nodata.WriteString("t", "NoOfFields", "1");
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("nodata.TDF")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: File not found: " + db->Path("nodatat.dat") + "\n");
}

// Imports that stored nothing, or not what the file holds, without a word: each case
// with its exit code, its message and what the table holds afterwards.
TEST_P(Commands, ImportFaultsAreReported) {
    // Five megabytes with a control character as the second one. It makes sure that a message
    // about a value quotes only its beginning.
    const std::string longValue = "x\x01" + std::string(5 << 20, 'y');
    // A case holds the text of the header and of the data file, and what has to come of them: exit
    // code, start of the error output and number of rows stored.
    struct Case {
        std::string name, header, data;
        int code;
        std::string err;  // what stderr starts with
        std::size_t rows;
    };
    // The good part of the header, without NoOfFields, so that a case can add a valid or an
    // unreadable count of its own.
    const std::string section = "[t]\r\nFieldNames=id|v|d|\r\nFieldTypes=ftInteger|ftString|ftDateTime|\r\n";
    const std::string where = "rowferry: The section [t] of the header " + db->Path("in.TDF");
    // Some expected values need working out. "20000101.9e9" is reported as '0.9e9', since the part
    // after the point is read as a fraction. 0.9999999999 of a day is less than a
    // hundred-thousandth of a second before midnight, and on 9999-12-31 the next midnight lies
    // past the last date. The huge value is quoted up to 100 characters: the x, the control
    // character shown as #$01, and 98 times y.
    const Case cases[] = {
        {"LF line ends", section + "NoOfFields=3\r\n", "1|a|20000101.|\n2|b|\n3|c|\n", cli::ExitOk, "", 3},
        {"exponent in the fraction", section + "NoOfFields=3\r\n", "1|a|20000101.9e9|\r\n", cli::ExitError,
         "rowferry: line 1: '0.9e9' is not a valid floating point value\n", 0},
        {"past 9999-12-31", section + "NoOfFields=3\r\n", "1|a|99991231.9999999999|\r\n", cli::ExitError,
         "rowferry: line 1: Invalid argument to date encode\n", 0},
        {"no section", "[u]\r\nNoOfFields=1\r\n", "1|\r\n", cli::ExitError,
         "rowferry: The header " + db->Path("in.TDF") + " has no section for the table t\n", 0},
        {"unreadable NoOfFields", section + "NoOfFields=3x\r\n", "1|\r\n", cli::ExitError,
         where + " has no valid NoOfFields: '3x'\n", 0},
        {"a \"|\" in a name",
         "[t]\r\nFieldNames=id|v|x|d|\r\nFieldTypes=ftInteger|ftString|ftDateTime|\r\n"
         "NoOfFields=3\r\n",
         "1|a|20000101.|\r\n", cli::ExitError,
         where + " does not agree with itself: NoOfFields is 3, FieldNames lists 4 names and FieldTypes 3 "
                 "types\n",
         0},
        {"no matching field", "[t]\r\nFieldNames=nosuch|\r\nFieldTypes=ftString|\r\nNoOfFields=1\r\n",
         "1|\r\n", cli::ExitRejected,
         "rowferry: No field of the file matches a field of the table t; no records were appended\n", 0},
        {"a field of another type",
         "[t]\r\nFieldNames=id|n|\r\nFieldTypes=ftInteger|ftFloat|\r\nNoOfFields=2\r\n", "1|5|\r\n",
         cli::ExitOk,
         "rowferry: warning: the field 'n' of the file (ftFloat) is not imported: the table's field n is "
         "ftInteger\n",
         1},
        {"a huge bad value", section + "NoOfFields=3\r\n", "1|a||\r\n" + longValue + "|b||\r\n",
         cli::ExitRejected, "rowferry: line 2: 'x#$01" + std::string(98, 'y') + "...' is not a valid", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, so its row count is its own and a key used by the
        // case before cannot cause a rejection.
        db->Exec("DELETE FROM t");
        WriteFileBytes(db->Path("in.TDF"), c.header);
        WriteFileBytes(db->Path("int.dat"), c.data);
        TRun r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.TDF")});
        EXPECT_EQ(r.code, c.code) << r.err;
        // Compares only as many characters as the case gives, so a case can expect just the
        // beginning of a message whose ending depends on the value.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // Holds for all the cases but is there for the huge value, which would otherwise put
        // megabytes into the error output.
        EXPECT_LT(r.err.size(), 1000u);
        EXPECT_EQ(ReadRows("t").size(), c.rows);
    }
}

// The counts an import reports are what the table holds afterwards: rows a trigger
// drops without an error are counted, on the bulk path and on the row-by-row path that
// a refused row leads to; a row a trigger fails leaves nothing behind.
TEST_P(Commands, ImportCountsWhatTheTableHolds) {
    const bool pg = GetParam();
    // The CHECK allows at most four characters. 'fail' has four and passes it, so only the trigger
    // can refuse that row, while 'toolong' is refused by the constraint.
    db->Exec(pg ? "CREATE TABLE c (id int4 PRIMARY KEY, v text CHECK (length(v) < 5))"
                : "CREATE TABLE c (id INT PRIMARY KEY, v TEXT CHECK (length(v) < 5))");
    db->Exec("CREATE TABLE log (id INT)");
    if (pg) {
        // In PostgreSQL a BEFORE row trigger that returns NULL makes the server leave out the row
        // without any error. The client can notice this only from the number of rows stored.
        db->Exec(
            "CREATE FUNCTION odd_out() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.id % 2 = 1 THEN RETURN NULL; END IF; "
            "IF NEW.v = 'fail' THEN RAISE EXCEPTION 'refused by the trigger'; END IF; "
            "RETURN NEW; END $$");
        db->Exec("CREATE TRIGGER odd_out BEFORE INSERT ON c FOR EACH ROW EXECUTE FUNCTION odd_out()");
    } else {
        // RAISE(IGNORE) is SQLite's counterpart: the insert of the row is abandoned, and the
        // statement still ends without an error.
        db->Exec(
            "CREATE TRIGGER odd_out BEFORE INSERT ON c WHEN new.id % 2 = 1 BEGIN "
            "SELECT RAISE(IGNORE); END");
        // FAIL keeps what the statement changed before it: the row itself and the log line.
        db->Exec(
            "CREATE TRIGGER fail_after AFTER INSERT ON c WHEN new.v = 'fail' BEGIN "
            "INSERT INTO log VALUES (new.id); SELECT RAISE(FAIL, 'refused by the trigger'); END");
    }
    // The base name c and the table c make the data file cc.dat, which is written anew for each
    // case below.
    TIniFile ini(db->Path("c.TDF"));
    ini.WriteString("c", "FieldNames", "id|v|");
    ini.WriteString("c", "FieldTypes", "ftInteger|ftString|");
    ini.WriteInteger("c", "NoOfFields", 2);
    struct Case {
        std::string name, data;
        std::string out;  // PostgreSQL's bulk path cannot tell which lines were skipped
        std::size_t rows;
    };
    std::string ten;
    // Ten valid records with the ids 1 to 10. The trigger drops the five odd ones, and none fails
    // with an error.
    for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + "|a|\r\n";
    // In the second case the ids 1, 3 and 5 are dropped by the trigger, 4 breaks the CHECK and 6
    // is failed by the trigger. Only 2 is stored, so five lines count as rejected on both engines:
    // going row by row, each line's fate is known.
    const Case cases[] = {
        {"bulk", ten,
         pg ? "5 records appended, 0 lines rejected, 5 records skipped by the database\n"
            : "5 records appended, 5 lines rejected\n",
         5},
        {"row by row", "1|a|\r\n2|a|\r\n3|a|\r\n4|toolong|\r\n5|a|\r\n6|fail|\r\n",
         "1 records appended, 5 lines rejected\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->Exec("DELETE FROM c");
        WriteFileBytes(db->Path("cc.dat"), c.data);
        TRun r = Run({"import", "--alias", "T", "--table", "c", db->Path("c.TDF")});
        // Rows skipped by the database count as not imported too: PostgreSQL's bulk case reports 0
        // lines rejected and still has to end with this code.
        EXPECT_EQ(r.code, cli::ExitRejected) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(ReadRows("c").size(), c.rows);
        // On SQLite the failing row's trigger writes to log before it raises the error. An empty
        // log shows that this write was undone together with the row.
        EXPECT_EQ(ReadRows("log").size(), 0u);
    }
}

// A table as wide as the engine allows (SQLite: 2,000 columns, PostgreSQL: 1,600), with
// no key column of its own, exports and imports back whole.
TEST_P(Commands, TableAsWideAsTheEngineAllowsRoundTrips) {
    const int width = GetParam() ? 1600 : 2000;
    const std::string last = "c" + std::to_string(width);
    std::string ddl = "CREATE TABLE w (c1 INTEGER";
    // c2 is the one text column and all the others are integers, so a shift by one column on the
    // way through the file would not go unnoticed.
    for (int i = 2; i <= width; ++i) ddl += ", c" + std::to_string(i) + (i == 2 ? " TEXT" : " INTEGER");
    db->Exec(ddl + ")");
    // Fills only the first, the second and the last column of 300 rows. The last holds the
    // negative of the first, so each line of the file can be checked at both ends.
    db->Exec(GetParam() ? "INSERT INTO w (c1, c2, " + last +
                              ") SELECT x, 'v' || x, -x FROM generate_series(1, 300) AS x"
                        : "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 300) "
                          "INSERT INTO w (c1, c2, " +
                              last + ") SELECT x, 'v' || x, -x FROM s");
    // Rows without a key come in no set order (a vacuum between the delete and the import
    // may place the new ones elsewhere): compared sorted.
    const auto sortedRows = [] {
        TRows rows = ReadRows("w");
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const TRows before = sortedRows();
    ASSERT_EQ(before.size(), 300u);
    TRun r = Run({"export", "--alias", "T", "--table", "w", db->Path("wide")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "300 records exported to " + db->Path("widew.dat") + "\n");
    // Every line holds all the columns: the first two, the empty ones, the last.
    const std::string data = ReadFileBytes(db->Path("widew.dat"));
    // Builds the line expected for row i. Between c2 and the last column lie width - 3 empty ones,
    // each of them just its closing bar: 1597 for PostgreSQL and 1997 for SQLite. Row 1 is
    // "1|v1|", then the bars, then "-1|".
    const auto line = [&](int i) {
        return std::to_string(i) + "|v" + std::to_string(i) + "|" + std::string(width - 3, '|') + "-" +
               std::to_string(i) + "|\r\n";
    };
    EXPECT_EQ(data.substr(0, line(1).size()), line(1));
    EXPECT_EQ(data.size() - data.rfind(line(300)), line(300).size());
    r = Run({"delete-all", "--alias", "T", "--table", "w", "--yes"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // Stops the test if rows are left, since the import would then add to them and the comparison
    // below would say little about the file.
    ASSERT_TRUE(ReadRows("w").empty());
    r = Run({"import", "--alias", "T", "--table", "w", db->Path("wide.TDF")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "300 records appended, 0 lines rejected\n");
    EXPECT_EQ(sortedRows(), before);
}

// An import into a database that cannot be written is refused before its first write
// with one message, not with a rejected line. The file is made immutable (chmod does not stop
// root) and SQLite opens it read-only; PostgreSQL's database gets read-only transactions.
TEST_P(Commands, ImportIntoReadOnlyDatabaseEnds) {
    WriteTdf("1|a|20000101.|\r\n2|b|20000101.|\r\n3|c|20000101.|\r\n");
    const std::string file = db->Path("db.sqlite");
    if (GetParam()) {
        // ALTER DATABASE takes only a literal name, so the statement is put together with format
        // and run by EXECUTE. The setting applies to sessions that begin later, such as the one
        // the import opens.
        db->Exec(
            "DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET default_transaction_read_only = on', "
            "current_database()); END $$");
    } else {
        // Setting this attribute needs the privilege for it and a file system that supports it.
        // Without them the import would simply succeed, so the test stops here with a hint. The
        // TDF files were written before and are not affected.
        ASSERT_EQ(std::system(("chattr +i '" + file + "'").c_str()), 0) << "chattr +i is needed";
    }
    TRun r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.TDF")});
    // Taken off right after the command and before any check: while the attribute is set, the
    // database file cannot be deleted either, and it would outlast the test.
    if (!GetParam()) std::system(("chattr -i '" + file + "'").c_str());
    EXPECT_EQ(r.code, cli::ExitError) << r.out;
    // Known as such when the database opens: a read-only file, or a server whose transactions are.
    const std::string says =
        GetParam() ? "rowferry: the database is read-only (the server's transactions are read-only)"
                   : "rowferry: the database is read-only (a read-only file or folder)";
    EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
    // The reason must be given once for the whole import. A message naming a line would mean that
    // a record had already been tried.
    EXPECT_EQ(r.err.find("rowferry: line "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadRows("t").size(), 0u);
}

// On a hot standby the commands export what the primary wrote, in any order and filter,
// as the primary itself does; import and delete-all are refused before they start, with
// the reason, and leave the rows as they were.
class StandbyCommands : public Commands {};
// A class of its own lets these tests run with PostgreSQL alone. The tests of Commands are not
// repeated, as gtest ties a TEST_P to the class it names.
INSTANTIATE_TEST_SUITE_P(Engine, StandbyCommands, testing::Values(true),
                         [](const auto&) { return "PostgreSQL"; });

TEST_P(StandbyCommands, ExportsAndRefusesWrites) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_STANDBY_CONN");
    // All rows are written through the primary, since the standby accepts no writes. The wait
    // below must come after the last of them, or the standby might still export an older state.
    Fill(6);
    const TRows before = ReadRows("t");
    WriteTdf("7|g|20000101.|\r\n");
    pgtest::WaitForStandby(db->Conn());
    // Alias S has the connection of the standby but names the same database as T, so both aliases
    // show the same table.
    WriteFileBytes(db->AliasesFile(),
                   ReadFileBytes(db->AliasesFile()) + "[S]\r\nDriver=POSTGRESQL\r\nConnection=" +
                       pgtest::OnDatabaseOf("ROWFERRY_PG_STANDBY_CONN", db->Conn()) + "\r\n");
    // The alias is part of the file name, giving selTt.dat and selSt.dat, so the second export
    // does not replace the first. Four of the six rows have n >= 1.
    for (const char* alias : {"T", "S"}) {
        TRun r = Run({"export", "--alias", alias, "--table", "t", "--index", "n", "--descending", "--filter",
                      "(n >= '1')", db->Path(std::string("sel") + alias)});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, "4 records exported to " + db->Path(std::string("sel") + alias + "t.dat") + "\n");
    }
    EXPECT_EQ(ReadFileBytes(db->Path("selSt.dat")), ReadFileBytes(db->Path("selTt.dat")));
    const std::string refused =
        "rowferry: the database is read-only (the server is a standby in recovery): table t cannot be ";
    // The two refusals share their text up to the last word, which tells what was going to be done
    // to the table.
    for (const auto& [args, says] : std::initializer_list<std::pair<std::vector<std::string>, std::string>>{
             {{"import", "--alias", "S", "--table", "t", db->Path("in.TDF")}, "edited"},
             {{"delete-all", "--alias", "S", "--table", "t", "--yes"}, "emptied"}}) {
        SCOPED_TRACE(args[0]);
        TRun r = Run(args);
        EXPECT_EQ(r.code, cli::ExitError);
        EXPECT_EQ(r.err, refused + says + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Read after both refused commands, so it covers the import and the delete-all together.
    EXPECT_EQ(ReadRows("t"), before);
}

// A table of another schema beside the search path's table of the same name: listed
// by its qualified name, exported, emptied and imported through either format there
// alone, the file naming it as it is listed.
class PgCommands : public Commands {};
// For PostgreSQL only, because the tests of this class need schemas and a search path.
INSTANTIATE_TEST_SUITE_P(Engine, PgCommands, testing::Values(true), [](const auto&) { return "PostgreSQL"; });

TEST_P(PgCommands, ATableOfAnotherSchemaRoundTrips) {
    Fill(2);
    db->Exec("CREATE SCHEMA sales");
    // The columns differ from those of the t that SetUp made: w and qty instead of v, n and d. A
    // command that took the wrong table would fail on the field names or write other ones.
    db->Exec("CREATE TABLE sales.t (id int4 PRIMARY KEY, w text, qty int4)");
    db->Exec("CREATE INDEX qty ON sales.t (qty)");
    db->Exec("INSERT INTO sales.t VALUES (1, 'one', 30), (2, 'two', 10), (3, 'three', 20)");
    // Both tables are remembered: one to see the round trip restore it, the other to see that it
    // is left alone.
    const TRows sales = db->StoredRows("sales.t"), own = db->StoredRows("t");
    ASSERT_EQ(sales.size(), 3u);
    TRun r = Run({"tables", "T"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    // The table in another schema is listed with its schema, the one found through the search path
    // by its plain name, and both names can be passed to --table as they stand.
    EXPECT_EQ(r.out, "sales.t\nt\n");

    r = Run({"export", "--alias", "T", "--table", "sales.t", "--index", "qty", "--filter", "(qty >= '20')",
             db->Path("sel.TDF")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "2 records exported to " + db->Path("selsales.t.dat") + "\n");
    // qty >= 20 keeps the ids 1 and 3, and the index on qty puts 20 before 30, so 3 comes first.
    // The data file's name holds the qualified table name, dot included: "sel", "sales.t", ".dat".
    EXPECT_EQ(ReadFileBytes(db->Path("selsales.t.dat")), "3|three|20|\r\n1|one|30|\r\n");
    // The section of the header also bears the qualified name, and the import finds it by the same
    // name.
    EXPECT_EQ(TIniFile(db->Path("sel.TDF")).ReadString("sales.t", "FieldNames", ""), "id|w|qty|");
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "csv" : "tdf");
        const std::string file = db->Path(csv ? "out.csv" : "out.TDF");
        r = Run({"export", "--alias", "T", "--table", "sales.t", file});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, "3 records exported to " + (csv ? file : db->Path("outsales.t.dat")) + "\n");
        r = Run({"delete-all", "--alias", "T", "--table", "sales.t", "--yes"});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(db->Count("sales.t"), 0);
        r = Run({"import", "--alias", "T", "--table", "sales.t", file});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, "3 records appended, 0 lines rejected\n");
        EXPECT_EQ(db->StoredRows("sales.t"), sales);
        // In each round the table t of the search path must be untouched, above all by the
        // delete-all on its namesake.
        EXPECT_EQ(db->StoredRows("t"), own);
    }
}

// Clear messages for what cannot be opened, read or written.
TEST_P(Commands, ClearMessages) {
    // A folder with the name the header would get: it exists, so it is found, but no file can be
    // written in its place.
    std::filesystem::create_directory(db->Path("folder.TDF"));
    // Large enough to be a database, but it does not begin with SQLite's file header, so SQLite
    // refuses it for its content and not for being too short.
    WriteFileBytes(db->Path("notadb.sqlite"), std::string(4096, 'x'));
    // Keeps the working alias and adds two bad ones. Junk gives a relative path, and the message
    // expected for it shows the full one, in the folder of the aliases file.
    WriteFileBytes(db->Path("more.ini"), ReadFileBytes(db->AliasesFile()) +
                                             "[Junk]\r\nDriver=SQLITE\r\nPath=notadb.sqlite\r\n"
                                             "[NoPath]\r\nDriver=SQLITE\r\n");
    db->Exec("CREATE VIEW tv AS SELECT id, v FROM t");
    Fill(1);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The texts are compared in full, so they include the path as the program completes it: an
    // export to a folder path without a file name reports ".TDF", the bare extension added to
    // nothing.
    const Case cases[] = {
        {{"export", "--alias", "T", "--table", "t", db->Path("folder.TDF")},
         "rowferry: Unable to write to " + db->Path("folder.TDF") +
             ": a folder is there, not a regular file; nothing was written\n"},
        {{"--aliases", db->Path("more.ini"), "tables", "Junk"},
         "rowferry: Cannot open database " + db->Path("notadb.sqlite") + ": file is not a database\n"},
        {{"--aliases", db->Path("more.ini"), "tables", "NoPath"}, "rowferry: Alias NoPath has no Path\n"},
        {{"--aliases", db->Path("missing.ini"), "aliases"},
         "rowferry: Aliases file not found: " + db->Path("missing.ini") + "\n"},
        {{"--aliases", db->Dir(), "aliases"}, "rowferry: The aliases file " + db->Dir() + " is a folder\n"},
        {{"export", "--alias", "T", "--table", "t", db->Path("")},
         "rowferry: Cannot export to " + db->Path(".TDF") + ": the file name is empty\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Cases that test the aliases file bring their own --aliases in front. The others get the
        // test's file here, which is why RunCli is called directly and not the fixture's Run.
        if (args[0] != "--aliases") args.insert(args.begin(), {"--aliases", db->AliasesFile()});
        const TRun r = RunCli(args);
        EXPECT_EQ(r.code, cli::ExitError) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(db->Path(".TDF")));

    // A view takes no records, and says why.
    TIniFile view(db->Path("view.TDF"));
    view.WriteString("tv", "FieldNames", "id|v|");
    view.WriteString("tv", "FieldTypes", "ftInteger|ftString|");
    view.WriteInteger("tv", "NoOfFields", 2);
    // Header and data are valid and fit the view's fields, so the view itself is the only reason
    // left for refusing the import.
    WriteFileBytes(db->Path("viewtv.dat"), "1|a|\r\n");
    TRun r = Run({"import", "--alias", "T", "--table", "tv", db->Path("view.TDF")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: Table tv cannot be edited: it is a view\n");

    // A table name holding a line break stays on its line.
    db->Exec("CREATE TABLE \"two\nlines\" (x INT)");
    r = Run({"tables", "T"});
    // The line feed in the name is shown as #$0A, its code in hexadecimal, so that one line of
    // output still stands for one table. Views are listed among the tables.
    EXPECT_EQ(r.out, "t\ntv\ntwo#$0Alines\n");
}

TEST_P(Commands, BadUsageAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    // An empty text means that only the exit code and the "rowferry: " at the start are checked.
    // Usage errors are what can be seen from the arguments alone, such as a missing file, a
    // missing --yes or --order together with --index. Names that only the aliases file or the
    // database can refute give ExitError.
    const Case cases[] = {
        {{"export", "--alias", "T", "--table", "t"}, cli::ExitUsage, ""},
        {{"import", "--alias", "T", db->Path("x")}, cli::ExitUsage, ""},
        {{"delete-all", "--alias", "T", "--table", "t"}, cli::ExitUsage, ""},
        {{"export", "--alias", "T", "--table", "t", "--format", "xml", db->Path("x")},
         cli::ExitUsage,
         "rowferry: unknown format 'xml' (the formats are tdf, csv, json, jsonl and xlsx)\nTry 'rowferry "
         "--help' "
         "for more "
         "information.\n"},
        {{"import", "--alias", "T", "--table", "t", "--format=CSV", db->Path("x")}, cli::ExitUsage, ""},
        {{"delete-all", "--alias", "T", "--table", "t", "--yes", "--format", "csv"}, cli::ExitUsage, ""},
        {{"export", "--alias", "Nope", "--table", "t", db->Path("x")},
         cli::ExitError,
         "rowferry: Unknown alias: Nope\n"},
        {{"export", "--alias", "T", "--table", "nosuch", db->Path("x")},
         cli::ExitError,
         "rowferry: Table not found: nosuch\n"},
        {{"delete-all", "--alias", "T", "--table", "nosuch", "--yes"},
         cli::ExitError,
         "rowferry: Table not found: nosuch\n"},
        {{"export", "--alias", "T", "--table", "t", "--index", "nosuch", db->Path("x")},
         cli::ExitError,
         "rowferry: Index not found: nosuch\n"},
        {{"export", "--alias", "T", "--table", "t", "--order", "v,nosuch", db->Path("x")},
         cli::ExitError,
         "rowferry: Field 'nosuch' not found\n"},
        {{"export", "--alias", "T", "--table", "t", "--order", "v", "--index", "n", db->Path("x")},
         cli::ExitUsage,
         ""},
    };
    for (const auto& c : cases) {
        TRun r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        // Holds for each case, including those without an expected text, so no failure goes
        // without a message.
        EXPECT_EQ(r.err.rfind("rowferry: ", 0), 0u);
    }
    // Arguments built without the parser are checked too.
    cli::TParsedArgs p;
    // RunCommand must make these checks itself and not rely on ParseArgs: here --yes is missing,
    // and further down the format is unknown.
    p.Command = "delete-all";
    p.Options = {{"--alias", "T"}, {"--table", "t"}, {"--aliases", db->AliasesFile()}};
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunCommand(p, out, err), cli::ExitUsage);
    p.Command = "export";
    // The other options are kept from the first call. Alias and table are valid, so the format is
    // the only thing left to refuse.
    p.Options["--format"] = "xml";
    p.Positional = {db->Path("x")};
    EXPECT_EQ(cli::RunCommand(p, out, err), cli::ExitUsage);
    // Neither the name as given nor the one with the TDF extension may exist after all the refused
    // exports to "x".
    EXPECT_FALSE(std::filesystem::exists(db->Path("x.TDF")));
    EXPECT_FALSE(std::filesystem::exists(db->Path("x")));
}

// Faults outside the database: the command ends at once, exit code 1, with a message.
TEST(CommandsFaults, OutputAndAliasesFileFaultsEndWithAMessage) {
    // mkdtemp writes the final name into the text it is given, so this has to be an array that can
    // be changed and not a pointer to a literal.
    char tmpl[] = "/tmp/rfcli.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string aliases = dir + "/aliases.ini";
    WriteFileBytes(aliases, "[A]\nDriver=SQLITE\nPath=a.sqlite\n");
    const std::string longLine = dir + "/long.ini";
    // The line holds 1,048,577 times x after "Driver=" and is thus longer than 1 MB whatever the
    // exact way of counting.
    WriteFileBytes(longLine, "[A]\nDriver=" + std::string((1u << 20) + 1, 'x') + "\n");
    struct Case {
        std::string aliasesFile, output, err;
    };
    // /dev/full can be opened, but writing to it fails for lack of space. The few bytes of output
    // fit into the stream's buffer, so the failure shows only when the buffer is flushed, and the
    // command has to do that before it reports success. /dev/zero never ends and never has a line
    // end.
    const Case cases[] = {
        // Standard output on a full disk: the names never arrived.
        {aliases, "/dev/full", "rowferry: cannot write the output: No space left on device\n"},
        // A device or a huge file as the aliases file is refused, not read for ever.
        {"/dev/zero", "", "rowferry: The file /dev/zero is not used: it has a line longer than 1 MB\n"},
        {longLine, "", "rowferry: The file " + longLine + " is not used: it has a line longer than 1 MB\n"},
    };
    for (const Case& c : cases) {
        std::ofstream file;
        std::ostringstream text, err;
        if (!c.output.empty()) file.open(c.output);
        // Picks the stream without copying it. The cast is needed because the two stream types are
        // siblings and the conditional needs one common type, their base.
        std::ostream& out = c.output.empty() ? static_cast<std::ostream&>(text) : file;
        const int code = cli::RunCommand(cli::ParseArgs({"--aliases", c.aliasesFile, "aliases"}), out, err);
        EXPECT_EQ(code, cli::ExitError) << c.aliasesFile << " > " << c.output;
        EXPECT_EQ(err.str(), c.err);
    }
    std::filesystem::remove_all(dir);
}

TEST(CommandsPostgres, PasswordNeededWithoutPromptFails) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
    const char* conn = pgtest::Conn("ROWFERRY_PG_PW_CONN");
    ::unsetenv("PGPASSWORD");
    char tmpl[] = "/tmp/rfcli.XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    // The alias is complete apart from the password, and PGPASSWORD was removed above because
    // libpq would take it from there.
    WriteFileBytes(dir + "/aliases.ini",
                   std::string("[PW]\r\nDriver=POSTGRESQL\r\nConnection=") + conn + "\r\n");
    const TRun r =
        RunCli({"--aliases", dir + "/aliases.ini", "export", "--alias", "PW", "--table", "t", dir + "/x"});
    // The command has to end with an error by itself: a test has nobody to answer a question for
    // the password.
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: Password required for alias PW: set PGPASSWORD or use the password file\n");
    std::filesystem::remove_all(dir);
}

// A MariaDB login that needs a password: the command line takes it from the client's
// option file in HOME, and without one says where to put it.
TEST(MariadbCommands, APasswordFromTheClientsOptionFileLogsIn) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    // The second argument asks for a MariaDB database instead of the other two engines. The
    // fixture above is not used here, as it knows only those.
    TTestDb db(false, true);
    db.Exec("CREATE TABLE listed (id int)");
    const std::string home = db.Path("home");
    std::filesystem::create_directory(home);
    const char* oldHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the text that getenv returned. After that
    // the old pointer serves only to tell whether HOME was set at all.
    const std::string restore = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("MYSQL_PWD");
    // Logs in as a user that needs a password, to the database made by this test. The connection
    // text holds no password, so one must come from elsewhere.
    const std::string conn =
        std::string(pgtest::Conn("ROWFERRY_MARIADB_CONN")) + " user=rowferry_pw dbname=" + db.PgDatabase();
    WriteFileBytes(db.AliasesFile(), "[PW]\r\nDriver=MARIADB\r\nConnection=" + conn + "\r\n");
    // The same command runs twice with nothing changed but the option file in between, so that
    // file alone accounts for the different result.
    auto tables = [&] { return RunCli({"--aliases", db.AliasesFile(), "tables", "PW"}); };
    TRun r = tables();
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err,
              "rowferry: Password required for alias PW: set MYSQL_PWD or put it in the [client] group of "
              "~/.my.cnf\n");
    WriteFileBytes(home + "/.my.cnf", "[client]\npassword=secret-pw\n");
    r = tables();
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "listed\n");
    // The password was used for the login but must not have been saved into the aliases file.
    EXPECT_EQ(ReadFileBytes(db.AliasesFile()).find("secret-pw"), std::string::npos);
    // Puts the environment back for the tests that follow in this process. If HOME was not set
    // before, it is removed and not left as an empty text.
    oldHome ? ::setenv("HOME", restore.c_str(), 1) : ::unsetenv("HOME");
}

// The commands on a MariaDB alias: every type of its own through an export and back, and
// an import's refused lines counted exactly.
TEST(MariadbCommands, ExportDeleteAllImportRoundTripInEitherFormatAndRefusedLines) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    TTestDb db(false, true);
    db.Exec(
        "CREATE TABLE t (id int AUTO_INCREMENT PRIMARY KEY, s varchar(20), m longtext, b longblob,"
        " f double, r float, d decimal(12,3), k bool, day date, at time(3), stamp datetime(3), g uuid,"
        " u bigint unsigned, e enum('x','y'))");
    // Values that a text format loses easily: the text and the binary value both hold CR LF, which
    // also ends a record in the files, and the binary one has a zero byte too. The double
    // backslashes leave the escapes to MariaDB. The time is the last millisecond of a day, and the
    // unsigned number is the largest that a signed 64-bit integer can hold.
    db.Exec(
        "INSERT INTO t VALUES (0, 'zero # hash', 'line\\r\\nbreak', x'00ff0d0a', 0.1, 0.5, -12.5, true,"
        " '2024-02-29', '23:59:59.999', '1899-12-30 06:00:00.5', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',"
        " 9223372036854775807, 'y')");
    // Letters outside ASCII, and nulls both in s and in the columns not named here, which must
    // come back as nulls and not as empty texts or zeros.
    db.Exec("INSERT INTO t (id, s, stamp) VALUES (2, 'Grüße ✓', '2024-01-01'), (3, NULL, '2024-01-02')");
    const TRows before = ReadRows("t");
    ASSERT_EQ(before.size(), 3u);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--aliases", db.AliasesFile()});
        return RunCli(args);
    };
    // Through either format and back, every value as it was.
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "csv" : "tdf");
        const std::string file = db.Path(csv ? "out.csv" : "out.TDF");
        // The format is passed although the extension already says it. The two agree here, so the
        // command accepts both.
        const std::string format = csv ? "csv" : "tdf";
        TRun r = run({"export", "--alias", "T", "--table", "t", "--format", format, file});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, "3 records exported to " + (csv ? file : db.Path("outt.dat")) + "\n");
        r = run({"delete-all", "--alias", "T", "--table", "t", "--yes"});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_TRUE(ReadRows("t").empty());
        r = run({"import", "--alias", "T", "--table", "t", "--format", format, file});
        EXPECT_EQ(r.code, cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, "3 records appended, 0 lines rejected\n");
        // Checked in each round against the rows from before the first export, so the second
        // format starts from data that is known to be right.
        EXPECT_EQ(ReadRows("t"), before);
    }

    // A key taken and a value the column cannot hold: those lines, and only they.
    db.Exec("CREATE TABLE k (id int PRIMARY KEY, s varchar(5))");
    TIniFile ini(db.Path("in.TDF"));
    ini.WriteString("k", "FieldNames", "id|s|");
    ini.WriteString("k", "FieldTypes", "ftInteger|ftString|");
    ini.WriteInteger("k", "NoOfFields", 2);
    WriteFileBytes(db.Path("ink.dat"), "1|a|\r\n1|taken|\r\n2|far too long|\r\n3|b|\r\n");
    const TRun r = run({"import", "--alias", "T", "--table", "k", db.Path("in.TDF")});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "2 records appended, 2 lines rejected\n");
    EXPECT_NE(r.err.find("line 2: Duplicate entry"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 3: Data too long"), std::string::npos) << r.err;
    // The row with id 2 must be missing altogether and not be stored with its text cut to five
    // characters, and the text of id 1 must be that of the first line.
    EXPECT_EQ(db.StoredRows("k"), (TRows{{"1", "a"}, {"3", "b"}}));
}
