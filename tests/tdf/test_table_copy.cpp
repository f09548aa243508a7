// Copies between every pair of the engines (SQLite, PostgreSQL, MariaDB) of a table with
// a column of every kind of value, into an existing table and into one made by the
// copy; the target compared value by value with the source as each database holds it.
// A refused record and a cancel are checked with count(*).
#include <gtest/gtest.h>

#include <cstring>

#include "Session.h"
#include "Table.h"
#include "TableCopy.h"
#include "TdfTestDb.h"

using engines::Param;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

// The values index Names, Aliases, dbs, connected and the letters "spm" below. A change of order
// here has to be made in all of them.
enum Engine { Sqlite, Postgres, Mariadb };
const char* const Names[] = {"SQLite", "PostgreSQL", "MariaDB"};
// These are both the section names of the alias file and the database names the tables use.
const char* const Aliases[] = {"S", "P", "M"};

// The table of every kind of value, in each engine's own types.
std::string EveryTypeDdl(Engine e, const std::string& name, bool textRequired = false) {
    // Goes into the txt column alone. A table made this way refuses the third record of
    // FillEveryType, which leaves txt null.
    const std::string required = textRequired ? " NOT NULL" : "";
    switch (e) {
        // SQLite derives a column's affinity from its declared type, and the word TEXT in "DECIMAL
        // TEXT" makes it text. As a plain DECIMAL the 40 digits would be turned into a double and
        // lose most of themselves.
        case Sqlite:
            return "CREATE TABLE " + name +
                   " (id INTEGER PRIMARY KEY, big BIGINT, num DECIMAL TEXT, flt REAL, flag BOOLEAN, txt "
                   "TEXT" +
                   required + ", bin BLOB, ts DATETIME TEXT, d DATE TEXT, t TIME TEXT)";
        case Postgres:
            return "CREATE TABLE " + name +
                   " (id int4 PRIMARY KEY, big int8, num numeric(40,10), flt float8, flag bool, txt text" +
                   required + ", bin bytea, ts timestamp(6), d date, t time(6))";
        // txt is a VARCHAR here because FillEveryType indexes it, and MariaDB wants a prefix
        // length for an index on a TEXT column.
        case Mariadb:
            return "CREATE TABLE " + name +
                   " (id INT PRIMARY KEY, big BIGINT, num DECIMAL(40,10), flt DOUBLE, flag BOOLEAN, txt "
                   "VARCHAR(200)" +
                   required + ", bin LONGBLOB, ts DATETIME(6), d DATE, t TIME(6))";
    }
    return {};
}

// 512 bytes: the whole range twice, so that 0xff is also followed by a zero byte.
std::string EveryByte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + bytes;
}

void FillEveryType(TTestDb& db, Engine e, const std::string& name) {
    // PostgreSQL gets its boolean as the text true or false, the other two as integer 1 or 0.
    // Canonical brings both forms together again.
    const auto flag = [e](bool v) {
        return e == Postgres ? Param::MakeText(v ? "true" : "false") : Param::MakeInt(v ? 1 : 0);
    };
    db.Exec(EveryTypeDdl(e, name));
    // Index names carry the table's name because SQLite and PostgreSQL do not allow the same index
    // name on two tables of one schema.
    db.Exec("CREATE INDEX " + name + "_txt ON " + name + " (txt)");
    db.Exec("CREATE UNIQUE INDEX " + name + "_big ON " + name + " (big, d)");
    // The upper ends: the largest 64-bit integer, a decimal that fills all 40 digits, the double
    // just above 1, a character of four UTF-8 bytes, and times down to the microsecond.
    db.Insert(name, {Param::MakeInt(1), Param::MakeInt(INT64_MAX),
                     Param::MakeText("123456789012345678901234567890.1234567890"),
                     Param::MakeFloat(1.0000000000000002), flag(true),
                     Param::MakeText("\xc3\xa9 \xf0\x9f\x98\x80 \"q\" 'a'\ttab"),
                     Param::MakeBlob(EveryByte()), Param::MakeText("2024-01-02 03:04:05.123456"),
                     Param::MakeText("2024-02-29"), Param::MakeText("13:45:30.654321")});
    // The lower ends, and values easily mistaken for nothing: an empty text that must not become
    // null, a blob of one zero byte, and the smallest decimal that ten places can hold.
    db.Insert(name, {Param::MakeInt(2), Param::MakeInt(INT64_MIN), Param::MakeText("-0.0000000001"),
                     Param::MakeFloat(-1.7976931348623157e308), flag(false), Param::MakeText(""),
                     Param::MakeBlob(std::string(1, '\0')), Param::MakeText("1999-12-31 23:59:59.999999"),
                     Param::MakeText("1970-01-01"), Param::MakeText("00:00:00.000001")});
    // All columns but the key stay null. The unique index over big and d accepts this, as nulls do
    // not count as duplicates.
    db.Exec("INSERT INTO " + name + " (id) VALUES (3)");
}

// A value as the database holds it, in one form for every engine: a boolean as 0 or 1, a
// float by its bits, a decimal or a time without trailing zeros of its fraction.
std::string Canonical(const Param& p, std::size_t column) {
    switch (p.kind) {
        case Param::Null:
            return "<null>";
        case Param::Integer:
            return std::to_string(p.i);
        // Comparing bits avoids a rounding in print: two doubles that differ in the last place
        // give different texts.
        case Param::Float: {
            std::uint64_t bits;
            std::memcpy(&bits, &p.f, sizeof bits);
            return "float:" + std::to_string(bits);
        }
        default:
            break;
    }
    std::string s = p.s;
    // Column 4, counted from 0, is flag in the list that Held selects. Moving a column there means
    // changing this number.
    if (column == 4) return s == "true" ? "1" : s == "false" ? "0" : s;
    // Only texts made of digits, points, signs, colons and blanks are trimmed, so words and most
    // blobs stay as they are. "12.500" becomes "12.5", and "5.000" first "5." and then "5". The
    // loop stops at the point at the latest.
    if (s.find('.') != std::string::npos && s.find_first_not_of("0123456789.-: ") == std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::vector<std::vector<std::string>> Held(TTestDb& db, const std::string& name) {
    // The fixed column order serves Canonical, and the order by id makes the rows of two databases
    // comparable one by one.
    auto rs = db.Conn().Query(
        "SELECT id, big, num, flt, flag, txt, bin, ts, d, t FROM " + name + " ORDER BY id", {});
    std::vector<std::vector<std::string>> rows;
    while (rs->Next()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < rs->ColumnCount(); ++c) row.push_back(Canonical(rs->GetParam(c), c));
    }
    return rows;
}

bool HasTable(TTestDb& db, const std::string& name) {
    const auto names = db.Conn().TableNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

class TableCopy : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        dbs[Sqlite] = std::make_unique<TTestDb>(false);
        dbs[Postgres] = std::make_unique<TTestDb>(true);
        dbs[Mariadb] = std::make_unique<TTestDb>(false, true);
        const std::string aliases = dbs[Sqlite]->Path("all.ini");
        // The aliases lead to the same databases that the dbs objects hold, so what Copy writes
        // through a TDatabase can be read back by Held and Count. The test databases must exist
        // before this text is put together.
        WriteFileBytes(
            aliases, "[S]\r\nDriver=SQLITE\r\nPath=" + dbs[Sqlite]->Path("db.sqlite") +
                         "\r\n[P]\r\nDriver=POSTGRESQL\r\nConnection=" + pgtest::Conn("ROWFERRY_PG_CONN") +
                         " dbname=" + dbs[Postgres]->PgDatabase() +
                         "\r\n[M]\r\nDriver=MARIADB\r\nConnection=" + pgtest::Conn("ROWFERRY_MARIADB_CONN") +
                         " dbname=" + dbs[Mariadb]->PgDatabase() + "\r\n");
        // The default session is shared by the whole process, and it needs the file before the
        // first database below opens by alias.
        TSession::Default().SetAliasesFile(aliases);
        for (int e = 0; e < 3; ++e) {
            TDatabase& db = *(connected[e] = std::make_unique<TDatabase>());
            db.SetAliasName(Aliases[e]);
            db.SetDatabaseName(Aliases[e]);
            db.LoginPrompt = false;
            db.Open();
        }
    }

    // Opens the source by database name and copies it to the given name in the target. The source
    // table is local and goes away on return, so the later checks run without it.
    TTdfImportResult Copy(Engine from, const std::string& table, Engine to, const std::string& as,
                          bool create, const TTdfProgressHandler& progress = {}) {
        TTable source;
        source.SetDatabaseName(Aliases[from]);
        source.SetTableName(table);
        source.Open();
        return CopyTable(source, {Aliases[to], as, create}, progress);
    }

    // Members are destroyed in reverse order, so the connections below go before the test
    // databases they are connected to.
    std::unique_ptr<TTestDb> dbs[3];
    std::unique_ptr<TDatabase> connected[3];
};

}  // namespace

TEST_F(TableCopy, EveryPairOfEnginesCopiesEveryValueExactly) {
    // All three sources are filled before the first copy, since each engine also serves as a
    // target.
    for (Engine from : {Sqlite, Postgres, Mariadb}) FillEveryType(*dbs[from], from, "src");
    for (Engine from : {Sqlite, Postgres, Mariadb}) {
        const auto expected = Held(*dbs[from], "src");
        ASSERT_EQ(expected.size(), 3u);
        for (Engine to : {Sqlite, Postgres, Mariadb}) {
            for (const bool create : {false, true}) {
                SCOPED_TRACE(std::string(Names[from]) + " to " + Names[to] +
                             (create ? ", made" : ", existing"));
                // A target receives copies from all three sources in one test, so the name carries
                // the source's letter: from PostgreSQL come into_p and made_p.
                const std::string as = std::string(create ? "made_" : "into_") + "spm"[from];
                // The existing table has the target engine's own types and none of the extra
                // indexes.
                if (!create) dbs[to]->Exec(EveryTypeDdl(to, as));
                const TTdfImportResult r = Copy(from, "src", to, as, create);
                EXPECT_EQ(r.Appended, 3);
                EXPECT_EQ(r.RejectedCount, 0) << (r.Rejected.empty() ? "" : r.Rejected.front());
                EXPECT_TRUE(r.Warnings.empty()) << r.Warnings.front();
                EXPECT_EQ(Held(*dbs[to], as), expected);
                if (create) {
                    // The key and both indexes came along: a second copy of the rows is refused by them.
                    const engines::TableInfo info = dbs[to]->Conn().Describe(as);
                    EXPECT_EQ(info.KeyColumns, std::vector<std::string>{"id"});
                    std::vector<std::vector<std::string>> indexes;
                    for (const auto& index : info.Indexes)
                        if (!index.Primary) indexes.push_back(index.Columns);
                    // The order in which indexes are listed does not matter, but the order of
                    // columns inside one does: big before d.
                    std::sort(indexes.begin(), indexes.end());
                    EXPECT_EQ(indexes, (std::vector<std::vector<std::string>>{{"big", "d"}, {"txt"}}));
                }
            }
        }
    }
}

TEST_F(TableCopy, ARefusedRecordIsNamedAndTheOthersStored) {
    FillEveryType(*dbs[Sqlite], Sqlite, "src");
    for (Engine to : {Sqlite, Postgres, Mariadb}) {
        SCOPED_TRACE(Names[to]);
        dbs[to]->Exec(EveryTypeDdl(to, "strict_t", true));  // record 3 has no txt
        // The second record's txt is empty, not null, so NOT NULL lets it through and two of the
        // three records are stored.
        const TTdfImportResult r = Copy(Sqlite, "src", to, "strict_t", false);
        EXPECT_EQ(r.Appended, 2);
        EXPECT_EQ(r.RejectedCount, 1);
        ASSERT_EQ(r.Rejected.size(), 1u);
        // rfind with position 0 tests for a prefix. The rest is not compared, since the three
        // engines may word a refusal differently.
        EXPECT_EQ(r.Rejected[0].rfind("record 3: ", 0), 0u) << r.Rejected[0];
        EXPECT_EQ(dbs[to]->Count("strict_t"), 2);
        // Made where it exists already: refused before anything changes.
        EXPECT_THROW(Copy(Sqlite, "src", to, "strict_t", true), EDatabaseError);
        EXPECT_EQ(dbs[to]->Count("strict_t"), 2);
    }
}

TEST_F(TableCopy, ACancelLeavesTheTargetAsItWas) {
    // More records than two batches, so that some were written when the cancel comes.
    dbs[Sqlite]->Exec("CREATE TABLE many (id INTEGER PRIMARY KEY, v TEXT)");
    dbs[Sqlite]->Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
        "INSERT INTO many SELECT i, 'v' || i FROM n");
    for (Engine to : {Sqlite, Postgres, Mariadb}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(Names[to]) + (create ? ", made" : ", existing"));
            const std::string as = create ? "many_made" : "many_into";
            if (!create) {
                dbs[to]->Exec("CREATE TABLE many_into (id INT PRIMARY KEY, v VARCHAR(20))");
                dbs[to]->Exec("INSERT INTO many_into VALUES (0, 'kept')");
            }
            std::int64_t seen = 0;
            // Returning false cancels. 24576 is the first reported count not below 24000, and it
            // is still short of the 25000 records, so the copy stops before its source ends. seen
            // keeps the last count reported.
            const TTdfImportResult r = Copy(Sqlite, "many", to, as, create, [&](const TTdfProgress& p) {
                seen = p.Records;
                return p.Records < 24000;
            });
            EXPECT_TRUE(r.Cancelled);
            EXPECT_EQ(seen, 24576);
            // Records that had gone to the target before the cancel are not counted as appended,
            // as none of them stays.
            EXPECT_EQ(r.Appended, 0);
            // A table the copy made is gone again. One that existed keeps its single row, whose id
            // 0 cannot clash with the copied ids from 1 up.
            if (create)
                EXPECT_FALSE(HasTable(*dbs[to], "many_made"));
            else
                EXPECT_EQ(dbs[to]->Count("many_into"), 1);
        }
    }
}
