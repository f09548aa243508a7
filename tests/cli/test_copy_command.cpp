// The copy command: usage, the view it copies, its report and exit codes. The values of
// every engine pair are the copy's own tests (tests/tdf/test_table_copy.cpp).
#include <gtest/gtest.h>

#include <sstream>

#include "../tdf/TdfTestDb.h"
#include "CliRun.h"
#include "CommandLine.h"

using tdftest::TTestDb;

namespace {

// Drives the copy command in-process against two SQLite databases: alias T holds the source table
// t, alias U an initially empty target. Each test runs the command through Run and compares exit
// code, output and error text, then reads the stored rows over connections the fixture keeps open,
// so a copy is judged by what it stored and not just by its report.
class CopyCommand : public testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TTestDb>(false);
        // A second SQLite database as the target alias.
        tdftest::WriteFileBytes(db->AliasesFile(), tdftest::ReadFileBytes(db->AliasesFile()) +
                                                       "[U]\r\nDriver=SQLITE\r\nPath=target.sqlite\r\n");
        // Opens the same file the alias U names, so rows the command writes there are visible to
        // Ids.
        target = engines::OpenSqlite(db->Path("target.sqlite"), true);
        db->Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT, n INT)");
        db->Exec("CREATE INDEX t_n ON t (n)");
        // The six rows get n = 1, 2, 0, 1, 2, 0, so a filter on n > 0 drops ids 3 and 6, and each
        // remaining n is shared by two rows.
        for (int i = 1; i <= 6; ++i)
            db->Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "', " +
                     std::to_string(i % 3) + ")");
    }
    TRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--aliases", db->AliasesFile()});
        return RunCli(args);
    }
    std::vector<std::string> Ids(const std::string& table) {
        std::vector<std::string> ids;
        // Rowid order stands for insertion order here. That holds only while id is not SQLite's
        // alias for the rowid, as an INTEGER PRIMARY KEY would be; then the ids would always come
        // back sorted.
        auto rs = target->Query("SELECT id FROM " + table + " ORDER BY rowid", {});
        std::string text;
        while (rs->Next()) ids.push_back(rs->GetText(0, ftString, text) ? text : "<null>");
        return ids;
    }

    std::unique_ptr<TTestDb> db;
    // Declared after db, so this connection closes before the test database is destroyed.
    std::unique_ptr<engines::Connection> target;
};

}  // namespace

TEST_F(CopyCommand, CopiesTheFilteredViewInItsOrderIntoANewTable) {
    TRun r = Run({"copy", "--from", "T", "--table", "t", "--order", "n", "--descending", "--filter",
                  "(n > 0)", "--to", "U", "--as", "t2", "--create"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "4 records copied to t2, 0 records rejected\n");
    EXPECT_EQ(r.err, "");
    // Descending reverses ties as well: n = 2 gives 5 before 2, then n = 1 gives 4 before 1.
    EXPECT_EQ(Ids("t2"), (std::vector<std::string>{"5", "2", "4", "1"}));
    // Into the existing table, fields paired by name: a refused record is named, exit 3.
    target->Execute("DELETE FROM t2 WHERE id <> 5", {});
    r = Run({"copy", "--from", "T", "--table", "t", "--to", "U", "--as", "t2"});
    EXPECT_EQ(r.code, cli::ExitRejected);
    EXPECT_EQ(r.out, "5 records copied to t2, 1 records rejected\n");
    EXPECT_EQ(r.err.rfind("rowferry: record 5: ", 0), 0u) << r.err;
    // The kept row 5 plus the five copied ones; the duplicate id did not stop record 6.
    EXPECT_EQ(Ids("t2").size(), 6u);
    // Into another table of its own database.
    r = Run({"copy", "--from", "T", "--table", "t", "--to", "T", "--as", "t3", "--create"});
    EXPECT_EQ(r.code, cli::ExitOk) << r.err;
    EXPECT_EQ(db->Count("t3"), 6);
}

TEST_F(CopyCommand, BadUsageAndErrors) {
    // In the fifth case t exists in T but not in U: without --as the target takes the source's
    // name, and without --create it must already exist.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"copy", "--from", "T", "--table", "t"},
         cli::ExitUsage,
         "rowferry: 'copy' needs the option '--to'\n"},
        {{"copy", "--from", "T", "--table", "t", "--to", "U", "extra"},
         cli::ExitUsage,
         "rowferry: too many arguments for 'copy': 'extra'\n"},
        {{"copy", "--alias", "T", "--from", "T", "--table", "t", "--to", "U"},
         cli::ExitUsage,
         "rowferry: option '--alias' does not apply to 'copy'\n"},
        {{"copy", "--from", "T", "--table", "nope", "--to", "U"},
         cli::ExitError,
         "rowferry: Table not found: nope\n"},
        {{"copy", "--from", "T", "--table", "t", "--to", "U"},
         cli::ExitError,
         "rowferry: Table not found: t\n"},
        {{"copy", "--from", "T", "--table", "t", "--to", "Nope"},
         cli::ExitError,
         "rowferry: Unknown alias: Nope\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const TRun r = Run(c.args);
        EXPECT_EQ(r.code, c.code);
        // Compares the first line only. Without a newline find gives npos, the length wraps to 0
        // and the empty result fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find("\n") + 1), c.err);
        EXPECT_EQ(r.out, "");
    }
}
