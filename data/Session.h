#pragma once
// Aliases, connections and the session that knows them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/Engine.h"

namespace engines {
class Connection;
enum class StopRequest;
using StopCheck = std::function<StopRequest()>;
}  // namespace engines
class TDatabase;
class TTable;

// One named database of the aliases file.
struct TAliasInfo {
    std::string Name;
    std::string Driver;  // names its engine (see engines/EngineTable.h), upper-cased as read
    std::string Path;    // SQLite: absolute path of the database file
    // PostgreSQL: a libpq connection string or URI; MariaDB: "keyword=value ..." as
    // ParseMariadbConnection reads it; ODBC: an ODBC connection string.
    std::string Connection;
    bool BuiltIn = false;     // the DEMO alias, created with sample data on first connect
    bool OdbcSource = false;  // one of the machine's ODBC data sources, not of the aliases file
};

// Asked for a password when the server wants one. userName comes preset from the
// database's "USER NAME" parameter and may be changed. false: the user cancelled.
using TLoginHandler =
    std::function<bool(const std::string& aliasName, std::string& userName, std::string& password)>;

// The aliases and the databases of this process.
class TSession {
public:
    static TSession& Default();

    // The aliases file: the one set here (--aliases), else $ROWFERRY_ALIASES, else
    // $XDG_CONFIG_HOME/rowferry/aliases.ini (~/.config/...). Empty: that chain.
    void SetAliasesFile(std::string path);
    std::string AliasesFile() const;
    // The folder of the built-in DEMO database ($XDG_DATA_HOME/rowferry); tests move it.
    void SetDemoFolder(std::string folder);
    std::string DemoFile() const;

    // Every alias of the aliases file in file order, then "DEMO" unless the file has an
    // alias of that name, then the aliases of opened files, then the machine's ODBC data
    // sources that no alias before them names (each an alias Driver=ODBC,
    // Connection=DSN=<name>). The aliases file may be
    // missing where none was named; a file named here or by $ROWFERRY_ALIASES that is
    // missing, and an aliases file that is a folder, raise EDatabaseError.
    std::vector<std::string> GetAliasNames() const;
    // Names, for this run only, the SQLite database file at path (made absolute): after
    // the file without its extension, with " (2)", " (3)"... where another alias has
    // that name. A file named already keeps its name, and one that an alias of the
    // aliases file (or DEMO) names opens under that alias. An aliases file that cannot
    // be read is no hindrance. Returns the name.
    std::string AddFileAlias(const std::string& path);
    void ForgetFileAlias(const std::string& name);
    bool IsFileAlias(const std::string& name) const;
    // The tables of alias as GetTableNames lists them, over a connection of its own made
    // as a database makes it (asking for a password through the login handler where
    // needed); raises what connecting raises.
    std::vector<std::string> TableNamesOf(const TAliasInfo& alias) const;
    // EDatabaseError "Unknown alias: <name>".
    TAliasInfo FindAlias(const std::string& name) const;
    // Tables and views of a database, sorted by name, without the engine's own tables.
    // name is the DatabaseName of a connected TDatabase, or an alias name.
    std::vector<std::string> GetTableNames(const std::string& name);
    // The same tables for a person to read: partitions grouped under their parents.
    std::vector<engines::ListedTable> GetTableList(const std::string& name);

    void SetLoginHandler(TLoginHandler handler);
    const TLoginHandler& LoginHandler() const;

    // The connected database of that DatabaseName (case-insensitive), or nullptr.
    TDatabase* FindDatabase(const std::string& databaseName) const;

private:
    friend class TDatabase;
    // The aliases file to read; "" when none exists where none was named (see GetAliasNames).
    std::string ExistingAliasesFile() const;
    // read with the connection of a connected database of that name (or alias), else with
    // one of its own made as TableNamesOf makes it.
    void ReadTables(const std::string& name, const std::function<void(engines::Connection&)>& read);
    void Register(TDatabase* db);
    void Unregister(TDatabase* db);

    std::string aliasesFile_;
    std::string demoFolder_;
    TLoginHandler login_;
    std::vector<TDatabase*> databases_;
    std::vector<TAliasInfo> fileAliases_;
};

// A connection to the database of one alias.
class TDatabase {
public:
    TDatabase();
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    // Settable only while disconnected.
    const std::string& AliasName() const { return aliasName_; }
    void SetAliasName(std::string name);
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(std::string name);
    // "NAME=VALUE" lines; "USER NAME" presets the login's user name.
    std::vector<std::string>& Params() { return params_; }
    bool LoginPrompt = true;

    bool Connected() const { return connection_ != nullptr; }
    // true connects to the alias (asking for a password through the session's login
    // handler where the server needs one); false closes every table and disconnects.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // Connects, while disconnected, to the database that source is connected to over a
    // second connection of its own, for work on another thread: no login is asked again
    // (a password given at source's login is reused from memory). check: asked while its
    // statements run (see engines::StopCheck), so that another thread can stop them.
    void ConnectAsCloneOf(TDatabase& source, engines::StopCheck check = {});
    // Asked by the connect and every statement of the connections Open makes from now
    // on (see engines::StopCheck), so that a signal handler's flag can stop them.
    void SetStopCheck(engines::StopCheck check) { stopCheck_ = std::move(check); }

    // The engine connection; EDatabaseError when not connected.
    engines::Connection& Connection();
    // true when the connected database can only be read here (a read-only file or
    // folder, a standby server); EDatabaseError when not connected.
    bool ReadOnly();
    const TAliasInfo& Alias() const { return alias_; }

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

private:
    std::string aliasName_;
    std::string databaseName_ = "dbMain";
    std::vector<std::string> params_{"USER NAME=acttim"};
    TAliasInfo alias_;
    std::unique_ptr<engines::Connection> connection_;
    engines::StopCheck stopCheck_;
    // Open tables on this connection, closed before it disconnects.
    friend class TTable;
    std::vector<TTable*> tables_;
};
