#pragma once
// The PostgreSQL server of the tests. scripts/test.sh starts one on a private socket and
// exports its connection strings (ROWFERRY_PG_CONN, and ROWFERRY_PG_PW_CONN for the user
// that needs a password), and those of a hot standby of it (ROWFERRY_PG_STANDBY_CONN) and
// of a transaction-mode pooler in front of it (ROWFERRY_PG_POOLER_CONN). A test run by hand without them
// skips the PostgreSQL tests; under CI=true that is a failure, as is a server that is named but cannot be
// reached (the tests simply let the engine's error fail them).
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace pgtest {

// The connection string in the environment variable var, or null when it is unset. With
// ROWFERRY_PG_VIA_POOLER set (ctest runs some test programs a second time so), the
// server's own string is the pooler's in front of it (ROWFERRY_PG_POOLER_CONN).
inline const char* Conn(const char* var = "ROWFERRY_PG_CONN") {
    const char* via = std::getenv("ROWFERRY_PG_VIA_POOLER");
    if (via && *via && std::strcmp(var, "ROWFERRY_PG_CONN") == 0) var = "ROWFERRY_PG_POOLER_CONN";
    const char* v = std::getenv(var);
    return v && *v ? v : nullptr;
}

// Whether nothing may skip: a continuous-integration run (CI set, and not to "false" or "0").
inline bool NothingSkips() {
    const char* v = std::getenv("CI");
    return v && *v && std::strcmp(v, "0") != 0 && ::strcasecmp(v, "false") != 0;
}

}  // namespace pgtest

// Ends the test unless the environment variable var names a server: a skip, or a failure
// under CI.
#define REQUIRE_PG_SERVER(var)                                                                          \
    do {                                                                                                \
        if (!::pgtest::Conn(var)) {                                                                     \
            if (::pgtest::NothingSkips()) FAIL() << (var) << " is not set, and under CI nothing skips"; \
            GTEST_SKIP() << (var) << " is not set";                                                     \
        }                                                                                               \
    } while (0)
