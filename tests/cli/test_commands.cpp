// The command-line commands on real databases: output, errors and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../tdf/TdfTestDb.h"
#include "CommandLine.h"
#include "IniFile.h"

using tdftest::ReadFileBytes;
using tdftest::ReadRows;
using tdftest::TRows;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

struct TRun {
    int code;
    std::string out, err;
};

class Commands : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        db = std::make_unique<TTestDb>(GetParam());
        db->Exec(GetParam() ? "CREATE TABLE t (id int4 PRIMARY KEY, v text, n int4, d timestamp)"
                            : "CREATE TABLE t (id INT PRIMARY KEY, v TEXT, n INT, d DATETIME TEXT)");
        db->Exec("CREATE INDEX t_n ON t (n)");
    }
    // Runs the command with the test's aliases file.
    TRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--aliases", db->AliasesFile()});
        std::ostringstream out, err;
        int code = cli::RunCommand(cli::ParseArgs(args), out, err);
        return {code, out.str(), err.str()};
    }
    void Fill(int rows) {
        for (int i = 1; i <= rows; ++i)
            db->Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', " +
                     std::to_string(i % 3) + ", '2000-01-0" + std::to_string(i % 9 + 1) + " 06:00:00')");
    }
    void WriteTdf(const std::string& data) {
        TIniFile ini(db->Path("in.TDF"));
        ini.WriteString("t", "FieldNames", "id|v|d|");
        ini.WriteString("t", "FieldTypes", "ftInteger|ftString|ftDateTime|");
        ini.WriteInteger("t", "NoOfFields", 3);
        WriteFileBytes(db->Path("int.dat"), data);
    }

    std::unique_ptr<TTestDb> db;
};

INSTANTIATE_TEST_SUITE_P(Engines, Commands, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace

TEST_P(Commands, ListsAliasesAndTables) {
    std::string aliases = ReadFileBytes(db->AliasesFile());
    WriteFileBytes(db->AliasesFile(), aliases + "[Second]\r\nDriver=SQLITE\r\nPath=second.sqlite\r\n");
    db->Exec("CREATE TABLE another (x INT)");
    TRun r = Run({"aliases"});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(r.out, "T\nSecond\n");
    EXPECT_EQ(r.err, "");
    r = Run({"tables", "T"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "another\nt\n");
    r = Run({"tables", "Nope"});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: Unknown alias: Nope\n");
}

TEST_P(Commands, ExportDeleteAllImportRoundTrip) {
    Fill(3);
    TRows before = ReadRows("t");
    // The file gets ".TDF" whatever its extension.
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("out.txt")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "3 records exported to " + db->Path("outt.dat") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TIniFile(db->Path("out.TDF")).ReadString("t", "FieldNames", ""), "id|v|n|d|");
    EXPECT_EQ(ReadFileBytes(db->Path("outt.dat")),
              "1|v1|1|20000102.25|\r\n2|v2|2|20000103.25|\r\n3|v3|0|20000104.25|\r\n");

    EXPECT_EQ(Run({"delete-all", "--alias", "T", "--table", "t"}).code, cli::ExitUsage);
    EXPECT_EQ(ReadRows("t").size(), 3u);
    r = Run({"delete-all", "--alias", "T", "--table", "t", "--yes"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_TRUE(ReadRows("t").empty());

    // Naming the data file imports through the header beside it.
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("out.dat")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "3 records appended, 0 lines rejected\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadRows("t"), before);
}

TEST_P(Commands, ExportFollowsIndexDirectionAndFilter) {
    Fill(6);
    TRun r = Run({"export", "--alias", "T", "--table", "t", "--index", "n", "--descending", "--filter",
                  "(n >= '1')", db->Path("sel")});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(ReadFileBytes(db->Path("selt.dat")),
              "5|v5|2|20000106.25|\r\n2|v2|2|20000103.25|\r\n4|v4|1|20000105.25|\r\n1|v1|1|20000102.25|\r\n");

    r = Run({"export", "--alias", "T", "--table", "t", "--filter", "(nosuch = '1')", db->Path("bad")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err.rfind("rowferry: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(db->Path("badt.dat")));
    EXPECT_FALSE(std::filesystem::exists(db->Path("bad.TDF")));
}

TEST_P(Commands, ExportWarnsOfValuesThatCannotReadBack) {
    db->Exec("INSERT INTO t (id, v) VALUES (1, 'a|b')");
    TRun r = Run({"export", "--alias", "T", "--table", "t", db->Path("w")});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(r.err,
              "rowferry: warning: 1 value(s) contain \"|\" or a \"#$\" escape and will not read back as "
              "written; the first is in record 1, field v\n");
}

TEST_P(Commands, ImportExitCodes) {
    // Rejected lines: reported one by one, exit 3.
    WriteTdf("1|a|20000101.|\r\n1|again|20000101.|\r\n2|b|20000101.|\r\nx|c|20000101.|\r\n");
    TRun r = Run({"import", "--alias", "T", "--table", "t", db->Path("in.TDF")});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "2 records appended, 2 lines rejected\n");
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
    EXPECT_EQ(ReadRows("t").size(), 3u);

    // No section for the table in the header, or no header at all: nothing happens.
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("nothing.TDF")});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(r.out + r.err, "");
    TIniFile(db->Path("other.TDF")).WriteString("u", "NoOfFields", "1");
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("other.TDF")});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(r.out + r.err, "");

    // A header whose data file is missing is an error.
    TIniFile(db->Path("nodata.TDF")).WriteString("t", "NoOfFields", "1");
    r = Run({"import", "--alias", "T", "--table", "t", db->Path("nodata.TDF")});
    EXPECT_EQ(r.code, cli::ExitError);
    EXPECT_EQ(r.err, "rowferry: File not found: " + db->Path("nodatat.dat") + "\n");
}

TEST_P(Commands, BadUsageAndErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"export", "--alias", "T", "--table", "t"}, cli::ExitUsage, ""},
        {{"import", "--alias", "T", db->Path("x")}, cli::ExitUsage, ""},
        {{"delete-all", "--alias", "T", "--table", "t"}, cli::ExitUsage, ""},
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
    };
    for (const auto& c : cases) {
        TRun r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.err.rfind("rowferry: ", 0), 0u);
    }
    // Arguments built without the parser are checked too.
    cli::TParsedArgs p;
    p.Command = "delete-all";
    p.Options = {{"--alias", "T"}, {"--table", "t"}, {"--aliases", db->AliasesFile()}};
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunCommand(p, out, err), cli::ExitUsage);
    EXPECT_FALSE(std::filesystem::exists(db->Path("x.TDF")));
}

TEST(CommandsPostgres, PasswordNeededWithoutPromptFails) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
    const char* conn = pgtest::Conn("ROWFERRY_PG_PW_CONN");
    ::unsetenv("PGPASSWORD");
    char tmpl[] = "/tmp/rfcli.XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    WriteFileBytes(dir + "/aliases.ini",
                   std::string("[PW]\r\nDriver=POSTGRESQL\r\nConnection=") + conn + "\r\n");
    std::ostringstream out, err;
    int code = cli::RunCommand(cli::ParseArgs({"--aliases", dir + "/aliases.ini", "export", "--alias", "PW",
                                               "--table", "t", dir + "/x"}),
                               out, err);
    EXPECT_EQ(code, cli::ExitError);
    EXPECT_EQ(err.str(),
              "rowferry: Password required for alias PW: set PGPASSWORD or use the password file\n");
    std::filesystem::remove_all(dir);
}
