#pragma once
// The hot standby of the tests' PostgreSQL server (ROWFERRY_PG_STANDBY_CONN) and the
// transaction-mode pooler in front of it (ROWFERRY_PG_POOLER_CONN), as scripts/test.sh
// starts them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "PgTestServer.h"
#include "engines/Engine.h"

namespace pgtest {

// The single integer a query gives.
inline std::int64_t Number(engines::Connection& conn, const std::string& sql,
                           const std::vector<engines::Param>& params = {}) {
    auto rs = conn.Query(sql, params);
    if (!rs->Next()) throw std::runtime_error("no row: " + sql);
    return rs->GetParam(0).i;
}

// Returns once the standby has replayed all that the primary has written so far: the
// primary's log position, awaited on the standby (a test failure after a minute). The
// insert position, since the test server commits without waiting for the log's flush.
inline void WaitForStandby(engines::Connection& primary) {
    std::string lsn;
    {
        auto rs = primary.Query("SELECT pg_catalog.pg_current_wal_insert_lsn()::text", {});
        rs->Next();
        rs->GetText(0, ftString, lsn);
    }
    auto standby = engines::OpenPostgres(Conn("ROWFERRY_PG_STANDBY_CONN"), "", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Number(*standby,
                  "SELECT CASE WHEN pg_catalog.pg_last_wal_replay_lsn() >= $1::pg_lsn THEN 1 ELSE 0 END",
                  {engines::Param::MakeText(lsn)}) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the standby did not replay the primary's log up to " << lsn;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The name of the database db is connected to.
inline std::string DatabaseName(engines::Connection& db) {
    std::string name;
    auto rs = db.Query("SELECT pg_catalog.current_database()", {});
    rs->Next();
    rs->GetText(0, ftString, name);
    return name;
}

// The connection string in the environment variable var, for the database db is connected to.
inline std::string OnDatabaseOf(const char* var, engines::Connection& db) {
    return std::string(Conn(var)) + " dbname=" + DatabaseName(db);
}

}  // namespace pgtest
