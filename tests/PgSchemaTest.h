#pragma once
// A test with a schema of its own on the PostgreSQL test server (ROWFERRY_PG_CONN), made
// afresh at the start and dropped at the end: db_ connects with it as the search path,
// admin_ without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "PgTestServer.h"
#include "engines/Engine.h"

class PgSchemaTest : public ::testing::Test {
protected:
    // prefix starts the schema's name, before the test's own name and the process id.
    explicit PgSchemaTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        schema_ = prefix_ + info->name() + "_" + std::to_string(getpid());
        for (char& c : schema_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        admin_ = engines::OpenPostgres(pgtest::Conn(), "", "");
        admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
        admin_->Execute("CREATE SCHEMA " + schema_, {});
        conninfo_ = std::string(pgtest::Conn()) + " options='-c search_path=" + schema_ + "'";
        db_ = engines::OpenPostgres(conninfo_, "", "");
    }
    void TearDown() override {
        db_.reset();
        if (admin_) admin_->Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", {});
    }

    std::string schema_, conninfo_;
    std::unique_ptr<engines::Connection> admin_, db_;

private:
    std::string prefix_;
};
