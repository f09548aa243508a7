// The PostgreSQL bulk insert against a real server (ROWFERRY_PG_CONN): values sent in
// COPY's binary format are stored as the server's text input stores their text, rows
// refused inside a binary COPY are exactly those the server refuses one by one, and a
// COPY whose backend hangs ends when told to stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../PgFaults.h"
#include "../PgSchemaTest.h"
#include "../PgTestServer.h"
#include "DbError.h"
#include "EngineRows.h"
#include "WaitLimit.h"
#include "engines/Engine.h"

using namespace engines;
using enginerows::One;

namespace {

class PgCopy : public PgSchemaTest {
protected:
    PgCopy() : PgSchemaTest("c_") {}
};

std::vector<ColumnInfo> Columns(const std::vector<std::string>& names) {
    std::vector<ColumnInfo> cols(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) cols[i].Name = names[i];
    return cols;
}

Param Text(const char* s) { return Param::MakeText(s); }

// One value into one column of a row of its own (the other columns null).
struct Case {
    int column;  // 1..: after the id
    Param value;
};

}  // namespace

// Every binary form against the server's reading of the same value as a bound text
// parameter: the same rows are stored with the same values, and the same rows are
// refused with the same messages. The forms the binary format has none for (blanks,
// other spellings, a T in a timestamp) go as text and are stored as the server reads them.
TEST_F(PgCopy, BinaryValuesAreStoredAsTheirTextWouldBe) {
    const char* shape =
        " (id int4, i2 int2, i4 int4 CONSTRAINT not13 CHECK (i4 <> 13), i8 int8, f8 float8, b bool, t text, "
        "vc varchar(5),"
        " ch char(3), by bytea, d date, ts timestamp, m note)";
    db_->Execute("CREATE DOMAIN note AS text CHECK (VALUE <> 'refused')", {});
    db_->Execute(std::string("CREATE TABLE bulk") + shape, {});
    db_->Execute(std::string("CREATE TABLE single") + shape, {});
    const auto cols = Columns({"id", "i2", "i4", "i8", "f8", "b", "t", "vc", "ch", "by", "d", "ts", "m"});
    const std::vector<Case> binary = {
        {1, Param::MakeInt(-32768)},
        {1, Text("32767")},
        {2, Param::MakeInt(-2147483648LL)},
        {2, Text("007")},
        {3, Param::MakeInt(INT64_MIN)},
        {3, Text("-9223372036854775808")},
        {4, Param::MakeFloat(0.1)},
        {4, Param::MakeInt(9007199254740993LL)},
        {4, Text("-0")},
        {4, Text("1.7976931348623157e308")},
        {4, Text(".5E-3")},
        {5, Param::MakeInt(1)},
        {5, Text("YES")},
        {5, Text("off")},
        {5, Text("F")},
        {6, Text("tab\there \\N and \\ back")},
        {6, Param::MakeInt(42)},
        {6, Param::MakeFloat(1e-7)},
        {6, Text("")},
        {7, Text("abcde")},
        {8, Text("ab")},
        {9, Param::MakeBlob(std::string("\0\xff\\x", 4))},
        {9, Text("plain")},
        {10, Text("2024-02-29")},
        {10, Text("1999-12-31")},
        {10, Text("0001-01-01")},
        {10, Text("9999-12-31")},
        {11, Text("2024-02-29 23:59:59.999999")},
        {11, Text("1970-01-01 00:00:00")},
        {11, Text("2000-01-01")},
        {11, Text("1900-03-01 12:00:00.5")},
        {11, Text("1600-02-29 00:00:01.000001")},
        {12, Text("a note")},
    };
    // Refused by the server from the binary values too.
    const std::vector<Case> refused = {
        {2, Param::MakeInt(13)},
        {7, Text("toolong")},
        {12, Text("refused")},
        {6, Text("bad \xff byte")},
    };
    // No binary form here: as text, for the server to read or refuse.
    const std::vector<Case> textOnly = {
        {1, Param::MakeInt(40000)},
        {2, Text(" 12 ")},
        {2, Text("12x")},
        {2, Param::MakeFloat(3.0)},
        {3, Text("99999999999999999999")},
        {4, Text("NaN")},
        {4, Text("1e309")},
        {5, Text("maybe")},
        {5, Param::MakeInt(2)},
        {9, Text("\\x41")},
        {10, Text("2023-02-29")},
        {10, Text("2024-1-5")},
        {11, Text("2024-02-29T10:00:00")},
        {11, Text("2024-02-30 10:00:00")},
        {11, Text("2024-01-01 24:00:00")},
        {11, Text("2024-01-01 10:00:00.1234567")},
    };
    std::string insert = "INSERT INTO single VALUES ($1";
    for (std::size_t i = 2; i <= cols.size(); ++i) insert += ", $" + std::to_string(i);
    insert += ")";

    int id = 0;
    for (const auto* cases : {&binary, &refused, &textOnly}) {
        SCOPED_TRACE(cases == &binary ? "binary" : cases == &refused ? "refused" : "as text");
        std::vector<std::vector<Param>> rows;
        std::vector<std::pair<std::size_t, std::string>> expected;
        for (const Case& c : *cases) {
            std::vector<Param> row(cols.size());
            row[0] = Param::MakeInt(++id);
            row[static_cast<std::size_t>(c.column)] = c.value;
            try {
                db_->Execute(insert, row);
            } catch (const EDatabaseError& e) {
                std::string message = e.what();  // names its table
                const std::size_t at = message.find("\"single\"");
                if (at != std::string::npos) message.replace(at, 8, "\"bulk\"");
                expected.emplace_back(rows.size(), message);
            }
            rows.push_back(row);
        }
        std::vector<std::pair<std::size_t, std::string>> got;
        db_->InsertRows("bulk", cols, rows,
                        [&](std::size_t i, const std::string& m) { got.emplace_back(i, m); });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(expected.empty(), cases == &binary);  // the cases refuse what they should
    }
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM (SELECT * FROM bulk EXCEPT ALL SELECT * FROM single) x"), "0");
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM (SELECT * FROM single EXCEPT ALL SELECT * FROM bulk) x"), "0");
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM bulk"), One(*db_, "SELECT count(*) FROM single"));
}

namespace {

// The COPY begun by start on a clone, then its backend hung (SIGSTOP) and the clone's
// check saying stop: the rest of the COPY (rest) ends with an error within the limit
// instead of waiting on the backend, so does leaving it (leave), and the clone serves
// again (on a new connection).
void EndsWhenItsBackendHangs(Connection& db, const char* what, const std::function<void(Connection&)>& start,
                             const std::function<void()>& rest, const std::function<void()>& leave) {
    std::atomic<StopRequest> ask{StopRequest::None};
    auto clone = db.Clone([&] { return ask.load(); });
    const int pid = std::stoi(One(*clone, "SELECT pg_backend_pid()"));
    start(*clone);
    std::string error;
    {
        pgfaults::Stopped hung({pid});
        ask = StopRequest::Stop;
        waitlimit::WithinLimit(what, std::chrono::seconds(30), [&] {
            try {
                rest();
            } catch (const EDatabaseError& e) {
                error = e.what();
            }
            leave();
        });
    }
    EXPECT_FALSE(error.empty()) << what;
    ask = StopRequest::None;
    EXPECT_EQ(One(*clone, "SELECT 1"), "1");
}

}  // namespace

// A bulk insert whose backend hangs while the rows are sent (the socket fills and takes
// no more), and a bulk read whose backend hangs midway (the lines stop coming), end when
// told to stop.
TEST_F(PgCopy, ACopyToldToStopEndsWhenItsBackendHangs) {
    db_->Execute("CREATE TABLE big (id int8, t text)", {});
    std::unique_ptr<RowStream> stream;
    EndsWhenItsBackendHangs(
        *db_, "the insert into a hung backend",
        [&](Connection& clone) {
            stream = clone.StreamRows("big", Columns({"id", "t"}));
        },
        [&] {
            // Far more than the socket's buffers hold.
            const std::vector<Param> row{Param::MakeInt(1), Param::MakeText(std::string(1000, 'x'))};
            const std::vector<std::vector<Param>> rows(100000, row);
            for (const auto& r : rows) stream->Add(r);
            stream->Finish(rows, [](std::size_t, const std::string&) {});
        },
        [&] { stream.reset(); });
    EXPECT_EQ(One(*db_, "SELECT count(*) FROM big"), "0");

    std::unique_ptr<ResultSet> rs;
    EndsWhenItsBackendHangs(
        *db_, "the read from a hung backend",
        [&](Connection& clone) {
            // Far more than the reader holds ahead and the socket's buffers hold.
            rs = clone.ReadAll("SELECT n, repeat('x', 500) FROM generate_series(1, 2000000) n", {});
            ASSERT_TRUE(rs->Next());
        },
        [&] {
            while (rs->Next()) {
            }
        },
        [&] { rs.reset(); });
}

// The bulk read, whose lines come from a thread of its own: every row in order, an error
// midway raised where the rows stop, and a read left before its end leaves the connection
// serving at once.
TEST_F(PgCopy, ABulkReadGivesEveryRowAndItsErrorAndMayBeLeft) {
    const std::string sql = "SELECT n, repeat('x', n % 50) FROM generate_series(1, 200000) n ORDER BY n";
    auto rs = db_->ReadAll(sql, {});
    std::int64_t rows = 0;
    bool inOrder = true;
    while (rs->Next()) {
        ++rows;
        inOrder = inOrder && rs->GetParam(0).i == rows;
    }
    EXPECT_EQ(rows, 200000);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(rs->Next());
    rs.reset();

    rs = db_->ReadAll("SELECT 1 / (150000 - n) FROM generate_series(1, 200000) n", {});
    rows = 0;
    try {
        while (rs->Next()) ++rows;
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
    }
    EXPECT_LT(rows, 150000);
    rs.reset();

    rs = db_->ReadAll(sql, {});
    ASSERT_TRUE(rs->Next());
    rs.reset();
    EXPECT_EQ(One(*db_, "SELECT 2"), "2");
}
