// The MariaDB engine against a real server (ROWFERRY_MARIADB_CONN, started by
// scripts/test.sh on a private socket). Every test works in a database of its own, so
// that the tests can run side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../PgTestServer.h"
#include "DbError.h"
#include "ViewQuery.h"
#include "WaitLimit.h"
#include "engines/Engine.h"

using namespace engines;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

Rows ReadRows(std::unique_ptr<ResultSet> rs, std::vector<TFieldType> types = {}) {
    Rows rows;
    std::string text;
    while (rs->Next()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < rs->ColumnCount(); ++c) {
            const TFieldType t = c < static_cast<int>(types.size()) ? types[c] : ftString;
            if (rs->GetText(c, t, text))
                row.emplace_back(text);
            else
                row.emplace_back(std::nullopt);
        }
    }
    return rows;
}

std::string One(Connection& db, const std::string& sql, const std::vector<Param>& params = {}) {
    Rows rows = ReadRows(db.Query(sql, params));
    if (rows.size() != 1 || rows[0].empty() || !rows[0][0]) return "<none>";
    return *rows[0][0];
}

// The first column of every row, joined by commas.
std::string Column(Connection& db, const std::string& sql, const std::vector<Param>& params = {}) {
    std::string all;
    for (const auto& row : ReadRows(db.Query(sql, params))) all += (all.empty() ? "" : ",") + row[0].value_or("NULL");
    return all;
}

class MariadbEngine : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        base_ = pgtest::Conn("ROWFERRY_MARIADB_CONN");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        database_ = std::string("t_") + info->name() + "_" + std::to_string(getpid());
        std::transform(database_.begin(), database_.end(), database_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        admin_ = OpenMariadb(base_, "", "");
        admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
        // The server's usual collation, which takes "a" and "A" as equal.
        admin_->Execute("CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci", {});
        conn_ = base_ + " dbname=" + database_;
        db_ = OpenMariadb(conn_, "", "");
    }
    void TearDown() override {
        db_.reset();
        if (admin_) admin_->Execute("DROP DATABASE IF EXISTS " + database_, {});
    }
    void Exec(const std::string& sql, const std::vector<Param>& params = {}) { db_->Execute(sql, params); }
    std::string ThreadId(Connection& c) { return One(c, "SELECT CONNECTION_ID()"); }

    std::string base_, database_, conn_;
    std::unique_ptr<Connection> admin_, db_;
};

// ---------------------------------------------------------------- connecting

TEST(MariadbConnectionString, Parses) {
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> params;
    } cases[] = {
        {"host=db1 port=3307 dbname=sales user=kim", {{"host", "db1"}, {"port", "3307"}, {"dbname", "sales"}, {"user", "kim"}}},
        {"  socket='/run/my sock'  database = shop ", {{"socket", "/run/my sock"}, {"dbname", "shop"}}},
        {"user='o\\'brien' sslmode=require", {{"user", "o'brien"}, {"sslmode", "require"}}},
        {"user=''", {{"user", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMariadbConnection(c.text), c.params) << c.text;
    for (const char* bad : {"host", "host='open", "colour=blue", "password=secret-pw"}) {
        try {
            ParseMariadbConnection(bad);
            ADD_FAILURE() << "parsed " << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(MariadbConnectionUser("host=x user=kim"), "kim");
    EXPECT_EQ(MariadbConnectionUser("host='x"), "");
    EXPECT_THROW(OpenMariadb("port=many", "", ""), EDatabaseError);
}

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
    EXPECT_EQ(One(*db, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
    // A clone logs in with the same password, kept in memory.
    auto clone = db->Clone();
    EXPECT_EQ(One(*clone, "SELECT CURRENT_USER()"), "rowferry_pw@localhost");
    // A connect told to drop ends at once.
    EXPECT_THROW(db->Clone([] { return StopRequest::Drop; }), EDatabaseError);
}

}  // namespace
