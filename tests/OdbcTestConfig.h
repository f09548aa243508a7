#pragma once
// A private ODBC configuration for the tests: odbcinst.ini naming Debian's SQLite and
// PostgreSQL drivers, a system odbc.ini and a user odbc.ini in a folder of the test's,
// reached through ODBCSYSINI and ODBCINI, so that no file of the machine is read or
// touched. A driver that is not installed fails the test (there is nothing to skip to).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "PgTestServer.h"
#include "engines/Engine.h"

namespace odbctest {

constexpr const char* SqliteDriverFile = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr const char* PgDriverFile = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
constexpr const char* SqliteDriver = "Rowferry SQLite3";
constexpr const char* PgDriver = "Rowferry PostgreSQL";

// The keys of a libpq "key=value ..." string (the tests' ROWFERRY_PG_CONN).
inline std::map<std::string, std::string> PgKeys(const std::string& conninfo) {
    std::map<std::string, std::string> keys;
    std::istringstream in(conninfo);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) keys[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return keys;
}

// The data source keys of the PostgreSQL driver for database dbname on the tests' server
// (ROWFERRY_PG_CONN's socket folder, port and user, unless user is given).
inline std::string PgSourceKeys(const std::string& dbname, const std::string& user = "") {
    const auto keys = PgKeys(pgtest::Conn() ? pgtest::Conn() : "");
    std::string text;
    if (keys.count("host")) text += "Servername=" + keys.at("host") + "\n";
    if (keys.count("port")) text += "Port=" + keys.at("port") + "\n";
    text += "Database=" + dbname + "\n";
    const std::string u = user.empty() ? (keys.count("user") ? keys.at("user") : "") : user;
    if (!u.empty()) text += "Username=" + u + "\n";
    return text;
}

// The drivers stay loaded (DontDLClose), so that what they keep for their lifetime is
// told apart by the leak checker (tests/lsan.supp). The driver manager reads ODBCSYSINI and ODBCINI once per
// process and keeps their values, so the configuration lives in one folder for the whole test program; each
// OdbcConfig starts it afresh with no data sources. The driver manager also keeps what it
// read of a data source for a while: tests name each source anew (UniqueName).
class OdbcConfig {
public:
    OdbcConfig() : folder_(Folder()) {
        for (const char* file : {SqliteDriverFile, PgDriverFile})
            if (!std::filesystem::exists(file))
                ADD_FAILURE() << "the ODBC driver " << file
                              << " is not installed (Debian libsqliteodbc, odbc-postgresql)";
        Write("odbcinst.ini", std::string("[") + SqliteDriver + "]\nDriver=" + SqliteDriverFile +
                                  "\nDontDLClose=1\n\n[" + PgDriver + "]\nDriver=" + PgDriverFile +
                                  "\nDontDLClose=1\n");
        Flush();
    }
    ~OdbcConfig() {
        system_.clear();
        user_.clear();
        Flush();
    }
    OdbcConfig(const OdbcConfig&) = delete;
    OdbcConfig& operator=(const OdbcConfig&) = delete;

    // A system data source (odbc.ini beside odbcinst.ini) or a user one (ODBCINI).
    void AddSystemSource(const std::string& name, const std::string& driver, const std::string& keys) {
        system_ += "[" + name + "]\nDriver=" + driver + "\n" + keys + "\n";
        Flush();
    }
    void AddUserSource(const std::string& name, const std::string& driver, const std::string& keys) {
        user_ += "[" + name + "]\nDriver=" + driver + "\n" + keys + "\n";
        Flush();
    }
    // base with a number no other source of this process has had.
    static std::string UniqueName(const std::string& base) {
        static std::atomic<int> counter{0};
        return base + "_" + std::to_string(++counter);
    }
    // The folder of the files, which the process's ODBCSYSINI names.
    static const std::filesystem::path& Folder() {
        static const std::filesystem::path folder = [] {
            std::string tmpl = (std::filesystem::temp_directory_path() / "rfodbc.XXXXXX").string();
            if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
            ::setenv("ODBCSYSINI", tmpl.c_str(), 1);
            ::setenv("ODBCINI", (tmpl + "/user-odbc.ini").c_str(), 1);
            static struct Remover {
                std::string path;
                ~Remover() {
                    std::error_code ec;
                    std::filesystem::remove_all(path, ec);
                }
            } remover{tmpl};
            return std::filesystem::path(tmpl);
        }();
        return folder;
    }

private:
    void Write(const std::string& name, const std::string& text) {
        const std::string path = (folder_ / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + path);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    void Flush() {
        Write("odbc.ini", system_);
        Write("user-odbc.ini", user_);
    }

    std::filesystem::path folder_;
    std::string system_, user_;
};

// The driver manager keeps the first ODBCSYSINI it sees: the variable is set before main,
// so that no test of the program (a list of aliases, say) reads the machine's files first.
inline const std::filesystem::path& configFolderAtStart = OdbcConfig::Folder();

// A fresh PostgreSQL database on the tests' server, dropped at the end.
class PgScratchDatabase {
public:
    PgScratchDatabase() {
        static std::atomic<int> counter{0};
        name_ = "rfodbc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        auto admin = engines::OpenPostgres(pgtest::Conn(), "", "");
        admin->Execute("DROP DATABASE IF EXISTS " + name_, {});
        admin->Execute(
            "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
            {});
    }
    ~PgScratchDatabase() {
        try {
            auto admin = engines::OpenPostgres(pgtest::Conn(), "", "");
            admin->Execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
        } catch (...) {
        }
    }
    const std::string& Name() const { return name_; }
    // A native connection to it, to make fixtures and check what the ODBC side wrote.
    std::unique_ptr<engines::Connection> Native() const {
        return engines::OpenPostgres(std::string(pgtest::Conn()) + " dbname=" + name_, "", "");
    }

private:
    std::string name_;
};

}  // namespace odbctest
