// Ctrl-C and SIGTERM end an export or an import at once, also while the PostgreSQL
// backend that serves it does not answer (stopped with SIGSTOP): an export leaves no
// file, an import stores nothing, and the exit code is the signal's as a shell gives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "../PgFaults.h"
#include "../tdf/TdfTestDb.h"
#include "CliRun.h"
#include "CommandLine.h"
#include "IniFile.h"

using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

// The files of the folder whose names start with prefix.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// Waits for what the command's end leaves behind.
template <class F>
void Until(F done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class Interrupts : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        db = std::make_unique<TTestDb>(true);
        db->Exec("CREATE TABLE t (id int4 PRIMARY KEY, v text)");
    }
    // Runs the command on a thread of its own, as the program's main thread would.
    std::future<TRun> Start(std::vector<std::string> args) {
        args.insert(args.begin(), {"--aliases", db->AliasesFile()});
        return std::async(std::launch::async, [args] { return RunCli(args); });
    }
    // The command's backends are stopped, then the signal is sent to the process; the
    // command must end while they stay stopped.
    TRun SignalWhileTheServerHangs(std::future<TRun>& command, std::vector<int> backends) {
        const pgfaults::Stopped hung(std::move(backends));
        EXPECT_TRUE(hung.Any());
        ::kill(::getpid(), GetParam());
        return command.get();
    }

    // A second connection of the test to its database.
    std::unique_ptr<engines::Connection> Locker() {
        return engines::OpenPostgres(
            std::string(pgtest::Conn("ROWFERRY_PG_CONN")) + " dbname=" + db->PgDatabase(), "", "");
    }

    std::unique_ptr<TTestDb> db;
};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

TEST_P(Interrupts, AnExportLeavesNoFile) {
    // The rows of a view that, past its first rows, waits for a lock held here: the
    // export's backend is then stopped in the middle of its statement.
    db->Exec("INSERT INTO t SELECT g, repeat('x', 60) FROM generate_series(1, 100000) g");
    db->Exec(
        "CREATE FUNCTION gate(i int4) RETURNS int4 LANGUAGE plpgsql AS"
        " $$ BEGIN IF i = 50000 THEN PERFORM pg_advisory_lock(26); END IF; RETURN i; END $$");
    db->Exec("CREATE VIEW gated AS SELECT gate(id) AS id, v FROM t");
    auto locker = Locker();
    locker->Execute("SELECT pg_advisory_lock(26)", {});
    auto command = Start({"export", "--alias", "T", "--table", "gated", db->Path("out.TDF")});
    const TRun r = SignalWhileTheServerHangs(command, pgfaults::WhenRunning(db->Conn()));
    locker.reset();
    EXPECT_EQ(r.code, 128 + GetParam());
    EXPECT_EQ(r.err, "rowferry: export cancelled; no file was changed\n");
    EXPECT_EQ(FilesStartingWith(db->Dir(), "out"), std::vector<std::string>{});
}

TEST_P(Interrupts, AnImportStoresNothing) {
    TIniFile ini(db->Path("in.TDF"));
    ini.WriteString("t", "FieldNames", "id|v|");
    ini.WriteString("t", "FieldTypes", "ftInteger|ftString|");
    ini.WriteInteger("t", "NoOfFields", 2);
    std::string lines;
    for (int i = 1; i <= 200000; ++i) lines += std::to_string(i) + "|line " + std::to_string(i) + "|\r\n";
    WriteFileBytes(db->Path("int.dat"), lines);
    // The rows wait for a lock held here: the import's backend is then stopped as it waits.
    auto locker = Locker();
    locker->Begin();
    locker->Execute("LOCK TABLE t IN SHARE MODE", {});
    auto command = Start({"import", "--alias", "T", "--table", "t", db->Path("in.TDF")});
    const TRun r = SignalWhileTheServerHangs(command, pgfaults::WhenRunning(db->Conn()));
    locker->Rollback();
    EXPECT_EQ(r.code, 128 + GetParam());
    EXPECT_EQ(r.err, "rowferry: import cancelled; no records were appended\n");
    // Once the command's backend has gone, nothing of the import is in the table.
    Until([&] { return pgfaults::OtherBackends(db->Conn(), false).size() == 1; });
    EXPECT_EQ(db->Count("t"), 0);
}

// Into a table that cannot undo its writes, Ctrl-C ends the import after the INSERT under
// way and says how many records the table keeps: exactly what it holds.
TEST(InterruptsMariadb, AnImportSaysWhatATableThatCannotUndoKeeps) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    TTestDb db(false, true);
    db.Exec("CREATE TABLE t (id int PRIMARY KEY, v varchar(20)) ENGINE=MyISAM");
    std::string lines = "id,v\n";
    for (int i = 1; i <= 300000; ++i) lines += std::to_string(i) + ",line " + std::to_string(i) + "\n";
    WriteFileBytes(db.Path("in.csv"), lines);
    auto command = std::async(std::launch::async, [&] {
        return RunCli(
            {"--aliases", db.AliasesFile(), "import", "--alias", "T", "--table", "t", db.Path("in.csv")});
    });
    auto watcher = engines::OpenMariadb(
        std::string(pgtest::Conn("ROWFERRY_MARIADB_CONN")) + " dbname=" + db.PgDatabase(), "", "");
    Until([&] {
        auto rs = watcher->Query("SELECT COUNT(*) FROM t", {});
        std::string n;
        return rs->Next() && rs->GetText(0, ftInteger, n) && n != "0";
    });
    ::kill(::getpid(), SIGINT);
    const TRun r = command.get();
    EXPECT_EQ(r.code, 128 + SIGINT);
    const std::string stored = std::to_string(db.Count("t"));
    EXPECT_NE(r.err.find("; " + stored +
                         " records were stored before the import stopped; MyISAM tables cannot undo them\n"),
              std::string::npos)
        << r.err;
}

TEST_P(Interrupts, ACopyStoresNothing) {
    // From a SQLite table of another alias into t, whose rows wait for a lock held here.
    {
        auto source = engines::OpenSqlite(db->Path("src.sqlite"), true);
        source->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", {});
        source->Execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
            "INSERT INTO t SELECT i, 'line ' || i FROM n",
            {});
    }
    WriteFileBytes(db->AliasesFile(),
                   tdftest::ReadFileBytes(db->AliasesFile()) + "[S]\r\nDriver=SQLITE\r\nPath=src.sqlite\r\n");
    auto locker = Locker();
    locker->Begin();
    locker->Execute("LOCK TABLE t IN SHARE MODE", {});
    auto command = Start({"copy", "--from", "S", "--table", "t", "--to", "T"});
    const TRun r = SignalWhileTheServerHangs(command, pgfaults::WhenRunning(db->Conn()));
    locker->Rollback();
    EXPECT_EQ(r.code, 128 + GetParam());
    EXPECT_EQ(r.err, "rowferry: copy cancelled; no records were appended\n");
    Until([&] { return pgfaults::OtherBackends(db->Conn(), false).size() == 1; });
    EXPECT_EQ(db->Count("t"), 0);
}

}  // namespace
