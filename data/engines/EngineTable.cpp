/*
 * Turns an alias's Driver word into the engine that serves it and fits each engine's opener to one
 * signature. FindEngine scans the static table for an entry, whose Open then takes the alias:
 * SQLite uses its Path, the others its Connection with the user and password.
 */
#include "EngineTable.h"

#include <algorithm>

#include "AliasesFile.h"
#include "DbError.h"
#include "DemoDatabase.h"
#include "Session.h"
#include "StrUtils.h"

namespace engines {
namespace {

std::unique_ptr<Connection> OpenSqliteAlias(const TAliasInfo& alias, const std::string&, const std::string&,
                                            StopCheck check) {
    if (alias.Path.empty()) throw EDatabaseError("Alias " + alias.Name + " has no Path");
    // Runs on each open of a built-in alias, before the file is opened below.
    if (alias.BuiltIn) CreateDemoDatabase(alias.Path);
    return OpenSqlite(alias.Path, false, std::move(check));
}

// The opener is a template argument, so each instantiation is a plain function that fits
// EngineEntry::Open; a capturing lambda would not convert to that pointer.
template <std::unique_ptr<Connection> (*Open)(const std::string&, const std::string&, const std::string&,
                                              StopCheck)>
std::unique_ptr<Connection> OpenServerAlias(const TAliasInfo& alias, const std::string& user,
                                            const std::string& password, StopCheck check) {
    return Open(alias.Connection, user, password, std::move(check));
}

}  // namespace

bool EngineEntry::Names(std::string_view driver) const {
    return std::any_of(Drivers.begin(), Drivers.end(), [&](const char* d) { return SameText(d, driver); });
}

const std::vector<EngineEntry>& EngineTable() {
    // Built on the first call and kept until exit, so pointers from FindEngine stay valid. Values
    // follow EngineEntry's field order.
    static const std::vector<EngineEntry> table = {
        {{"SQLITE"}, "SQLite", AliasForm::File, OpenSqliteAlias, nullptr, "", nullptr},
        {{"POSTGRESQL"},
         "PostgreSQL",
         AliasForm::Server,
         OpenServerAlias<OpenPostgres>,
         PostgresConnectionUser,
         "set PGPASSWORD or use the password file",
         ParseConnectionString},
        {{"MARIADB", "MYSQL"},
         "MariaDB",
         AliasForm::ServerAndSocket,
         OpenServerAlias<OpenMariadb>,
         MariadbConnectionUser,
         "set MYSQL_PWD or put it in the [client] group of ~/.my.cnf",
         ParseMariadbConnection},
        {{"ODBC"},
         "ODBC",
         AliasForm::ConnectionString,
         OpenServerAlias<OpenOdbc>,
         OdbcConnectionUser,
         "the ODBC data source asks for one",
         nullptr},
    };
    return table;
}

const EngineEntry* FindEngine(std::string_view driver) {
    // By reference, since &e must point into the table; "mysql" gives the MariaDB entry through
    // its second word.
    for (const EngineEntry& e : EngineTable())
        if (e.Names(driver)) return &e;
    return nullptr;
}

}  // namespace engines
